#include "narwen/threads/Thread.h"

#include <errno.h>
#include <fcntl.h>

#include <atomic>
#include <vector>

#include <gtest/gtest.h>

#include "narwen/iogateway/NetworkUtilityFunctions.h"
#include "narwen/system/SetupSystem.h"
#include "tests/narwen/threads/ThreadTestUtil.h"

using namespace narwen;

namespace {

const uint64 FIVE_SECONDS = 5000000;

uint64 Deadline(uint64 micros = FIVE_SECONDS) { return (uint64)system_time() + micros; }

// Counts owner messages; a message with an int32 "replies" makes it queue that many replies
// at once, each carrying its index.
class CountingThread : public Thread {
 public:
  CountingThread() : _received(0), _internalID(-1) {}
  ~CountingThread() { ShutdownInternalThread(); }

  std::atomic<int> _received;
  std::atomic<thread_id> _internalID;  // the internal thread, once it has handled a message

 protected:
  virtual status_t MessageReceivedFromOwner(const MessageRef &msg, uint32 numLeft) {
    if (msg() == NULL) return Thread::MessageReceivedFromOwner(msg, numLeft);
    _internalID = find_thread(NULL);
    _received++;
    int32 n;
    if (msg()->FindInt32("replies", &n) == 0) {
      for (int32 i = 0; i < n; i++) {
        MessageRef r = GetMessageFromPool('rply');
        r()->AddInt32("i", i);
        SendMessageToOwner(r);
      }
    }
    return 0;
  }
};

MessageRef MakeMessage(uint32 what, int32 replies = -1) {
  MessageRef m = GetMessageFromPool(what);
  if (replies >= 0) m()->AddInt32("replies", replies);
  return m;
}

bool IsOpen(int fd) { return fd >= 0 && fcntl(fd, F_GETFD) != -1; }

// Notes on which thread it was destroyed; carried as a tag, it shows where a message went.
class ReleaseRecorder : public RefCountable {
 public:
  explicit ReleaseRecorder(std::atomic<thread_id> *releasedOn) : _releasedOn(releasedOn) {}
  ~ReleaseRecorder() { *_releasedOn = find_thread(NULL); }

 private:
  std::atomic<thread_id> *_releasedOn;
};

MessageRef MessageWithRecorder(std::atomic<thread_id> *releasedOn) {
  *releasedOn = -1;
  MessageRef m = GetMessageFromPool('spnt');
  (void)m()->AddTag("recorder", Ref<RefCountable>(new ReleaseRecorder(releasedOn)));
  return m;
}

class ThreadTest : public testing::Test {
 protected:
  CompleteSetupSystem _css;
};

TEST_F(ThreadTest, MessagesQueuedBeforeStartAreAllSeenAfterOneSignal) {
  CountingThread t;
  for (int i = 0; i < 10; i++) ASSERT_EQ(0, t.SendMessageToInternalThread(MakeMessage('msg ')));
  ASSERT_EQ(0, t.StartInternalThread());
  // The eleventh asks for a reply, which proves the ten before it were handled.
  ASSERT_EQ(0, t.SendMessageToInternalThread(MakeMessage('last', 1)));
  MessageRef reply;
  ASSERT_EQ(0, t.GetNextReplyFromInternalThread(reply, Deadline()));
  EXPECT_EQ(11, t._received.load());
  t.ShutdownInternalThread();
  EXPECT_FALSE(t.IsInternalThreadRunning());
}

TEST_F(ThreadTest, BurstOfRepliesSendsOneSignalByte) {
  CountingThread t;
  int ownerSocket = t.GetOwnerWakeupSocket();
  ASSERT_GE(ownerSocket, 0);
  ASSERT_EQ(0, t.StartInternalThread());
  ASSERT_EQ(0, t.SendMessageToInternalThread(MakeMessage('go  ', 10)));

  // Wait until all ten are queued, without draining any.
  for (int tries = 0; tries < 5000; tries++) {
    Queue<MessageRef> *q = t.LockAndReturnReplyQueue();
    ASSERT_TRUE(q != NULL);
    uint32 n = q->GetNumItems();
    t.UnlockReplyQueue();
    if (n == 10) break;
    snooze(1000);
  }
  char buf[64];
  int32 got = ReceiveData(ownerSocket, buf, sizeof(buf), false);
  EXPECT_EQ(1, got);
  EXPECT_EQ('S', buf[0]);

  MessageRef r;
  for (int i = 0; i < 10; i++) {
    ASSERT_EQ(9 - i, t.GetNextReplyFromInternalThread(r, 0));
    int32 idx = -1;
    r()->FindInt32("i", &idx);
    EXPECT_EQ(i, idx);
  }
  EXPECT_EQ(-1, t.GetNextReplyFromInternalThread(r, 0));
}

TEST_F(ThreadTest, PollingAnEmptyReplyQueue) {
  CountingThread t;
  ASSERT_EQ(0, t.StartInternalThread());
  MessageRef r;
  EXPECT_EQ(-1, t.GetNextReplyFromInternalThread(r, 0));
  EXPECT_TRUE(r() == NULL);
  // A wait with a limit ends with nothing when nothing comes.
  EXPECT_EQ(-1, t.GetNextReplyFromInternalThread(r, (uint64)system_time() + 50000));
  EXPECT_TRUE(r() == NULL);
}

TEST_F(ThreadTest, ShutdownEndsABlockedThreadAndClosesBothSockets) {
  CountingThread t;
  int a = t.GetInternalThreadWakeupSocket();
  int b = t.GetOwnerWakeupSocket();
  ASSERT_TRUE(IsOpen(a));
  ASSERT_TRUE(IsOpen(b));
  ASSERT_EQ(0, t.StartInternalThread());
  snooze(10000);  // let it block in select()
  t.ShutdownInternalThread(true);
  EXPECT_FALSE(t.IsInternalThreadRunning());
  EXPECT_FALSE(IsOpen(a));
  EXPECT_FALSE(IsOpen(b));
}

TEST_F(ThreadTest, StartAndWaitRules) {
  CountingThread t;
  EXPECT_EQ(-1, t.WaitForInternalThreadToExit());
  EXPECT_FALSE(t.IsCallerInternalThread());
  ASSERT_EQ(0, t.StartInternalThread());
  EXPECT_EQ(-1, t.StartInternalThread());
  EXPECT_FALSE(t.IsCallerInternalThread());
  t.ShutdownInternalThread();
  // A thread object may be started again after it ended.
  ASSERT_EQ(0, t.StartInternalThread());
  ASSERT_EQ(0, t.SendMessageToInternalThread(MakeMessage('x   ', 1)));
  MessageRef r;
  EXPECT_EQ(0, t.GetNextReplyFromInternalThread(r, Deadline()));
  t.ShutdownInternalThread();
  EXPECT_EQ(-1, t.WaitForInternalThreadToExit());
}

TEST_F(ThreadTest, ManyOwnerMessagesAndRepliesCrossWithoutLoss) {
  CountingThread t;
  ASSERT_EQ(0, t.StartInternalThread());
  const int N = 500;
  for (int i = 0; i < N; i++) ASSERT_EQ(0, t.SendMessageToInternalThread(MakeMessage('m   ', 2)));
  int replies = 0;
  MessageRef r;
  while (replies < 2 * N) {
    if (t.GetNextReplyFromInternalThread(r, Deadline()) < 0) break;
    replies++;
  }
  EXPECT_EQ(2 * N, replies);
  EXPECT_EQ(N, t._received.load());
}

// A wait that also watches an extra socket reports which one was ready.
class ExtraSocketThread : public Thread {
 public:
  explicit ExtraSocketThread(int extra) : _sawExtra(false), _extra(extra) {}
  std::atomic<bool> _sawExtra;

 protected:
  virtual void InternalThreadEntry() {
    GetInternalSocketSet(SOCKET_SET_READ).Put(_extra, false);
    while (true) {
      MessageRef msg;
      int32 n = WaitForNextMessageFromOwner(msg, THREAD_WAIT_FOREVER);
      if (n >= 0) {
        if (msg() == NULL) break;
        continue;
      }
      bool *ready = GetInternalSocketSet(SOCKET_SET_READ).GetValue(_extra);
      if (ready && *ready) {
        char c;
        ReceiveData(_extra, &c, 1, false);
        _sawExtra = true;
        SendMessageToOwner(GetMessageFromPool('xtra'));
      }
    }
  }

 private:
  int _extra;
};

TEST_F(ThreadTest, ExtraReadSocketWakesTheInternalThread) {
  int a, b;
  ASSERT_EQ(0, CreateConnectedSocketPair(a, b, false, false));
  {
    ExtraSocketThread t(a);
    ASSERT_EQ(0, t.StartInternalThread());
    char c = 'x';
    ASSERT_EQ(1, SendData(b, &c, 1, false));
    MessageRef r;
    ASSERT_EQ(0, t.GetNextReplyFromInternalThread(r, Deadline()));
    EXPECT_EQ((uint32)'xtra', r()->what);
    EXPECT_TRUE(t._sawExtra.load());
    t.ShutdownInternalThread();
  }
  CloseSocket(a);
  CloseSocket(b);
}

}  // namespace

namespace {

// Asks for one reply and takes it: the internal thread has queued a reply since the call.
void RoundTrip(CountingThread &t) {
  ASSERT_EQ(0, t.SendMessageToInternalThread(MakeMessage('ping', 1)));
  MessageRef reply;
  ASSERT_GE(t.GetNextReplyFromInternalThread(reply, Deadline()), 0);
}

}  // namespace

// Messages the owner hands back are released by the internal thread when it next replies;
// a message someone else still holds lives on, and one handed to a thread that does not run,
// or beyond the limit, is released at once by the caller.
TEST_F(ThreadTest, HandedBackMessagesAreReleasedByTheInternalThread) {
  const thread_id self = find_thread(NULL);
  std::atomic<thread_id> released(-1);

  CountingThread idle;  // never started
  MessageRef m = MessageWithRecorder(&released);
  idle.HandBackToInternalThread(m);
  EXPECT_EQ(NULL, m());
  EXPECT_EQ(self, released.load());

  CountingThread t;
  ASSERT_EQ(0, t.StartInternalThread());
  RoundTrip(t);
  const thread_id internal = t._internalID.load();
  ASSERT_NE(self, internal);

  m = MessageWithRecorder(&released);
  t.HandBackToInternalThread(m);
  EXPECT_EQ(NULL, m());
  EXPECT_EQ(-1, released.load());  // waits for the next reply
  RoundTrip(t);
  ASSERT_TRUE(threadtest::WaitFor([&] { return released.load() != -1; }));
  EXPECT_EQ(internal, released.load());

  // A message someone else holds lives on: the internal thread only lets go of its reference.
  m = MessageWithRecorder(&released);
  MessageRef other = m;
  t.HandBackToInternalThread(m);
  EXPECT_EQ(NULL, m());
  RoundTrip(t);
  ASSERT_TRUE(threadtest::WaitFor([&] { return other()->GetRefCount() == 1; }));
  EXPECT_EQ(-1, released.load());
  other.Reset();
  EXPECT_EQ(self, released.load());

  // Up to the limit wait for the internal thread; the one after it is released here.
  std::vector<std::atomic<thread_id> > marks(Thread::MAX_HANDED_BACK_MESSAGES + 1);
  for (auto &mark : marks) {
    m = MessageWithRecorder(&mark);
    t.HandBackToInternalThread(m);
  }
  EXPECT_EQ(self, marks.back().load());
  RoundTrip(t);
  for (uint32 i = 0; i < Thread::MAX_HANDED_BACK_MESSAGES; i++) {
    ASSERT_TRUE(threadtest::WaitFor([&] { return marks[i].load() != -1; }));
    EXPECT_EQ(internal, marks[i].load());
  }

  // What waits when the thread ends without another reply is released by the wait for its end.
  m = MessageWithRecorder(&released);
  t.HandBackToInternalThread(m);
  t.ShutdownInternalThread();
  EXPECT_EQ(self, released.load());
}
