/*
 * Drives the node monitor from end to end: a test registers watches with watch_node, changes the
 * disk with ordinary file calls and checks the messages sent to a looper. The Recorder stores
 * copies of those messages under a mutex, because the looper adds them while the test reads them.
 * Tests call WaitFor, which pumps the monitor until enough messages are there, and then read them
 * by index or opcode. Inode numbers from stat serve as the expected node values, so they are read
 * while the entry still exists.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/app/Looper.h"
#include "platform/app/Message.h"
#include "platform/app/Messenger.h"
#include "platform/storage/Directory.h"
#include "platform/storage/Node.h"
#include "platform/storage/NodeMonitor.h"
#include "platform/storage/NodeRef.h"
#include "platform/storage/StorageTesting.h"
#include "platform/support/TypeConstants.h"
#include "StorageTestUtil.h"

namespace {

// A looper that keeps a copy of every node-monitor message it gets.
class Recorder : public BLooper {
 public:
  Recorder() : BLooper("node monitor recorder") {}
  void MessageReceived(BMessage* message) override {
    // Other messages go to the base class and are not stored, so Count and the indexes refer to
    // monitor messages alone.
    if (message->what != B_NODE_MONITOR) return BLooper::MessageReceived(message);
    std::lock_guard<std::mutex> guard(lock);
    messages.push_back(*message);
  }
  size_t Count() {
    std::lock_guard<std::mutex> guard(lock);
    return messages.size();
  }
  // Returns a copy, which stays valid after the lock is released even if a later push_back moves
  // the vector's storage. The index is not checked, so wait for the message before asking for it.
  BMessage At(size_t i) {
    std::lock_guard<std::mutex> guard(lock);
    return messages[i];
  }
  std::mutex lock;
  std::vector<BMessage> messages;
};

int32 Opcode(const BMessage& m) {
  int32 op = -1;
  m.FindInt32("opcode", &op);
  return op;
}

std::string Name(const BMessage& m, const char* field = "name") {
  std::string s;
  m.FindString(field, &s);
  return s;
}

// The starting value -99 differs from the -1 that Inode gives for a path it cannot stat, so the
// two kinds of failure do not look equal.
int64 Int64(const BMessage& m, const char* field) {
  int64 v = -99;
  m.FindInt64(field, &v);
  return v;
}

}  // namespace

class NodeMonitorTest : public TempFolder {
 protected:
  void SetUp() override {
    TempFolder::SetUp();
    recorder = new Recorder();
    // The looper has to run before a watch is set, or nothing would take the messages from its
    // queue.
    recorder->Run();
    target = BMessenger(NULL, recorder);
    ASSERT_TRUE(target.IsValid());
  }
  void TearDown() override {
    // Watches end before the looper quits, so the monitor is not left with a target that is going
    // away.
    stop_watching(target);
    // Quit is called with the looper locked, and nothing here touches or deletes the recorder
    // after it.
    if (recorder->Lock()) recorder->Quit();
    TempFolder::TearDown();
  }

  // Gives the node ref of a folder inside the temporary folder; an empty rel means the temporary
  // folder itself. A failure is recorded but does not stop the calling test.
  node_ref Folder(const std::string& rel) {
    BDirectory d(rel.empty() ? dir.c_str() : Path(rel).c_str());
    node_ref n;
    EXPECT_EQ(d.GetNodeRef(&n), B_OK);
    return n;
  }

  // Pumps the monitor until `count` messages have arrived, for at most ten seconds.
  bool WaitFor(size_t count) {
    for (int i = 0; i < 10000; i++) {
      platform::testing::PumpNodeMonitor();
      // More messages than asked for also count as success, so a test that needs an exact number
      // checks Count afterwards.
      if (recorder->Count() >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  // The first message from `from` on that matches the opcode, or one with what 0.
  BMessage Find(int32 opcode, size_t from = 0) {
    // Count is read again on each round, so messages that arrive during the scan are looked at
    // too.
    for (size_t i = from; i < recorder->Count(); i++) {
      BMessage m = recorder->At(i);
      if (Opcode(m) == opcode) return m;
    }
    return BMessage();
  }

  // Checks a message with that opcode about the entry rel of the watched folder.
  void ExpectAbout(const BMessage& m, int32 opcode, const std::string& rel,
                   const node_ref& folder) {
    EXPECT_EQ(Opcode(m), opcode);
    EXPECT_EQ(Name(m), rel);
    struct stat st;
    // The inode is read from disk now, so the entry must still exist under this name. A failed
    // ASSERT leaves this helper but not the test that called it.
    ASSERT_EQ(stat(Path(rel).c_str(), &st), 0);
    EXPECT_EQ(Int64(m, "node"), (int64)st.st_ino);
    EXPECT_EQ(Int64(m, "directory"), folder.node);
  }
  Recorder* recorder = NULL;
  BMessenger target;
};

TEST_F(NodeMonitorTest, CreateRemoveAndRenameInAWatchedFolder) {
  node_ref folder = Folder("");
  ASSERT_EQ(watch_node(&folder, B_WATCH_DIRECTORY, target), B_OK);

  // This both creates the file and writes to it, but stat changes were not requested, so one
  // message is expected.
  WriteFile("new.txt", "x");
  ASSERT_TRUE(WaitFor(1));
  BMessage created = recorder->At(0);
  EXPECT_EQ(created.what, B_NODE_MONITOR);
  EXPECT_EQ(Opcode(created), B_ENTRY_CREATED);
  EXPECT_EQ(Name(created), "new.txt");
  EXPECT_EQ(Int64(created, "directory"), folder.node);
  struct stat st;
  // A rename keeps the inode, so this one stat result also serves for the move and the removal
  // below, when the name new.txt is gone.
  ASSERT_EQ(stat(Path("new.txt").c_str(), &st), 0);
  EXPECT_EQ(Int64(created, "node"), (int64)st.st_ino);
  int32 device = -1;
  EXPECT_EQ(created.FindInt32("device", &device), B_OK);
  EXPECT_EQ(device, folder.device);

  ASSERT_EQ(rename(Path("new.txt").c_str(), Path("renamed.txt").c_str()), 0);
  ASSERT_TRUE(WaitFor(2));
  BMessage moved = recorder->At(1);
  EXPECT_EQ(Opcode(moved), B_ENTRY_MOVED);
  EXPECT_EQ(Name(moved), "renamed.txt");
  EXPECT_EQ(Name(moved, "from name"), "new.txt");
  EXPECT_EQ(Int64(moved, "from directory"), folder.node);
  EXPECT_EQ(Int64(moved, "to directory"), folder.node);
  EXPECT_EQ(Int64(moved, "node"), (int64)st.st_ino);

  ASSERT_EQ(unlink(Path("renamed.txt").c_str()), 0);
  ASSERT_TRUE(WaitFor(3));
  BMessage removed = recorder->At(2);
  EXPECT_EQ(Opcode(removed), B_ENTRY_REMOVED);
  // The node of a removed entry comes from what the monitor knew of the folder.
  EXPECT_EQ(Int64(removed, "node"), (int64)st.st_ino);
  EXPECT_EQ(Int64(removed, "directory"), folder.node);
  EXPECT_EQ(Name(removed), "renamed.txt");
  // Three actions, three messages: the write added none, and the rename was not split into a
  // removal and a creation.
  EXPECT_EQ(recorder->Count(), 3u);
}

// No creation message ever named this file, so the node in the removal message shows that the
// monitor learned the folder's contents when the watch began.
TEST_F(NodeMonitorTest, RemovalOfAnEntryThatExistedBeforeWatching) {
  WriteFile("old", "x");
  struct stat st;
  // Read before the unlink, since stat would fail afterwards.
  ASSERT_EQ(stat(Path("old").c_str(), &st), 0);
  node_ref folder = Folder("");
  ASSERT_EQ(watch_node(&folder, B_WATCH_DIRECTORY, target), B_OK);
  ASSERT_EQ(unlink(Path("old").c_str()), 0);
  ASSERT_TRUE(WaitFor(1));
  EXPECT_EQ(Opcode(recorder->At(0)), B_ENTRY_REMOVED);
  EXPECT_EQ(Int64(recorder->At(0), "node"), (int64)st.st_ino);
}

TEST_F(NodeMonitorTest, MovesBetweenWatchedAndUnwatchedFolders) {
  ASSERT_EQ(mkdir(Path("a").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(Path("b").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(Path("outside").c_str(), 0755), 0);
  node_ref a = Folder("a"), b = Folder("b");
  ASSERT_EQ(watch_node(&a, B_WATCH_DIRECTORY, target), B_OK);
  ASSERT_EQ(watch_node(&b, B_WATCH_DIRECTORY, target), B_OK);
  // The folder outside has no watch, so this write sends nothing and message 0 belongs to the
  // rename that follows.
  WriteFile("outside/f", "1");

  // In from an unwatched folder: a creation.
  ASSERT_EQ(rename(Path("outside/f").c_str(), Path("a/f").c_str()), 0);
  ASSERT_TRUE(WaitFor(1));
  EXPECT_EQ(Opcode(recorder->At(0)), B_ENTRY_CREATED);
  EXPECT_EQ(Int64(recorder->At(0), "directory"), a.node);

  // Between two watched folders: one move, even though the target watches both.
  ASSERT_EQ(rename(Path("a/f").c_str(), Path("b/g").c_str()), 0);
  ASSERT_TRUE(WaitFor(2));
  BMessage moved = recorder->At(1);
  EXPECT_EQ(Opcode(moved), B_ENTRY_MOVED);
  EXPECT_EQ(Int64(moved, "from directory"), a.node);
  EXPECT_EQ(Int64(moved, "to directory"), b.node);
  EXPECT_EQ(Name(moved), "g");

  // Out to an unwatched folder: a removal.
  ASSERT_EQ(rename(Path("b/g").c_str(), Path("outside/g").c_str()), 0);
  ASSERT_TRUE(WaitFor(3));
  EXPECT_EQ(Opcode(recorder->At(2)), B_ENTRY_REMOVED);
  EXPECT_EQ(Int64(recorder->At(2), "directory"), b.node);
  ASSERT_TRUE(WaitFor(3));
  EXPECT_EQ(recorder->Count(), 3u);
}

TEST_F(NodeMonitorTest, WritesReportStatChangesWhenAsked) {
  // The file exists before the watch starts, so its creation is not among the messages.
  WriteFile("log.txt", "");
  node_ref folder = Folder("");
  ASSERT_EQ(watch_node(&folder, B_WATCH_DIRECTORY | B_WATCH_STAT, target), B_OK);
  FILE* f = fopen(Path("log.txt").c_str(), "ab");
  ASSERT_NE(f, nullptr);
  fputs("more", f);
  // The four bytes sit in the stdio buffer until the file is closed, so this is the step that
  // changes the file on disk.
  fclose(f);
  ASSERT_TRUE(WaitFor(1));
  // Looks the message up by opcode instead of by index, so another kind of message arriving first
  // would not matter.
  ExpectAbout(Find(B_STAT_CHANGED), B_STAT_CHANGED, "log.txt", folder);
}

TEST_F(NodeMonitorTest, AttributeWritesReportAttrChangesWhenAsked) {
  if (!XattrsWork()) GTEST_SKIP() << "the test folder's file system refuses user xattrs";
  WriteFile("song.mp3", "");
  node_ref folder = Folder("");
  ASSERT_EQ(watch_node(&folder, B_WATCH_DIRECTORY | B_WATCH_ATTR, target), B_OK);
  BNode node(Path("song.mp3").c_str());
  // Two bytes are the letter and its terminating null, and the return value is the number of bytes
  // written.
  ASSERT_EQ(node.WriteAttr("Audio:Artist", B_STRING_TYPE, 0, "x", 2), 2);
  ASSERT_TRUE(WaitFor(1));
  ExpectAbout(Find(B_ATTR_CHANGED), B_ATTR_CHANGED, "song.mp3", folder);
  EXPECT_EQ(Find(B_STAT_CHANGED).what, 0u);  // stat changes were not asked for
}

// Silence cannot be waited for directly, so the test relies on order. It changes the unwatched
// folder first and a watched one second; if the first message to arrive is about the second
// change, the earlier one was not reported.
TEST_F(NodeMonitorTest, StopWatchingEndsTheMessages) {
  ASSERT_EQ(mkdir(Path("quiet").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(Path("sentinel").c_str(), 0755), 0);
  node_ref quiet = Folder("quiet"), sentinel = Folder("sentinel");
  ASSERT_EQ(watch_node(&quiet, B_WATCH_DIRECTORY, target), B_OK);
  ASSERT_EQ(watch_node(&quiet, B_STOP_WATCHING, target), B_OK);

  // A second target keeps its own watch of the sentinel folder.
  ASSERT_EQ(watch_node(&sentinel, B_WATCH_DIRECTORY, target), B_OK);
  // Were the quiet folder still watched, x would be reported ahead of y.
  WriteFile("quiet/x", "1");
  WriteFile("sentinel/y", "1");
  ASSERT_TRUE(WaitFor(1));
  EXPECT_EQ(Name(recorder->At(0)), "y");

  // This call names no folder: it ends the target's watches as a whole, including the one on the
  // sentinel folder. The quiet folder is then watched again and takes over the part of the
  // sentinel.
  ASSERT_EQ(stop_watching(target), B_OK);
  ASSERT_EQ(watch_node(&quiet, B_WATCH_DIRECTORY, target), B_OK);
  WriteFile("sentinel/z", "1");  // no longer watched
  WriteFile("quiet/w", "1");
  ASSERT_TRUE(WaitFor(2));
  EXPECT_EQ(Name(recorder->At(1)), "w");
  // Two messages in total, y and w, so neither x nor z was reported.
  EXPECT_EQ(recorder->Count(), 2u);
}

TEST_F(NodeMonitorTest, RenamedSubfolderKeepsReporting) {
  ASSERT_EQ(mkdir(Path("sub").c_str(), 0755), 0);
  // Both node refs are taken before the rename and stay usable after it, because a rename does not
  // change the inode.
  node_ref root = Folder(""), sub = Folder("sub");
  ASSERT_EQ(watch_node(&root, B_WATCH_DIRECTORY, target), B_OK);
  ASSERT_EQ(watch_node(&sub, B_WATCH_DIRECTORY, target), B_OK);
  ASSERT_EQ(rename(Path("sub").c_str(), Path("sub2").c_str()), 0);
  ASSERT_TRUE(WaitFor(1));
  // The target watches both the parent and the renamed folder, yet the rename takes up one
  // message: index 1 below is already the creation of inner.
  EXPECT_EQ(Opcode(recorder->At(0)), B_ENTRY_MOVED);
  // The folder registry follows the move, so the folder still opens by its node.
  BDirectory moved(&sub);
  ASSERT_EQ(moved.InitCheck(), B_OK);
  EXPECT_STREQ(moved.Path(), Path("sub2").c_str());
  WriteFile("sub2/inner", "1");
  ASSERT_TRUE(WaitFor(2));
  BMessage created = recorder->At(1);
  EXPECT_EQ(Opcode(created), B_ENTRY_CREATED);
  EXPECT_EQ(Int64(created, "directory"), sub.node);
  EXPECT_NE(Int64(created, "node"), -1);
}

TEST_F(NodeMonitorTest, RefusesWhatItCannotWatch) {
  // This ref is made up and was not read from a folder, so there is nothing to watch behind it.
  node_ref unknown(1, 0x7fffffffffffLL);
  EXPECT_EQ(watch_node(&unknown, B_WATCH_DIRECTORY, target), B_ENTRY_NOT_FOUND);
  EXPECT_EQ(watch_node(NULL, B_WATCH_DIRECTORY, target), B_BAD_VALUE);
  // A null node is accepted for mount watching, where no folder is named, but refused for a
  // directory watch.
  EXPECT_EQ(watch_node(NULL, B_WATCH_MOUNT, target), B_OK);
  node_ref folder = Folder("");
  // The folder is valid here, so the refusal comes from the empty messenger.
  EXPECT_NE(watch_node(&folder, B_WATCH_DIRECTORY, BMessenger()), B_OK);
}

namespace {

// Moves a folder's modification time well into the past, as if it had not changed for a while.
void SettleFolder(const std::string& path) {
  // utimensat takes the access time first and the modification time second. Both are set to one
  // minute ago: at clock second 1000 they become 940. The call itself still sets the inode's
  // change time to the present.
  struct timespec times[2];
  (void)clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= 60;
  times[1] = times[0];
  // A failure ends this helper but not the test, which would then go on with a folder that still
  // looks recently changed.
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Gives -1 when the path cannot be read, so call it before an entry is removed.
int64 Inode(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (int64)st.st_ino : -1;
}

}  // namespace

// A listing made before the watch: kept when the folder is as it was, refused when the folder
// changed after it was listed, and not made at all for a folder changed a moment ago.
TEST_F(NodeMonitorTest, ListingsTakenBeforeTheWatch) {
  ASSERT_EQ(mkdir(Path("sub").c_str(), 0755), 0);
  WriteFile("sub/a", "x");
  WriteFile("sub/b", "y");
  BDirectory sub(Path("sub").c_str());
  ASSERT_EQ(sub.InitCheck(), B_OK);
  // Listings are made and taken with the path as BDirectory reports it, so both sides use the same
  // spelling.
  const std::string path = sub.Path();

  BWatchListing fresh;
  // Creating a and b has just updated the folder's modification time, so it is too recent for a
  // listing to be made.
  EXPECT_EQ(fresh.SetTo(path.c_str()), B_BUSY);
  EXPECT_FALSE(fresh.IsValid());

  SettleFolder(path);
  BWatchListing listing;
  ASSERT_EQ(listing.SetTo(path.c_str()), B_OK);
  BWatchListing::ChildTable children;
  // The folder has not changed, but the listing was made for another path, which is reason enough
  // to refuse it.
  EXPECT_FALSE(listing.TakeIfUnchanged(path + "/other", &children));
  EXPECT_FALSE(listing.IsValid());  // used up, whatever the outcome
  // The refused attempt emptied the listing, so it has to be filled again before the next one.
  ASSERT_EQ(listing.SetTo(path.c_str()), B_OK);
  ASSERT_TRUE(listing.TakeIfUnchanged(path, &children));
  const BWatchListing::ChildTable want = {{"a", Inode(Path("sub/a"))}, {"b", Inode(Path("sub/b"))}};
  // Comparing the whole table catches a missing or extra name as well as a wrong inode.
  EXPECT_EQ(children, want);

  ASSERT_EQ(listing.SetTo(path.c_str()), B_OK);
  // A new entry moves the folder's modification time from a minute ago to now, which makes the
  // listing out of date.
  WriteFile("sub/c", "z");
  EXPECT_FALSE(listing.TakeIfUnchanged(path, &children));
}

// A watch started from a listing reports what comes later as any watch does; one whose folder
// changed after the listing lists the folder itself, so that an entry the listing missed is
// still reported when it goes.
TEST_F(NodeMonitorTest, WatchStartedFromAListing) {
  // Both rounds share one recorder, and the first folder's watch is still active in the second, so
  // message positions are counted from before.
  for (const bool changeAfterListing : {false, true}) {
    SCOPED_TRACE(changeAfterListing ? "changed after listing" : "unchanged");
    const std::string rel = changeAfterListing ? "changed" : "unchanged";
    ASSERT_EQ(mkdir(Path(rel).c_str(), 0755), 0);
    WriteFile(rel + "/old", "x");
    BDirectory d(Path(rel).c_str());
    SettleFolder(d.Path());
    BWatchListing listing;
    ASSERT_EQ(listing.SetTo(d.Path()), B_OK);
    // Written between listing and watch, so the listing knows old but not this file.
    if (changeAfterListing) WriteFile(rel + "/unlisted", "y");
    const node_ref folder = Folder(rel);
    const size_t before = recorder->Count();
    ASSERT_EQ(watch_node(&folder, B_WATCH_DIRECTORY, target, &listing), B_OK);
    // The listing is used up in both rounds, whether or not its contents could be kept.
    EXPECT_FALSE(listing.IsValid());

    // The changed round removes the file the listing lacks. The right node in that message can
    // therefore not have come from the listing.
    const std::string gone = changeAfterListing ? "unlisted" : "old";
    const int64 goneNode = Inode(Path(rel + "/" + gone));
    ASSERT_EQ(unlink(Path(rel + "/" + gone).c_str()), 0);
    ASSERT_TRUE(WaitFor(before + 1));
    BMessage removed = recorder->At(before);
    EXPECT_EQ(Opcode(removed), B_ENTRY_REMOVED);
    EXPECT_EQ(Name(removed), gone);
    EXPECT_EQ(Int64(removed, "node"), goneNode);

    WriteFile(rel + "/new", "z");
    ASSERT_TRUE(WaitFor(before + 2));
    BMessage created = recorder->At(before + 1);
    EXPECT_EQ(Opcode(created), B_ENTRY_CREATED);
    EXPECT_EQ(Name(created), "new");
    EXPECT_EQ(Int64(created, "node"), Inode(Path(rel + "/new")));
    EXPECT_EQ(Int64(created, "directory"), folder.node);
  }
}
