/*
 * Keeps the scripted answers for pop-ups and alerts and a record of what was offered. Tests queue
 * answers and read the records; the Next functions take answers oldest first, and the Record
 * functions append. One mutex guards all four containers, so the two sides may run on different
 * threads.
 */
#include "platform/interface/MenuTesting.h"

#include <deque>
#include <mutex>

#include "platform/interface/MenuScript.h"

namespace platform {

namespace {

std::mutex _lock;
// Created on first use and never deleted, so it stays valid during static destruction. The
// reference may be used only while _lock is held; the same goes for the three accessors below.
std::deque<PopUpAnswer>& _PopUpAnswers() {
  static auto* answers = new std::deque<PopUpAnswer>;
  return *answers;
}
std::vector<testing::OfferedMenu>& _Offered() {
  static auto* offered = new std::vector<testing::OfferedMenu>;
  return *offered;
}
std::deque<int32>& _AlertAnswers() {
  static auto* answers = new std::deque<int32>;
  return *answers;
}
std::vector<testing::OfferedAlert>& _Alerts() {
  static auto* alerts = new std::vector<testing::OfferedAlert>;
  return *alerts;
}

void _Queue(const PopUpAnswer& answer) {
  std::lock_guard<std::mutex> guard(_lock);
  _PopUpAnswers().push_back(answer);
}

}  // namespace

bool NextPopUpAnswer(PopUpAnswer* answer) {
  std::lock_guard<std::mutex> guard(_lock);
  // An empty queue gives false and leaves *answer untouched. That differs from a queued NONE,
  // which gives true.
  if (_PopUpAnswers().empty()) return false;
  *answer = _PopUpAnswers().front();
  _PopUpAnswers().pop_front();
  return true;
}

void RecordPopUp(const testing::OfferedMenu& menu) {
  std::lock_guard<std::mutex> guard(_lock);
  _Offered().push_back(menu);
}

bool NextAlertAnswer(int32* index) {
  std::lock_guard<std::mutex> guard(_lock);
  if (_AlertAnswers().empty()) return false;
  *index = _AlertAnswers().front();
  _AlertAnswers().pop_front();
  return true;
}

void RecordAlert(const testing::OfferedAlert& alert) {
  std::lock_guard<std::mutex> guard(_lock);
  _Alerts().push_back(alert);
}

namespace testing {

void QueuePopUpLabel(const char* label) {
  PopUpAnswer answer;
  answer.kind = PopUpAnswer::LABEL;
  // NULL becomes an empty label, as a std::string cannot be built from NULL.
  answer.label = label ? label : "";
  _Queue(answer);
}

void QueuePopUpPath(const std::vector<int32>& path) {
  PopUpAnswer answer;
  answer.kind = PopUpAnswer::PATH;
  answer.path = path;
  _Queue(answer);
}

void QueuePopUpNone() {
  PopUpAnswer answer;
  answer.kind = PopUpAnswer::NONE;
  _Queue(answer);
}

std::vector<OfferedMenu> OfferedPopUps() {
  std::lock_guard<std::mutex> guard(_lock);
  // Returns a copy, made before the guard lets go, so the caller can read it without the lock.
  return _Offered();
}

void ClearPopUps() {
  std::lock_guard<std::mutex> guard(_lock);
  _Offered().clear();
  // Unused answers go too, so they cannot reach the pop-ups of a later test.
  _PopUpAnswers().clear();
}

void QueueAlertAnswer(int32 index) {
  std::lock_guard<std::mutex> guard(_lock);
  // The index is stored unchecked; the number of buttons is not known here.
  _AlertAnswers().push_back(index);
}

std::vector<OfferedAlert> OfferedAlerts() {
  std::lock_guard<std::mutex> guard(_lock);
  return _Alerts();
}

void ClearAlerts() {
  std::lock_guard<std::mutex> guard(_lock);
  _Alerts().clear();
  _AlertAnswers().clear();
}

}  // namespace testing
}  // namespace platform
