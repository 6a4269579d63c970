// Publishing of the shared folder against narwend, watched by a second client that queries
// every file: what is published and in which batches, what is left out, and how node-monitor
// changes, mounts, aborts and switching sharing off reach the other client.
#include <gtest/gtest.h>

#include <stdio.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <string>
#include <vector>

#include "application/client/DodirOruClient.h"
#include "narwen/reflector/StorageReflectConstants.h"
#include "narwen/zlib/ZLibUtilityFunctions.h"
#include "platform/app/Application.h"
#include "platform/app/Message.h"
#include "platform/app/MessageRunner.h"
#include "platform/storage/Node.h"
#include "platform/storage/NodeMonitor.h"
#include "platform/storage/StorageTesting.h"
#include "platform/support/TypeConstants.h"
#include "tests/TestSetup.h"
#include "tests/application/client/ShareHarness.h"
#include "tests/application/client/ClientTestUtils.h"

using namespace clienttest;
using namespace sharetest;
using namespace narwen;
using narwen::Message;
using narwen::MessageRef;
using narwen::String;

namespace {

::testing::Environment *const _env = ::testing::AddGlobalTestEnvironment(new testsetup::SetupEnvironment);

void MakeDir(const std::string &path) { ASSERT_EQ(0, mkdir(path.c_str(), 0755)) << path; }

// Gives a folder a modification time an hour back, as a share that has not changed for a while
// has (the scan lists only such folders before it reaches them).
void AgeFolder(const std::string &path) {
  struct timespec times[2];
  ASSERT_EQ(0, clock_gettime(CLOCK_REALTIME, &times[0]));
  times[0].tv_sec -= 3600;
  times[1] = times[0];
  ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0)) << path;
}

void MakeFiles(const std::string &dir, const char *prefix, int n) {
  for (int i = 0; i < n; i++) {
    char name[64];
    snprintf(name, sizeof(name), "%s%03d.txt", prefix, i);
    ASSERT_TRUE(WriteFile(dir + "/" + name, name));
  }
}

// The records one peer holds of another's share, by file name, following its results in order.
std::map<std::string, MessageRef> Results(const Peer &observer) {
  std::map<std::string, MessageRef> r;
  for (const RecordingShareWindow::Call &c : observer.window.Calls()) {
    char sid[64], name[1024];
    if (sscanf(c.text.c_str(), "PutResult %63s %1023s", sid, name) == 2) r[name] = c.msg;
    if (sscanf(c.text.c_str(), "RemoveResult %63s %1023s", sid, name) == 2) r.erase(name);
  }
  return r;
}

std::string PathOf(const MessageRef &info) {
  const char *p = "<none>";
  if (info() != NULL) (void)info()->FindString("kelvara:Path", &p);
  return p;
}

// Number of file records in each file batch the client sent, and of paths in each removal.
std::vector<uint32> SetBatches(const SendRecordingLink &link) {
  std::vector<uint32> r;
  for (const SendRecordingLink::Sent &s : link.GetSent()) {
    if (s.msg()->what != PR_COMMAND_SETDATA) continue;
    uint32 n = 0;
    narwen::MessageFieldNameIterator it = s.msg()->GetFieldNameIterator();
    for (const String *f; (f = it.GetNextFieldNameString()) != NULL;)
      if (f->StartsWith("kelvara/files/")) n++;
    if (n > 0 && s.msg()->CountNames() == n) r.push_back(n);
  }
  return r;
}

std::vector<uint32> RemoveBatches(const SendRecordingLink &link) {
  std::vector<uint32> r;
  for (const SendRecordingLink::Sent &s : link.GetSent()) {
    const char *first;
    if (s.msg()->what == PR_COMMAND_REMOVEDATA && s.msg()->FindString(PR_NAME_KEYS, &first) == B_OK &&
        strcmp(first, "kelvara/fi*es") != 0)
      r.push_back(s.msg()->GetNumValuesInName(PR_NAME_KEYS));
  }
  return r;
}

class SharePublishingTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef NARWEND_PATH
    // One server for the whole program, started by the first test.
    static const bool started = _server.Start(NARWEND_PATH);
    if (!started) GTEST_SKIP() << "narwend did not start";
#else
    GTEST_SKIP() << "narwend is not built";
#endif
    _share = _root.Path() + "/shared";
    MakeDir(_share);
    MakeDir(_root.Path() + "/settings");
    platform::testing::SetUserSettingsDirectory((_root.Path() + "/settings").c_str());
    MakeDir(_root.Path() + "/bin");
    platform::testing::SetExecutablePath((_root.Path() + "/bin/kelvara").c_str());
  }
  void TearDown() override {
    platform::testing::SetUserSettingsDirectory(NULL);
    platform::testing::SetExecutablePath(NULL);
  }

  // The sharer (connected, sharing on) and an observer that queries every file.
  void Start() {
    _sharer = &_h.AddPeer(_share);
    _observer = &_h.AddPeer(_root.Path() + "/settings");
    _sharer->window.fileSharingEnabled = true;
    ASSERT_TRUE(_h.Connect(*_observer, _server.GetPort()));
    _h.Do([&] { _observer->client->StartQuery("*", "*"); });
    ASSERT_TRUE(_h.Connect(*_sharer, _server.GetPort()));
    ASSERT_TRUE(_h.WaitForScan(*_sharer, 1));
  }
  // Waits until the observer's picture of the share satisfies cond.
  bool ObserverSees(const std::function<bool(const std::map<std::string, MessageRef> &)> &cond) {
    return WaitUntil([&] { return cond(Results(*_observer)); }, 30000);
  }
  bool ObserverHolds(size_t n) {
    return ObserverSees([n](const std::map<std::string, MessageRef> &r) { return r.size() == n; });
  }
  // Delivers what the node monitor has seen now.
  void Pump() { (void)platform::testing::PumpNodeMonitor(); }

  static NarwendProcess _server;
  TempFolder _root;
  std::string _share;
  ShareHarness _h;
  Peer *_sharer = NULL;
  Peer *_observer = NULL;
};

NarwendProcess SharePublishingTest::_server;

TEST_F(SharePublishingTest, PublishesRecordsInBatchesAndLeavesPrivateFilesOut) {
  MakeFiles(_share, "f", 45);
  MakeDir(_share + "/music");
  MakeDir(_share + "/music/rock");
  const std::string song = _share + "/music/rock/song.mp3";
  ASSERT_TRUE(WriteFile(song, "ID3"));
  {
    BNode node(song.c_str());
    const std::string longTitle(300, 'T');
    ASSERT_EQ((ssize_t)longTitle.size() + 1, node.WriteAttr("Audio:Title", B_STRING_TYPE, 0, longTitle.c_str(), longTitle.size() + 1));
    const int32 year = 1999;
    ASSERT_EQ(4, node.WriteAttr("Audio:Year", B_INT32_TYPE, 0, &year, 4));
    ASSERT_EQ(5, node.WriteAttr("Kelvara:Info", B_STRING_TYPE, 0, "note", 5));
    ASSERT_EQ(3, node.WriteAttr("BEOS:ICON", 'VICN', 0, "vec", 3));
    ASSERT_EQ(4, node.WriteAttr("Audio:Genre", B_RAW_TYPE, 0, "raw!", 4));  // described as a string
  }
  // Left out: the settings folder inside the share, the program's own settings file behind a
  // link, and a link back to the root (which must not be walked again). Followed: a link to a
  // folder kept elsewhere, named in paths by the link's name.
  platform::testing::SetUserSettingsDirectory((_share + "/settings").c_str());
  MakeDir(_share + "/settings");
  ASSERT_TRUE(WriteFile(_share + "/settings/secret.txt", "s"));
  ASSERT_TRUE(WriteFile(_root.Path() + "/bin/kelvara_settings", "s"));
  ASSERT_EQ(0, symlink((_root.Path() + "/bin/kelvara_settings").c_str(), (_share + "/cfg").c_str()));
  ASSERT_EQ(0, symlink(_share.c_str(), (_share + "/loop").c_str()));
  MakeDir(_root.Path() + "/kept");
  ASSERT_TRUE(WriteFile(_root.Path() + "/kept/far.txt", "far"));
  ASSERT_EQ(0, symlink((_root.Path() + "/kept").c_str(), (_share + "/zlinked").c_str()));
  // Two files of one name: one record, the first one's.
  ASSERT_TRUE(WriteFile(_share + "/music/f001.txt", "other f001"));

  Start();
  ASSERT_TRUE(ObserverHolds(47)) << Results(*_observer).size();
  std::map<std::string, MessageRef> r = Results(*_observer);
  EXPECT_EQ(0u, r.count("secret.txt"));
  EXPECT_EQ(0u, r.count("cfg"));
  EXPECT_EQ(1u, r.count("far.txt"));
  EXPECT_EQ("zlinked", PathOf(r["far.txt"]));
  EXPECT_EQ("", PathOf(r["f001.txt"]));
  EXPECT_EQ(47u, _h.Do([&] { return _sharer->client->GetSharedFileCount(); }));
  EXPECT_EQ(8, _h.Do([&] { return _sharer->client->GetSharedFileSize("f001.txt"); }));  // the root's

  // The 45 files of the root go 20, 20 and 5 to a message; the sub-folders' batches go when
  // their walk ends, inside the root's walk.
  EXPECT_EQ((std::vector<uint32>{20, 20, 1, 1, 5}), SetBatches(*_sharer->client->GetLink()));

  const Message &info = *r["song.mp3"]();
  const char *s;
  ASSERT_EQ(B_OK, info.FindString("kelvara:Path", &s));
  EXPECT_STREQ("music/rock", s);
  ASSERT_EQ(B_OK, info.FindString("kelvara:Kind", &s));
  EXPECT_STREQ("audio/mpeg", s);
  int64 size;
  ASSERT_EQ(B_OK, info.FindInt64("kelvara:File Size", &size));
  EXPECT_EQ(3, size);
  int32 mtime;
  EXPECT_EQ(B_OK, info.FindInt32("kelvara:Modification Time", &mtime));
  ASSERT_EQ(B_OK, info.FindString("Audio:Title", &s));
  EXPECT_EQ(std::string(256, 'T'), s);  // cut at 256 bytes
  int32 year;
  ASSERT_EQ(B_OK, info.FindInt32("Audio:Year", &year));
  EXPECT_EQ(1999, year);
  EXPECT_FALSE(info.HasName("Audio:Genre"));  // its type is not the one described
  ASSERT_EQ(B_OK, info.FindString("kelvara:Info", &s));
  EXPECT_STREQ("note", s);
  const void *icon;
  uint32 iconSize;
  ASSERT_EQ(B_OK, info.FindData("kelvaraz:Vector Icon", 'VICN', &icon, &iconSize));
  EXPECT_EQ(std::string("vec"), std::string((const char *)icon, iconSize));
  // The field order of a record.
  std::vector<std::string> names;
  narwen::MessageFieldNameIterator it = info.GetFieldNameIterator();
  for (const String *f; (f = it.GetNextFieldNameString()) != NULL;) names.push_back(f->Cstr());
  ASSERT_GE(names.size(), 4u);
  EXPECT_EQ((std::vector<std::string>{"kelvara:File Size", "kelvara:Modification Time", "kelvara:Path", "kelvara:Kind"}),
            std::vector<std::string>(names.begin(), names.begin() + 4));
  EXPECT_EQ("kelvara:Info", names.back());

  const std::vector<std::string> logs = _sharer->window.Lines("LogMessage");
  ASSERT_EQ(1u, logs.size());
  EXPECT_EQ("LogMessage 0 [(Sharing 47 files)] session=null colour=none private=0", logs[0]);
}

TEST_F(SharePublishingTest, NodeMonitorChangesReachTheOtherClient) {
  MakeDir(_share + "/a");
  MakeDir(_share + "/b");
  ASSERT_TRUE(WriteFile(_share + "/a/move.txt", "m"));
  ASSERT_TRUE(WriteFile(_share + "/a/rename.txt", "r"));
  ASSERT_TRUE(WriteFile(_share + "/gone.txt", "g"));
  ASSERT_TRUE(WriteFile(_share + "/gone2.txt", "g"));
  ASSERT_TRUE(WriteFile(_share + "/w*.txt", "star"));
  ASSERT_TRUE(WriteFile(_share + "/wx.txt", "plain"));
  ASSERT_TRUE(WriteFile(_share + "/dup.txt", "first"));
  ASSERT_TRUE(WriteFile(_share + "/b/dup.txt", "second"));
  Start();
  ASSERT_TRUE(ObserverHolds(7));

  struct Step {
    const char *what;
    std::function<void()> change;
    std::function<bool(const std::map<std::string, MessageRef> &)> expect;
  } steps[] = {
      {"create", [&] { WriteFile(_share + "/b/new.txt", "n"); },
       [](const std::map<std::string, MessageRef> &r) { return r.count("new.txt") && PathOf(r.at("new.txt")) == "b"; }},
      {"remove", [&] { unlink((_share + "/gone.txt").c_str()); },
       [](const std::map<std::string, MessageRef> &r) { return !r.count("gone.txt"); }},
      {"rename within a folder", [&] { rename((_share + "/a/rename.txt").c_str(), (_share + "/a/renamed.txt").c_str()); },
       [](const std::map<std::string, MessageRef> &r) { return !r.count("rename.txt") && r.count("renamed.txt"); }},
      // With a removal in flight, the move's removal waits in the slow queue while its new
      // record goes at once: the removal must not follow and take the file away.
      {"move between folders keeps the file",
       [&] {
         _h.Do([&] {
           unlink((_share + "/gone2.txt").c_str());
           rename((_share + "/a/move.txt").c_str(), (_share + "/b/move.txt").c_str());
           Pump();
         });
       },
       [](const std::map<std::string, MessageRef> &r) { return r.count("move.txt") && PathOf(r.at("move.txt")) == "b"; }},
      {"a name with wildcards removes only itself", [&] { unlink((_share + "/w*.txt").c_str()); },
       [](const std::map<std::string, MessageRef> &r) { return !r.count("w*.txt") && r.count("wx.txt"); }},
      {"the advertised one of two names goes: the other takes over", [&] { unlink((_share + "/dup.txt").c_str()); },
       [](const std::map<std::string, MessageRef> &r) { return r.count("dup.txt") && PathOf(r.at("dup.txt")) == "b"; }},
      {"a folder arrives with files in it",
       [&] {
         MakeDir(_root.Path() + "/outside");
         MakeFiles(_root.Path() + "/outside", "in", 3);
         rename((_root.Path() + "/outside").c_str(), (_share + "/arrived").c_str());
       },
       [](const std::map<std::string, MessageRef> &r) {
         return r.count("in000.txt") && r.count("in002.txt") && PathOf(r.at("in001.txt")) == "arrived";
       }},
  };
  for (const Step &s : steps) {
    s.change();
    Pump();
    EXPECT_TRUE(ObserverSees(s.expect)) << s.what;
  }
  // After the moves the same file must not vanish later (its removal was taken back, not
  // merely overtaken): a last change that the observer sees comes after every earlier one.
  WriteFile(_share + "/last.txt", "l");
  Pump();
  ASSERT_TRUE(ObserverSees([](const std::map<std::string, MessageRef> &r) { return r.count("last.txt") > 0; }));
  std::map<std::string, MessageRef> r = Results(*_observer);
  EXPECT_EQ(1u, r.count("move.txt"));
  EXPECT_EQ(1u, r.count("dup.txt"));
  EXPECT_EQ("b", PathOf(r["dup.txt"]));
  // The file count follows, published by the one-second runner once the changes settle.
  EXPECT_EQ(9u, _h.Do([&] { return _sharer->client->GetSharedFileCount(); }));
  const std::string sid = _h.Do([&] { return std::string(_sharer->client->GetLocalSessionID()); });
  EXPECT_TRUE(WaitUntil([&] {
    for (const platform::testing::PendingRunner &p : platform::testing::PendingRunners())
      if (p.what == kelvara::DODIRORU_CLIENT_FILE_COUNT_TICK) (void)platform::testing::FireRunner(p.id);
    return _observer->window.Count("SetUserFileCount " + sid + " 9") > 0;
  }));
}

TEST_F(SharePublishingTest, RemovingAFolderSendsPathsFiftyOneToAMessage) {
  MakeDir(_share + "/del");
  MakeFiles(_share + "/del", "d", 120);
  ASSERT_TRUE(WriteFile(_share + "/keep.txt", "k"));
  Start();
  ASSERT_TRUE(ObserverHolds(121));
  // Moved out of the share: one removal of the folder, whose files leave in one batch.
  rename((_share + "/del").c_str(), (_root.Path() + "/del").c_str());
  Pump();
  ASSERT_TRUE(ObserverHolds(1));
  EXPECT_EQ((std::vector<uint32>{51, 51, 18}), _h.Do([&] { return RemoveBatches(*_sharer->client->GetLink()); }));
  EXPECT_EQ(1u, _h.Do([&] { return _sharer->client->GetSharedFileCount(); }));
}

TEST_F(SharePublishingTest, MountDuringAScanIsCheckedForAddsAfterIt) {
  MakeFiles(_share, "f", 200);
  Start();
  ASSERT_TRUE(ObserverHolds(200));
  _h.Do([&] {
    _sharer->client->ReuploadFiles(0);
    BMessage mount(B_NODE_MONITOR);
    mount.AddInt32("opcode", B_DEVICE_MOUNTED);
    mount.AddInt32("new device", 99);
    mount.AddInt32("device", 1);
    mount.AddInt64("directory", 2);
    _sharer->client->MessageReceived(&mount);
    // The scan ends while the window is busy; a file appears that node monitoring does not
    // report (sharing is seen as off when its message is handled), so only a check for added
    // files can find it.
    ASSERT_TRUE(WaitUntil([] { return find_thread("shares scan thread") < 0; }));
    _sharer->window.fileSharingEnabled = false;
    WriteFile(_share + "/late.txt", "late");
    Pump();
  });
  ASSERT_TRUE(ObserverSees([](const std::map<std::string, MessageRef> &r) { return r.count("late.txt") > 0; }));
  ASSERT_TRUE(_h.WaitForScan(*_sharer, 2));
  EXPECT_EQ(201u, _h.Do([&] { return _sharer->client->GetSharedFileCount(); }));
}

TEST_F(SharePublishingTest, StoppedScansLogNothingAndNeverStopTheNextOne) {
  MakeFiles(_share, "f", 300);
  Start();
  ASSERT_TRUE(ObserverHolds(300));
  struct Case {
    const char *what;
    std::function<void(SharingClient &)> act;
    size_t sharingLines;  // "(Sharing 300 files)" lines expected after it
  } cases[] = {
      {"aborted", [](SharingClient &c) { c.ReuploadFiles(0); c.AbortScanSharesThread(); }, 0},
      {"restarted: the stale notice is ignored", [](SharingClient &c) { c.ReuploadFiles(0); c.ReuploadFiles(0); }, 1},
  };
  for (const Case &c : cases) {
    _sharer->window.Clear();
    const size_t completions = 1;
    _h.Do([&] { c.act(*_sharer->client); });
    ASSERT_TRUE(_h.WaitForScan(*_sharer, completions)) << c.what;
    // Let any stale notice be handled before looking.
    ASSERT_EQ(B_OK, platform::testing::WaitUntilLooperIdle(_h.GetLooper()));
    EXPECT_EQ(c.sharingLines, _sharer->window.Count("LogMessage 0 [(Sharing 300 files)]")) << c.what;
    EXPECT_EQ(c.sharingLines, _sharer->window.Count("LogMessage")) << c.what;
  }
  // A full scan stopped by a disconnect logs nothing either.
  _sharer->window.Clear();
  _h.Do([&] {
    _sharer->client->ReuploadFiles(0);
    _sharer->client->DisconnectFromServer();
  });
  ASSERT_EQ(B_OK, platform::testing::WaitUntilLooperIdle(_h.GetLooper()));
  EXPECT_EQ(0u, _sharer->window.Count("LogMessage"));
}

TEST_F(SharePublishingTest, MissingFolderAndSharingOff) {
  MakeFiles(_share, "f", 5);
  Start();
  ASSERT_TRUE(ObserverHolds(5));
  const std::string sid = _h.Do([&] { return std::string(_sharer->client->GetLocalSessionID()); });
  _h.Do([&] {
    _sharer->window.fileSharingEnabled = false;
    _sharer->client->SetFileSharingEnabled(false);
  });
  ASSERT_TRUE(ObserverHolds(0));
  EXPECT_TRUE(WaitUntil([&] { return _observer->window.Count("SetUserFileCount " + sid + " 0") > 0; }));
  EXPECT_EQ(0u, _h.Do([&] { return _sharer->client->GetSharedFileCount(); }));

  // The folder goes away: the scan fails, says so, and nothing is shared.
  ASSERT_EQ(0, system(("rm -rf '" + _share + "'").c_str()));
  _sharer->window.Clear();
  _h.Do([&] {
    _sharer->window.fileSharingEnabled = true;
    _sharer->client->SetFileSharingEnabled(true);
  });
  ASSERT_TRUE(_h.WaitForScan(*_sharer, 1));
  ASSERT_EQ(B_OK, platform::testing::WaitUntilLooperIdle(_h.GetLooper()));
  EXPECT_EQ(1u, _sharer->window.Count("LogMessage 2 [Couldn't find 'shared' subdirectory, file sharing disabled!]"));
  EXPECT_EQ(0u, _h.Do([&] { return _sharer->client->GetSharedFileCount(); }));
}

// The file records of every batch the client sent, in order: node path and compressed block.
std::vector<std::string> SentRecords(const SendRecordingLink &link) {
  std::vector<std::string> r;
  for (const SendRecordingLink::Sent &s : link.GetSent()) {
    if (s.msg()->what != PR_COMMAND_SETDATA) continue;
    narwen::MessageFieldNameIterator it = s.msg()->GetFieldNameIterator();
    for (const String *f; (f = it.GetNextFieldNameString()) != NULL;) {
      MessageRef record;
      Ref<FlatCountable> block;
      if (!f->StartsWith("kelvara/files/") || s.msg()->FindMessage(*f, record) != B_OK ||
          record()->FindFlat("_zlib", 0, block) != B_OK)
        continue;
      const ByteBuffer *bytes = dynamic_cast<const ByteBuffer *>(block());
      if (bytes == NULL) continue;
      r.push_back(std::string((*f)()) + "=" + std::string((const char *)bytes->GetBuffer(), bytes->GetNumBytes()));
    }
  }
  return r;
}

std::string NameOfRecord(const std::string &record) {
  const size_t start = strlen("kelvara/files/");
  return record.substr(start, record.find('=') - start);
}

TEST_F(SharePublishingTest, HelperThreadsPublishTheSameBatchesAsTheScanAlone) {
  // Sub-folders in the middle of their parent's entries, a folder longer than the helpers run
  // ahead, an empty folder, a link to a folder already walked and one to a file, two files of
  // one name, files with and without a type and with attributes.
  MakeFiles(_share, "a", 30);
  MakeDir(_share + "/m");
  MakeFiles(_share + "/m", "b", 150);
  MakeDir(_share + "/m/deep");
  MakeFiles(_share + "/m/deep", "c", 7);
  MakeDir(_share + "/empty");
  MakeFiles(_share, "z", 25);
  ASSERT_TRUE(WriteFile(_share + "/m/a001.txt", "same name"));
  ASSERT_TRUE(WriteFile(_share + "/m/README", "no type"));
  for (int i = 0; i < 5; i++) {
    const std::string song = _share + "/m/t" + std::to_string(i) + ".mp3";
    ASSERT_TRUE(WriteFile(song, "ID3"));
    BNode node(song.c_str());
    const std::string artist = "artist " + std::to_string(i);
    ASSERT_LT(0, node.WriteAttr("Audio:Artist", B_STRING_TYPE, 0, artist.c_str(), artist.size() + 1));
  }
  ASSERT_EQ(0, symlink((_share + "/m").c_str(), (_share + "/n-link").c_str()));
  ASSERT_EQ(0, symlink((_share + "/a003.txt").c_str(), (_share + "/y-link.txt").c_str()));

  std::vector<std::string> alone;
  for (int32 helpers : {0, 1, 4}) {
    Peer &p = _h.AddPeer(_share);
    p.window.fileSharingEnabled = true;
    p.client->SetScanWorkers(helpers);
    ASSERT_TRUE(_h.Connect(p, _server.GetPort()));
    ASSERT_TRUE(_h.WaitForScan(p, 1));
    // 30 + 150 + README + 5 + 7 + 25 + the link to a file; the second a001.txt has no record.
    ASSERT_TRUE(WaitUntil([&] { return SentRecords(*p.client->GetLink()).size() == 219; })) << helpers;
    const std::vector<std::string> records = SentRecords(*p.client->GetLink());
    if (helpers == 0) {
      alone = records;
      // Each record says what its own file is (a record refilled for the next file keeps
      // nothing of the last), and is what compressing that content afresh gives.
      for (const std::string &r : records) {
        const std::string name = NameOfRecord(r);
        const std::string block = r.substr(r.find('=') + 1);
        MessageRef packed = GetMessageFromPool(0);
        ASSERT_EQ(B_OK, packed()->AddData("_zlib", B_RAW_TYPE, block.data(), (uint32)block.size()));
        MessageRef info = InflateMessage(packed);
        ASSERT_TRUE(info() != NULL) << name;
        EXPECT_EQ(name != "README", info()->HasName("kelvara:Kind")) << name;
        int64 size = -1;
        EXPECT_EQ(B_OK, info()->FindInt64("kelvara:File Size", &size));
        const bool inM = name[0] == 'b' || name[0] == 't' || name == "README";
        const std::string where = (name[0] == 'c') ? "/m/deep/" : (inM ? "/m/" : "/");
        struct stat st;
        ASSERT_EQ(0, stat((_share + where + (name == "y-link.txt" ? "a003.txt" : name)).c_str(), &st)) << name;
        EXPECT_EQ((int64)st.st_size, size) << name;
        EXPECT_EQ(name[0] == 'c' ? "m/deep" : (inM ? "m" : ""), PathOf(info)) << name;
        MessageRef again = DeflateMessage(info, 9, true);
        ASSERT_TRUE(again() != NULL);
        Ref<FlatCountable> fresh;
        ASSERT_EQ(B_OK, again()->FindFlat("_zlib", 0, fresh));
        const ByteBuffer *bytes = dynamic_cast<const ByteBuffer *>(fresh());
        ASSERT_TRUE(bytes != NULL);
        EXPECT_EQ(block, std::string((const char *)bytes->GetBuffer(), bytes->GetNumBytes())) << name;
      }
    } else {
      EXPECT_TRUE(records == alone) << helpers << " helpers";
    }
    // The root's first 20, seven of m's, deep's while m's batch is open, the rest of m, then the
    // rest of the root.
    EXPECT_EQ((std::vector<uint32>{20, 20, 20, 20, 20, 20, 20, 20, 7, 16, 20, 16}), SetBatches(*p.client->GetLink()))
        << helpers << " helpers";
    EXPECT_EQ(219u, _h.Do([&] { return p.client->GetSharedFileCount(); }));
    _h.Do([&] { p.client->DisconnectFromServer(); });
  }
}

TEST_F(SharePublishingTest, AStoppedScanHoldsExactlyTheFilesItAppliedInOrder) {
  for (int d = 0; d < 10; d++) {
    const std::string dir = _share + "/d" + std::to_string(d);
    MakeDir(dir);
    MakeFiles(dir, ("d" + std::to_string(d) + "_").c_str(), 100);
    // Listed ahead of the walk too, so that stops also fall on folders listed early.
    AgeFolder(dir);
  }
  _sharer = &_h.AddPeer(_share);
  _sharer->window.fileSharingEnabled = true;
  _sharer->client->SetScanWorkers(4);
  ASSERT_TRUE(_h.Connect(*_sharer, _server.GetPort()));
  ASSERT_TRUE(_h.WaitForScan(*_sharer, 1));
  ASSERT_TRUE(WaitUntil([&] { return SentRecords(*_sharer->client->GetLink()).size() == 1000; }));
  std::vector<std::string> order;
  for (const std::string &r : SentRecords(*_sharer->client->GetLink())) order.push_back(NameOfRecord(r));

  // Wherever the stop falls, the tables hold the first files of the walk and no other, and
  // what went out is a beginning of the full publication.
  for (int round = 0; round < 8; round++) {
    _h.Do([&] {
      _sharer->client->GetLink()->ClearSent();
      _sharer->client->ReuploadFiles(0);
    });
    if (round % 2 == 1) std::this_thread::sleep_for(std::chrono::milliseconds(round));
    _h.Do([&] { _sharer->client->AbortScanSharesThread(); });
    _h.Do([&] {
      const uint32 held = _sharer->client->GetSharedFileCount();
      ASSERT_LE(held, 1000u);
      for (uint32 i = 0; i < 1000; i++) {
        const bool found = _sharer->client->FindSharedFile(order[i].c_str()).name != NULL;
        ASSERT_EQ(i < held, found) << "round " << round << ", file " << i << " of " << held;
      }
      const std::vector<std::string> sent = SentRecords(*_sharer->client->GetLink());
      ASSERT_LE(sent.size(), held);
      for (size_t i = 0; i < sent.size(); i++) ASSERT_EQ(order[i], NameOfRecord(sent[i])) << "round " << round;
    });
  }
}

TEST_F(SharePublishingTest, AFolderChangedAfterItWasListedAheadIsPublishedAsItIsNow) {
  for (int d = 0; d < 6; d++) {
    const std::string dir = _share + "/d" + std::to_string(d);
    MakeDir(dir);
    MakeFiles(dir, ("d" + std::to_string(d) + "_").c_str(), 30);
    AgeFolder(dir);
  }
  // Each time a folder is listed before the walk reaches it, one of them is changed: a file
  // goes and another comes, and the walk must publish what the folder holds once it watches it.
  std::atomic<int> changed{0};
  std::atomic<int> listedAhead{0};
  const std::string target = _share + "/d";
  Peer &p = _h.AddPeer(_share);
  p.window.fileSharingEnabled = true;
  p.client->SetScanWorkers(4);
  p.client->onListedAhead = [&](const std::string &path) {
    listedAhead++;
    if (path.compare(0, target.size(), target) != 0) return;
    int none = 0;  // workers list ahead side by side: only the first one changes its folder
    if (!changed.compare_exchange_strong(none, 1)) return;
    const std::string d = path.substr(path.rfind('/') + 1);
    EXPECT_EQ(0, unlink((path + "/" + d + "_000.txt").c_str()));
    EXPECT_TRUE(WriteFile(path + "/" + d + "_late.txt", "late"));
  };
  ASSERT_TRUE(_h.Connect(p, _server.GetPort()));
  ASSERT_TRUE(_h.WaitForScan(p, 1));
  // Each round is a full publication; a folder is listed ahead when a worker is free for it.
  for (int round = 1; changed.load() == 0 && round < 20; round++) {
    const size_t done = p.window.Count("SharesScanComplete");
    _h.Do([&] {
      p.client->GetLink()->ClearSent();
      p.client->ReuploadFiles(0);
    });
    ASSERT_TRUE(_h.WaitForScan(p, done + 1));
  }
  ASSERT_EQ(1, changed.load()) << "no folder was listed ahead";
  // The round of the change: 30 files in each of 6 folders, one gone and one come.
  ASSERT_TRUE(WaitUntil([&] { return SentRecords(*p.client->GetLink()).size() == 180; }));
  const std::vector<std::string> helped = SentRecords(*p.client->GetLink());
  const std::vector<uint32> helpedBatches = SetBatches(*p.client->GetLink());
  _h.Do([&] { p.client->DisconnectFromServer(); });
  // The same tree walked by the scan thread alone.
  Peer &alone = _h.AddPeer(_share);
  alone.window.fileSharingEnabled = true;
  alone.client->SetScanWorkers(0);
  ASSERT_TRUE(_h.Connect(alone, _server.GetPort()));
  ASSERT_TRUE(_h.WaitForScan(alone, 1));
  ASSERT_TRUE(WaitUntil([&] { return SentRecords(*alone.client->GetLink()).size() == 180; }));
  EXPECT_TRUE(helped == SentRecords(*alone.client->GetLink()));
  EXPECT_EQ(helpedBatches, SetBatches(*alone.client->GetLink()));
  EXPECT_GT(listedAhead.load(), 0);
}

// Chat sent while a large share is being published: how long until the other client has it.
// Measured and printed, never asserted.
TEST_F(SharePublishingTest, ChatDuringALargeScan) {
  for (int d = 0; d < 1000; d++) {
    char dir[64];
    snprintf(dir, sizeof(dir), "/d%03d", d);
    MakeDir(_share + dir);
    MakeFiles(_share + dir, dir + 1, 100);
  }
  _sharer = &_h.AddPeer(_share);
  _observer = &_h.AddPeer(_root.Path() + "/settings");
  ASSERT_TRUE(_h.Connect(*_observer, _server.GetPort()));
  ASSERT_TRUE(_h.Connect(*_sharer, _server.GetPort()));
  std::vector<int64> latencies;
  _h.Do([&] { _sharer->client->ReuploadFiles(0); });
  for (int i = 0; i < 5 && _h.Do([&] { return _sharer->client->IsScanningShares(); }); i++) {
    const std::string text = "hello " + std::to_string(i);
    const int64 t0 = NowMicros();
    _h.Do([&] { _sharer->client->SendChatMessage("*", text.c_str()); });
    ASSERT_TRUE(WaitUntil([&] { return _observer->window.Count("LogMessage 4 [" + text + "]") > 0; }));
    latencies.push_back(NowMicros() - t0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(_h.WaitForScan(*_sharer, 1));
  std::string shown;
  for (int64 l : latencies) shown += " " + std::to_string(l / 1000.0).substr(0, 6) + " ms";
  printf("chat latency during a 100,000-file scan (call to other client):%s\n", shown.c_str());
  EXPECT_EQ(100000u, _h.Do([&] { return _sharer->client->GetSharedFileCount(); }));
}

}  // namespace
