// The wake-up gateway: bursts of bytes become single notifications; output is dropped.
#include "narwen/iogateway/SignalMessageIOGateway.h"

#include <gtest/gtest.h>

#include "narwen/iogateway/NetworkUtilityFunctions.h"
#include "narwen/iogateway/TCPSocketDataIO.h"
#include "tests/narwen/iogateway/GatewayTestHelpers.h"

using namespace narwen;
using gatewaytest::CollectingReceiver;
using gatewaytest::MemoryDataIO;

TEST(SignalGateway, BurstsBecomeOneNotificationEach) {
  MemoryDataIO *io = new MemoryDataIO;
  SignalMessageIOGateway gw;
  gw.SetDataIO(DataIORef(io));
  CollectingReceiver r;
  io->input = std::string(300, 's');
  // One call reads at most 256 bytes and turns whatever it read into one notification, so 300
  // bytes take two calls: 256, then 44. The third call reads nothing and must stay silent, which
  // is why the message, begin and end counts all remain at 2.
  EXPECT_EQ(gw.DoInput(r), 256);
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_EQ(r.messages[0](), nullptr);  // the supervisor's gateway carries no message
  EXPECT_EQ(gw.DoInput(r), 44);
  EXPECT_EQ(r.messages.size(), 2u);
  EXPECT_EQ(gw.DoInput(r), 0);
  EXPECT_EQ(r.messages.size(), 2u);
  EXPECT_EQ(r.begins, 2);
  EXPECT_EQ(r.ends, 2);

  // A budget caps the read; a failed read comes back unchanged and does not hose.
  io->input += "abc";
  EXPECT_EQ(gw.DoInput(r, 1), 1);
  // Skips the "bc" that the one-byte budget left behind, so the next read is at the end of the
  // input, where failAtEnd applies. The third message came from that one-byte read; the failing
  // read adds none.
  io->readPos = io->input.size();
  io->failAtEnd = true;
  EXPECT_EQ(gw.DoInput(r), -1);
  EXPECT_FALSE(gw.IsHosed());
  EXPECT_EQ(r.messages.size(), 3u);
}

TEST(SignalGateway, SignalMessageAndDroppedOutput) {
  MessageRef sig = GetMessageFromPool('sig!');
  MemoryDataIO *io = new MemoryDataIO;
  SignalMessageIOGateway gw(sig);
  gw.SetDataIO(DataIORef(io));
  EXPECT_EQ(gw.AddOutgoingMessage(GetMessageFromPool('out1')), B_OK);
  EXPECT_EQ(gw.AddOutgoingMessage(GetMessageFromPool('out2')), B_OK);
  EXPECT_FALSE(gw.HasBytesToOutput());
  // The whole budget is reported as written although the stream is never touched: the queue is
  // emptied and writeCalls stays 0.
  EXPECT_EQ(gw.DoOutput(1234), 1234);
  EXPECT_EQ(gw.GetOutgoingMessageQueue().GetNumItems(), 0u);
  EXPECT_EQ(io->writeCalls, 0);
  // An unlimited budget is success, not -1.
  gw.AddOutgoingMessage(GetMessageFromPool('out3'));
  EXPECT_GT(gw.DoOutput(), 0);

  io->input = "x";
  CollectingReceiver r;
  EXPECT_EQ(gw.DoInput(r), 1);
  ASSERT_EQ(r.messages.size(), 1u);
  // Compares pointers: the receiver gets the very message passed to the constructor, not a copy.
  EXPECT_EQ(r.messages[0](), sig());
}

TEST(SignalGateway, WakeUpSocketPair) {
  int a = -1, b = -1;
  ASSERT_EQ(CreateConnectedSocketPair(a, b, false, false), 0);
  SignalMessageIOGateway gw;
  gw.SetDataIO(DataIORef(new TCPSocketDataIO(b, false)));
  CollectingReceiver r;
  EXPECT_EQ(gw.DoInput(r), 0);  // nothing yet
  char bytes[3] = {'w', 'w', 'w'};
  ASSERT_EQ(SendData(a, bytes, 3, false), 3);
  int32 got = 0;
  // The socket is non-blocking, so 0 only means that the bytes have not arrived yet. The try count
  // keeps a lost wake-up from hanging the test.
  for (int i = 0; i < 2000 && got == 0; i++) {
    got = gw.DoInput(r);
    if (got == 0) Snooze64(1000);
  }
  EXPECT_GT(got, 0);
  EXPECT_EQ(r.messages.size(), 1u);
  CloseSocket(a);
  int32 res = 0;
  for (int i = 0; i < 2000 && res >= 0; i++) {
    res = gw.DoInput(r);
    if (res >= 0) Snooze64(1000);
  }
  EXPECT_EQ(res, -1);
}
