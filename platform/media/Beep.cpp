/*
 * Keeps two lists of sound names under one mutex, those registered and those played, and starts
 * the user's command for a played name. Registration and playing are independent: system_beep does
 * not look at the registered list. The testing functions return copies of the lists, so callers
 * can read them without the lock.
 */
#include "platform/media/Beep.h"

#include <stdlib.h>

#include <mutex>

#include "platform/app/Spawn.h"

namespace {

struct _BeepState {
  std::mutex mutex;
  std::vector<std::string> registered;
  std::vector<std::string> played;
};

_BeepState& _State() {
  static _BeepState* state = new _BeepState;
  return *state;
}

}  // namespace

status_t add_system_beep_event(const char* name, uint32 /*flags*/) {
  if (name == NULL || name[0] == '\0') return B_BAD_VALUE;
  _BeepState& state = _State();
  std::lock_guard<std::mutex> guard(state.mutex);
  // A linear search keeps the list in order of first registration.
  for (const std::string& known : state.registered)
    if (known == name) return B_OK;
  state.registered.push_back(name);
  return B_OK;
}

status_t system_beep(const char* name) {
  if (name == NULL) return B_BAD_VALUE;
  std::string command;
  {
    _BeepState& state = _State();
    std::lock_guard<std::mutex> guard(state.mutex);
    state.played.push_back(name);
    const char* configured = getenv(KELVARA_BEEP_COMMAND_VARIABLE);
    // The text is copied because getenv's pointer may not survive a later environment change. The
    // lock ends with this block, so starting the program does not hold up other callers.
    if (configured != NULL) command = configured;
  }
  if (command.empty()) return B_OK;
  std::string program = platform::FindProgram(command.c_str());
  if (!program.empty()) platform::SpawnProgram(program, {name});
  return B_OK;
}

namespace platform {
namespace testing {

std::vector<std::string> RegisteredBeepEvents() {
  _BeepState& state = _State();
  std::lock_guard<std::mutex> guard(state.mutex);
  return state.registered;
}

std::vector<std::string> PlayedBeeps() {
  _BeepState& state = _State();
  std::lock_guard<std::mutex> guard(state.mutex);
  return state.played;
}

void ClearBeeps() {
  _BeepState& state = _State();
  std::lock_guard<std::mutex> guard(state.mutex);
  state.registered.clear();
  state.played.clear();
}

}  // namespace testing
}  // namespace platform
