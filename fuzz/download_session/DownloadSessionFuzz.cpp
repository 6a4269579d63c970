// Peer messages into a download session that writes into a temporary folder. The first byte
// sets up the folder (retained paths, a partial file, a link that leads out of it); then each
// record is one peer message: a file header, a data chunk, a queue notice, a ban notice, a
// request, or a raw frame body that is unflattened as it is. The fields draw on names, paths
// and attributes a hostile sharer would try. Nothing may crash or leak, and nothing outside
// the download folder may change: a file there that changes aborts the run.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <dirent.h>
#include <ftw.h>
#include <unistd.h>

#include <string>

#include "application/client/ShareFileTransfer.h"
#include "application/client/TransferProtocol.h"
#include "narwen/message/Message.h"
#include "narwen/system/Log.h"
#include "narwen/system/SetupSystem.h"
#include "platform/app/Looper.h"
#include "tests/application/client/RecordingShareWindow.h"

using kelvara::ShareFileTransfer;
using narwen::GetMessageFromPool;
using narwen::Message;
using narwen::MessageRef;

namespace {

// Drives one ShareFileTransfer per input with messages built from the fuzz bytes. Reader hands the
// bytes out in order, Header and Chunk turn them into messages, and the loop passes each one
// straight to the session's MessageReceived. The window and the temporary root last for the whole
// process, while the downloads folder and the session are made anew for each input. At the end
// OutsideUnchanged inspects the sibling folder that the planted links lead to.
class FuzzWindow : public BLooper, public clienttest::RecordingShareWindow {
 public:
  FuzzWindow() : BLooper("fuzz window") {}
};

// The builders index these tables with literal counts: 10 names, 8 paths, 8 attributes and 4
// types. Shortening a table without its modulus reads past its end, and an added entry stays
// unused until the modulus grows.
const char *const _NAMES[] = {"a", "b", "c", "sub", "..", "", "x/y", "a 2", ".", "link"};
const char *const _PATHS[] = {"", "sub", "../..", "sub/deeper", "/abs", "link", "a/../..", "sub//x"};
const char *const _ATTRS[] = {"comment", "Kelvara:HashMD5", "kelvara:Kind", "KELVARA:x", "_trk/pinfo_le",
                              "BEOS:TYPE", "user.x", "trusted.y"};
const uint32 _TYPES[] = {B_RAW_TYPE, B_STRING_TYPE, B_INT32_TYPE, B_MESSAGE_TYPE};

// Once the input runs out, Byte gives 0 and Bytes gives a shortened string, so the builders can
// ask for fields without checking what is left.
struct Reader {
  const uint8_t *p;
  size_t n;
  uint8_t Byte() {
    if (n == 0) return 0;
    n--;
    return *p++;
  }
  uint32 U16() { return (uint32)Byte() | ((uint32)Byte() << 8); }
  std::string Bytes(size_t len) {
    if (len > n) len = n;
    std::string s((const char *)p, len);
    p += len;
    n -= len;
    return s;
  }
};

std::string _root;

int _RemoveOne(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }

// FTW_DEPTH visits a folder's contents first, so remove finds the folder empty. FTW_PHYS keeps the
// walk from following links; otherwise it could delete the victim through the planted one.
void RemoveTree(const std::string &path) { (void)nftw(path.c_str(), _RemoveOne, 16, FTW_DEPTH | FTW_PHYS); }

void WriteText(const std::string &path, const char *text) {
  FILE *f = fopen(path.c_str(), "w");
  if (f == NULL) abort();
  fputs(text, f);
  fclose(f);
}

// The folder beside the downloads holds its one file, unchanged.
bool OutsideUnchanged() {
  DIR *d = opendir((_root + "/outside").c_str());
  if (d == NULL) return false;
  int n = 0;
  struct dirent *e;
  while ((e = readdir(d)) != NULL) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) n++;
  }
  closedir(d);
  char buf[16] = {0};
  FILE *f = fopen((_root + "/outside/victim").c_str(), "r");
  if (f == NULL) return false;
  const size_t k = fread(buf, 1, sizeof(buf) - 1, f);
  fclose(f);
  // A new entry makes n 2, and an appended byte makes k 8 because buf has room for 15; either one
  // fails the test.
  return n == 1 && k == 7 && memcmp(buf, "keep me", 7) == 0;
}

MessageRef Header(Reader &r) {
  MessageRef m = GetMessageFromPool(kelvara::TRANSFER_COMMAND_FILE_HEADER);
  const uint8 flags = r.Byte();
  if (!(flags & 1)) m()->AddString("kelvara:File Name", _NAMES[r.Byte() % 10]);
  // With flag 4 the size runs from -40000 to 25535; a U16 of 1000 gives -39000.
  if (!(flags & 2)) m()->AddInt64("kelvara:File Size", (int64)r.U16() - ((flags & 4) ? 40000 : 0));
  if (!(flags & 8)) m()->AddString("kelvara:FromSession", (flags & 16) ? "77" : "100");
  m()->AddString("kelvara:Path", _PATHS[r.Byte() % 8]);
  if (flags & 32) m()->AddInt64("kelvara:StartOffset", (int64)r.U16());
  if (flags & 64) m()->AddString("kelvara:Kind", "audio/x-test");
  const uint32 attrs = r.Byte() % 8;
  for (uint32 i = 0; i < attrs; i++) {
    const char *name = _ATTRS[r.Byte() % 8];
    const uint32 type = _TYPES[r.Byte() % 4];
    const std::string v = r.Bytes(r.Byte());
    if (type == B_MESSAGE_TYPE) {
      Message sub('attr');
      sub.AddString("v", v.c_str());
      m()->AddMessage(name, sub);
    } else if (!v.empty()) {
      // The length ignores the type: a B_INT32_TYPE item may hold 3 bytes, and a B_STRING_TYPE one
      // may lack its NUL.
      m()->AddData(name, type, v.data(), (uint32)v.size());
    }
  }
  return m;
}

MessageRef Chunk(Reader &r) {
  MessageRef m = GetMessageFromPool(kelvara::TRANSFER_COMMAND_FILE_DATA);
  const uint8 flags = r.Byte();
  std::string bytes = r.Bytes(r.U16() % 9000);
  if (flags & 1) bytes.append(r.U16() % 9000, (char)flags);  // padding beyond what the input holds
  // This value shares bits with the flags tested below: 16 alone gives 8 % 3 = 2, and 8 alone
  // gives 4 % 3 = 1. Only 1 inverts the bytes; 2 is announced with the data left as it is.
  const int32 mm = (flags >> 1) % 3;
  if (mm == 1 && !bytes.empty()) kelvara::InvertTransferBytes((uint8 *)&bytes[0], (uint32)bytes.size());
  if (!bytes.empty()) m()->AddData("data", (flags & 8) ? B_STRING_TYPE : B_RAW_TYPE, bytes.data(), (uint32)bytes.size());
  // Taken after the inversion, so the checksum covers the bytes as sent.
  uint32 chk = kelvara::CalculateChecksum((const uint8 *)bytes.data(), (uint32)bytes.size());
  if (flags & 16) chk++;
  if (!(flags & 32)) m()->AddInt32("chk", (int32)chk);
  if (mm != 0) m()->AddInt32("mm", mm);
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static narwen::CompleteSetupSystem *setup = NULL;
  static FuzzWindow *win = NULL;
  if (setup == NULL) {
    setup = new narwen::CompleteSetupSystem(false);
    (void)narwen::SetConsoleLogLevel(narwen::NARWEN_LOG_NONE);
    char templ[] = "/tmp/kelvara-fuzz-XXXXXX";
    if (mkdtemp(templ) == NULL) abort();
    _root = templ;
    mkdir((_root + "/outside").c_str(), 0777);
    WriteText(_root + "/outside/victim", "keep me");
    win = new FuzzWindow;
    // Locked once and not released here, so the handler and message calls for each input run with
    // the looper held.
    win->Lock();
  }
  const std::string downloads = _root + "/downloads";
  // Clears what the previous input left; if something could not be removed, the mkdir below fails
  // and aborts.
  RemoveTree(downloads);
  if (mkdir(downloads.c_str(), 0777) != 0) abort();

  Reader r = {data, size};
  const uint8 setupFlags = r.Byte();
  win->retainFilePaths = (setupFlags & 1) != 0;
  if (setupFlags & 2) WriteText(downloads + "/a", "0123456789");
  // Headers can name both links: "link" is in _NAMES and _PATHS, "b" in _NAMES. A write that
  // followed either would land in the outside folder.
  if (setupFlags & 4) (void)symlink((_root + "/outside").c_str(), (downloads + "/link").c_str());
  if (setupFlags & 8) (void)symlink((_root + "/outside/victim").c_str(), (downloads + "/b").c_str());
  mkdir((downloads + "/sub").c_str(), 0777);

  BDirectory folder(downloads.c_str());
  ShareFileTransfer *s = new ShareFileTransfer(folder, "200", 0, 0, 0, false);
  win->AddHandler(s);
  // Registers each name Header can send, ".." and "" included, so no header built here names a
  // file that was not requested.
  for (const char *n : _NAMES) s->AddRequestedFileName(n, 0, "", NULL);

  // Each pass uses up at least its selector byte, so the loop ends with the input or after 64
  // records.
  for (int i = 0; i < 64 && r.n > 0; i++) {
    MessageRef m;
    switch (r.Byte() % 6) {
      case 0:
        m = Header(r);
        break;
      case 1:
        m = Chunk(r);
        break;
      case 2:
        m = GetMessageFromPool(kelvara::TRANSFER_COMMAND_NOTIFY_QUEUED);
        break;
      case 3: {
        m = GetMessageFromPool(kelvara::TRANSFER_COMMAND_BANNED);
        const std::string t = r.Bytes(8);
        // A short tail leaves the notice without its time; 8 bytes may form a negative or huge
        // one.
        if (t.size() == 8) {
          int64 v;
          memcpy(&v, t.data(), 8);
          m()->AddInt64("timeleft", v);
        }
      } break;
      case 4: {
        m = GetMessageFromPool(0);
        const std::string body = r.Bytes(r.U16());
        // A body that does not parse leaves m null, and the check after the switch skips it.
        if (m()->Unflatten((const uint8 *)body.data(), (uint32)body.size()) != 0) m.Reset();
      } break;
      default:
        m = GetMessageFromPool((r.Byte() & 1) ? kelvara::TRANSFER_COMMAND_FILE_LIST : kelvara::TRANSFER_COMMAND_PEER_ID);
        m()->AddString("files", _NAMES[r.Byte() % 10]);
        break;
    }
    if (m()) s->MessageReceived(m);
  }
  win->RemoveHandler(s);
  delete s;
  win->Clear();

  // Checked after the session is deleted, so that changes made during its destruction count too.
  if (!OutsideUnchanged()) abort();
  return 0;
}
