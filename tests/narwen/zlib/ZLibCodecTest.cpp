// The block codec and whole-message compression.
#include "narwen/zlib/ZLibCodec.h"

#include <string.h>
#include <zlib.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "narwen/system/SetupSystem.h"
#include "narwen/zlib/ZLibUtilityFunctions.h"
#include "tests/TestSetup.h"

using namespace narwen;

namespace {

// The shared codecs are used under the global lock, which the setup object publishes.
::testing::Environment *const _env = ::testing::AddGlobalTestEnvironment(new testsetup::SetupEnvironment);

ByteBufferRef Bytes(uint32 n, uint32 seed, bool noisy = false) {
  ByteBufferRef b = GetByteBufferFromPool(n);
  uint32 x = seed + 1;
  for (uint32 i = 0; i < n; i++) {
    x = x * 1103515245u + 12345u;
    b()->GetBuffer()[i] = noisy ? (uint8)(x >> 24) : (uint8)('a' + (i * 7 + seed) % 19);
  }
  return b;
}

uint32 LE32(const uint8 *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32)p[3] << 24); }

MessageRef SampleMessage(uint32 what, uint32 repeat) {
  MessageRef m = GetMessageFromPool(what);
  for (uint32 i = 0; i < repeat; i++) {
    m()->AddString("file", "some/shared/folder/file name that repeats.mp3");
    m()->AddInt64("size", 1234567 + i);
  }
  return m;
}

}  // namespace

TEST(ZLibCodec, IndependentBlockRoundTrip) {
  ZLibCodec c(6);
  ByteBufferRef raw = Bytes(1000, 1);
  ByteBufferRef block = c.Deflate(*raw(), true);
  ASSERT_TRUE(block());
  const uint8 zlic[4] = {0x63, 0x69, 0x6C, 0x7A};
  EXPECT_EQ(memcmp(block()->GetBuffer(), zlic, 4), 0);
  EXPECT_EQ(LE32(block()->GetBuffer() + 4), 1000u);
  EXPECT_EQ(block()->GetNumAllocatedBytes(), block()->GetNumBytes());  // trimmed
  bool independent = false;
  EXPECT_EQ(c.GetInflatedSize(*block(), &independent), 1000);
  EXPECT_TRUE(independent);

  ZLibCodec fresh(0);  // any level expands any block
  ByteBufferRef back = fresh.Inflate(*block());
  ASSERT_TRUE(back());
  EXPECT_TRUE(*back() == *raw());
  // An independent block expands again on a codec that already used its stream.
  ByteBufferRef again = fresh.Inflate(*block());
  ASSERT_TRUE(again());
  EXPECT_TRUE(*again() == *raw());
}

TEST(ZLibCodec, DependentBlocksNeedTheirPredecessors) {
  ZLibCodec c(5);
  ByteBufferRef r1 = Bytes(3000, 2), r2 = Bytes(3000, 2);
  ByteBufferRef b1 = c.Deflate(*r1(), false), b2 = c.Deflate(*r2(), false);
  ASSERT_TRUE(b1() && b2());
  const uint8 zlib[4] = {0x62, 0x69, 0x6C, 0x7A};
  EXPECT_EQ(memcmp(b2()->GetBuffer(), zlib, 4), 0);
  EXPECT_LT(b2()->GetNumBytes(), b1()->GetNumBytes());  // the second refers back to the first

  ZLibCodec d(5);
  ByteBufferRef x1 = d.Inflate(*b1()), x2 = d.Inflate(*b2());
  ASSERT_TRUE(x1() && x2());
  EXPECT_TRUE(*x1() == *r1());
  EXPECT_TRUE(*x2() == *r2());

  ZLibCodec lone(5);
  EXPECT_FALSE(lone.Inflate(*b2())());
}

TEST(ZLibCodec, InflatedSizeOfBadHeaders) {
  ZLibCodec c(1);
  ByteBufferRef seven = GetByteBufferFromPool(7);
  memset(seven()->GetBuffer(), 0, 7);
  EXPECT_EQ(c.GetInflatedSize(*seven()), -1);
  ByteBufferRef zlid = GetByteBufferFromPool(12);
  memset(zlid()->GetBuffer(), 0, 12);
  memcpy(zlid()->GetBuffer(), "dilz", 4);  // 'zlid' little-endian
  EXPECT_EQ(c.GetInflatedSize(*zlid()), -1);
  ByteBufferRef empty = GetByteBufferFromPool(0);
  EXPECT_EQ(c.GetInflatedSize(*empty()), -1);
  EXPECT_FALSE(c.Deflate(*empty(), true)());
  EXPECT_FALSE(c.Inflate(*zlid())());
}

// A raw size above the caller's bound is refused before anything is allocated or inflated;
// a block whose data does not match its raw size, or carries extra bytes, is refused.
TEST(ZLibCodec, InflateChecksSizesAndConsumption) {
  ZLibCodec c(9);
  ByteBufferRef raw = Bytes(5000, 3);
  ByteBufferRef block = c.Deflate(*raw(), true);
  ASSERT_TRUE(block());
  ZLibCodec d(6);
  EXPECT_FALSE(d.Inflate(*block(), 4999)());
  EXPECT_TRUE(d.Inflate(*block(), 5000)());

  // Announce one byte more than the data holds.
  ByteBufferRef lying = GetByteBufferFromPool(block()->GetNumBytes(), block()->GetBuffer());
  lying()->GetBuffer()[4] = (uint8)((5001) & 0xFF);
  lying()->GetBuffer()[5] = (uint8)((5001) >> 8);
  EXPECT_FALSE(d.Inflate(*lying())());
  // Extra bytes after the compressed data.
  ByteBufferRef padded = GetByteBufferFromPool(block()->GetNumBytes() + 4, NULL);
  memcpy(padded()->GetBuffer(), block()->GetBuffer(), block()->GetNumBytes());
  memset(padded()->GetBuffer() + block()->GetNumBytes(), 0x11, 4);
  EXPECT_FALSE(d.Inflate(*padded())());
  // A raw size of 0 or of 2 GiB is no block.
  ByteBufferRef zero = GetByteBufferFromPool(block()->GetNumBytes(), block()->GetBuffer());
  memset(zero()->GetBuffer() + 4, 0, 4);
  EXPECT_FALSE(d.Inflate(*zero())());
  zero()->GetBuffer()[7] = 0x80;
  EXPECT_EQ(d.GetInflatedSize(*zero()), -1);
}

// Incompressible input of many sizes, every level: the output room from deflateBound always
// suffices and the blocks expand with plain zlib.
TEST(ZLibCodec, AllLevelsAndSizesInteroperateWithZlib) {
  for (int32 level = 0; level <= 9; level++) {
    ZLibCodec c(level);
    z_stream zs;
    memset(&zs, 0, sizeof(zs));
    ASSERT_EQ(inflateInit(&zs), Z_OK);
    for (uint32 n : {1u, 2u, 31u, 1000u, 65535u, 65536u, 200000u}) {
      SCOPED_TRACE(testing::Message() << "level " << level << " size " << n);
      ByteBufferRef raw = Bytes(n, n + level, true);
      ByteBufferRef block = c.Deflate(*raw(), false);
      ASSERT_TRUE(block());
      std::string out(n, '\0');
      zs.next_in = block()->GetBuffer() + 8;
      zs.avail_in = block()->GetNumBytes() - 8;
      zs.next_out = (Bytef *)&out[0];
      zs.avail_out = n;
      ASSERT_EQ(inflate(&zs, Z_SYNC_FLUSH), Z_OK);
      EXPECT_EQ(zs.avail_in, 0u);
      EXPECT_EQ(zs.avail_out, 0u);
      EXPECT_EQ(memcmp(out.data(), raw()->GetBuffer(), n), 0);
    }
    inflateEnd(&zs);
  }
  EXPECT_EQ(ZLibCodec(12).GetCompressionLevel(), 9);
  EXPECT_EQ(ZLibCodec(-3).GetCompressionLevel(), 0);
}

TEST(ZLibUtility, SharedCodecsClampTheLevel) {
  Mutex *lock = GetGlobalNarwenLock();
  ASSERT_NE(lock, nullptr);
  ASSERT_EQ(lock->Lock(), B_OK);
  EXPECT_EQ(GetZLibCodec(12), GetZLibCodec(9));
  EXPECT_EQ(GetZLibCodec(-3), GetZLibCodec(0));
  EXPECT_EQ(GetZLibCodec(4)->GetCompressionLevel(), 4);
  lock->Unlock();
}

TEST(ZLibUtility, DeflateAndInflateMessages) {
  EXPECT_STREQ(NARWEN_ZLIB_FIELD_NAME_STRING.Cstr(), "_zlib");

  // Small: the compressed copy is larger, so the message itself comes back unless forced.
  MessageRef small = GetMessageFromPool('smal');
  small()->AddInt32("a", 1);
  small()->AddString("b", "c");
  EXPECT_EQ(DeflateMessage(small, 6, false)(), small());
  MessageRef forced = DeflateMessage(small, 6, true);
  ASSERT_TRUE(forced());
  EXPECT_NE(forced(), small());
  EXPECT_EQ(forced()->what, small()->what);
  EXPECT_EQ(forced()->CountNames(), 1u);
  uint32 type = 0;
  ASSERT_EQ(forced()->GetInfo("_zlib", &type), B_OK);
  EXPECT_EQ(type, (uint32)B_RAW_TYPE);
  MessageRef back = InflateMessage(forced);
  ASSERT_TRUE(back());
  EXPECT_TRUE(*back() == *small());

  // Large and repetitive: compressed without forcing, and it survives flattening.
  MessageRef big = SampleMessage('list', 200);
  MessageRef z = DeflateMessage(big, 9, false);
  ASSERT_TRUE(z());
  EXPECT_NE(z(), big());
  EXPECT_LT(z()->FlattenedSize(), big()->FlattenedSize());
  MessageRef wire = GetMessageFromPool();
  ByteBufferRef flat = z()->FlattenToByteBuffer();
  ASSERT_EQ(wire()->Unflatten(flat()->GetBuffer(), flat()->GetNumBytes()), B_OK);
  MessageRef big2 = InflateMessage(wire);
  ASSERT_TRUE(big2());
  EXPECT_TRUE(*big2() == *big());

  // Already compressed / nothing to expand: unchanged. Null in, null out.
  EXPECT_EQ(DeflateMessage(z, 6)(), z());
  EXPECT_EQ(InflateMessage(big)(), big());
  EXPECT_FALSE(DeflateMessage(MessageRef(), 6)());
  EXPECT_FALSE(InflateMessage(MessageRef())());
}

TEST(ZLibUtility, InflateMessageEdgeCases) {
  // The result takes the what code of the compressed message.
  MessageRef m = SampleMessage('orig', 5);
  MessageRef z = DeflateMessage(m, 3, true);
  ASSERT_TRUE(z());
  z()->what = 'renm';
  MessageRef back = InflateMessage(z);
  ASSERT_TRUE(back());
  EXPECT_EQ(back()->what, (uint32)'renm');

  // Bounded: a block expanding beyond the bound gives nothing.
  EXPECT_FALSE(InflateMessage(z, m()->FlattenedSize() - 1)());
  EXPECT_TRUE(InflateMessage(z, m()->FlattenedSize())());

  // "_zlib" that is a nested message, or a raw block that is garbage: failure.
  MessageRef nested = GetMessageFromPool('nest');
  nested()->AddMessage("_zlib", GetMessageFromPool('in'));
  EXPECT_FALSE(InflateMessage(nested)());
  MessageRef junk = GetMessageFromPool('junk');
  junk()->AddData("_zlib", B_RAW_TYPE, "zlibzlibzlibzlib", 16);
  EXPECT_FALSE(InflateMessage(junk)());
  // A "_zlib" of another kind is not a flattened field: unchanged.
  MessageRef other = GetMessageFromPool('othr');
  other()->AddInt32("_zlib", 5);
  EXPECT_EQ(InflateMessage(other)(), other());
  EXPECT_EQ(DeflateMessage(other, 6)(), other());
}

// A caller's own codec makes the very block the shared codec of its level makes, even after it
// compressed other data in between, and several threads may do so at once.
TEST(ZLibUtility, OwnCodecsGiveTheSharedCodecsBlocks) {
  auto blockOf = [](const MessageRef &m) {
    Ref<FlatCountable> fc;
    if (m() == NULL || m()->FindFlat(NARWEN_ZLIB_FIELD_NAME_STRING, 0, fc) != B_OK) return std::string("<none>");
    const ByteBuffer *b = dynamic_cast<const ByteBuffer *>(fc());
    return b ? std::string((const char *)b->GetBuffer(), b->GetNumBytes()) : std::string("<not bytes>");
  };
  std::vector<MessageRef> messages;
  for (int i = 0; i < 40; i++) {
    MessageRef m = GetMessageFromPool(0);
    ASSERT_EQ(B_OK, m()->AddInt64("kelvara:File Size", i * 1000));
    ASSERT_EQ(B_OK, m()->AddString("kelvara:Path", String("folder/") + String(std::to_string(i).c_str())));
    ASSERT_EQ(B_OK, m()->AddString("text", String(std::string((size_t)(i * 37), 'x').c_str())));
    messages.push_back(m);
  }
  std::vector<std::string> shared;
  for (const MessageRef &m : messages) shared.push_back(blockOf(DeflateMessage(m, 9, true)));
  std::vector<std::thread> threads;
  std::vector<std::vector<std::string> > own(3);
  for (size_t t = 0; t < own.size(); t++) {
    threads.emplace_back([&, t] {
      ZLibCodec codec(9);
      for (const MessageRef &m : messages) {
        (void)codec.Deflate((const uint8 *)"between", 7, false);  // a dependent block in between
        own[t].push_back(blockOf(DeflateMessage(m, codec, true)));
      }
    });
  }
  for (std::thread &t : threads) t.join();
  for (const std::vector<std::string> &o : own) EXPECT_TRUE(o == shared);
  // The rules of the shared form hold: unchanged when already compressed, not forced and larger.
  ZLibCodec codec(9);
  MessageRef packed = DeflateMessage(messages[0], codec, true);
  EXPECT_EQ(DeflateMessage(packed, codec, true)(), packed());
  EXPECT_EQ(DeflateMessage(messages[0], codec, false)(), messages[0]());
  EXPECT_FALSE(DeflateMessage(MessageRef(), codec)());
  MessageRef back = InflateMessage(packed);
  ASSERT_TRUE(back() != NULL);
  EXPECT_TRUE(*back() == *messages[0]());
}
