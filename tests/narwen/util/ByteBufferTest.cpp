/*
 * Exercises a byte buffer that keeps a count of valid bytes apart from the size of the block
 * holding them. The tests resize, trim, overwrite, compare, swap, hand over and recycle buffers,
 * then check both sizes and the content. Comparing block addresses shows whether storage was kept,
 * replaced or passed on. Buffers live on the stack except in the pool tests, where references
 * return them for reuse.
 */
#include <gtest/gtest.h>

#include <string.h>

#include "narwen/system/SetupSystem.h"
#include "narwen/util/ByteBuffer.h"

using namespace narwen;

namespace {

class ByteBufferTest : public ::testing::Test {
 protected:
  // Google Test builds a new fixture for each test, so this is set up before the test body and
  // torn down after the body's local buffers are gone.
  CompleteSetupSystem _css;
};

const uint8 *Bytes(const char *s) { return reinterpret_cast<const uint8 *>(s); }

// Forwards to the C heap and counts calls, which shows whether a buffer's block came from this
// strategy and went back to it. The old size can be ignored because realloc() preserves the
// content itself.
struct CountingStrategy : public IMemoryAllocationStrategy {
  void *AllocateBytes(uint32 size) override { allocs++; return malloc(size); }
  void *ReallocateBytes(void *old, uint32 newSize, uint32, bool) override {
    reallocs++;
    return realloc(old, newSize);
  }
  void FreeBytes(void *buf, uint32) override { frees++; free(buf); }
  int allocs = 0, reallocs = 0, frees = 0;
};

}  // namespace

TEST_F(ByteBufferTest, SetNumBytesGrowsButNeverShrinks) {
  ByteBuffer b(100);
  const uint8 *block = b.GetBuffer();
  // Ten bytes fit in the 100 allocated, so only the valid count changes.
  ASSERT_EQ(0, b.SetNumBytes(10, false));
  EXPECT_EQ(block, b.GetBuffer());
  EXPECT_EQ(10u, b.GetNumBytes());
  EXPECT_EQ(100u, b.GetNumAllocatedBytes());

  ByteBuffer abc(3, Bytes("abc"));
  ASSERT_EQ(0, abc.SetNumBytes(200, true));
  EXPECT_EQ(200u, abc.GetNumBytes());
  EXPECT_EQ(0, memcmp(abc.GetBuffer(), "abc", 3));
}

TEST_F(ByteBufferTest, FreeExtraBytesShrinksToTheValidCount) {
  ByteBuffer b(50);
  // No valid bytes remain but 50 are still allocated, so trimming must give up the whole block.
  b.SetNumBytes(0, false);
  EXPECT_EQ(0, b.FreeExtraBytes());
  EXPECT_EQ(0u, b.GetNumAllocatedBytes());
  ByteBuffer c(3, Bytes("xyz"));
  // Growing to 200 and returning to 3 leaves spare room; without it there would be nothing to
  // trim.
  c.SetNumBytes(200, true);
  c.SetNumBytes(3, true);
  EXPECT_EQ(0, c.FreeExtraBytes());
  EXPECT_EQ(3u, c.GetNumAllocatedBytes());
  EXPECT_EQ(0, memcmp(c.GetBuffer(), "xyz", 3));
}

TEST_F(ByteBufferTest, SetBufferFromInsideItsOwnBlock) {
  // Shrinking to a tail of the current content.
  ByteBuffer b(10, Bytes("0123456789"));
  // Source and destination overlap: bytes 4 to 9 move to 0 to 5 within one block.
  ASSERT_EQ(0, b.SetBuffer(6, b.GetBuffer() + 4));
  EXPECT_EQ(6u, b.GetNumBytes());
  EXPECT_EQ(0, memcmp(b.GetBuffer(), "456789", 6));

  // The whole content onto itself.
  ASSERT_EQ(0, b.SetBuffer(b.GetNumBytes(), b.GetBuffer()));
  EXPECT_EQ(0, memcmp(b.GetBuffer(), "456789", 6));

  // Unflatten from itself goes through the same path.
  ASSERT_EQ(0, b.UnflattenFromByteBuffer(b));
  EXPECT_EQ(0, memcmp(b.GetBuffer(), "456789", 6));

  // Growing beyond the block: the old block must not be freed before it is copied.
  ByteBuffer g(4, Bytes("abcd"));
  ASSERT_EQ(0, g.SetBuffer(64, g.GetBuffer()));
  EXPECT_EQ(64u, g.GetNumBytes());
  EXPECT_EQ(0, memcmp(g.GetBuffer(), "abcd", 4));
}

TEST_F(ByteBufferTest, Equality) {
  ByteBuffer a(3, Bytes("abc")), b(3, Bytes("abc")), d(3, Bytes("abd"));
  b.SetNumBytes(300, true);
  b.SetNumBytes(3, true);
  EXPECT_TRUE(a == b);  // allocation sizes differ
  EXPECT_TRUE(a != d);
  EXPECT_TRUE(a == a);
  EXPECT_TRUE(ByteBuffer() == ByteBuffer());
  // A matching prefix is not enough: 2 valid bytes differ from 3.
  ByteBuffer shorter(2, Bytes("ab"));
  EXPECT_FALSE(a == shorter);
}

TEST_F(ByteBufferTest, AssignmentCopyAndSwap) {
  CountingStrategy s;  // outlives the buffers that use it
  ByteBuffer a(3, Bytes("abc"));
  ByteBuffer &self = a;
  a = self;
  EXPECT_EQ(3u, a.GetNumBytes());
  EXPECT_EQ(0, memcmp(a.GetBuffer(), "abc", 3));

  ByteBuffer copy(a);
  EXPECT_TRUE(copy == a);
  EXPECT_NE(copy.GetBuffer(), a.GetBuffer());

  ByteBuffer other(0, NULL, &s);
  other.SetBuffer(2, Bytes("xy"));
  // The strategy must travel with its block, or each block would later be freed by the wrong
  // allocator.
  a.SwapContents(other);
  EXPECT_EQ(&s, a.GetMemoryAllocationStrategy());
  EXPECT_EQ(NULL, other.GetMemoryAllocationStrategy());
  EXPECT_EQ(0, memcmp(a.GetBuffer(), "xy", 2));
  EXPECT_EQ(0, memcmp(other.GetBuffer(), "abc", 3));
  // Releases the block now, so the free is counted before the destructors run.
  a.Clear(true);
  EXPECT_EQ(1, s.allocs);
  EXPECT_GE(s.frees, 1);
}

TEST_F(ByteBufferTest, AdoptAndReleaseBuffer) {
  ByteBuffer b;
  uint8 *block = static_cast<uint8 *>(malloc(5));
  memcpy(block, "hello", 5);
  b.AdoptBuffer(5, block);
  EXPECT_EQ(block, b.GetBuffer());
  EXPECT_EQ(5u, b.GetNumBytes());
  // Ownership returns to the caller, hence the free() below.
  uint8 *back = b.ReleaseBuffer();
  EXPECT_EQ(block, back);
  EXPECT_EQ(NULL, b.GetBuffer());
  EXPECT_EQ(0u, b.GetNumAllocatedBytes());
  free(back);
}

TEST_F(ByteBufferTest, PooledBuffersKeepSmallStorage) {
  // Up to 100 valid bytes the block survives recycling; beyond that it is freed.
  struct Case {
    uint32 size;
    bool keepsBlock;
  } cases[] = {{100, true}, {101, false}};
  for (const Case &c : cases) {
    // An emptied pool makes the object released by the inner scope the one handed out next.
    GetByteBufferPool()->FlushCachedObjects();
    ByteBuffer *raw;
    {
      Ref<ByteBuffer> r = GetByteBufferFromPool(c.size);
      ASSERT_TRUE(r());
      raw = r();
    }
    Ref<ByteBuffer> again = GetByteBufferFromPool(0);
    ASSERT_EQ(raw, again());
    EXPECT_EQ(0u, again()->GetNumBytes());
    EXPECT_EQ(c.keepsBlock, again()->GetBuffer() != NULL) << c.size;
    // Size 100 comes back with 0 valid but 100 allocated bytes; size 101 comes back with neither.
    EXPECT_EQ(c.keepsBlock ? c.size : 0u, again()->GetNumAllocatedBytes());
  }
}

TEST_F(ByteBufferTest, PoolFunctions) {
  Ref<ByteBuffer> empty = GetByteBufferFromPool(0);
  ASSERT_TRUE(empty());
  EXPECT_EQ(0u, empty()->GetNumBytes());

  Ref<ByteBuffer> src = GetByteBufferFromPool(5, Bytes("hello"));
  ASSERT_TRUE(src());
  Ref<ByteBuffer> copy = GetByteBufferFromPool(*src());
  ASSERT_TRUE(copy());
  EXPECT_NE(src(), copy());
  EXPECT_TRUE(*src() == *copy());
}

TEST_F(ByteBufferTest, CopyFromAcceptsAnyFlattenable) {
  ByteBuffer a(3, Bytes("abc")), b;
  EXPECT_TRUE(b.AllowsTypeCode(0x12345678));
  EXPECT_EQ(0, b.CopyFrom(a));
  EXPECT_TRUE(a == b);
  EXPECT_EQ(0, b.CopyFrom(b));
  EXPECT_EQ(NARWEN_RAW_TYPE, b.TypeCode());
  // Equality with the source shows that flattening adds no header around the bytes.
  Ref<ByteBuffer> flat = a.FlattenToByteBuffer();
  ASSERT_TRUE(flat());
  EXPECT_TRUE(*flat() == a);
}
