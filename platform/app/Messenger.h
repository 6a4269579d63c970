// BMessenger: an address of a handler in a looper (looper id + handler token), a looper's
// preferred handler, or an application by signature. Copyable and storable in a message.
// Sending never blocks and never deadlocks, also from the target's own thread; a target that
// is gone makes the send fail with an error and nothing else.
#ifndef PLATFORM_APP_MESSENGER_H
#define PLATFORM_APP_MESSENGER_H

#include <memory>
#include <vector>

#include "platform/kernel/OS.h"
#include "platform/support/SupportDefs.h"

class BHandler;
class BLooper;
class BMessage;

// Signature of the desktop file manager, which this platform fakes (it records what it gets).
#define B_FILE_MANAGER_SIGNATURE "application/x-vnd.Be-TRAK"

class BMessenger {
 public:
  // Bytes of the flattened form: team, looper id and handler token, each an int32 LE.
  static const size_t FLATTENED_SIZE = 12;

  BMessenger();
  // Targets `handler` (which must belong to a looper; `looper`, when given, must be that
  // looper), or, with a NULL handler, the preferred handler of `looper`.
  BMessenger(const BHandler* handler, const BLooper* looper = NULL, status_t* result = NULL);
  // The running application (be_app) when `signature` is its own, or the file manager. Any
  // other signature gives an invalid messenger.
  BMessenger(const char* signature, team_id team = -1, status_t* result = NULL);
  BMessenger(const BMessenger& other) = default;
  BMessenger& operator=(const BMessenger& other) = default;
  ~BMessenger() = default;

  bool operator==(const BMessenger& other) const;
  bool operator!=(const BMessenger& other) const { return !(*this == other); }
  bool operator<(const BMessenger& other) const;

  // The target looper is alive, in this process, and still holds the handler.
  bool IsValid() const;
  bool IsTargetLocal() const;
  // Raw pointers, valid only while the target lives. Lock the looper before using them.
  BHandler* Target(BLooper** looper) const;
  bool LockTarget() const;
  status_t LockTargetWithTimeout(bigtime_t timeout) const;
  team_id Team() const { return fTeam; }

  // Queue a copy of `message` (or a new one with `command`) for the target. The queue is
  // unbounded, so the timeout is never needed. Replies (BMessage::SendReply) go to `replyTo`,
  // or to the application when none is given.
  status_t SendMessage(uint32 command, BHandler* replyTo = NULL) const;
  status_t SendMessage(BMessage* message, BHandler* replyTo = NULL,
                       bigtime_t timeout = B_INFINITE_TIMEOUT) const;
  status_t SendMessage(BMessage* message, BMessenger replyTo,
                       bigtime_t timeout = B_INFINITE_TIMEOUT) const;
  // Synchronous: waits for the target's reply (B_NO_REPLY when the target handled the
  // message without replying or died first). B_WOULD_BLOCK when called on the target's own
  // thread, which could never answer; B_TIMED_OUT when no reply came in `replyTimeout`.
  status_t SendMessage(uint32 command, BMessage* reply) const;
  status_t SendMessage(BMessage* message, BMessage* reply,
                       bigtime_t deliveryTimeout = B_INFINITE_TIMEOUT,
                       bigtime_t replyTimeout = B_INFINITE_TIMEOUT) const;

  // FLATTENED_SIZE bytes.
  void Flatten(void* buffer) const;
  // Exactly FLATTENED_SIZE bytes, else B_BAD_VALUE and the messenger is left unchanged.
  status_t Unflatten(const void* buffer, size_t size);

  int32 LooperId() const { return fLooperId; }
  int32 HandlerToken() const { return fToken; }

 private:
  status_t _Send(BMessage* message, const BMessenger* replyTo,
                 const std::shared_ptr<void>& waiter) const;

  team_id fTeam;
  int32 fLooperId;  // -1: none
  int32 fToken;
};

// BMessage's messenger fields (AddMessenger, FindMessenger, ReplaceMessenger: 'MSNG' items of
// FLATTENED_SIZE bytes) and its replies (ReturnAddress, SendReply) are defined in
// Messenger.cpp.

namespace platform {
// Gives a synchronous sender still waiting on `message` the answer B_NO_REPLY (the loop calls
// this for every message it drops or finishes unanswered).
void AnswerUnrepliedMessage(BMessage* message);
// Makes `replyTo` the return address of a queued message.
void SetReplyTarget(BMessage* message, const BMessenger& replyTo);

// The file manager shows the folders of a B_REFS_RECEIVED ("refs") it is sent through the
// desktop's opener, xdg-open, when it is installed and this is on: the X11 display turns it
// on, a headless run leaves it off. Entries that are not folders are never opened.
void SetFileManagerOpensFolders(bool open);
bool FileManagerOpensFolders();

namespace testing {
// Messages sent to the file manager's signature, in order.
std::vector<BMessage> FileManagerMessages();
void ClearFileManagerMessages();
}  // namespace testing
}  // namespace platform

#endif
