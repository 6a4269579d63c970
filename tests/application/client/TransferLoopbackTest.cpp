// A sharer and a downloader in one process, each with its own window looper and real link
// threads, moving real files between temporary folders over loopback.
#include <poll.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "application/client/ShareFileTransfer.h"
#include "platform/storage/Node.h"
#include "platform/storage/NodeInfo.h"
#include "tests/application/client/TransferTestUtil.h"
#include "narwen/system/SetupSystem.h"
#include "tests/narwen/threads/ThreadTestUtil.h"

using kelvara::ShareFileTransfer;
using namespace transfertest;

namespace {

const uint32 _LOOPBACK = 0x7F000001;

// Rows are filled by position, so a new field in the middle shifts every row in _Cases. The two
// hooks come last with null defaults, so a row may leave them out or set them afterwards through
// v.back().
struct LoopbackCase {
  const char *name;
  std::vector<std::pair<std::string, std::string>> shared;  // name, content
  std::map<std::string, std::string> partial;               // local copies before the download
  // Given to the downloading session; the uploading one gets 0.
  uint64 partialHashSize;
  bool connectBack;
  bool queueFirst;  // the sharer answers 'tshx' and starts only when the test lets it
  uint32 uploadLimit, downloadLimit;
  // Compared with the whole folder listing, so a leftover or extra file fails the case as surely
  // as a missing one.
  std::map<std::string, std::string> expected;  // every file in downloads afterwards
  // Before the transfer, on the share; after it, on the downloads.
  std::function<void(const std::string &)> setup = nullptr, check = nullptr;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LoopbackCase. Without it a failure would dump the raw parameter instead of its name.
void PrintTo(const LoopbackCase &c, std::ostream *os) { *os << c.name; }

std::vector<LoopbackCase> _Cases() {
  const std::string big = Pattern(300000, 1), a = Pattern(100000, 2), c = Pattern(20000, 3);
  std::vector<LoopbackCase> v;
  v.push_back({"SeveralFilesWithAnEmptyOne", {{"a", a}, {"empty", ""}, {"c", c}}, {}, 0, false, false, 0, 0,
               {{"a", a}, {"empty", ""}, {"c", c}}});
  // The sharer's attributes and type go with the file; its digest cache does not.
  v.back().setup = [](const std::string &share) {
    BNode n((share + "/a").c_str());
    // The length 5 includes the terminating null, which lets the check treat the bytes it reads
    // back as a C string.
    n.WriteAttr("comment", B_STRING_TYPE, 0, "nice", 5);
    BNodeInfo(&n).SetType("audio/x-test");
    BMessage m('lyrc');
    m.AddString("line", "la la");
    const ssize_t size = m.FlattenedSize();
    std::string flat(size, '\0');
    m.Flatten(&flat[0], size);
    n.WriteAttr("lyrics", B_MESSAGE_TYPE, 0, flat.data(), flat.size());
    // Any 28 bytes will do here: the check only looks at whether the attribute exists on the
    // downloaded copy.
    n.WriteAttr("Kelvara:HashMD5", B_RAW_TYPE, 0, std::string(28, 'h').data(), 28);
  };
  v.back().check = [](const std::string &downloads) {
    BNode n((downloads + "/a").c_str());
    char buf[256];
    EXPECT_EQ(5, n.ReadAttr("comment", B_STRING_TYPE, 0, buf, sizeof(buf)));
    EXPECT_STREQ("nice", buf);
    char type[B_MIME_TYPE_LENGTH];
    BNodeInfo info(&n);
    EXPECT_EQ(B_OK, info.GetType(type));
    EXPECT_STREQ("audio/x-test", type);
    attr_info ai;
    // The attribute's size is needed for the buffer below, so this must be an ASSERT. Inside a
    // lambda it leaves only the lambda, and the test itself goes on.
    ASSERT_EQ(B_OK, n.GetAttrInfo("lyrics", &ai));
    std::string flat(ai.size, '\0');
    ASSERT_EQ((ssize_t)ai.size, n.ReadAttr("lyrics", B_MESSAGE_TYPE, 0, &flat[0], flat.size()));
    BMessage m;
    ASSERT_EQ(B_OK, m.Unflatten(flat.data(), flat.size()));
    const char *line = NULL;
    EXPECT_EQ(B_OK, m.FindString("line", &line));
    EXPECT_STREQ("la la", line);
    EXPECT_NE(B_OK, n.GetAttrInfo("Kelvara:HashMD5", &ai));
  };
  // The local copy is a true prefix, 100000 of 300000 bytes, and is longer than the 65536 hashed.
  // One file under the old name must remain, with the full content.
  v.push_back({"ResumeThatMatchesAppends", {{"big", big}}, {{"big", big.substr(0, 100000)}}, 65536, false, false, 0,
               0, {{"big", big}}});
  // 123457 is no multiple of 65536, so the resume point falls at an uneven offset.
  v.push_back({"ResumeOfTheWholeCopyAppends", {{"big", big}}, {{"big", big.substr(0, 123457)}}, 0, false, false, 0,
               0, {{"big", big}}});
  const std::string other = Pattern(100000, 9);
  // The local copy is as long as in the matching case but comes from another seed, so only its
  // content can tell them apart. It must survive untouched while the download goes to "big 2".
  v.push_back({"ResumeThatFailsWritesName2", {{"big", big}}, {{"big", other}}, 65536, false, false, 0, 0,
               {{"big", other}, {"big 2", big}}});
  v.push_back({"ConnectBack", {{"a", a}, {"c", c}}, {}, 0, true, false, 0, 0, {{"a", a}, {"c", c}}});
  v.push_back({"QueuedWithNotice", {{"c", c}}, {}, 0, false, true, 0, 0, {{"c", c}}});
  v.push_back({"RateLimitedBothSides", {{"a", a}}, {}, 0, false, false, 200000, 200000, {{"a", a}}});
  // With connectBack the downloader is the accepting side, so this limit acts on a link that was
  // accepted, not connected.
  v.push_back({"RateLimitedListeningDownload", {{"c", c}}, {}, 0, true, false, 0, 100000, {{"c", c}}});
  return v;
}

class TransferLoopbackTest : public testing::TestWithParam<LoopbackCase> {};

TEST_P(TransferLoopbackTest, EveryFileArrivesWhole) {
  const LoopbackCase &tc = GetParam();
  clienttest::TempFolder share, downloads;
  // On the heap because Stop ends in Quit, and a BLooper deletes itself there. Neither pointer may
  // be used after Stop.
  WindowLooper *sharerWin = new WindowLooper, *dlWin = new WindowLooper;
  for (auto &f : tc.shared) {
    ASSERT_TRUE(clienttest::WriteFile(share.Path() + "/" + f.first, f.second));
    sharerWin->sharedFiles[f.first] = share.Path() + "/" + f.first;
  }
  // The hook opens the shared files to add attributes, so they must be written first, and no
  // session may have begun to send them.
  if (tc.setup) tc.setup(share.Path());
  for (auto &p : tc.partial) ASSERT_TRUE(clienttest::WriteFile(downloads.Path() + "/" + p.first, p.second));
  // NewSession gives uploads the id "100" and downloads "200"; each window lists the other side's
  // id.
  sharerWin->users["200"] = {"downloader", _LOOPBACK};
  dlWin->users["100"] = {"sharer", _LOOPBACK};
  // Set before the upload session exists: otherwise the first dequeue would start it, and the
  // waiting state might never be seen.
  sharerWin->holdQueue = tc.queueFirst;

  Listener listener;
  // A promise takes one value, so a second connect-back request would throw. The hook must be in
  // place before InitAcceptSession runs.
  std::promise<uint16> callBackPort;
  dlWin->onConnectBack = [&](const char *, uint16 port) { callBackPort.set_value(port); };

  ShareFileTransfer *dl = dlWin->NewSession(downloads.Path(), tc.partialHashSize, tc.downloadLimit, false);
  // Sessions belong to the looper, so the test touches them on its thread. RunOnLooper blocks
  // until the lambda is done, which makes the captures by reference valid.
  dlWin->RunOnLooper([&] {
    for (auto &f : tc.shared) dl->AddRequestedFileName(f.first.c_str(), 0, "", NULL);
    if (tc.connectBack) {
      ASSERT_EQ(0, dl->InitAcceptSession("100"));
    } else {
      // The listener is already listening, so the connection can complete in its backlog before
      // the test calls Accept.
      ASSERT_EQ(0, dl->InitConnectSession("127.0.0.1", listener.Port(), _LOOPBACK, "100"));
    }
    dl->BeginTransfer();
  });

  ShareFileTransfer *up = sharerWin->NewSession(share.Path(), 0, tc.uploadLimit, true);
  if (tc.connectBack) {
    std::future<uint16> port = callBackPort.get_future();
    // The bounded wait turns a missing callback into a failure; port.get() alone would block
    // forever.
    ASSERT_EQ(std::future_status::ready, port.wait_for(std::chrono::seconds(30)));
    const uint16 p = port.get();
    sharerWin->RunOnLooper([&] {
      ASSERT_EQ(0, up->InitConnectSession("127.0.0.1", p, _LOOPBACK, "200"));
      up->BeginTransfer();
    });
  } else {
    const int fd = listener.Accept();
    ASSERT_GE(fd, 0);
    sharerWin->RunOnLooper([&] {
      ASSERT_EQ(0, up->InitSocketUploadSession(fd, _LOOPBACK, tc.queueFirst));
      if (!tc.queueFirst) up->BeginTransfer();
    });
  }

  if (tc.queueFirst) {
    // The downloader shows the sharer's queue until the sharer lets the upload run.
    bool waiting = false;
    EXPECT_TRUE(threadtest::WaitFor([&] {
      // The notice arrives over the network at an unknown moment, so the state is asked for
      // repeatedly. Reading waiting afterwards is in order because RunOnLooper returns only after
      // the lambda has written it.
      dlWin->RunOnLooper([&] { waiting = dl->IsWaitingOnRemote(); });
      return waiting;
    }));
    sharerWin->RunOnLooper([&] {
      // Cleared before BeginTransfer, so a dequeue asked for from then on is no longer ignored.
      sharerWin->holdQueue = false;
      up->BeginTransfer();
    });
  }

  ASSERT_TRUE(dlWin->WaitForEnds(1));
  ASSERT_TRUE(sharerWin->WaitForEnds(1));
  dlWin->RunOnLooper([&] {
    EXPECT_TRUE(dl->IsFinished());
    EXPECT_FALSE(dl->ErrorOccurred());
    EXPECT_FALSE(dl->IsWaitingOnRemote());
    EXPECT_TRUE(dl->GetOriginalFileSet().IsEmpty());
    // Empty files count as started too: the first case expects 3.
    EXPECT_EQ((int32)tc.shared.size(), dl->GetFilesStarted());
  });
  sharerWin->RunOnLooper([&] {
    EXPECT_TRUE(up->IsFinished());
    EXPECT_FALSE(up->ErrorOccurred());
  });
  EXPECT_EQ(1u, dlWin->Count("DoBeep Kelvara-DLFinished"));
  EXPECT_EQ(1u, sharerWin->Count("DoBeep Kelvara-ULFinished"));

  std::vector<std::string> lines;
  for (auto &e : tc.expected) lines.push_back(e.first + "=" + std::to_string(e.second.size()) + " f\n");
  // The map's order is not the listing's order. "big" precedes "big 2" as a key, but "big 2=300000
  // f" sorts before "big=100000 f" because a space is lower than '='.
  std::sort(lines.begin(), lines.end());
  std::string want;
  for (auto &l : lines) want += l;
  EXPECT_EQ(want, Listing(downloads.Path()));
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing hundreds of kilobytes of binary;
  // the file name is shown instead.
  for (auto &e : tc.expected) EXPECT_TRUE(ReadFile(downloads.Path() + "/" + e.first) == e.second) << e.first;
  if (tc.check) tc.check(downloads.Path());
  dlWin->Stop();
  sharerWin->Stop();
}

// The case name becomes part of the test name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Transfers, TransferLoopbackTest, testing::ValuesIn(_Cases()),
                         [](const testing::TestParamInfo<LoopbackCase> &i) { return std::string(i.param.name); });

// A sharer that refuses the downloader answers with 'tsh|' and closes; the download ends with
// an error, records how long it is banned and does not restart.
struct BanCase {
  const char *name;
  int64 timeLeft;  // -2: the notice has no "timeleft"
  // With relative set, both are offsets in microseconds added to clock readings; otherwise wantLow
  // alone is compared, as an exact value.
  int64 wantLow, wantHigh;  // banned-until bounds, relative to the wall clock when -1/-2 are not meant
  bool relative;
};

void PrintTo(const BanCase &c, std::ostream *os) { *os << c.name; }

class TransferBanTest : public testing::TestWithParam<BanCase> {};

// There is no sharer session here: the test accepts the connection itself and plays the refusing
// side.
TEST_P(TransferBanTest, BannedDownloadEndsWithoutRestart) {
  const BanCase &tc = GetParam();
  clienttest::TempFolder downloads;
  WindowLooper *dlWin = new WindowLooper;
  Listener listener;
  ShareFileTransfer *dl = dlWin->NewSession(downloads.Path(), 0, 0, false);
  dlWin->RunOnLooper([&] {
    dl->AddRequestedFileName("x", 0, "", NULL);
    ASSERT_EQ(0, dl->InitConnectSession("127.0.0.1", listener.Port(), _LOOPBACK, "100"));
    dl->BeginTransfer();
  });
  const int fd = listener.Accept();
  ASSERT_GE(fd, 0);
  // The downloader has spoken before the refusal goes out: a plain close over its unread
  // bytes would reset the connection and could lose the notice.
  pollfd pfd = {fd, POLLIN, 0};
  // poll waits up to 30 seconds for the first bytes but leaves them unread; a timeout returns 0
  // and fails.
  ASSERT_EQ(1, poll(&pfd, 1, 30000));
  // Read before the notice is built, and again after the download ended, so the moment the
  // deadline was computed lies between. For FiveSeconds it must fall from before + 5000000 to
  // after + 5000000.
  const int64 before = (int64)narwen::GetCurrentTime64();
  narwen::MessageRef ban = kelvara::MakeBannedMessage(tc.timeLeft);
  // This call closes fd, so the test must not close it again.
  ASSERT_EQ(0, kelvara::SendMessageAndCloseSocket(fd, *ban()));
  ASSERT_TRUE(dlWin->WaitForEnds(1));
  const int64 after = (int64)narwen::GetCurrentTime64();
  dlWin->RunOnLooper([&] {
    EXPECT_TRUE(dl->IsFinished());
    EXPECT_TRUE(dl->ErrorOccurred());
    EXPECT_FALSE(dl->IsWaitingOnLocal());
    if (tc.relative) {
      EXPECT_GE(dl->GetBannedUntil(), before + tc.wantLow);
      EXPECT_LE(dl->GetBannedUntil(), after + tc.wantHigh);
    } else {
      EXPECT_EQ(tc.wantLow, dl->GetBannedUntil());
    }
  });
  // A refused download must not leave even an empty "x" behind.
  EXPECT_EQ("", Listing(downloads.Path()));
  dlWin->Stop();
}

// The last case sends ten times the maximum and expects a deadline just one maximum ahead.
INSTANTIATE_TEST_SUITE_P(
    Bans, TransferBanTest,
    testing::Values(BanCase{"FiveSeconds", 5000000, 5000000, 5000000, true}, BanCase{"Forever", -1, -1, -1, false},
                    BanCase{"NoTimeLeft", -2, -2, -2, false},
                    BanCase{"TenYearsIsCutToOne", 10 * kelvara::TRANSFER_MAX_BAN_TIME, kelvara::TRANSFER_MAX_BAN_TIME,
                            kelvara::TRANSFER_MAX_BAN_TIME, true}),
    [](const testing::TestParamInfo<BanCase> &i) { return std::string(i.param.name); });

}  // namespace

namespace {

// Twenty downloads from one sharer at once, each on its own link: every file arrives whole.
TEST(TransferLoopback, TwentyAtOnce) {
  const int n = 20;
  clienttest::TempFolder share, downloads;
  WindowLooper *sharerWin = new WindowLooper, *dlWin = new WindowLooper;
  std::vector<std::string> contents;
  for (int i = 0; i < n; i++) {
    // Length and seed both vary with i, so files swapped between links would be noticed.
    contents.push_back(Pattern(300000 + i, 100 + i));
    const std::string name = "f" + std::to_string(i);
    ASSERT_TRUE(clienttest::WriteFile(share.Path() + "/" + name, contents.back()));
    sharerWin->sharedFiles[name] = share.Path() + "/" + name;
  }
  Listener listener;
  for (int i = 0; i < n; i++) {
    // Preparing inside NewSession matters here: a dequeue by an earlier session begins every
    // session in the window, and would otherwise catch a new one before it has its file name and
    // link.
    dlWin->NewSession(downloads.Path(), 0, 0, false, [&](ShareFileTransfer *dl) {
      dl->AddRequestedFileName(("f" + std::to_string(i)).c_str(), 0, "", NULL);
      ASSERT_EQ(0, dl->InitConnectSession("127.0.0.1", listener.Port(), _LOOPBACK, "100"));
      dl->BeginTransfer();
    });
  }
  for (int i = 0; i < n; i++) {
    // Connections may be accepted in any order. The upload is told no file name here, so it need
    // not match i.
    const int fd = listener.Accept();
    ASSERT_GE(fd, 0);
    sharerWin->NewSession(share.Path(), 0, 0, true, [&](ShareFileTransfer *up) {
      ASSERT_EQ(0, up->InitSocketUploadSession(fd, _LOOPBACK, false));
      up->BeginTransfer();
    });
  }
  // The count covers the whole window, so all twenty ends share one 60-second bound.
  ASSERT_TRUE(dlWin->WaitForEnds(n));
  ASSERT_TRUE(sharerWin->WaitForEnds(n));
  for (int i = 0; i < n; i++) {
    EXPECT_TRUE(ReadFile(downloads.Path() + "/f" + std::to_string(i)) == contents[i]) << i;
  }
  dlWin->Stop();
  sharerWin->Stop();
}

}  // namespace
