/*
 * Turns an address made of three numbers (team, looper id, handler token) into message delivery,
 * so a BMessenger keeps no pointer to its target. Sends pass through _Send, which either records
 * the message for the faked file manager or posts a heap copy to the looper. A synchronous sender
 * attaches a shared waiter to that copy and sleeps until SendReply or AnswerUnrepliedMessage fills
 * it in. The return address of an asynchronous message travels inside it as flattened bytes, which
 * SendReply turns back into a messenger.
 */
#include "platform/app/Messenger.h"

#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <new>

#include "platform/app/AppDefs.h"
#include "platform/app/Application.h"
#include "platform/app/Handler.h"
#include "platform/app/Looper.h"
#include "platform/app/Message.h"
#include "platform/app/Spawn.h"
#include "platform/storage/Entry.h"
#include "platform/support/CurrentThread.h"
#include "platform/support/TypeConstants.h"

namespace {

// Looper id that stands for the file manager.
const int32 _FILE_MANAGER_LOOPER = -2;

team_id _OwnTeam() { return (team_id)getpid(); }

// Guards the list below. _FileManagerMessages hands out a bare reference and does not lock, so
// callers take this lock first and hold it while they use the list.
std::mutex _fileManagerLock;
std::vector<BMessage>& _FileManagerMessages() {
  // Allocated once and never deleted, so a send made during static destruction still finds a live
  // list.
  static auto* messages = new std::vector<BMessage>;
  return *messages;
}
std::atomic<bool> _fileManagerOpens(false);

// Shows each folder of a refs message the way the desktop does; files are left alone, since
// their opener could run them.
void _OpenFolders(const BMessage& message) {
  if (message.what != B_REFS_RECEIVED || !_fileManagerOpens.load()) return;
  std::string opener = platform::FindProgram("xdg-open");
  if (opener.empty()) return;
  entry_ref ref;
  // FindRef ends the loop at the first index it cannot deliver, so no separate count is needed.
  for (int32 i = 0; message.FindRef("refs", i, &ref) == B_OK; i++) {
    struct stat st;
    // stat follows symbolic links, so a link to a folder counts as a folder. A relative path is
    // skipped because it would depend on the current directory.
    if (ref.path()[0] == '/' && stat(ref.path(), &st) == 0 && S_ISDIR(st.st_mode))
      platform::SpawnProgram(opener, {ref.path()});
  }
}

// Writes the low byte first whatever the host's byte order. Going through uint32 keeps the shifts
// well defined for negative values: -2 becomes FE FF FF FF.
void _Put32(uint8* p, int32 v) {
  uint32 u = (uint32)v;
  p[0] = (uint8)u;
  p[1] = (uint8)(u >> 8);
  p[2] = (uint8)(u >> 16);
  p[3] = (uint8)(u >> 24);
}

// Each byte is widened to uint32 before shifting; as a plain int, a top byte of 0x80 or more would
// be shifted into the sign bit.
int32 _Get32(const uint8* p) {
  return (int32)((uint32)p[0] | ((uint32)p[1] << 8) | ((uint32)p[2] << 16) | ((uint32)p[3] << 24));
}

}  // namespace

// Team -1 matches no process id, so an empty messenger is not valid and its sends fail with
// B_BAD_PORT_ID.
BMessenger::BMessenger() : fTeam(-1), fLooperId(-1), fToken(B_NULL_TOKEN) {}

// The ids are filled in only when every check passes, so a failed construction leaves an empty
// messenger even if the caller gave no `result` to look at.
BMessenger::BMessenger(const BHandler* handler, const BLooper* looper, status_t* result)
    : fTeam(-1), fLooperId(-1), fToken(B_NULL_TOKEN) {
  status_t err = B_OK;
  if (handler != NULL) {
    BLooper* owner = handler->Looper();
    if (owner == NULL) {
      err = B_BAD_VALUE;
    } else if (looper != NULL && looper != owner) {
      err = B_MISMATCHED_VALUES;
    } else {
      fTeam = _OwnTeam();
      fLooperId = owner->LooperId();
      fToken = handler->Token();
    }
  } else if (looper != NULL) {
    fTeam = _OwnTeam();
    fLooperId = looper->LooperId();
    // Leaves the choice of handler to the looper; Target() reports a NULL handler for this token.
    fToken = B_PREFERRED_TOKEN;
  } else {
    err = B_BAD_VALUE;
  }
  if (result != NULL) *result = err;
}

// A negative team means "whichever"; otherwise it has to be this process, since messengers reach
// no other one.
BMessenger::BMessenger(const char* signature, team_id team, status_t* result)
    : fTeam(-1), fLooperId(-1), fToken(B_NULL_TOKEN) {
  status_t err = B_BAD_VALUE;
  if (signature != NULL && (team < 0 || team == _OwnTeam())) {
    // Tested before the application's own signature. The id stored is a marker, not a real looper,
    // so the methods below handle it apart or exclude it with `fLooperId < 0`.
    if (strcasecmp(signature, B_FILE_MANAGER_SIGNATURE) == 0) {
      fTeam = _OwnTeam();
      fLooperId = _FILE_MANAGER_LOOPER;
      fToken = B_PREFERRED_TOKEN;
      err = B_OK;
    } else {
      int32 appLooper = -1;
      int32 appToken = B_NULL_TOKEN;
      if (platform::GetApplicationTarget(signature, &appLooper, &appToken) == B_OK) {
        fTeam = _OwnTeam();
        fLooperId = appLooper;
        fToken = appToken;
        err = B_OK;
      }
    }
  }
  if (result != NULL) *result = err;
}

bool BMessenger::operator==(const BMessenger& other) const {
  return fTeam == other.fTeam && fLooperId == other.fLooperId && fToken == other.fToken;
}

// Compares team, then looper, then token, the same fields as operator==, which gives a strict
// order usable for sorted containers.
bool BMessenger::operator<(const BMessenger& other) const {
  if (fTeam != other.fTeam) return fTeam < other.fTeam;
  if (fLooperId != other.fLooperId) return fLooperId < other.fLooperId;
  return fToken < other.fToken;
}

bool BMessenger::IsTargetLocal() const { return fTeam == _OwnTeam(); }

// The answer describes this moment only: the looper may quit right afterwards, so callers still
// have to check the result of a send.
bool BMessenger::IsValid() const {
  if (fTeam != _OwnTeam()) return false;
  if (fLooperId == _FILE_MANAGER_LOOPER) return true;
  return platform::LooperHasHandler(fLooperId, fToken);
}

// A NULL handler with a non-NULL looper has two meanings: the preferred handler is addressed, or
// the handler is gone. With no looper, or for the file manager, both come back NULL.
BHandler* BMessenger::Target(BLooper** looper) const {
  BLooper* l = NULL;
  BHandler* h = NULL;
  if (fTeam == _OwnTeam() && fLooperId >= 0) {
    l = platform::LooperById(fLooperId);
    if (l != NULL && fToken != B_PREFERRED_TOKEN) h = platform::HandlerByToken(fLooperId, fToken);
  }
  if (looper != NULL) *looper = l;
  return h;
}

bool BMessenger::LockTarget() const { return LockTargetWithTimeout(B_INFINITE_TIMEOUT) == B_OK; }

status_t BMessenger::LockTargetWithTimeout(bigtime_t timeout) const {
  // The file manager's marker is negative too, and has no looper that could be locked.
  if (fTeam != _OwnTeam() || fLooperId < 0) return B_BAD_VALUE;
  return platform::LockLooperById(fLooperId, timeout);
}

namespace {

// A synchronous sender waits on this; the receiver's SendReply (or the loop, when the message
// is dropped unanswered) fills it in.
struct _ReplyWaiter {
  // Guards `answered` and `reply`, which the sender's and the receiver's threads share.
  std::mutex mutex;
  std::condition_variable done;
  // Also the wait condition: it covers spurious wakeups and an answer that arrives before the
  // sender starts to wait.
  bool answered = false;
  BMessage reply;
};

std::string _FlattenedMessenger(const BMessenger& messenger) {
  char bytes[BMessenger::FLATTENED_SIZE];
  messenger.Flatten(bytes);
  // The length is passed because the bytes can contain zeros, at which a plain C string would end.
  return std::string(bytes, sizeof(bytes));
}

void _Answer(const std::shared_ptr<void>& waiterRef, const BMessage& reply) {
  // The cast relies on replyWaiter holding nothing but the _ReplyWaiter that the synchronous
  // SendMessage creates. Storing another type there would break it.
  _ReplyWaiter* waiter = static_cast<_ReplyWaiter*>(waiterRef.get());
  std::lock_guard<std::mutex> guard(waiter->mutex);
  // The first answer wins; later ones are dropped so the sender never sees its reply change.
  if (waiter->answered) return;
  waiter->reply = reply;
  waiter->reply._Delivery().isReply = true;
  waiter->reply._Delivery().wasDelivered = true;
  waiter->answered = true;
  waiter->done.notify_all();
}

}  // namespace

namespace platform {

void AnswerUnrepliedMessage(BMessage* message) {
  if (message == NULL) return;
  BMessage::DeliveryState& delivery = message->_Delivery();
  if (!delivery.replyWaiter) return;
  std::shared_ptr<void> waiter;
  // Emptying the field before answering means that a second call, or a later SendReply on this
  // message, finds no waiter.
  waiter.swap(delivery.replyWaiter);
  delivery.sourceWaiting = false;
  _Answer(waiter, BMessage(B_NO_REPLY));
}

void SetReplyTarget(BMessage* message, const BMessenger& replyTo) {
  // A messenger without a looper is ignored and leaves the present return address alone. The file
  // manager's marker, -2, is accepted.
  if (message != NULL && replyTo.LooperId() != -1)
    message->_Delivery().replyTo = _FlattenedMessenger(replyTo);
}

}  // namespace platform

// The caller keeps its message: the target gets a copy, and the reply address and waiter are set
// on that copy alone.
status_t BMessenger::_Send(BMessage* message, const BMessenger* replyTo,
                           const std::shared_ptr<void>& waiter) const {
  if (message == NULL) return B_BAD_VALUE;
  if (fTeam != _OwnTeam()) return B_BAD_PORT_ID;
  if (fLooperId == _FILE_MANAGER_LOOPER) {
    {
      // The lock covers just the append. _OpenFolders, which reads the disk and starts programs,
      // runs after its release so that it does not hold up other senders.
      std::lock_guard<std::mutex> guard(_fileManagerLock);
      _FileManagerMessages().push_back(*message);
    }
    _OpenFolders(*message);
    // No handler will ever reply for the file manager, so a synchronous sender is released at once
    // instead of waiting for its timeout.
    if (waiter) _Answer(waiter, BMessage(B_NO_REPLY));
    return B_OK;
  }
  if (fLooperId < 0) return B_BAD_PORT_ID;
  BMessage* copy = new (std::nothrow) BMessage(*message);
  if (copy == NULL) return B_NO_MEMORY;
  if (replyTo != NULL) platform::SetReplyTarget(copy, *replyTo);
  // Must precede the post: from then on the looper's thread may already be handling the copy.
  if (waiter) {
    copy->_Delivery().replyWaiter = waiter;
    copy->_Delivery().sourceWaiting = true;
  }
  return platform::PostToLooper(fLooperId, fToken, copy);
}

status_t BMessenger::SendMessage(uint32 command, BHandler* replyTo) const {
  BMessage message(command);
  return SendMessage(&message, replyTo);
}

status_t BMessenger::SendMessage(BMessage* message, BHandler* replyTo,
                                 bigtime_t /*timeout*/) const {
  if (replyTo == NULL) return _Send(message, NULL, nullptr);
  // A handler that belongs to no looper yields an empty messenger, which SetReplyTarget ignores,
  // so the send goes on as if no `replyTo` had been given.
  BMessenger target(replyTo);
  return _Send(message, &target, nullptr);
}

status_t BMessenger::SendMessage(BMessage* message, BMessenger replyTo,
                                 bigtime_t /*timeout*/) const {
  return _Send(message, &replyTo, nullptr);
}

status_t BMessenger::SendMessage(uint32 command, BMessage* reply) const {
  BMessage message(command);
  return SendMessage(&message, reply);
}

status_t BMessenger::SendMessage(BMessage* message, BMessage* reply,
                                 bigtime_t /*deliveryTimeout*/, bigtime_t replyTimeout) const {
  if (message == NULL || reply == NULL) return B_BAD_VALUE;
  if (fTeam == _OwnTeam() && fLooperId >= 0) {
    BLooper* looper = platform::LooperById(fLooperId);
    if (looper != NULL && looper->Thread() == platform::CurrentThreadId()) return B_WOULD_BLOCK;
  }
  // Shared ownership matters on a timeout: this call returns while the queued message still holds
  // the waiter, and a late answer must find live memory.
  std::shared_ptr<_ReplyWaiter> waiter = std::make_shared<_ReplyWaiter>();
  status_t err = _Send(message, NULL, waiter);
  if (err != B_OK) return err;
  std::unique_lock<std::mutex> guard(waiter->mutex);
  // About 30 years in microseconds (946,080,000,000,000). Anything as long waits without a
  // deadline, because wait_for adds the timeout to the current time and B_INFINITE_TIMEOUT would
  // overflow that sum. The cast keeps the product in 64 bits.
  if (replyTimeout >= (bigtime_t)1000000 * 3600 * 24 * 365 * 30) {
    waiter->done.wait(guard, [&] { return waiter->answered; });
  } else if (!waiter->done.wait_for(guard, std::chrono::microseconds(replyTimeout < 0 ? 0 : replyTimeout),
                                    [&] { return waiter->answered; })) {
    // `reply` stays untouched, and the message is not withdrawn: the target may still handle it.
    return B_TIMED_OUT;
  }
  *reply = waiter->reply;
  reply->_Delivery().isReply = true;
  reply->_Delivery().wasDelivered = true;
  return B_OK;
}

void BMessenger::Flatten(void* buffer) const {
  uint8* p = static_cast<uint8*>(buffer);
  _Put32(p, fTeam);
  _Put32(p + 4, fLooperId);
  _Put32(p + 8, fToken);
}

// Both checks come before the first assignment, which keeps the messenger intact on failure. The
// numbers are taken as they are; IsValid tells whether they name a live target.
status_t BMessenger::Unflatten(const void* buffer, size_t size) {
  if (buffer == NULL || size != FLATTENED_SIZE) return B_BAD_VALUE;
  const uint8* p = static_cast<const uint8*>(buffer);
  fTeam = _Get32(p);
  fLooperId = _Get32(p + 4);
  fToken = _Get32(p + 8);
  return B_OK;
}

// BMessage's messenger items.

status_t BMessage::AddMessenger(const char* name, BMessenger messenger) {
  char bytes[BMessenger::FLATTENED_SIZE];
  messenger.Flatten(bytes);
  return AddData(name, B_MESSENGER_TYPE, bytes, sizeof(bytes), true, 1);
}

status_t BMessage::FindMessenger(const char* name, BMessenger* messenger) const {
  return FindMessenger(name, 0, messenger);
}

status_t BMessage::FindMessenger(const char* name, int32 index, BMessenger* messenger) const {
  if (messenger == NULL) return B_BAD_VALUE;
  const void* data = NULL;
  ssize_t size = 0;
  status_t err = FindData(name, B_MESSENGER_TYPE, index, &data, &size);
  if (err != B_OK) return err;
  // Checked before the cast, which would turn a negative size into a huge one.
  if (size < 0) return B_BAD_VALUE;
  return messenger->Unflatten(data, (size_t)size);
}

status_t BMessage::ReplaceMessenger(const char* name, BMessenger messenger) {
  return ReplaceMessenger(name, 0, messenger);
}

status_t BMessage::ReplaceMessenger(const char* name, int32 index, BMessenger messenger) {
  char bytes[BMessenger::FLATTENED_SIZE];
  messenger.Flatten(bytes);
  return ReplaceData(name, B_MESSENGER_TYPE, index, bytes, sizeof(bytes));
}

// Replies. A synchronous sender gets the reply directly; otherwise it goes to the return
// address the sender gave, or to the application when there is none.

BMessenger BMessage::ReturnAddress() const {
  // Stays empty when no address was stored or its size is wrong, so callers test for LooperId()
  // -1.
  BMessenger messenger;
  const std::string& flat = fDelivery.replyTo;
  if (!flat.empty()) messenger.Unflatten(flat.data(), flat.size());
  return messenger;
}

status_t BMessage::SendReply(uint32 command, BHandler* replyTo) {
  BMessage reply(command);
  return SendReply(&reply, replyTo);
}

status_t BMessage::SendReply(BMessage* reply, BHandler* replyTo, bigtime_t timeout) {
  if (replyTo == NULL) return SendReply(reply, BMessenger(), timeout);
  return SendReply(reply, BMessenger(replyTo), timeout);
}

status_t BMessage::SendReply(BMessage* reply, BMessenger replyTo, bigtime_t timeout) {
  if (reply == NULL) return B_BAD_VALUE;
  if (fDelivery.replyWaiter) {
    std::shared_ptr<void> waiter;
    // Taken out first, so the waiter is used once; a second SendReply on this message takes the
    // asynchronous path below.
    waiter.swap(fDelivery.replyWaiter);
    fDelivery.sourceWaiting = false;
    _Answer(waiter, *reply);
    return B_OK;
  }
  BMessenger target = ReturnAddress();
  if (target.LooperId() == -1) {
    int32 looper = -1;
    int32 token = B_NULL_TOKEN;
    if (platform::GetApplicationTarget(NULL, &looper, &token) != B_OK) return B_BAD_REPLY;
    BMessenger app;
    char bytes[BMessenger::FLATTENED_SIZE];
    // No constructor takes raw ids, so they are packed in Flatten's layout and read back. A change
    // to that layout has to be made here too.
    _Put32((uint8*)bytes, _OwnTeam());
    _Put32((uint8*)bytes + 4, looper);
    _Put32((uint8*)bytes + 8, token);
    app.Unflatten(bytes, sizeof(bytes));
    target = app;
  }
  // The reply mark goes on a copy, leaving the caller's message as it was.
  BMessage copy(*reply);
  copy._Delivery().isReply = true;
  return target.SendMessage(&copy, replyTo, timeout);
}

status_t BMessage::SendReply(uint32 command, BMessage* replyToReply) {
  BMessage reply(command);
  return SendReply(&reply, replyToReply);
}

status_t BMessage::SendReply(BMessage* reply, BMessage* replyToReply, bigtime_t sendTimeout,
                             bigtime_t replyTimeout) {
  if (reply == NULL || replyToReply == NULL) return B_BAD_VALUE;
  BMessenger target = ReturnAddress();
  // Refusing leaves the waiter in place, so a plain SendReply can still answer the sender. Unlike
  // that one, this overload does not fall back to the application.
  if (fDelivery.replyWaiter || target.LooperId() == -1) {
    // A synchronous sender cannot answer a reply; nor can a sender without an address.
    return B_BAD_REPLY;
  }
  BMessage copy(*reply);
  copy._Delivery().isReply = true;
  return target.SendMessage(&copy, replyToReply, sendTimeout, replyTimeout);
}

namespace platform {

void SetFileManagerOpensFolders(bool open) { _fileManagerOpens.store(open); }
bool FileManagerOpensFolders() { return _fileManagerOpens.load(); }

namespace testing {

std::vector<BMessage> FileManagerMessages() {
  std::lock_guard<std::mutex> guard(_fileManagerLock);
  // The return value is copied while the guard is still held, so the caller can read it without
  // the lock.
  return _FileManagerMessages();
}

void ClearFileManagerMessages() {
  std::lock_guard<std::mutex> guard(_fileManagerLock);
  _FileManagerMessages().clear();
}

}  // namespace testing
}  // namespace platform
