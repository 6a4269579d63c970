// The plain-text line gateway: line ends across reads, partial lines, the line bound, and
// line output under budgets and short writes.
#include "narwen/iogateway/PlainTextMessageIOGateway.h"

#include <gtest/gtest.h>

#include "narwen/iogateway/NetworkUtilityFunctions.h"
#include "narwen/iogateway/TCPSocketDataIO.h"
#include "tests/narwen/iogateway/GatewayTestHelpers.h"

using namespace narwen;
using gatewaytest::CollectingReceiver;
using gatewaytest::MemoryDataIO;

namespace {

std::vector<std::string> Lines(const MessageRef &m) {
  std::vector<std::string> v;
  EXPECT_EQ(m()->what, (uint32)PR_COMMAND_TEXT_STRINGS);
  String s;
  for (uint32 i = 0; m()->FindString(PR_NAME_TEXT_LINE, i, s) == B_OK; i++) v.push_back(s.Cstr());
  return v;
}

MessageRef TextMessage(std::initializer_list<const char *> lines) {
  MessageRef m = GetMessageFromPool(PR_COMMAND_TEXT_STRINGS);
  for (const char *l : lines) m()->AddString(PR_NAME_TEXT_LINE, l);
  return m;
}

class TextFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    io = new MemoryDataIO;
    gw.SetDataIO(DataIORef(io));
  }
  // Feeds bytes and runs one input call.
  int32 Feed(const std::string &bytes, uint32 budget = 0xFFFFFFFFU) {
    io->input += bytes;
    return gw.DoInput(got, budget);
  }
  MemoryDataIO *io = nullptr;
  PlainTextMessageIOGateway gw;
  CollectingReceiver got;
};

}  // namespace

TEST_F(TextFixture, LineEndsAcrossReads) {
  EXPECT_EQ(Feed("a\r\nb\nc"), 6);
  ASSERT_EQ(got.messages.size(), 1u);
  EXPECT_EQ(Lines(got.messages[0]), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(got.begins, 1);
  EXPECT_EQ(got.ends, 1);

  EXPECT_EQ(Feed("d\r"), 2);
  ASSERT_EQ(got.messages.size(), 2u);
  EXPECT_EQ(Lines(got.messages[1]), (std::vector<std::string>{"cd"}));

  // The LF that completes the CR LF of the previous read ends nothing.
  EXPECT_EQ(Feed("\ne\n"), 3);
  ASSERT_EQ(got.messages.size(), 3u);
  EXPECT_EQ(Lines(got.messages[2]), (std::vector<std::string>{"e"}));

  // Empty lines, lone CRs, and a NUL that cuts its line.
  EXPECT_EQ(Feed(std::string("\n\rx\0yz\nq\r\r\n", 12)), 12);
  ASSERT_EQ(got.messages.size(), 4u);
  EXPECT_EQ(Lines(got.messages[3]), (std::vector<std::string>{"", "", "x", "q", ""}));

  // A read without a line end delivers nothing.
  EXPECT_EQ(Feed("tail"), 4);
  EXPECT_EQ(got.messages.size(), 4u);
  EXPECT_EQ(Feed(""), 0);
}

TEST_F(TextFixture, FlushPartialIncomingLines) {
  gw.SetFlushPartialIncomingLines(true);
  EXPECT_TRUE(gw.GetFlushPartialIncomingLines());
  EXPECT_EQ(Feed("x"), 1);
  ASSERT_EQ(got.messages.size(), 1u);
  EXPECT_EQ(Lines(got.messages[0]), (std::vector<std::string>{"x"}));
  EXPECT_EQ(Feed("y\nz"), 3);
  EXPECT_EQ(Lines(got.messages[1]), (std::vector<std::string>{"y", "z"}));
}

TEST_F(TextFixture, ReadsAreAtMost2047Bytes) {
  io->input = std::string(3000, 'w');
  EXPECT_EQ(gw.DoInput(got), 2047);
  EXPECT_EQ(gw.DoInput(got), 953);
  EXPECT_EQ(io->readSizes[0], 2047u);
  // A budget smaller than the buffer limits the read.
  io->input += "abc\n";
  EXPECT_EQ(gw.DoInput(got, 2), 2);
  EXPECT_EQ(gw.DoInput(got, 0), 0);
  EXPECT_TRUE(got.messages.empty());
}

TEST_F(TextFixture, ReadFailureDeliversThePartialLineFirst) {
  EXPECT_EQ(Feed("abc"), 3);
  io->failAtEnd = true;
  EXPECT_EQ(gw.DoInput(got), -1);
  ASSERT_EQ(got.messages.size(), 1u);
  EXPECT_EQ(Lines(got.messages[0]), (std::vector<std::string>{"abc"}));
  EXPECT_FALSE(gw.IsHosed());  // this gateway reports, the session ends the connection
  // Nothing left: a direct flush delivers nothing.
  gw.FlushInput(got);
  EXPECT_EQ(got.messages.size(), 1u);
}

// A line longer than the bound comes out in pieces of the bound; the partial line never holds
// more than that, however long the input runs without a line end.
TEST_F(TextFixture, LongLinesAreCutIntoPieces) {
  const uint32 L = PLAIN_TEXT_MAX_LINE_LENGTH;
  std::string line;
  for (uint32 i = 0; i < 2 * L + 100; i++) line.push_back((char)('a' + i % 26));
  io->input = line + "\nshort\n";
  std::vector<std::string> all;
  while (io->readPos < io->input.size()) ASSERT_GT(gw.DoInput(got), 0);
  for (auto &m : got.messages)
    for (auto &s : Lines(m)) all.push_back(s);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0], line.substr(0, L));
  EXPECT_EQ(all[1], line.substr(L, L));
  EXPECT_EQ(all[2], line.substr(2 * L));
  EXPECT_EQ(all[3], "short");

  // Exactly the bound stays one line.
  got.messages.clear();
  io->input += std::string(L, 'z') + "\r\n";
  while (io->readPos < io->input.size()) ASSERT_GT(gw.DoInput(got), 0);
  all.clear();
  for (auto &m : got.messages)
    for (auto &s : Lines(m)) all.push_back(s);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].size(), L);
}

TEST_F(TextFixture, OutputLinesWithEndOfLineString) {
  gw.AddOutgoingMessage(TextMessage({"GET", ""}));
  EXPECT_TRUE(gw.HasBytesToOutput());
  EXPECT_EQ(gw.DoOutput(), 7);
  EXPECT_EQ(io->output, "GET\r\n\r\n");
  EXPECT_FALSE(gw.HasBytesToOutput());

  // A message without lines writes nothing; null entries are skipped; a new end-of-line.
  io->output.clear();
  gw.SetOutgoingEndOfLineString("\n");
  gw.AddOutgoingMessage(GetMessageFromPool('none'));
  gw.GetOutgoingMessageQueue().AddTail(MessageRef());
  gw.AddOutgoingMessage(TextMessage({"a", "bc"}));
  EXPECT_EQ(gw.DoOutput(), 5);
  EXPECT_EQ(io->output, "a\nbc\n");
}

TEST_F(TextFixture, OutputBudgetsAndShortWritesContinueTheLine) {
  gw.AddOutgoingMessage(TextMessage({"hello", "world"}));
  gw.AddOutgoingMessage(TextMessage({"!"}));
  EXPECT_EQ(gw.DoOutput(3), 3);
  EXPECT_EQ(io->output, "hel");
  io->maxWriteChunk = 2;
  EXPECT_EQ(gw.DoOutput(1), 1);
  io->writeCredit = 5;
  EXPECT_EQ(gw.DoOutput(), 5);  // the stream then takes nothing: the call ends with 0
  io->writeCredit = ~0ULL;
  int calls = 0;
  while (gw.HasBytesToOutput() && calls++ < 100) ASSERT_GE(gw.DoOutput(1), 0);
  EXPECT_EQ(io->output, "hello\r\nworld\r\n!\r\n");

  io->failWrites = true;
  gw.AddOutgoingMessage(TextMessage({"x"}));
  EXPECT_EQ(gw.DoOutput(), -1);
  EXPECT_FALSE(gw.IsHosed());
}

TEST_F(TextFixture, ResetClearsInputAndOutputState) {
  EXPECT_EQ(Feed("partial\r"), 8);
  gw.AddOutgoingMessage(TextMessage({"pending"}));
  EXPECT_EQ(gw.DoOutput(3), 3);
  gw.Reset();
  EXPECT_FALSE(gw.HasBytesToOutput());
  got.messages.clear();
  // The CR flag is gone too: this LF ends an (empty) line.
  EXPECT_EQ(Feed("\nnew\n"), 5);
  ASSERT_EQ(got.messages.size(), 1u);
  EXPECT_EQ(Lines(got.messages[0]), (std::vector<std::string>{"", "new"}));
}

TEST(PlainTextOverSocket, LinesBothWays) {
  int a = -1, b = -1;
  ASSERT_EQ(CreateConnectedSocketPair(a, b, false, false), 0);
  PlainTextMessageIOGateway ga, gb;
  ga.SetDataIO(DataIORef(new TCPSocketDataIO(a, false)));
  gb.SetDataIO(DataIORef(new TCPSocketDataIO(b, false)));
  ga.AddOutgoingMessage(TextMessage({"GET /servers HTTP/1.0", "Host: example", ""}));
  while (ga.HasBytesToOutput()) ASSERT_GE(ga.DoOutput(), 0);
  CollectingReceiver r;
  std::vector<std::string> lines;
  for (int i = 0; i < 2000 && lines.size() < 3; i++) {
    ASSERT_GE(gb.DoInput(r), 0);
    for (auto &m : r.messages)
      for (auto &s : Lines(m)) lines.push_back(s);
    r.messages.clear();
    if (lines.size() < 3) Snooze64(1000);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"GET /servers HTTP/1.0", "Host: example", ""}));
  // The peer goes away: the partial line is delivered, then -1.
  ASSERT_EQ(ga.GetDataIO()->Write("tail", 4), 4);
  ga.Shutdown();
  int32 res = 0;
  for (int i = 0; i < 2000 && res >= 0; i++) {
    res = gb.DoInput(r);
    if (res >= 0) Snooze64(1000);
  }
  EXPECT_EQ(res, -1);
  ASSERT_FALSE(r.messages.empty());
  EXPECT_EQ(Lines(r.messages.back()), (std::vector<std::string>{"tail"}));
}
