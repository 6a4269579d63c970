/*
 * Checks how paths are normalised and how entries and references name things in the file system.
 * The path tests compare text only, while the entry tests use files and links in the temporary
 * folder. An entry stands for a name in an existing folder, whether or not anything has that name
 * yet. A reference holds the same as device, folder inode and leaf name, and turns back into a
 * path only when that folder is known.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/storage/Directory.h"
#include "platform/storage/Entry.h"
#include "platform/storage/NodeRef.h"
#include "platform/storage/Path.h"
#include "StorageTestUtil.h"

// The leaf is joined on before ".." is resolved, so "/a/b" with "../x" becomes "/a/x". A ".." at
// the root stays at the root, and doubled or trailing slashes go away.
TEST(PathTest, NormalisesAbsolutePaths) {
  struct Case {
    const char* path;
    const char* leaf;
    const char* expected;
  } cases[] = {
      {"/a/./b/../c", NULL, "/a/c"},
      {"//a///b/", NULL, "/a/b"},
      {"/a/b", "c/d", "/a/b/c/d"},
      {"/a/b", "../x", "/a/x"},
      {"/..", NULL, "/"},
      {"/", NULL, "/"},
  };
  for (const Case& c : cases) {
    BPath p(c.path, c.leaf);
    ASSERT_EQ(p.InitCheck(), B_OK) << c.path;
    EXPECT_STREQ(p.Path(), c.expected) << c.path;
  }
}

TEST(PathTest, AppendLeafAndParent) {
  BPath p("/usr/share");
  EXPECT_EQ(p.Append("doc"), B_OK);
  EXPECT_STREQ(p.Path(), "/usr/share/doc");
  EXPECT_STREQ(p.Leaf(), "doc");
  EXPECT_NE(p.Append("/etc"), B_OK);  // absolute paths are not appended
  EXPECT_STREQ(p.Path(), "/usr/share/doc");
  BPath parent;
  ASSERT_EQ(p.GetParent(&parent), B_OK);
  EXPECT_STREQ(parent.Path(), "/usr/share");
  BPath root("/");
  EXPECT_NE(root.GetParent(&parent), B_OK);
  // Setting a path from its own buffer works.
  p.SetTo(p.Path(), "x");
  EXPECT_STREQ(p.Path(), "/usr/share/doc/x");
  BPath empty;
  EXPECT_NE(empty.InitCheck(), B_OK);
  EXPECT_EQ(empty.Path(), nullptr);
}

using EntryTest = TempFolder;

TEST_F(EntryTest, EntriesNeedNotExistButTheirFolderMust) {
  BEntry missing(Path("nothing.txt").c_str());
  EXPECT_EQ(missing.InitCheck(), B_OK);
  EXPECT_FALSE(missing.Exists());
  // Here the folder "no/such" is missing, not just the file, so there is nothing to hold the name.
  BEntry orphan(Path("no/such/file").c_str());
  EXPECT_NE(orphan.InitCheck(), B_OK);

  WriteFile("a.txt", "hello");
  BEntry file(Path("a.txt").c_str());
  EXPECT_TRUE(file.Exists());
  EXPECT_TRUE(file.IsFile());
  EXPECT_FALSE(file.IsDirectory());
  char name[B_FILE_NAME_LENGTH];
  ASSERT_EQ(file.GetName(name), B_OK);
  EXPECT_STREQ(name, "a.txt");
  off_t size = 0;
  ASSERT_EQ(file.GetSize(&size), B_OK);
  EXPECT_EQ(size, 5);
  BEntry parent;
  ASSERT_EQ(file.GetParent(&parent), B_OK);
  EXPECT_STREQ(parent.Path(), dir.c_str());
  EXPECT_TRUE(parent.IsDirectory());
}

TEST_F(EntryTest, LinksAreFollowedOnlyWhenAsked) {
  WriteFile("target", "x");
  ASSERT_EQ(symlink(Path("target").c_str(), Path("link").c_str()), 0);
  BEntry plain(Path("link").c_str(), false);
  EXPECT_TRUE(plain.IsSymLink());
  EXPECT_STREQ(plain.Path(), Path("link").c_str());
  BEntry followed(Path("link").c_str(), true);
  // Following happens when the entry is made: its path is then the target's, and nothing in it
  // refers to the link any more.
  EXPECT_TRUE(followed.IsFile());
  EXPECT_STREQ(followed.Path(), Path("target").c_str());
  // A dangling link still gives an entry: the link itself.
  ASSERT_EQ(symlink(Path("gone").c_str(), Path("dangling").c_str()), 0);
  BEntry dangling(Path("dangling").c_str(), true);
  EXPECT_EQ(dangling.InitCheck(), B_OK);
  EXPECT_TRUE(dangling.IsSymLink());
}

TEST_F(EntryTest, RefsCompareAndResolveThroughTheFolderRegistry) {
  WriteFile("f", "1");
  BEntry entry(Path("f").c_str());
  entry_ref ref;
  ASSERT_EQ(entry.GetRef(&ref), B_OK);
  EXPECT_STREQ(ref.path(), Path("f").c_str());
  EXPECT_STREQ(ref.name, "f");

  // Written with "./" to show that two spellings of one path give equal references.
  BEntry again(Path("./f").c_str());
  entry_ref ref2;
  ASSERT_EQ(again.GetRef(&ref2), B_OK);
  EXPECT_TRUE(ref == ref2);

  // A reference made from (device, folder node, name), as node-monitor messages give them,
  // resolves once the folder has been opened.
  BDirectory folder(dir.c_str());
  ASSERT_EQ(folder.InitCheck(), B_OK);
  node_ref folderNode;
  ASSERT_EQ(folder.GetNodeRef(&folderNode), B_OK);
  entry_ref rebuilt(folderNode.device, folderNode.node, "f");
  EXPECT_STREQ(rebuilt.path(), Path("f").c_str());
  EXPECT_TRUE(rebuilt == ref);
  BEntry fromRef(&rebuilt);
  EXPECT_TRUE(fromRef.Exists());

  entry_ref other(folderNode.device, folderNode.node, "g");
  EXPECT_FALSE(other == ref);
  // No folder opened here has this inode number, so the reference has no path, and an entry made
  // from it must fail and not fall back to some other folder.
  entry_ref unknown(folderNode.device, 0x7fffffffffffLL, "f");
  EXPECT_STREQ(unknown.path(), "");
  BEntry none(&unknown);
  EXPECT_NE(none.InitCheck(), B_OK);
}

TEST_F(EntryTest, RenameKeepsExistingEntriesUnlessClobbering) {
  WriteFile("a", "A");
  WriteFile("b", "B");
  BEntry a(Path("a").c_str());
  // Without the clobber argument an existing target stops the rename and both files keep their
  // content.
  EXPECT_EQ(a.Rename("b"), B_FILE_EXISTS);
  EXPECT_EQ(ReadFile("b"), "B");
  EXPECT_EQ(a.Rename("c"), B_OK);
  EXPECT_STREQ(a.Path(), Path("c").c_str());
  EXPECT_EQ(ReadFile("c"), "A");
  // A successful rename also moves the entry to the new name: it stood for "a", then "c", and now
  // "b". The Remove below therefore deletes "b", and a second one finds nothing.
  EXPECT_EQ(a.Rename("b", true), B_OK);
  EXPECT_EQ(ReadFile("b"), "A");
  EXPECT_EQ(a.Remove(), B_OK);
  EXPECT_FALSE(a.Exists());
  EXPECT_NE(a.Remove(), B_OK);
}

TEST_F(EntryTest, TheFolderHoldingAnEntryOpensByTheRefsDirectory) {
  ASSERT_EQ(mkdir(Path("holder").c_str(), 0755), 0);
  // The file is never created; making a reference needs only its folder. The directory field is
  // the inode of "holder", and no BDirectory has been opened on it before, so the entry and its
  // reference must be enough to make it resolvable.
  BEntry entry(Path("holder/file").c_str());
  entry_ref ref;
  ASSERT_EQ(entry.GetRef(&ref), B_OK);
  node_ref folder(ref.device, ref.directory);
  BDirectory holder(&folder);
  ASSERT_EQ(holder.InitCheck(), B_OK);
  EXPECT_STREQ(holder.Path(), Path("holder").c_str());
}
