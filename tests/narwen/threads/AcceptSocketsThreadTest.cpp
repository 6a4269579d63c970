/*
 * Drives an AcceptSocketsThread with real loopback connections, and with a subclass whose accept
 * step fails on demand. A test binds port 0, starts the thread, connects a client and takes the
 * event whose "socket" tag holds the accepted descriptor. The port has to be bound before the
 * start and cannot change while the thread runs. Events go either to a plain owner that polls the
 * reply queue up to a deadline, or to a looper's handler that is woken to drain it. The failure
 * tests separate errors that are retried silently, errors that cause growing pauses, and errors
 * that are reported and end accepting.
 */
#include "narwen/threads/AcceptSocketsThread.h"

#include <errno.h>

#include <atomic>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "narwen/threads/BThread.h"
#include "narwen/iogateway/NetworkUtilityFunctions.h"
#include "narwen/system/SetupSystem.h"
#include "tests/narwen/threads/ThreadTestUtil.h"

using namespace narwen;
using threadtest::WaitFor;

namespace {

const uint32 LOCALHOST = 0x7F000001;

// An absolute time, not a duration, so it is computed afresh for each wait: five seconds from now
// in microseconds.
uint64 Deadline() { return (uint64)system_time() + 5000000; }

int ConnectTo(uint16 port) { return Connect(LOCALHOST, port, NULL, NULL, true, 5000000); }

class AcceptSocketsThreadTest : public testing::Test {
 protected:
  // Built before and destroyed after the test body, so the setup outlives the threads that are
  // local to it.
  CompleteSetupSystem _css;
};

TEST_F(AcceptSocketsThreadTest, PortZeroBindsAChosenPortAndSetPortWhileRunningFails) {
  AcceptSocketsThread t;
  EXPECT_EQ(0, t.GetPort());
  EXPECT_EQ(-1, t.StartInternalThread());  // no listening socket yet
  ASSERT_EQ(0, t.SetPort(0));
  uint16 port = t.GetPort();
  EXPECT_NE(0, port);
  ASSERT_EQ(0, t.StartInternalThread());
  EXPECT_EQ(-1, t.SetPort(0));
  EXPECT_EQ(port, t.GetPort());
  t.ShutdownInternalThread();
  EXPECT_FALSE(t.IsInternalThreadRunning());
}

TEST_F(AcceptSocketsThreadTest, PortInUseFails) {
  AcceptSocketsThread a(0);
  // The constructor alone binds the port; the thread need not be started for the second bind to
  // collide with it.
  ASSERT_NE(0, a.GetPort());
  AcceptSocketsThread b;
  EXPECT_EQ(-1, b.SetPort(a.GetPort()));
  EXPECT_EQ(0, b.GetPort());
}

TEST_F(AcceptSocketsThreadTest, AcceptedConnectionArrivesInAHolderThatOwnsIt) {
  AcceptSocketsThread t(0);
  ASSERT_EQ(0, t.StartInternalThread());
  int client = ConnectTo(t.GetPort());
  ASSERT_GE(client, 0);

  MessageRef msg;
  ASSERT_EQ(0, t.GetNextReplyFromInternalThread(msg, Deadline()));
  ASSERT_EQ((uint32)ACCEPT_THREAD_EVENT_SOCKET_ACCEPTED, msg()->what);
  Ref<RefCountable> tag;
  ASSERT_EQ(0, msg()->FindTag("socket", tag));
  SocketHolder *holder = dynamic_cast<SocketHolder *>(tag());
  ASSERT_TRUE(holder != NULL);
  int accepted = holder->GetSocket();
  ASSERT_GE(accepted, 0);

  // The descriptor is the server end of our connection, handed over blocking.
  const char hello[] = "hello";
  ASSERT_EQ(5, SendData(accepted, hello, 5, true));
  char buf[8];
  ASSERT_EQ(5, ReceiveData(client, buf, sizeof(buf), true));

  // Dropping the event without taking the socket closes the connection.
  holder = NULL;
  // The tag and the message each hold a reference to the holder, so both must go before the
  // descriptor is closed.
  tag.Reset();
  msg.Reset();
  EXPECT_EQ(-1, ReceiveData(client, buf, sizeof(buf), true));
  CloseSocket(client);
  t.ShutdownInternalThread();
}

TEST_F(AcceptSocketsThreadTest, SeveralConnectionsEachGiveOneEvent) {
  AcceptSocketsThread t(0);
  ASSERT_EQ(0, t.StartInternalThread());
  std::vector<int> clients;
  for (int i = 0; i < 5; i++) {
    int c = ConnectTo(t.GetPort());
    ASSERT_GE(c, 0);
    clients.push_back(c);
  }
  int events = 0;
  MessageRef msg;
  // A result of 0 or more means an event was taken. A lost connection ends the loop at the
  // deadline and shows up as a wrong count, not as a hang.
  while (events < 5 && t.GetNextReplyFromInternalThread(msg, Deadline()) >= 0) {
    EXPECT_EQ((uint32)ACCEPT_THREAD_EVENT_SOCKET_ACCEPTED, msg()->what);
    events++;
  }
  EXPECT_EQ(5, events);
  // Time 0 has already passed, so this looks for a sixth event without waiting.
  EXPECT_EQ(-1, t.GetNextReplyFromInternalThread(msg, 0));
  t.ShutdownInternalThread();
  for (int c : clients) CloseSocket(c);
}

// The owner is a handler on a looper: it is woken with 'Msgn' and takes the sockets over.
TEST_F(AcceptSocketsThreadTest, HandsAcceptedSocketsToAHandlerOnALooper) {
  threadtest::OwnerLooper owner;
  std::mutex lock;
  std::vector<int> taken;
  owner.Handler()->onMessage = [&](BMessage *m) {
    Thread *t = GetSignallingThread(m);
    if (t == NULL) return;
    MessageRef ev;
    // One signal can stand for several queued events, so the handler must empty the queue each
    // time or some would stay behind.
    while (t->GetNextReplyFromInternalThread(ev, 0) >= 0) {
      Ref<RefCountable> tag;
      if (ev()->what != ACCEPT_THREAD_EVENT_SOCKET_ACCEPTED || ev()->FindTag("socket", tag) != 0) continue;
      SocketHolder *h = dynamic_cast<SocketHolder *>(tag());
      if (h == NULL) continue;
      std::lock_guard<std::mutex> g(lock);
      // Takes the descriptor out of the holder, which then closes nothing when the event is
      // dropped. From here the test has to close it. The lock is needed because this runs on the
      // looper's thread.
      taken.push_back(h->ReleaseSocket());
    }
  };
  {
    // On the heap because ShutdownAndDelete deletes it below.
    BThread<AcceptSocketsThread> &t = *new BThread<AcceptSocketsThread>(owner.Messenger(), (uint16)0, (uint32)0);
    ASSERT_NE(0, t.GetPort());
    ASSERT_EQ(0, t.StartInternalThread());
    int c1 = ConnectTo(t.GetPort());
    int c2 = ConnectTo(t.GetPort());
    ASSERT_GE(c1, 0);
    ASSERT_GE(c2, 0);
    EXPECT_TRUE(WaitFor([&] {
      std::lock_guard<std::mutex> g(lock);
      return taken.size() == 2;
    }));
    // Taken over: the holders are gone and the sockets are still open.
    {
      std::lock_guard<std::mutex> g(lock);
      for (int s : taken) {
        char x = 'x';
        EXPECT_EQ(1, SendData(s, &x, 1, true));
      }
    }
    char buf[4];
    // The order in taken need not match c1 and c2, so both sockets were sent the same single byte.
    EXPECT_EQ(1, ReceiveData(c1, buf, 1, true));
    EXPECT_EQ(1, ReceiveData(c2, buf, 1, true));
    owner.ShutdownAndDelete(&t);
    CloseSocket(c1);
    CloseSocket(c2);
  }
  // The handler refers to lock and taken, which are destroyed before owner, so the looper has to
  // stop here. The loop below reads taken without the lock for the same reason.
  owner.Stop();
  for (int s : taken) CloseSocket(s);
}

// Fails accept() as told, then accepts for real.
class FaultyAcceptThread : public AcceptSocketsThread {
 public:
  // With failures = 3, calls 1 to 3 fail and call 4 accepts; a negative value makes every call
  // fail.
  FaultyAcceptThread(int error, int failures)
      : AcceptSocketsThread(0), _calls(0), _error(error), _failures(failures) {}
  // Atomic because the internal thread counts while the test reads.
  std::atomic<int> _calls;

 protected:
  virtual int AcceptNextConnection(int s) {
    int n = ++_calls;
    if (_failures < 0 || n <= _failures) {
      // The caller learns the cause from errno, so nothing may come between this and the return.
      // The pending connection is left untouched for a later call to accept.
      errno = _error;
      return -1;
    }
    return AcceptSocketsThread::AcceptNextConnection(s);
  }

 private:
  int _error;
  int _failures;
};

// Fails accept() the given number of times with the error, then accepts: the one event is the
// accepted socket, on the call after the failures.
void ExpectAcceptedAfterFailures(int error, int failures) {
  SCOPED_TRACE(error);
  FaultyAcceptThread t(error, failures);
  ASSERT_EQ(0, t.StartInternalThread());
  int c = ConnectTo(t.GetPort());
  ASSERT_GE(c, 0);
  MessageRef msg;
  ASSERT_EQ(0, t.GetNextReplyFromInternalThread(msg, Deadline()));
  EXPECT_EQ((uint32)ACCEPT_THREAD_EVENT_SOCKET_ACCEPTED, msg()->what);
  EXPECT_EQ(failures + 1, t._calls.load());
  t.ShutdownInternalThread();
  CloseSocket(c);
}

TEST_F(AcceptSocketsThreadTest, TransientAcceptFailuresAreRetriedWithoutAnEvent) {
  const int errors[] = {EINTR, EAGAIN, ECONNABORTED, EPROTO};
  // An ASSERT inside the helper leaves only the helper; the wrapper makes it end this test too.
  for (int e : errors) ASSERT_NO_FATAL_FAILURE(ExpectAcceptedAfterFailures(e, 1));
}

TEST_F(AcceptSocketsThreadTest, RunningOutOfDescriptorsBacksOffInsteadOfSpinning) {
  FaultyAcceptThread t(EMFILE, -1);
  ASSERT_EQ(0, t.StartInternalThread());
  int c = ConnectTo(t.GetPort());
  ASSERT_GE(c, 0);
  ASSERT_TRUE(WaitFor([&] { return t._calls.load() >= 3; }));
  // Tries fall at roughly 0, 10, 30, 70, 150 and 310 ms, so about five have been made when this
  // sleep ends.
  snooze(200000);
  // Pauses of 10, 20, 40, 80, 160 ms ... allow only a handful of tries; a spinning loop would
  // have made many thousands.
  EXPECT_LT(t._calls.load(), 30);
  MessageRef msg;
  EXPECT_EQ(-1, t.GetNextReplyFromInternalThread(msg, 0));  // no event for this
  // Still answers the exit request promptly while pausing.
  t.ShutdownInternalThread();
  EXPECT_FALSE(t.IsInternalThreadRunning());
  CloseSocket(c);
}

TEST_F(AcceptSocketsThreadTest, BacksOffThenAcceptsOnceDescriptorsAreBack) {
  // Three pauses of 10, 20 and 40 ms add up to 70 ms, far inside the helper's five-second
  // deadline.
  ExpectAcceptedAfterFailures(ENFILE, 3);
}

TEST_F(AcceptSocketsThreadTest, OtherAcceptFailureIsReportedAndEndsAccepting) {
  FaultyAcceptThread t(EBADF, -1);
  ASSERT_EQ(0, t.StartInternalThread());
  int c = ConnectTo(t.GetPort());
  ASSERT_GE(c, 0);
  MessageRef msg;
  ASSERT_EQ(0, t.GetNextReplyFromInternalThread(msg, Deadline()));
  ASSERT_EQ((uint32)ACCEPT_THREAD_EVENT_ERROR, msg()->what);
  int32 error = 0;
  EXPECT_EQ(0, msg()->FindInt32("error", &error));
  EXPECT_EQ(EBADF, error);
  String call;
  EXPECT_EQ(0, msg()->FindString("call", call));
  EXPECT_TRUE(call == "accept");
  // A single call shows that the thread did not try again after reporting; the shutdown below must
  // still work in that state.
  EXPECT_EQ(1, t._calls.load());
  t.ShutdownInternalThread();
  EXPECT_FALSE(t.IsInternalThreadRunning());
  CloseSocket(c);
}

}  // namespace
