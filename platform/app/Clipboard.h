// BClipboard: an in-process clipboard. Every clipboard object of one name shares the same
// data; be_clipboard is the "system" clipboard, which text views cut, copy and paste through.
// Text lives in Data() as "text/plain" of type B_MIME_TYPE, without a terminating NUL.
#ifndef PLATFORM_APP_CLIPBOARD_H
#define PLATFORM_APP_CLIPBOARD_H

#include <memory>
#include <string>

#include "platform/app/Message.h"
#include "platform/support/SupportDefs.h"

namespace platform {
struct ClipboardStore;
}

class BClipboard {
 public:
  explicit BClipboard(const char* name, bool transient = false);
  virtual ~BClipboard();

  BClipboard(const BClipboard&) = delete;
  BClipboard& operator=(const BClipboard&) = delete;

  const char* Name() const { return fName.c_str(); }

  // Recursive, shared by every clipboard of this name. Data() may be read and changed only
  // while locked.
  bool Lock();
  void Unlock();
  bool IsLocked() const;

  // Empties the data (to be filled, then committed).
  status_t Clear();
  // Publishes the changes made since the lock was taken.
  status_t Commit();
  // Throws them away: the data goes back to what was last committed.
  status_t Revert();

  // The clipboard's message (NULL when not locked by the caller).
  BMessage* Data() const;

  // Commits so far; changes whenever someone commits.
  uint32 LocalCount() const;
  uint32 SystemCount() const;

 private:
  std::string fName;
  std::shared_ptr<platform::ClipboardStore> fStore;
};

extern BClipboard* be_clipboard;

namespace platform {
// Called after each commit of the system clipboard (with the clipboard locked), so that a
// display back end can offer the new content to other programs. One listener; NULL removes it.
void SetClipboardCommitListener(void (*listener)(void* cookie), void* cookie);

namespace testing {
// Replaces the system clipboard's content with `text` as "text/plain" and commits it.
void SetClipboardText(const char* text);
// The system clipboard's "text/plain" text, or "" when it holds none.
std::string ClipboardText();
}  // namespace testing
}  // namespace platform

#endif
