/*
 * Links a handler to its looper through an atomic pointer and owns the filters added to it.
 * Locking goes through that pointer, so it works only while the handler belongs to a looper.
 */
#include "platform/app/Handler.h"

#include <algorithm>

#include "platform/app/Looper.h"
#include "platform/app/MessageFilter.h"

namespace {
// Counting from 1 keeps tokens apart from the negative B_NULL_TOKEN and B_PREFERRED_TOKEN.
std::atomic<int32> _nextHandlerToken{1};
}  // namespace

BHandler::BHandler(const char* name)
    : fName(name ? name : ""),
      fHasName(name != NULL),
      fToken(_nextHandlerToken.fetch_add(1)),
      fLooper(NULL) {}

BHandler::~BHandler() {
  // A handler should be removed before it is deleted; if not, take it out here so that the
  // looper never dispatches to freed memory.
  BLooper* looper = Looper();
  // A looper is a handler too, and its BLooper part is already destroyed here, so it must not be
  // asked to remove itself.
  if (looper != NULL && looper != this) looper->RemoveHandler(this);
  for (BMessageFilter* filter : fFilters) {
    filter->fOwner = NULL;
    delete filter;
  }
  fFilters.clear();
}

void BHandler::MessageReceived(BMessage* /*message*/) {}

void BHandler::SetName(const char* name) {
  fName = name ? name : "";
  fHasName = name != NULL;
}

const char* BHandler::Name() const { return fHasName ? fName.c_str() : NULL; }

void BHandler::AddFilter(BMessageFilter* filter) {
  // A filter already installed on a handler or looper is silently refused, and its ownership does
  // not change.
  if (filter == NULL || filter->fOwner != NULL || filter->fOwnerLooper != NULL) return;
  filter->fOwner = this;
  fFilters.push_back(filter);
}

bool BHandler::RemoveFilter(BMessageFilter* filter) {
  auto it = std::find(fFilters.begin(), fFilters.end(), filter);
  if (it == fFilters.end()) return false;
  fFilters.erase(it);
  filter->fOwner = NULL;
  return true;
}

BMessageFilter* BHandler::FilterAt(int32 index) const {
  if (index < 0 || index >= (int32)fFilters.size()) return NULL;
  return fFilters[index];
}

bool BHandler::LockLooper() { return LockLooperWithTimeout(B_INFINITE_TIMEOUT) == B_OK; }

status_t BHandler::LockLooperWithTimeout(bigtime_t timeout) {
  BLooper* looper = Looper();
  if (looper == NULL) return B_BAD_VALUE;
  status_t err = looper->LockWithTimeout(timeout);
  if (err != B_OK) return err;
  if (Looper() != looper) {
    // Moved to another looper (or removed) while we waited.
    looper->Unlock();
    return B_MISMATCHED_VALUES;
  }
  return B_OK;
}

void BHandler::UnlockLooper() {
  // Reads the current looper: a caller that removes the handler while holding the lock must unlock
  // that looper directly, since nothing is unlocked here.
  BLooper* looper = Looper();
  if (looper != NULL) looper->Unlock();
}
