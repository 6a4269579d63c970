#include "narwen/threads/MessageTransceiverThread.h"

#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "narwen/threads/BThread.h"
#include "narwen/iogateway/NetworkUtilityFunctions.h"
#include "narwen/reflector/StorageReflectConstants.h"
#include "narwen/system/SetupSystem.h"
#include "narwen/threads/ThreadSupervisorSession.h"
#include "narwen/threads/ThreadWorkerSession.h"
#include "tests/narwen/threads/ThreadTestUtil.h"

using namespace narwen;
using threadtest::OwnerLooper;
using threadtest::WaitFor;

namespace {

typedef BThread<MessageTransceiverThread> BMessageTransceiverThread;

struct Event {
  uint32 code;
  MessageRef msg;
  std::string from;
  uint16 port;
};

// What an owning handler saw, in order.
class EventLog {
 public:
  void Add(const Event &e) {
    std::lock_guard<std::mutex> g(_lock);
    _events.push_back(e);
  }
  std::vector<Event> Events() {
    std::lock_guard<std::mutex> g(_lock);
    return _events;
  }
  std::vector<uint32> Codes() {
    std::vector<uint32> r;
    for (const Event &e : Events()) r.push_back(e.code);
    return r;
  }
  // The events of one kind, in order.
  std::vector<Event> Of(uint32 code) {
    std::vector<Event> r;
    for (const Event &e : Events())
      if (e.code == code) r.push_back(e);
    return r;
  }
  int Count(uint32 code) { return (int)Of(code).size(); }
  bool WaitForCount(uint32 code, int n) {
    return WaitFor([&] { return Count(code) >= n; });
  }
  Event Last(uint32 code) {
    const std::vector<Event> found = Of(code);
    if (found.empty()) return Event{0, MessageRef(), "", 0};
    return found.back();
  }

 private:
  std::mutex _lock;
  std::vector<Event> _events;
};

// Moves every event the link thread has queued into the log.
void LogEvents(MessageTransceiverThread *t, EventLog &log) {
  uint32 code;
  MessageRef m;
  String from;
  uint16 port;
  while (t->GetNextEventFromInternalThread(code, &m, &from, &port) >= 0) {
    Event e = {code, m, from.Cstr(), port};
    log.Add(e);
  }
}

// Drains every event of the link thread a 'Msgn' names; signals of deleted threads are ignored.
void DrainEvents(BMessage *msg, EventLog &log) {
  MessageTransceiverThread *t = dynamic_cast<MessageTransceiverThread *>(GetSignallingThread(msg));
  if (t == NULL) return;
  LogEvents(t, log);
}

// A worker that sends every message from its peer straight back.
class EchoWorker : public ThreadWorkerSession {
 public:
  virtual void MessageReceivedFromGateway(const MessageRef &msg, void *userData) {
    AddOutgoingMessage(msg);
    ThreadWorkerSession::MessageReceivedFromGateway(msg, userData);
  }
};

class EchoFactory : public ThreadWorkerSessionFactory {
 public:
  virtual ThreadWorkerSession *CreateThreadWorkerSession(const String &) { return new (std::nothrow) EchoWorker; }
};

// Waits on a link thread that has no looper owner (woken through its socket pair) for an event.
bool WaitForEvent(MessageTransceiverThread &t, uint32 code, MessageRef *optEvent = NULL) {
  uint64 deadline = (uint64)system_time() + 10000000;
  MessageRef ev;
  while (t.GetNextReplyFromInternalThread(ev, deadline) >= 0) {
    if (ev() && ev()->what == code) {
      if (optEvent) *optEvent = ev;
      return true;
    }
  }
  return false;
}

// An in-process echo server: a link thread with an accept factory on a free port.
class EchoServer {
 public:
  EchoServer() : _port(0) {
    ReflectSessionFactoryRef f(new EchoFactory);
    if (_thread.PutAcceptFactory(0, f) == 0) _port = f()->GetPort();
    _thread.StartInternalThread();
  }
  ~EchoServer() { _thread.ShutdownInternalThread(); }
  uint16 GetPort() const { return _port; }
  MessageTransceiverThread &Thread() { return _thread; }

 private:
  MessageTransceiverThread _thread;
  uint16 _port;
};

MessageRef Numbered(int32 n) {
  MessageRef m = GetMessageFromPool('num ');
  m()->AddInt32("n", n);
  m()->AddString("text", "hello across the link");
  return m;
}

// A port on which nothing listens.
uint16 ClosedPort() {
  uint16 port = 0;
  int s = CreateAcceptingSocket(0, 1, &port, 0x7F000001);
  CloseSocket(s);
  return port;
}

class MessageTransceiverThreadTest : public testing::Test {
 protected:
  void SetUp() override {
    _owner.Handler()->onMessage = [this](BMessage *msg) { DrainEvents(msg, _log); };
  }
  void TearDown() override {
    while (!_threads.empty()) Finish(_threads.back());
    _owner.Stop();
  }

  // A link thread owned by the handler on the test's looper.
  BMessageTransceiverThread *NewThread() {
    BMessageTransceiverThread *t = new BMessageTransceiverThread(_owner.Messenger());
    _threads.push_back(t);
    return t;
  }
  // Shuts it down and deletes it on the owner's thread, logging the events left over.
  void Finish(BMessageTransceiverThread *t) {
    for (size_t i = 0; i < _threads.size(); i++) {
      if (_threads[i] == t) _threads.erase(_threads.begin() + i);
    }
    _owner.ShutdownAndDelete(t, [&] { LogEvents(t, _log); });
  }
  // Finish, then true once the owner has seen the server's exit.
  bool FinishAndWaitForExit(BMessageTransceiverThread *t) {
    Finish(t);
    return _log.WaitForCount(TRANSCEIVER_EVENT_SERVER_EXITED, 1);
  }
  // Has the thread connect n sessions to the local port; true once all of them are connected.
  bool ConnectSessions(BMessageTransceiverThread &t, uint16 port, int n) {
    for (int i = 0; i < n; i++) {
      if (t.AddNewConnectSession((uint32)0x7F000001, port) != 0) return false;
    }
    return _log.WaitForCount(TRANSCEIVER_EVENT_SESSION_CONNECTED, n);
  }

  CompleteSetupSystem _css;
  OwnerLooper _owner;
  EventLog _log;
  std::vector<BMessageTransceiverThread *> _threads;
};

TEST_F(MessageTransceiverThreadTest, ConversationWithAnInProcessServerGivesEventsInOrder) {
  EchoServer server;
  ASSERT_NE(0, server.GetPort());
  {
    BMessageTransceiverThread &t = *NewThread();
    ASSERT_EQ(0, t.StartInternalThread());
    ASSERT_EQ(0, t.AddNewConnectSession(String("localhost"), server.GetPort()));
    ASSERT_TRUE(_log.WaitForCount(TRANSCEIVER_EVENT_SESSION_CONNECTED, 1));

    for (int32 i = 0; i < 3; i++) ASSERT_EQ(0, t.SendMessageToSessions(Numbered(i)));
    ASSERT_TRUE(_log.WaitForCount(TRANSCEIVER_EVENT_MESSAGE_RECEIVED, 3));
    ASSERT_EQ(0, t.RequestOutputQueuesDrainedNotification(GetMessageFromPool('drnd')));
    ASSERT_TRUE(_log.WaitForCount(TRANSCEIVER_EVENT_OUTPUT_DRAINED, 1));

    // The server drops the connection.
    ASSERT_EQ(0, server.Thread().RemoveSessions());
    ASSERT_TRUE(_log.WaitForCount(TRANSCEIVER_EVENT_SESSION_DETACHED, 1));
    ASSERT_TRUE(FinishAndWaitForExit(&t));
  }

  std::vector<uint32> expected = {
      TRANSCEIVER_EVENT_SESSION_ATTACHED,     TRANSCEIVER_EVENT_SESSION_CONNECTED,
      TRANSCEIVER_EVENT_MESSAGE_RECEIVED,     TRANSCEIVER_EVENT_MESSAGE_RECEIVED,
      TRANSCEIVER_EVENT_MESSAGE_RECEIVED,     TRANSCEIVER_EVENT_OUTPUT_DRAINED,
      TRANSCEIVER_EVENT_SESSION_DISCONNECTED, TRANSCEIVER_EVENT_SESSION_DETACHED,
      TRANSCEIVER_EVENT_SERVER_EXITED};
  EXPECT_EQ(expected, _log.Codes());

  std::vector<Event> events = _log.Events();
  ASSERT_EQ(expected.size(), events.size());
  // Every session event names the same worker by its session root path.
  const std::string from = events[0].from;
  EXPECT_EQ('/', from.empty() ? 0 : from[0]);
  for (size_t i = 0; i < 5; i++) EXPECT_EQ(from, events[i].from);
  EXPECT_EQ(from, events[6].from);
  EXPECT_EQ(from, events[7].from);
  // Messages arrive whole and in order.
  for (int32 i = 0; i < 3; i++) {
    const Event &e = events[2 + i];
    ASSERT_TRUE(e.msg() != NULL);
    int32 n = -1;
    EXPECT_EQ(0, e.msg()->FindInt32("n", &n));
    EXPECT_EQ(i, n);
    String text;
    EXPECT_EQ(0, e.msg()->FindString("text", text));
    EXPECT_TRUE(text == "hello across the link");
  }
  // The drain event carries the owner's reply.
  ASSERT_TRUE(events[5].msg() != NULL);
  EXPECT_EQ((uint32)'drnd', events[5].msg()->what);
}

TEST_F(MessageTransceiverThreadTest, MessagesQueuedBeforeTheStartAreSentOnceConnected) {
  EchoServer server;
  BMessageTransceiverThread &t = *NewThread();
  // Before the start these work on the server directly.
  ASSERT_EQ(0, t.AddNewConnectSession((uint32)0x7F000001, server.GetPort()));
  ASSERT_EQ(0, t.SendMessageToSessions(Numbered(7)));
  ASSERT_EQ(0, t.StartInternalThread());
  ASSERT_TRUE(_log.WaitForCount(TRANSCEIVER_EVENT_MESSAGE_RECEIVED, 1));
  int32 n = -1;
  _log.Last(TRANSCEIVER_EVENT_MESSAGE_RECEIVED).msg()->FindInt32("n", &n);
  EXPECT_EQ(7, n);
  Finish(&t);
}

TEST_F(MessageTransceiverThreadTest, ConnectToAClosedPortReportsDisconnection) {
  BMessageTransceiverThread &t = *NewThread();
  ASSERT_EQ(0, t.StartInternalThread());
  ASSERT_EQ(0, t.AddNewConnectSession((uint32)0x7F000001, ClosedPort()));
  ASSERT_TRUE(_log.WaitForCount(TRANSCEIVER_EVENT_SESSION_DISCONNECTED, 1));
  ASSERT_TRUE(FinishAndWaitForExit(&t));
  EXPECT_EQ(0, _log.Count(TRANSCEIVER_EVENT_SESSION_CONNECTED));
  EXPECT_EQ(0, _log.Count(TRANSCEIVER_EVENT_MESSAGE_RECEIVED));
}

TEST_F(MessageTransceiverThreadTest, UnresolvableHostIsQueuedAndReportedFromInsideTheThread) {
  BMessageTransceiverThread &t = *NewThread();
  ASSERT_EQ(0, t.StartInternalThread());
  EXPECT_EQ(0, t.AddNewConnectSession(String(""), 2960));
  ASSERT_TRUE(_log.WaitForCount(TRANSCEIVER_EVENT_SESSION_DISCONNECTED, 1));
  EXPECT_EQ("", _log.Last(TRANSCEIVER_EVENT_SESSION_DISCONNECTED).from);
  ASSERT_TRUE(FinishAndWaitForExit(&t));
  // A connect that never started gives 'mcr4' alone.
  EXPECT_EQ(0, _log.Count(TRANSCEIVER_EVENT_SESSION_ATTACHED));
  EXPECT_EQ(0, _log.Count(TRANSCEIVER_EVENT_SESSION_DETACHED));
}

TEST_F(MessageTransceiverThreadTest, AcceptFactoryOnAFreePortReportsAcceptedSessions) {
  BMessageTransceiverThread &t = *NewThread();
  ASSERT_EQ(0, t.StartInternalThread());
  ASSERT_EQ(0, t.PutAcceptFactory(0));
  ASSERT_TRUE(_log.WaitForCount(TRANSCEIVER_EVENT_FACTORY_ATTACHED, 1));
  uint16 port = _log.Last(TRANSCEIVER_EVENT_FACTORY_ATTACHED).port;
  ASSERT_NE(0, port);

  {
    MessageTransceiverThread peer;
    ASSERT_EQ(0, peer.StartInternalThread());
    ASSERT_EQ(0, peer.AddNewConnectSession((uint32)0x7F000001, port));
    ASSERT_TRUE(WaitForEvent(peer, TRANSCEIVER_EVENT_SESSION_CONNECTED));
    ASSERT_EQ(0, peer.SendMessageToSessions(Numbered(42)));
    ASSERT_TRUE(_log.WaitForCount(TRANSCEIVER_EVENT_MESSAGE_RECEIVED, 1));

    // And back the other way, to the accepted session.
    ASSERT_EQ(0, t.SendMessageToSessions(Numbered(43)));
    MessageRef ev;
    ASSERT_TRUE(WaitForEvent(peer, TRANSCEIVER_EVENT_MESSAGE_RECEIVED, &ev));
    MessageRef m;
    ASSERT_EQ(0, ev()->FindMessage("mssg", m));
    int32 n = -1;
    m()->FindInt32("n", &n);
    EXPECT_EQ(43, n);
    peer.ShutdownInternalThread();
  }
  ASSERT_TRUE(_log.WaitForCount(TRANSCEIVER_EVENT_SESSION_DETACHED, 1));
  ASSERT_EQ(0, t.RemoveAcceptFactory(port));
  ASSERT_TRUE(_log.WaitForCount(TRANSCEIVER_EVENT_FACTORY_DETACHED, 1));
  EXPECT_EQ(port, _log.Last(TRANSCEIVER_EVENT_FACTORY_DETACHED).port);
  ASSERT_TRUE(FinishAndWaitForExit(&t));

  std::vector<uint32> expected = {
      TRANSCEIVER_EVENT_FACTORY_ATTACHED,     TRANSCEIVER_EVENT_SESSION_ACCEPTED,
      TRANSCEIVER_EVENT_SESSION_ATTACHED,     TRANSCEIVER_EVENT_MESSAGE_RECEIVED,
      TRANSCEIVER_EVENT_SESSION_DISCONNECTED, TRANSCEIVER_EVENT_SESSION_DETACHED,
      TRANSCEIVER_EVENT_FACTORY_DETACHED,     TRANSCEIVER_EVENT_SERVER_EXITED};
  EXPECT_EQ(expected, _log.Codes());
}

TEST_F(MessageTransceiverThreadTest, SessionOnAHandedOverSocket) {
  EchoServer server;
  int s = Connect((uint32)0x7F000001, server.GetPort());
  ASSERT_GE(s, 0);

  BMessageTransceiverThread &t = *NewThread();
  ASSERT_EQ(0, t.StartInternalThread());
  ASSERT_EQ(0, t.AddNewSession(s));
  ASSERT_EQ(0, t.SendMessageToSessions(Numbered(5)));
  ASSERT_TRUE(_log.WaitForCount(TRANSCEIVER_EVENT_MESSAGE_RECEIVED, 1));
  ASSERT_TRUE(FinishAndWaitForExit(&t));
  // Workers still connected at the shutdown report nothing more.
  std::vector<uint32> expected = {TRANSCEIVER_EVENT_SESSION_ATTACHED, TRANSCEIVER_EVENT_MESSAGE_RECEIVED,
                                  TRANSCEIVER_EVENT_SERVER_EXITED};
  EXPECT_EQ(expected, _log.Codes());
}

TEST_F(MessageTransceiverThreadTest, PlainOwnerRules) {
  MessageTransceiverThread t;
  uint32 code = 1234;
  MessageRef m = GetMessageFromPool('keep');
  String from("x");
  uint16 port = 9;
  EXPECT_EQ(-1, t.GetNextEventFromInternalThread(code, &m, &from, &port));
  EXPECT_EQ(1234u, code);
  EXPECT_TRUE(m() == NULL);
  EXPECT_TRUE(from == "");
  EXPECT_EQ(0, port);

  EXPECT_EQ(0, t.RemoveAcceptFactory(1));  // no server yet
  ASSERT_EQ(0, t.StartInternalThread());
  EXPECT_EQ(-1, t.StartInternalThread());
  t.ShutdownInternalThread();
  // The exit event is left for the owner to read.
  EXPECT_EQ(0, t.GetNextEventFromInternalThread(code));
  EXPECT_EQ((uint32)TRANSCEIVER_EVENT_SERVER_EXITED, code);

  // After Reset the object runs again.
  t.Reset();
  ASSERT_EQ(0, t.StartInternalThread());
  ASSERT_EQ(0, t.PutAcceptFactory(0));
  EXPECT_TRUE(WaitForEvent(t, TRANSCEIVER_EVENT_FACTORY_ATTACHED));
  t.ShutdownInternalThread();
}

// A peer that accepts and never reads, so the worker's output cannot drain until the
// connection breaks: the owner then sees 'mcr4', 'mcr8', 'mcr5' in that order.
TEST_F(MessageTransceiverThreadTest, DrainWaitsForOutputAndEndsWithABrokenConnection) {
  uint16 port = 0;
  int listener = CreateAcceptingSocket(0, 1, &port, 0x7F000001);
  ASSERT_GE(listener, 0);
  BMessageTransceiverThread &t = *NewThread();
  ASSERT_EQ(0, t.StartInternalThread());
  ASSERT_EQ(0, t.AddNewConnectSession((uint32)0x7F000001, port));
  ASSERT_TRUE(_log.WaitForCount(TRANSCEIVER_EVENT_SESSION_CONNECTED, 1));
  int peer = Accept(listener);
  ASSERT_GE(peer, 0);

  // Far more than the loopback buffers hold.
  MessageRef big = GetMessageFromPool('big ');
  ASSERT_EQ(0, big()->AddData("blob", B_RAW_TYPE, NULL, 48 * 1024 * 1024));
  ASSERT_EQ(0, t.SendMessageToSessions(big));
  big.Reset();
  ASSERT_EQ(0, t.RequestOutputQueuesDrainedNotification(MessageRef()));
  // Let some of it go out, then break the connection with data still unread.
  char buf[1024];
  ASSERT_GT(ReceiveData(peer, buf, sizeof(buf), true), 0);
  CloseSocket(peer);
  ASSERT_TRUE(_log.WaitForCount(TRANSCEIVER_EVENT_SESSION_DETACHED, 1));
  Finish(&t);
  CloseSocket(listener);

  std::vector<uint32> codes = _log.Codes();
  std::vector<uint32> tail(codes.end() - 4, codes.end());
  std::vector<uint32> expected = {TRANSCEIVER_EVENT_SESSION_DISCONNECTED, TRANSCEIVER_EVENT_OUTPUT_DRAINED,
                                  TRANSCEIVER_EVENT_SESSION_DETACHED, TRANSCEIVER_EVENT_SERVER_EXITED};
  ASSERT_TRUE(_log.WaitForCount(TRANSCEIVER_EVENT_SERVER_EXITED, 1));
  codes = _log.Codes();
  tail.assign(codes.end() - 4, codes.end());
  EXPECT_EQ(expected, tail);
}

// The owner keeps its own reference to a tag: the drain event waits for it, and comes when
// the owner lets go on its own thread, after the link thread has let go.
TEST_F(MessageTransceiverThreadTest, DrainTagReleasedLastOnTheOwnersThread) {
  BMessageTransceiverThread &t = *NewThread();
  ASSERT_EQ(0, t.StartInternalThread());
  DrainTagRef tag(new DrainTag);
  ASSERT_EQ(0, t.RequestOutputQueuesDrainedNotification(GetMessageFromPool('mine'), NULL, tag()));
  // A later command's event proves the drain command has been handled.
  ASSERT_EQ(0, t.PutAcceptFactory(0));
  ASSERT_TRUE(_log.WaitForCount(TRANSCEIVER_EVENT_FACTORY_ATTACHED, 1));
  EXPECT_EQ(0, _log.Count(TRANSCEIVER_EVENT_OUTPUT_DRAINED));
  tag.Reset();
  ASSERT_TRUE(_log.WaitForCount(TRANSCEIVER_EVENT_OUTPUT_DRAINED, 1));
  EXPECT_EQ((uint32)'mine', _log.Last(TRANSCEIVER_EVENT_OUTPUT_DRAINED).msg()->what);
  Finish(&t);
}

// Tags released on the owner's thread at the same moment as the link thread releases its own
// references, and tags still held when the link thread goes away.
TEST_F(MessageTransceiverThreadTest, DrainTagsReleasedOnEitherThreadRaceSafely) {
  BMessageTransceiverThread &t = *NewThread();
  ASSERT_EQ(0, t.StartInternalThread());
  const int N = 300;
  for (int i = 0; i < N; i++) {
    DrainTagRef tag(new DrainTag);
    ASSERT_EQ(0, t.RequestOutputQueuesDrainedNotification(MessageRef(), NULL, tag()));
  }  // each owner reference goes while the link thread may hold the command
  ASSERT_TRUE(_log.WaitForCount(TRANSCEIVER_EVENT_OUTPUT_DRAINED, N));

  std::vector<DrainTagRef> kept;
  for (int i = 0; i < 10; i++) {
    kept.push_back(DrainTagRef(new DrainTag));
    ASSERT_EQ(0, t.RequestOutputQueuesDrainedNotification(MessageRef(), NULL, kept.back()()));
  }
  Finish(&t);
  kept.clear();  // the supervisor has detached: these post nothing
  ASSERT_TRUE(_log.WaitForCount(TRANSCEIVER_EVENT_SERVER_EXITED, 1));
  EXPECT_EQ(N, _log.Count(TRANSCEIVER_EVENT_OUTPUT_DRAINED));
}

// A message that is not a command reaches every worker and goes out to every peer.
TEST_F(MessageTransceiverThreadTest, NonCommandMessageGoesToEveryPeer) {
  EchoServer server;
  BMessageTransceiverThread &t = *NewThread();
  ASSERT_EQ(0, t.StartInternalThread());
  ASSERT_TRUE(ConnectSessions(t, server.GetPort(), 2));
  ASSERT_EQ(0, t.SendMessageToInternalThread(Numbered(9)));
  ASSERT_TRUE(_log.WaitForCount(TRANSCEIVER_EVENT_MESSAGE_RECEIVED, 2));
  // Compressed frames arrive the same.
  ASSERT_EQ(0, t.SetOutgoingMessageEncoding('Enc6'));
  ASSERT_EQ(0, t.SendMessageToSessions(Numbered(10)));
  ASSERT_TRUE(_log.WaitForCount(TRANSCEIVER_EVENT_MESSAGE_RECEIVED, 4));
  Finish(&t);
}

// A path names the workers meant: the root path of one session reaches only that session, and
// a path that matches no worker reaches none.
TEST_F(MessageTransceiverThreadTest, PathAddressesOneWorker) {
  EchoServer server;
  BMessageTransceiverThread &t = *NewThread();
  ASSERT_EQ(0, t.StartInternalThread());
  ASSERT_TRUE(ConnectSessions(t, server.GetPort(), 2));
  std::vector<std::string> workers;
  for (const Event &e : _log.Of(TRANSCEIVER_EVENT_SESSION_CONNECTED)) workers.push_back(e.from);
  ASSERT_EQ(2u, workers.size());
  ASSERT_NE(workers[0], workers[1]);

  ASSERT_EQ(0, t.SendMessageToSessions(Numbered(1), "no/such/worker"));
  ASSERT_EQ(0, t.SendMessageToSessions(Numbered(2), workers[1].c_str()));
  ASSERT_TRUE(_log.WaitForCount(TRANSCEIVER_EVENT_MESSAGE_RECEIVED, 1));
  // A round trip through both workers proves the first two commands are done with.
  ASSERT_EQ(0, t.SendMessageToSessions(Numbered(3)));
  ASSERT_TRUE(_log.WaitForCount(TRANSCEIVER_EVENT_MESSAGE_RECEIVED, 3));
  const std::vector<Event> got = _log.Of(TRANSCEIVER_EVENT_MESSAGE_RECEIVED);
  ASSERT_EQ(3u, got.size());
  int32 n = -1;
  got[0].msg()->FindInt32("n", &n);
  EXPECT_EQ(2, n);
  EXPECT_EQ(workers[1], got[0].from);
  Finish(&t);
}

// Commands with missing or wrong fields change nothing and give no event.
TEST_F(MessageTransceiverThreadTest, MalformedCommandsAreIgnored) {
  BMessageTransceiverThread &t = *NewThread();
  ASSERT_EQ(0, t.StartInternalThread());

  MessageRef noTarget = GetMessageFromPool(TRANSCEIVER_COMMAND_ADD_SESSION);
  noTarget()->AddTag("sess", AbstractReflectSessionRef(new ThreadWorkerSession));
  ASSERT_EQ(0, t.SendMessageToInternalThread(noTarget));

  MessageRef badSocket = GetMessageFromPool(TRANSCEIVER_COMMAND_ADD_SESSION);
  badSocket()->AddTag("sess", AbstractReflectSessionRef(new ThreadWorkerSession));
  badSocket()->AddTag("sock", DrainTagRef(new DrainTag));
  ASSERT_EQ(0, t.SendMessageToInternalThread(badSocket));

  MessageRef noSession = GetMessageFromPool(TRANSCEIVER_COMMAND_ADD_SESSION);
  noSession()->AddInt32("addr", 0x7F000001);
  ASSERT_EQ(0, t.SendMessageToInternalThread(noSession));

  MessageRef badFactory = GetMessageFromPool(TRANSCEIVER_COMMAND_PUT_ACCEPT_FACTORY);
  badFactory()->AddTag("fact", DrainTagRef(new DrainTag));
  ASSERT_EQ(0, t.SendMessageToInternalThread(badFactory));

  ASSERT_EQ(0, t.PutAcceptFactory(0));
  ASSERT_TRUE(_log.WaitForCount(TRANSCEIVER_EVENT_FACTORY_ATTACHED, 1));
  std::vector<uint32> expected = {TRANSCEIVER_EVENT_FACTORY_ATTACHED};
  EXPECT_EQ(expected, _log.Codes());
  Finish(&t);
}

#ifdef NARWEND_PATH
// The standalone server, on a port it picks: a ping through the link thread is answered.
TEST_F(MessageTransceiverThreadTest, PingThroughNarwend) {
  int out[2];
  ASSERT_EQ(0, pipe(out));
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    execl(NARWEND_PATH, NARWEND_PATH, "--port", "0", (char *)NULL);
    _exit(127);
  }
  close(out[1]);
  struct Stopper {
    pid_t pid;
    int fd;
    ~Stopper() {
      kill(pid, SIGTERM);
      int status;
      waitpid(pid, &status, 0);
      close(fd);
    }
  } stopper = {pid, out[0]};
  // Its first line tells the port: "narwend listening on port N".
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  const std::string key = "listening on port ";
  size_t at = line.find(key);
  ASSERT_NE(std::string::npos, at) << line;
  uint16 port = (uint16)atoi(line.c_str() + at + key.size());
  ASSERT_NE(0, port);

  {
    BMessageTransceiverThread &t = *NewThread();
    ASSERT_EQ(0, t.StartInternalThread());
    ASSERT_EQ(0, t.AddNewConnectSession(String("localhost"), port));
    ASSERT_TRUE(_log.WaitForCount(TRANSCEIVER_EVENT_SESSION_CONNECTED, 1));
    MessageRef ping = GetMessageFromPool(PR_COMMAND_PING);
    ping()->AddInt32("seq", 77);
    ASSERT_EQ(0, t.SendMessageToSessions(ping));
    ASSERT_TRUE(_log.WaitForCount(TRANSCEIVER_EVENT_MESSAGE_RECEIVED, 1));
    MessageRef pong = _log.Last(TRANSCEIVER_EVENT_MESSAGE_RECEIVED).msg;
    ASSERT_TRUE(pong() != NULL);
    EXPECT_EQ((uint32)PR_RESULT_PONG, pong()->what);
    int32 seq = 0;
    EXPECT_EQ(0, pong()->FindInt32("seq", &seq));
    EXPECT_EQ(77, seq);
    Finish(&t);
  }
}
#endif

}  // namespace
