/*
 * Moves the hashing for resumed transfers onto looper threads of its own. Each looper shares one
 * message with its creator: it fills in or corrects that message on its first wake-up and then
 * replies, so the creator should leave the message alone until the reply arrives. Both sides rely
 * on position: value i of each field belongs to file i of the queue. Failures of single files do
 * not stop a job; they turn into offset 0, which means starting from the beginning.
 */
#include "application/client/MD5Looper.h"

#include <string.h>

#include "application/client/CheckPath.h"
#include "application/client/HashFileMD5.h"
#include "application/client/MD5.h"
#include "platform/app/Message.h"
#include "platform/support/TypeConstants.h"

namespace kelvara {

using narwen::String;

enum { _MD5_LOOPER_PORT_CAPACITY = 100 };

MD5Looper::MD5Looper(uint32 replyWhat, const narwen::MessageRef &resultMessage,
                     const BMessenger &replyTarget, const std::atomic<bool> *abortFlag)
    : BLooper(NULL, B_LOW_PRIORITY, _MD5_LOOPER_PORT_CAPACITY),
      _replyWhat(replyWhat),
      _resultMessage(resultMessage),
      _replyTarget(replyTarget),
      _abortFlag(abortFlag),
      _done(false) {}

MD5Looper::~MD5Looper() {}

// Keeps both queues the same length: if the path cannot be stored, the file just added is taken
// off again, so index i names one pair.
status_t MD5Looper::AddFile(const entry_ref &file, const String &path) {
  if (_files.AddTail(file) != B_OK) return B_ERROR;
  if (_paths.AddTail(path) != B_OK) {
    (void)_files.RemoveTail();
    return B_ERROR;
  }
  return B_OK;
}

void MD5Looper::SendReply() {
  BMessage reply(_replyWhat);
  // The pointer tells the receiver which looper has finished; the result itself stays in
  // _resultMessage.
  reply.AddPointer("from", this);
  (void)_replyTarget.SendMessage(&reply, (BHandler *)NULL, B_INFINITE_TIMEOUT);
}

MD5SendLooper::MD5SendLooper(uint32 replyWhat, const narwen::MessageRef &request,
                             const BMessenger &replyTarget, const std::atomic<bool> *abortFlag,
                             const narwen::Hashtable<String, OffsetAndPath> &fileSet,
                             const BDirectory &downloadDir, int64 partialHashSize,
                             bool retainFilePaths)
    : MD5Looper(replyWhat, request, replyTarget, abortFlag),
      _fileSet(fileSet),
      _downloadDir(downloadDir),
      _partialHashSize(partialHashSize),
      _retainFilePaths(retainFilePaths) {}

MD5SendLooper::~MD5SendLooper() {}

// Where the download writer would put the file: the download folder, or, when paths are kept,
// the existing subfolders its checked path names. An empty reference when there is none.
static entry_ref _FindLocalCopy(const BDirectory &downloadDir, const String &name,
                                const String &path, bool retainFilePaths) {
  entry_ref ref;
  if (!IsPlainFileName(name)) return ref;
  BDirectory dir(downloadDir);
  if (retainFilePaths) {
    String checked(path);
    CheckPath(checked);
    const char *p = checked.Cstr();
    // Opens one folder per path part. For "a/b" it enters a, then b; an empty part, as in "a//b",
    // is skipped. A part that cannot be opened ends the search with an empty reference.
    while (*p != '\0' && dir.InitCheck() == B_OK) {
      const char *slash = strchr(p, '/');
      const uint32 len = slash ? (uint32)(slash - p) : (uint32)strlen(p);
      if (len > 0) {
        String part(p, len);
        BDirectory sub(&dir, part.Cstr());
        if (sub.InitCheck() != B_OK) return ref;
        dir = sub;
      }
      p += len + (slash ? 1 : 0);
    }
  }
  if (dir.InitCheck() != B_OK) return ref;
  BEntry entry(&dir, name.Cstr(), true);
  if (entry.InitCheck() == B_OK) (void)entry.GetRef(&ref);
  return ref;
}

void MD5SendLooper::MessageReceived(BMessage *) {
  if (_done) return;
  _done = true;
  narwen::Message *request = _resultMessage();
  if (request != NULL) {
    // Names and queue entries are added in the same pass, which gives them equal indexes for the
    // hashing loop below.
    for (narwen::HashtableIterator<String, OffsetAndPath> it(_fileSet); !IsAborted();) {
      const String *name;
      OffsetAndPath *oap;
      if (it.GetNextKeyAndValue(name, oap) != B_OK) break;
      (void)request->AddString("files", *name);
      (void)AddFile(_FindLocalCopy(_downloadDir, *name, oap->path, _retainFilePaths), oap->path);
    }
    for (uint32 i = 0; i < _files.GetNumItems(); i++) {
      int64 size = 0;
      int64 bytesHashed = 0;
      uint8 digest[MD5_DIGEST_SIZE];
      BEntry entry(&_files[i], true);
      // The partial size is passed as the start with size 0: 0 hashes the whole copy, 65536 its
      // last 65536 bytes. On success size holds the copy's full length, which is the offset to
      // resume from.
      if (HashFileMD5(entry, size, _partialHashSize, bytesHashed, digest, _abortFlag) != B_OK) {
        size = 0;
        bytesHashed = 0;
      }
      (void)request->AddInt64("offsets", size);
      (void)request->AddString("kelvara:Path", _paths[i]);
      if (_partialHashSize > 0) (void)request->AddInt64("numbytes", bytesHashed);
      // A file without a usable copy still adds a value, or later files would slip to a wrong
      // index. One byte cannot be taken for a digest, as the other side checks for a length of 16.
      // An empty copy goes the same way.
      const uint8 none = 0;
      (void)request->AddData("md5", B_RAW_TYPE, (size > 0) ? digest : &none,
                             (size > 0) ? (uint32)MD5_DIGEST_SIZE : 1);
    }
  }
  SendReply();
}

MD5ReceiveLooper::MD5ReceiveLooper(uint32 replyWhat, const narwen::MessageRef &request,
                                   const BMessenger &replyTarget,
                                   const std::atomic<bool> *abortFlag)
    : MD5Looper(replyWhat, request, replyTarget, abortFlag) {}

MD5ReceiveLooper::~MD5ReceiveLooper() {}

// The offset the sharer can honour for file i of the request: the peer's offset when the
// peer's digest matches the same range of the local file, else 0.
static int64 _CheckedOffset(const narwen::Message &request, uint32 i, const entry_ref &file,
                            const std::atomic<bool> *abortFlag) {
  int64 offset = 0;
  if (request.FindInt64("offsets", i, &offset) != B_OK || offset <= 0) return 0;
  const void *theirs = NULL;
  uint32 theirSize = 0;
  if (request.FindData("md5", B_RAW_TYPE, i, &theirs, &theirSize) != B_OK ||
      theirSize != MD5_DIGEST_SIZE) {
    return 0;
  }
  // The range is the numbytes bytes that end at the offset; the whole prefix when the peer
  // sent no count. A count outside 1..offset describes no range of a file of offset bytes.
  int64 numBytes = offset;
  if (request.FindInt64("numbytes", i, &numBytes) == B_OK &&
      (numBytes < 1 || numBytes > offset)) {
    return 0;
  }
  // With offset 1000 and a count of 200, 200 bytes from position 800 are hashed; with a count of
  // 1000, the first 1000. A local file too short for the range makes the hash fail, and the answer
  // is 0.
  int64 size = numBytes;
  int64 bytesHashed = 0;
  uint8 mine[MD5_DIGEST_SIZE];
  BEntry entry(&file, true);
  if (HashFileMD5(entry, size, offset - numBytes, bytesHashed, mine, abortFlag) != B_OK) return 0;
  return (memcmp(mine, theirs, MD5_DIGEST_SIZE) == 0) ? offset : 0;
}

void MD5ReceiveLooper::MessageReceived(BMessage *) {
  if (_done) return;
  _done = true;
  narwen::Message *request = _resultMessage();
  if (request != NULL) {
    for (uint32 i = 0; i < _files.GetNumItems(); i++) {
      // With no value at this index there is nothing to replace.
      if (request->GetNumValuesInName("offsets", B_INT64_TYPE) <= i) continue;
      (void)request->ReplaceInt64(false, "offsets", i,
                                  _CheckedOffset(*request, i, _files[i], _abortFlag));
    }
  }
  SendReply();
}

}  // namespace kelvara
