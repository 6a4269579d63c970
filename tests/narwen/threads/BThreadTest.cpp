#include "narwen/threads/BThread.h"

#include <atomic>

#include <gtest/gtest.h>

#include "narwen/system/SetupSystem.h"
#include "tests/narwen/threads/ThreadTestUtil.h"

using namespace narwen;
using threadtest::OwnerLooper;
using threadtest::WaitFor;

namespace {

// Answers every owner message with one reply.
class EchoThread : public Thread {
 protected:
  virtual status_t MessageReceivedFromOwner(const MessageRef &msg, uint32 numLeft) {
    if (msg() == NULL) return Thread::MessageReceivedFromOwner(msg, numLeft);
    SendMessageToOwner(GetMessageFromPool(*msg()));
    return 0;
  }
};

typedef BThread<EchoThread> BEchoThread;

// A message was posted to the looper, which the test holds locked: it is either still queued or
// taken by the looper thread, which then waits for the lock.
bool PostArrived(BLooper *looper) { return looper->CountQueuedMessages() > 0 || looper->CountLockRequests() >= 2; }

class BThreadTest : public testing::Test {
 protected:
  BThreadTest() : _signals(0), _replies(0), _ignored(0) {}
  void SetUp() override {
    _owner.Handler()->onMessage = [this](BMessage *msg) {
      if (msg->what != LINK_THREAD_SIGNAL) return;
      _signals++;
      Thread *t = GetSignallingThread(msg);
      if (t == NULL) {
        _ignored++;
        return;
      }
      MessageRef r;
      while (t->GetNextReplyFromInternalThread(r, 0) >= 0) _replies++;
    };
  }
  void TearDown() override { _owner.Stop(); }

  CompleteSetupSystem _css;
  OwnerLooper _owner;
  std::atomic<int> _signals;
  std::atomic<int> _replies;
  std::atomic<int> _ignored;
};

TEST_F(BThreadTest, SignalMessageNamesTheThreadAndRepliesAreAllDrained) {
  BEchoThread &t = *new BEchoThread(_owner.Messenger());
  ASSERT_EQ(0, t.StartInternalThread());
  const int N = 200;
  for (int i = 0; i < N; i++) ASSERT_EQ(0, t.SendMessageToInternalThread(GetMessageFromPool('ping')));
  EXPECT_TRUE(WaitFor([&] { return _replies.load() == N; }));
  EXPECT_GE(_signals.load(), 1);
  EXPECT_LE(_signals.load(), N);
  EXPECT_EQ(0, _ignored.load());
  _owner.ShutdownAndDelete(&t);
}

TEST_F(BThreadTest, OneSignalForABurstTheOwnerHasNotDrained) {
  BEchoThread &t = *new BEchoThread(_owner.Messenger());
  ASSERT_EQ(0, t.StartInternalThread());
  // Hold the owner's looper so that it cannot drain, then queue a burst.
  ASSERT_TRUE(_owner.Looper()->Lock());
  for (int i = 0; i < 10; i++) ASSERT_EQ(0, t.SendMessageToInternalThread(GetMessageFromPool('ping')));
  ASSERT_TRUE(WaitFor([&] {
    Queue<MessageRef> *q = t.LockAndReturnReplyQueue();
    uint32 n = q ? q->GetNumItems() : 0;
    t.UnlockReplyQueue();
    return n == 10;
  }));
  _owner.Looper()->Unlock();
  EXPECT_TRUE(WaitFor([&] { return _replies.load() == 10; }));
  EXPECT_EQ(1, _signals.load());
  _owner.ShutdownAndDelete(&t);
}

// The owner sends commands from its own looper thread, with its looper locked, while the
// internal thread keeps signalling that same looper: neither side may wait for the other.
TEST_F(BThreadTest, OwnerSendingUnderItsLooperLockNeverDeadlocksWithTheSignal) {
  BEchoThread &t = *new BEchoThread(_owner.Messenger());
  ASSERT_EQ(0, t.StartInternalThread());
  const int N = 3000;
  _owner.RunOnLooper([&] {
    for (int i = 0; i < N; i++) t.SendMessageToInternalThread(GetMessageFromPool('ping'));
    // Drain some on the way while we hold the lock, as an owner's handler would.
    MessageRef r;
    while (t.GetNextReplyFromInternalThread(r, 0) >= 0) _replies++;
  });
  EXPECT_TRUE(WaitFor([&] { return _replies.load() == N; }));
  _owner.ShutdownAndDelete(&t);
}

TEST_F(BThreadTest, SignalOfADeletedThreadIsIgnored) {
  BEchoThread *t = new BEchoThread(_owner.Messenger());
  ASSERT_EQ(0, t->StartInternalThread());
  ASSERT_TRUE(_owner.Looper()->Lock());
  ASSERT_EQ(0, t->SendMessageToInternalThread(GetMessageFromPool('ping')));
  ASSERT_TRUE(WaitFor([&] { return PostArrived(_owner.Looper()); }));
  // The 'Msgn' waits in the looper's queue while its thread goes away.
  t->ShutdownInternalThread();
  delete t;
  _owner.Looper()->Unlock();
  EXPECT_TRUE(WaitFor([&] { return _ignored.load() == 1; }));
  EXPECT_EQ(0, _replies.load());
}

TEST_F(BThreadTest, LookupRefusesOtherMessages) {
  BMessage other('Msgx');
  EXPECT_TRUE(GetSignallingThread(&other) == NULL);
  BMessage noSource(LINK_THREAD_SIGNAL);
  EXPECT_TRUE(GetSignallingThread(&noSource) == NULL);
  int dummy;
  BMessage unknown(LINK_THREAD_SIGNAL);
  unknown.AddPointer("source", &dummy);
  EXPECT_TRUE(GetSignallingThread(&unknown) == NULL);
  EXPECT_TRUE(GetSignallingThread(NULL) == NULL);
}

// A signal for a handler that was removed from its looper is dropped by the platform, so an
// owner that removes its handler before deleting it never sees a stale 'Msgn'.
TEST_F(BThreadTest, SignalToARemovedHandlerIsDropped) {
  threadtest::CallbackHandler *extra = new threadtest::CallbackHandler;
  std::atomic<int> extraSignals(0);
  extra->onMessage = [&](BMessage *) { extraSignals++; };
  ASSERT_TRUE(_owner.Looper()->Lock());
  _owner.Looper()->AddHandler(extra);
  BEchoThread t(BMessenger(extra, _owner.Looper()));
  ASSERT_EQ(0, t.StartInternalThread());
  ASSERT_EQ(0, t.SendMessageToInternalThread(GetMessageFromPool('ping')));
  ASSERT_TRUE(WaitFor([&] { return PostArrived(_owner.Looper()); }));
  _owner.Looper()->RemoveHandler(extra);
  delete extra;
  _owner.Looper()->Unlock();
  ASSERT_EQ(B_OK, platform::testing::WaitUntilLooperIdle(_owner.Looper()));
  EXPECT_EQ(0, extraSignals.load());
  t.ShutdownInternalThread();
}

}  // namespace
