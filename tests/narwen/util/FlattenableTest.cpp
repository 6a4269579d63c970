#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <string>

#include "narwen/system/SetupSystem.h"
#include "narwen/util/ByteBuffer.h"
#include "narwen/util/DataIO.h"
#include "narwen/util/Flattenable.h"

using namespace narwen;

namespace {

class FlattenableTest : public ::testing::Test {
 protected:
  CompleteSetupSystem _css;
};

// A flattenable of a given size and type code whose bytes are 0, 1, 2 ...
class Blob : public Flattenable {
 public:
  Blob(uint32 size, uint32 code) : _size(size), _code(code) {}
  bool IsFixedSize() const override { return false; }
  uint32 TypeCode() const override { return _code; }
  uint32 FlattenedSize() const override { return _size; }
  void Flatten(uint8 *buf) const override {
    flattens++;
    for (uint32 i = 0; i < _size; i++) buf[i] = (uint8)i;
  }
  // Accepts any length and adopts it as the new size, so a Blob created with size 0 can receive
  // any other Blob.
  status_t Unflatten(const uint8 *buf, uint32 size) override {
    received.assign(reinterpret_cast<const char *>(buf), size);
    _size = size;
    return 0;
  }
  uint32 _size, _code;
  mutable int flattens = 0;
  std::string received;
};

// A memory stream that moves at most `chunk` bytes per call.
class ChunkIO : public DataIO {
 public:
  explicit ChunkIO(uint32 chunk) : _chunk(chunk) {}
  // Returns the smallest of the request, the chunk limit and the bytes left, so exhausted data
  // gives 0 rather than an error. It advances readPos only; Seek and GetPosition work on the
  // separate pos.
  int32 Read(void *buf, uint32 size) override {
    reads++;
    uint32 n = std::min<uint32>(std::min<uint32>(size, _chunk), (uint32)(data.size() - readPos));
    memcpy(buf, data.data() + readPos, n);
    readPos += n;
    return (int32)n;
  }
  int32 Write(const void *buf, uint32 size) override {
    writes++;
    uint32 n = std::min<uint32>(size, _chunk);
    data.append(static_cast<const char *>(buf), n);
    return (int32)n;
  }
  // An offset counts from the end for IO_SEEK_END and is taken as absolute for any other whence.
  status_t Seek(int64 offset, int whence) override {
    if (!seekable) return -1;
    pos = (whence == IO_SEEK_END) ? (int64)data.size() + offset : offset;
    return 0;
  }
  int64 GetPosition() const override { return pos; }
  void FlushOutput() override {}
  void Shutdown() override {}
  int GetSelectSocket() const override { return -1; }

  uint32 _chunk;
  std::string data;
  size_t readPos = 0;
  int reads = 0, writes = 0;
  bool seekable = true;
  int64 pos = 0;
};

}  // namespace

TEST_F(FlattenableTest, ReadDataChecksBoundsWithoutWrapping) {
  const uint8 in[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  uint8 out[16];
  struct Case {
    uint32 offset, size;
    status_t result;
  } cases[] = {
      {8, 0xFFFFFFFC, -1},  // offset + size wraps to 4
      {0xFFFFFFFF, 2, -1},  // offset itself past the input
      {8, 9, -1},
      {17, 0, -1},
      {8, 8, 0},
      {16, 0, 0},
      {0, 16, 0},
  };
  for (const Case &c : cases) {
    uint32 off = c.offset;
    // Rejected cases pass a NULL destination, so the bounds check has to come before any copying.
    EXPECT_EQ(c.result, Flattenable::ReadData(in, sizeof(in), &off, c.result == 0 ? out : NULL, c.size))
        << c.offset << "+" << c.size;
    // A successful read advances the offset by the size; a refused one must leave it where it was.
    EXPECT_EQ(c.result == 0 ? c.offset + c.size : c.offset, off);
  }
  uint32 off = 4;
  ASSERT_EQ(0, Flattenable::ReadData(in, sizeof(in), &off, out, 3));
  EXPECT_EQ(0, memcmp(out, in + 4, 3));

  uint8 w[8] = {0};
  uint32 woff = 2;
  Flattenable::WriteData(w, &woff, "xyz", 3);
  EXPECT_EQ(5u, woff);
  EXPECT_EQ(0, memcmp(w + 2, "xyz", 3));
}

TEST_F(FlattenableTest, CopyRulesFollowTypeCodes) {
  Blob a(10, 0x41414141), other(4, 0x42424242), raw(4, NARWEN_RAW_TYPE);
  EXPECT_EQ(0, a.CopyTo(a));
  EXPECT_EQ(0, a.CopyFrom(a));
  EXPECT_EQ(0, a.flattens);  // copying to itself flattens nothing

  EXPECT_EQ(-1, a.CopyFrom(other));
  EXPECT_EQ(-1, other.CopyTo(a));
  // A raw-typed source is accepted despite the differing code, whereas the 0x42424242 one above is
  // refused in both directions.
  EXPECT_EQ(0, a.CopyFrom(raw));
  EXPECT_EQ(4u, a.received.size());

  Blob same(20, 0x41414141);
  EXPECT_EQ(0, same.CopyTo(a));
  EXPECT_EQ(20u, a.received.size());
}

TEST_F(FlattenableTest, DefaultCopyHandlesSmallAndLargeObjects) {
  for (uint32 size : {256u, 257u, 5000u}) {
    Blob src(size, 1), dst(0, 1);
    ASSERT_EQ(0, dst.CopyFrom(src));
    ASSERT_EQ(size, dst.received.size());
    // The pattern repeats every 256 bytes: size 257 ends in 0, and size 5000 ends in 4999 mod 256
    // = 135.
    EXPECT_EQ((char)(uint8)(size - 1), dst.received[size - 1]);
  }
}

TEST_F(FlattenableTest, DataIOHelpersRoundTrip) {
  for (uint32 size : {0u, 10u, 300u}) {
    // With 7 bytes per call, the 304 bytes of the largest case need at least 44 writes, so a
    // helper that ignored partial transfers would fail here.
    ChunkIO io(7);
    Blob src(size, 1);
    ASSERT_EQ(0, src.FlattenToDataIO(io, true));
    ASSERT_EQ(size + 4, io.data.size());
    uint32 word;
    memcpy(&word, io.data.data(), 4);
    EXPECT_EQ(size, word);

    Blob dst(0, 1);
    // A size of -1 takes the length from the leading word, with 1000 as the largest length
    // allowed.
    ASSERT_EQ(0, dst.UnflattenFromDataIO(io, -1, 1000));
    EXPECT_EQ(io.data.substr(4), dst.received);
  }
  ChunkIO io(100);
  Blob src(5, 1), dst(0, 1);
  ASSERT_EQ(0, src.FlattenToDataIO(io, false));
  EXPECT_EQ(5u, io.data.size());
  ASSERT_EQ(0, dst.UnflattenFromDataIO(io, 5, 0));  // an explicit size ignores the maximum
  EXPECT_EQ(5u, dst.received.size());
}

TEST_F(FlattenableTest, UnflattenFromDataIORejectsOversizeAndShortInput) {
  ChunkIO io(100);
  const uint32 word = 1000;
  io.data.assign(reinterpret_cast<const char *>(&word), 4);
  io.data.append(1000, 'x');
  Blob dst(0, 1);
  // The announced 1000 bytes exceed the maximum by one.
  EXPECT_EQ(-1, dst.UnflattenFromDataIO(io, -1, 999));
  EXPECT_EQ(4u, io.readPos);  // only the size word was read

  ChunkIO shortIO(100);
  const uint32 ten = 10;
  shortIO.data.assign(reinterpret_cast<const char *>(&ten), 4);
  shortIO.data.append("abc");
  // The size word promises 10 bytes but only 3 follow.
  EXPECT_EQ(-1, dst.UnflattenFromDataIO(shortIO, -1, 100));

  ChunkIO tiny(100);
  tiny.data = "ab";
  EXPECT_EQ(-1, dst.UnflattenFromDataIO(tiny, -1, 100));
}

TEST_F(FlattenableTest, WriteFullyAndReadFullyLoop) {
  ChunkIO io(3);
  const char ten[] = "0123456789";
  EXPECT_EQ(10u, io.WriteFully(ten, 10));
  // Ten bytes in chunks of three take 3 + 3 + 3 + 1, hence four calls.
  EXPECT_EQ(4, io.writes);
  char back[10];
  EXPECT_EQ(10u, io.ReadFully(back, 10));
  EXPECT_EQ(4, io.reads);
  EXPECT_EQ(0, memcmp(back, ten, 10));
  EXPECT_EQ(0u, io.ReadFully(back, 10));  // exhausted: Read gives 0

  ChunkIO stuck(0);
  EXPECT_EQ(0u, stuck.WriteFully(ten, 10));
  // A write that moves nothing must end the loop after one call, or it would never finish.
  EXPECT_EQ(1, stuck.writes);
}

TEST_F(FlattenableTest, GetLengthSeeksBackOrFails) {
  ChunkIO io(100);
  io.data = "abcdef";
  io.pos = 2;
  EXPECT_EQ(6, io.GetLength());
  // Finding the length means seeking to the end, so the old position 2 has to be restored
  // afterwards.
  EXPECT_EQ(2, io.GetPosition());
  io.seekable = false;
  EXPECT_EQ(-1, io.GetLength());
  io.pos = -1;
  EXPECT_EQ(-1, io.GetLength());

  uint64 stamp = 77;
  EXPECT_EQ(-1, io.GetReadByteTimeStamp(0, stamp));
  EXPECT_EQ(77u, stamp);
  EXPECT_EQ((uint64)-1, io.GetOutputStallLimit());
  EXPECT_FALSE(io.HasBufferedOutput());
}

TEST_F(FlattenableTest, ByteBufferHelpers) {
  Blob src(12, 1);
  ByteBuffer buf;
  ASSERT_EQ(0, src.FlattenToByteBuffer(buf));
  EXPECT_EQ(12u, buf.GetNumBytes());
  Blob dst(0, 1);
  ASSERT_EQ(0, dst.UnflattenFromByteBuffer(buf));
  EXPECT_EQ(12u, dst.received.size());
  Ref<ByteBuffer> pooled = src.FlattenToByteBuffer();
  ASSERT_TRUE(pooled());
  EXPECT_TRUE(*pooled() == buf);
}
