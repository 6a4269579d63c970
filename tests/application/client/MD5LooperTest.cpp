// The hashing loopers: what the downloader's looper adds to a request, and which offsets the
// sharer's looper keeps.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "application/client/MD5Looper.h"
#include "platform/app/Message.h"
#include "platform/storage/Directory.h"
#include "platform/support/TypeConstants.h"
#include "tests/TestSetup.h"
#include "tests/application/client/ClientTestUtils.h"

using namespace kelvara;
using clienttest::DigestOf;
using clienttest::RawDigestOf;
using clienttest::Hex;
using clienttest::TempFolder;
using clienttest::WriteFile;
using narwen::MessageRef;
using narwen::String;

// Runs the two hashing loopers on real files in temporary folders and checks what they leave in a
// transfer request. A test fills the request, or a table of files, and hands it to a looper.
// RunLooper then starts the looper, waits for its reply at the catcher and quits it. The request
// is shared by reference, so the looper writes into the message the test holds, and the reply
// marks the moment when the test may read it. The request's fields are parallel lists: one index
// stands for the same file in the names, offsets, digests and byte counts.
static ::testing::Environment *const _env =
    ::testing::AddGlobalTestEnvironment(new testsetup::SetupEnvironment);

// The two codes differ, so the check in RunLooper also shows that a looper replies with the code
// it was given.
static const uint32 _SEND_READY = 'tshy';
static const uint32 _RECV_READY = 'tshz';

namespace {

// Stands in for the transfer session: takes the looper's one reply.
class ReplyCatcher : public BLooper {
 public:
  ReplyCatcher() : BLooper("reply catcher") {}
  // Runs on the catcher's own thread, hence the lock. A message without a "from" pointer is not
  // recorded; the wake-up it still causes does no harm, because the waiter tests its condition
  // again.
  void MessageReceived(BMessage *msg) override {
    std::lock_guard<std::mutex> g(_lock);
    void *from = NULL;
    if (msg->FindPointer("from", &from) == B_OK) {
      _whats.push_back(msg->what);
      _froms.push_back(from);
    }
    _cond.notify_all();
  }
  // The condition is tested before sleeping, so a reply that came before this call is not lost.
  // False after 30 s without one.
  bool WaitForReply() {
    std::unique_lock<std::mutex> g(_lock);
    return _cond.wait_for(g, std::chrono::seconds(30), [this] { return !_whats.empty(); });
  }
  std::mutex _lock;
  std::condition_variable _cond;
  // Grows in step with _froms, so the same index in both describes one reply.
  std::vector<uint32> _whats;
  std::vector<void *> _froms;
};

class LooperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // On the heap because a BLooper deletes itself in Quit; TearDown therefore has no delete.
    _catcher = new ReplyCatcher;
    _catcher->Run();
  }
  void TearDown() override {
    _catcher->Lock();
    _catcher->Quit();
  }
  // Runs a looper the way a session does and waits for its reply; then quits it.
  void RunLooper(MD5Looper *looper, uint32 expectedWhat) {
    ASSERT_GE(looper->Run(), 0);
    // Run just starts the thread; this message with code 0 gets the hashing going.
    ASSERT_EQ(looper->PostMessage((uint32)0), B_OK);
    ASSERT_TRUE(_catcher->WaitForReply());
    EXPECT_EQ(_catcher->_whats[0], expectedWhat);
    // Compared while the looper still exists, since Quit below destroys it.
    EXPECT_EQ(_catcher->_froms[0], (void *)looper);
    // Without this, a second RunLooper in the same test would take the old reply for the new one
    // and read the request too early.
    _catcher->_whats.clear();
    _catcher->_froms.clear();
    // Quit must be called with the looper locked, and it frees the looper, so callers pass a new
    // one and must not use it afterwards.
    looper->Lock();
    looper->Quit();
  }
  BMessenger Target() { return BMessenger(_catcher); }
  // A missing field gives six characters, which cannot pass for the one-byte digest some entries
  // carry.
  std::string Raw(const MessageRef &msg, const char *name, uint32 i) {
    const void *data = NULL;
    uint32 n = 0;
    if (msg()->FindData(name, B_RAW_TYPE, i, &data, &n) != B_OK) return "<none>";
    return std::string((const char *)data, n);
  }
  // The result stays -999 when the field is absent, and the tests expect that value where no
  // "numbytes" was added.
  int64 Int64(const MessageRef &msg, const char *name, uint32 i) {
    int64 v = -999;
    (void)msg()->FindInt64(name, i, &v);
    return v;
  }

  ReplyCatcher *_catcher;
  TempFolder _dir;
};

}  // namespace

TEST_F(LooperTest, SendLooperDescribesEachLocalCopy) {
  const std::string dl = _dir.Path() + "/dl";
  ASSERT_EQ(mkdir(dl.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((_dir.Path() + "/music").c_str(), 0700), 0);
  ASSERT_TRUE(WriteFile(_dir.Path() + "/music/x", "outside the download folder"));
  ASSERT_EQ(mkdir((dl + "/music").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((dl + "/music/rock").c_str(), 0700), 0);
  std::string top(100000, 't'), deep(5000, 'd');
  // The bytes vary with position, so hashing the wrong range shows: byte 0 is 0, while byte 34464,
  // where the last 65536 begin, is 32.
  for (size_t i = 0; i < top.size(); i++) top[i] = (char)(i * 13);
  ASSERT_TRUE(WriteFile(dl + "/top.bin", top));
  ASSERT_TRUE(WriteFile(dl + "/music/rock/deep.bin", deep));
  // Same name as the copy in music/rock but 9 bytes long instead of 5000, so the reported offset
  // tells which of the two was found.
  ASSERT_TRUE(WriteFile(dl + "/deep.bin", "elsewhere"));
  // This is where "../escaped" would lead from music/rock. The file exists, so an offset of 0
  // proves the name was refused and not just missing.
  ASSERT_TRUE(WriteFile(dl + "/music/escaped", "x"));

  // The request must list the files in the order they are put here, as the names array below
  // checks.
  narwen::Hashtable<String, OffsetAndPath> files;
  files.Put("top.bin", OffsetAndPath(0, ""));
  files.Put("deep.bin", OffsetAndPath(0, "music/rock"));
  files.Put("gone.bin", OffsetAndPath(0, "music/pop"));  // a subfolder that does not exist
  files.Put("../escaped", OffsetAndPath(0, "music/rock"));
  files.Put("x", OffsetAndPath(0, "../music"));  // path emptied: looked for at the top only

  struct Case {
    bool retain;
    int64 partial;
  } cases[] = {{true, 0}, {true, 65536}, {false, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "retain " << c.retain << " partial " << c.partial);
    MessageRef request = narwen::GetMessageFromPool('tsht');
    BDirectory dir(dl.c_str());
    RunLooper(new MD5SendLooper(_SEND_READY, request, Target(), NULL, files, dir, c.partial,
                                c.retain),
              _SEND_READY);
    const char *names[] = {"top.bin", "deep.bin", "gone.bin", "../escaped", "x"};
    for (uint32 i = 0; i < 5; i++) {
      String name;
      ASSERT_EQ(request()->FindString("files", i, name), B_OK);
      EXPECT_STREQ(name.Cstr(), names[i]);
    }
    // top.bin is where it always is; the partial digest covers its last 65536 bytes.
    EXPECT_EQ(Int64(request, "offsets", 0), 100000);
    EXPECT_EQ(Hex((const uint8 *)Raw(request, "md5", 0).data()),
              c.partial ? DigestOf(top.substr(100000 - 65536)) : DigestOf(top));
    EXPECT_EQ(Int64(request, "numbytes", 0), c.partial ? 65536 : -999);
    // deep.bin lies in the subfolders only when paths are kept, as the writer puts it there.
    EXPECT_EQ(Int64(request, "offsets", 1), c.retain ? 5000 : 9);
    // The file is shorter than the 65536 bytes asked for, so the count is cut to its 5000.
    EXPECT_EQ(Int64(request, "numbytes", 1), c.partial ? 5000 : -999);
    String path;
    ASSERT_EQ(request()->FindString("kelvara:Path", 1, path), B_OK);
    EXPECT_STREQ(path.Cstr(), "music/rock");
    // Missing copies and names that would leave the folder: offset 0 and a one-byte digest.
    for (uint32 i : {2u, 3u}) {
      // The placeholders keep the lists aligned: without them, later files would move to a lower
      // index.
      EXPECT_EQ(Int64(request, "offsets", i), 0);
      EXPECT_EQ(Raw(request, "md5", i).size(), 1u);
    }
    // Following "../music" would have found the 27-byte file outside the folder and given 27.
    EXPECT_EQ(Int64(request, "offsets", 4), 0);  // no "x" at the top
  }
}

TEST_F(LooperTest, ReceiveLooperKeepsOnlyOffsetsWithMatchingBytes) {
  std::string content(200000, 0);
  for (size_t i = 0; i < content.size(); i++) content[i] = (char)(i * 7 + 1);
  const std::string path = _dir.Path() + "/shared.bin";
  ASSERT_TRUE(WriteFile(path, content));
  // Left unset, it stands for a requested file that the sharer does not have.
  entry_ref ref, missing;
  ASSERT_EQ(BEntry(path.c_str()).GetRef(&ref), B_OK);

  // The digest covers the numbytes bytes that end at offset. In "tail matches" these are bytes
  // 84464 to 149999. The "numbytes 0" digest is correct for no bytes, yet it proves nothing about
  // the file, so the offset is still dropped.
  struct Case {
    const char *what;
    bool haveFile;
    int64 offset;
    std::string md5;
    int64 numbytes;  // -1: absent
    int64 expected;
  } cases[] = {
      {"prefix matches", true, 150000, RawDigestOf(content.substr(0, 150000)), -1, 150000},
      {"tail matches", true, 150000, RawDigestOf(content.substr(150000 - 65536, 65536)), 65536,
       150000},
      {"whole file", true, 200000, RawDigestOf(content), 200000, 200000},
      {"other bytes", true, 150000, RawDigestOf(std::string(150000, 'q')), -1, 0},
      {"15-byte digest", true, 5, RawDigestOf(content.substr(0, 5)).substr(0, 15), -1, 0},
      {"offset past the file", true, 200001, RawDigestOf(content), -1, 0},
      {"numbytes above offset", true, 100, RawDigestOf(content.substr(0, 100)), 200, 0},
      {"numbytes 0", true, 100, RawDigestOf(""), 0, 0},
      {"negative offset", true, -5, RawDigestOf(""), -1, 0},
      {"no such shared file", false, 100, RawDigestOf(content.substr(0, 100)), -1, 0},
  };
  MessageRef request = narwen::GetMessageFromPool('tsht');
  MD5ReceiveLooper *looper = new MD5ReceiveLooper(_RECV_READY, request, Target(), NULL);
  for (const Case &c : cases) {
    request()->AddString("files", "shared.bin");
    request()->AddInt64("offsets", c.offset);
    request()->AddData("md5", B_RAW_TYPE, c.md5.data(), (uint32)c.md5.size());
    // Files are matched to request entries by position, so AddFile has to follow the order of the
    // entries, with a call even for the missing file.
    looper->AddFile(c.haveFile ? ref : missing, "");
  }
  // "numbytes" values go by index, so an "absent" one is given as the offset (the same range).
  for (const Case &c : cases) {
    // For the negative offset, -5, this adds 1.
    request()->AddInt64("numbytes", c.numbytes >= 0 ? c.numbytes : (c.offset > 0 ? c.offset : 1));
  }
  RunLooper(looper, _RECV_READY);
  for (uint32 i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
    EXPECT_EQ(Int64(request, "offsets", i), cases[i].expected) << cases[i].what;
  }
}

TEST_F(LooperTest, ReceiveLooperWithoutNumbytesHashesThePrefix) {
  const std::string content(3000, 'p');
  const std::string path = _dir.Path() + "/p";
  ASSERT_TRUE(WriteFile(path, content));
  entry_ref ref;
  ASSERT_EQ(BEntry(path.c_str()).GetRef(&ref), B_OK);
  std::atomic<bool> abort(false);
  for (bool aborted : {false, true}) {
    // Set before the looper starts, so the outcome does not depend on timing. The flag is declared
    // outside the loop because the looper keeps a pointer to it.
    abort = aborted;
    MessageRef request = narwen::GetMessageFromPool('tsht');
    const std::string raw = RawDigestOf(content.substr(0, 1000));
    request()->AddInt64("offsets", 1000);
    request()->AddData("md5", B_RAW_TYPE, raw.data(), (uint32)raw.size());
    MD5ReceiveLooper *looper = new MD5ReceiveLooper(_RECV_READY, request, Target(), &abort);
    looper->AddFile(ref, "");
    RunLooper(looper, _RECV_READY);
    // A stopped hash proves nothing, so it costs the resume.
    EXPECT_EQ(Int64(request, "offsets", 0), aborted ? 0 : 1000);
  }
}

// The two loopers together: the sharer keeps what the downloader holds when the bytes agree.
TEST_F(LooperTest, DownloaderRequestResumesAgainstSharer) {
  TempFolder share;
  std::string full(300000, 0);
  for (size_t i = 0; i < full.size(); i++) full[i] = (char)(i * 31);
  ASSERT_TRUE(WriteFile(share.Path() + "/f.bin", full));
  ASSERT_TRUE(WriteFile(share.Path() + "/g.bin", full));
  ASSERT_TRUE(WriteFile(_dir.Path() + "/f.bin", full.substr(0, 120000)));
  std::string changed = full.substr(0, 120000);
  // One flipped bit in the last byte held. It lies inside both ranges tested, bytes 0 to 119999
  // and 54464 to 119999, so either digest must differ.
  changed[119999] ^= 1;
  ASSERT_TRUE(WriteFile(_dir.Path() + "/g.bin", changed));

  narwen::Hashtable<String, OffsetAndPath> files;
  files.Put("f.bin", OffsetAndPath(0, ""));
  files.Put("g.bin", OffsetAndPath(0, ""));
  for (int64 partial : {(int64)0, (int64)65536}) {
    MessageRef request = narwen::GetMessageFromPool('tsht');
    BDirectory dl(_dir.Path().c_str());
    RunLooper(new MD5SendLooper(_SEND_READY, request, Target(), NULL, files, dl, partial, true),
              _SEND_READY);
    // Takes the very request the first looper filled in, as the sharer would receive it.
    MD5ReceiveLooper *looper = new MD5ReceiveLooper(_RECV_READY, request, Target(), NULL);
    for (const char *name : {"f.bin", "g.bin"}) {
      entry_ref ref;
      ASSERT_EQ(BEntry((share.Path() + "/" + name).c_str()).GetRef(&ref), B_OK);
      looper->AddFile(ref, "");
    }
    RunLooper(looper, _RECV_READY);
    // The intact copy resumes at 120000; the changed one has to start again from 0, although its
    // size is the same.
    EXPECT_EQ(Int64(request, "offsets", 0), 120000) << partial;
    EXPECT_EQ(Int64(request, "offsets", 1), 0) << partial;
  }
}
