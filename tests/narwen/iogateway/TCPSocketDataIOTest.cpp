// The TCP byte stream over a connected loopback pair, in the socket layer under test.
#include "narwen/iogateway/TCPSocketDataIO.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "narwen/iogateway/NetworkUtilityFunctions.h"

using namespace narwen;

namespace {

bool _IsNonBlocking(int fd) { return (fcntl(fd, F_GETFL, 0) & O_NONBLOCK) != 0; }

class StreamPair : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CreateConnectedSocketPair(mine, peer, true, true), 0);
  }
  void TearDown() override {
    CloseSocket(peer);
    if (mine >= 0 && !handedOver) CloseSocket(mine);
  }
  // The stream owns the socket from here on.
  TCPSocketDataIO* Make(bool blocking) {
    handedOver = true;
    return new TCPSocketDataIO(mine, blocking);
  }
  int mine = -1, peer = -1;
  bool handedOver = false;
};

}  // namespace

TEST_F(StreamPair, ReadWriteNonBlocking) {
  Ref<TCPSocketDataIO> io(Make(false));
  EXPECT_FALSE(io()->IsBlockingIOEnabled());
  EXPECT_TRUE(_IsNonBlocking(mine));
  EXPECT_EQ(io()->GetSelectSocket(), mine);
  char buf[32];
  EXPECT_EQ(io()->Read(buf, sizeof(buf)), 0);  // nothing yet: not an error
  ASSERT_EQ(SendData(peer, "abcdef", 6, true), 6);
  int32 got = 0;
  for (int i = 0; i < 1000 && got < 6; i++) {
    int32 r = io()->Read(buf + got, sizeof(buf) - got);
    ASSERT_GE(r, 0);
    got += r;
    if (r == 0) Snooze64(1000);
  }
  ASSERT_EQ(got, 6);
  EXPECT_EQ(memcmp(buf, "abcdef", 6), 0);
  EXPECT_EQ(io()->Write("xyz", 3), 3);
  io()->FlushOutput();
  ASSERT_EQ(ReceiveData(peer, buf, 3, true), 3);
  EXPECT_EQ(memcmp(buf, "xyz", 3), 0);
}

TEST_F(StreamPair, FixedAnswers) {
  Ref<TCPSocketDataIO> io(Make(false));
  EXPECT_EQ(io()->Seek(0, IO_SEEK_SET), -1);
  EXPECT_EQ(io()->GetPosition(), -1);
  EXPECT_EQ(io()->GetLength(), -1);
  EXPECT_EQ(io()->GetOutputStallLimit(), 1200000000ULL);
  EXPECT_FALSE(io()->HasBufferedOutput());
  uint64 stamp = 7;
  EXPECT_EQ(io()->GetReadByteTimeStamp(0, stamp), -1);
  EXPECT_EQ(stamp, 7u);
}

TEST_F(StreamPair, BlockingModeSwitch) {
  Ref<TCPSocketDataIO> io(Make(true));
  EXPECT_TRUE(io()->IsBlockingIOEnabled());
  EXPECT_FALSE(_IsNonBlocking(mine));
  EXPECT_EQ(io()->SetBlockingIOEnabled(false), 0);
  EXPECT_FALSE(io()->IsBlockingIOEnabled());
  EXPECT_TRUE(_IsNonBlocking(mine));
  io()->Shutdown();
  EXPECT_EQ(io()->SetBlockingIOEnabled(true), -1);  // no socket: the flag stays
  EXPECT_FALSE(io()->IsBlockingIOEnabled());

  TCPSocketDataIO none(-1, false);  // the flag starts true and stays when the switch fails
  EXPECT_TRUE(none.IsBlockingIOEnabled());
  EXPECT_EQ(none.GetSelectSocket(), -1);
}

TEST_F(StreamPair, ShutdownClosesOnceAndPeerSeesEnd) {
  Ref<TCPSocketDataIO> io(Make(false));
  io()->Shutdown();
  EXPECT_EQ(io()->GetSelectSocket(), -1);
  io()->Shutdown();  // harmless
  io()->FlushOutput();
  char c;
  EXPECT_EQ(io()->Read(&c, 1), -1);
  EXPECT_EQ(io()->Write("x", 1), -1);
  EXPECT_EQ(ReceiveData(peer, &c, 1, true), -1);  // end of stream
  EXPECT_EQ(fcntl(mine, F_GETFD), -1);            // the descriptor was closed
}

TEST_F(StreamPair, DestructorClosesTheSocket) {
  { Ref<TCPSocketDataIO> io(Make(true)); }
  char c;
  EXPECT_EQ(ReceiveData(peer, &c, 1, true), -1);
  EXPECT_EQ(fcntl(mine, F_GETFD), -1);
}

TEST_F(StreamPair, ReadAfterPeerClosedFails) {
  Ref<TCPSocketDataIO> io(Make(true));
  CloseSocket(peer);
  peer = -1;
  char c;
  EXPECT_EQ(io()->Read(&c, 1), -1);
}

// The flush turns Nagle's algorithm off for one zero-byte send and back on again (BONE); in
// the net_server layer there is no such option, so it stays as it was.
TEST_F(StreamPair, FlushOutputRestoresNagle) {
  Ref<TCPSocketDataIO> io(Make(true));
  ASSERT_EQ(io()->Write("q", 1), 1);
  io()->FlushOutput();
  int v = -1;
  socklen_t len = sizeof(v);
  ASSERT_EQ(getsockopt(mine, IPPROTO_TCP, TCP_NODELAY, &v, &len), 0);
  EXPECT_EQ(v, 0);
  char c;
  ASSERT_EQ(ReceiveData(peer, &c, 1, true), 1);
  EXPECT_EQ(c, 'q');
}
