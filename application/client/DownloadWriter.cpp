// The downloading side of a transfer: where a received file goes, how it is opened (appended
// to a partial copy, or under a new name that never overwrites anything), the checks on every
// header and chunk, and the attributes the file receives. Every name, path, size and offset
// here comes from the peer and is checked before the disk sees it.
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "application/client/CheckPath.h"
#include "application/client/ShareFileTransfer.h"
#include "application/client/TransferProtocol.h"
#include "application/text/ShareStrings.h"
#include "narwen/besupport/ConvertMessages.h"
#include "narwen/message/WireOrder.h"
#include "narwen/util/StringTokenizer.h"
#include "platform/kernel/OS.h"
#include "platform/storage/NodeInfo.h"

namespace kelvara {

using narwen::Message;
using narwen::MessageRef;
using narwen::String;

namespace {

const int64 _ROW_REFRESH_INTERVAL = 100000;
// Eight chunks per write.
const uint32 _DOWNLOAD_WRITE_SIZE = 8 * TRANSFER_CHUNK_SIZE;
const char _DROP_POSITION_ATTRIBUTE[] = "_trk/pinfo_le";

bool _IsRealDirectory(const char *path) {
  struct stat st;
  return lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool _SomethingAt(const char *path) {
  struct stat st;
  return lstat(path, &st) == 0 || errno != ENOENT;
}

// Whether path lies inside folder (both resolved by the file system).
bool _IsInside(const char *folder, const char *path) {
  char rf[PATH_MAX], rp[PATH_MAX];
  if (realpath(folder, rf) == NULL || realpath(path, rp) == NULL) return false;
  const size_t n = strlen(rf);
  return strncmp(rf, rp, n) == 0 && (rp[n] == '\0' || rp[n] == '/' || (n == 1 && rf[0] == '/'));
}

}  // namespace

status_t ShareFileTransfer::GenerateNewFilename(BDirectory &folder, BEntry &entry, uint32 maxDepth) const {
  for (; maxDepth > 0; maxDepth--) {
    // Anything standing at the name, a dangling link too, keeps it taken: a file is created
    // only where nothing is.
    if (entry.InitCheck() != B_OK) return -1;
    if (!_SomethingAt(entry.Path())) return 0;
    char name[B_FILE_NAME_LENGTH];
    if (entry.GetName(name) != B_OK) return -1;
    String base(name);
    String last;
    narwen::StringTokenizer tok(name, ", \t");
    const char *t;
    while ((t = tok.NextToken()) != NULL) last = t;
    bool digits = true;
    for (uint32 i = 0; i < last.Length(); i++) {
      if (last[i] < '0' || last[i] > '9') digits = false;
    }
    char num[32];
    if (digits && last.Length() < 18) {
      const int32 at = (last.Length() > 0) ? base.LastIndexOf(last) : (int32)base.Length();
      base = base.Substring(0, (at >= 0) ? (uint32)at : base.Length());
      snprintf(num, sizeof(num), "%lli", (long long)(atoll(last.Cstr()) + 1));
      base += num;
    } else {
      base += " 2";
    }
    if (base.Length() >= B_FILE_NAME_LENGTH || entry.SetTo(&folder, base.Cstr(), true) != B_OK) return -1;
  }
  return -1;
}

status_t ShareFileTransfer::OpenDownloadFolder(const String &rawPath, BDirectory &folder) const {
  folder = _downloadFolder;
  if (folder.InitCheck() != B_OK) return -1;
  ShareWindowInterface *w = Window();
  if (w == NULL || !w->GetRetainFilePaths() || (rawPath.Length() == 0)) return 0;
  String path(rawPath);
  CheckPath(path);
  narwen::StringTokenizer tok(path.Cstr(), "/");
  const char *part;
  while ((part = tok.NextToken()) != NULL) {
    // Every part must be a plain folder name, and a folder is entered only when it is a real
    // one: a link could lead anywhere.
    if (!IsPlainFileName(part, (uint32)strlen(part))) break;
    String child = String(folder.Path()) + "/" + part;
    if (_SomethingAt(child.Cstr())) {
      if (!_IsRealDirectory(child.Cstr())) break;
    } else if (mkdir(child.Cstr(), 0777) != 0) {
      printf("Error creating subdirectory [%s]!\n", part);
      break;
    }
    BDirectory sub(child.Cstr());
    if (sub.InitCheck() != B_OK || !_IsInside(_downloadFolder.Path(), sub.Path())) break;
    folder = sub;
  }
  return 0;
}

void ShareFileTransfer::FinishRequestedFile(const String &requestName) {
  if ((requestName.Length() > 0)) (void)_originalFileSet.Remove(requestName);
  _failedRuns = 0;
}

status_t ShareFileTransfer::WriteDownloadBytes(const uint8 *bytes, uint32 n) {
  if (_writeBuffer == NULL) _writeBuffer = new (std::nothrow) uint8[_DOWNLOAD_WRITE_SIZE];
  if (_writeBuffer == NULL) return (_currentFile.Write(bytes, n) == (ssize_t)n) ? 0 : -1;
  if (_writeBuffered + n > _DOWNLOAD_WRITE_SIZE && FlushDownloadBytes() != 0) return -1;
  if (n >= _DOWNLOAD_WRITE_SIZE) return (_currentFile.Write(bytes, n) == (ssize_t)n) ? 0 : -1;
  memcpy(_writeBuffer + _writeBuffered, bytes, n);
  _writeBuffered += n;
  return (_writeBuffered < _DOWNLOAD_WRITE_SIZE) ? 0 : FlushDownloadBytes();
}

status_t ShareFileTransfer::FlushDownloadBytes() {
  const uint32 n = _writeBuffered;
  _writeBuffered = 0;
  if (n == 0) return 0;
  return (_currentFile.InitCheck() == B_OK && _currentFile.Write(_writeBuffer, n) == (ssize_t)n) ? 0 : -1;
}

void ShareFileTransfer::CloseCurrentFile() {
  // What a stopping download had received is kept: the restart resumes after it.
  if (FlushDownloadBytes() != 0) Log(String(str(STR_ERROR_WRITING_TO_FILE)) + _currentFileName, LOG_ERROR_MESSAGE);
  _currentFile.Unset();
}

void ShareFileTransfer::HandleFileHeader(const Message &msg) {
  const String previousRequest = _currentRequestName;
  const String previousSession = _remoteSessionID;
  String name, session;
  int64 size = -1;
  if (_upload || msg.FindString("kelvara:File Name", name) != 0 || msg.FindInt64("kelvara:File Size", &size) != 0 ||
      msg.FindString("kelvara:FromSession", session) != 0 || !IsPlainFileName(name) || size < 0 ||
      size > TRANSFER_MAX_FILE_SIZE || !_fileSet.ContainsKey(name)) {
    AbortSession(true, false, true);
    return;
  }
  // The file before this one must be whole: a sharer moving on early has failed, and the
  // partial file stays for the restart.
  if (_currentFileSize >= 0 && _currentBytesDone < _currentFileSize) {
    AbortSession(true, false, true);
    return;
  }
  int64 startOffset = 0;
  if (msg.FindInt64("kelvara:StartOffset", &startOffset) != 0) startOffset = 0;
  int64 asked = 0;
  if (_requestedOffsets.GetValue(name, asked) != 0) asked = 0;
  if (startOffset < 0 || startOffset > size || (startOffset > 0 && startOffset != asked)) {
    AbortSession(true, false, true);
    return;
  }
  (void)_fileSet.Remove(name);
  CloseCurrentFile();
  _currentFileSize = size;
  _lastFileSize = size;
  if ((previousRequest.Length() > 0)) FinishRequestedFile(previousRequest);
  // The sharer we connected to keeps its identity, whatever a header says.
  if ((_remoteSessionID.Length() == 0)) _remoteSessionID = session;

  BDirectory folder;
  String path;
  if (msg.FindString("kelvara:Path", path) != 0) path.Clear();
  if (OpenDownloadFolder(path, folder) != 0) {
    AbortSession(true, false, true);
    return;
  }
  BEntry entry(&folder, name.Cstr(), false);
  bool ok = entry.InitCheck() == B_OK && _IsInside(_downloadFolder.Path(), folder.Path());
  if (ok && startOffset > 0) {
    // Append only to the very copy that was hashed: a regular file of exactly that size.
    struct stat st;
    ok = lstat(entry.Path(), &st) == 0 && S_ISREG(st.st_mode) && (int64)st.st_size == startOffset &&
         _currentFile.SetTo(&entry, B_WRITE_ONLY | B_OPEN_AT_END) == B_OK;
  } else if (ok) {
    ok = GenerateNewFilename(folder, entry, 15) == 0 &&
         _currentFile.SetTo(&entry, B_WRITE_ONLY | B_CREATE_FILE | B_FAIL_IF_EXISTS) == B_OK;
  }
  if (!ok) {
    CloseCurrentFile();
    AbortSession(true, false, true);
    return;
  }

  BPoint drop;
  if (_dropPositions.Remove(name, drop) == 0) {
    attr_info ai;
    if (_currentFile.GetAttrInfo(_DROP_POSITION_ATTRIBUTE, &ai) != B_OK) {
      node_ref folderNode;
      uint8 rec[20];
      memset(rec, 0, sizeof(rec));
      if (folder.GetNodeRef(&folderNode) == B_OK) {
        const int64 node = folderNode.node;
        narwen::WireOrder::HostToWire(rec + 4, &node, 8);
      }
      narwen::WireOrder::WriteFloat(rec + 12, drop.x);
      narwen::WireOrder::WriteFloat(rec + 16, drop.y);
      (void)_currentFile.WriteAttr(_DROP_POSITION_ATTRIBUTE, B_RAW_TYPE, 0, rec, sizeof(rec));
    }
  }

  char finalName[B_FILE_NAME_LENGTH];
  _currentFileName = (entry.GetName(finalName) == B_OK) ? finalName : name.Cstr();
  _currentRequestName = name;
  (void)entry.GetRef(&_currentFileRef);
  _waitingOnRemote = false;
  UpdateRemoteUserName();
  _filesStarted++;
  _currentBytesDone = _lastBytesDone = startOffset;

  WriteSenderAttributes(msg, name.Cstr());

  // An empty file (or one already whole) gets no chunk: it is complete at its header.
  if (_currentBytesDone == _currentFileSize) FinishRequestedFile(name);

  Refresh();
  if (_remoteSessionID != previousSession) DequeueAll();
}

void ShareFileTransfer::WriteSenderAttributes(const Message &msg, const char *) {
  ShareWindowInterface *w = Window();
  uint32 count = 0, total = 0;
  narwen::MessageFieldNameIterator it = msg.GetFieldNameIterator();
  const String *fieldName;
  while ((fieldName = it.GetNextFieldNameString()) != NULL) {
    if (!IsPeerAttributeNameAllowed(fieldName->Cstr()) || count >= TRANSFER_MAX_ATTRIBUTES) continue;
    uint32 type = 0;
    if (msg.GetInfo(*fieldName, &type) != 0) continue;
    if (type == B_MESSAGE_TYPE) {
      MessageRef sub;
      BMessage bm;
      if (msg.FindMessage(*fieldName, 0, sub) != 0 || sub() == NULL || narwen::ConvertToBMessage(*sub(), bm) != 0) {
        continue;
      }
      const ssize_t n = bm.FlattenedSize();
      if (n <= 0 || (uint32)n > TRANSFER_MAX_ATTRIBUTE_SIZE || total + (uint32)n > TRANSFER_MAX_ATTRIBUTES_SIZE) continue;
      char *buf = new (std::nothrow) char[(size_t)n];
      if (buf == NULL) continue;
      if (bm.Flatten(buf, n) == B_OK &&
          _currentFile.WriteAttr(fieldName->Cstr(), B_MESSAGE_TYPE, 0, buf, (size_t)n) == (ssize_t)n) {
        count++;
        total += (uint32)n;
      }
      delete[] buf;
    } else {
      const void *data = NULL;
      uint32 n = 0;
      if (msg.FindData(*fieldName, type, 0, &data, &n) != 0 || n == 0 || n > TRANSFER_MAX_ATTRIBUTE_SIZE ||
          total + n > TRANSFER_MAX_ATTRIBUTES_SIZE) {
        continue;
      }
      if (_currentFile.WriteAttr(fieldName->Cstr(), type, 0, data, n) == (ssize_t)n) {
        count++;
        total += n;
      }
    }
  }
  String kind;
  BNodeInfo info(&_currentFile);
  if (msg.FindString("kelvara:Kind", kind) == 0 && (kind.Length() > 0) && info.InitCheck() == B_OK) {
    (void)info.SetType(kind.Cstr());
    _icon = w ? w->GetBitmap(kind.Cstr()) : NULL;
  } else {
    _icon = w ? w->GetBitmap(NULL) : NULL;
  }
}

void ShareFileTransfer::HandleFileData(const Message &constMsg) {
  if (_upload) return;
  // The chunk's bytes are undone and written in place: the message is ours alone.
  Message &msg = const_cast<Message &>(constMsg);
  void *data = NULL;
  uint32 n = 0;
  if (msg.FindDataPointer("data", B_RAW_TYPE, 0, &data, &n) != 0) return;
  // A chunk needs an open file, fits one chunk, and never passes the announced size.
  if (_currentBytesDone < 0 || _currentFileSize < 0 || _currentFile.InitCheck() != B_OK || n == 0 ||
      n > TRANSFER_CHUNK_SIZE || (int64)n > _currentFileSize - _currentBytesDone) {
    AbortSession(true, false, true);
    return;
  }
  uint8 *bytes = static_cast<uint8 *>(data);
  bool error = false;
  int32 chk;
  if (msg.FindInt32("chk", &chk) == 0) {
    const uint32 mine = kelvara::CalculateChecksum(bytes, n);
    if (mine != (uint32)chk) {
      char buf[160];
      snprintf(buf, sizeof(buf), "] (mine=%lu, his=%lu, %lu bytes)", (unsigned long)mine, (unsigned long)(uint32)chk,
               (unsigned long)n);
      Log(String("Data Checksum mismatch in file [") + _currentFileName + buf +
              " This shouldn't ever happen... looks like something is garbling your incoming TCP stream!?!?",
          LOG_ERROR_MESSAGE);
      error = true;
    }
  }
  int32 mm;
  if (!error && msg.FindInt32("mm", &mm) == 0 && mm != 0) {
    if (mm == 1) {
      InvertTransferBytes(bytes, n);
    } else {
      Log(str(STR_UNKNOWN_DATA_FORMAT), LOG_ERROR_MESSAGE);
      error = true;
    }
  }
  _waitingOnRemote = false;
  if (!error) {
    AddStamp(n);
    // A file counts as complete only once all of it is on disk.
    if (WriteDownloadBytes(bytes, n) == 0 &&
        (_currentBytesDone + (int64)n < _currentFileSize || FlushDownloadBytes() == 0)) {
      _dirty = true;
      _currentBytesDone += n;
      _lastBytesDone = _currentBytesDone;
      ShareWindowInterface *w = Window();
      if (w) w->AddToTransferCounts(false, n);
      if (_currentBytesDone == _currentFileSize) FinishRequestedFile(_currentRequestName);
      const int64 now = system_time();
      if (now - _lastRowRefresh >= _ROW_REFRESH_INTERVAL) {
        _lastRowRefresh = now;
        Refresh();
      }
    } else {
      Log(String(str(STR_ERROR_WRITING_TO_FILE)) + _currentFileName, LOG_ERROR_MESSAGE);
      error = true;
    }
  }
  if (error) AbortSession(true, false, true);
}

}  // namespace kelvara
