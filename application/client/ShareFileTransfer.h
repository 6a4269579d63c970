// One peer-to-peer transfer session with one remote user: an upload of files the remote user
// asked for, or a download of files from them. It is a handler on the main window's looper:
// its link thread and its hashing loopers talk to it only by messages, and everything it does
// runs on the window's thread. The row that draws it lives with the windows.
#ifndef APPLICATION_CLIENT_SHAREFILETRANSFER_H
#define APPLICATION_CLIENT_SHAREFILETRANSFER_H

#include "application/client/MD5Looper.h"
#include "application/client/OffsetAndPath.h"
#include "application/client/ShareWindowInterface.h"
#include "narwen/message/Message.h"
#include "narwen/threads/BThread.h"
#include "narwen/threads/MessageTransceiverThread.h"
#include "narwen/util/Hashtable.h"
#include "narwen/util/Queue.h"
#include "narwen/util/String.h"
#include "platform/app/Handler.h"
#include "platform/app/Message.h"
#include "platform/interface/Point.h"
#include "platform/storage/Directory.h"
#include "platform/storage/Entry.h"
#include "platform/storage/File.h"

class BBitmap;
class BMessageRunner;

namespace kelvara {

typedef narwen::Hashtable<narwen::String, OffsetAndPath> TransferFileSet;
typedef narwen::BThread<narwen::MessageTransceiverThread> TransferLinkThread;

class ShareFileTransfer : public BHandler {
 public:
  struct TransferStamp {
    int64 time;  // system clock, microseconds
    int64 bytes;
  };

  // An upload session is one from the start: the direction never follows from what the file
  // set holds.
  ShareFileTransfer(const BDirectory &downloadFolder, const char *localSessionID, uint64 remoteInstallID,
                    uint64 partialHashSize, uint32 bandwidthLimit, bool isUpload = false);
  virtual ~ShareFileTransfer();

  // Preparing a session.
  status_t InitConnectSession(const char *host, uint16 port, uint32 remoteIP, const char *remoteSessionID);
  status_t InitAcceptSession(const char *remoteSessionID);
  status_t InitSocketUploadSession(int socket, uint32 remoteIP, bool sendQueuedNotice);

  // Running.
  void BeginTransfer();
  void AbortSession(bool error, bool final, bool notify);
  void RestartSession();
  void RequeueTransfer();
  void SendNotifyQueuedMessage();
  void TransferCallbackRejected(int64 timeLeft);
  void SharesScanComplete();
  void SetBandwidthLimit(uint32 bytesPerSecond);
  narwen::AbstractReflectSessionRef GetTransferSessionRef();
  void AddRequestedFileName(const char *name, int64 offset, const char *path, const BPoint *dropPoint);
  void UpdateRemoteUserName();
  void UpdateTransferTime();
  void ResetTransferTime();
  int64 GetNumBytesLeftToUpload() const;
  // Opens the current file (or the first one still to come, from the share) with its
  // preferred application, and the folder that holds the current file in the file manager.
  status_t LaunchCurrentItem();
  void OpenCurrentFileFolder();

  // The settings record of an unfinished download.
  void SaveToArchive(BMessage &archive) const;
  void SetFromArchive(const BMessage &archive);

  // The protocol.
  virtual void MessageReceived(BMessage *msg);
  void MessageReceived(const narwen::MessageRef &msg);
  void DoUpload();
  bool DoUploadAux();
  uint32 CalculateChecksum(const uint8 *data, uint32 count) const;

  // The download writer's name search: moves the entry to a free name in the folder ("f",
  // "f 2", "f 3" ... or "track 7" to "track 8"), trying at most maxDepth names. An entry
  // counts as taken when anything (a link included) stands at its name.
  status_t GenerateNewFilename(BDirectory &folder, BEntry &entry, uint32 maxDepth) const;

  // Accepted sockets: whether one more upload from this address may be taken, given the
  // sessions there are, and the limits behind it.
  enum { MAX_ACCEPTED_UPLOADS = 64, MAX_ACCEPTED_UPLOADS_PER_ADDRESS = 4 };
  static bool MayAcceptUpload(const ShareFileTransfer *const *sessions, uint32 count, uint32 remoteIP);
  // How long an accepted connection may stay without a request.
  static const int64 REQUEST_TIMEOUT = 60 * 1000000LL;

  // Accessors.
  const TransferFileSet &GetFileSet() const { return _fileSet; }
  const TransferFileSet &GetOriginalFileSet() const { return _originalFileSet; }
  const TransferFileSet &GetDisplayFileSet() const { return _displayFileSet; }
  bool IsUploadSession() const { return _upload; }
  bool IsConnected() const { return _connected; }
  bool IsConnecting() const { return _connecting; }
  bool WasConnected() const { return _wasConnected; }
  bool IsWaitingOnLocal() const { return _waitingOnLocal; }
  bool IsWaitingOnRemote() const { return _waitingOnRemote; }
  bool IsFinished() const { return _finished; }
  bool ErrorOccurred() const { return _error; }
  bool IsAcceptSession() const { return _acceptSession; }
  bool IsAccepting() const { return _accepting; }
  bool IsActive() const { return !_waitingOnLocal && !_finished; }
  int64 LastTransferTime() const { return _lastTransferTime; }
  const char *GetRemoteSessionID() const { return _remoteSessionID.Cstr(); }
  uint32 GetRemoteIP() const { return _remoteIP; }
  uint64 GetRemoteInstallID() const { return _remoteInstallID; }
  uint32 GetBandwidthLimit() const { return _bandwidthLimit; }
  void SetBeginTransferEnabled(bool e) { _beginTransferEnabled = e; }
  bool GetBeginTransferEnabled() const { return _beginTransferEnabled; }
  void SetLocalSessionID(const narwen::String &id) { _localSessionID = id; }

  // What the row shows.
  const narwen::String &GetCurrentFileName() const { return _currentFileName; }
  int64 GetCurrentFileSize() const { return _currentFileSize; }
  int64 GetCurrentBytesDone() const { return _currentBytesDone; }
  int64 GetLastFileSize() const { return _lastFileSize; }
  int64 GetLastBytesDone() const { return _lastBytesDone; }
  int32 GetFilesStarted() const { return _filesStarted; }
  int32 GetFilesTotal() const { return _filesTotal; }
  const narwen::String &GetRemoteUserName() const { return _remoteUserName; }
  const narwen::String &GetShownUserName() const { return _shownUserName; }
  int64 GetBannedUntil() const { return _bannedUntil; }
  bool IsHashing() const { return !_hashLoopers.IsEmpty(); }
  BBitmap *GetIcon() const { return _icon; }
  const narwen::Queue<TransferStamp> &GetTransferStamps() const { return _transferStamps; }
  uint16 GetAcceptPort() const { return _acceptPort; }
  int32 GetInversionMode() const { return _inversionMode; }
  uint64 GetPartialHashSize() const { return _partialHashSize; }
  // The row's own state: the stripe offset it advances and the font metrics it keeps.
  float &StripeOffset() { return _stripeOffset; }
  void SetRowMetrics(float lineHeight, float ascent) {
    _rowLineHeight = lineHeight;
    _rowAscent = ascent;
  }
  float GetRowLineHeight() const { return _rowLineHeight; }
  float GetRowAscent() const { return _rowAscent; }

  // Test hooks: fire a pending timer's work at once.
  void CheckRequestTimeout() { HandleRequestTimeout(); }
  int64 GetRetryNotBefore() const { return _retryNotBefore; }

 private:
  ShareFileTransfer(const ShareFileTransfer &);
  ShareFileTransfer &operator=(const ShareFileTransfer &);

  ShareWindowInterface *Window() const;
  void Log(const narwen::String &text, LogMessageType type) const;
  void Refresh();
  void DequeueAll();
  void Beep(const char *name);

  status_t NewLinkThread();
  void DeleteLinkThread();
  void QuitHashLoopers();
  void PrepareFileSet();
  void AddStamp(int64 bytes);
  void ScheduleRequestTimeout();
  void HandleRequestTimeout();
  void HandleRetryDue();
  void RestartAfterFailure();

  // The link events and the protocol steps.
  void HandleLinkSignal();
  void HandleConnected(const narwen::String &fromSession);
  void HandleDisconnected();
  void HandleOutputDrained();
  void HandleSendLooperReady(BMessage *msg);
  void HandleReceiveLooperReady(BMessage *msg);
  MD5Looper *TakeLooper(BMessage *msg, narwen::MessageRef &retResult);
  void HandleFileList(const narwen::MessageRef &msg);
  void HandlePeerID(const narwen::Message &msg);
  void TakePeerIdentity(const narwen::Message &msg);
  void HandleFileHeader(const narwen::Message &msg);
  void HandleFileData(const narwen::Message &msg);
  status_t SendToPeer(const narwen::MessageRef &msg);
  bool OpenNextUploadFile();
  uint32 GetBatchSize() const;
  bool EndOfBatch();
  void AddFileAttributes(narwen::Message &header);
  status_t OpenDownloadFolder(const narwen::String &path, BDirectory &retFolder) const;
  void WriteSenderAttributes(const narwen::Message &header, const char *requestName);
  void FinishRequestedFile(const narwen::String &requestName);
  status_t WriteDownloadBytes(const uint8 *bytes, uint32 n);
  status_t FlushDownloadBytes();
  void CloseCurrentFile();

  BDirectory _downloadFolder;
  narwen::Hashtable<narwen::String, BPoint> _dropPositions;
  TransferFileSet _fileSet;
  TransferFileSet _originalFileSet;
  TransferFileSet _displayFileSet;
  TransferFileSet::IteratorType _uploadCursor;
  narwen::Hashtable<MD5Looper *, bool> _hashLoopers;
  BFile _currentFile;
  // Received chunks wait here until a few of them fill one write (or the file ends, or the
  // session stops): the file system takes one large write for far less than many small ones.
  uint8 *_writeBuffer = NULL;
  uint32 _writeBuffered = 0;
  entry_ref _currentFileRef;
  narwen::String _currentFileName;     // the name on disk (a download may have renamed it)
  narwen::String _currentRequestName;  // the name the file was requested by
  narwen::Queue<TransferStamp> _transferStamps;
  int64 _currentFileSize;
  int64 _currentBytesDone;
  int64 _lastFileSize;
  int64 _lastBytesDone;
  bool _dirty;
  TransferLinkThread *_linkThread;
  bool _upload;
  BBitmap *_icon;
  float _rowLineHeight;
  float _rowAscent;
  narwen::String _localSessionID;
  narwen::String _remoteSessionID;
  narwen::String _remoteUserName;
  narwen::String _shownUserName;
  narwen::String _remoteHost;
  uint16 _remotePort;
  uint32 _remoteIP;
  uint16 _acceptPort;
  bool _accepting, _acceptSession, _connecting, _connected, _waitingOnLocal, _waitingOnRemote;
  bool _wasConnected, _error, _finished;
  int32 _filesStarted;
  int32 _filesTotal;
  float _stripeOffset;
  int64 _lastTransferTime;
  std::atomic<bool> _hashAbortFlag;
  bool _beginTransferEnabled;
  bool _allSent;
  int32 _inversionMode;
  uint64 _remoteInstallID;
  uint64 _partialHashSize;
  uint32 _bandwidthLimit;
  int64 _lastRowRefresh;
  narwen::MessageRef _savedRequest;
  int64 _bannedUntil;

  // The link's one peer: the worker path of the first connection; every other is ended.
  narwen::String _peerPath;
  // A batch of chunks is in the link thread and its drain is awaited: no second pump may
  // start. The pump hands over a batch (headers and chunks) and then waits for the drain.
  bool _drainPending;
  uint32 _batchCount;
  // An upload takes one request only.
  bool _requestReceived;
  // The offsets the downloader asked for, by requested name.
  narwen::Hashtable<narwen::String, int64> _requestedOffsets;
  // Attribute budget of the current download file.
  // Failed runs in a row that had moved data, and when the next run may start.
  uint32 _failedRuns;
  int64 _retryNotBefore;
  BMessageRunner *_timer;
};

}  // namespace kelvara

#endif
