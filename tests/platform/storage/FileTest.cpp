/*
 * Checks how BFile opens, reads, writes and resizes files, and what it answers when it cannot. A
 * constructor reports nothing itself, so the tests ask InitCheck before they rely on a file; later
 * calls return a count, a position or a negative status. Content is checked either through the
 * same object or, after Unset, by reading the file afresh.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/storage/Directory.h"
#include "platform/storage/Entry.h"
#include "platform/storage/File.h"
#include "platform/storage/NodeRef.h"
#include "StorageTestUtil.h"

using FileTest = TempFolder;

// The numbers are part of the interface, so a changed constant would silently alter what such a
// caller asks for. Opening at the end adds 0x800 to 0x201 and gives 0xA01.
TEST_F(FileTest, OpenModeValues) {
  // The download writer passes these values as numbers.
  EXPECT_EQ(B_WRITE_ONLY | B_CREATE_FILE, 0x201u);
  EXPECT_EQ(B_WRITE_ONLY | B_CREATE_FILE | B_OPEN_AT_END, 0xA01u);
}

TEST_F(FileTest, CreateAppendEraseAndFailIfExists) {
  BFile missing(Path("f").c_str(), B_READ_ONLY);
  EXPECT_EQ(missing.InitCheck(), B_ENTRY_NOT_FOUND);

  BFile created(Path("f").c_str(), B_WRITE_ONLY | B_CREATE_FILE);
  ASSERT_EQ(created.InitCheck(), B_OK);
  EXPECT_EQ(created.Write("hello", 5), 5);
  created.Unset();

  // Create without erase keeps the content.
  BFile keep(Path("f").c_str(), B_WRITE_ONLY | B_CREATE_FILE);
  ASSERT_EQ(keep.InitCheck(), B_OK);
  keep.Unset();
  EXPECT_EQ(ReadFile("f"), "hello");

  BFile append(Path("f").c_str(), B_WRITE_ONLY | B_CREATE_FILE | B_OPEN_AT_END);
  ASSERT_EQ(append.InitCheck(), B_OK);
  append.Seek(0, SEEK_SET);  // writes still go to the end
  EXPECT_EQ(append.Write(" world", 6), 6);
  append.Unset();
  EXPECT_EQ(ReadFile("f"), "hello world");

  // The flag wins over plain creation, which accepted the same file above, and the refused open
  // must leave the content alone.
  BFile exclusive(Path("f").c_str(), B_WRITE_ONLY | B_CREATE_FILE | B_FAIL_IF_EXISTS);
  EXPECT_EQ(exclusive.InitCheck(), B_FILE_EXISTS);
  EXPECT_EQ(ReadFile("f"), "hello world");

  BFile erase(Path("f").c_str(), B_READ_WRITE | B_CREATE_FILE | B_ERASE_FILE);
  ASSERT_EQ(erase.InitCheck(), B_OK);
  off_t size = -1;
  EXPECT_EQ(erase.GetSize(&size), B_OK);
  EXPECT_EQ(size, 0);
}

TEST_F(FileTest, ReadWriteSeekAndSize) {
  BFile f(Path("data").c_str(), B_READ_WRITE | B_CREATE_FILE);
  ASSERT_EQ(f.InitCheck(), B_OK);
  EXPECT_TRUE(f.IsReadable());
  EXPECT_TRUE(f.IsWritable());
  EXPECT_EQ(f.Write("0123456789", 10), 10);
  EXPECT_EQ(f.Position(), 10);
  EXPECT_EQ(f.Seek(2, SEEK_SET), 2);
  char buf[16] = {};
  EXPECT_EQ(f.Read(buf, 3), 3);
  EXPECT_STREQ(buf, "234");
  // One before the end of 10 bytes is position 9, so a read of 16 gets the single byte left, and
  // the next read gets 0.
  EXPECT_EQ(f.Seek(-1, SEEK_END), 9);
  EXPECT_EQ(f.Read(buf, 16), 1);
  EXPECT_EQ(f.Read(buf, 16), 0);  // end of file

  // One byte at offset 20 makes the size 21, and offsets 10 to 19 read as zeros. The gap buffer
  // starts as 'x' so that a read which stored nothing would be noticed.
  EXPECT_EQ(f.WriteAt(20, "Z", 1), 1);  // leaves a gap
  off_t size = 0;
  EXPECT_EQ(f.GetSize(&size), B_OK);
  EXPECT_EQ(size, 21);
  char gap[2] = {'x', 'x'};
  EXPECT_EQ(f.ReadAt(10, gap, 2), 2);
  EXPECT_EQ(gap[0], 0);
  EXPECT_EQ(f.SetSize(4), B_OK);
  EXPECT_EQ(f.GetSize(&size), B_OK);
  EXPECT_EQ(size, 4);
  EXPECT_EQ(f.ReadAt(-1, buf, 1), B_BAD_VALUE);
  // 99 is no valid seek mode, so the call must not return the position 0 as if it had moved.
  EXPECT_NE(f.Seek(0, 99), 0);

  BFile readOnly(Path("data").c_str(), B_READ_ONLY);
  EXPECT_FALSE(readOnly.IsWritable());
  EXPECT_LT(readOnly.Write("x", 1), 0);
}

TEST_F(FileTest, OnlyRegularFilesOpen) {
  BFile folder(dir.c_str(), B_READ_ONLY);
  EXPECT_EQ(folder.InitCheck(), B_IS_A_DIRECTORY);
  // A fifo would block an ordinary open; it is refused at once.
  ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);
  BFile pipe(Path("pipe").c_str(), B_READ_ONLY);
  EXPECT_NE(pipe.InitCheck(), B_OK);
}

TEST_F(FileTest, OpensThroughFoldersAndRefs) {
  BDirectory folder(dir.c_str());
  BFile f;
  ASSERT_EQ(folder.CreateFile("made", &f), B_OK);
  EXPECT_EQ(f.Write("abc", 3), 3);
  // The last argument makes an existing file an error, and NULL shows that the caller need not
  // take the opened file.
  EXPECT_EQ(folder.CreateFile("made", NULL, true), B_FILE_EXISTS);
  BEntry entry(&folder, "made");
  entry_ref ref;
  ASSERT_EQ(entry.GetRef(&ref), B_OK);
  // The file is still open for writing in f, so the three bytes must be visible to a second object
  // without a close.
  BFile byRef(&ref, B_READ_ONLY);
  char buf[4] = {};
  EXPECT_EQ(byRef.Read(buf, 3), 3);
  EXPECT_STREQ(buf, "abc");
  BFile copy(byRef);
  EXPECT_EQ(copy.InitCheck(), B_OK);
  time_t mtime = 0;
  EXPECT_EQ(copy.GetModificationTime(&mtime), B_OK);
  EXPECT_GT(mtime, 0);
}

TEST_F(FileTest, StatAccessorsRefuseNullOutputsAndKeepThemOnFailure) {
  WriteFile("a.txt", "12345");
  BFile file(Path("a.txt").c_str(), B_READ_ONLY);
  off_t size = -7;
  ASSERT_EQ(file.GetSize(&size), B_OK);
  EXPECT_EQ(size, 5);
  time_t mtime = 0;
  EXPECT_EQ(file.GetModificationTime(&mtime), B_OK);
  EXPECT_NE(mtime, 0);
  // The file is open, so these failures come from the NULL outputs alone; the unset file below
  // gives B_NO_INIT instead.
  EXPECT_EQ(file.GetSize(NULL), B_BAD_VALUE);
  EXPECT_EQ(file.GetNodeRef(NULL), B_BAD_VALUE);
  EXPECT_EQ(file.GetModificationTime((time_t*)NULL), B_BAD_VALUE);

  BFile unset;
  // The outputs get values that no successful call here would give, so the checks at the end can
  // tell that a failed call wrote nothing.
  size = -7;
  node_ref node(3, 4);
  mtime = 99;
  EXPECT_EQ(unset.GetSize(&size), B_NO_INIT);
  EXPECT_EQ(unset.GetNodeRef(&node), B_NO_INIT);
  EXPECT_EQ(unset.GetModificationTime(&mtime), B_NO_INIT);
  EXPECT_EQ(size, -7);
  EXPECT_EQ(node, node_ref(3, 4));
  EXPECT_EQ(mtime, 99);
}
