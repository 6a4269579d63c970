#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/storage/Directory.h"
#include "platform/storage/Entry.h"
#include "platform/storage/File.h"
#include "platform/storage/NodeRef.h"
#include "StorageTestUtil.h"

using DirectoryTest = TempFolder;

TEST_F(DirectoryTest, WalkIsSortedAndSkipsDotEntries) {
  for (const char* n : {"b", "a", "C", "z.mp3"}) WriteFile(n, n);
  ASSERT_EQ(mkdir(Path("sub").c_str(), 0755), 0);
  BDirectory folder(dir.c_str());
  ASSERT_EQ(folder.InitCheck(), B_OK);
  EXPECT_EQ(folder.CountEntries(), 5);

  std::vector<std::string> names;
  BEntry entry;
  while (folder.GetNextEntry(&entry) == B_OK) {
    char name[B_FILE_NAME_LENGTH];
    entry.GetName(name);
    names.push_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"C", "a", "b", "sub", "z.mp3"}));
  EXPECT_NE(entry.InitCheck(), B_OK);

  ASSERT_EQ(folder.Rewind(), B_OK);
  entry_ref ref;
  ASSERT_EQ(folder.GetNextRef(&ref), B_OK);
  EXPECT_STREQ(ref.name, "C");
  // Counting does not disturb the walk.
  EXPECT_EQ(folder.CountEntries(), 5);
  ASSERT_EQ(folder.GetNextRef(&ref), B_OK);
  EXPECT_STREQ(ref.name, "a");
}

TEST_F(DirectoryTest, EmptyFolderHasNoEntries) {
  BDirectory folder(dir.c_str());
  EXPECT_EQ(folder.CountEntries(), 0);
  BEntry entry;
  EXPECT_EQ(folder.GetNextEntry(&entry), B_ENTRY_NOT_FOUND);
}

TEST_F(DirectoryTest, CreatesSubfoldersAndReopensByNode) {
  BDirectory folder(dir.c_str());
  BDirectory sub;
  ASSERT_EQ(folder.CreateDirectory("music", &sub), B_OK);
  EXPECT_STREQ(sub.Path(), Path("music").c_str());
  EXPECT_EQ(folder.CreateDirectory("music", NULL), B_FILE_EXISTS);

  node_ref node;
  ASSERT_EQ(sub.GetNodeRef(&node), B_OK);
  BDirectory byNode(&node);
  ASSERT_EQ(byNode.InitCheck(), B_OK);
  EXPECT_STREQ(byNode.Path(), Path("music").c_str());
  BDirectory copy = byNode;
  EXPECT_STREQ(copy.Path(), byNode.Path());

  // A folder that was removed no longer opens by its node.
  ASSERT_EQ(rmdir(Path("music").c_str()), 0);
  BDirectory gone(&node);
  EXPECT_NE(gone.InitCheck(), B_OK);

  EXPECT_EQ(create_directory(Path("x/y/z").c_str(), 0755), B_OK);
  EXPECT_EQ(create_directory(Path("x/y/z").c_str(), 0755), B_OK);
  BDirectory nested(Path("x/y/z").c_str());
  EXPECT_EQ(nested.InitCheck(), B_OK);
  WriteFile("plain", "p");
  EXPECT_NE(create_directory(Path("plain/sub").c_str(), 0755), B_OK);
  BDirectory notFolder(Path("plain").c_str());
  EXPECT_EQ(notFolder.InitCheck(), B_NOT_A_DIRECTORY);
}

TEST_F(DirectoryTest, FollowsLinksToFolders) {
  ASSERT_EQ(mkdir(Path("real").c_str(), 0755), 0);
  WriteFile("real/inside", "1");
  ASSERT_EQ(symlink(Path("real").c_str(), Path("alias").c_str()), 0);
  BDirectory folder(dir.c_str());
  BEntry entry;
  ASSERT_EQ(folder.FindEntry("alias", &entry, true), B_OK);
  EXPECT_TRUE(entry.IsDirectory());
  BEntry link;
  ASSERT_EQ(folder.FindEntry("alias", &link, false), B_OK);
  EXPECT_TRUE(link.IsSymLink());
  // The link's own node differs from the folder's; the followed entry gives the folder's.
  node_ref linkNode, folderNode;
  ASSERT_EQ(link.GetNodeRef(&linkNode), B_OK);
  ASSERT_EQ(entry.GetNodeRef(&folderNode), B_OK);
  EXPECT_NE(linkNode, folderNode);
  BDirectory byNode(&folderNode);
  EXPECT_STREQ(byNode.Path(), Path("real").c_str());
  EXPECT_EQ(folder.FindEntry("missing", &entry), B_ENTRY_NOT_FOUND);
}
