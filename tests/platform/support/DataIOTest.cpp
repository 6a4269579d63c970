/*
 * Runs one BMallocIO through writes, reads, seeks and resizing, so later checks depend on the
 * length and position left by earlier ones. A second, empty object covers the exact-length calls.
 */
#include <gtest/gtest.h>

#include <string.h>

#include "platform/support/DataIO.h"

TEST(MallocIO, ReadsWritesSeeksAndGrows) {
  BMallocIO io;
  // With blocks of 4, the first write of 5 bytes already needs more than one block.
  io.SetBlockSize(4);
  ASSERT_EQ(5, io.Write("hello", 5));
  EXPECT_EQ(5, io.Position());
  EXPECT_EQ(5u, io.BufferLength());
  ASSERT_EQ(0, io.Seek(0, SEEK_SET));
  char buf[16] = {};
  EXPECT_EQ(5, io.Read(buf, sizeof(buf)));  // short read at the end
  EXPECT_STREQ("hello", buf);
  EXPECT_EQ(0, io.Read(buf, sizeof(buf)));

  // Writing past the end leaves a zero-filled gap.
  ASSERT_EQ(2, io.WriteAt(8, "xy", 2));
  // The data ended at 5 and the write began at 8, so bytes 5 to 7 are zero and the length is 8 + 2
  // = 10.
  ASSERT_EQ(10u, io.BufferLength());
  EXPECT_EQ(0, memcmp(io.Buffer(), "hello\0\0\0xy", 10));
  EXPECT_EQ(2, io.ReadAt(8, buf, 2));
  EXPECT_EQ(0, io.ReadAt(50, buf, 2));

  // 10 - 3 = 7, then 7 + 1 = 8; going back 100 would be negative, so it is refused and the
  // position stays at 8.
  EXPECT_EQ(7, io.Seek(-3, SEEK_END));
  EXPECT_EQ(8, io.Seek(1, SEEK_CUR));
  EXPECT_LT(io.Seek(-100, SEEK_CUR), 0);
  EXPECT_EQ(8, io.Position());

  ASSERT_EQ(B_OK, io.SetSize(3));
  off_t size = 0;
  ASSERT_EQ(B_OK, io.GetSize(&size));
  EXPECT_EQ(3, size);
  EXPECT_EQ(0, io.Read(buf, 1));  // the position is now past the end
  EXPECT_NE(B_OK, io.SetSize(-1));

  BMallocIO empty;
  EXPECT_NE(B_OK, empty.ReadExactly(buf, 1));
  ASSERT_EQ(B_OK, empty.WriteExactly("ab", 2));
  empty.Seek(0, SEEK_SET);
  ASSERT_EQ(B_OK, empty.ReadExactly(buf, 2));
  EXPECT_EQ(0, memcmp(buf, "ab", 2));
}
