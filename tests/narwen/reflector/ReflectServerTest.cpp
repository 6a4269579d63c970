// The server loop with real loopback TCP clients: accepting through factories, reflecting
// messages between sessions, ending and disconnecting sessions, pulses, outgoing connects,
// byte budgets from policies, output stalls and the descriptor limits of select().
#include "narwen/reflector/ReflectServer.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

#include "narwen/iogateway/TCPSocketDataIO.h"
#include "narwen/reflector/RateLimitSessionIOPolicy.h"
#include "platform/net/Sockets.h"
#include "tests/TestSetup.h"
#include "tests/narwen/reflector/ReflectorTestUtil.h"

using namespace narwen;
using namespace reflectortest;

namespace {

// Loopback clients are named by the override in these tests, so names do not depend on the
// machine's addresses.
const uint32 TEST_OVERRIDE_IP = 0x0A0B0C0D;  // 10.11.12.13
// Must stay the dotted form of TEST_OVERRIDE_IP, one number per byte from the top (0x0A is 10,
// 0x0D is 13), because host names and session descriptions are compared with it as text.
const char *TEST_OVERRIDE_NAME = "10.11.12.13";

// Installed for the whole test program, so tests outside the ServerTest fixture get the override
// too; ReplaceSessionHandsOverTheConnection relies on that when it compares a host name. The
// override goes in after the base setup and is cleared before the base teardown.
class SetupEnvironment : public testsetup::SetupEnvironment {
 public:
  void SetUp() override {
    testsetup::SetupEnvironment::SetUp();
    SetLocalHostIPOverride(TEST_OVERRIDE_IP);
  }
  void TearDown() override {
    SetLocalHostIPOverride(0);
    testsetup::SetupEnvironment::TearDown();
  }
};

::testing::Environment *const _env = ::testing::AddGlobalTestEnvironment(new SetupEnvironment);

// What the sessions of a test observed; read by the test after the server thread has ended
// (or through the atomics while it runs).
struct Observations {
  std::atomic<int> attached{0};
  std::atomic<int> detached{0};
  std::atomic<int> closed{0};
  std::atomic<int> connected{0};
  std::atomic<int> received{0};
  // Raised at the begin and the end of a batch. The two are equal exactly when no batch is open,
  // which is how a delivery is recognised as lying outside one.
  std::atomic<int> batchesBegun{0};
  std::atomic<int> batchesEnded{0};
  std::atomic<int> deliveriesOutsideBatch{0};
  std::atomic<uint32> maxInputBudget{0};
  std::atomic<uint32> maxOutputBudget{0};
  std::atomic<int> inputCalls{0};
  std::atomic<int64> bytesRead{0};
};

// A reflecting session that reports what happens to it.
class ObservedSession : public DumbReflectSession {
 public:
  explicit ObservedSession(Observations &obs) : _obs(obs), _detaching(false), _staysOnClose(false) {}

  virtual status_t AttachedToServer() {
    const status_t r = DumbReflectSession::AttachedToServer();
    // Counted only after the base method succeeded, so a test that has waited for this counter
    // knows the session is attached and can take reflected messages.
    if (r == B_NO_ERROR) _obs.attached++;
    return r;
  }
  virtual void AboutToDetachFromServer() {
    // Raised before the base method runs, because DoOutput() reads it: an output step made during
    // the detachment must not count towards maxOutputBudget.
    _detaching = true;
    // This also counts a session whose AttachedToServer() failed; RefusedAttachLeavesNoTrace
    // expects one detachment although nothing was attached.
    _obs.detached++;
    DumbReflectSession::AboutToDetachFromServer();
  }
  virtual bool ClientConnectionClosed() {
    _obs.closed++;
    // The result decides the session's fate: false keeps it attached without its connection, while
    // the base class's answer lets the server detach it.
    return _staysOnClose ? false : DumbReflectSession::ClientConnectionClosed();
  }
  virtual void AsyncConnectCompleted() {
    _obs.connected++;
    DumbReflectSession::AsyncConnectCompleted();
  }
  virtual void BeginMessageReceivedFromGatewayBatch() { _obs.batchesBegun++; }
  virtual void EndMessageReceivedFromGatewayBatch() { _obs.batchesEnded++; }
  virtual void MessageReceivedFromGateway(const MessageRef &msg, void *userData) {
    _obs.received++;
    if (_obs.batchesBegun.load() == _obs.batchesEnded.load()) _obs.deliveriesOutsideBatch++;
    if (msg() && msg()->what == 'bye!') {
      // Ends itself, yet the reply queued after that still goes out before it is detached.
      EndSession();
      MessageRef reply = GetMessageFromPool('ciao');
      (void)AddOutgoingMessage(reply);
      // Returns without the base call, which does the reflecting, so the other sessions do not see
      // the request to end.
      return;
    }
    DumbReflectSession::MessageReceivedFromGateway(msg, userData);
  }
  virtual int32 DoInput(AbstractGatewayMessageReceiver &r, uint32 maxBytes) {
    _obs.inputCalls++;
    // The load and the store are two steps, so the maximum is right only while one thread at a
    // time makes these calls, as the server loop does.
    if (maxBytes > _obs.maxInputBudget.load()) _obs.maxInputBudget = maxBytes;
    const int32 ret = DumbReflectSession::DoInput(r, maxBytes);
    // The result is negative on an error and 0 when nothing was read, so only positive results are
    // summed.
    if (ret > 0) _obs.bytesRead += ret;
    return ret;
  }
  virtual int32 DoOutput(uint32 maxBytes) {
    // The last unlimited step at detach time is not a pass's budget.
    if (!_detaching && maxBytes > _obs.maxOutputBudget.load()) _obs.maxOutputBudget = maxBytes;
    return DumbReflectSession::DoOutput(maxBytes);
  }
  virtual const char *GetTypeName() const { return "Observed Session"; }

  void SetStaysOnClose(bool b) { _staysOnClose = b; }

 protected:
  Observations &_obs;

 private:
  bool _detaching;
  bool _staysOnClose;
};

// Makes ObservedSessions, optionally with shared policies or reflect-to-self, and counts them.
class ObservedFactory : public ReflectSessionFactory {
 public:
  explicit ObservedFactory(Observations &obs) : _obs(obs), _reflectToSelf(false), _refuse(false) {}
  // Called for an accepted connection. An empty reference refuses it, and the server then closes
  // the socket. All sessions made here share the factory's policy objects, so with a rate limiter
  // they draw on one common bucket.
  virtual AbstractReflectSessionRef CreateSession(const String &) {
    if (_refuse) return AbstractReflectSessionRef();
    ObservedSession *s = new ObservedSession(_obs);
    s->SetReflectToSelf(_reflectToSelf);
    if (_inputPolicy()) s->SetInputPolicy(_inputPolicy);
    if (_outputPolicy()) s->SetOutputPolicy(_outputPolicy);
    // Raised before the server attaches the session, so created can run ahead of attached for a
    // moment; WaitForSessions() therefore looks at both.
    created++;
    return AbstractReflectSessionRef(s);
  }
  std::atomic<int> created{0};
  Observations &_obs;
  // These settings are plain members read on the server's thread, so a test must set them before
  // the runner starts; a later change would be a data race.
  bool _reflectToSelf;
  bool _refuse;
  AbstractSessionIOPolicyRef _inputPolicy, _outputPolicy;
};

// A fixture with one server, a factory on a free port and a runner.
class ServerTest : public ::testing::Test {
 protected:
  ServerTest() : factoryRef(new ObservedFactory(obs)), factory(factoryRef()), runner(server) {}
  void SetUp() override { SetLocalHostIPOverride(TEST_OVERRIDE_IP); }
  // Puts the override back for the tests that follow, since a test may have changed it, as
  // LoopbackPeerNamedByFirstOtherAddressWithoutOverride does by setting it to 0.
  void TearDown() override { SetLocalHostIPOverride(TEST_OVERRIDE_IP); }

  uint16 Listen() {
    // Port 0 lets the system pick a free port, which the factory then reports. EXPECT is used
    // because gtest's ASSERT macros return from the function and so need a void one; callers treat
    // a returned port of 0 as failure.
    EXPECT_EQ(server.PutAcceptFactory(0, factoryRef), 0);
    return factory->GetPort();
  }
  bool WaitForSessions(int n) {
    // Both counters add up over the whole test and do not fall when a session goes. After two
    // clients, one of which has left, the next client is waited for with n = 3, not 2.
    return WaitFor([&]() { return factory->created.load() >= n && obs.attached.load() >= n; });
  }
  // Listens, starts the loop and connects the clients; true once each has its session.
  bool StartWithClients(std::initializer_list<TestClient *> clients) {
    // The factory is registered before the loop's thread starts, so the factory table is not
    // changed while that thread reads it.
    const uint16 port = Listen();
    if (port == 0 || !runner.Start()) return false;
    for (TestClient *c : clients) {
      if (!c->Connect(port)) return false;
    }
    // A TCP connect succeeds as soon as the kernel has queued the connection, before the server
    // accepts it. Without this wait a message could be reflected before the other client has a
    // session to receive it.
    return WaitForSessions((int)clients.size());
  }
  // Takes the next connection on the listener into the peer; true once the connect sessions
  // have seen n connects in all.
  bool AcceptConnect(int listener, TestClient &peer, int n) {
    // Waiting first bounds the test at five seconds; a plain Accept() could block for ever if the
    // session never connects.
    if (!_WaitReadable(listener, 5000)) return false;
    peer.Adopt(Accept(listener));
    // The count must equal n exactly and is cumulative: a session that connects, breaks and
    // reconnects is waited for with 1 and then with 2.
    return peer.GetSocket() >= 0 && WaitFor([&]() { return obs.connected.load() == n; });
  }
  // Sends a message carrying the payload from one client and takes what the other receives.
  static void Relay(TestClient &from, TestClient &to, const std::string &payload, MessageRef &got) {
    // The ASSERTs below end only this helper, not the test that calls it. That is why the result
    // goes out through a parameter and callers wrap the call in ASSERT_NO_FATAL_FAILURE.
    Message big('big ');
    ASSERT_EQ(big.AddString("data", payload.c_str()), 0);
    ASSERT_TRUE(from.Send(big));
    got = to.Receive();
    ASSERT_TRUE(got());
  }

  // The order of these members matters. They are built from the top, so obs exists before the
  // factory that refers to it and server before runner; they are destroyed from the bottom, so the
  // runner goes first and obs outlives the sessions that still write to it.
  Observations obs;
  Ref<ObservedFactory> factoryRef;
  ObservedFactory *factory;
  ReflectServer server;
  ServerRunner runner;
};

// The host names of the observed sessions in the server's table (not the control session's).
std::vector<std::string> _ObservedHostNames(ReflectServer &server) {
  std::vector<std::string> names;
  // Walks the server's own table without a lock, so it may be called only once the runner has
  // stopped.
  SessionTableIterator iter = server.GetSessions();
  AbstractReflectSessionRef s;
  while (iter.GetNextValue(s) == 0) {
    if (strcmp(s()->GetTypeName(), "Observed Session") == 0) names.push_back(s()->GetHostName().Cstr());
  }
  return names;
}

}  // namespace

// --- Accepting and reflecting ---------------------------------------------------------------

TEST_F(ServerTest, FactorySessionsReflectToTheOthersOnly) {
  const uint16 port = Listen();
  ASSERT_NE(port, 0);
  EXPECT_EQ(server.GetFactory(port)(), factory);
  ASSERT_TRUE(runner.Start());

  TestClient a(port), b(port), c(port);
  // All three sessions must be attached before a sends, because a message is reflected only to
  // sessions that are there at that moment.
  ASSERT_TRUE(WaitForSessions(3));

  ASSERT_TRUE(a.SendWhat('frmA', "hello"));
  for (TestClient *t : {&b, &c}) {
    MessageRef m = t->Receive();
    ASSERT_TRUE(m());
    EXPECT_EQ(m()->what, (uint32)'frmA');
    const char *text = NULL;
    ASSERT_EQ(m()->FindString("text", &text), 0);
    EXPECT_STREQ(text, "hello");
  }
  // Had a's own message come back, it would arrive before b's.
  ASSERT_TRUE(b.SendWhat('frmB'));
  MessageRef m = a.Receive();
  ASSERT_TRUE(m());
  EXPECT_EQ(m()->what, (uint32)'frmB');
  m = c.Receive();
  ASSERT_TRUE(m());
  EXPECT_EQ(m()->what, (uint32)'frmB');

  // The loop's thread must have ended before the session table and the host names are read from
  // this thread.
  runner.Stop();
  EXPECT_EQ(runner.GetResult(), 0);
  // Loopback peers carry the local-host override as their host name.
  int observed = 0;
  SessionTableIterator iter = server.GetSessions();
  AbstractReflectSessionRef s;
  while (iter.GetNextValue(s) == 0) {
    if (strcmp(s()->GetTypeName(), "Observed Session") != 0) continue;
    observed++;
    EXPECT_STREQ(s()->GetHostName().Cstr(), TEST_OVERRIDE_NAME);
    EXPECT_EQ(s()->GetPort(), port);
    String expect("Observed Session ");
    expect << s()->GetSessionIDString() << " from [" << TEST_OVERRIDE_NAME << ":" << (unsigned int)port << "]";
    EXPECT_STREQ(s()->GetSessionDescriptionString().Cstr(), expect.Cstr());
  }
  EXPECT_EQ(observed, 3);
  EXPECT_EQ(obs.deliveriesOutsideBatch.load(), 0);
  EXPECT_EQ(obs.batchesBegun.load(), obs.batchesEnded.load());
  // The two messages came from different sessions, a and b, so they cannot share a batch; two is
  // therefore the lower bound.
  EXPECT_GE(obs.batchesBegun.load(), 2);
}

TEST_F(ServerTest, ReflectToSelfSendsTheMessageBackToo) {
  factory->_reflectToSelf = true;
  TestClient a, b;
  ASSERT_TRUE(StartWithClients({&a, &b}));
  ASSERT_TRUE(a.SendWhat('echo'));
  // The sender is now among the receivers. Its own copy comes from the reflect-to-self setting,
  // while b gets the message as in ordinary reflection.
  for (TestClient *t : {&a, &b}) {
    MessageRef m = t->Receive();
    ASSERT_TRUE(m());
    EXPECT_EQ(m()->what, (uint32)'echo');
  }
}

TEST_F(ServerTest, TwoFramesInOneWriteAreOneBatch) {
  TestClient a, b;
  ASSERT_TRUE(StartWithClients({&a, &b}));
  std::vector<uint8> both = MakeFrame(Message('one '));
  const std::vector<uint8> second = MakeFrame(Message('two '));
  both.insert(both.end(), second.begin(), second.end());
  // TCP keeps no boundaries between writes, so even these bytes may be read in more than one step.
  // The checks below hold either way: both messages arrive in order, each delivery lies inside a
  // batch, and every begin has its end.
  ASSERT_TRUE(a.SendBytes(both.data(), both.size()));
  MessageRef m1 = b.Receive(), m2 = b.Receive();
  ASSERT_TRUE(m1() && m2());
  EXPECT_EQ(m1()->what, (uint32)'one ');
  EXPECT_EQ(m2()->what, (uint32)'two ');
  runner.Stop();
  EXPECT_EQ(obs.received.load(), 2);
  EXPECT_EQ(obs.deliveriesOutsideBatch.load(), 0);
  EXPECT_EQ(obs.batchesBegun.load(), obs.batchesEnded.load());
}

TEST_F(ServerTest, RefusedConnectionIsClosed) {
  factory->_refuse = true;
  ScopedLogCapture log;
  const uint16 port = Listen();
  ASSERT_TRUE(runner.Start());
  // The connect itself can still succeed, since the kernel completes it before the server accepts.
  // The refusal shows only afterwards, when the accepted socket is closed.
  TestClient a(port);
  EXPECT_TRUE(a.WaitForClose());
  runner.Stop();
  EXPECT_EQ(log->Count("Session creation denied for [10.11.12.13] on port"), 1) << log->All();
  EXPECT_EQ(obs.attached.load(), 0);
}

// Without the override a loopback peer is named by this machine's first other address (or by
// the loopback address on a machine that has none).
TEST_F(ServerTest, LoopbackPeerNamedByFirstOtherAddressWithoutOverride) {
  // Undoes what SetUp() has just done. It must come before the client connects, because the peer
  // is named when its session is set up.
  SetLocalHostIPOverride(0);
  TestClient a;
  ASSERT_TRUE(StartWithClients({&a}));
  runner.Stop();
  const uint32 first = GetLocalIPAddress(0);
  char expect[16];
  Inet_NtoA(first ? first : LOCALHOST_IP_ADDRESS, expect);
  const std::vector<std::string> names = _ObservedHostNames(server);
  for (const std::string &name : names) EXPECT_EQ(name, expect);
  // Without this check an empty list would pass, since the loop above would then compare nothing.
  EXPECT_EQ(names.size(), 1u);
}

TEST_F(ServerTest, AddressRemappingNamesThePeer) {
  (void)server.GetAddressRemappingTable().Put(TEST_OVERRIDE_IP, String("buddy.example"));
  TestClient a;
  ASSERT_TRUE(StartWithClients({&a}));
  runner.Stop();
  const std::vector<std::string> names = _ObservedHostNames(server);
  for (const std::string &name : names) EXPECT_EQ(name, "buddy.example");
  EXPECT_EQ(names.size(), 1u);
}

// --- Ending and disconnecting -----------------------------------------------------------------

TEST_F(ServerTest, ClientThatClosesIsDetachedAtTheNextSweep) {
  ScopedLogCapture log;
  TestClient a, b;
  ASSERT_TRUE(StartWithClients({&a, &b}));
  a.Close();
  ASSERT_TRUE(WaitFor([&]() { return obs.detached.load() == 1; }));
  // The other session keeps working.
  TestClient c(factory->GetPort());
  // Three and not two, because the session of the closed client a still counts among those created
  // and attached.
  ASSERT_TRUE(WaitForSessions(3));
  ASSERT_TRUE(c.SendWhat('stil'));
  MessageRef m = b.Receive();
  ASSERT_TRUE(m());
  EXPECT_EQ(m()->what, (uint32)'stil');
  runner.Stop();
  EXPECT_EQ(obs.closed.load(), 1);
  EXPECT_EQ(server.GetNumSessions(), 2u);  // b and c (the control session ended the loop)
  EXPECT_EQ(log->Count("Closed Observed Session"), 1) << log->All();
}

TEST_F(ServerTest, EndedSessionStillSendsWhatItQueuedThenCloses) {
  TestClient a;
  ASSERT_TRUE(StartWithClients({&a}));
  ASSERT_TRUE(a.SendWhat('bye!'));
  MessageRef m = a.Receive();
  ASSERT_TRUE(m());
  EXPECT_EQ(m()->what, (uint32)'ciao');
  EXPECT_TRUE(a.WaitForClose());
  EXPECT_TRUE(WaitFor([&]() { return obs.detached.load() == 1; }));
}

TEST(ReflectServerDisconnectTest, SessionThatStaysAfterACloseLosesOnlyItsConnection) {
  ScopedLogCapture log;
  Observations obs;
  ReflectServer server;
  ServerRunner runner(server);
  int mine = -1, peer = -1;
  // Makes two connected sockets, so no listener or factory is needed: mine goes to the server's
  // session and peer plays the client.
  ASSERT_EQ(CreateConnectedSocketPair(mine, peer, false, false), 0);
  ObservedSession *s = new ObservedSession(obs);
  s->SetStaysOnClose(true);
  AbstractReflectSessionRef ref(s);
  // Once this succeeds the session's data stream owns mine, so the test closes only peer. When
  // adding fails, the socket stays with the caller, as RefusedAttachLeavesNoTrace shows.
  ASSERT_EQ(server.AddNewSession(ref, mine), 0);
  ASSERT_TRUE(runner.Start());
  CloseSocket(peer);
  ASSERT_TRUE(WaitFor([&]() { return obs.closed.load() == 1; }));
  runner.Stop();
  // The session pointer is still good here because ref holds a reference of its own, whatever the
  // server does with its table.
  EXPECT_EQ(obs.detached.load(), 0);
  EXPECT_TRUE(s->IsAttachedToServer());
  EXPECT_EQ(s->GetSessionSelectSocket(), -1);  // its data stream was shut down
  EXPECT_EQ(log->Count("was severed"), 1) << log->All();
}

// --- Pulses and ending the server -------------------------------------------------------------

namespace {

// Pulses every interval; after the last one it ends another session and the server.
class TickSession : public DumbReflectSession {
 public:
  TickSession(int ticks, uint64 interval) : _ticksLeft(ticks), _interval(interval), _next(0) {}
  virtual status_t AttachedToServer() {
    // Sets the first due time one interval after attachment and before the base call, so
    // GetPulseTime() has a real time to give by the time the server asks.
    _next = (uint64)system_time() + _interval;
    return DumbReflectSession::AttachedToServer();
  }
  virtual uint64 GetPulseTime(uint64, uint64) { return (_ticksLeft > 0) ? _next : NARWEN_TIME_NEVER; }
  virtual void Pulse(uint64 now, uint64 scheduled) {
    pulses.push_back(std::make_pair(now, scheduled));
    // Counts on from the scheduled time, not from the actual one, so lateness does not add up.
    // With an interval of 10000, a pulse due at 1000000 but delivered at 1000300 is followed by
    // one due at 1010000.
    _next = scheduled + _interval;
    // Ends things on the last tick: with one tick the first pulse stops the server. EndSession()
    // and EndServer() only ask; the loop completes its pass, which sweeps the ended victim out,
    // and then returns.
    if (--_ticksLeft == 0) {
      if (victim) victim->EndSession();
      EndServer();
    }
  }
  virtual const char *GetTypeName() const { return "Tick"; }

  std::vector<std::pair<uint64, uint64> > pulses;
  // Not owned, and NULL when there is nobody to end. It is used only in the last pulse, so the
  // session it names must still be in the server at that time.
  AbstractReflectSession *victim = NULL;

 private:
  int _ticksLeft;
  uint64 _interval;
  uint64 _next;
};

}  // namespace

TEST(ReflectServerPulseTest, PulsesComeInOrderAndEndServerFinishesThePass) {
  Observations obs;
  ReflectServer server;
  TickSession *tick = new TickSession(5, 10000);
  ObservedSession *victim = new ObservedSession(obs);
  tick->victim = victim;
  ASSERT_EQ(server.AddNewSession(AbstractReflectSessionRef(victim), -1), 0);
  ASSERT_EQ(server.AddNewSession(AbstractReflectSessionRef(tick), -1), 0);
  EXPECT_STREQ(tick->GetHostName().Cstr(), "<unknown>");  // no socket: the default host name
  // Runs the loop in the test's own thread, with no runner, until the last tick ends the server.
  // The pulses can therefore be read afterwards without any locking.
  EXPECT_EQ(server.ServerProcessLoop(), 0);

  ASSERT_EQ(tick->pulses.size(), 5u);
  for (size_t i = 0; i < tick->pulses.size(); i++) {
    // A pulse may come late but not early.
    EXPECT_GE(tick->pulses[i].first, tick->pulses[i].second);
    if (i > 0) {
      EXPECT_EQ(tick->pulses[i].second, tick->pulses[i - 1].second + 10000);
    }
  }
  // The session ended in the last pass was swept before the loop returned.
  EXPECT_EQ(obs.detached.load(), 1);
  EXPECT_EQ(server.GetNumSessions(), 1u);
  EXPECT_GT(server.GetServerUptime(), 0u);
  // The server holds the only counted reference to tick, so the pointer must not be used after
  // this call. The checks on its pulses stand above for that reason.
  server.Cleanup();
  EXPECT_EQ(server.GetNumSessions(), 0u);
}

TEST(ReflectServerPulseTest, ServerPulseChildrenAreDriven) {
  // Nodes under the server's own pulse node wake the loop like sessions do.
  struct ServerTick : public PulseNode {
    ReflectServer *server = NULL;
    uint64 at = 0;
    int count = 0;
    virtual uint64 GetPulseTime(uint64, uint64) { return at; }
    virtual void Pulse(uint64, uint64) {
      count++;
      server->EndServer();
      // Without this, the due time would stay in the past and the node would be due again at once;
      // the test expects exactly one pulse.
      at = NARWEN_TIME_NEVER;
    }
  } child;
  ReflectServer server;
  child.server = &server;
  child.at = (uint64)system_time() + 5000;
  // The server keeps a plain pointer to the local child, so the child is taken out again before
  // the test ends.
  ASSERT_EQ(server.PutPulseChild(&child), 0);
  EXPECT_EQ(server.ServerProcessLoop(), 0);
  EXPECT_EQ(child.count, 1);
  (void)server.RemovePulseChild(&child);
  server.Cleanup();
}

TEST(ReflectServerPulseTest, FailedReadyToRunAbortsTheLoop) {
  struct NotReady : public ReflectServer {
    // The loop asks this before it serves anything. A failure here makes ServerProcessLoop()
    // return -1 without any EndServer() call.
    virtual status_t ReadyToRun() { return B_ERROR; }
  } server;
  ScopedLogCapture log;
  EXPECT_EQ(server.ServerProcessLoop(), -1);
  EXPECT_EQ(log->Count("Server:  ReadyToRun() failed, aborting."), 1) << log->All();
}

namespace {

class FakeAllocator : public MemoryAllocator {
 public:
  virtual bool HasAllocationFailed() const { return failed; }
  virtual void SetAllocationHasFailed(bool f) { failed = f; }
  virtual uint32 GetNumAvailableBytes() const { return 1234; }
  virtual uint32 GetMaxNumBytes() const { return 5678; }
  // Starts out true, so the loop meets a failed allocation in its first passes. The server must
  // clear the flag after dropping sessions, and the test checks that it did.
  bool failed = true;
};

}  // namespace

TEST(ReflectServerPulseTest, LowMemoryDropsSessionsWithLargeBacklogs) {
  ScopedLogCapture log;
  FakeAllocator alloc;
  Observations bogged, light;
  ReflectServer server(&alloc);
  // The two byte counts are arbitrary and differ from each other, so a mix-up between them, or a
  // value that does not come from the allocator, would show.
  EXPECT_EQ(server.GetNumAvailableBytes(), 1234u);
  EXPECT_EQ(server.GetMaxNumBytes(), 5678u);
  int a = -1, b = -1, c = -1, d = -1;
  ASSERT_EQ(CreateConnectedSocketPair(a, b, false, false), 0);
  ASSERT_EQ(CreateConnectedSocketPair(c, d, false, false), 0);
  ObservedSession *heavy = new ObservedSession(bogged);
  ASSERT_EQ(server.AddNewSession(AbstractReflectSessionRef(heavy), a), 0);
  ASSERT_EQ(server.AddNewSession(AbstractReflectSessionRef(new ObservedSession(light)), c), 0);
  // Queues six messages of 1 MiB each, about 6 MiB, on one session, while the other has nothing
  // waiting. This happens after AddNewSession(), since AddOutgoingMessage() asserts on a detached
  // session, and before the loop runs, so the backlog is there at the first memory check.
  for (int i = 0; i < 6; i++) {
    MessageRef m = GetMessageFromPool('bulk');
    std::string payload(1 << 20, 'm');
    ASSERT_EQ(m()->AddString("data", payload.c_str()), 0);
    ASSERT_EQ(heavy->AddOutgoingMessage(m), 0);
  }
  // One tick after 20 ms ends the loop, which would otherwise run for ever in this thread.
  ASSERT_EQ(server.AddNewSession(AbstractReflectSessionRef(new TickSession(1, 20000)), -1), 0);
  EXPECT_EQ(server.ServerProcessLoop(), 0);
  EXPECT_EQ(bogged.detached.load(), 1);
  EXPECT_EQ(light.detached.load(), 0);
  EXPECT_FALSE(alloc.failed);
  EXPECT_GE(log->Count("Low Memory!  Dumping bogged sessions!"), 1) << log->All();
  EXPECT_GE(log->Count("Low Memory!  Aborting Observed Session"), 1) << log->All();
  server.Cleanup();
  CloseSocket(b);
  CloseSocket(d);
}

// --- Outgoing connects ------------------------------------------------------------------------

TEST_F(ServerTest, ConnectSessionReachesAListenerAndReceives) {
  uint16 port = 0;
  // The kernel picks the port and writes it to port. Because the socket is already listening, the
  // session's connect can complete before anybody calls Accept().
  const int listener = CreateAcceptingSocket(0, 5, &port, LOCALHOST_IP_ADDRESS);
  ASSERT_GE(listener, 0);
  ObservedSession *s = new ObservedSession(obs);
  AbstractReflectSessionRef ref(s);
  ASSERT_EQ(server.AddNewConnectSession(ref, LOCALHOST_IP_ADDRESS, port), 0);
  EXPECT_EQ(s->GetAsyncConnectIP(), LOCALHOST_IP_ADDRESS);
  EXPECT_EQ(s->GetAsyncConnectPort(), port);
  ASSERT_TRUE(runner.Start());

  TestClient peer;
  ASSERT_TRUE(AcceptConnect(listener, peer, 1));
  ASSERT_TRUE(peer.SendWhat('ping'));
  ASSERT_TRUE(WaitFor([&]() { return obs.received.load() == 1; }));
  runner.Stop();
  CloseSocket(listener);
  EXPECT_FALSE(s->IsConnectingAsync());
  // An outgoing session is named by the address it was told to connect to, so the override used
  // for accepted loopback peers does not appear here.
  EXPECT_STREQ(s->GetHostName().Cstr(), "127.0.0.1");
  String expect("Observed Session ");
  expect << s->GetSessionIDString() << " to [127.0.0.1:" << (unsigned int)port << "]";
  EXPECT_STREQ(s->GetSessionDescriptionString().Cstr(), expect.Cstr());
}

TEST_F(ServerTest, ConnectToAClosedPortFails) {
  ScopedLogCapture log;
  uint16 port = 0;
  const int gone = CreateAcceptingSocket(0, 1, &port, LOCALHOST_IP_ADDRESS);
  ASSERT_GE(gone, 0);
  // Opening and closing a listener gives a port number on which nobody listens, so the connect
  // below is refused quickly instead of timing out.
  CloseSocket(gone);
  ObservedSession *s = new ObservedSession(obs);
  s->SetStaysOnClose(true);
  AbstractReflectSessionRef ref(s);
  // A connect to a closed loopback port can fail in either of two ways: at once, in this call, or
  // later, through the loop. The second is reported by ClientConnectionClosed(), and the checks
  // further down cover it.
  if (server.AddNewConnectSession(ref, LOCALHOST_IP_ADDRESS, port) != 0) {
    // The refusal came at once; nothing was attached.
    EXPECT_FALSE(s->IsAttachedToServer());
    return;
  }
  ASSERT_TRUE(runner.Start());
  ASSERT_TRUE(WaitFor([&]() { return obs.closed.load() == 1; }));
  runner.Stop();
  EXPECT_EQ(obs.connected.load(), 0);
  EXPECT_FALSE(s->IsConnectingAsync());
  EXPECT_EQ(log->Count(" failed."), 1) << log->All();
}

namespace {

// Reconnects on its own when its connection breaks, a given number of times.
class ReconnectingSession : public ObservedSession {
 public:
  ReconnectingSession(Observations &obs, int times) : ObservedSession(obs), _timesLeft(times) {}
  // Replaces the method of ObservedSession and so counts the close itself. A try is used up only
  // when Reconnect() was started; when no try is left or Reconnect() fails, true lets the server
  // detach the session.
  virtual bool ClientConnectionClosed() {
    _obs.closed++;
    if (_timesLeft > 0 && Reconnect() == B_NO_ERROR) {
      _timesLeft--;
      return false;
    }
    return true;
  }

 private:
  int _timesLeft;
};

}  // namespace

TEST_F(ServerTest, SessionThatReconnectsKeepsItsGateway) {
  uint16 port = 0;
  const int listener = CreateAcceptingSocket(0, 5, &port, LOCALHOST_IP_ADDRESS);
  ASSERT_GE(listener, 0);
  ReconnectingSession *s = new ReconnectingSession(obs, 1);
  AbstractReflectSessionRef ref(s);
  ASSERT_EQ(server.AddNewConnectSession(ref, LOCALHOST_IP_ADDRESS, port), 0);
  ASSERT_TRUE(runner.Start());

  {
    // The inner block ends this client's life, and with it the connection, which makes the session
    // reconnect to the listener that is still open.
    TestClient first;
    ASSERT_TRUE(AcceptConnect(listener, first, 1));
  }  // closed: the session reconnects
  TestClient second;
  ASSERT_TRUE(AcceptConnect(listener, second, 2));
  ASSERT_TRUE(second.SendWhat('agin'));
  ASSERT_TRUE(WaitFor([&]() { return obs.received.load() == 1; }));
  runner.Stop();
  CloseSocket(listener);
  EXPECT_EQ(obs.closed.load(), 1);
  EXPECT_EQ(obs.detached.load(), 0);
  // The session has a live socket again after one close and no detachment.
  EXPECT_GE(s->GetSessionSelectSocket(), 0);
}

// --- Byte budgets and policies ----------------------------------------------------------------

TEST_F(ServerTest, RateLimitedInputIsReadInBurstSizedBudgets) {
  // At most 2048 bytes may be read at a time, at 200000 bytes per second, so the 20000 bytes below
  // need only about a tenth of a second.
  factory->_inputPolicy.SetRef(new RateLimitSessionIOPolicy(200000, 2048));
  TestClient a, b;
  ASSERT_TRUE(StartWithClients({&a, &b}));
  const std::string payload(20000, 'x');
  MessageRef m;
  ASSERT_NO_FATAL_FAILURE(Relay(a, b, payload, m));
  const char *data = NULL;
  ASSERT_EQ(m()->FindString("data", &data), 0);
  EXPECT_EQ(strlen(data), payload.size());
  runner.Stop();
  EXPECT_LE(obs.maxInputBudget.load(), 2048u);
  EXPECT_GT(obs.maxInputBudget.load(), 0u);
  // 20000 / 2048 is 9 in whole numbers. The message with its framing is longer than the payload
  // and needs at least ten reads of that size, so nine is a bound that cannot be missed by
  // rounding.
  EXPECT_GE(obs.inputCalls.load(), (int)(payload.size() / 2048));
}

TEST_F(ServerTest, InputPolicyThatDeniesKeepsTheSocketUnwatched) {
  factory->_inputPolicy.SetRef(new RateLimitSessionIOPolicy(0, 2048));
  TestClient a, b;
  ASSERT_TRUE(StartWithClients({&a, &b}));
  // Sending still succeeds, because the kernel takes the bytes; the server just does not read
  // them.
  ASSERT_TRUE(a.SendWhat('nope'));
  EXPECT_FALSE(b.Receive(300)());
  runner.Stop();
  // A rate of zero denies the transfer in each pass, so the socket is not watched for input.
  // DoInput() must not be called at all, not even with a budget of 0.
  EXPECT_EQ(obs.inputCalls.load(), 0);
}

TEST_F(ServerTest, RateLimitedOutputGetsBurstSizedBudgets) {
  factory->_outputPolicy.SetRef(new RateLimitSessionIOPolicy(200000, 2048));
  TestClient a, b;
  ASSERT_TRUE(StartWithClients({&a, &b}));
  MessageRef m;
  // 12000 bytes at no more than 2048 per pass take at least six passes, so the budget is seen well
  // beyond the first write.
  ASSERT_NO_FATAL_FAILURE(Relay(a, b, std::string(12000, 'y'), m));
  runner.Stop();
  EXPECT_LE(obs.maxOutputBudget.load(), 2048u);
  EXPECT_GT(obs.maxOutputBudget.load(), 0u);
}

// The net_server build writes at most 1000 bytes per session and pass; BONE has no cap.
TEST_F(ServerTest, PerPassOutputCapOfTheBuild) {
  TestClient a, b;
  ASSERT_TRUE(StartWithClients({&a, &b}));
  MessageRef m;
  // With a cap of 1000 bytes this takes at least 30 passes; without one the session is simply
  // handed NARWEN_NO_LIMIT as its budget.
  ASSERT_NO_FATAL_FAILURE(Relay(a, b, std::string(30000, 'z'), m));
  runner.Stop();
#if KELVARA_NET_SERVER
  EXPECT_EQ(SERVER_OUTPUT_BYTES_PER_PASS, 1000u);
  EXPECT_EQ(obs.maxOutputBudget.load(), 1000u);
#else
  EXPECT_EQ(SERVER_OUTPUT_BYTES_PER_PASS, NARWEN_NO_LIMIT);
  EXPECT_EQ(obs.maxOutputBudget.load(), NARWEN_NO_LIMIT);
#endif
}

// --- Output stalls ----------------------------------------------------------------------------

namespace {

// A data stream whose output may stall only briefly, on a socket with a small send buffer.
// A blocking connect of the socket to the port on the loopback address: 0 or -1 as connect().
int _ConnectToLoopback(int fd, uint16 port) {
  struct sockaddr_in a;
  memset(&a, 0, sizeof(a));
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(LOCALHOST_IP_ADDRESS);
  return ::connect(fd, (struct sockaddr *)&a, sizeof(a));
}

// Made by StallSession::CreateDataIO(). The short limit lets a stall be seen within a test, and
// both stall tests choose their waiting times by it.
class ShortStallDataIO : public TCPSocketDataIO {
 public:
  ShortStallDataIO(int s) : TCPSocketDataIO(s, false) {}
  virtual uint64 GetOutputStallLimit() const { return 100000; }  // 100 ms
};

class StallSession : public ObservedSession {
 public:
  explicit StallSession(Observations &obs) : ObservedSession(obs) {}
  virtual DataIORef CreateDataIO(int s) {
    // Shrinks the send buffer before anything is written. Together with the client's small receive
    // buffer it makes the 8 MiB queued below get stuck after a small part.
    const int small = 4096;
    (void)::setsockopt(s, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
    return DataIORef(new ShortStallDataIO(s));
  }
  virtual status_t AttachedToServer() {
    const status_t r = ObservedSession::AttachedToServer();
    // Queued only after a successful attachment, because AddOutgoingMessage() needs the session to
    // be attached.
    if (r == B_NO_ERROR) {
      // More than the socket buffers of both ends can hold.
      for (int i = 0; i < 8; i++) {
        MessageRef m = GetMessageFromPool('bulk');
        std::string payload(1 << 20, 'q');
        (void)m()->AddString("data", payload.c_str());
        (void)AddOutgoingMessage(m);
      }
    }
    return r;
  }
};

class StallFactory : public ReflectSessionFactory {
 public:
  StallFactory(Observations &obs, const AbstractSessionIOPolicyRef &p) : _obs(obs), _policy(p) {}
  virtual AbstractReflectSessionRef CreateSession(const String &) {
    StallSession *s = new StallSession(_obs);
    // An empty policy reference leaves the output unlimited, and it then stalls on the full
    // socket.
    if (_policy()) s->SetOutputPolicy(_policy);
    return AbstractReflectSessionRef(s);
  }
  Observations &_obs;
  AbstractSessionIOPolicyRef _policy;
};

int _SmallReceiveBufferClient(uint16 port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Has to be set before the connect, since TCP settles the scaling of the receive window when the
  // connection is made.
  const int small = 4096;
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
  if (_ConnectToLoopback(fd, port) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Starts a server whose factory makes stall sessions with the output policy, and connects a
// client with a small receive buffer that never reads.
void _StartStallServer(ReflectServer &server, ServerRunner &runner, Observations &obs,
                       const AbstractSessionIOPolicyRef &policy, TestClient &c) {
  // The server keeps the only reference to this factory, so its port is read back from the factory
  // table below.
  ASSERT_EQ(server.PutAcceptFactory(0, ReflectSessionFactoryRef(new StallFactory(obs, policy))), 0);
  uint16 port = 0;
  {
    // Unregistered before the loop's thread walks the factory table.
    FactoryTableIterator fi = server.GetFactories();
    ASSERT_EQ(fi.GetNextKey(port), 0);
  }
  ASSERT_TRUE(runner.Start());
  // The client takes over the descriptor. After a failed connect it is given -1, which the next
  // check catches.
  c.Adopt(_SmallReceiveBufferClient(port));
  ASSERT_GE(c.GetSocket(), 0);
}

}  // namespace

TEST(ReflectServerStallTest, StalledOutputTimesOutTheSession) {
  ScopedLogCapture log;
  Observations obs;
  ReflectServer server;
  ServerRunner runner(server);
  TestClient c;
  ASSERT_NO_FATAL_FAILURE(_StartStallServer(server, runner, obs, AbstractSessionIOPolicyRef(), c));
  ASSERT_TRUE(WaitFor([&]() { return obs.detached.load() == 1; }, 10000));
  runner.Stop();
  EXPECT_EQ(log->Count("timed out (output stall)"), 1) << log->All();
}

TEST(ReflectServerStallTest, OutputHeldAtZeroByItsPolicyNeverTimesOut) {
  Observations obs;
  ReflectServer server;
  ServerRunner runner(server);
  // A rate of zero gives the output no budget in any pass. Bytes then wait because the policy
  // holds them back, not because the peer does not read.
  AbstractSessionIOPolicyRef closed(new RateLimitSessionIOPolicy(0, 2048));
  TestClient c;
  ASSERT_NO_FATAL_FAILURE(_StartStallServer(server, runner, obs, closed, c));
  // The waiting time below must begin after the attachment, when the 8 MiB are already queued. The
  // 400 ms are four times the stall limit of 100 ms.
  ASSERT_TRUE(WaitFor([&]() { return obs.attached.load() == 1; }));
  // Several stall limits pass; the session stays.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(obs.detached.load(), 0);
  runner.Stop();
  // Checked once more, since ending the loop must not detach the session either; that is left to
  // the server's cleanup.
  EXPECT_EQ(obs.detached.load(), 0);
}

// --- Descriptor limits ------------------------------------------------------------------------

namespace {

// Raises the soft descriptor limit to at least n when the hard limit allows; restores it.
class ScopedFdLimit {
 public:
  // Sets the soft limit to exactly the given value, so it can lower it as well as raise it. A
  // value above the hard limit changes nothing and leaves Ok() false, and the destructor restores
  // the old limit only if the change was made.
  explicit ScopedFdLimit(rlim_t soft) {
    _ok = (::getrlimit(RLIMIT_NOFILE, &_old) == 0);
    if (!_ok) return;
    struct rlimit n = _old;
    if (soft > n.rlim_max) {
      _ok = false;
      return;
    }
    n.rlim_cur = soft;
    _ok = (::setrlimit(RLIMIT_NOFILE, &n) == 0);
  }
  ~ScopedFdLimit() {
    if (_ok) (void)::setrlimit(RLIMIT_NOFILE, &_old);
  }
  bool Ok() const { return _ok; }

 private:
  struct rlimit _old;
  bool _ok;
};

// Asks for the descriptor's flags, which fails when the number is not open and changes nothing
// when it is.
bool _IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// The server fixture, for the tests that use up descriptors.
class ReflectServerDescriptorTest : public ServerTest {};

}  // namespace

TEST_F(ReflectServerDescriptorTest, SocketBeyondTheSetSizeIsRefused) {
  const int high = platform::net::SOCKET_SET_SIZE + 3;
  // A process can use descriptor numbers below its soft limit only, so the limit must lie above
  // high for dup2() to succeed.
  ScopedFdLimit limit((rlim_t)(high + 16));
  if (!limit.Ok()) GTEST_SKIP() << "cannot raise the descriptor limit";
  int a = -1, b = -1;
  ASSERT_EQ(CreateConnectedSocketPair(a, b, false, false), 0);
  // Gives the socket exactly the number wanted. The original descriptor can then be closed, as
  // high keeps the same socket open.
  ASSERT_EQ(::dup2(a, high), high);
  ::close(a);

  ScopedLogCapture log;
  AbstractReflectSessionRef s(new ObservedSession(obs));
  EXPECT_EQ(server.AddNewSession(s, high), -1);
  EXPECT_EQ(obs.attached.load(), 0);
  EXPECT_FALSE(s()->IsAttachedToServer());
  EXPECT_EQ(log->Count("beyond the"), 1) << log->All();
  // Still the caller's to close.
  EXPECT_TRUE(_IsOpen(high));
  ::close(high);
  ::close(b);
  server.Cleanup();
}

TEST_F(ReflectServerDescriptorTest, AcceptedSocketBeyondTheSetSizeIsClosed) {
  const int setSize = platform::net::SOCKET_SET_SIZE;
  ScopedFdLimit limit((rlim_t)(setSize + 64));
  if (!limit.Ok()) GTEST_SKIP() << "cannot raise the descriptor limit";
  ScopedLogCapture log;
  const uint16 port = Listen();
  ASSERT_NE(port, 0);
  ASSERT_TRUE(runner.Start());
  TestClient c;
  // Created before the descriptors are used up, since no low number is left afterwards. It also
  // serves as the source of the duplicates.
  const int cfd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(cfd, 0);
  c.Adopt(cfd);
  // Fill every descriptor below the set size, so the next accept gets one above it. The
  // loop's thread may still hold a descriptor of its own start-up for a moment (a host-name
  // lookup reads files) and free it later, so fill once more after it has settled.
  std::vector<int> fillers;
  auto fill = [&]() {
    while (true) {
      // dup() returns the lowest free number, so a result at or above the set size proves that
      // every number below is taken. That last one is closed again to leave room for the accept.
      const int d = ::dup(cfd);
      if (d < 0) return false;
      if (d >= setSize) {
        ::close(d);
        return true;
      }
      fillers.push_back(d);
    }
  };
  ASSERT_TRUE(fill());
  ::usleep(100 * 1000);
  ASSERT_TRUE(fill());
  // Connecting uses the descriptor that already exists. The next new one is made by the server's
  // accept and falls at or above the set size.
  ASSERT_EQ(_ConnectToLoopback(cfd, port), 0);
  EXPECT_TRUE(c.WaitForClose());
  for (int d : fillers) ::close(d);
  runner.Stop();
  // The socket was turned away before the factory was asked for a session.
  EXPECT_EQ(factory->created.load(), 0);
  EXPECT_EQ(log->Count("beyond the"), 1) << log->All();
}

TEST_F(ReflectServerDescriptorTest, AcceptBacksOffWhenDescriptorsRunOut) {
  ScopedLogCapture log;
  const uint16 port = Listen();
  ASSERT_NE(port, 0);
  ASSERT_TRUE(runner.Start());

  const int cfd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(cfd, 0);
  TestClient c;
  c.Adopt(cfd);
  std::vector<int> fillers;
  {
    // This lowers the limit to a little above the descriptors in use, so about 32 duplicates at
    // most are enough to exhaust them.
    ScopedFdLimit limit((rlim_t)(cfd + 32));
    ASSERT_TRUE(limit.Ok());
    while (true) {
      const int d = ::dup(cfd);
      if (d < 0) break;
      fillers.push_back(d);
    }
    // The kernel completes the handshake and queues the connection without the server's accept, so
    // this succeeds while Accept() keeps failing for lack of descriptors.
    ASSERT_EQ(_ConnectToLoopback(cfd, port), 0);
    ASSERT_TRUE(WaitFor([&]() { return log->Count("Accept() failed on port") >= 1; }));
    // The listener stays readable all this time because the connection is still queued; only the
    // server's backing off keeps the number of failed accepts down.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // A spinning loop would have failed thousands of times by now.
    EXPECT_LT(log->Count("Accept() failed on port"), 40);
    EXPECT_EQ(factory->created.load(), 0);
    // Frees the descriptors before the block ends and the old limit returns. The queued connection
    // is still there and can then be accepted.
    for (int d : fillers) ::close(d);
  }
  // Once descriptors are free again the waiting connection is taken.
  EXPECT_TRUE(WaitFor([&]() { return obs.attached.load() == 1; }));
  runner.Stop();
}

// --- Tables, attachment and session basics ---------------------------------------------------

TEST(ReflectServerTableTest, FactoriesOnPortZeroEachGetTheirOwnPort) {
  Observations obs;
  ReflectServer server;
  ObservedFactory *f1 = new ObservedFactory(obs), *f2 = new ObservedFactory(obs);
  ReflectSessionFactoryRef r1(f1), r2(f2);
  ASSERT_EQ(server.PutAcceptFactory(0, r1), 0);
  ASSERT_EQ(server.PutAcceptFactory(0, r2), 0);
  EXPECT_EQ(server.GetNumFactories(), 2u);
  EXPECT_NE(f1->GetPort(), f2->GetPort());
  EXPECT_GE(f1->GetAcceptSocket(), 0);
  EXPECT_EQ(server.GetFactory(f2->GetPort())(), f2);
  EXPECT_EQ(server.PutAcceptFactory(0, ReflectSessionFactoryRef()), -1);

  // Putting a factory on a used port replaces the one there.
  const uint16 p1 = f1->GetPort();
  ObservedFactory *f3 = new ObservedFactory(obs);
  ASSERT_EQ(server.PutAcceptFactory(p1, ReflectSessionFactoryRef(f3)), 0);
  EXPECT_EQ(server.GetFactory(p1)(), f3);
  // r1 still holds f1 after the server has let go of it, so its state can be examined: detached,
  // with no port and no socket.
  EXPECT_FALSE(f1->IsAttachedToServer());
  EXPECT_EQ(f1->GetPort(), 0);
  EXPECT_EQ(f1->GetAcceptSocket(), -1);

  EXPECT_EQ(server.RemoveAcceptFactory(1), -1);
  // Port 0 stands for all factories here. It succeeds on an empty table as well, as the call below
  // shows, whereas a single port without a factory gives -1.
  EXPECT_EQ(server.RemoveAcceptFactory(0), 0);
  EXPECT_EQ(server.GetNumFactories(), 0u);
  EXPECT_EQ(server.RemoveAcceptFactory(0), 0);
  server.Cleanup();
}

TEST(ReflectServerTableTest, SessionWithoutGatewayDoesNothing) {
  Observations obs;
  ReflectServer server;
  ObservedSession *s = new ObservedSession(obs);
  AbstractReflectSessionRef ref(s);
  ASSERT_EQ(server.AddNewSession(ref, -1), 0);
  EXPECT_EQ(server.GetSession(s->GetSessionIDString())(), s);
  EXPECT_FALSE(s->IsReadyForInput());
  EXPECT_FALSE(s->HasBytesToOutput());
  // The session itself serves as the receiver of messages. With no gateway there is nothing to
  // read, and the result is 0, not an error.
  EXPECT_EQ(s->DoInput(*s, 100), 0);
  EXPECT_EQ(s->DoOutput(100), 0);
  EXPECT_EQ(s->AddOutgoingMessage(GetMessageFromPool(1)), -1);
  EXPECT_EQ(s->GetSessionSelectSocket(), -1);
  EXPECT_EQ(s->GetOutputStallLimit(), NARWEN_TIME_NEVER);
  server.Cleanup();
  EXPECT_FALSE(s->IsAttachedToServer());
  EXPECT_EQ(obs.detached.load(), 1);
}

TEST(ReflectServerTableTest, SessionIDsCountUpInCreationOrder) {
  Observations obs;
  AbstractReflectSessionRef a(new ObservedSession(obs));
  AbstractReflectSessionRef b(new ObservedSession(obs));
  const unsigned long ia = strtoul(a()->GetSessionIDString(), NULL, 10);
  const unsigned long ib = strtoul(b()->GetSessionIDString(), NULL, 10);
  // Holds only while no other session is made between the two. They are created in separate
  // statements, so a is certain to be the first.
  EXPECT_EQ(ib, ia + 1);
  // The text is plain decimal.
  char expect[32];
  // strtoul() would also accept text such as " 7" or "007". Printing the number again and
  // comparing it with the ID rules out such forms.
  snprintf(expect, sizeof(expect), "%lu", ia);
  EXPECT_STREQ(a()->GetSessionIDString(), expect);
}

TEST(ReflectServerTableTest, RefusedAttachLeavesNoTrace) {
  struct Refuser : public ObservedSession {
    explicit Refuser(Observations &o) : ObservedSession(o) {}
    // Skips the counting in ObservedSession, so attached stays 0. AboutToDetachFromServer() is
    // still called for the refused session, hence the one detachment expected below.
    virtual status_t AttachedToServer() { return B_ERROR; }
  };
  ScopedLogCapture log;
  Observations obs;
  ReflectServer server;
  int a = -1, b = -1;
  ASSERT_EQ(CreateConnectedSocketPair(a, b, false, false), 0);
  AbstractReflectSessionRef s(new Refuser(obs));
  EXPECT_EQ(server.AddNewSession(s, a), -1);
  EXPECT_EQ(server.GetNumSessions(), 0u);
  EXPECT_FALSE(s()->IsAttachedToServer());
  EXPECT_EQ(obs.detached.load(), 1);
  EXPECT_EQ(log->Count("aborted startup (0 left)"), 1) << log->All();
  // The socket is still the caller's.
  EXPECT_TRUE(_IsOpen(a));
  CloseSocket(a);
  CloseSocket(b);
}

TEST(ReflectServerTableTest, ReplaceSessionHandsOverTheConnection) {
  Observations obs, obs2;
  ReflectServer server;
  int a = -1, b = -1;
  ASSERT_EQ(CreateConnectedSocketPair(a, b, false, false), 0);
  ObservedSession *oldS = new ObservedSession(obs);
  AbstractReflectSessionRef oldRef(oldS);
  ASSERT_EQ(server.AddNewSession(oldRef, a), 0);
  // Noted before the replacement, because the old session gives up its gateway and stream. The new
  // one must show the same descriptor, not a fresh one.
  const int sock = oldS->GetSessionSelectSocket();
  ObservedSession *newS = new ObservedSession(obs2);
  AbstractReflectSessionRef newRef(newS);
  ASSERT_EQ(oldS->ReplaceSession(newRef), 0);
  EXPECT_EQ(newS->GetSessionSelectSocket(), sock);
  EXPECT_EQ(oldS->GetGateway(), (AbstractMessageIOGateway *)NULL);
  EXPECT_EQ(oldS->GetOutputStallLimit(), NARWEN_TIME_NEVER);
  EXPECT_STREQ(newS->GetHostName().Cstr(), TEST_OVERRIDE_NAME);
  EXPECT_EQ(server.ReplaceSession(AbstractReflectSessionRef(), oldS), -1);
  server.Cleanup();
  // Each session is detached exactly once, the old one included, although both the replacement and
  // the cleanup have passed by then.
  EXPECT_EQ(obs.detached.load(), 1);
  EXPECT_EQ(obs2.detached.load(), 1);
  CloseSocket(b);
}

namespace {

// Records what the session tells it.
class CountingPolicy : public AbstractSessionIOPolicy {
 public:
  // Stores true for an input holder and false for an output holder, so a test can see which side
  // was installed or removed, and in what order.
  virtual void PolicyHolderAdded(const PolicyHolder &h) { added.push_back(h.IsInput()); }
  virtual void PolicyHolderRemoved(const PolicyHolder &h) { removed.push_back(h.IsInput()); }
  virtual void BeginIO(uint64) {}
  virtual bool OkayToTransfer(const PolicyHolder &) { return true; }
  virtual uint32 GetMaxTransferChunkSize(const PolicyHolder &) { return 10; }
  virtual void BytesTransferred(const PolicyHolder &, uint32) {}
  virtual void EndIO(uint64) {}
  std::vector<bool> added, removed;
};

}  // namespace

TEST(ReflectServerTableTest, PolicyInstallationTellsThePolicyOnce) {
  Observations obs;
  CountingPolicy *p = new CountingPolicy;
  AbstractSessionIOPolicyRef pref(p);
  {
    AbstractReflectSessionRef s(new ObservedSession(obs));
    AbstractReflectSession *sp = s();
    EXPECT_EQ(sp->GetMaxInputChunk(), NARWEN_NO_LIMIT);
    sp->SetInputPolicy(pref);
    // Installing a policy closes the direction until a server pass grants a budget. No pass runs
    // here, so the 10 this policy would give is not seen; removing the policy lifts the limit
    // again.
    EXPECT_EQ(sp->GetMaxInputChunk(), 0u);
    sp->SetInputPolicy(pref);  // the same again: nothing
    sp->SetOutputPolicy(pref);
    EXPECT_EQ(p->added.size(), 2u);
    EXPECT_TRUE(p->removed.empty());
    sp->SetInputPolicy(AbstractSessionIOPolicyRef());
    EXPECT_EQ(sp->GetMaxInputChunk(), NARWEN_NO_LIMIT);
    ASSERT_EQ(p->removed.size(), 1u);
    EXPECT_TRUE(p->removed[0]);
  }
  // The destructor uninstalled the output side.
  ASSERT_EQ(p->removed.size(), 2u);
  // The first removal was the input side, so false here shows that the output side came second.
  // The policy can still be read after the session's end because pref holds it.
  EXPECT_FALSE(p->removed[1]);
}

TEST(ReflectServerDeathTest, CallsThatNeedTheServerAssertWhenDetached) {
  // In this style gtest starts the test program afresh for each death check, instead of going on
  // in a forked copy of a process that may have had threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // EXPECT_DEATH compares its pattern with what the dying process wrote to stderr, so the log line
  // must go there. The callback is installed inside the checked statement, which runs in the child
  // process, and leaves the logging of the parent alone.
  struct StderrLog : public LogLineCallback {
    virtual void LogLine(time_t, int, const char *line) { fprintf(stderr, "%s\n", line); }
  };
  Observations obs;
  DumbReflectSession s;
  EXPECT_DEATH(
      {
        (void)PutLogCallback(Ref<LogCallback>(new StderrLog));
        (void)s.GetSession("0");
      },
      "Can't call GetSession\\(\\) while not attached to the server");
  EXPECT_DEATH(
      {
        (void)PutLogCallback(Ref<LogCallback>(new StderrLog));
        (void)s.AddOutgoingMessage(MessageRef());
      },
      "Can't call AddOutgoingMessage\\(\\) while not attached to the server");
}
