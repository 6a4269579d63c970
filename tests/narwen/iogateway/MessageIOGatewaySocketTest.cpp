// The framed gateway over a real loopback TCP connection (non-blocking, both socket layers):
// every level, large messages cut by the socket, byte budgets and a peer that goes away.
#include <gtest/gtest.h>

#include "narwen/iogateway/MessageIOGateway.h"
#include "narwen/iogateway/NetworkUtilityFunctions.h"
#include "narwen/iogateway/TCPSocketDataIO.h"
#include "tests/narwen/iogateway/GatewayTestHelpers.h"

using namespace narwen;
using gatewaytest::CollectingReceiver;

namespace {

// Each test gets its own connection, with sender and receiver on opposite ends. One thread drives
// both through Pump, so a call that blocked on one side would keep the other from ever running.
class SocketGateways : public ::testing::Test {
 protected:
  void SetUp() override {
    int a = -1, b = -1;
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs on descriptors
    // still at -1.
    ASSERT_EQ(CreateConnectedSocketPair(a, b, false, false), 0);
    sender.SetDataIO(DataIORef(new TCPSocketDataIO(a, false)));
    receiver.SetDataIO(DataIORef(new TCPSocketDataIO(b, false)));
  }
  // Runs both sides until `count` messages have arrived; false when a side failed or it
  // took too long.
  bool Pump(size_t count, uint32 outBudget = 0xFFFFFFFFU, uint32 inBudget = 0xFFFFFFFFU) {
    // The turn limit makes a stalled transfer fail the test instead of hanging it.
    for (int i = 0; i < 200000; i++) {
      if (sender.HasBytesToOutput() && sender.DoOutput(outBudget) < 0) return false;
      int32 r = receiver.DoInput(got, inBudget);
      if (r < 0) return false;
      // got is never cleared here, so count is the total since the test began, not the number of
      // new arrivals.
      if (got.messages.size() >= count) return true;
      // Sleeps only when neither side has work; the remaining bytes are then still in transit.
      if (r == 0 && !sender.HasBytesToOutput()) Snooze64(200);
    }
    return false;
  }
  MessageIOGateway sender;
  MessageIOGateway receiver;
  CollectingReceiver got;
};

MessageRef Payload(uint32 what, uint32 n, uint32 seed) {
  MessageRef m = GetMessageFromPool(what);
  std::string s(n, '\0');
  uint32 x = seed * 2654435761u + 1;
  for (uint32 i = 0; i < n; i++) {
    // The generator steps on letter positions too. Bytes 0 to 63 are noise and 64 to 127 letters,
    // so a 10-byte payload is all noise.
    x = x * 1103515245u + 12345u;
    // Half predictable, half noise: compressible but not trivially.
    s[i] = (i & 64) ? (char)('a' + (i % 13)) : (char)(x >> 24);
  }
  m()->AddData("blob", B_RAW_TYPE, s.data(), n);
  m()->AddString("name", "payload");
  m()->AddInt64("seed", seed);
  return m;
}

}  // namespace

TEST_F(SocketGateways, EveryLevelArrivesEqual) {
  std::vector<MessageRef> sent;
  for (int32 level = 0; level <= 9; level++) {
    sender.SetOutgoingEncoding(MESSAGE_ENCODING_DEFAULT + level);
    for (uint32 size : {10u, 5000u, 300000u}) {
      // what and seed differ between messages, so a swapped or repeated arrival compares unequal.
      sent.push_back(Payload(level, size, size + level));
      ASSERT_EQ(sender.AddOutgoingMessage(sent.back()), B_OK);
    }
  }
  ASSERT_TRUE(Pump(sent.size()));
  // Pump accepts more than count, so this catches extras.
  ASSERT_EQ(got.messages.size(), sent.size());
  for (size_t i = 0; i < sent.size(); i++) EXPECT_TRUE(*got.messages[i]() == *sent[i]()) << i;
  EXPECT_FALSE(sender.IsHosed());
  EXPECT_FALSE(receiver.IsHosed());
}

TEST_F(SocketGateways, OneByteBudgets) {
  sender.SetOutgoingEncoding(MESSAGE_ENCODING_ZLIB_2);
  std::vector<MessageRef> sent = {Payload(1, 40, 1), Payload(2, 700, 2)};
  for (auto &m : sent) sender.AddOutgoingMessage(m);
  // Each turn moves at most one byte per side, so payloads must stay small to fit Pump's turn
  // limit.
  ASSERT_TRUE(Pump(sent.size(), 1, 1));
  for (size_t i = 0; i < sent.size(); i++) EXPECT_TRUE(*got.messages[i]() == *sent[i]());
}

TEST_F(SocketGateways, LargeMessageWithinTheLimit) {
  MessageRef big = Payload('big!', 4 * 1024 * 1024, 7);
  sender.AddOutgoingMessage(big);
  ASSERT_TRUE(Pump(1));
  EXPECT_TRUE(*got.messages[0]() == *big());
  EXPECT_EQ(receiver.GetOutputStallLimit(), TCP_SOCKET_OUTPUT_STALL_LIMIT);
}

TEST_F(SocketGateways, PeerClosingHosesTheReader) {
  sender.AddOutgoingMessage(Payload(3, 100, 3));
  // Proves the link works before it is closed.
  ASSERT_TRUE(Pump(1));
  sender.Shutdown();
  int32 r = 0;
  for (int i = 0; i < 5000 && r >= 0; i++) {
    r = receiver.DoInput(got);
    if (r >= 0) Snooze64(200);
  }
  // r starts at 0, so running out of tries fails here.
  EXPECT_EQ(r, -1);
  EXPECT_TRUE(receiver.IsHosed());
  // Writing into a shut-down stream fails too.
  sender.AddOutgoingMessage(Payload(4, 10, 4));
  EXPECT_EQ(sender.DoOutput(), -1);
  EXPECT_TRUE(sender.IsHosed());
}
