/*
 * Plays the file manager's side of a drag: DropOnFolder makes a placeholder file in a folder,
 * stores the drop position in an attribute of it and sends a reply that names the folder and file.
 * ReplyCatcher runs as a looper on its own thread and hands the first reply to the test through a
 * promise. The tests compare the reply, the attribute's bytes and the folder's contents, including
 * after drops that must be refused. The last test takes the drag from a view instead of building
 * it by hand.
 */
#include "platform/media/FileManager.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

#include "platform/app/AppDefs.h"
#include "platform/app/Looper.h"
#include "platform/interface/InterfaceTesting.h"
#include "platform/interface/View.h"
#include "platform/interface/Window.h"
#include "platform/storage/Directory.h"
#include "platform/storage/Entry.h"
#include "platform/storage/Node.h"
#include "platform/support/TypeConstants.h"

namespace {

// A looper that hands its first message to the test.
class ReplyCatcher : public BLooper {
 public:
  ReplyCatcher() : BLooper("drop reply") {}
  void MessageReceived(BMessage* message) override {
    // A promise can be set only once and a second set_value would throw, so later messages are
    // dropped, such as the reply to the second drop in EachDropGetsANewName. `fDone` needs no lock
    // because only the looper's thread uses it.
    if (!fDone) fReply.set_value(*message);
    fDone = true;
  }
  // The reply, or a message of code 0 after a bound (against hangs; not a timing check).
  BMessage Wait() {
    // A promise gives out its future only once, so Wait may be called once per catcher.
    std::future<BMessage> f = fReply.get_future();
    // The empty message has code 0, so on a timeout the caller's comparison with B_MOVE_TARGET
    // fails instead of the test hanging.
    if (f.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return BMessage();
    return f.get();
  }

 private:
  std::promise<BMessage> fReply;
  bool fDone = false;
};

class FileManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kelvara-drop-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    folder = pattern;
    // Made with new because a looper deletes itself when it quits; the fixture must not delete it.
    catcher = new ReplyCatcher;
    catcher->Run();
  }
  void TearDown() override {
    // Quit has to be called with the looper locked.
    if (catcher->Lock()) catcher->Quit();
    ASSERT_EQ(0, system(("rm -rf '" + folder + "'").c_str()));
  }
  // A drag that offers a move as its only action. The two "item" pointers are mere markers: they
  // show whether the originator data comes back whole and in order.
  static BMessage ResultsDrag() {
    BMessage drag(B_SIMPLE_DATA);
    drag.AddInt32("be:actions", (int32)B_MOVE_TARGET);
    drag.AddString("be:types", "application/octet-stream");
    BMessage originator;
    originator.AddPointer("item", (void*)0x1234);
    originator.AddPointer("item", (void*)0x5678);
    drag.AddMessage("be:originator-data", &originator);
    return drag;
  }
  std::string folder;
  ReplyCatcher* catcher = NULL;
};

TEST_F(FileManagerTest, DropMakesAPlaceholderWithItsPositionAndRepliesMoveTarget) {
  struct stat folderStat;
  // The folder's inode number becomes part of the expected attribute bytes below.
  ASSERT_EQ(0, stat(folder.c_str(), &folderStat));
  std::string name;
  ASSERT_EQ(B_OK, platform::testing::DropOnFolder(ResultsDrag(), BMessenger(catcher), folder.c_str(),
                                                  BPoint(123.5f, -7.25f), &name));
  BMessage reply = catcher->Wait();
  ASSERT_EQ((uint32)B_MOVE_TARGET, reply.what);
  entry_ref dir;
  ASSERT_EQ(B_OK, reply.FindRef("directory", &dir));
  EXPECT_EQ(BEntry(folder.c_str()).InitCheck(), B_OK);
  entry_ref want;
  ASSERT_EQ(B_OK, BEntry(folder.c_str()).GetRef(&want));
  EXPECT_TRUE(dir == want);
  EXPECT_STREQ(name.c_str(), reply.GetString("name", ""));
  BMessage originator;
  ASSERT_EQ(B_OK, reply.FindMessage("be:originator-data", &originator));
  void* item = NULL;
  // Index 1 asks for the second pointer, so both values must have survived the round trip in their
  // order.
  ASSERT_EQ(B_OK, originator.FindPointer("item", 1, &item));
  EXPECT_EQ((void*)0x5678, item);

  BNode placeholder((folder + "/" + name).c_str());
  ASSERT_EQ(B_OK, placeholder.InitCheck());
  attr_info info;
  ASSERT_EQ(B_OK, placeholder.GetAttrInfo(B_FILE_POSITION_ATTRIBUTE, &info));
  EXPECT_EQ((type_code)B_RAW_TYPE, info.type);
  uint8 bytes[20];
  ASSERT_EQ(20, placeholder.ReadAttr(B_FILE_POSITION_ATTRIBUTE, B_RAW_TYPE, 0, bytes, 20));
  // Expected layout of the 20 bytes: 0-3 zero, 4-11 the folder's inode number, 12-15 x and 16-19
  // y.
  uint8 want20[20] = {0};
  uint64 node = (uint64)folderStat.st_ino;
  // Writes the lowest byte first: an inode of 0x1234 puts 0x34 at index 4, 0x12 at index 5 and
  // zeros up to index 11.
  for (int i = 0; i < 8; i++) want20[4 + i] = (uint8)(node >> (8 * i));
  // 123.5f is 0x42F70000 and -7.25f is 0xC0E80000, little-endian.
  const uint8 xy[8] = {0x00, 0x00, 0xF7, 0x42, 0x00, 0x00, 0xE8, 0xC0};
  memcpy(want20 + 12, xy, 8);
  EXPECT_EQ(0, memcmp(want20, bytes, 20));
}

TEST_F(FileManagerTest, EachDropGetsANewName) {
  std::string first, second;
  ASSERT_EQ(B_OK, platform::testing::DropOnFolder(ResultsDrag(), BMessenger(catcher), folder.c_str(),
                                                  BPoint(1, 1), &first));
  ASSERT_EQ(B_OK, platform::testing::DropOnFolder(ResultsDrag(), BMessenger(catcher), folder.c_str(),
                                                  BPoint(2, 2), &second));
  EXPECT_NE(first, second);
  EXPECT_EQ(0, access((folder + "/" + first).c_str(), F_OK));
  EXPECT_EQ(0, access((folder + "/" + second).c_str(), F_OK));
}

TEST_F(FileManagerTest, RefusedDropsLeaveNothingBehind) {
  BMessage copyOnly = ResultsDrag();
  // AddInt32 appends to a field that exists, so without this removal the move action would still
  // be offered beside the copy.
  copyOnly.RemoveName("be:actions");
  copyOnly.AddInt32("be:actions", (int32)B_COPY_TARGET);
  std::string name;
  EXPECT_EQ(B_BAD_VALUE, platform::testing::DropOnFolder(copyOnly, BMessenger(catcher),
                                                         folder.c_str(), BPoint(), &name));
  EXPECT_NE(B_OK, platform::testing::DropOnFolder(ResultsDrag(), BMessenger(catcher),
                                                  (folder + "/missing").c_str(), BPoint()));
  // Nobody to tell where the placeholder is: it goes again.
  EXPECT_NE(B_OK, platform::testing::DropOnFolder(ResultsDrag(), BMessenger(), folder.c_str(),
                                                  BPoint()));
  BDirectory dir(folder.c_str());
  // Counted after all three refusals, so a placeholder left by any of them would show here.
  EXPECT_EQ(0, dir.CountEntries());
}

// The drop plays out the drag a view really started: its message and its reply target.
TEST_F(FileManagerTest, DropsTheLatestRecordedDrag) {
  // Chosen before the window is created, so the test needs no real screen.
  platform::testing::SelectDisplay("headless");
  BWindow* window = new BWindow(BRect(0, 0, 99, 99), "drag source", B_TITLED_WINDOW, 0);
  BView* view = new BView(BRect(0, 0, 99, 99), "rows", B_FOLLOW_ALL_SIDES, 0);
  window->AddChild(view);
  window->Show();
  // With the records cleared, the overload that takes no message has nothing to drop and must
  // report B_NAME_NOT_FOUND.
  platform::testing::ClearDragRecords();
  EXPECT_EQ(B_NAME_NOT_FOUND, platform::testing::DropOnFolder(folder.c_str(), BPoint(5, 5)));
  // After Show the window runs its own thread, so its views may be used only while it is locked.
  ASSERT_TRUE(window->Lock());
  BMessage drag = ResultsDrag();
  // Names the catcher as reply target; the drop below is given no messenger, so the reply can
  // reach the catcher only through the recorded drag.
  view->DragMessage(&drag, BRect(0, 0, 20, 10), catcher);
  window->Unlock();
  std::string name;
  ASSERT_EQ(B_OK, platform::testing::DropOnFolder(folder.c_str(), BPoint(40, 60), &name));
  BMessage reply = catcher->Wait();
  EXPECT_EQ((uint32)B_MOVE_TARGET, reply.what);
  EXPECT_STREQ(name.c_str(), reply.GetString("name", ""));
  EXPECT_TRUE(reply.HasMessage("be:originator-data"));
  ASSERT_TRUE(window->Lock());
  // Quit needs the lock taken above and deletes the window together with its view, so neither is
  // deleted here.
  window->Quit();
}

}  // namespace
