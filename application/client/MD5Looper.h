// One-shot hashing threads of a resumed transfer. A transfer session creates one, runs it,
// posts it one empty message and gets one reply (code = the reply code, pointer "from" = the
// looper); it then locks the looper and quits it. Hashing so never blocks the window thread.
//
// MD5SendLooper (downloader): for each requested file, finds the partial local copy and adds
// to the request "files", "offsets" (the copy's size, 0 when missing), "kelvara:Path",
// "numbytes" (with partial hashing) and "md5" (16 digest bytes, or one byte without a copy).
//
// MD5ReceiveLooper (sharer): for each queued shared file, checks the peer's digest of its range
// and keeps the peer's "offsets" value only when the bytes match; otherwise it becomes 0.
#ifndef APPLICATION_CLIENT_MD5LOOPER_H
#define APPLICATION_CLIENT_MD5LOOPER_H

#include <atomic>

#include "application/client/OffsetAndPath.h"
#include "narwen/message/Message.h"
#include "narwen/util/Hashtable.h"
#include "narwen/util/Queue.h"
#include "narwen/util/String.h"
#include "platform/app/Looper.h"
#include "platform/app/Messenger.h"
#include "platform/storage/Directory.h"
#include "platform/storage/Entry.h"

namespace kelvara {

class MD5Looper : public BLooper {
 public:
  // No name, low priority, a port of 100 messages. The abort flag belongs to the session and
  // may be null; the looper reads it after every block and between files.
  MD5Looper(uint32 replyWhat, const narwen::MessageRef &resultMessage,
            const BMessenger &replyTarget, const std::atomic<bool> *abortFlag);
  ~MD5Looper() override;

  // Does the whole job on the first message and replies; later messages are ignored.
  void MessageReceived(BMessage *message) override = 0;

  // Queues one file to hash and its share path (the receive looper's input).
  status_t AddFile(const entry_ref &file, const narwen::String &path);

  uint32 GetReplyWhat() const { return _replyWhat; }
  const narwen::MessageRef &GetResultMessage() const { return _resultMessage; }
  uint32 GetNumFiles() const { return _files.GetNumItems(); }

 protected:
  bool IsAborted() const {
    return _abortFlag != NULL && _abortFlag->load(std::memory_order_relaxed);
  }
  // Sends the reply, waiting as long as it takes to deliver it.
  void SendReply();

  uint32 _replyWhat;
  narwen::Queue<entry_ref> _files;
  narwen::Queue<narwen::String> _paths;
  narwen::MessageRef _resultMessage;
  BMessenger _replyTarget;
  const std::atomic<bool> *_abortFlag;
  bool _done;
};

class MD5SendLooper : public MD5Looper {
 public:
  // fileSet, downloadDir: copies of the session's. partialHashSize above 0 hashes only that
  // many bytes at the end of each local copy. With retainFilePaths the copy is looked for in
  // the subfolders named by its path, where the download writer puts it; otherwise directly
  // in the download folder.
  MD5SendLooper(uint32 replyWhat, const narwen::MessageRef &request,
                const BMessenger &replyTarget, const std::atomic<bool> *abortFlag,
                const narwen::Hashtable<narwen::String, OffsetAndPath> &fileSet,
                const BDirectory &downloadDir, int64 partialHashSize, bool retainFilePaths);
  ~MD5SendLooper() override;

  void MessageReceived(BMessage *message) override;

 private:
  narwen::Hashtable<narwen::String, OffsetAndPath> _fileSet;
  BDirectory _downloadDir;
  int64 _partialHashSize;
  bool _retainFilePaths;
};

class MD5ReceiveLooper : public MD5Looper {
 public:
  MD5ReceiveLooper(uint32 replyWhat, const narwen::MessageRef &request,
                   const BMessenger &replyTarget, const std::atomic<bool> *abortFlag);
  ~MD5ReceiveLooper() override;

  void MessageReceived(BMessage *message) override;
};

}  // namespace kelvara

#endif
