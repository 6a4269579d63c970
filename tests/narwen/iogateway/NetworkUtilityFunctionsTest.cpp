// Socket helpers over the socket layer of the build under test (compiled once per layer).
#include "narwen/iogateway/NetworkUtilityFunctions.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/net/Sockets.h"
#include "tests/TestSetup.h"

using namespace narwen;

namespace {

// Logging and the global lock need the process setup object.
::testing::Environment* const _env =
    ::testing::AddGlobalTestEnvironment(new testsetup::SetupEnvironment);

int _OpenDescriptorCount() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (d == NULL) return -1;
  while (struct dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') n++;
  }
  closedir(d);
  return n - 1;  // the directory stream itself
}

bool _IsNonBlocking(int fd) { return (fcntl(fd, F_GETFL, 0) & O_NONBLOCK) != 0; }

bool _NoDelay(int fd) {
  int v = 0;
  socklen_t len = sizeof(v);
  return getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &v, &len) == 0 && v != 0;
}

// A port on loopback where nothing listens (bound once, then closed).
uint16 _ClosedPort() {
  uint16 port = 0;
  int s = CreateAcceptingSocket(0, 1, &port, LOCALHOST_IP_ADDRESS);
  CloseSocket(s);
  return port;
}

// Waits until the socket is writable (at most 5 s); true when it is.
bool _WaitWritable(int s) {
  fd_set w;
  FD_ZERO(&w);
  FD_SET(s, &w);
  struct timeval tv = {5, 0};
  return select(s + 1, NULL, &w, NULL, &tv) == 1;
}

// Sends one byte each way and checks that it arrives.
void _ExpectConnected(int a, int b) {
  char c = 0;
  ASSERT_EQ(SendData(a, "A", 1, true), 1);
  ASSERT_EQ(ReceiveData(b, &c, 1, true), 1);
  EXPECT_EQ(c, 'A');
  ASSERT_EQ(SendData(b, "B", 1, true), 1);
  ASSERT_EQ(ReceiveData(a, &c, 1, true), 1);
  EXPECT_EQ(c, 'B');
}

// A listening socket on a free loopback port.
class Listener : public ::testing::Test {
 protected:
  void SetUp() override {
    listener = CreateAcceptingSocket(0, 20, &port, LOCALHOST_IP_ADDRESS);
    ASSERT_GE(listener, 0);
    ASSERT_NE(port, 0);
  }
  void TearDown() override {
    for (int s : toClose) CloseSocket(s);
    CloseSocket(listener);
  }
  int Keep(int s) {
    if (s >= 0) toClose.push_back(s);
    return s;
  }
  int listener = -1;
  uint16 port = 0;
  std::vector<int> toClose;
};

}  // namespace

TEST(AcceptingSocket, PortInUseFailsAndLeavesNothingOpen) {
  uint16 port = 0;
  int s = CreateAcceptingSocket(0, 20, &port, LOCALHOST_IP_ADDRESS);
  ASSERT_GE(s, 0);
  ASSERT_NE(port, 0);
  EXPECT_FALSE(_IsNonBlocking(s));
  const int before = _OpenDescriptorCount();
  uint16 other = 12345;
  EXPECT_EQ(CreateAcceptingSocket(port, 20, &other, LOCALHOST_IP_ADDRESS), -1);
  EXPECT_EQ(other, 12345);  // not written on failure
  EXPECT_EQ(_OpenDescriptorCount(), before);
  CloseSocket(s);
}

TEST_F(Listener, BlockingConnectAndAccept) {
  int c = Keep(Connect(LOCALHOST_IP_ADDRESS, port, NULL, "test", false));
  ASSERT_GE(c, 0);
  EXPECT_FALSE(_IsNonBlocking(c));
  int a = Keep(Accept(listener));
  ASSERT_GE(a, 0);
  _ExpectConnected(c, a);
  EXPECT_EQ(Accept(-1), -1);
}

TEST_F(Listener, TimedConnectReturnsBlockingSocket) {
  int c = Keep(Connect(LOCALHOST_IP_ADDRESS, port, "localhost", "test", false, 5000000));
  ASSERT_GE(c, 0);
  EXPECT_FALSE(_IsNonBlocking(c));
  int a = Keep(Accept(listener));
  ASSERT_GE(a, 0);
  _ExpectConnected(c, a);
}

TEST_F(Listener, ConnectByName) {
  int c = Keep(Connect("127.0.0.1", port, "test", true, 5000000));
  // 127.0.0.1 may stand for this machine's own address, which also reaches a listener bound
  // to loopback only when that address is a loopback one; so only check a success fully.
  if (c >= 0) {
    int a = Keep(Accept(listener));
    ASSERT_GE(a, 0);
    _ExpectConnected(c, a);
  }
  EXPECT_EQ(Connect("no-such-host.invalid", port, "test", true), -1);
}

TEST_F(Listener, AsyncConnectFinalized) {
  bool ready = true;
  int c = Keep(ConnectAsync(LOCALHOST_IP_ADDRESS, port, ready));
  ASSERT_GE(c, 0);
  EXPECT_TRUE(_IsNonBlocking(c));
  if (!ready) {
    ASSERT_TRUE(_WaitWritable(c));
    EXPECT_EQ(FinalizeAsyncConnect(c), 0);
  }
  // A second confirmation of a live connection also succeeds.
  EXPECT_EQ(FinalizeAsyncConnect(c), 0);
  int a = Keep(Accept(listener));
  ASSERT_GE(a, 0);
  ASSERT_EQ(SetSocketBlockingEnabled(c, true), 0);
  _ExpectConnected(c, a);
  EXPECT_EQ(FinalizeAsyncConnect(-1), -1);
}

TEST(ConnectFailure, ClosedPortFailsWithoutLeaks) {
  const uint16 port = _ClosedPort();
  const int before = _OpenDescriptorCount();
  EXPECT_EQ(Connect(LOCALHOST_IP_ADDRESS, port, NULL, "test", true), -1);
  EXPECT_EQ(Connect(LOCALHOST_IP_ADDRESS, port, NULL, "test", false, 2000000), -1);
  EXPECT_EQ(Connect(LOCALHOST_IP_ADDRESS, port), -1);
  EXPECT_EQ(_OpenDescriptorCount(), before);

  bool ready = true;
  int c = ConnectAsync(LOCALHOST_IP_ADDRESS, port, ready);
  if (c >= 0) {  // the refusal may also arrive at once
    EXPECT_FALSE(ready);
    ASSERT_TRUE(_WaitWritable(c));
    EXPECT_EQ(FinalizeAsyncConnect(c), -1);
    CloseSocket(c);
  }
  EXPECT_EQ(_OpenDescriptorCount(), before);
}

TEST(ConnectFailure, TimeLimitRunsOut) {
  // An address of the documentation range: nothing answers, so the limit ends the wait (or
  // the network reports it unreachable at once). Either way the connect fails.
  const int before = _OpenDescriptorCount();
  EXPECT_EQ(Connect(0xC0000201, 9, NULL, NULL, true, 200000), -1);
  EXPECT_EQ(_OpenDescriptorCount(), before);
}

TEST(SocketPair, BytesCrossBothWaysAndNoListenerRemains) {
  struct Case {
    bool blocking, nagle;
  } cases[] = {{false, false}, {true, true}, {true, false}};
  for (const Case& k : cases) {
    const int before = _OpenDescriptorCount();
    int a = -1, b = -1;
    ASSERT_EQ(CreateConnectedSocketPair(a, b, k.blocking, k.nagle), 0);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_EQ(_OpenDescriptorCount(), before + 2);  // the listening socket is gone
    EXPECT_EQ(_IsNonBlocking(a), !k.blocking);
    EXPECT_EQ(_IsNonBlocking(b), !k.blocking);
#if KELVARA_NET_SERVER
    EXPECT_FALSE(_NoDelay(a));  // no Nagle option in this layer: left as the system made it
    EXPECT_FALSE(_NoDelay(b));
#else
    EXPECT_EQ(_NoDelay(a), !k.nagle);
    EXPECT_EQ(_NoDelay(b), !k.nagle);
#endif
    SetSocketBlockingEnabled(a, true);
    SetSocketBlockingEnabled(b, true);
    _ExpectConnected(a, b);
    CloseSocket(a);
    CloseSocket(b);
  }
}

// Another local program that connects to the pair's port before we do must not be handed
// out as our other end.
TEST(SocketPair, AcceptSkipsAForeignConnection) {
  uint16 port = 0;
  int l = CreateAcceptingSocket(0, 1, &port, LOCALHOST_IP_ADDRESS);
  ASSERT_GE(l, 0);
  int intruder = Connect(LOCALHOST_IP_ADDRESS, port);
  ASSERT_GE(intruder, 0);
  int ours = Connect(LOCALHOST_IP_ADDRESS, port);
  ASSERT_GE(ours, 0);
  int accepted = AcceptConnectionFrom(l, ours);
  ASSERT_GE(accepted, 0);
  _ExpectConnected(ours, accepted);
  // The intruder's connection was closed unanswered.
  char c;
  EXPECT_EQ(ReceiveData(intruder, &c, 1, true), -1);
  CloseSocket(accepted);

  // When only strangers connect, it gives up after its tries.
  int s1 = Connect(LOCALHOST_IP_ADDRESS, port);
  int s2 = Connect(LOCALHOST_IP_ADDRESS, port);
  ASSERT_GE(s1, 0);
  ASSERT_GE(s2, 0);
  EXPECT_EQ(AcceptConnectionFrom(l, ours, 1), -1);
  EXPECT_EQ(AcceptConnectionFrom(-1, ours), -1);
  EXPECT_EQ(AcceptConnectionFrom(l, -1), -1);
  for (int s : {s1, s2, intruder, ours, l}) CloseSocket(s);
}

class Pair : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(CreateConnectedSocketPair(a, b, false, false), 0); }
  void TearDown() override {
    CloseSocket(a);
    CloseSocket(b);
  }
  int a = -1, b = -1;
};

TEST_F(Pair, ReceiveResultRule) {
  char buf[16];
  EXPECT_EQ(ReceiveData(a, buf, sizeof(buf), false), 0);  // nothing there yet
  EXPECT_EQ(ReceiveData(a, buf, 0, false), 0);
  EXPECT_EQ(ReceiveData(-1, buf, sizeof(buf), false), -1);
  EXPECT_EQ(SendData(-1, "x", 1, false), -1);
  ASSERT_EQ(SendData(b, "hello", 5, false), 5);
  SetSocketBlockingEnabled(a, true);
  EXPECT_EQ(ReceiveData(a, buf, 2, true), 2);
  SetSocketBlockingEnabled(a, false);
  EXPECT_EQ(ReceiveData(a, buf, sizeof(buf), false), 3);
  EXPECT_EQ(memcmp(buf, "llo", 3), 0);
  CloseSocket(b);
  b = -1;
  SetSocketBlockingEnabled(a, true);
  EXPECT_EQ(ReceiveData(a, buf, sizeof(buf), true), -1);  // peer closed
  EXPECT_EQ(ReceiveData(a, buf, sizeof(buf), false), -1);
}

TEST_F(Pair, NonBlockingSendMovesPartThenNothing) {
  std::vector<char> big(64 * 1024 * 1024, 'x');
  int32 first = SendData(a, big.data(), (uint32)big.size(), false);
  EXPECT_GT(first, 0);
  EXPECT_LT(first, (int32)big.size());  // the socket buffers cannot take it all
  int32 r = first;
  for (int i = 0; i < 1000 && r > 0; i++) r = SendData(a, big.data(), (uint32)big.size(), false);
  EXPECT_EQ(r, 0);  // full: would block, reported as nothing moved
  EXPECT_EQ(SendData(a, big.data(), 0, false), 0);
}

TEST_F(Pair, SendToClosedPeerFails) {
  CloseSocket(b);
  b = -1;
  SetSocketBlockingEnabled(a, true);
  char buf[4096] = {0};
  int32 r = 0;
  for (int i = 0; i < 100 && r >= 0; i++) r = SendData(a, buf, sizeof(buf), true);
  EXPECT_EQ(r, -1);
}

TEST_F(Pair, ShutdownAndClose) {
  EXPECT_EQ(ShutdownSocket(-1, true, true), -1);
  EXPECT_EQ(ShutdownSocket(a, false, false), 0);
  ASSERT_EQ(SendData(a, "x", 1, false), 1);  // untouched
  EXPECT_EQ(ShutdownSocket(a, false, true), 0);
  SetSocketBlockingEnabled(b, true);
  char c;
  EXPECT_EQ(ReceiveData(b, &c, 1, true), 1);
  EXPECT_EQ(ReceiveData(b, &c, 1, true), -1);  // end of stream after the shut write side
  EXPECT_EQ(SendData(b, "y", 1, true), 1);     // the other direction still works
  EXPECT_EQ(CloseSocket(-5), -5);
}

TEST_F(Pair, SocketOptionsFollowTheLayer) {
  ASSERT_EQ(SetSocketBlockingEnabled(a, true), 0);
  EXPECT_FALSE(_IsNonBlocking(a));
  ASSERT_EQ(SetSocketBlockingEnabled(a, false), 0);
  EXPECT_TRUE(_IsNonBlocking(a));
  EXPECT_EQ(SetSocketBlockingEnabled(-1, true), -1);
#if KELVARA_NET_SERVER
  for (int s : {a, -1}) {
    EXPECT_EQ(SetSocketNaglesAlgorithmEnabled(s, false), -1);
    EXPECT_EQ(SetSocketSendBufferSize(s, 65536), -1);
    EXPECT_EQ(SetSocketReceiveBufferSize(s, 65536), -1);
  }
  EXPECT_FALSE(_NoDelay(a));
#else
  EXPECT_EQ(SetSocketNaglesAlgorithmEnabled(a, false), 0);
  EXPECT_TRUE(_NoDelay(a));
  EXPECT_EQ(SetSocketNaglesAlgorithmEnabled(a, true), 0);
  EXPECT_FALSE(_NoDelay(a));
  EXPECT_EQ(SetSocketNaglesAlgorithmEnabled(-1, true), -1);
  EXPECT_EQ(SetSocketSendBufferSize(a, 65536), 0);
  EXPECT_EQ(SetSocketReceiveBufferSize(a, 65536), 0);
  EXPECT_EQ(SetSocketSendBufferSize(-1, 65536), -1);
#endif
}

class HostLookup : public ::testing::Test {
 protected:
  void TearDown() override { SetLocalHostIPOverride(0); }
};

TEST_F(HostLookup, NamesAndDottedAddresses) {
  EXPECT_EQ(GetHostByName("10.1.2.3"), 0x0A010203u);
  EXPECT_EQ(GetHostByName("192.168.1.2"), 0xC0A80102u);
  EXPECT_NE(GetHostByName("localhost"), 0u);
  EXPECT_EQ(GetHostByName("no-such-host.invalid"), 0u);
  EXPECT_EQ(GetHostByName(""), 0u);
  EXPECT_EQ(GetHostByName(NULL), 0u);
  EXPECT_EQ(GetHostByName("0.0.0.0"), 0u);  // looked up as a name, which gives no address
}

TEST_F(HostLookup, LoopbackStandsForThisMachine) {
  const uint32 local = GetLocalIPAddress(0);
  EXPECT_NE(local, LOCALHOST_IP_ADDRESS);
  const uint32 expected = local != 0 ? local : LOCALHOST_IP_ADDRESS;
  EXPECT_EQ(GetHostByName("127.0.0.1"), expected);
  EXPECT_EQ(GetHostByName("localhost"), expected);
  SetLocalHostIPOverride(0x0A000001);
  EXPECT_EQ(GetHostByName("127.0.0.1"), 0x0A000001u);
  EXPECT_EQ(GetHostByName("10.9.9.9"), 0x0A090909u);  // other addresses are left alone
}

TEST_F(HostLookup, PeerAddressOfALoopbackPeer) {
  int a = -1, b = -1;
  ASSERT_EQ(CreateConnectedSocketPair(a, b), 0);
  const uint32 local = GetLocalIPAddress(0);
  EXPECT_EQ(GetPeerIPAddress(a), local != 0 ? local : LOCALHOST_IP_ADDRESS);
  SetLocalHostIPOverride(0x0A000002);
  EXPECT_EQ(GetPeerIPAddress(b), 0x0A000002u);
  EXPECT_EQ(GetPeerIPAddress(-1), 0u);
  CloseSocket(a);
  CloseSocket(b);
  int u = CreateUDPSocket();
  EXPECT_EQ(GetPeerIPAddress(u), 0u);  // not connected
  CloseSocket(u);
}

// Names from the hosts file and dotted addresses only, so that no name server is asked.
TEST_F(HostLookup, ConcurrentLookupsFromManyThreads) {
  const uint32 localAnswer = GetHostByName("localhost");
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; i++) {
        char text[32];
        snprintf(text, sizeof(text), "10.%d.%d.1", t, i);
        if (GetHostByName(text) != (0x0A000001u | ((uint32)t << 16) | ((uint32)i << 8))) wrong++;
        if (GetHostByName("localhost") != localAnswer) wrong++;
        if (GetHostByName("127.0.0.1") != localAnswer) wrong++;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(Udp, DatagramToSelf) {
  int s = CreateUDPSocket();
  ASSERT_GE(s, 0);
  uint16 port = 0;
  ASSERT_EQ(BindUDPSocket(s, 0, &port, LOCALHOST_IP_ADDRESS, true), 0);
  ASSERT_NE(port, 0);
  ASSERT_EQ(SetUDPSocketTarget(s, LOCALHOST_IP_ADDRESS, port), 0);
  EXPECT_EQ(SendDataUDP(s, "ping", 4, true), 4);
  char buf[16];
  uint32 fromIP = 0;
  uint16 fromPort = 0;
  EXPECT_EQ(ReceiveDataUDP(s, buf, sizeof(buf), true, &fromIP, &fromPort), 4);
  EXPECT_EQ(fromIP, LOCALHOST_IP_ADDRESS);
  EXPECT_EQ(fromPort, port);
  EXPECT_EQ(SendDataUDP(s, "", 0, true, LOCALHOST_IP_ADDRESS, port), 0);
  EXPECT_EQ(ReceiveDataUDP(s, buf, sizeof(buf), true), 0);  // an empty datagram
  SetSocketBlockingEnabled(s, false);
  EXPECT_EQ(ReceiveDataUDP(s, buf, sizeof(buf), false), 0);  // nothing queued
#if KELVARA_NET_SERVER
  EXPECT_EQ(SetUDPSocketBroadcastEnabled(s, true), -1);
#else
  EXPECT_EQ(SetUDPSocketBroadcastEnabled(s, true), 0);
#endif
  EXPECT_EQ(SetUDPSocketBroadcastEnabled(-1, true), -1);
  CloseSocket(s);
}

TEST(Misc, Snooze) { EXPECT_EQ(Snooze64(1000), 0); }

// A timed connect whose socket gets a descriptor that no descriptor set can hold cannot wait
// for the connect: it fails and closes the socket (it never writes past the set).
TEST_F(Listener, TimedConnectWithUnselectableDescriptorFails) {
  struct rlimit rl;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
  const int size = platform::net::SOCKET_SET_SIZE;
  if (rl.rlim_cur < (rlim_t)size + 16) GTEST_SKIP() << "descriptor limit too low";
  std::vector<int> fillers;
  for (;;) {
    int fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    if (fd >= size) {
      close(fd);  // the next descriptor handed out is at or above the set size
      break;
    }
    fillers.push_back(fd);
  }
  const int before = _OpenDescriptorCount();
  bool ready = false;
  int probe = ConnectAsync(LOCALHOST_IP_ADDRESS, port, ready);
  ASSERT_GE(probe, size);
  CloseSocket(probe);
  int c = Connect(LOCALHOST_IP_ADDRESS, port, NULL, "test", true, 2000000);
  if (ready) {
    // This system completes loopback connects at once, so no wait was needed.
    EXPECT_GE(c, 0);
    CloseSocket(c);
  } else {
    EXPECT_EQ(c, -1);
  }
  EXPECT_EQ(_OpenDescriptorCount(), before);
  for (int fd : fillers) close(fd);
}
