// The socket layer of the build under test (this file is compiled once per layer).
#include "platform/net/Sockets.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace pn = platform::net;

namespace {

// Takes the port in host order and converts it. Port 0 in a bind lets the system pick a free one,
// so tests don't collide on a fixed number.
struct sockaddr_in _Loopback(uint16 port) {
  struct sockaddr_in a;
  memset(&a, 0, sizeof(a));
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A connected loopback TCP pair made with the layer's calls.
class LoopbackPair : public ::testing::Test {
 protected:
  // Binds a listener to port 0, asks getsockname which port it got and connects to that. The
  // kernel completes the connection into the listen backlog, so connect returns before accept is
  // called and one thread can do both ends.
  void SetUp() override {
    int l = pn::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(l, 0);
    struct sockaddr_in a = _Loopback(0);
    ASSERT_EQ(pn::bind(l, (struct sockaddr*)&a, sizeof(a)), 0);
    ASSERT_EQ(pn::listen(l, 1), 0);
    socklen_t len = sizeof(a);
    ASSERT_EQ(pn::getsockname(l, (struct sockaddr*)&a, &len), 0);
    client = pn::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(client, 0);
    ASSERT_EQ(pn::connect(client, (struct sockaddr*)&a, sizeof(a)), 0);
    server = pn::accept(l, NULL, NULL);
    ASSERT_GE(server, 0);
    // The accepted connection doesn't depend on the listener, which can go now.
    pn::closesocket(l);
  }
  void TearDown() override {
    // -1 means there is nothing to close, either because SetUp stopped early or because the test
    // closed that end itself.
    if (client >= 0) pn::closesocket(client);
    if (server >= 0) pn::closesocket(server);
  }
  int client = -1;
  int server = -1;
};

// Asks the system's own fcntl and not the layer's, so the check doesn't depend on the code under
// test.
bool _IsNonBlocking(int fd) { return (::fcntl(fd, F_GETFL, 0) & O_NONBLOCK) != 0; }

}  // namespace

TEST(SocketLayer, SetSizeAndNameFollowTheBuild) {
#if KELVARA_NET_SERVER
  EXPECT_EQ(pn::SOCKET_SET_SIZE, 256);
  EXPECT_STREQ(pn::SocketLayerName(), "net_server");
#else
  EXPECT_EQ(pn::SOCKET_SET_SIZE, FD_SETSIZE);
  EXPECT_STREQ(pn::SocketLayerName(), "BONE");
#endif
}

TEST(SocketLayer, SetRefusesDescriptorsItCannotHold) {
  pn::socket_set s;
  pn::SocketSetZero(&s);
  const int size = pn::SOCKET_SET_SIZE;
  // `size` is the first descriptor that doesn't fit; the last one that does, size - 1, is tried
  // below.
  for (int fd : {-1, -1000, size, size + 1, 100000}) {
    EXPECT_FALSE(pn::SocketSetAdd(fd, &s)) << fd;
    EXPECT_FALSE(pn::SocketSetHas(fd, &s)) << fd;
  }
  for (uint64 w : s.bits) EXPECT_EQ(w, 0u);  // a refused descriptor changes nothing
  // The set is stored in 64-bit words: 63 is the last bit of the first word and 64 the first bit
  // of the second, so a wrong word or shift shows here.
  for (int fd : {0, 63, 64, size - 1}) {
    EXPECT_TRUE(pn::SocketSetAdd(fd, &s)) << fd;
    EXPECT_TRUE(pn::SocketSetHas(fd, &s)) << fd;
  }
  EXPECT_FALSE(pn::SocketSetHas(1, &s));
  pn::SocketSetRemove(63, &s);
  EXPECT_FALSE(pn::SocketSetHas(63, &s));
  // Removing 63 must leave its neighbour in the next word alone.
  EXPECT_TRUE(pn::SocketSetHas(64, &s));
  pn::SocketSetZero(&s);
  EXPECT_FALSE(pn::SocketSetHas(size - 1, &s));
}

// A real socket whose descriptor is at the set size cannot be put into a set, so select()
// never sees it (and no memory beyond the set is written).
TEST(SocketLayer, HighDescriptorIsNeverPutInASet) {
  struct rlimit rl;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
  // Just past the end of the set: with a size of 256 this is 259.
  const int high = pn::SOCKET_SET_SIZE + 3;
  // dup2 can only use numbers below the process's descriptor limit, so under a low limit the test
  // is skipped, not failed.
  if ((rlim_t)high >= rl.rlim_cur) GTEST_SKIP() << "descriptor limit too low for this test";
  int s = pn::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  // Places the socket at the chosen number without opening hundreds of others. The copy stays open
  // when the original is closed.
  ASSERT_EQ(dup2(s, high), high);
  pn::closesocket(s);
  EXPECT_FALSE(pn::SocketFitsInSet(high));
  pn::socket_set set;
  pn::SocketSetZero(&set);
  EXPECT_FALSE(pn::SocketSetAdd(high, &set));
  struct timeval tv = {0, 0};
  // The count reaches past the set, but the set is empty and the timeout zero, so the call must
  // return 0 at once.
  EXPECT_EQ(pn::select(high + 1, &set, NULL, NULL, &tv), 0);
  pn::closesocket(high);
}

TEST_F(LoopbackPair, SelectReportsOnlyReadyDescriptors) {
  pn::socket_set r, w;
  pn::SocketSetZero(&r);
  pn::SocketSetZero(&w);
  ASSERT_TRUE(pn::SocketSetAdd(client, &r));
  ASSERT_TRUE(pn::SocketSetAdd(server, &r));
  ASSERT_TRUE(pn::SocketSetAdd(client, &w));
  struct timeval tv = {0, 0};
  // A zero timeout only polls. Nothing has been sent, so neither end is readable, while the new
  // connection has free send buffer and makes the client writable: one in total.
  EXPECT_EQ(pn::select(pn::SOCKET_SET_SIZE, &r, &w, NULL, &tv), 1);  // only writable client
  EXPECT_FALSE(pn::SocketSetHas(client, &r));
  EXPECT_FALSE(pn::SocketSetHas(server, &r));
  EXPECT_TRUE(pn::SocketSetHas(client, &w));

  ASSERT_EQ(pn::send(client, "x", 1, 0), 1);
  // select leaves only the ready descriptors in a set, and the last call emptied this one, so it
  // must be filled again before reuse.
  pn::SocketSetZero(&r);
  ASSERT_TRUE(pn::SocketSetAdd(client, &r));
  ASSERT_TRUE(pn::SocketSetAdd(server, &r));
  // An upper bound for the byte to arrive; select returns as soon as the server end is readable.
  tv = {5, 0};
  EXPECT_EQ(pn::select(pn::SOCKET_SET_SIZE, &r, NULL, NULL, &tv), 1);
  EXPECT_TRUE(pn::SocketSetHas(server, &r));
  EXPECT_FALSE(pn::SocketSetHas(client, &r));
}

TEST_F(LoopbackPair, SendToClosedPeerFailsWithoutSignal) {
  pn::closesocket(server);
  // Keeps TearDown from closing the same number twice.
  server = -1;
  char buf[4096] = {0};
  // Starts at zero so the loop runs. It stops at the first failed send, which leaves errno from
  // that call for the check below, or after 100 sends, 409600 bytes in all.
  ssize_t r = 0;
  // The first sends may still be accepted; once the reset arrives they fail with EPIPE
  // (the default SIGPIPE action would end this test program instead).
  for (int i = 0; i < 100 && r >= 0; i++) r = pn::send(client, buf, sizeof(buf), 0);
  EXPECT_LT(r, 0);
  EXPECT_TRUE(errno == EPIPE || errno == ECONNRESET) << strerror(errno);
}

TEST_F(LoopbackPair, NonBlockingRecvWouldBlock) {
#if KELVARA_NET_SERVER
  int on = 1;
  // In this build the mode is switched with a socket option, in the other one with fcntl.
  ASSERT_EQ(pn::setsockopt(server, SOL_SOCKET, SO_NONBLOCK, &on, sizeof(on)), 0);
#else
  // Reads the flags first so that setting O_NONBLOCK keeps the others.
  ASSERT_EQ(pn::fcntl(server, F_SETFL, pn::fcntl(server, F_GETFL, 0) | O_NONBLOCK), 0);
#endif
  char c;
  // The client has sent nothing, so a socket still in blocking mode would hang here.
  EXPECT_EQ(pn::recv(server, &c, 1, 0), -1);
  EXPECT_TRUE(errno == EWOULDBLOCK || errno == EAGAIN);
}

#if KELVARA_NET_SERVER
TEST_F(LoopbackPair, NonBlockOptionSwitchesTheMode) {
  int on = 1;
  ASSERT_EQ(pn::setsockopt(client, SOL_SOCKET, SO_NONBLOCK, &on, sizeof(on)), 0);
  EXPECT_TRUE(_IsNonBlocking(client));
  int got = 0;
  socklen_t len = sizeof(got);
  ASSERT_EQ(pn::getsockopt(client, SOL_SOCKET, SO_NONBLOCK, &got, &len), 0);
  EXPECT_EQ(got, 1);
  int off = 0;
  ASSERT_EQ(pn::setsockopt(client, SOL_SOCKET, SO_NONBLOCK, &off, sizeof(off)), 0);
  EXPECT_FALSE(_IsNonBlocking(client));
  // A value shorter than an int is refused.
  char small = 1;
  // The byte holds 1, so acting on it would turn the mode on; the check after it shows the mode is
  // still off.
  EXPECT_EQ(pn::setsockopt(client, SOL_SOCKET, SO_NONBLOCK, &small, 1), -1);
  EXPECT_FALSE(_IsNonBlocking(client));
}

TEST_F(LoopbackPair, NagleAndBufferOptionsAreMissing) {
  struct Case {
    int level, option;
  } cases[] = {{IPPROTO_TCP, TCP_NODELAY}, {SOL_SOCKET, SO_SNDBUF}, {SOL_SOCKET, SO_RCVBUF}};
  for (const Case& c : cases) {
    int before = 0;
    socklen_t len = sizeof(before);
    // Reads the real value through the system call, past the layer, to show later that the refused
    // call changed nothing.
    ASSERT_EQ(::getsockopt(client, c.level, c.option, &before, &len), 0);
    // For TCP_NODELAY the opposite of the current value is asked for, 1 if it was 0, so a call
    // that got through would be seen.
    int v = (c.option == TCP_NODELAY) ? !before : 65536;
    // Cleared so that ENOPROTOOPT can only come from the call below.
    errno = 0;
    EXPECT_EQ(pn::setsockopt(client, c.level, c.option, &v, sizeof(v)), -1) << c.option;
    EXPECT_EQ(errno, ENOPROTOOPT);
    int after = 0;
    // getsockopt overwrites the length, so it is set again before each use.
    len = sizeof(after);
    ASSERT_EQ(::getsockopt(client, c.level, c.option, &after, &len), 0);
    EXPECT_EQ(after, before) << "option " << c.option << " was touched";
  }
  // An option number of -1 (how the broadcast switch is asked for) fails too.
  int one = 1;
  EXPECT_EQ(pn::setsockopt(client, SOL_SOCKET, -1, &one, sizeof(one)), -1);
  // Address reuse still works.
  EXPECT_EQ(pn::setsockopt(client, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)), 0);
}
#else
TEST_F(LoopbackPair, NagleOptionReachesTheSocket) {
  int one = 1;
  ASSERT_EQ(pn::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one)), 0);
  int got = 0;
  socklen_t len = sizeof(got);
  ASSERT_EQ(pn::getsockopt(client, IPPROTO_TCP, TCP_NODELAY, &got, &len), 0);
  // Only non-zero is required, because a system may report an enabled flag with a value other than
  // 1.
  EXPECT_NE(got, 0);
  ASSERT_EQ(pn::fcntl(client, F_SETFL, pn::fcntl(client, F_GETFL, 0) | O_NONBLOCK), 0);
  EXPECT_TRUE(_IsNonBlocking(client));
}
#endif

TEST(SocketLayer, HostLookup) {
  uint32 a[8];
  int n = pn::LookupHostIPv4("localhost", a, 8);
  ASSERT_GE(n, 1);
  bool loop = false;
  for (int i = 0; i < n; i++) loop |= (a[i] == 0x7F000001);
  EXPECT_TRUE(loop);
  ASSERT_EQ(pn::LookupHostIPv4("10.1.2.3", a, 8), 1);
  EXPECT_EQ(a[0], 0x0A010203u);
  // The .invalid domain is reserved and doesn't resolve, so this fails on any properly set up
  // network.
  EXPECT_EQ(pn::LookupHostIPv4("no-such-host.invalid", a, 8), -1);
  EXPECT_EQ(pn::LookupHostIPv4("", a, 8), -1);
  EXPECT_EQ(pn::LookupHostIPv4(NULL, a, 8), -1);
  // No room is not an error: the count is 0, unlike the -1 of a failed lookup.
  EXPECT_EQ(pn::LookupHostIPv4("127.0.0.1", a, 0), 0);  // room for none
}

// Eight threads look up different addresses at once; a result buffer shared between calls would
// let one thread read another's answer.
TEST(SocketLayer, ConcurrentLookupsAgree) {
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++) {
    // `t` is copied because the loop goes on changing it while the thread runs; `bad` is shared
    // and therefore atomic.
    threads.emplace_back([&bad, t] {
      for (int i = 0; i < 50; i++) {
        uint32 a[4];
        char text[32];
        snprintf(text, sizeof(text), "10.%d.%d.7", t, i);
        if (pn::LookupHostIPv4(text, a, 4) != 1 ||
            a[0] != (0x0A000007u | ((uint32)t << 16) | ((uint32)i << 8))) {
          bad++;
        }
        if (pn::LookupHostIPv4("localhost", a, 4) < 1) bad++;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
}

TEST(SocketLayer, GetHostNameTerminates) {
  char name[512];
  ASSERT_EQ(pn::gethostname(name, sizeof(name)), 0);
  EXPECT_GT(strlen(name), 0u);
  char tiny[2];
  // Filled with 'x' so that the final zero has to be written by the call. Its return value is
  // ignored, since a name that doesn't fit may count as a failure.
  memset(tiny, 'x', sizeof(tiny));
  pn::gethostname(tiny, sizeof(tiny));
  EXPECT_EQ(tiny[1], '\0');
  // inet_addr gives network byte order, hence the htonl on the expected value.
  EXPECT_EQ(pn::inet_addr("1.2.3.4"), htonl(0x01020304));
  EXPECT_EQ(pn::inet_addr(NULL), INADDR_NONE);
}
