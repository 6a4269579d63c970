// The threads that prepare a share walk's entries: every entry is prepared once and handed out
// in the folder's order whatever the number of threads, a walk that leaves a folder early takes
// nothing further and keeps nothing of what was prepared ahead, and nested folders keep their
// entries apart.
#include <gtest/gtest.h>

#include <stdio.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "application/client/ShareScanPool.h"
#include "narwen/message/Message.h"
#include "tests/TestSetup.h"
#include "tests/application/client/ClientTestUtils.h"

using kelvara::PreparedEntry;
using kelvara::ScanWorkerTools;
using kelvara::ShareScanPool;

namespace {

::testing::Environment *const _env = ::testing::AddGlobalTestEnvironment(new testsetup::SetupEnvironment);

// Counts the preparations of every entry and hands each the one shared marker message, so that
// what is still held of the entries shows in the marker's reference count.
struct Preparer {
  explicit Preparer(size_t n) : counts(n), marker(narwen::GetMessageFromPool(1)) {
    for (auto &c : counts) c = 0;
  }
  static void Prepare(void *cookie, const BDirectory &dir, const narwen::String &, int32 index, PreparedEntry &out,
                      ScanWorkerTools &) {
    Preparer *p = static_cast<Preparer *>(cookie);
    out.Clear();
    BEntry entry;
    struct stat st;
    if (dir.GetListedEntry(index, &entry, &st) != B_OK || entry.GetRef(&out.ref) != B_OK) return;
    if (S_ISDIR(st.st_mode)) {
      out.kind = PreparedEntry::PREPARED_FOLDER;
      out.target = entry;
      return;
    }
    out.kind = PreparedEntry::PREPARED_FILE;
    out.size = index;
    out.fileName = out.ref.name;
    out.packed = p->marker;
    p->counts[(size_t)index]++;
    p->total++;
  }
  std::vector<std::atomic<int32> > counts;
  std::atomic<int32> total{0};
  narwen::MessageRef marker;
};

class ShareScanPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    _root.reset(new clienttest::TempFolder());
    _a = _root->Path() + "/a";
    _b = _root->Path() + "/b";
    ASSERT_EQ(0, mkdir(_a.c_str(), 0755));
    ASSERT_EQ(0, mkdir(_b.c_str(), 0755));
    for (int i = 0; i < 300; i++) {
      char name[32];
      snprintf(name, sizeof(name), "/f%03d", i);
      ASSERT_TRUE(clienttest::WriteFile(_a + name, "a"));
      if (i < 40) {
        ASSERT_TRUE(clienttest::WriteFile(_b + name, "b"));
      }
    }
  }

  std::unique_ptr<clienttest::TempFolder> _root;
  std::string _a, _b;
};

// The names of a folder's entries in the walk's order, as a plain walk sees them.
std::vector<std::string> WalkNames(const std::string &path) {
  std::vector<std::string> r;
  BDirectory dir(path.c_str());
  BEntry e;
  char name[B_FILE_NAME_LENGTH];
  while (dir.GetNextEntry(&e) == B_OK && e.GetName(name) == B_OK) r.push_back(name);
  return r;
}

TEST_F(ShareScanPoolTest, EveryEntryOnceAndInOrderWhateverTheThreads) {
  const std::vector<std::string> expected = WalkNames(_a);
  ASSERT_EQ(300u, expected.size());
  for (int32 workers : {0, 1, 4}) {
    Preparer p(expected.size());
    {
      ShareScanPool pool(Preparer::Prepare, &p, workers, 9);
      BDirectory dir(_a.c_str());
      const int32 count = dir.GetListedEntryCount();
      ASSERT_EQ(300, count);
      ShareScanPool::Folder *f = pool.OpenFolder(dir, narwen::String("/shared"), count);
      ASSERT_TRUE(f != NULL);
      EXPECT_EQ(workers, pool.GetWorkerCount());
      for (int32 i = 0; i < count; i++) {
        PreparedEntry &e = pool.Take(f, i);
        ASSERT_EQ(PreparedEntry::PREPARED_FILE, e.kind) << workers << " workers, entry " << i;
        EXPECT_EQ(i, e.size);
        EXPECT_EQ(expected[(size_t)i], e.fileName()) << workers << " workers";
      }
      pool.CloseFolder(f);
    }
    for (size_t i = 0; i < p.counts.size(); i++) EXPECT_EQ(1, p.counts[i].load()) << workers << " workers, entry " << i;
    EXPECT_EQ(1, p.marker()->GetRefCount()) << "entries still held after the close";
  }
}

TEST_F(ShareScanPoolTest, LeavingAFolderEarlyTakesNothingFurtherAndKeepsNothing) {
  for (int32 taken : {0, 1, 50, 299}) {
    Preparer p(300);
    ShareScanPool pool(Preparer::Prepare, &p, 4, 9);
    BDirectory dir(_a.c_str());
    const int32 count = dir.GetListedEntryCount();
    ShareScanPool::Folder *f = pool.OpenFolder(dir, narwen::String("/shared"), count);
    ASSERT_TRUE(f != NULL);
    for (int32 i = 0; i < taken; i++) (void)pool.Take(f, i);
    pool.CloseFolder(f);
    const int32 prepared = p.total.load();
    // Work runs ahead of the walk by at most the lookahead, and none of it is left in flight.
    EXPECT_LE(prepared, taken + (int32)ShareScanPool::LOOKAHEAD) << taken;
    EXPECT_GE(prepared, taken);
    for (int32 i = 0; i < 300; i++) EXPECT_GE(1, p.counts[(size_t)i].load()) << "entry " << i;
    EXPECT_EQ(1, p.marker()->GetRefCount()) << taken;
    // Nothing of the closed folder is prepared afterwards, however long the workers run on.
    BDirectory other(_b.c_str());
    ShareScanPool::Folder *g = pool.OpenFolder(other, narwen::String("/shared"), other.GetListedEntryCount());
    ASSERT_TRUE(g != NULL);
    for (int32 i = 0; i < 40; i++) (void)pool.Take(g, i);
    pool.CloseFolder(g);
    EXPECT_EQ(prepared + 40, p.total.load()) << taken;
  }
}

TEST_F(ShareScanPoolTest, NestedFoldersKeepTheirEntriesApart) {
  const std::vector<std::string> outer = WalkNames(_a);
  const std::vector<std::string> inner = WalkNames(_b);
  Preparer p(300);
  ShareScanPool pool(Preparer::Prepare, &p, 3, 9);
  BDirectory a(_a.c_str()), b(_b.c_str());
  ShareScanPool::Folder *fa = pool.OpenFolder(a, narwen::String("/shared"), a.GetListedEntryCount());
  ASSERT_TRUE(fa != NULL);
  for (int32 i = 0; i < 300; i++) {
    PreparedEntry &e = pool.Take(fa, i);
    EXPECT_EQ(outer[(size_t)i], e.fileName());
    EXPECT_EQ(_a, std::string(e.ref.path()).substr(0, _a.size()));
    if (i == 120) {
      // A sub-folder walked in the middle of its parent, as the share walk does.
      ShareScanPool::Folder *fb = pool.OpenFolder(b, narwen::String("/shared/b"), b.GetListedEntryCount());
      ASSERT_TRUE(fb != NULL);
      for (int32 j = 0; j < 40; j++) {
        PreparedEntry &c = pool.Take(fb, j);
        EXPECT_EQ(inner[(size_t)j], c.fileName());
        EXPECT_EQ(_b, std::string(c.ref.path()).substr(0, _b.size()));
      }
      pool.CloseFolder(fb);
      // The parent's entry taken before is still the caller's.
      EXPECT_EQ(outer[(size_t)i], e.fileName());
    }
  }
  pool.CloseFolder(fa);
  EXPECT_EQ(340, p.total.load());
}

// A folder of sub-folders (s0 to s3, 20 files each, not modified for an hour) and files.
class AheadFolderTest : public ::testing::Test {
 public:
  void SetUp() override {
    _root.reset(new clienttest::TempFolder());
    _c = _root->Path() + "/c";
    ASSERT_EQ(0, mkdir(_c.c_str(), 0755));
    for (int s = 0; s < 4; s++) {
      const std::string sub = _c + "/s" + std::to_string(s);
      ASSERT_EQ(0, mkdir(sub.c_str(), 0755));
      for (int i = 0; i < 20; i++) ASSERT_TRUE(clienttest::WriteFile(sub + "/g" + std::to_string(i), "g"));
      struct timespec times[2];
      ASSERT_EQ(0, clock_gettime(CLOCK_REALTIME, &times[0]));
      times[0].tv_sec -= 3600;
      times[1] = times[0];
      ASSERT_EQ(0, utimensat(AT_FDCWD, sub.c_str(), times, 0));
    }
    for (int i = 0; i < 10; i++) ASSERT_TRUE(clienttest::WriteFile(_c + "/t" + std::to_string(i), "t"));
  }

  // Counts the folders listed ahead, and changes s1 when it is listed so.
  static void ListedAhead(void *cookie, const BDirectory &dir) {
    AheadFolderTest *t = static_cast<AheadFolderTest *>(cookie);
    const std::string path = dir.Path();
    if (t->changeS1 && path == t->_c + "/s1") {
      EXPECT_TRUE(clienttest::WriteFile(path + "/late", "late"));
    }
    std::lock_guard<std::mutex> lock(t->mutex);
    t->listed.push_back(path);
    t->condition.notify_all();
  }

  // Waits (a bounded time) until path has been listed ahead.
  bool WaitListed(const std::string &path) {
    std::unique_lock<std::mutex> lock(mutex);
    return condition.wait_for(lock, std::chrono::seconds(20), [&] {
      return std::find(listed.begin(), listed.end(), path) != listed.end();
    });
  }

  std::unique_ptr<clienttest::TempFolder> _root;
  std::string _c;
  bool changeS1 = false;
  std::mutex mutex;
  std::condition_variable condition;
  std::vector<std::string> listed;
};

// The pool's cookie is the preparer; the hook's is the test.
struct AheadPreparer : public Preparer {
  AheadPreparer() : Preparer(64) {}
  AheadFolderTest *test = NULL;
};

void _AheadHook(void *cookie, const BDirectory &dir) {
  AheadFolderTest::ListedAhead(static_cast<AheadPreparer *>(cookie)->test, dir);
}

TEST_F(AheadFolderTest, FoldersListedAheadAreKeptUnchangedAndListedAgainWhenChanged) {
  for (bool change : {false, true}) {
    changeS1 = change;
    listed.clear();
    AheadPreparer p;
    p.test = this;
    std::vector<std::string> names;  // every file taken, as parent/name
    int32 adopted = 0, relisted = 0;
    {
      ShareScanPool pool(Preparer::Prepare, &p, 3, 9);
      pool.SetListedAheadHook(_AheadHook);
      BDirectory dir(_c.c_str());
      const int32 count = dir.GetListedEntryCount();
      ASSERT_EQ(14, count);
      const narwen::String path("/shared/c");  // the pool keeps it by reference
      ShareScanPool::Folder *f = pool.OpenFolder(dir, path, count);
      ASSERT_TRUE(f != NULL);
      for (int32 i = 0; i < count; i++) {
        // s1 is certain to be listed ahead while the walk is in s0: nothing else is to be done.
        if (i == 1) {
          ASSERT_TRUE(WaitListed(_c + "/s1"));
        }
        PreparedEntry &e = pool.Take(f, i);
        if (e.kind == PreparedEntry::PREPARED_FILE) {
          names.push_back(std::string("c/") + e.fileName());
          continue;
        }
        ASSERT_EQ(PreparedEntry::PREPARED_FOLDER, e.kind);
        ShareScanPool::Folder *ahead = pool.TakeAhead(f, i);
        BDirectory subDir(&e.target);
        const narwen::String subPath = narwen::String("/shared/c/") + e.ref.name;
        ShareScanPool::Folder *g;
        if (ahead != NULL && ShareScanPool::IsAsListed(ahead, subDir, subPath)) {
          g = pool.AdoptFolder(ahead);
          adopted++;
        } else {
          if (ahead != NULL) {
            pool.CloseFolder(ahead);
            relisted++;
          }
          g = pool.OpenFolder(subDir, subPath, subDir.GetListedEntryCount());
        }
        ASSERT_TRUE(g != NULL);
        for (int32 j = 0; j < ShareScanPool::GetCount(g); j++) {
          PreparedEntry &c = pool.Take(g, j);
          ASSERT_EQ(PreparedEntry::PREPARED_FILE, c.kind);
          names.push_back(std::string(e.ref.name) + "/" + c.fileName());
        }
        pool.CloseFolder(g);
      }
      pool.CloseFolder(f);
    }
    EXPECT_EQ(1, p.marker()->GetRefCount()) << "entries still held after the close";
    EXPECT_EQ(change ? 91u : 90u, names.size());
    std::sort(names.begin(), names.end());
    EXPECT_TRUE(std::adjacent_find(names.begin(), names.end()) == names.end()) << "a file taken twice";
    EXPECT_EQ(change, std::find(names.begin(), names.end(), "s1/late") != names.end());
    // s1 is kept unless it was changed after it was listed.
    EXPECT_LE(change ? 0 : 1, adopted) << change;
    EXPECT_EQ(change ? 1 : 0, relisted) << change;
    if (change) {
      ASSERT_EQ(0, unlink((_c + "/s1/late").c_str()));
    }
  }
}

TEST_F(AheadFolderTest, LeavingAParentEarlyFreesWhatWasListedAheadForIt) {
  for (int32 taken : {0, 1, 3}) {
    listed.clear();
    AheadPreparer p;
    p.test = this;
    {
      ShareScanPool pool(Preparer::Prepare, &p, 4, 9);
      pool.SetListedAheadHook(_AheadHook);
      BDirectory dir(_c.c_str());
      const narwen::String path("/shared/c");  // the pool keeps it by reference
      ShareScanPool::Folder *f = pool.OpenFolder(dir, path, dir.GetListedEntryCount());
      ASSERT_TRUE(f != NULL);
      // Listed ahead, with entries prepared in them, and then never taken.
      ASSERT_TRUE(WaitListed(_c + "/s1"));
      for (int32 i = 0; i < taken; i++) (void)pool.Take(f, i);
      pool.CloseFolder(f);
      // Nothing listed ahead for the closed folder is prepared afterwards.
      const int32 prepared = p.total.load();
      BDirectory other(_c.c_str());
      ShareScanPool::Folder *g = pool.OpenFolder(other, path, 1);
      ASSERT_TRUE(g != NULL);
      (void)pool.Take(g, 0);
      pool.CloseFolder(g);
      EXPECT_GE(prepared + 1, p.total.load()) << taken;
    }
    EXPECT_EQ(1, p.marker()->GetRefCount()) << taken;
  }
}

}  // namespace
