/*
 * Checks how folders are listed and how nodes, folders, files and entries are opened by path, by
 * folder and name, by reference or by entry. The tests build small trees in the temporary folder,
 * partly with plain system calls, and compare what the storage classes report with the expected
 * names, paths, status codes and inode numbers. A folder object keeps a position for its walk:
 * GetNextEntry and GetNextRef move it, Rewind puts it back, and counting or fetching by index
 * leaves it alone. Symbolic links run through many of the cases, because a link and the thing it
 * names have different nodes and paths.
 */
#include <gtest/gtest.h>
#include <string.h>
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

// Four files and one folder make five entries, with "." and ".." in neither the count nor the
// walk. Names sort by byte value, so "C" comes before "a".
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
  // The call that ended the walk also cleared the entry, so it no longer holds the last name
  // found.
  EXPECT_NE(entry.InitCheck(), B_OK);

  // The walk above ran to its end, so without this GetNextRef would have nothing to return.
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
  // The output folder may be NULL when only the creation matters. An existing folder is an error
  // here, unlike with create_directory further down.
  EXPECT_EQ(folder.CreateDirectory("music", NULL), B_FILE_EXISTS);

  node_ref node;
  ASSERT_EQ(sub.GetNodeRef(&node), B_OK);
  // A node_ref holds a device and an inode number but no path, so the path must be found from the
  // node alone.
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
  // The first call made the missing parents as well; the second finds the whole path in place and
  // still succeeds. A plain file in the middle of the path, as in plain/sub below, makes it fail.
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
  // The last argument asks for the link to be followed, so the entry is the folder "real" and not
  // the link "alias".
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
  // Opened by the followed entry's node, the folder reports its real path and not the link's.
  BDirectory byNode(&folderNode);
  EXPECT_STREQ(byNode.Path(), Path("real").c_str());
  EXPECT_EQ(folder.FindEntry("missing", &entry), B_ENTRY_NOT_FOUND);
}

// Every SetTo form names its path the same way for nodes, folders, files and entries; a folder
// takes only a folder, and a file only a file, whichever form names it.
TEST_F(DirectoryTest, EverySetToFormNamesThePathAlike) {
  WriteFile("f", "x");
  ASSERT_EQ(mkdir(Path("d").c_str(), 0755), 0);
  BDirectory top(dir.c_str());
  ASSERT_EQ(top.InitCheck(), B_OK);
  BEntry fileEntry(Path("f").c_str()), dirEntry(Path("d").c_str());
  // The empty reference and the never-opened folder "unset" below are the inputs each class must
  // refuse; the other objects name one real file and one real folder.
  entry_ref fileRef, dirRef, emptyRef;
  ASSERT_EQ(fileEntry.GetRef(&fileRef), B_OK);
  ASSERT_EQ(dirEntry.GetRef(&dirRef), B_OK);
  BDirectory unset;

  BNode node;
  EXPECT_EQ(node.SetTo(&top, "f"), B_OK);
  EXPECT_EQ(std::string(node.Path()), Path("f"));
  EXPECT_EQ(node.SetTo(&dirRef), B_OK);
  EXPECT_EQ(std::string(node.Path()), Path("d"));
  EXPECT_EQ(node.SetTo(&fileEntry), B_OK);
  EXPECT_EQ(node.SetTo(&unset, Path("d").c_str()), B_OK);  // absolute: the folder is not used
  // A relative name needs an open folder to start from. The refusal also clears the node, which
  // was open on "d" until now: InitCheck keeps the error and the path becomes empty.
  EXPECT_EQ(node.SetTo(&unset, "f"), B_BAD_VALUE);
  EXPECT_EQ(node.InitCheck(), B_BAD_VALUE);
  EXPECT_STREQ(node.Path(), "");
  EXPECT_EQ(node.SetTo(&emptyRef), B_BAD_VALUE);
  EXPECT_EQ(node.SetTo((const BEntry*)NULL), B_BAD_VALUE);
  EXPECT_EQ(node.SetTo(&top, "missing"), B_ENTRY_NOT_FOUND);

  BDirectory folder;
  EXPECT_EQ(folder.SetTo(&top, "d"), B_OK);
  EXPECT_EQ(folder.SetTo(&dirRef), B_OK);
  EXPECT_EQ(folder.SetTo(&dirEntry), B_OK);
  // The folder and name, the reference, the entry and the path all lead to a plain file here, and
  // each must give the same error.
  EXPECT_EQ(folder.SetTo(&top, "f"), B_NOT_A_DIRECTORY);
  EXPECT_EQ(folder.SetTo(&fileRef), B_NOT_A_DIRECTORY);
  EXPECT_EQ(folder.SetTo(&fileEntry), B_NOT_A_DIRECTORY);
  EXPECT_EQ(folder.SetTo(Path("f").c_str()), B_NOT_A_DIRECTORY);
  EXPECT_EQ(folder.SetTo(&unset, "d"), B_BAD_VALUE);
  BEntry walked;
  EXPECT_EQ(folder.GetNextEntry(&walked), B_BAD_VALUE);  // a refused SetTo leaves nothing open

  BFile file;
  EXPECT_EQ(file.SetTo(&top, "f", B_READ_ONLY), B_OK);
  EXPECT_EQ(file.SetTo(&fileRef, B_READ_ONLY), B_OK);
  EXPECT_EQ(file.SetTo(&fileEntry, B_READ_ONLY), B_OK);
  EXPECT_EQ(file.SetTo(&dirRef, B_READ_ONLY), B_IS_A_DIRECTORY);
  EXPECT_EQ(file.SetTo(&emptyRef, B_READ_ONLY), B_BAD_VALUE);
  EXPECT_EQ(file.SetTo(&unset, "f", B_READ_ONLY), B_BAD_VALUE);
  // The file was open for reading after the entry form above, so this shows that the refused calls
  // since then closed it.
  EXPECT_FALSE(file.IsReadable());

  BEntry entry;
  EXPECT_EQ(entry.SetTo(&top, "f"), B_OK);
  // Entries answer with other codes than nodes do: an unset folder gives B_NO_INIT and an empty
  // reference B_ENTRY_NOT_FOUND, where BNode gives B_BAD_VALUE for both. Code that tests for one
  // of these values cannot swap the classes freely.
  EXPECT_EQ(entry.SetTo(&unset, "f"), B_NO_INIT);
  EXPECT_EQ(entry.SetTo(&emptyRef), B_ENTRY_NOT_FOUND);
  EXPECT_EQ(entry.SetTo((const entry_ref*)NULL), B_BAD_VALUE);
  EXPECT_EQ(entry.SetTo(&top, (const char*)NULL), B_BAD_VALUE);
}

// A folder opened through a link: its entries are named under the folder's own path, links
// among them are followed only where asked, and each form that opens a node by entry or by
// folder and name arrives at the same node.
TEST_F(DirectoryTest, EntriesOfAFolderReachedThroughALink) {
  ASSERT_EQ(mkdir(Path("real").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(Path("real/sub").c_str(), 0755), 0);
  WriteFile("real/f", "file");
  // These three targets are relative, so they count from the folder that holds the links, not from
  // the working directory. The third names nothing and leaves a dangling link.
  ASSERT_EQ(symlink("f", Path("real/lf").c_str()), 0);
  ASSERT_EQ(symlink("sub", Path("real/ls").c_str()), 0);
  ASSERT_EQ(symlink("gone", Path("real/dl").c_str()), 0);
  ASSERT_EQ(symlink(Path("real").c_str(), Path("alias").c_str()), 0);
  const std::string real = Path("real");
  BDirectory folder(Path("alias").c_str());
  ASSERT_EQ(folder.InitCheck(), B_OK);
  EXPECT_EQ(std::string(folder.Path()), real);
  node_ref folderNode;
  ASSERT_EQ(folder.GetNodeRef(&folderNode), B_OK);

  // The rows are in sorted order because the loop below matches them one by one with the walk.
  // "dl" is its own followed path, since a link whose target is missing cannot be followed and
  // stays the entry.
  struct Case {
    const char* name;
    const char* followed;  // the path with the link followed
    bool link;
  } cases[] = {
      {"dl", "dl", true}, {"f", "f", false}, {"lf", "f", true}, {"ls", "sub", true}, {"sub", "sub", false},
  };
  for (bool traverse : {false, true}) {
    // Both passes use the same folder object, so the second must start again from the first entry.
    ASSERT_EQ(folder.Rewind(), B_OK);
    for (const Case& c : cases) {
      BEntry entry;
      struct stat own;
      // The stat result describes the listed name itself even when the entry is followed. For "lf"
      // with traverse on, the entry is "f" while own still describes the link.
      ASSERT_EQ(folder.GetNextEntry(&entry, traverse, &own), B_OK) << c.name;
      const std::string expected = real + "/" + (traverse ? c.followed : c.name);
      EXPECT_EQ(std::string(entry.Path()), expected) << c.name;
      EXPECT_EQ(S_ISLNK(own.st_mode), c.link) << c.name;
      struct stat st;
      // lstat and not stat, so that the inode compared is the link's and not its target's.
      ASSERT_EQ(lstat((real + "/" + c.name).c_str(), &st), 0);
      EXPECT_EQ(own.st_ino, st.st_ino) << c.name;
      struct stat entryStat;
      ASSERT_EQ(entry.GetStat(&entryStat), B_OK) << c.name;
      // The entry's own stat shows a link when links are not followed, and with following only for
      // the dangling "dl".
      EXPECT_EQ(S_ISLNK(entryStat.st_mode), c.link && (!traverse || !strcmp(c.name, "dl"))) << c.name;
      entry_ref ref;
      ASSERT_EQ(entry.GetRef(&ref), B_OK);
      // A reference names its folder by device and inode, so it must match the folder being walked
      // even though that was opened as "alias". Followed links are left out of this check.
      if (!traverse || !c.link) {
        EXPECT_EQ(node_ref(ref.device, ref.directory), folderNode) << c.name;
      }
    }
    BEntry end;
    EXPECT_EQ(folder.GetNextEntry(&end, traverse, NULL), B_ENTRY_NOT_FOUND);
  }

  // Opened by entry (link not followed) or by folder and name, a node is what the link names.
  for (const Case& c : cases) {
    BEntry entry(&folder, c.name);
    ASSERT_EQ(entry.InitCheck(), B_OK) << c.name;
    EXPECT_EQ(std::string(entry.Path()), real + "/" + c.name);
    BEntry followed(&folder, c.name, true);
    EXPECT_EQ(std::string(followed.Path()), real + "/" + c.followed) << c.name;
    // The expected results depend only on what the link finally names: "lf" counts as a file, "ls"
    // as a folder, and "dl" as neither, which means not found.
    const bool isFile = !strcmp(c.followed, "f"), isFolder = !strcmp(c.followed, "sub");
    BFile byEntry(&entry, B_READ_ONLY), byName(&folder, c.name, B_READ_ONLY);
    BNode nodeByEntry(&entry), nodeByName(&folder, c.name);
    BDirectory dirByEntry(&entry);
    // For BFile this gives B_OK for "f" and "lf", B_IS_A_DIRECTORY for "sub" and "ls", and
    // B_ENTRY_NOT_FOUND for "dl". The folder check further down swaps the first two cases.
    const status_t fileStatus = isFile ? B_OK : (isFolder ? B_IS_A_DIRECTORY : B_ENTRY_NOT_FOUND);
    EXPECT_EQ(byEntry.InitCheck(), fileStatus) << c.name;
    EXPECT_EQ(byName.InitCheck(), fileStatus) << c.name;
    EXPECT_EQ(nodeByEntry.InitCheck(), (isFile || isFolder) ? B_OK : B_ENTRY_NOT_FOUND) << c.name;
    EXPECT_EQ(nodeByName.InitCheck(), nodeByEntry.InitCheck()) << c.name;
    EXPECT_EQ(dirByEntry.InitCheck(), isFolder ? B_OK : (isFile ? B_NOT_A_DIRECTORY : B_ENTRY_NOT_FOUND))
        << c.name;
    if (isFile) {
      EXPECT_EQ(std::string(byEntry.Path()), real + "/f") << c.name;
      EXPECT_EQ(std::string(byName.Path()), real + "/f") << c.name;
    }
    if (isFile || isFolder) {
      EXPECT_EQ(std::string(nodeByEntry.Path()), real + "/" + c.followed) << c.name;
      EXPECT_EQ(std::string(nodeByName.Path()), real + "/" + c.followed) << c.name;
    }
    if (isFolder) {
      EXPECT_EQ(std::string(dirByEntry.Path()), real + "/sub") << c.name;
    }
  }
  // A folder that is gone names no entries in it.
  BDirectory sub(Path("real/sub").c_str());
  ASSERT_EQ(rmdir(Path("real/sub").c_str()), 0);
  BEntry inGone(&sub, "x");
  EXPECT_EQ(inGone.InitCheck(), B_ENTRY_NOT_FOUND);
}

// The listed entries by index are the walk's, and entries gone since the listing are told
// apart; the walk itself is not moved by them.
TEST_F(DirectoryTest, ListedEntriesByIndexAreTheWalksEntries) {
  for (const char* n : {"b", "a", "gone", "z.mp3"}) WriteFile(n, n);
  ASSERT_EQ(symlink(Path("a").c_str(), Path("link").c_str()), 0);
  BDirectory folder(dir.c_str());
  // The listing has to be taken before "gone" is unlinked. Otherwise there would be four entries
  // and the later indexes would each move down by one.
  ASSERT_EQ(folder.GetListedEntryCount(), 5);
  ASSERT_EQ(unlink(Path("gone").c_str()), 0);
  const char* names[] = {"a", "b", "gone", "link", "z.mp3"};
  for (int32 i = 0; i < 5; i++) {
    BEntry entry;
    struct stat own;
    const status_t r = folder.GetListedEntry(i, &entry, &own);
    // A vanished entry keeps its place: index 2 reports B_ENTRY_NOT_FOUND, and "link" and "z.mp3"
    // stay at 3 and 4.
    if (strcmp(names[i], "gone") == 0) {
      EXPECT_EQ(r, B_ENTRY_NOT_FOUND);
      continue;
    }
    ASSERT_EQ(r, B_OK) << names[i];
    entry_ref ref;
    ASSERT_EQ(entry.GetRef(&ref), B_OK);
    EXPECT_STREQ(ref.name, names[i]);
    EXPECT_EQ(std::string(ref.path()), Path(names[i]));
    struct stat st;
    ASSERT_EQ(lstat(Path(names[i]).c_str(), &st), 0);
    EXPECT_EQ(own.st_ino, st.st_ino) << names[i];
    EXPECT_EQ(S_ISLNK(own.st_mode), strcmp(names[i], "link") == 0);
    // The reference opens by its folder's node, as node-monitor messages name it.
    BEntry again(&ref);
    EXPECT_STREQ(again.Path(), Path(names[i]).c_str());
  }
  BEntry entry;
  // Five entries have the indexes 0 to 4, so 5 is the first past the end. A negative index gets a
  // different error.
  EXPECT_EQ(folder.GetListedEntry(5, &entry, NULL), B_BAD_INDEX);
  EXPECT_EQ(folder.GetListedEntry(-1, &entry, NULL), B_BAD_VALUE);
  // The walk still starts at the first entry and skips the one that went.
  std::vector<std::string> walked;
  while (folder.GetNextEntry(&entry) == B_OK) {
    char name[B_FILE_NAME_LENGTH];
    entry.GetName(name);
    walked.push_back(name);
  }
  EXPECT_EQ(walked, (std::vector<std::string>{"a", "b", "link", "z.mp3"}));
}
