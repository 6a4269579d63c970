// The framed message gateway over an in-memory stream: frame bytes, compression, budgets,
// short reads and writes, and every way a received frame can be refused.
#include "narwen/iogateway/MessageIOGateway.h"

#include <zlib.h>

#include <gtest/gtest.h>

#include "tests/narwen/iogateway/GatewayTestHelpers.h"

using namespace narwen;
using gatewaytest::CollectingReceiver;
using gatewaytest::MemoryDataIO;

namespace {

// A message whose payload is a string of n bytes; repetitive text compresses well.
MessageRef MakeMessage(uint32 what, uint32 n, char fill = 'x') {
  MessageRef m = GetMessageFromPool(what);
  std::string s;
  for (uint32 i = 0; i < n; i++) s.push_back((char)(fill + (i % 7)));
  m()->AddString("text", String(s.c_str()));
  m()->AddInt32("n", (int32)n);
  return m;
}

std::string Flat(const MessageRef &m) {
  std::string s(m()->FlattenedSize(), '\0');
  m()->Flatten(reinterpret_cast<uint8 *>(&s[0]));
  return s;
}

void PutLE32(std::string &s, uint32 v) {
  for (int i = 0; i < 4; i++) s.push_back((char)((v >> (8 * i)) & 0xFF));
}

uint32 GetLE32(const std::string &s, size_t off) {
  uint32 v = 0;
  for (int i = 0; i < 4; i++) v |= ((uint32)(uint8)s[off + i]) << (8 * i);
  return v;
}

std::string Frame(const std::string &body, uint32 encoding) {
  std::string f;
  PutLE32(f, (uint32)body.size());
  PutLE32(f, encoding);
  return f + body;
}

struct ParsedFrame {
  uint32 length;
  uint32 encoding;
  std::string body;
};

std::vector<ParsedFrame> ParseFrames(const std::string &bytes) {
  std::vector<ParsedFrame> out;
  size_t off = 0;
  while (off + 8 <= bytes.size()) {
    ParsedFrame f;
    f.length = GetLE32(bytes, off);
    f.encoding = GetLE32(bytes, off + 4);
    EXPECT_LE(off + 8 + f.length, bytes.size());
    f.body = bytes.substr(off + 8, f.length);
    out.push_back(f);
    off += 8 + f.length;
  }
  EXPECT_EQ(off, bytes.size());
  return out;
}

class GatewayFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    out = new MemoryDataIO;
    in = new MemoryDataIO;
    sender.SetDataIO(DataIORef(out));
    receiver.SetDataIO(DataIORef(in));
  }
  // Everything written so far by the sender becomes the receiver's input.
  void Transfer() {
    in->input += out->output;
    out->output.clear();
  }
  MemoryDataIO *out = nullptr;
  MemoryDataIO *in = nullptr;
  MessageIOGateway sender;
  MessageIOGateway receiver;
  CollectingReceiver got;
};

}  // namespace

TEST_F(GatewayFixture, PlainFrameBytesAreLittleEndianHeaderAndFlattenedBody) {
  MessageRef m = MakeMessage('abcd', 40);
  ASSERT_EQ(sender.AddOutgoingMessage(m), B_OK);
  std::string flat = Flat(m);
  ASSERT_EQ(sender.DoOutput(), (int32)(flat.size() + 8));

  const std::string &b = out->output;
  ASSERT_EQ(b.size(), flat.size() + 8);
  EXPECT_EQ(GetLE32(b, 0), flat.size());
  EXPECT_EQ((uint8)b[0], flat.size() & 0xFF);
  const uint8 enc0[4] = {0x30, 0x63, 0x6E, 0x45};
  EXPECT_EQ(memcmp(b.data() + 4, enc0, 4), 0);
  EXPECT_EQ(b.substr(8), flat);
  EXPECT_EQ(out->flushCount, 1);
  EXPECT_FALSE(sender.HasBytesToOutput());
}

TEST_F(GatewayFixture, SmallMessagesTravelPlainWhateverTheEncoding) {
  sender.SetOutgoingEncoding(MESSAGE_ENCODING_ZLIB_9);
  MessageRef small = GetMessageFromPool('smal');
  small()->AddInt32("a", 1);
  ASSERT_LT(small()->FlattenedSize(), MESSAGE_IO_GATEWAY_MIN_COMPRESS_SIZE);
  MessageRef big = MakeMessage('bigm', 200);
  ASSERT_GT(big()->FlattenedSize(), 200u);
  sender.AddOutgoingMessage(small);
  sender.AddOutgoingMessage(big);
  ASSERT_GT(sender.DoOutput(), 0);

  std::vector<ParsedFrame> frames = ParseFrames(out->output);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].encoding, (uint32)MESSAGE_ENCODING_DEFAULT);
  EXPECT_EQ(frames[0].body, Flat(small));
  EXPECT_EQ(frames[1].encoding, (uint32)MESSAGE_ENCODING_ZLIB_9);
  const uint8 zlibMagic[4] = {0x62, 0x69, 0x6C, 0x7A};  // 'zlib', dependent block
  EXPECT_EQ(memcmp(frames[1].body.data(), zlibMagic, 4), 0);
  EXPECT_EQ(GetLE32(frames[1].body, 4), big()->FlattenedSize());

  Transfer();
  ASSERT_GT(receiver.DoInput(got), 0);
  ASSERT_EQ(got.messages.size(), 2u);
  EXPECT_TRUE(*got.messages[0]() == *small());
  EXPECT_TRUE(*got.messages[1]() == *big());
}

// Each level, and level changes inside one connection (the receiver starts a new stream).
TEST_F(GatewayFixture, EveryLevelArrivesEqual) {
  std::vector<MessageRef> sent;
  for (int round = 0; round < 2; round++) {
    for (int32 level = 1; level <= 9; level++) {
      sender.SetOutgoingEncoding(MESSAGE_ENCODING_DEFAULT + level);
      for (int k = 0; k < 3; k++) {
        MessageRef m = MakeMessage(1000 + level, 100 + 500 * k + level, (char)('a' + k));
        sent.push_back(m);
        ASSERT_EQ(sender.AddOutgoingMessage(m), B_OK);
      }
      ASSERT_GT(sender.DoOutput(), 0);
    }
  }
  std::vector<ParsedFrame> frames = ParseFrames(out->output);
  ASSERT_EQ(frames.size(), sent.size());
  for (size_t i = 0; i < frames.size(); i++) {
    EXPECT_EQ(frames[i].encoding, (uint32)(MESSAGE_ENCODING_DEFAULT + (i / 3) % 9 + 1)) << i;
  }
  Transfer();
  ASSERT_GT(receiver.DoInput(got), 0);
  EXPECT_FALSE(receiver.IsHosed());
  ASSERT_EQ(got.messages.size(), sent.size());
  for (size_t i = 0; i < sent.size(); i++) EXPECT_TRUE(*got.messages[i]() == *sent[i]()) << i;
}

// What our gateway writes is one ordinary zlib stream (sync-flushed per block) ...
TEST_F(GatewayFixture, CompressedStreamInflatesWithPlainZlib) {
  sender.SetOutgoingEncoding(MESSAGE_ENCODING_ZLIB_6);
  std::vector<MessageRef> sent;
  for (int i = 0; i < 5; i++) {
    sent.push_back(MakeMessage('ilib', 300 + 1000 * i, (char)('a' + i)));
    sender.AddOutgoingMessage(sent.back());
  }
  ASSERT_GT(sender.DoOutput(), 0);
  std::vector<ParsedFrame> frames = ParseFrames(out->output);
  ASSERT_EQ(frames.size(), sent.size());

  z_stream zs;
  memset(&zs, 0, sizeof(zs));
  ASSERT_EQ(inflateInit(&zs), Z_OK);
  for (size_t i = 0; i < frames.size(); i++) {
    std::string flat = Flat(sent[i]);
    ASSERT_EQ(GetLE32(frames[i].body, 4), flat.size());
    std::string raw(flat.size() + 64, '\0');
    zs.next_in = (Bytef *)frames[i].body.data() + 8;
    zs.avail_in = (uInt)frames[i].body.size() - 8;
    zs.next_out = (Bytef *)&raw[0];
    zs.avail_out = (uInt)raw.size();
    int ret = inflate(&zs, Z_SYNC_FLUSH);
    ASSERT_EQ(ret, Z_OK);
    EXPECT_EQ(zs.avail_in, 0u);
    raw.resize(raw.size() - zs.avail_out);
    EXPECT_EQ(raw, flat) << i;
  }
  inflateEnd(&zs);
}

// ... and a stream made by plain zlib is read by our gateway.
TEST_F(GatewayFixture, PlainZlibStreamIsReadByTheGateway) {
  z_stream zs;
  memset(&zs, 0, sizeof(zs));
  ASSERT_EQ(deflateInit(&zs, 5), Z_OK);
  std::vector<MessageRef> sent;
  for (int i = 0; i < 4; i++) {
    sent.push_back(MakeMessage('zlib', 64 + 700 * i, (char)('k' + i)));
    std::string flat = Flat(sent.back());
    std::string comp(deflateBound(&zs, flat.size()) + 64, '\0');
    zs.next_in = (Bytef *)flat.data();
    zs.avail_in = (uInt)flat.size();
    zs.next_out = (Bytef *)&comp[0];
    zs.avail_out = (uInt)comp.size();
    ASSERT_EQ(deflate(&zs, Z_SYNC_FLUSH), Z_OK);
    ASSERT_EQ(zs.avail_in, 0u);
    comp.resize(comp.size() - zs.avail_out);
    std::string block;
    PutLE32(block, 0x7A6C6962);  // 'zlib'
    PutLE32(block, (uint32)flat.size());
    in->input += Frame(block + comp, MESSAGE_ENCODING_ZLIB_5);
  }
  deflateEnd(&zs);
  ASSERT_GT(receiver.DoInput(got), 0);
  ASSERT_EQ(got.messages.size(), sent.size());
  for (size_t i = 0; i < sent.size(); i++) EXPECT_TRUE(*got.messages[i]() == *sent[i]());
}

TEST_F(GatewayFixture, SingleByteReadsAssembleOneMessage) {
  for (int32 enc : {(int32)MESSAGE_ENCODING_DEFAULT, (int32)MESSAGE_ENCODING_ZLIB_3}) {
    SCOPED_TRACE(enc);
    sender.SetOutgoingEncoding(enc);
    MessageRef m = MakeMessage('one1', 100);
    sender.AddOutgoingMessage(m);
    ASSERT_GT(sender.DoOutput(), 0);
    Transfer();
    size_t frameLen = in->input.size() - in->readPos;
    in->maxReadChunk = 1;
    got.messages.clear();
    // The stream hands out one byte per read: each call ends at its first (short) read.
    for (size_t i = 0; i < frameLen * 2 && got.messages.empty(); i++) {
      ASSERT_GE(receiver.DoInput(got), 0);
    }
    ASSERT_EQ(got.messages.size(), 1u);
    EXPECT_TRUE(*got.messages[0]() == *m());
    EXPECT_EQ(in->readPos, in->input.size());
    in->maxReadChunk = 0xFFFFFFFFU;
  }
}

TEST_F(GatewayFixture, OneByteBudgetsBothWays) {
  sender.SetOutgoingEncoding(MESSAGE_ENCODING_ZLIB_1);
  std::vector<MessageRef> sent = {MakeMessage('bud1', 50), MakeMessage('bud2', 3000)};
  for (auto &m : sent) sender.AddOutgoingMessage(m);
  int calls = 0;
  while (sender.HasBytesToOutput()) {
    ASSERT_EQ(sender.DoOutput(1), 1);
    ASSERT_LT(++calls, 100000);
  }
  EXPECT_EQ(out->flushCount, 0);  // every call spent its budget before finding the queue empty
  Transfer();
  size_t total = in->input.size();
  for (size_t i = 0; i < total; i++) ASSERT_EQ(receiver.DoInput(got, 1), 1) << i;
  ASSERT_EQ(got.messages.size(), 2u);
  EXPECT_TRUE(*got.messages[0]() == *sent[0]());
  EXPECT_TRUE(*got.messages[1]() == *sent[1]());
  // Nothing more to read is not an error.
  EXPECT_EQ(receiver.DoInput(got, 1), 0);
}

TEST_F(GatewayFixture, OutputBudgetAndShortWrites) {
  std::vector<MessageRef> sent = {MakeMessage('m001', 10), MakeMessage('m002', 20), MakeMessage('m003', 30)};
  for (auto &m : sent) sender.AddOutgoingMessage(m);

  // A budget of 5: only the first five header bytes.
  EXPECT_EQ(sender.DoOutput(5), 5);
  EXPECT_EQ(out->output.size(), 5u);
  EXPECT_TRUE(sender.HasBytesToOutput());

  // A socket that takes 7 bytes and then nothing: the call ends at the short write.
  out->writeCredit = 7;
  EXPECT_EQ(sender.DoOutput(), 7);
  EXPECT_EQ(out->output.size(), 12u);
  EXPECT_EQ(out->flushCount, 0);

  out->writeCredit = ~0ULL;
  out->maxWriteChunk = 13;  // every write short: each call moves one chunk
  int calls = 0;
  while (sender.HasBytesToOutput() && calls < 1000) {
    ASSERT_GE(sender.DoOutput(), 0);
    calls++;
  }
  out->maxWriteChunk = 0xFFFFFFFFU;
  EXPECT_EQ(sender.DoOutput(), 0);
  std::vector<ParsedFrame> frames = ParseFrames(out->output);
  ASSERT_EQ(frames.size(), 3u);
  for (size_t i = 0; i < 3; i++) EXPECT_EQ(frames[i].body, Flat(sent[i]));
}

TEST_F(GatewayFixture, ThreeMessagesThreeFramesOneFlush) {
  for (int i = 0; i < 3; i++) sender.AddOutgoingMessage(MakeMessage('thr0' + i, 10 * i + 5));
  sender.GetOutgoingMessageQueue().AddTail(MessageRef());  // null entries are skipped
  ASSERT_GT(sender.DoOutput(), 0);
  EXPECT_EQ(ParseFrames(out->output).size(), 3u);
  EXPECT_EQ(out->flushCount, 1);
  EXPECT_EQ(sender.DoOutput(), 0);
  EXPECT_EQ(out->flushCount, 1);  // nothing written, nothing flushed
  sender.SetFlushOnEmpty(false);
  sender.AddOutgoingMessage(MakeMessage('thr9', 5));
  ASSERT_GT(sender.DoOutput(), 0);
  EXPECT_EQ(out->flushCount, 1);
}

TEST_F(GatewayFixture, TwoFramesInOneCallAndBudgetInsideTheSecond) {
  MessageRef a = MakeMessage('aaaa', 30), b = MakeMessage('bbbb', 40);
  std::string fa = Frame(Flat(a), MESSAGE_ENCODING_DEFAULT), fb = Frame(Flat(b), MESSAGE_ENCODING_DEFAULT);
  in->input = fa + fb;
  EXPECT_EQ(receiver.DoInput(got, (uint32)(fa.size() + 10)), (int32)(fa.size() + 10));
  ASSERT_EQ(got.messages.size(), 1u);
  EXPECT_EQ(got.begins, 1);
  EXPECT_EQ(got.ends, 1);
  EXPECT_EQ(receiver.DoInput(got), (int32)(fb.size() - 10));
  ASSERT_EQ(got.messages.size(), 2u);
  EXPECT_TRUE(*got.messages[1]() == *b());
  EXPECT_EQ(got.begins, 2);
  EXPECT_EQ(got.ends, 2);
  EXPECT_EQ(got.afters, 2);
  for (bool inBatch : got.inBatch) EXPECT_TRUE(inBatch);

  // Two frames in the stream, one call: both delivered inside one batch.
  in->input += fa + fb;
  EXPECT_EQ(receiver.DoInput(got), (int32)(fa.size() + fb.size()));
  EXPECT_EQ(got.messages.size(), 4u);
  EXPECT_EQ(got.begins, 3);
  EXPECT_EQ(got.ends, 3);
  // A call that delivers nothing opens no batch.
  EXPECT_EQ(receiver.DoInput(got), 0);
  EXPECT_EQ(got.begins, 3);
}

TEST_F(GatewayFixture, MislabelledPlainBodyIsAccepted) {
  MessageRef m = MakeMessage('enc3', 80);
  in->input = Frame(Flat(m), MESSAGE_ENCODING_ZLIB_3);
  ASSERT_GT(receiver.DoInput(got), 0);
  ASSERT_EQ(got.messages.size(), 1u);
  EXPECT_TRUE(*got.messages[0]() == *m());
}

// Every header or body a peer can send that must end the connection. Nothing may hang and
// nothing beyond the header may be read when the header itself is refused.
TEST(MessageIOGatewayRefusal, BadFramesHoseTheGateway) {
  MessageRef m = MakeMessage('good', 60);
  std::string flat = Flat(m);
  std::string corruptBlock;
  PutLE32(corruptBlock, 0x7A6C6962);
  PutLE32(corruptBlock, 100);
  corruptBlock += std::string(20, '\x55');
  std::string hugeBlock;  // claims to expand to 32 MiB
  PutLE32(hugeBlock, 0x7A6C6963);
  PutLE32(hugeBlock, 32u * 1024 * 1024);
  hugeBlock += std::string(20, '\x01');

  struct Case {
    const char *name;
    std::string bytes;
  };
  std::string h2g, h4g, hzero, hover, henc, hENC;
  PutLE32(h2g, 0x80000000U); PutLE32(h2g, MESSAGE_ENCODING_DEFAULT);
  PutLE32(h4g, 0xFFFFFFFFU); PutLE32(h4g, MESSAGE_ENCODING_DEFAULT);
  PutLE32(hzero, 0); PutLE32(hzero, MESSAGE_ENCODING_DEFAULT);
  PutLE32(hover, NARWEN_DEFAULT_MAX_INCOMING_MESSAGE_SIZE + 1); PutLE32(hover, MESSAGE_ENCODING_DEFAULT);
  PutLE32(henc, (uint32)flat.size()); PutLE32(henc, 0x456E633A);  // 'Enc:'
  PutLE32(hENC, (uint32)flat.size()); PutLE32(hENC, 0x454E4330);  // 'ENC0'
  std::vector<Case> cases = {
      {"length 2^31", h2g + flat},
      {"length 4 GiB - 1", h4g + flat},
      {"length 0", hzero + flat},
      {"length over the limit", hover + flat},
      {"encoding Enc:", henc + flat},
      {"encoding ENC0", hENC + flat},
      {"garbage body", Frame(std::string(40, 'g'), MESSAGE_ENCODING_DEFAULT)},
      {"corrupt zlib block", Frame(corruptBlock, MESSAGE_ENCODING_ZLIB_6)},
      {"block expanding beyond the limit", Frame(hugeBlock, MESSAGE_ENCODING_ZLIB_6)},
      {"compressed body sent as plain", Frame(corruptBlock, MESSAGE_ENCODING_DEFAULT)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MemoryDataIO *io = new MemoryDataIO;
    io->input = c.bytes;
    MessageIOGateway gw;
    gw.SetDataIO(DataIORef(io));
    CollectingReceiver r;
    EXPECT_EQ(gw.DoInput(r), -1);
    EXPECT_TRUE(gw.IsHosed());
    EXPECT_TRUE(r.messages.empty());
    // Hosed refuses all further work.
    EXPECT_EQ(gw.DoInput(r), -1);
    EXPECT_EQ(gw.AddOutgoingMessage(m), B_ERROR);
    EXPECT_EQ(gw.DoOutput(), -1);
    EXPECT_FALSE(gw.HasBytesToOutput());
  }
}

TEST(MessageIOGatewayRefusal, LimitIsSettableAndCoversInflatedSize) {
  MessageIOGateway gw;
  EXPECT_EQ(gw.GetMaxIncomingMessageSize(), NARWEN_DEFAULT_MAX_INCOMING_MESSAGE_SIZE);
  EXPECT_EQ(NARWEN_DEFAULT_MAX_INCOMING_MESSAGE_SIZE, 16u * 1024 * 1024);

  // A 2000-byte message compresses far below 1000 bytes but expands beyond the limit.
  MessageRef m = MakeMessage('lim1', 2000);
  MessageIOGateway sender(MESSAGE_ENCODING_ZLIB_9);
  MemoryDataIO *out = new MemoryDataIO;
  sender.SetDataIO(DataIORef(out));
  sender.AddOutgoingMessage(m);
  ASSERT_GT(sender.DoOutput(), 0);
  ASSERT_LT(out->output.size(), 1000u);

  MemoryDataIO *in = new MemoryDataIO;
  in->input = out->output;
  gw.SetDataIO(DataIORef(in));
  gw.SetMaxIncomingMessageSize(1000);
  CollectingReceiver r;
  EXPECT_EQ(gw.DoInput(r), -1);
  EXPECT_TRUE(r.messages.empty());

  // With room for it, the same bytes arrive.
  gw.Reset();
  gw.SetMaxIncomingMessageSize(m()->FlattenedSize());
  in->readPos = 0;
  EXPECT_GT(gw.DoInput(r), 0);
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_TRUE(*r.messages[0]() == *m());
}

TEST_F(GatewayFixture, StreamFailuresAndResetAfterHosed) {
  in->failAtEnd = true;
  EXPECT_EQ(receiver.DoInput(got), -1);
  EXPECT_TRUE(receiver.IsHosed());

  out->failWrites = true;
  sender.AddOutgoingMessage(MakeMessage('fail', 10));
  EXPECT_EQ(sender.DoOutput(), -1);
  EXPECT_TRUE(sender.IsHosed());
  EXPECT_FALSE(sender.HasBytesToOutput());
  EXPECT_EQ(sender.AddOutgoingMessage(MakeMessage('fai2', 10)), B_ERROR);

  // Reset: queue, partial frames and codecs go; the gateway works again.
  sender.Reset();
  receiver.Reset();
  EXPECT_FALSE(sender.IsHosed());
  EXPECT_FALSE(sender.HasBytesToOutput());
  out->failWrites = false;
  in->failAtEnd = false;
  MessageRef m = MakeMessage('agan', 100);
  EXPECT_EQ(sender.AddOutgoingMessage(m), B_OK);
  EXPECT_GT(sender.DoOutput(), 0);
  Transfer();
  EXPECT_GT(receiver.DoInput(got), 0);
  ASSERT_EQ(got.messages.size(), 1u);
  EXPECT_TRUE(*got.messages[0]() == *m());
}

// After a reset both compression streams start over: the first block is readable alone.
TEST_F(GatewayFixture, ResetRestartsCompressionStreams) {
  sender.SetOutgoingEncoding(MESSAGE_ENCODING_ZLIB_4);
  sender.AddOutgoingMessage(MakeMessage('str1', 500));
  ASSERT_GT(sender.DoOutput(), 0);
  Transfer();
  ASSERT_GT(receiver.DoInput(got), 0);
  sender.Reset();
  receiver.Reset();
  MessageRef m = MakeMessage('str2', 500);
  sender.AddOutgoingMessage(m);
  ASSERT_GT(sender.DoOutput(), 0);
  MessageIOGateway fresh;
  MemoryDataIO *fin = new MemoryDataIO;
  fin->input = out->output;
  fresh.SetDataIO(DataIORef(fin));
  CollectingReceiver r;
  ASSERT_GT(fresh.DoInput(r), 0);
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_TRUE(*r.messages[0]() == *m());
}

TEST(MessageIOGatewayBasics, WithoutDataStreamNothingHappens) {
  MessageIOGateway gw;
  CollectingReceiver r;
  EXPECT_EQ(gw.GetOutputStallLimit(), NARWEN_TIME_NEVER);
  EXPECT_TRUE(gw.IsReadyForInput());
  EXPECT_EQ(gw.AddOutgoingMessage(MakeMessage('nods', 5)), B_OK);
  EXPECT_TRUE(gw.HasBytesToOutput());
  EXPECT_EQ(gw.DoOutput(), 0);
  EXPECT_EQ(gw.DoInput(r), 0);
  EXPECT_FALSE(gw.IsHosed());
  gw.Shutdown();  // harmless without a stream
}

TEST(MessageIOGatewayBasics, CallbacksSeeEachMessage) {
  struct Counts {
    int about = 0, flattened = 0, unflattened = 0;
  } c;
  MessageIOGateway gw;
  MemoryDataIO *io = new MemoryDataIO;
  gw.SetDataIO(DataIORef(io));
  gw.SetAboutToFlattenMessageCallback([](const MessageRef &, void *u) { static_cast<Counts *>(u)->about++; }, &c);
  gw.SetMessageFlattenedCallback([](const MessageRef &, void *u) { static_cast<Counts *>(u)->flattened++; }, &c);
  gw.SetMessageUnflattenedCallback([](const MessageRef &, void *u) { static_cast<Counts *>(u)->unflattened++; }, &c);
  gw.AddOutgoingMessage(MakeMessage('cb01', 5));
  gw.AddOutgoingMessage(MakeMessage('cb02', 5));
  ASSERT_GT(gw.DoOutput(), 0);
  io->input = io->output;
  CollectingReceiver r;
  ASSERT_GT(gw.DoInput(r), 0);
  EXPECT_EQ(c.about, 2);
  EXPECT_EQ(c.flattened, 2);
  EXPECT_EQ(c.unflattened, 2);
}

TEST(MessageIOGatewayBasics, EnsureBufferSizeAndFreeLargeBuffer) {
  struct Probe : public MessageIOGateway {
    using MessageIOGateway::EnsureBufferSize;
    using MessageIOGateway::FreeLargeBuffer;
  } p;
  uint8 *buf = NULL;
  uint32 size = 0;
  ASSERT_EQ(p.EnsureBufferSize(&buf, &size, 16, 0), B_OK);
  EXPECT_EQ(size, 16u);
  memcpy(buf, "0123456789abcdef", 16);
  uint8 *before = buf;
  ASSERT_EQ(p.EnsureBufferSize(&buf, &size, 8, 0), B_OK);  // big enough: kept
  EXPECT_EQ(buf, before);
  ASSERT_EQ(p.EnsureBufferSize(&buf, &size, 20000, 10), B_OK);
  EXPECT_EQ(size, 20000u);
  EXPECT_EQ(memcmp(buf, "0123456789", 10), 0);
  p.FreeLargeBuffer(&buf, &size);
  EXPECT_EQ(buf, nullptr);
  EXPECT_EQ(size, 0u);
}

// Many small frames leave in one write per call (the call's budget permitting) and arrive
// intact and in order, plain and compressed; a budget caps every write.
TEST_F(GatewayFixture, SmallFramesAreCoalescedIntoFewWrites) {
  struct Case {
    int32 encoding;
    uint32 budget;
  };
  const Case cases[] = {{MESSAGE_ENCODING_DEFAULT, 0xFFFFFFFFU},
                        {MESSAGE_ENCODING_ZLIB_6, 0xFFFFFFFFU},
                        {MESSAGE_ENCODING_DEFAULT, 1000}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.budget);
    sender.SetOutgoingEncoding(c.encoding);
    std::vector<MessageRef> sent;
    for (uint32 i = 0; i < 300; i++) {
      sent.push_back(MakeMessage('sm00' + i % 10, 20 + i % 40));
      ASSERT_EQ(sender.AddOutgoingMessage(sent.back()), B_OK);
    }
    out->writeCalls = 0;
    int calls = 0;
    while (sender.HasBytesToOutput()) {
      size_t before = out->output.size();
      int writesBefore = out->writeCalls;
      ASSERT_GT(sender.DoOutput(c.budget), 0);
      EXPECT_LE(out->output.size() - before, c.budget);
      EXPECT_EQ(out->writeCalls - writesBefore, 1);
      ASSERT_LT(++calls, 10000);
    }
    if (c.budget == 0xFFFFFFFFU) {
      EXPECT_EQ(calls, 1);
    }
    Transfer();
    got.messages.clear();
    while (in->readPos < in->input.size()) ASSERT_GT(receiver.DoInput(got), 0);
    ASSERT_EQ(got.messages.size(), sent.size());
    for (size_t i = 0; i < sent.size(); i++) ASSERT_TRUE(*got.messages[i]() == *sent[i]()) << i;
  }
}

// A stream cut in two at any byte delivers every frame once and unchanged: small frames, and a
// frame larger than what one read takes in.
TEST_F(GatewayFixture, StreamSplitAtEveryByteBoundary) {
  MessageRef small1 = MakeMessage('sp01', 25), small2 = MakeMessage('sp02', 70);
  MessageRef large = MakeMessage('spL0', 40000);
  for (int32 enc : {(int32)MESSAGE_ENCODING_DEFAULT, (int32)MESSAGE_ENCODING_ZLIB_2}) {
    SCOPED_TRACE(enc);
    sender.SetOutgoingEncoding(enc);
    for (const MessageRef &m : {small1, small2, large}) sender.AddOutgoingMessage(m);
    ASSERT_GT(sender.DoOutput(), 0);
    const std::string stream = out->output;
    out->output.clear();
    // Every byte of the small frames, the large frame's start and end, and a stride between.
    auto next = [&](size_t cut) {
      return cut + ((stream.size() < 4096 || cut < 512 || stream.size() - cut < 32) ? 1 : 499);
    };
    for (size_t cut = 1; cut < stream.size(); cut = next(cut)) {
      SCOPED_TRACE(cut);
      MessageIOGateway gw;
      if (enc != MESSAGE_ENCODING_DEFAULT) gw.SetOutgoingEncoding(enc);
      MemoryDataIO *io = new MemoryDataIO;
      gw.SetDataIO(DataIORef(io));
      CollectingReceiver r;
      io->input = stream.substr(0, cut);
      ASSERT_GE(gw.DoInput(r), 0);
      io->input += stream.substr(cut);
      while (io->readPos < io->input.size()) ASSERT_GT(gw.DoInput(r), 0);
      ASSERT_EQ(r.messages.size(), 3u);
      EXPECT_TRUE(*r.messages[0]() == *small1());
      EXPECT_TRUE(*r.messages[1]() == *small2());
      EXPECT_TRUE(*r.messages[2]() == *large());
    }
  }
}

// A message queued on several gateways is flattened once and its bytes shared; any change
// between two sends, through any way of changing it, reaches the later send.
TEST(MessageIOGatewaySharing, ChangedMessageIsNeverSentStale) {
  struct Case {
    const char *name;
    void (*change)(Message &m);
  };
  const Case cases[] = {
      {"unchanged", [](Message &) {}},
      {"only looked at", [](Message &m) { (void)m.HasName("n"); }},
      {"what code", [](Message &m) { m.what = 'chg1'; }},
      {"field added", [](Message &m) { m.AddInt32("extra", 7); }},
      {"value replaced, same size", [](Message &m) { m.ReplaceInt32(false, "n", 4242); }},
      {"field removed", [](Message &m) { m.RemoveName("n"); }},
      {"array changed directly", [](Message &m) {
         int32 v = 99;
         m.GetArray("n", B_INT32_TYPE)->ReplaceDataItem(0, &v, sizeof(v));
       }},
      {"written through a data pointer", [](Message &m) {
         void *p = NULL;
         uint32 n = 0;
         ASSERT_EQ(m.FindDataPointer("n", B_INT32_TYPE, &p, &n), B_OK);
         static_cast<uint8 *>(p)[0] ^= 0x5A;
       }},
      {"assigned", [](Message &m) {
         Message other('othr');
         other.AddString("text", "other text");
         m = other;
       }},
      {"unflattened", [](Message &m) {
         Message other('unfl');
         other.AddBool("b", true);
         std::string f = Flat(MessageRef(&other, false));
         ASSERT_EQ(m.Unflatten(reinterpret_cast<const uint8 *>(f.data()), (uint32)f.size()), B_OK);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MessageRef m = MakeMessage('shr0', 40);
    MessageIOGateway first, second, zipped(MESSAGE_ENCODING_ZLIB_6);
    MemoryDataIO *o1 = new MemoryDataIO, *o2 = new MemoryDataIO, *o3 = new MemoryDataIO;
    first.SetDataIO(DataIORef(o1));
    second.SetDataIO(DataIORef(o2));
    zipped.SetDataIO(DataIORef(o3));
    for (MessageIOGateway *g : {&first, &second, &zipped}) ASSERT_EQ(g->AddOutgoingMessage(m), B_OK);
    const std::string before = Flat(m);
    ASSERT_GT(first.DoOutput(), 0);
    c.change(*m());
    const uint32 sizeAfter = m()->FlattenedSize();  // not the size of the bytes kept before
    const std::string after = Flat(m);
    EXPECT_EQ(sizeAfter, (uint32)after.size());
    ASSERT_GT(second.DoOutput(), 0);
    ASSERT_GT(zipped.DoOutput(), 0);
    std::vector<ParsedFrame> f1 = ParseFrames(o1->output), f2 = ParseFrames(o2->output);
    ASSERT_EQ(f1.size(), 1u);
    ASSERT_EQ(f2.size(), 1u);
    EXPECT_EQ(f1[0].body, before);
    EXPECT_EQ(f2[0].body, after);
    // The compressed gateway compresses the current bytes too.
    MessageIOGateway reader;
    MemoryDataIO *in = new MemoryDataIO;
    in->input = o3->output;
    reader.SetDataIO(DataIORef(in));
    CollectingReceiver got;
    ASSERT_GT(reader.DoInput(got), 0);
    ASSERT_EQ(got.messages.size(), 1u);
    EXPECT_EQ(Flat(got.messages[0]), after);
  }
}

// The bytes held for a peer that does not read have a bound: a queue that would pass it is
// emptied and the gateway refuses everything after; a peer that takes its output starts
// again from nothing.
TEST_F(GatewayFixture, HeldBytesBoundRefusesAndEmptiesTheQueue) {
  MessageRef m = MakeMessage('held', 1000);
  const uint64 size = m()->FlattenedSize();
  sender.SetMaxHeldBytes(3 * size);
  for (int round = 0; round < 2; round++) {
    for (int i = 0; i < 3; i++) EXPECT_EQ(0, sender.AddOutgoingMessage(m));
    ASSERT_GT(sender.DoOutput(), 0);  // taken: nothing held any more
    out->output.clear();
  }
  // A jettisoned message counts no more, even though the queue was changed behind the count.
  for (int i = 0; i < 3; i++) EXPECT_EQ(0, sender.AddOutgoingMessage(m));
  MessageRef gone;
  ASSERT_EQ(0, sender.GetOutgoingMessageQueue().RemoveTail(gone));
  EXPECT_EQ(0, sender.AddOutgoingMessage(m));
  EXPECT_FALSE(sender.IsOverHeldBytesLimit());

  EXPECT_EQ(-1, sender.AddOutgoingMessage(m));
  EXPECT_TRUE(sender.IsOverHeldBytesLimit());
  EXPECT_TRUE(sender.IsHosed());
  EXPECT_TRUE(sender.GetOutgoingMessageQueue().IsEmpty());
  sender.Reset();
  EXPECT_FALSE(sender.IsOverHeldBytesLimit());
  EXPECT_EQ(0, sender.AddOutgoingMessage(m));
}

// Compressed input counts by what it expands to while output waits for the peer; a peer that
// reads may send as much as it likes.
TEST_F(GatewayFixture, InflatedInputCountsWhileOutputWaits) {
  MessageIOGateway zsender(MESSAGE_ENCODING_ZLIB_9);
  MemoryDataIO *zout = new MemoryDataIO;
  zsender.SetDataIO(DataIORef(zout));
  MessageRef big = MakeMessage('infl', 100000);
  for (int i = 0; i < 3; i++) zsender.AddOutgoingMessage(big);
  ASSERT_GT(zsender.DoOutput(), 0);
  ASSERT_LT(zout->output.size(), 20000u);  // small on the wire
  in->input = zout->output;

  MessageRef reply = MakeMessage('rply', 10);
  receiver.SetMaxHeldBytes(2 * big()->FlattenedSize() + reply()->FlattenedSize());
  EXPECT_EQ(0, receiver.AddOutgoingMessage(reply));  // output waits: input now counts
  EXPECT_EQ(-1, receiver.DoInput(got));
  EXPECT_TRUE(receiver.IsOverHeldBytesLimit());
  EXPECT_EQ(2u, got.messages.size());

  got.messages.clear();
  receiver.Reset();
  in->readPos = 0;
  EXPECT_GT(receiver.DoInput(got), 0);  // nothing queued: nothing is held
  EXPECT_EQ(3u, got.messages.size());
  EXPECT_FALSE(receiver.IsOverHeldBytesLimit());
}

// Bodies larger than a read arrive whole however the stream is cut, their buffer growing as
// the bytes come.
TEST_F(GatewayFixture, LargeBodiesArriveWholeInAnyReadSizes) {
  std::vector<MessageRef> sent;
  for (uint32 i = 0; i < 6; i++) {
    sent.push_back(MakeMessage('big0' + i, 20000 + i * 30011));
    sender.AddOutgoingMessage(sent.back());
  }
  while (sender.HasBytesToOutput()) ASSERT_GE(sender.DoOutput(), 0);
  Transfer();
  for (uint32 chunk : {1000u, 16384u, 70001u, 0xFFFFFFFFu}) {
    got.messages.clear();
    receiver.Reset();
    in->readPos = 0;
    in->maxReadChunk = chunk;
    while (in->readPos < in->input.size()) ASSERT_GE(receiver.DoInput(got), 0) << chunk;
    ASSERT_EQ(sent.size(), got.messages.size()) << chunk;
    for (size_t i = 0; i < sent.size(); i++) EXPECT_TRUE(*got.messages[i]() == *sent[i]()) << chunk;
  }
}
