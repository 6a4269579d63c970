// The threads that prepare a share walk's entries: every entry is prepared once and handed out
// in the folder's order whatever the number of threads, a walk that leaves a folder early takes
// nothing further and keeps nothing of what was prepared ahead, and nested folders keep their
// entries apart.
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/stat.h>

#include <atomic>
#include <memory>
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

}  // namespace
