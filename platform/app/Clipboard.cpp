/*
 * Keeps one store for each clipboard name, holding a lock, a working message, the last committed
 * message and a commit count, and lets every BClipboard of that name point to it. A change goes
 * Lock, Clear, fill Data(), Commit, Unlock; Revert copies the committed message back instead.
 * Commits to the system store also call the registered listener.
 */
#include "platform/app/Clipboard.h"

#include <string.h>

#include <map>
#include <mutex>

#include "platform/support/Locker.h"
#include "platform/support/TypeConstants.h"

namespace platform {

struct ClipboardStore {
  BLocker lock{"clipboard"};
  BMessage data;       // the working copy, changed under the lock
  BMessage committed;  // what Revert goes back to
  uint32 count = 0;    // guarded by lock
};

}  // namespace platform

using platform::ClipboardStore;

namespace {

std::mutex _storesLock;

std::shared_ptr<ClipboardStore> _StoreFor(const std::string& name) {
  static auto* stores = new std::map<std::string, std::shared_ptr<ClipboardStore>>;
  std::lock_guard<std::mutex> guard(_storesLock);
  // A new name inserts an empty pointer that the next line fills. The map keeps its own reference,
  // so content outlives the last BClipboard of a name.
  std::shared_ptr<ClipboardStore>& store = (*stores)[name];
  if (!store) store = std::make_shared<ClipboardStore>();
  return store;
}

BClipboard* _System() {
  static BClipboard* system = new BClipboard("system");
  return system;
}

}  // namespace

BClipboard* be_clipboard = _System();

namespace {
std::mutex _listenerLock;
void (*_commitListener)(void*) = NULL;
void* _commitCookie = NULL;
}  // namespace

void platform::SetClipboardCommitListener(void (*listener)(void*), void* cookie) {
  std::lock_guard<std::mutex> guard(_listenerLock);
  _commitListener = listener;
  _commitCookie = cookie;
}

// A NULL name means "system" and so shares be_clipboard's store. fName must stay declared before
// fStore, which is looked up from it.
BClipboard::BClipboard(const char* name, bool /*transient*/)
    : fName(name ? name : "system"), fStore(_StoreFor(fName)) {}

BClipboard::~BClipboard() {}

bool BClipboard::Lock() { return fStore->lock.Lock(); }

void BClipboard::Unlock() { fStore->lock.Unlock(); }

bool BClipboard::IsLocked() const { return fStore->lock.IsLocked(); }

status_t BClipboard::Clear() {
  if (!IsLocked()) return B_NOT_ALLOWED;
  fStore->data.MakeEmpty();
  return B_OK;
}

status_t BClipboard::Commit() {
  if (!IsLocked()) return B_NOT_ALLOWED;
  fStore->committed = fStore->data;
  fStore->count++;
  // Stores are compared, not objects, so any BClipboard named "system" reaches the listener. It
  // runs with _listenerLock held and must not call SetClipboardCommitListener, which would wait
  // for that same lock.
  if (fStore == _System()->fStore) {
    std::lock_guard<std::mutex> guard(_listenerLock);
    if (_commitListener != NULL) _commitListener(_commitCookie);
  }
  return B_OK;
}

status_t BClipboard::Revert() {
  if (!IsLocked()) return B_NOT_ALLOWED;
  fStore->data = fStore->committed;
  return B_OK;
}

BMessage* BClipboard::Data() const { return IsLocked() ? &fStore->data : NULL; }

uint32 BClipboard::LocalCount() const { return SystemCount(); }

uint32 BClipboard::SystemCount() const {
  BClipboard* self = const_cast<BClipboard*>(this);
  // Also works for a caller that already holds the recursive lock; a failed lock gives 0, the same
  // as no commits yet.
  if (!self->Lock()) return 0;
  uint32 count = fStore->count;
  self->Unlock();
  return count;
}

namespace platform {
namespace testing {

void SetClipboardText(const char* text) {
  BClipboard* clipboard = _System();
  if (!clipboard->Lock()) return;
  clipboard->Clear();
  if (text != NULL)
    clipboard->Data()->AddData("text/plain", B_MIME_TYPE, text, (ssize_t)strlen(text));
  clipboard->Commit();
  clipboard->Unlock();
}

std::string ClipboardText() {
  BClipboard* clipboard = _System();
  if (!clipboard->Lock()) return std::string();
  std::string text;
  const void* data = NULL;
  ssize_t size = 0;
  // The text has no NUL, so size sets its length, and it is copied before Unlock lets others
  // change the message.
  if (clipboard->Data()->FindData("text/plain", B_MIME_TYPE, &data, &size) == B_OK && size > 0)
    text.assign(static_cast<const char*>(data), (size_t)size);
  clipboard->Unlock();
  return text;
}

}  // namespace testing
}  // namespace platform
