// The transfer session's pure parts: name search, checksum, inversion, peer-field checks, the
// settings record, and the life-cycle rules that need no peer.
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include <gtest/gtest.h>

#include "application/client/CheckPath.h"
#include "application/client/ShareFileTransfer.h"
#include "application/client/TransferProtocol.h"
#include "narwen/system/SetupSystem.h"
#include "platform/app/Roster.h"
#include "tests/application/client/TransferTestUtil.h"

using kelvara::ShareFileTransfer;
using namespace transfertest;

namespace {

// A path is emptied whole when it starts with a slash or has ".." as a complete component,
// wherever that stands. Names that merely begin with two dots, as in "..a/b" and "a/..b", pass
// unchanged, and so does "./a".
TEST(CheckPathTable, PathsThatCouldLeaveAreEmptied) {
  const struct {
    const char *in, *out;
  } cases[] = {{"music/jazz", "music/jazz"}, {"/etc", ""},      {"../up", ""},    {"a/../b", ""}, {"a/..", ""},
               {"..", ""},                   {"..a/b", "..a/b"}, {"a/..b", "a/..b"}, {"", ""},       {"./a", "./a"}};
  for (const auto &c : cases) {
    narwen::String p(c.in);
    kelvara::CheckPath(p);
    EXPECT_STREQ(c.out, p.Cstr()) << c.in;
  }
}

// Existing names in the folder, the name asked for, and the name found (empty: failure).
struct NameCase {
  std::vector<std::string> existing;
  const char *asked;
  const char *found;
};

// A name already taken is counted up: a number at its end is raised and the character before it
// stays, so "track 7" gives "track 8" and "a,9" gives "a,10". Without a number the count starts at
// 2. A trailing space does not hide the number: "a 5 " gives "a 6".
TEST(GenerateNewFilenameTable, FindsTheFirstFreeName) {
  // Holds "f" and "f 2" to "f 15", so with the limit of 15 passed below no name is left. The last
  // row leaves out "f 15", which shows that the limit itself can still be used.
  std::vector<std::string> fifteen = {"f"};
  for (int i = 2; i <= 15; i++) fifteen.push_back("f " + std::to_string(i));
  const NameCase cases[] = {
      {{}, "song.mp3", "song.mp3"},
      {{"song.mp3"}, "song.mp3", "song.mp3 2"},
      {{"song.mp3", "song.mp3 2"}, "song.mp3", "song.mp3 3"},
      {{"track 7"}, "track 7", "track 8"},
      {{"a,9"}, "a,9", "a,10"},
      {{"a 5 "}, "a 5 ", "a 6"},
      {fifteen, "f", ""},
      {std::vector<std::string>(fifteen.begin(), fifteen.end() - 1), "f", "f 15"},
  };
  for (const NameCase &c : cases) {
    // A new folder for each row, since files left from one row would change which name is free in
    // the next.
    clienttest::TempFolder dir;
    for (const std::string &e : c.existing) ASSERT_TRUE(clienttest::WriteFile(dir.Path() + "/" + e, "x"));
    BDirectory folder(dir.Path().c_str());
    BEntry entry(&folder, c.asked, true);
    ShareFileTransfer t(folder, "1", 0, 0, 0, false);
    const status_t r = t.GenerateNewFilename(folder, entry, 15);
    if (c.found[0] == '\0') {
      EXPECT_NE(0, r) << c.asked;
      // "f 16" would be the next name in the series; the failed search must not have left a file
      // there.
      EXPECT_EQ("<missing>", ReadFile(dir.Path() + "/f 16"));
    } else {
      // The call reports its result by changing entry in place, so the name is read back only once
      // success is certain.
      ASSERT_EQ(0, r) << c.asked;
      char name[B_FILE_NAME_LENGTH];
      ASSERT_EQ(B_OK, entry.GetName(name));
      EXPECT_STREQ(c.found, name) << c.asked;
    }
  }
}

TEST(GenerateNewFilenameTable, ALinkTakesItsName) {
  clienttest::TempFolder dir;
  // The target does not exist, so a check that followed the link would take "x" for a free name.
  ASSERT_EQ(0, symlink("/nonexistent/target", (dir.Path() + "/x").c_str()));
  BDirectory folder(dir.Path().c_str());
  // With false the entry stands for the link itself; with true BEntry would resolve it and the
  // test would ask about the target.
  BEntry entry(&folder, "x", false);
  ShareFileTransfer t(folder, "1", 0, 0, 0, false);
  ASSERT_EQ(0, t.GenerateNewFilename(folder, entry, 15));
  char name[B_FILE_NAME_LENGTH];
  entry.GetName(name);
  EXPECT_STREQ("x 2", name);
}

// Each byte is shifted left by its index modulo 24 and added up in 32 bits. For "abc" that is 97 +
// 98 * 2 + 99 * 4 = 689.
TEST(ChecksumTable, KnownVectors) {
  const std::string ff48(48, '\xFF');
  std::string high(24, '\0');
  // Index 23 has the largest shift: 0x80 << 23 is 0x40000000. The cast is there because 0x80 does
  // not fit a signed char.
  high[23] = (char)0x80;
  const struct {
    std::string data;
    uint32 sum;
  } cases[] = {{"", 0},
               {"abc", 689},
               {high, 0x40000000u},
               {std::string(24, '\0') + "\x01", 1},  // the shift starts again at byte 24
               {ff48, 4261412354u}};                  // 2 * 255 * (2^24 - 1), wrapped
  for (const auto &c : cases) {
    EXPECT_EQ(c.sum, kelvara::CalculateChecksum((const uint8 *)c.data.data(), (uint32)c.data.size()))
        << c.data.size();
  }
}

// The block-wise sum must agree with the plain definition at every length and alignment
// (whole blocks, a tail, a start inside a buffer), including sums that wrap.
TEST(ChecksumTable, AgreesWithThePlainSumAtEveryLength) {
  // The 64 extra bytes leave room for the longest length at every start: 7 + 8192 is still below
  // 8256.
  std::vector<uint8> bytes(8192 + 64);
  uint32 x = 12345;
  for (auto &b : bytes) {
    x = x * 1103515245u + 12345u;
    // A fixed seed gives the same bytes on every run. The byte is taken from bit 16 up because the
    // low bits of such a generator repeat after few steps.
    b = (uint8)(x >> 16);
  }
  std::vector<uint8> high(8192, 0xFF);
  // Most lengths sit just below, on and just above multiples of 24 (24, 48, 96), where a block
  // ends and a tail begins. 8192 is 341 blocks and a tail of 8.
  const size_t lengths[] = {1, 23, 24, 25, 47, 48, 49, 95, 96, 97, 1000, 8191, 8192};
  for (const std::vector<uint8> *src : {&bytes, &high}) {
    for (size_t start : {0, 1, 7}) {
      for (size_t len : lengths) {
        // Skips only the 8192 length at starts 1 and 7 in the buffer of 0xFF bytes, which has no
        // spare room.
        if (start + len > src->size()) continue;
        const uint8 *p = src->data() + start;
        uint32 plain = 0;
        // The shift counts from p and not from the buffer's start, so the sum of the same bytes
        // may not depend on where they lie in memory.
        for (size_t i = 0; i < len; i++) plain += ((uint32)p[i]) << (i % 24);
        EXPECT_EQ(plain, kelvara::CalculateChecksum(p, (uint32)len)) << start << "+" << len;
      }
    }
  }
}

TEST(Inversion, IsOneFixedSelfInverseMapping) {
  bool seen[256] = {};
  for (int b = 0; b < 256; b++) {
    const uint8 m = kelvara::InvertTransferByte((uint8)b);
    EXPECT_EQ(b, kelvara::InvertTransferByte(m));
    // No two bytes may share a result. With all 256 inputs tried, this makes the mapping a
    // permutation, so no data is lost.
    EXPECT_FALSE(seen[m]);
    seen[m] = true;
  }
  // The mapping is part of the wire format: other clients apply the very same one.
  uint8 abc[3] = {'a', 'b', 'c'};
  // Works in place. The expected values are the bitwise complements of the letters, for example
  // 0x61 to 0x9E.
  kelvara::InvertTransferBytes(abc, 3);
  EXPECT_EQ(0x9E, abc[0]);
  EXPECT_EQ(0x9D, abc[1]);
  EXPECT_EQ(0x9C, abc[2]);
}

// The prefix "kelvara:" is refused in any mix of case, but "kelvara" without the colon is an
// ordinary name. For ban times, -1 and -2 keep their own values, other negative input such as -77
// becomes -2, and large values are cut to the maximum.
TEST(PeerFields, AttributeNamesAndBanTimes) {
  const struct {
    const char *name;
    bool allowed;
  } names[] = {{"comment", true},          {"BEOS:TYPE", true},        {"_trk/pinfo_le", true},
               {"kelvara:Path", false},    {"Kelvara:HashMD5", false}, {"KELVARA:x", false},
               {"", false},                {"kelvara", true}};
  for (const auto &n : names) EXPECT_EQ(n.allowed, kelvara::IsPeerAttributeNameAllowed(n.name)) << n.name;
  // These letters match no refused prefix, so it is the length alone that rules the name out.
  EXPECT_FALSE(kelvara::IsPeerAttributeNameAllowed(std::string(300, 'a').c_str()));
  const struct {
    int64 in, out;
  } bans[] = {{-1, -1}, {-2, -2}, {-77, -2}, {0, 0}, {5000000, 5000000},
              {INT64_MAX, kelvara::TRANSFER_MAX_BAN_TIME}};
  for (const auto &b : bans) EXPECT_EQ(b.out, kelvara::ClampPeerBanTime(b.in)) << b.in;
}

// A window looper, a folder and sessions attached to the window; the window (and every
// session with it) goes at the end.
class SessionTest : public testing::Test {
 protected:
  // Runs before the fixture's members are destroyed, so the folder still exists while the sessions
  // that use it go away. Recorded calls have to be read before this point.
  void TearDown() override { win->Stop(); }
  ShareFileTransfer *Session(uint64 partialHashSize = 0, uint32 limit = 0, bool upload = false) {
    return win->NewSession(dir.Path(), partialHashSize, limit, upload);
  }
  WindowLooper *win = new WindowLooper;
  clienttest::TempFolder dir;
};

TEST_F(SessionTest, AcceptedUploadsAreCappedPerAddressAndInTotal) {
  std::vector<ShareFileTransfer *> s;
  for (int i = 0; i < 3; i++) s.push_back(Session(0, 0, true));
  // The sessions belong to the window's looper, so they are driven there. An ASSERT inside the
  // lambda leaves only the lambda, and the rest of the test body still runs.
  win->RunOnLooper([&] {
    // Three running uploads, each on a socket of its own, from one address.
    std::vector<int> peers;
    for (ShareFileTransfer *t : s) {
      int sv[2];
      ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
      // The far ends stay open until the last check, since closing one would look to its session
      // like the peer hanging up.
      peers.push_back(sv[1]);
      ASSERT_EQ(0, t->InitSocketUploadSession(sv[0], 0x0A000001, false));
    }
    EXPECT_TRUE(ShareFileTransfer::MayAcceptUpload(s.data(), (uint32)s.size(), 0x0A000001));
    EXPECT_TRUE(ShareFileTransfer::MayAcceptUpload(s.data(), (uint32)s.size(), 0x0A000002));
    std::vector<ShareFileTransfer *> four(s);
    // The same session listed twice counts twice, so this stands for a fourth upload from the
    // first address without another socket.
    four.push_back(s[0]);
    EXPECT_FALSE(ShareFileTransfer::MayAcceptUpload(four.data(), 4, 0x0A000001));
    EXPECT_TRUE(ShareFileTransfer::MayAcceptUpload(four.data(), 4, 0x0A000002));
    // Every entry is from the first address and the question is about the second, so only the
    // total can be the reason for the refusal.
    std::vector<ShareFileTransfer *> many(ShareFileTransfer::MAX_ACCEPTED_UPLOADS, s[0]);
    EXPECT_FALSE(ShareFileTransfer::MayAcceptUpload(many.data(), (uint32)many.size(), 0x0A000002));
    // A finished upload does not count.
    s[0]->AbortSession(false, true, false);
    // The list holds s[0] twice, so ending it takes the count for this address from four down to
    // two.
    EXPECT_TRUE(ShareFileTransfer::MayAcceptUpload(four.data(), 4, 0x0A000001));
    for (int fd : peers) close(fd);
  });
}

TEST_F(SessionTest, SettingsRecordMissingKeysTakeTheirDefaults) {
  ShareFileTransfer *t = Session(1234, 5678);
  win->RunOnLooper([&] {
    BMessage rec;
    rec.AddString("file", "a");
    rec.AddString("file", "b");  // no "oap" of its own: dropped
    BMessage oap;
    rec.AddMessage("oap", &oap);
    // The session was made with 1234 and 5678, so the zeros below show that a missing key resets
    // the value and does not leave the old one.
    t->SetFromArchive(rec);
    EXPECT_EQ(-1, t->GetLastFileSize());
    EXPECT_EQ(-1, t->GetLastBytesDone());
    EXPECT_EQ(0u, t->GetBandwidthLimit());
    EXPECT_FALSE(t->IsAcceptSession());
    EXPECT_EQ(0u, t->GetPartialHashSize());
    EXPECT_EQ(0u, t->GetRemoteInstallID());
    EXPECT_STREQ("Unknown", t->GetRemoteUserName().Cstr());
    EXPECT_TRUE(t->ErrorOccurred());
    ASSERT_EQ(1u, t->GetOriginalFileSet().GetNumItems());
    const kelvara::OffsetAndPath *a = t->GetOriginalFileSet().GetValue("a");
    ASSERT_TRUE(a != NULL);
    EXPECT_EQ(0, a->offset);
    EXPECT_STREQ("", a->path.Cstr());
    EXPECT_EQ(1u, t->GetDisplayFileSet().GetNumItems());
  });
}

TEST_F(SessionTest, SettingsRecordSaveAndRestoreGiveTheSameRecord) {
  ShareFileTransfer *t = Session(65536, 4096);
  // Made with zeros, unlike t, so whatever it saves later must have come from the record.
  ShareFileTransfer *u = Session();
  win->RunOnLooper([&] {
    // The flattened bytes are compared at the end, so a field that SaveToArchive writes has to be
    // set here too, with the same type.
    BMessage in;
    in.AddInt64("lastfilesize", 1000);
    in.AddInt64("lastfilebytesdone", 250);
    in.AddInt32("bandwidthlimit", 4096);
    in.AddInt64("remoteinstallid", 0x1122334455667788LL);
    in.AddInt64("partialhashsize", 65536);
    in.AddString("remoteusername", "[bob](kelvara://x)");
    in.AddBool("acceptsession", true);
    // Deliberately not in alphabetical order: a set that sorted its names would fail the check
    // below.
    const char *files[] = {"z", "a", "m"};
    for (int i = 0; i < 3; i++) {
      BMessage oap;
      oap.AddString("path", i == 1 ? "music/jazz" : "");
      oap.AddInt64("offset", i * 100);
      in.AddString("file", files[i]);
      in.AddMessage("oap", &oap);
    }
    t->SetFromArchive(in);
    BMessage out;
    t->SaveToArchive(out);
    u->SetFromArchive(out);
    BMessage again;
    u->SaveToArchive(again);
    const char *f;
    for (int i = 0; i < 3; i++) {
      ASSERT_EQ(B_OK, out.FindString("file", i, &f));
      EXPECT_STREQ(files[i], f);  // the order of the set is kept
    }
    ssize_t n1 = out.FlattenedSize(), n2 = again.FlattenedSize(), n0 = in.FlattenedSize();
    EXPECT_EQ(n0, n1);
    EXPECT_EQ(n1, n2);
    std::string b1(n1, '\0'), b2(n2, '\0'), b0(n0, '\0');
    out.Flatten(&b1[0], n1);
    again.Flatten(&b2[0], n2);
    in.Flatten(&b0[0], n0);
    EXPECT_TRUE(b1 == b2);
    EXPECT_TRUE(b0 == b1);
    // The name looks like a link in brackets and must come back character for character.
    EXPECT_STREQ("[bob](kelvara://x)", u->GetRemoteUserName().Cstr());
  });
}

// A download restored from the settings does not know its user's session yet: it opens no
// port and asks nobody for a connect-back until that user is known.
TEST_F(SessionTest, LifeCycleRestoredListeningDownloadWaitsForItsUser) {
  ShareFileTransfer *t = Session();
  win->RunOnLooper([&] {
    BMessage rec;
    rec.AddBool("acceptsession", true);
    rec.AddString("file", "a");
    BMessage oap;
    rec.AddMessage("oap", &oap);
    t->SetFromArchive(rec);
    t->AbortSession(true, true, true);
    t->RestartSession();
    EXPECT_EQ(0, t->GetAcceptPort());
    t->BeginTransfer();
    EXPECT_TRUE(t->IsWaitingOnLocal());
  });
  EXPECT_EQ(0u, win->Count("SendConnectBackRequestMessage"));
}

// A download whose files have all arrived stays a finished download: a restart neither turns
// it into an upload nor queues it again.
TEST_F(SessionTest, LifeCycleDownloadWithNothingLeftIsComplete) {
  ShareFileTransfer *t = Session();
  win->RunOnLooper([&] {
    // No file was requested before this call, so the download has nothing left to fetch.
    ASSERT_EQ(0, t->InitConnectSession("127.0.0.1", 1, 0x7F000001, "5"));
    EXPECT_FALSE(t->IsUploadSession());
    t->RestartSession();
    EXPECT_FALSE(t->IsUploadSession());
    EXPECT_TRUE(t->IsFinished());
    EXPECT_FALSE(t->IsWaitingOnLocal());
    EXPECT_FALSE(t->ErrorOccurred());
  });
  EXPECT_EQ(0u, win->Count("DoBeep Kelvara-ULStarted"));
}

TEST_F(SessionTest, LifeCycleBeginTransferDoesNothingUnlessEnabledAndQueued) {
  ShareFileTransfer *t = Session();
  win->RunOnLooper([&] {
    t->AddRequestedFileName("a", 0, "", NULL);
    ASSERT_EQ(0, t->InitConnectSession("127.0.0.1", 1, 0x7F000001, "5"));
    // A file and an address are set, so this switch is what keeps BeginTransfer from connecting.
    t->SetBeginTransferEnabled(false);
    t->BeginTransfer();
    EXPECT_TRUE(t->IsWaitingOnLocal());
    EXPECT_FALSE(t->IsConnecting());
  });
}

TEST_F(SessionTest, LifeCycleCallbackRejectedRecordsTheBanAndEnds) {
  ShareFileTransfer *t = Session();
  win->RunOnLooper([&] {
    t->AddRequestedFileName("a", 0, "", NULL);
    ASSERT_EQ(0, t->InitConnectSession("127.0.0.1", 1, 0x7F000001, "5"));
    // Taken before the call, so the end of the ban, counted from a later moment, cannot be smaller
    // than this plus 5000000.
    const int64 before = (int64)narwen::GetCurrentTime64();
    t->TransferCallbackRejected(5000000);
    EXPECT_GE(t->GetBannedUntil(), before + 5000000);
    EXPECT_TRUE(t->IsFinished());
    EXPECT_TRUE(t->ErrorOccurred());
    EXPECT_FALSE(t->IsWaitingOnLocal());
    // A negative time is stored as it is and not added to the clock. It replaces the earlier ban
    // even though the session has already finished.
    t->TransferCallbackRejected(-1);
    EXPECT_EQ(-1, t->GetBannedUntil());
  });
}

}  // namespace

namespace {

// Opening a transfer's file: the current one, or else the first one to come from the share.
TEST_F(SessionTest, LaunchCurrentItemOpensTheFileToCome) {
  ASSERT_TRUE(clienttest::WriteFile(dir.Path() + "/song.mp3", "x"));
  // The session knows the file only by its bare name; the window's FindSharedFile turns it into
  // this absolute path.
  win->sharedFiles["song.mp3"] = dir.Path() + "/song.mp3";
  ShareFileTransfer *t = Session(0, 0, true);
  // The list of launches is shared by the whole process, so entries from earlier tests would spoil
  // the count below.
  platform::testing::ClearRosterLaunches();
  platform::testing::SetFileOpener({"/bin/true"});
  win->RunOnLooper([&] {
    EXPECT_NE(0, t->LaunchCurrentItem());  // nothing to open yet
    t->AddRequestedFileName("song.mp3", 0, "", NULL);
    EXPECT_EQ(0, t->LaunchCurrentItem());
  });
  const std::vector<platform::testing::RosterLaunch> l = platform::testing::RosterLaunches();
  ASSERT_EQ(1u, l.size());
  EXPECT_EQ(dir.Path() + "/song.mp3", l[0].refPath);
  // The opener is process-wide as well and is put back so that later tests do not inherit it.
  platform::testing::SetFileOpener({});
}

}  // namespace
