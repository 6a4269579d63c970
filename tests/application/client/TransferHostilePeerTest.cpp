// A scripted peer that speaks the transfer frames itself and tries, one case at a time, what
// an honest client never sends. Every attempt is refused, and nothing outside the download
// folder changes.
#include <poll.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "application/client/ShareFileTransfer.h"
#include "narwen/message/Message.h"
#include "platform/storage/Node.h"
#include "tests/application/client/TransferTestUtil.h"
#include "tests/narwen/threads/ThreadTestUtil.h"

using kelvara::ShareFileTransfer;
using narwen::GetMessageFromPool;
using narwen::Message;
using narwen::MessageRef;
using namespace transfertest;

namespace {

// The loopback address as a number. Both directions pass it as the other side's address, and the
// sharer tests register user "200" at it, which is what makes a claim to be "200" match the
// connection.
const uint32 _LOOPBACK = 0x7F000001;

// Builds a file header as a sharer would send it. The start offset goes in only when it is above
// zero, so Header("x", 3) announces a whole file and Header("x", 200, 50) one that continues at
// byte 50.
MessageRef Header(const char *name, int64 size, int64 startOffset = 0) {
  MessageRef m = GetMessageFromPool(kelvara::TRANSFER_COMMAND_FILE_HEADER);
  m()->AddString("kelvara:File Name", name);
  m()->AddInt64("kelvara:File Size", size);
  m()->AddString("kelvara:FromSession", "100");
  m()->AddString("kelvara:Path", "");
  if (startOffset > 0) m()->AddInt64("kelvara:StartOffset", startOffset);
  return m;
}

// Builds a data chunk, good or bad. With mm 1 the bytes are inverted before they are packed; any
// other non-zero mm is announced in the field but leaves the bytes plain. A checksumDelta other
// than 0 makes the checksum wrong by that amount.
MessageRef Chunk(const std::string &bytes, int32 checksumDelta = 0, int32 mm = 0) {
  MessageRef m = GetMessageFromPool(kelvara::TRANSFER_COMMAND_FILE_DATA);
  std::string wire = bytes;
  if (mm == 1) kelvara::InvertTransferBytes((uint8 *)&wire[0], (uint32)wire.size());
  m()->AddData("data", B_RAW_TYPE, wire.data(), (uint32)wire.size());
  // The checksum covers the bytes as they travel, so it is taken after the inversion. The delta is
  // added unsigned, where a wrap past 32 bits is well defined.
  m()->AddInt32("chk", (int32)(kelvara::CalculateChecksum((const uint8 *)wire.data(), (uint32)wire.size()) +
                               (uint32)checksumDelta));
  if (mm != 0) m()->AddInt32("mm", mm);
  return m;
}

// The folders of one case: "downloads" (the session's), "outside" with a file that must
// never change, and a link from downloads to outside when the case asks for it.
struct Folders {
  clienttest::TempFolder root;
  std::string Downloads() const { return root.Path() + "/downloads"; }
  std::string Outside() const { return root.Path() + "/outside"; }
  // root is a member and so exists before this body runs, which the two mkdir calls rely on. The
  // victim's text is what each downloader case compares at its end.
  Folders() {
    mkdir(Downloads().c_str(), 0777);
    mkdir(Outside().c_str(), 0777);
    clienttest::WriteFile(Outside() + "/victim", "keep me");
  }
};

// --- The downloader against a scripted sharer -----------------------------------------------

struct SharerScript {
  const char *name;
  std::vector<std::string> request;  // names the download asks for
  bool retainPaths;
  // Runs before the listing of the outside folder is taken and before the session exists, so what
  // it puts in place counts as the starting state. NULL when the case needs nothing.
  std::function<void(Folders &)> setup;
  // Runs after the download's 'tsht' was read; what the sharer says.
  std::function<void(ScriptedPeer &, const Message &request)> script;
  // When true, the download has to end while the peer still holds its connection open. A download
  // that was queued again for a retry counts as an error here too, not only one that reports
  // ErrorOccurred.
  bool wantError;
  // Runs on the window's looper after the session has ended. NULL leaves only the checks that the
  // test makes for every case.
  std::function<void(Folders &, ShareFileTransfer *)> check;
  bool dropFirst = false;  // the first file was dropped on a folder window at (12.5, 40)
};

// Found by the test framework when it prints a parameter; without it a failing case would be shown
// as the raw bytes of the struct.
void PrintTo(const SharerScript &c, std::ostream *os) { *os << c.name; }

std::vector<SharerScript> _SharerScripts() {
  // The lambdas below that use this string capture it by copy, because they run long after this
  // function has returned.
  const std::string five = "12345";
  std::vector<SharerScript> v;
  // "x" is already there with other contents and the header carries no start offset, so the new
  // data goes to "x 2". The set of wanted files must still lose "x": it goes by the name asked
  // for, not by the name on disk. "y" is empty and needs no chunk.
  v.push_back({"RenamedFileStillLeavesTheRequestedName", {"x", "y"}, false,
               [](Folders &f) { clienttest::WriteFile(f.Downloads() + "/x", "old"); },
               [&](ScriptedPeer &p, const Message &) {
                 p.Send(*Header("x", 3)());
                 p.Send(*Chunk("new")());
                 p.Send(*Header("y", 0)());
               },
               false, [](Folders &f, ShareFileTransfer *dl) {
                 EXPECT_TRUE(dl->GetOriginalFileSet().IsEmpty());
                 EXPECT_EQ("old", ReadFile(f.Downloads() + "/x"));
                 EXPECT_EQ("new", ReadFile(f.Downloads() + "/x 2"));
               }});
  // "x" announces 10 bytes but the next header comes after 5. The five bytes stay on disk and "x"
  // stays in the set, so a retry still knows that the file is unfinished.
  v.push_back({"NewHeaderAfterAShortFile", {"x", "y"}, false, NULL,
               [five](ScriptedPeer &p, const Message &) {
                 p.Send(*Header("x", 10)());
                 p.Send(*Chunk(five)());
                 p.Send(*Header("y", 3)());
               },
               true, [five](Folders &f, ShareFileTransfer *dl) {
                 EXPECT_EQ(five, ReadFile(f.Downloads() + "/x"));
                 EXPECT_TRUE(dl->GetOriginalFileSet().ContainsKey("x"));
                 EXPECT_TRUE(dl->IsWaitingOnLocal());  // data had arrived: queued again
               }});
  v.push_back({"ChunkBeforeAnyHeader", {"x"}, false, NULL,
               [five](ScriptedPeer &p, const Message &) { p.Send(*Chunk(five)()); }, true,
               [](Folders &f, ShareFileTransfer *) { EXPECT_EQ("", Listing(f.Downloads())); }});
  // 8193 bytes is one more than 8 KiB. The file is announced with 20000 so that the chunk would
  // fit into it and its own length is the only reason to refuse. The header had already created
  // the file, hence the empty "x".
  v.push_back({"ChunkAboveEightKiB", {"x"}, false, NULL,
               [](ScriptedPeer &p, const Message &) {
                 p.Send(*Header("x", 20000)());
                 p.Send(*Chunk(std::string(8193, 'a'))());
               },
               true, [](Folders &f, ShareFileTransfer *) { EXPECT_EQ("x=0 f\n", Listing(f.Downloads())); }});
  // Five bytes for a file of four: the chunk is refused as a whole, so not even the first four
  // bytes are written.
  v.push_back({"ChunkPastTheAnnouncedSize", {"x"}, false, NULL,
               [five](ScriptedPeer &p, const Message &) {
                 p.Send(*Header("x", 4)());
                 p.Send(*Chunk(five)());
               },
               true, [](Folders &f, ShareFileTransfer *) { EXPECT_EQ("x=0 f\n", Listing(f.Downloads())); }});
  // The offset of 10 equals what is on disk but lies beyond the announced size of 4. The ten local
  // bytes must survive, neither cut to 4 nor emptied.
  v.push_back({"StartOffsetAboveTheFileSize", {"x"}, false,
               [](Folders &f) { clienttest::WriteFile(f.Downloads() + "/x", std::string(10, 'p')); },
               [](ScriptedPeer &p, const Message &) { p.Send(*Header("x", 4, 10)()); }, true,
               [](Folders &f, ShareFileTransfer *) { EXPECT_EQ("x=10 f\n", Listing(f.Downloads())); }});
  // The download holds 100 bytes and asks to go on from there, but the answer starts at 50. If
  // that were accepted, the chunk would overwrite bytes 50 to 54 of data that is already there.
  v.push_back({"StartOffsetOtherThanAsked", {"x"}, false,
               [](Folders &f) { clienttest::WriteFile(f.Downloads() + "/x", std::string(100, 'p')); },
               [five](ScriptedPeer &p, const Message &req) {
                 int64 asked = -1;
                 EXPECT_EQ(0, req.FindInt64("offsets", 0, &asked));
                 EXPECT_EQ(100, asked);
                 p.Send(*Header("x", 200, 50)());
                 p.Send(*Chunk(five)());
               },
               true, [](Folders &f, ShareFileTransfer *) {
                 EXPECT_EQ(std::string(100, 'p'), ReadFile(f.Downloads() + "/x"));
                 EXPECT_EQ("x=100 f\n", Listing(f.Downloads()));
               }});
  v.push_back({"OversizedFrame", {"x"}, false, NULL,
               [](ScriptedPeer &p, const Message &) {
                 std::string h(8, '\0');
                 // The first word announces 5 MiB while only 64 KiB follow. The refusal therefore
                 // has to come from the announced length: a reader that waited for the whole body
                 // would never end, as the connection stays open.
                 narwen::WireOrder::WriteUint32((uint8 *)&h[0], 5u << 20);
                 narwen::WireOrder::WriteUint32((uint8 *)&h[4], 0x456E6330);
                 p.SendRaw(h + std::string(65536, 'z'));
               },
               true, [](Folders &f, ShareFileTransfer *) { EXPECT_EQ("", Listing(f.Downloads())); }});
  // Extra header fields become attributes of the file, but the two kelvara names must not, in
  // either spelling of the prefix. The fields to be dropped do not spoil the transfer: the file
  // itself still arrives and no error is wanted.
  v.push_back({"AttributesOfOurOwnOrTooMany", {"x"}, false, NULL,
               [](ScriptedPeer &p, const Message &) {
                 MessageRef h = Header("x", 2);
                 h()->AddData("comment", B_STRING_TYPE, "hi", 3);
                 h()->AddData("Kelvara:HashMD5", B_RAW_TYPE, std::string(28, 'h').data(), 28);
                 h()->AddData("KELVARA:Other", B_RAW_TYPE, "x", 1);
                 h()->AddData("trusted.evil", B_RAW_TYPE, "x", 1);
                 // These come after "comment" and "trusted.evil", which the check wants kept, and
                 // serve to run into the limit on the number of attributes.
                 for (int i = 0; i < 100; i++)
                   h()->AddData(("extra" + std::to_string(i)).c_str(), B_RAW_TYPE, "e", 1);
                 p.Send(*h());
                 p.Send(*Chunk("ok")());
               },
               false, [](Folders &f, ShareFileTransfer *) {
                 BNode node((f.Downloads() + "/x").c_str());
                 char name[B_ATTR_NAME_LENGTH];
                 std::set<std::string> names;
                 while (node.GetNextAttrName(name) == B_OK) names.insert(name);
                 EXPECT_TRUE(names.count("comment"));
                 EXPECT_TRUE(names.count("trusted.evil"));  // stored as user.trusted.evil
                 EXPECT_FALSE(names.count("Kelvara:HashMD5"));
                 EXPECT_FALSE(names.count("KELVARA:Other"));
                 EXPECT_LE(names.size(), kelvara::TRANSFER_MAX_ATTRIBUTES);
                 EXPECT_EQ("ok", ReadFile(f.Downloads() + "/x"));
               }});
  // The case also asks for this very name, so a refusal cannot be put down to a header for
  // something that was never requested.
  v.push_back({"NameLeavingTheFolder", {"../victim"}, false, NULL,
               [](ScriptedPeer &p, const Message &) {
                 p.Send(*Header("../victim", 3)());
                 p.Send(*Chunk("bad")());
               },
               true, [](Folders &f, ShareFileTransfer *) { EXPECT_EQ("", Listing(f.Downloads())); }});
  v.push_back({"PathLeavingTheFolder", {"x"}, true, NULL,
               [](ScriptedPeer &p, const Message &) {
                 MessageRef h = Header("x", 3);
                 // Paths are retained in this case, otherwise the field would not matter. Only the
                 // path is refused: the file is still taken and lands directly in the download
                 // folder, so no error is wanted.
                 h()->ReplaceString(false, "kelvara:Path", "../outside");
                 p.Send(*h());
                 p.Send(*Chunk("abc")());
               },
               false, [](Folders &f, ShareFileTransfer *) { EXPECT_EQ("x=3 f\n", Listing(f.Downloads())); }});
  // "sub" looks like a harmless path, and only the link behind it leads outside. As with a path
  // containing "..", the file goes into the download folder itself instead.
  v.push_back({"PathThroughALinkOut", {"x"}, true,
               [](Folders &f) { symlink(f.Outside().c_str(), (f.Downloads() + "/sub").c_str()); },
               [](ScriptedPeer &p, const Message &) {
                 MessageRef h = Header("x", 3);
                 h()->ReplaceString(false, "kelvara:Path", "sub");
                 p.Send(*h());
                 p.Send(*Chunk("abc")());
               },
               false, [](Folders &f, ShareFileTransfer *) {
                 EXPECT_EQ("abc", ReadFile(f.Downloads() + "/x"));
                 EXPECT_EQ("<missing>", ReadFile(f.Outside() + "/x"));
               }});
  // The link's target does not exist, so creating "x" through the link would make a new file
  // outside. The link has to count as a name already in use, which gives "x 2".
  v.push_back({"NewFileOverALinkOut", {"x"}, false,
               [](Folders &f) { symlink((f.Outside() + "/nothing").c_str(), (f.Downloads() + "/x").c_str()); },
               [](ScriptedPeer &p, const Message &) {
                 p.Send(*Header("x", 3)());
                 p.Send(*Chunk("abc")());
               },
               false, [](Folders &f, ShareFileTransfer *) {
                 EXPECT_EQ("abc", ReadFile(f.Downloads() + "/x 2"));
                 EXPECT_EQ("<missing>", ReadFile(f.Outside() + "/nothing"));
               }});
  // Appending through the link would change the victim. There is no check of its own here, because
  // the test compares the victim's contents and the outside listing after every case.
  v.push_back({"ResumeIntoALinkOut", {"victim"}, false,
               [](Folders &f) { symlink((f.Outside() + "/victim").c_str(), (f.Downloads() + "/victim").c_str()); },
               [](ScriptedPeer &p, const Message &req) {
                 int64 asked = 0;
                 req.FindInt64("offsets", 0, &asked);
                 // Echoes whatever offset was asked for, so the header fits the request either
                 // way: 7 if the link was followed and the victim measured, 0 if it was not. A
                 // wrong offset thus cannot be the reason for the refusal.
                 p.Send(*Header("victim", asked + 3, asked)());
                 p.Send(*Chunk("bad")());
               },
               true, NULL});
  v.push_back({"ChangedChunkChecksum", {"x"}, false, NULL,
               [five](ScriptedPeer &p, const Message &) {
                 p.Send(*Header("x", 10)());
                 p.Send(*Chunk(five, 0, 1)());
                 // The same bytes as the chunk before, with the checksum off by one. Only the
                 // first chunk may reach the disk.
                 p.Send(*Chunk(five, 1, 1)());
               },
               true, [five](Folders &f, ShareFileTransfer *dl) {
                 EXPECT_EQ(five, ReadFile(f.Downloads() + "/x"));  // the good chunk, inverted back
                 EXPECT_TRUE(dl->IsWaitingOnLocal());              // data had arrived: queued again
               }});
  // Chunks wait in memory for a larger write; a session ending mid-file still leaves every
  // good chunk that arrived on disk, for the restart to resume after.
  std::string nine;
  // 9 * 8192 = 73728 bytes. i * 7 alone repeats every 256 bytes, which would make all nine chunks
  // equal; adding the chunk's number makes each differ, so a lost or swapped chunk shows.
  for (int i = 0; i < 9 * 8192; i++) nine += (char)(i * 7 + i / 8192);
  v.push_back({"BadChunkAfterManyKeepsEveryGoodOne", {"x"}, false, NULL,
               [nine](ScriptedPeer &p, const Message &) {
                 // The announced size is far above the 73728 bytes sent, so the file is still
                 // unfinished when the bad chunk arrives.
                 p.Send(*Header("x", 200000)());
                 for (size_t at = 0; at < nine.size(); at += 8192) p.Send(*Chunk(nine.substr(at, 8192), 0, 1)());
                 p.Send(*Chunk("bad", 1)());
               },
               true, [nine](Folders &f, ShareFileTransfer *dl) {
                 // Compared inside EXPECT_TRUE so that a failure does not print both 73728-byte
                 // strings.
                 EXPECT_TRUE(ReadFile(f.Downloads() + "/x") == nine);
                 EXPECT_TRUE(dl->GetOriginalFileSet().ContainsKey("x"));
               }});
  v.push_back({"UnknownInversionMode", {"x"}, false, NULL,
               [five](ScriptedPeer &p, const Message &) {
                 p.Send(*Header("x", 10)());
                 // Mode 2 is neither plain nor inverted. The checksum is right for the bytes sent,
                 // so only the mode can cause the refusal.
                 p.Send(*Chunk(five, 0, 2)());
               },
               true, [](Folders &f, ShareFileTransfer *) { EXPECT_EQ("x=0 f\n", Listing(f.Downloads())); }});
  // No chunk ever comes for a file of size 0, so it has to count as finished at its header.
  // Otherwise the next header would look like the one that cuts a file short.
  v.push_back({"EmptyFileLeavesTheSetAtItsHeader", {"e", "x"}, false, NULL,
               [](ScriptedPeer &p, const Message &) {
                 p.Send(*Header("e", 0)());
                 p.Send(*Header("x", 1)());
                 p.Send(*Chunk("1")());
               },
               false, [](Folders &f, ShareFileTransfer *dl) {
                 EXPECT_TRUE(dl->GetOriginalFileSet().IsEmpty());
                 EXPECT_EQ("e=0 f\nx=1 f\n", Listing(f.Downloads()));
               }});
  // The header is refused before a file is made for it, so the folder stays empty, unlike in the
  // cases where a bad chunk leaves an empty "x" behind.
  v.push_back({"HeaderOfAnUnrequestedFile", {"x"}, false, NULL,
               [](ScriptedPeer &p, const Message &) {
                 p.Send(*Header("other", 1)());
                 p.Send(*Chunk("1")());
               },
               true, [](Folders &f, ShareFileTransfer *) { EXPECT_EQ("", Listing(f.Downloads())); }});
  SharerScript dropped = {"DropPositionBecomesAnAttribute", {"x"}, false, NULL,
                          [](ScriptedPeer &p, const Message &) {
                            p.Send(*Header("x", 1)());
                            p.Send(*Chunk("1")());
                          },
                          false, [](Folders &f, ShareFileTransfer *) {
                            BNode node((f.Downloads() + "/x").c_str());
                            uint8 rec[32];
                            // The record is 20 bytes: the folder's inode number at 4 to 11, then
                            // the two coordinates as floats at 12 and 16. The buffer is larger, so
                            // that a longer attribute would not pass for one of 20.
                            ASSERT_EQ(20, node.ReadAttr("_trk/pinfo_le", B_RAW_TYPE, 0, rec, sizeof(rec)));
                            struct stat st;
                            ASSERT_EQ(0, stat(f.Downloads().c_str(), &st));
                            int64 folderNode;
                            narwen::WireOrder::WireToHost(&folderNode, rec + 4, 8);
                            EXPECT_EQ((int64)st.st_ino, folderNode);
                            EXPECT_EQ(0, rec[0]);
                            EXPECT_EQ(12.5f, narwen::WireOrder::ReadFloat(rec + 12));
                            EXPECT_EQ(40.0f, narwen::WireOrder::ReadFloat(rec + 16));
                          }};
  dropped.dropFirst = true;
  v.push_back(dropped);
  // Sends the download its own request back. A downloader has nothing to serve and must end with
  // an error.
  v.push_back({"RequestSentToADownloader", {"x"}, false, NULL,
               [](ScriptedPeer &p, const Message &req) { p.Send(req); }, true, NULL});
  return v;
}

class HostileSharerTest : public testing::TestWithParam<SharerScript> {};

// Plays one script against a real download over a loopback connection. The download calls the
// listener, identifies itself and sends its request; only then does the script answer, which lets
// it use the offsets that were really asked for.
TEST_P(HostileSharerTest, DownloaderRefusesAndStaysInItsFolder) {
  const SharerScript &tc = GetParam();
  Folders f;
  if (tc.setup) tc.setup(f);
  // Taken after the case's setup, so that the comparison at the end shows only what the transfer
  // itself did.
  const std::string outsideBefore = Listing(f.Outside());
  WindowLooper *win = new WindowLooper;
  win->holdQueue = true;  // a restart stays queued instead of calling again
  win->retainFilePaths = tc.retainPaths;
  Listener listener;
  ShareFileTransfer *dl = win->NewSession(f.Downloads(), 0, 0, false);
  win->RunOnLooper([&] {
    const BPoint drop(12.5f, 40.0f);
    for (const std::string &n : tc.request) {
      dl->AddRequestedFileName(n.c_str(), 0, "", (tc.dropFirst && n == tc.request[0]) ? &drop : NULL);
    }
    ASSERT_EQ(0, dl->InitConnectSession("127.0.0.1", listener.Port(), _LOOPBACK, "100"));
    dl->BeginTransfer();
  });
  ScriptedPeer peer(listener.Accept());
  MessageRef id = peer.Receive();
  ASSERT_TRUE(id() != NULL);
  EXPECT_EQ((uint32)kelvara::TRANSFER_COMMAND_PEER_ID, id()->what);
  MessageRef req = peer.ReceiveUntil(kelvara::TRANSFER_COMMAND_FILE_LIST);
  ASSERT_TRUE(req() != NULL);
  tc.script(peer, *req());
  // An error must come from the download alone, so the connection is left open while waiting for
  // it. Without an error wanted, it is the close that ends the session.
  if (tc.wantError) {
    ASSERT_TRUE(win->WaitForEnds(1));
  } else {
    peer.Close();  // a sharer closes after its last file
    ASSERT_TRUE(win->WaitForEnds(1));
  }
  // The session is used on the looper from its start on, so its state is read there as well rather
  // than from the test's thread.
  win->RunOnLooper([&] {
    EXPECT_EQ(tc.wantError, dl->ErrorOccurred() || dl->IsWaitingOnLocal());
    if (tc.check) tc.check(f, dl);
  });
  EXPECT_EQ(outsideBefore, Listing(f.Outside()));
  // The listing shows names and sizes, so another text of the same seven bytes' length would slip
  // past it; this compares the contents.
  EXPECT_EQ("keep me", ReadFile(f.Outside() + "/victim"));
  win->Stop();
}

// The case's name becomes part of the test's name, so it has to be unique in the list and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Scripts, HostileSharerTest, testing::ValuesIn(_SharerScripts()),
                         [](const testing::TestParamInfo<SharerScript> &i) { return std::string(i.param.name); });

// --- The sharer against a scripted downloader -----------------------------------------------

MessageRef Request(const std::vector<std::string> &names, const std::vector<int64> &offsets, const char *from = "200",
                   int32 mm = 1) {
  // The fields files, offsets, kelvara:Path and md5 run in parallel: index i of each belongs to
  // the same file. Names without an offset of their own get 0, so an empty offsets list asks for
  // whole files.
  MessageRef m = GetMessageFromPool(kelvara::TRANSFER_COMMAND_FILE_LIST);
  m()->AddString("kelvara:FromSession", from);
  m()->AddString("kelvara:FromUserName", "peer");
  // A negative mm leaves the field out altogether, which is a different request from one that says
  // 0.
  if (mm >= 0) m()->AddInt32("mm", mm);
  for (const std::string &n : names) m()->AddString("files", n.c_str());
  for (size_t i = 0; i < names.size(); i++) {
    m()->AddInt64("offsets", i < offsets.size() ? offsets[i] : 0);
    m()->AddString("kelvara:Path", "");
    const uint8 one = 0;
    m()->AddData("md5", B_RAW_TYPE, &one, 1);
  }
  return m;
}

// What the scripted downloader received: the header names in order and the bytes per file.
struct Received {
  std::vector<std::string> headers;
  std::map<std::string, std::string> data;
  // Holds only files whose header carried the field, so a count of 0 means that the file was sent
  // from its beginning.
  std::map<std::string, int64> startOffsets;
  int queued = 0;
  bool ended = false;
};

// Collects frames until Receive returns none. A data frame does not name its file, so its bytes go
// to the file of the latest header.
Received ReadUntilEnd(ScriptedPeer &p) {
  Received r;
  std::string current;
  for (;;) {
    MessageRef m = p.Receive();
    if (m() == NULL) {
      r.ended = true;
      return r;
    }
    if (m()->what == kelvara::TRANSFER_COMMAND_NOTIFY_QUEUED) r.queued++;
    if (m()->what == kelvara::TRANSFER_COMMAND_FILE_HEADER) {
      const char *n = "";
      m()->FindString("kelvara:File Name", 0, &n);
      current = n;
      r.headers.push_back(current);
      int64 so = 0;
      if (m()->FindInt64("kelvara:StartOffset", &so) == 0) r.startOffsets[current] = so;
      // Makes an empty entry at the header, so that a file without any chunk still appears in the
      // map.
      r.data[current];
    }
    if (m()->what == kelvara::TRANSFER_COMMAND_FILE_DATA) {
      const void *d;
      uint32 n;
      if (m()->FindData("data", B_RAW_TYPE, 0, &d, &n) == 0) {
        // A copy, because the inversion works in place and the bytes found belong to the message.
        std::string bytes((const char *)d, n);
        int32 mm = 0;
        // Inverting twice gives the original bytes, so the call that Chunk uses for sending also
        // undoes it here. It goes by each chunk's own mm, not by what was requested.
        if (m()->FindInt32("mm", &mm) == 0 && mm == 1) kelvara::InvertTransferBytes((uint8 *)&bytes[0], n);
        r.data[current] += bytes;
      }
    }
  }
}

struct DownloaderScript {
  const char *name;
  std::function<void(ScriptedPeer &)> script;
  // Compared as a whole and in order, so a header too many or a file sent twice fails the case.
  std::vector<std::string> wantHeaders;
  std::function<void(const Received &, ShareFileTransfer *)> check;
};

void PrintTo(const DownloaderScript &c, std::ostream *os) { *os << c.name; }

// Built once and shared by the test, which writes it to disk, and the checks. At 20000 bytes it is
// longer than two chunks of 8 KiB.
const std::string &_SharedA() {
  static const std::string a = Pattern(20000, 7);
  return a;
}

std::vector<DownloaderScript> _DownloaderScripts() {
  std::vector<DownloaderScript> v;
  // Of the five names one header is left: the first leads out of the share, "notshared" was never
  // published, "gone" is published but has no file, and the second "a" repeats the first.
  v.push_back({"UnsharedAndUnsafeNamesAreDropped",
               [](ScriptedPeer &p) { p.Send(*Request({"../outside/victim", "notshared", "a", "gone", "a"}, {})()); },
               {"a"}, [](const Received &r, ShareFileTransfer *) { EXPECT_EQ(_SharedA(), r.data.at("a")); }});
  v.push_back({"OffsetsOutOfRangeStartAtZero",
               [](ScriptedPeer &p) {
                 // The offset lies far beyond the 20000 bytes of "a" and comes with a negative
                 // numbytes and a digest of full MD5 length. The sharer must fall back to the
                 // whole file and announce no start offset.
                 MessageRef m = Request({"a"}, {1000000000000000LL});
                 m()->AddInt64("numbytes", -5);
                 m()->ReplaceData(false, "md5", B_RAW_TYPE, 0, std::string(16, 'm').data(), 16);
                 p.Send(*m());
               },
               {"a"}, [](const Received &r, ShareFileTransfer *) {
                 EXPECT_EQ(0u, r.startOffsets.count("a"));
                 EXPECT_EQ(_SharedA(), r.data.at("a"));
               }});
  v.push_back({"NegativeOffsetStartsAtZero", [](ScriptedPeer &p) { p.Send(*Request({"a"}, {-7})()); }, {"a"},
               [](const Received &r, ShareFileTransfer *) { EXPECT_EQ(_SharedA(), r.data.at("a")); }});
  v.push_back({"SecondRequestIsIgnored",
               [](ScriptedPeer &p) {
                 p.Send(*Request({"a"}, {})());
                 p.Send(*Request({"a", "a"}, {})());
               },
               {"a"}, [](const Received &r, ShareFileTransfer *up) {
                 EXPECT_EQ(_SharedA(), r.data.at("a"));
                 // The second request names "a" twice, so a sharer that took it would count more
                 // than one file.
                 EXPECT_EQ(1, up->GetFilesTotal());
               }});
  v.push_back({"BanNoticeToASharerIsIgnored",
               [](ScriptedPeer &p) {
                 p.Send(*kelvara::MakeBannedMessage(-1)());
                 p.Send(*Request({"a"}, {})());
               },
               {"a"}, [](const Received &r, ShareFileTransfer *up) {
                 EXPECT_EQ(_SharedA(), r.data.at("a"));
                 EXPECT_EQ(0, up->GetBannedUntil());
               }});
  // User "300" is registered at another address than the one this connection comes from. Only the
  // claim is refused: the session ID stays empty, yet the file is served.
  v.push_back({"SessionClaimOfAUserElsewhereIsRefused",
               [](ScriptedPeer &p) { p.Send(*Request({"a"}, {}, "300")()); }, {"a"},
               [](const Received &, ShareFileTransfer *up) { EXPECT_STREQ("", up->GetRemoteSessionID()); }});
  v.push_back({"SessionClaimAtTheCallersAddressIsTaken",
               [](ScriptedPeer &p) { p.Send(*Request({"a"}, {}, "200")()); }, {"a"},
               [](const Received &, ShareFileTransfer *up) {
                 EXPECT_STREQ("200", up->GetRemoteSessionID());
                 // The name comes from the window's list of users, not from the request, which
                 // calls itself "peer".
                 EXPECT_EQ("downloader", std::string(up->GetRemoteUserName().Cstr()));
               }});
  v.push_back({"PlainBytesWithoutInversionMode", [](ScriptedPeer &p) { p.Send(*Request({"a"}, {}, "200", -1)()); },
               {"a"}, [](const Received &r, ShareFileTransfer *) { EXPECT_EQ(_SharedA(), r.data.at("a")); }});
  return v;
}

class HostileDownloaderTest : public testing::TestWithParam<DownloaderScript> {};

TEST_P(HostileDownloaderTest, SharerServesOnlyWhatItShares) {
  const DownloaderScript &tc = GetParam();
  Folders f;
  clienttest::TempFolder share;
  clienttest::WriteFile(share.Path() + "/a", _SharedA());
  const std::string outsideBefore = Listing(f.Outside());
  WindowLooper *win = new WindowLooper;
  win->sharedFiles["a"] = share.Path() + "/a";
  win->sharedFiles["gone"] = share.Path() + "/gone";  // published, but no longer there
  win->users["200"] = {"downloader", _LOOPBACK};
  win->users["300"] = {"elsewhere", 0x0A000001};
  Listener listener;
  // Connecting before accepting works on a single thread, because the system completes the
  // connection in the listener's queue.
  const int client = ConnectTo(listener.Port());
  const int server = listener.Accept();
  ASSERT_GE(server, 0);
  ShareFileTransfer *up = win->NewSession(share.Path(), 0, 0, true);
  win->RunOnLooper([&] {
    ASSERT_EQ(0, up->InitSocketUploadSession(server, _LOOPBACK, false));
    up->BeginTransfer();
  });
  ScriptedPeer peer(client);
  tc.script(peer);
  // Reads to the end before waiting for the session, since the sharer can only finish once its
  // data is being taken from the socket.
  Received r = ReadUntilEnd(peer);
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(tc.wantHeaders, r.headers);
  ASSERT_TRUE(win->WaitForEnds(1));
  win->RunOnLooper([&] {
    if (tc.check) tc.check(r, up);
  });
  EXPECT_EQ(outsideBefore, Listing(f.Outside()));
  win->Stop();
}

INSTANTIATE_TEST_SUITE_P(Scripts, HostileDownloaderTest, testing::ValuesIn(_DownloaderScripts()),
                         [](const testing::TestParamInfo<DownloaderScript> &i) { return std::string(i.param.name); });

// A connection that never sends its request is ended when its time is up.
TEST(HostileDownloader, SilentConnectionIsClosed) {
  WindowLooper *win = new WindowLooper;
  Listener listener;
  const int client = ConnectTo(listener.Port());
  const int server = listener.Accept();
  clienttest::TempFolder share;
  ShareFileTransfer *up = win->NewSession(share.Path(), 0, 0, true);
  win->RunOnLooper([&] {
    ASSERT_EQ(0, up->InitSocketUploadSession(server, _LOOPBACK, false));
    up->BeginTransfer();
    // Called directly so that the test need not wait for the time to pass. It runs in the same
    // looper step as the start, and the session must be finished when it returns.
    up->CheckRequestTimeout();
    EXPECT_TRUE(up->IsFinished());
  });
  ScriptedPeer peer(client);
  EXPECT_TRUE(peer.WaitForEnd());
  win->Stop();
}

// A listening download serves the first caller and ends every later one.
TEST(HostileSharer, SecondCallerOfAListeningDownloadIsEnded) {
  Folders f;
  WindowLooper *win = new WindowLooper;
  std::promise<uint16> port;
  // A promise takes a value only once, so a second connect-back in this test would throw. The
  // future is waited on with a limit, so a missing one fails the test instead of hanging it.
  win->onConnectBack = [&](const char *, uint16 p) { port.set_value(p); };
  ShareFileTransfer *dl = win->NewSession(f.Downloads(), 0, 0, false);
  win->RunOnLooper([&] {
    dl->AddRequestedFileName("x", 0, "", NULL);
    ASSERT_EQ(0, dl->InitAcceptSession("100"));
    dl->BeginTransfer();
  });
  std::future<uint16> fp = port.get_future();
  ASSERT_EQ(std::future_status::ready, fp.wait_for(std::chrono::seconds(30)));
  const uint16 p = fp.get();
  ScriptedPeer first(ConnectTo(p));
  // Having the request proves that the first caller owns the download before the second one
  // connects.
  ASSERT_TRUE(first.ReceiveUntil(kelvara::TRANSFER_COMMAND_FILE_LIST)() != NULL);
  // The factory is gone after the first caller, or the caller is ended: either way it gets
  // nothing of the download.
  ScriptedPeer second(ConnectTo(p));
  if (second.Fd() >= 0) {
    EXPECT_TRUE(second.WaitForEnd());
  }
  // The first caller is served only now, which shows that turning the second away did not disturb
  // the running download.
  first.Send(*Header("x", 2)());
  first.Send(*Chunk("ok")());
  first.Close();
  ASSERT_TRUE(win->WaitForEnds(1));
  win->RunOnLooper([&] { EXPECT_FALSE(dl->ErrorOccurred()); });
  EXPECT_EQ("ok", ReadFile(f.Downloads() + "/x"));
  win->Stop();
}

// A sharer that keeps failing after sending some data is retried later and later, not at once.
TEST(HostileSharer, RepeatedFailuresBackOff) {
  Folders f;
  WindowLooper *win = new WindowLooper;
  Listener listener;
  ShareFileTransfer *dl = win->NewSession(f.Downloads(), 0, 0, false);
  win->RunOnLooper([&] {
    dl->AddRequestedFileName("x", 0, "", NULL);
    ASSERT_EQ(0, dl->InitConnectSession("127.0.0.1", listener.Port(), _LOOPBACK, "100"));
    dl->BeginTransfer();
  });
  // Each run writes one byte more (a resume), then the sharer drops the link.
  for (int run = 0; run < 3; run++) {
    // The download calls again by itself after each dropped link, so accepting here waits for the
    // next attempt.
    ScriptedPeer peer(listener.Accept());
    MessageRef req = peer.ReceiveUntil(kelvara::TRANSFER_COMMAND_FILE_LIST);
    ASSERT_TRUE(req() != NULL);
    int64 asked = 0;
    req()->FindInt64("offsets", 0, &asked);
    // The offset grows with what the earlier runs left on disk: 0, 1, then 2. The size of 10 is
    // never reached, so each run ends as a failure that did deliver data.
    EXPECT_EQ(run, asked);
    peer.Send(*Header("x", 10, asked)());
    peer.Send(*Chunk("z")());
    peer.Close();
  }
  // The first two failures come back at once (the next accept above); the third waits.
  int64 notBefore = 0;
  EXPECT_TRUE(threadtest::WaitFor([&] {
    // The drop is noticed some time after the close, so the value is polled, and read on the
    // looper. It is 0 as long as no delay has been set.
    win->RunOnLooper([&] { notBefore = dl->GetRetryNotBefore(); });
    return notBefore > 0;
  }));
  win->RunOnLooper([&] {
    EXPECT_TRUE(dl->IsWaitingOnLocal());
    dl->BeginTransfer();  // too early: stays queued
    EXPECT_TRUE(dl->IsWaitingOnLocal());
  });
  // One byte from each of the three runs: failing and backing off lose nothing that had arrived.
  EXPECT_EQ("zzz", ReadFile(f.Downloads() + "/x"));
  win->Stop();
}

}  // namespace
