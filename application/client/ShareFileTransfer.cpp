/*
 * Runs one file transfer between two peers, as downloader or sharer, through queueing, connecting,
 * sending and restarting. The Init methods prepare a session and BeginTransfer sets it going.
 * Network work happens on a link thread whose events HandleLinkSignal takes; hashing happens on
 * loopers that answer by message. A downloader hashes its partial copies before it sends its
 * request; a sharer filters that request, checks it and then pumps headers and chunks in batches,
 * each waiting until the last has drained. AbortSession and HandleDisconnected end a run, and
 * _dirty decides whether another follows.
 */
#include "application/client/ShareFileTransfer.h"

#include <string.h>

#include "application/client/CheckPath.h"
#include "application/client/TransferProtocol.h"
#include "application/text/ShareStrings.h"
#include "application/text/ShareUtils.h"
#include "narwen/besupport/ConvertMessages.h"
#include "narwen/system/FailureReports.h"
#include "narwen/system/SetupSystem.h"
#include "narwen/threads/ThreadWorkerSession.h"
#include "narwen/iogateway/MessageIOGateway.h"
#include "narwen/iogateway/NetworkUtilityFunctions.h"
#include "narwen/reflector/RateLimitSessionIOPolicy.h"
#include "platform/app/Looper.h"
#include "platform/app/MessageRunner.h"
#include "platform/app/Messenger.h"
#include "platform/app/Roster.h"
#include "platform/kernel/OS.h"
#include "platform/storage/NodeInfo.h"

namespace kelvara {

using narwen::AbstractReflectSessionRef;
using narwen::AbstractSessionIOPolicyRef;
using narwen::Message;
using narwen::MessageRef;
using narwen::String;

namespace {

// In microseconds, the unit of system_time(): chunks redraw an upload's row at most ten times a
// second.
const int64 _ROW_REFRESH_INTERVAL = 100000;
const uint32 _MAX_TRANSFER_STAMPS = 30;
const uint32 _RATE_BURST = 2048;

// Limit 0 means unlimited and gives an empty reference, not a policy that would let zero bytes per
// second through.
AbstractSessionIOPolicyRef _NewRatePolicy(uint32 limit) {
  if (limit == 0) return AbstractSessionIOPolicyRef();
  return AbstractSessionIOPolicyRef(new (std::nothrow) narwen::RateLimitSessionIOPolicy(limit, _RATE_BURST));
}

// Without a rate limit a link still reads at most this much from its peer in one pass, so
// that what a pass turns into events stays small beside the limit below.
const uint32 _MAX_INPUT_PER_PASS = 512 * 1024;

// Holds no state and never refuses a transfer; its one effect is the chunk size it returns, 524288
// bytes.
class InputCapPolicy : public narwen::AbstractSessionIOPolicy {
 public:
  virtual void PolicyHolderAdded(const narwen::PolicyHolder &) {}
  virtual void PolicyHolderRemoved(const narwen::PolicyHolder &) {}
  virtual void BeginIO(uint64) {}
  virtual bool OkayToTransfer(const narwen::PolicyHolder &) { return true; }
  virtual uint32 GetMaxTransferChunkSize(const narwen::PolicyHolder &) { return _MAX_INPUT_PER_PASS; }
  virtual void BytesTransferred(const narwen::PolicyHolder &, uint32) {}
  virtual void EndIO(uint64) {}
};

// The input side's policy: the rate limit of a download, or else the per-pass cap.
AbstractSessionIOPolicyRef _NewInputPolicy(uint32 downloadLimit) {
  if (downloadLimit > 0) return _NewRatePolicy(downloadLimit);
  return AbstractSessionIOPolicyRef(new (std::nothrow) InputCapPolicy);
}

// Events a link may queue for the window before it stops reading from its peer: the window
// then catches up, and a fast sharer cannot fill our memory with chunks.
const uint32 _MAX_QUEUED_EVENTS = 256;

// A worker whose gateway refuses oversized frames, with the rate policy on the side that
// matters for the transfer's direction, and that reads nothing more while its window has
// too many of its events waiting.
class TransferWorker : public narwen::ThreadWorkerSession {
 public:
  explicit TransferWorker(narwen::Thread *link) : _link(link) {}
  // The queue is counted under its lock because the window side takes events from it on another
  // thread. At 255 waiting events the link still reads; at 256 it reports not ready, and
  // HandleLinkSignal has to wake it once the queue has been emptied.
  virtual bool IsReadyForInput() const {
    if (_link != NULL) {
      narwen::Queue<MessageRef> *q = _link->LockAndReturnReplyQueue();
      const uint32 n = q ? q->GetNumItems() : 0;
      (void)_link->UnlockReplyQueue();
      if (n >= _MAX_QUEUED_EVENTS) return false;
    }
    return narwen::ThreadWorkerSession::IsReadyForInput();
  }

 private:
  narwen::Thread *_link;
};

// The rate limit goes on one side only: an upload is slowed at its output and keeps the plain
// input cap, a download is slowed at its input. If the gateway cannot be allocated the worker is
// deleted here, because nobody else holds it yet.
narwen::ThreadWorkerSession *_NewTransferWorker(uint32 limit, bool upload, narwen::Thread *link) {
  narwen::ThreadWorkerSession *w = new (std::nothrow) TransferWorker(link);
  if (w == NULL) return NULL;
  narwen::MessageIOGateway *gw = new (std::nothrow) narwen::MessageIOGateway;
  if (gw == NULL) {
    delete w;
    return NULL;
  }
  gw->SetMaxIncomingMessageSize(TRANSFER_MAX_INCOMING_MESSAGE_SIZE);
  w->SetGateway(narwen::AbstractMessageIOGatewayRef(gw));
  w->SetInputPolicy(_NewInputPolicy(upload ? 0 : limit));
  if (upload && limit > 0) w->SetOutputPolicy(_NewRatePolicy(limit));
  return w;
}

// The factory of a listening download: its workers keep the frame limit and the download's
// rate limit, as a connecting download's do.
class TransferWorkerFactory : public narwen::ThreadWorkerSessionFactory {
 public:
  // The link is a plain pointer passed on to each worker, so it must stay valid while they run;
  // DeleteLinkThread therefore shuts the thread down before deleting it.
  TransferWorkerFactory(uint32 limit, narwen::Thread *link) : _limit(limit), _link(link) {}
  virtual narwen::ThreadWorkerSession *CreateThreadWorkerSession(const String &) {
    return _NewTransferWorker(_limit, false, _link);
  }

 private:
  uint32 _limit;
  narwen::Thread *_link;
};

}  // namespace

// A new session counts as queued on our side and has opened nothing. Sizes and byte counts start
// at -1 for "no current file", since 0 is a real value for an empty one.
ShareFileTransfer::ShareFileTransfer(const BDirectory &downloadFolder, const char *localSessionID,
                                     uint64 remoteInstallID, uint64 partialHashSize, uint32 bandwidthLimit,
                                     bool isUpload)
    : BHandler(NULL),
      _downloadFolder(downloadFolder),
      _currentFileSize(-1),
      _currentBytesDone(-1),
      _lastFileSize(-1),
      _lastBytesDone(-1),
      _dirty(false),
      _linkThread(NULL),
      _upload(isUpload),
      _icon(NULL),
      _rowLineHeight(0.0f),
      _rowAscent(0.0f),
      _localSessionID(localSessionID ? localSessionID : ""),
      _remoteUserName(str(STR_UNKNOWN)),
      _shownUserName(str(STR_UNKNOWN)),
      _remotePort(0),
      _remoteIP(0),
      _acceptPort(0),
      _accepting(false),
      _acceptSession(false),
      _connecting(false),
      _connected(false),
      _waitingOnLocal(true),
      _waitingOnRemote(false),
      _wasConnected(false),
      _error(false),
      _finished(false),
      _filesStarted(0),
      _filesTotal(0),
      _stripeOffset(0.0f),
      _lastTransferTime(system_time()),
      _hashAbortFlag(false),
      _beginTransferEnabled(true),
      _allSent(false),
      _inversionMode(0),
      _remoteInstallID(remoteInstallID),
      _partialHashSize(partialHashSize),
      _bandwidthLimit(bandwidthLimit),
      _lastRowRefresh(0),
      _bannedUntil(0),
      _drainPending(false),
      _batchCount(0),
      _requestReceived(false),
      _failedRuns(0),
      _retryNotBefore(0),
      _timer(NULL) {}

ShareFileTransfer::~ShareFileTransfer() {
  CloseCurrentFile();
  delete[] _writeBuffer;
  delete _timer;
  // Each looper holds a pointer to _hashAbortFlag, a member of this object, so they have to be
  // gone before the members are.
  QuitHashLoopers();
  DeleteLinkThread();
  _savedRequest.Reset();
}

// --- Helpers ------------------------------------------------------------------------------------

ShareWindowInterface *ShareFileTransfer::Window() const { return dynamic_cast<ShareWindowInterface *>(Looper()); }

void ShareFileTransfer::Log(const String &text, LogMessageType type) const {
  ShareWindowInterface *w = Window();
  if (w) w->LogMessage(type, text.Cstr());
}

void ShareFileTransfer::Refresh() {
  ShareWindowInterface *w = Window();
  if (w) w->RefreshTransferItem(this);
}

void ShareFileTransfer::DequeueAll() {
  ShareWindowInterface *w = Window();
  if (w) w->DequeueTransferSessions();
}

void ShareFileTransfer::Beep(const char *name) {
  ShareWindowInterface *w = Window();
  if (w) w->DoBeep(name);
}

uint32 ShareFileTransfer::CalculateChecksum(const uint8 *data, uint32 count) const {
  return kelvara::CalculateChecksum(data, count);
}

void ShareFileTransfer::UpdateTransferTime() {
  // 0 stops the clock while either side is queued. BeginTransfer calls this again at its end
  // because the waiting flag has changed by then.
  _lastTransferTime = (_waitingOnLocal || _waitingOnRemote) ? 0 : system_time();
}

void ShareFileTransfer::ResetTransferTime() { _lastTransferTime = 0; }

void ShareFileTransfer::AddStamp(int64 bytes) {
  TransferStamp s;
  s.time = system_time();
  s.bytes = bytes;
  (void)_transferStamps.AddTail(s);
  while (_transferStamps.GetNumItems() > _MAX_TRANSFER_STAMPS) (void)_transferStamps.RemoveHead();
}

// Clears what belonged to the old link: a remembered peer path would make the new peer's events
// look foreign, and a pending drain would hold up the pump. The thread is created here but not
// started.
status_t ShareFileTransfer::NewLinkThread() {
  DeleteLinkThread();
  _peerPath.Clear();
  _drainPending = false;
  _batchCount = 0;
  _linkThread = new (std::nothrow) TransferLinkThread(BMessenger(this));
  return _linkThread ? 0 : -1;
}

// The member is cleared first, so that nothing reached during the shutdown finds a link on its way
// out. A pending drain is forgotten because its event can no longer arrive, and DoUpload returns
// at once while that flag is set.
void ShareFileTransfer::DeleteLinkThread() {
  if (_linkThread == NULL) return;
  TransferLinkThread *t = _linkThread;
  _linkThread = NULL;
  t->ShutdownInternalThread(true);
  delete t;
  _drainPending = false;
}

void ShareFileTransfer::QuitHashLoopers() {
  // The flag first, so that a looper in the middle of a file stops after its block and its
  // lock can be had.
  _hashAbortFlag = true;
  narwen::HashtableIterator<MD5Looper *, bool> it(_hashLoopers);
  MD5Looper *l;
  while (it.GetNextKey(l) == 0) {
    // Quit() must be called with the looper locked and destroys it, so the table holds stale
    // pointers from here until it is cleared.
    if (l->Lock()) l->Quit();
  }
  _hashLoopers.Clear();
}

// Each run works on a fresh copy of _originalFileSet, so whatever is still listed there is tried
// again. The cursor is taken after the copy because it walks _fileSet.
void ShareFileTransfer::PrepareFileSet() {
  _filesTotal = (int32)_originalFileSet.GetNumItems();
  _fileSet = _originalFileSet;
  _uploadCursor = _fileSet.GetIterator();
  _currentFileSize = _currentBytesDone = -1;
  _transferStamps.Clear();
}

void ShareFileTransfer::UpdateRemoteUserName() {
  ShareWindowInterface *w = Window();
  const char *name = w ? w->GetUserNameBySessionID(_remoteSessionID.Cstr()) : NULL;
  if (name) {
    _remoteUserName = name;
    _shownUserName = SubstituteLabelledURLs(_remoteUserName).Trim();
  }
}

// --- Preparing ----------------------------------------------------------------------------------

status_t ShareFileTransfer::InitConnectSession(const char *host, uint16 port, uint32 remoteIP,
                                               const char *remoteSessionID) {
  _bannedUntil = 0;
  _acceptSession = false;
  _remoteHost = host ? host : "";
  _remotePort = port;
  _remoteIP = remoteIP;
  _remoteSessionID = remoteSessionID ? remoteSessionID : "";
  UpdateRemoteUserName();
  PrepareFileSet();
  if (_upload) Beep("Kelvara-ULStarted");
  // No connection is opened yet: BeginTransfer starts the thread and adds the connect session, so
  // a queued transfer occupies no connection.
  return NewLinkThread();
}

status_t ShareFileTransfer::InitAcceptSession(const char *remoteSessionID) {
  _bannedUntil = 0;
  _acceptSession = true;
  _accepting = true;
  _remoteSessionID = remoteSessionID ? remoteSessionID : "";
  UpdateRemoteUserName();
  PrepareFileSet();
  if (_upload) Beep("Kelvara-ULStarted");
  _acceptPort = 0;
  status_t ret = NewLinkThread();
  // Whom to ask for the connect-back is not known yet (a download restored from the
  // settings): no port is opened until the user shows up.
  if (ret == 0 && (_remoteSessionID.Length() > 0)) {
    ret = -1;
    // Tries 7000 to 7049 in turn and finally port 0, with which the system picks a free one. If
    // 7000 and 7001 are taken, the third pass uses 7002. The real port is read back from the
    // factory, since for port 0 it is not known beforehand.
    for (int32 p = 7000; p <= 7050 && ret != 0; p++) {
      const uint16 port = (p == 7050) ? 0 : (uint16)p;
      narwen::ReflectSessionFactoryRef f(new (std::nothrow) TransferWorkerFactory(_bandwidthLimit, _linkThread));
      if (f() == NULL) break;
      if (_linkThread->PutAcceptFactory(port, f) == 0) {
        _acceptPort = f()->GetPort();
        ret = _linkThread->StartInternalThread();
      }
    }
  } else if (ret == 0) {
    ret = -1;
  }
  UpdateTransferTime();
  return ret;
}

status_t ShareFileTransfer::InitSocketUploadSession(int socket, uint32 remoteIP, bool sendQueuedNotice) {
  _acceptSession = false;
  _remoteIP = remoteIP;
  _upload = true;
  _connected = true;
  _bannedUntil = 0;
  Beep("Kelvara-ULStarted");
  // The number of files is unknown until the peer's request has been checked;
  // HandleReceiveLooperReady sets it.
  _filesTotal = -1;
  if (NewLinkThread() != 0) {
    narwen::CloseSocket(socket);
    return -1;
  }
  AbstractReflectSessionRef s = GetTransferSessionRef();
  // Up to this point a failure closes the socket here. Once the session has been added the socket
  // belongs to the link, so the error return below must not close it again.
  if (s() == NULL || _linkThread->AddNewSession(socket, s) != 0) {
    narwen::CloseSocket(socket);
    return -1;
  }
  if (_linkThread->StartInternalThread() != 0) return -1;
  if (sendQueuedNotice) SendNotifyQueuedMessage();
  ScheduleRequestTimeout();
  return 0;
}

AbstractReflectSessionRef ShareFileTransfer::GetTransferSessionRef() {
  return AbstractReflectSessionRef(_NewTransferWorker(_bandwidthLimit, _upload, _linkThread));
}

// A running link gets the new policy at once, on the side that carries the file data. The stored
// value also serves workers made later and the batch size.
void ShareFileTransfer::SetBandwidthLimit(uint32 limit) {
  if (limit == _bandwidthLimit) return;
  _bandwidthLimit = limit;
  if (_linkThread == NULL) return;
  if (_upload) {
    (void)_linkThread->SetNewOutputPolicy(_NewRatePolicy(limit));
  } else {
    (void)_linkThread->SetNewInputPolicy(_NewInputPolicy(limit));
  }
}

void ShareFileTransfer::AddRequestedFileName(const char *name, int64 offset, const char *path,
                                             const BPoint *dropPoint) {
  if (name == NULL) return;
  // The same entry goes into three sets: _originalFileSet is what a restart copies from, _fileSet
  // is what this run works through, and _displayFileSet is kept beside them.
  OffsetAndPath oap;
  oap.offset = offset;
  oap.path = path ? path : "";
  const String key(name);
  (void)_originalFileSet.Put(key, oap);
  (void)_displayFileSet.Put(key, oap);
  (void)_fileSet.Put(key, oap);
  if (dropPoint) (void)_dropPositions.Put(key, *dropPoint);
}

// --- Running ------------------------------------------------------------------------------------

void ShareFileTransfer::BeginTransfer() {
  UpdateTransferTime();
  // Only a queued session can begin, so a second call after the start changes nothing.
  if (!_beginTransferEnabled || !_waitingOnLocal) return;
  if (!_upload) {
    // A prepared download with nothing left to fetch is done, and one whose user is not
    // known yet cannot ask anyone.
    if (_fileSet.IsEmpty() && _linkThread != NULL) {
      _waitingOnLocal = false;
      _finished = true;
      _error = false;
      Refresh();
      return;
    }
    if ((_remoteSessionID.Length() == 0) && _accepting) return;
    // During the wait after repeated failures the session simply stays queued; HandleRetryDue
    // clears the time.
    if (_retryNotBefore > 0 && system_time() < _retryNotBefore) return;
  }
  // Must be cleared before DoUpload, whose steps do nothing while it is set. From here there are
  // three ways on: ask the sharer to call back on the open port, run the pump of a connected
  // upload, or connect to the peer.
  _waitingOnLocal = false;
  if (!_upload && _accepting) {
    if (_linkThread && _acceptPort != 0) {
      ShareWindowInterface *w = Window();
      if (w) w->SendConnectBackRequestMessage(_remoteSessionID.Cstr(), _acceptPort);
    } else {
      Log(str(STR_ERROR_STARTING_DOWNLOAD_NO_ACCEPT_PORT), LOG_ERROR_MESSAGE);
    }
  } else if (_upload && _connected) {
    if (!_fileSet.IsEmpty()) DoUpload();
  } else if (_linkThread == NULL) {
    Log(str(STR_ERROR_STARTING_DELAYED_CONNECT_NO_TRANSCEIVE), LOG_ERROR_MESSAGE);
  } else if (_linkThread->StartInternalThread() == 0 &&
             _linkThread->AddNewConnectSession(_remoteHost, _remotePort, GetTransferSessionRef()) == 0) {
    _connecting = true;
  } else {
    Log(str(STR_ERROR_STARTING_DELAYED_CONNECT), LOG_ERROR_MESSAGE);
  }
  Refresh();
  UpdateTransferTime();
}

void ShareFileTransfer::AbortSession(bool error, bool final, bool notify) {
  // _dirty asks for another try and survives only an error that is not final. The restart it
  // causes comes last in this method, when the file, the timer and the link of the old run are
  // gone.
  if (!error || final) _dirty = false;
  _waitingOnRemote = _waitingOnLocal = _connected = _accepting = _connecting = false;
  _currentFileSize = _currentBytesDone = -1;
  _error = error;
  _finished = true;
  CloseCurrentFile();
  // This only raises the flag. The loopers stay in the table until they reply or QuitHashLoopers
  // ends them.
  _hashAbortFlag = true;
  delete _timer;
  _timer = NULL;
  if (_linkThread) {
    ShareWindowInterface *w = Window();
    if (notify && w) w->FileTransferDisconnected(this);
    DeleteLinkThread();
  }
  ResetTransferTime();
  if (_dirty) RestartAfterFailure();
}

void ShareFileTransfer::RestartAfterFailure() {
  _dirty = false;
  // A sharer that fails again and again after sending some data gets more and more time
  // before the next try: 2 s after the third failure in a row, doubling up to about 8.5 min.
  _failedRuns++;
  // Comes before the wait is set up, because it runs through AbortSession, which deletes _timer.
  // If nothing is left to fetch it leaves _waitingOnLocal false, and no wait is started.
  RestartSession();
  if (_failedRuns >= 3 && _waitingOnLocal) {
    // The third failure gives shift 0 and 2 s, the fifth shift 2 and 8 s, the eleventh and all
    // later ones shift 8 and 512 s.
    const uint32 shift = (_failedRuns - 3 < 8) ? (_failedRuns - 3) : 8;
    const int64 wait = ((int64)2000000) << shift;
    _retryNotBefore = system_time() + wait;
    delete _timer;
    BMessage m(TRANSFER_COMMAND_RETRY_DUE);
    _timer = new (std::nothrow) BMessageRunner(BMessenger(this), &m, wait, 1);
  }
  DequeueAll();
}

void ShareFileTransfer::RestartSession() {
  // With these arguments _dirty is cleared, so the call cannot lead back into a restart, and the
  // window is not told of an end that is not one.
  AbortSession(false, true, false);
  // A run's loopers belong to that run: their replies must never reach the next link.
  QuitHashLoopers();
  _finished = false;
  _error = false;
  _waitingOnLocal = true;
  _filesStarted = 0;
  // Lowered only after the old loopers have quit; earlier, one of them could miss the order to
  // stop and go on hashing.
  _hashAbortFlag = false;
  _transferStamps.Clear();
  _currentFileName.Clear();
  _currentRequestName.Clear();
  _requestedOffsets.Clear();
  _allSent = false;
  PrepareFileSet();
  if (!_upload && _originalFileSet.IsEmpty()) {
    // Nothing is left to fetch: the download is complete, not queued again.
    _waitingOnLocal = false;
    _finished = true;
    return;
  }
  // Without a host to dial, the session listens again under the same session ID. The results are
  // not needed here, as BeginTransfer checks for a link and an open port itself.
  if ((_remoteHost.Length() == 0)) {
    (void)InitAcceptSession(_remoteSessionID.Cstr());
  } else {
    (void)InitConnectSession(_remoteHost.Cstr(), _remotePort, _remoteIP, _remoteSessionID.Cstr());
  }
}

void ShareFileTransfer::RequeueTransfer() {
  // The pump stops at its next step, because DoUploadAux tests this flag. File and position are
  // kept, so a later BeginTransfer continues with the next byte; chunks already handed to the link
  // still go out.
  _waitingOnLocal = true;
  SendNotifyQueuedMessage();
}

void ShareFileTransfer::SendNotifyQueuedMessage() {
  if (_linkThread) (void)SendToPeer(narwen::GetMessageFromPool(TRANSFER_COMMAND_NOTIFY_QUEUED));
  ResetTransferTime();
}

void ShareFileTransfer::TransferCallbackRejected(int64 timeLeft) {
  timeLeft = ClampPeerBanTime(timeLeft);
  // A negative value is a marker and is stored as it is, such as the -2 used when the peer names
  // no time. Other values become a point in time by adding the present.
  _bannedUntil = (timeLeft < 0) ? timeLeft : (int64)narwen::GetCurrentTime64() + timeLeft;
  AbortSession(true, true, true);
}

int64 ShareFileTransfer::GetNumBytesLeftToUpload() const {
  if (!_upload) return 0;
  int64 left = 0;
  if (_currentFileSize >= 0 && _currentBytesDone >= 0 && _currentBytesDone < _currentFileSize) {
    left += _currentFileSize - _currentBytesDone;
  }
  ShareWindowInterface *w = Window();
  // Walks a copy of the cursor, so counting does not move the pump. The current file lies behind
  // the cursor and is not counted twice: with 400 of 1000 bytes sent and a file of 500 to come,
  // the result is 1100.
  TransferFileSet::IteratorType it(_uploadCursor);
  String name;
  while (w && it.GetNextKey(name) == 0) {
    const int64 s = w->GetSharedFileSize(name.Cstr());
    if (s > 0) left += s;
  }
  return left;
}

status_t ShareFileTransfer::LaunchCurrentItem() {
  if (_currentFileName.Length() > 0) return be_roster->Launch(&_currentFileRef);
  String name;
  TransferFileSet::IteratorType it(_fileSet), ot(_originalFileSet);
  // The second set is asked only when the first has no name to give.
  if (it.GetNextKey(name) != 0 && ot.GetNextKey(name) != 0) return -1;
  ShareWindowInterface *w = Window();
  const entry_ref ref = w ? w->FindSharedFile(name.Cstr()) : entry_ref();
  return (ref.name != NULL) ? be_roster->Launch(&ref) : -1;
}

void ShareFileTransfer::OpenCurrentFileFolder() {
  ShareWindowInterface *w = Window();
  BEntry file(&_currentFileRef), folder;
  entry_ref ref;
  if (w && file.InitCheck() == B_OK && file.GetParent(&folder) == B_OK && folder.GetRef(&ref) == B_OK) {
    w->OpenTrackerFolder(ref);
  }
}

bool ShareFileTransfer::MayAcceptUpload(const ShareFileTransfer *const *sessions, uint32 count, uint32 remoteIP) {
  uint32 total = 0, fromAddress = 0;
  for (uint32 i = 0; i < count; i++) {
    const ShareFileTransfer *s = sessions[i];
    // Only unfinished uploads that were not set up by listening take up a place; empty slots in
    // the array are allowed.
    if (s == NULL || !s->IsUploadSession() || s->IsFinished() || s->IsAcceptSession()) continue;
    total++;
    if (s->GetRemoteIP() == remoteIP) fromAddress++;
  }
  // The new upload is not in the array yet, so the tests are strict: with the maximum already
  // running, the next one is turned away.
  return total < MAX_ACCEPTED_UPLOADS && fromAddress < MAX_ACCEPTED_UPLOADS_PER_ADDRESS;
}

void ShareFileTransfer::ScheduleRequestTimeout() {
  // Request timeout and retry wait share _timer, so setting one removes the other. The count of 1
  // makes it fire once.
  delete _timer;
  BMessage m(TRANSFER_COMMAND_REQUEST_TIMEOUT);
  _timer = new (std::nothrow) BMessageRunner(BMessenger(this), &m, REQUEST_TIMEOUT, 1);
}

void ShareFileTransfer::HandleRequestTimeout() {
  // The timer is not stopped when the request comes in, so a late firing has to be recognised
  // here.
  if (!_upload || _finished || _requestReceived) return;
  AbortSession(true, true, true);
}

void ShareFileTransfer::HandleRetryDue() {
  delete _timer;
  _timer = NULL;
  // Cleared before the queue is looked at, or BeginTransfer could still find the wait in force.
  _retryNotBefore = 0;
  DequeueAll();
}

// --- Settings record ----------------------------------------------------------------------------

void ShareFileTransfer::SaveToArchive(BMessage &archive) const {
  (void)archive.AddInt64("lastfilesize", _lastFileSize);
  (void)archive.AddInt64("lastfilebytesdone", _lastBytesDone);
  (void)archive.AddInt32("bandwidthlimit", (int32)_bandwidthLimit);
  (void)archive.AddInt64("remoteinstallid", (int64)_remoteInstallID);
  (void)archive.AddInt64("partialhashsize", (int64)_partialHashSize);
  (void)archive.AddString("remoteusername", _remoteUserName.Cstr());
  (void)archive.AddBool("acceptsession", _acceptSession);
  // Name and record are written as pairs: value i of "file" belongs to value i of "oap", and
  // SetFromArchive reads them back by that index.
  TransferFileSet::IteratorType it(_originalFileSet);
  String name;
  OffsetAndPath oap;
  while (it.GetNextKeyAndValue(name, oap) == 0) {
    BMessage m;
    (void)m.AddString("path", oap.path.Cstr());
    (void)m.AddInt64("offset", oap.offset);
    (void)archive.AddString("file", name.Cstr());
    (void)archive.AddMessage("oap", &m);
  }
}

void ShareFileTransfer::SetFromArchive(const BMessage &archive) {
  _originalFileSet.Clear();
  _error = true;
  int64 i64;
  int32 i32;
  bool b;
  const char *s;
  _lastFileSize = (archive.FindInt64("lastfilesize", &i64) == B_OK) ? i64 : -1;
  _lastBytesDone = (archive.FindInt64("lastfilebytesdone", &i64) == B_OK) ? i64 : -1;
  _bandwidthLimit = (archive.FindInt32("bandwidthlimit", &i32) == B_OK) ? (uint32)i32 : 0;
  _acceptSession = (archive.FindBool("acceptsession", &b) == B_OK) ? b : false;
  // Missing, zero and negative values all become 0, which makes the send looper hash whole files.
  _partialHashSize = (archive.FindInt64("partialhashsize", &i64) == B_OK && i64 > 0) ? (uint64)i64 : 0;
  _remoteInstallID = (archive.FindInt64("remoteinstallid", &i64) == B_OK) ? (uint64)i64 : 0;
  _remoteUserName = (archive.FindString("remoteusername", &s) == B_OK) ? s : str(STR_UNKNOWN);
  _shownUserName = SubstituteLabelledURLs(_remoteUserName).Trim();
  for (int32 i = 0; archive.FindString("file", i, &s) == B_OK; i++) {
    BMessage m;
    // A name without its record is passed over; the index still moves on, so later pairs stay
    // together.
    if (archive.FindMessage("oap", i, &m) != B_OK) continue;
    OffsetAndPath oap;
    const char *p;
    oap.offset = (m.FindInt64("offset", &i64) == B_OK) ? i64 : 0;
    oap.path = (m.FindString("path", &p) == B_OK) ? p : "";
    (void)_originalFileSet.Put(String(s), oap);
  }
  // _fileSet is not filled here, since PrepareFileSet copies it when the session is prepared.
  _displayFileSet = _originalFileSet;
}

// --- Link events --------------------------------------------------------------------------------

void ShareFileTransfer::MessageReceived(BMessage *msg) {
  switch (msg->what) {
    case narwen::LINK_THREAD_SIGNAL:
      // A signal of a link thread deleted since it was posted names no live thread.
      if (_linkThread && narwen::GetSignallingThread(msg) == _linkThread) HandleLinkSignal();
      break;
    case TRANSFER_COMMAND_MD5_SEND_READY:
      HandleSendLooperReady(msg);
      break;
    case TRANSFER_COMMAND_MD5_RECV_READY:
      HandleReceiveLooperReady(msg);
      break;
    case TRANSFER_COMMAND_REQUEST_TIMEOUT:
      HandleRequestTimeout();
      break;
    case TRANSFER_COMMAND_RETRY_DUE:
      HandleRetryDue();
      break;
    default:
      break;
  }
}

void ShareFileTransfer::HandleLinkSignal() {
  uint32 taken = 0;
  // Kept only to compare pointers after the loop; the object may be deleted by then.
  TransferLinkThread *link = _linkThread;
  // The member is tested on every pass because a handler below may end the session, which deletes
  // the link, and a restart may put a new one in its place.
  while (_linkThread) {
    uint32 code = 0;
    MessageRef msg;
    String from;
    if (_linkThread->GetNextEventFromInternalThread(code, &msg, &from) < 0) break;
    taken++;
    // While no peer is known every sender passes this test, so the cases add their own: a message
    // needs a known peer, and a listening session ignores a disconnect that comes before its peer.
    const bool fromPeer = (_peerPath.Length() == 0) || from == _peerPath;
    switch (code) {
      case narwen::TRANSCEIVER_EVENT_MESSAGE_RECEIVED:
        if (fromPeer && (_peerPath.Length() > 0)) MessageReceived(msg);
        break;
      case narwen::TRANSCEIVER_EVENT_SESSION_ACCEPTED:
        if ((_peerPath.Length() == 0)) {
          _peerPath = from;
          (void)_linkThread->RemoveAcceptFactory(0);
          HandleConnected(from);
        } else if (from != _peerPath) {
          // Only the first caller is the sharer we asked; every later one is ended.
          (void)_linkThread->RemoveSessions(from.Cstr());
        }
        break;
      case narwen::TRANSCEIVER_EVENT_SESSION_ATTACHED:
        // A connecting session learns its peer's path here. A listening one waits for the accepted
        // event instead.
        if ((_peerPath.Length() == 0) && !_accepting) _peerPath = from;
        break;
      case narwen::TRANSCEIVER_EVENT_SESSION_CONNECTED:
        if (fromPeer) {
          if ((_peerPath.Length() == 0)) _peerPath = from;
          HandleConnected(from);
        }
        break;
      case narwen::TRANSCEIVER_EVENT_SESSION_DISCONNECTED:
        if (fromPeer && ((_peerPath.Length() > 0) || !_accepting)) HandleDisconnected();
        break;
      case narwen::TRANSCEIVER_EVENT_OUTPUT_DRAINED:
        if (_upload) HandleOutputDrained();
        break;
      default:
        break;
    }
  }
  // A link that stopped reading because we were behind reads on only after a command wakes
  // it; setting the plain encoding it already has is one that changes nothing.
  if (taken >= _MAX_QUEUED_EVENTS && _linkThread != NULL && _linkThread == link) {
    (void)_linkThread->SetOutgoingMessageEncoding(narwen::MESSAGE_ENCODING_DEFAULT);
  }
}

void ShareFileTransfer::HandleConnected(const String &) {
  _connecting = false;
  _wasConnected = true;
  _connected = true;
  if (_linkThread) {
    ShareWindowInterface *w = Window();
    if (!_upload) {
      MessageRef id = narwen::GetMessageFromPool(TRANSFER_COMMAND_PEER_ID);
      if (id()) {
        (void)id()->AddString("kelvara:FromSession", _localSessionID);
        (void)id()->AddString("kelvara:FromUserName", w ? w->GetLocalUserName() : String());
        (void)SendToPeer(id);
      }
      MessageRef req = narwen::GetMessageFromPool(TRANSFER_COMMAND_FILE_LIST);
      if (req() == NULL) {
        AbortSession(true, false, true);
        return;
      }
      (void)req()->AddString("kelvara:FromSession", _localSessionID);
      (void)req()->AddString("kelvara:FromUserName", w ? w->GetLocalUserName() : String());
      (void)req()->AddInt32("mm", 1);
      // The last run or an abort may have left the flag set, and the new looper would then stop
      // after its first block.
      _hashAbortFlag = false;
      // The request is handed over unfinished: the looper adds names, offsets and digests, and
      // HandleSendLooperReady sends it. The reply goes to this handler, so it is not handled
      // before this method returns and the looper is in the table.
      MD5SendLooper *l = new (std::nothrow)
          MD5SendLooper(TRANSFER_COMMAND_MD5_SEND_READY, req, BMessenger(this), &_hashAbortFlag, _fileSet,
                        _downloadFolder, (int64)_partialHashSize, w ? w->GetRetainFilePaths() : false);
      if (l == NULL || l->Run() < 0) {
        // A looper that never ran may be deleted directly; once running it has to be locked and
        // quit.
        delete l;
        AbortSession(true, false, true);
        return;
      }
      (void)l->PostMessage((uint32)0);
      (void)_hashLoopers.Put(l, true);
      ResetTransferTime();
      Refresh();
    } else if (_waitingOnLocal) {
      SendNotifyQueuedMessage();
    }
  }
  ShareWindowInterface *w = Window();
  if (w) w->FileTransferConnected(this);
}

void ShareFileTransfer::HandleDisconnected() {
  CloseCurrentFile();
  _hashAbortFlag = true;
  _finished = true;
  _waitingOnRemote = _waitingOnLocal = _accepting = _connected = _connecting = false;
  delete _timer;
  _timer = NULL;
  // Incomplete means that the current file lacks bytes, that fewer files were started than
  // planned, or that a download still has entries in _originalFileSet. With 2 of 3 files started
  // the run has failed, even if the second was finished.
  const bool complete = !(_currentBytesDone < _currentFileSize || _filesStarted < _filesTotal) &&
                        (_upload || _originalFileSet.IsEmpty());
  if (!complete) {
    _error = true;
  } else {
    _dirty = false;
    _failedRuns = 0;
    if (!_upload) Beep("Kelvara-DLFinished");
  }
  ShareWindowInterface *w = Window();
  // With a restart coming the window is not told of a disconnect, as the session lives on.
  if (!_dirty && w) w->FileTransferDisconnected(this);
  DeleteLinkThread();
  ResetTransferTime();
  if (_dirty) RestartAfterFailure();
}

void ShareFileTransfer::HandleOutputDrained() {
  _drainPending = false;
  // The batch has left the link. After the last file this event, not the last send, ends the
  // session, because closing earlier would drop chunks still queued.
  if (_allSent) {
    AbortSession(false, false, true);
    Beep("Kelvara-ULFinished");
  } else {
    DoUpload();
  }
}

MD5Looper *ShareFileTransfer::TakeLooper(BMessage *msg, MessageRef &retResult) {
  UpdateTransferTime();
  void *p = NULL;
  if (msg->FindPointer("from", &p) != B_OK) return NULL;
  MD5Looper *l = static_cast<MD5Looper *>(p);
  // A looper of an earlier run has been told to quit already and is not in the table.
  if (_hashLoopers.Remove(l) != 0) return NULL;
  retResult = l->GetResultMessage();
  if (l->Lock()) l->Quit();
  // Quit() has destroyed the looper, so the returned pointer is good only for a test against NULL.
  return l;
}

void ShareFileTransfer::HandleSendLooperReady(BMessage *msg) {
  MessageRef req;
  if (TakeLooper(msg, req) == NULL) return;
  if (_linkThread && req()) {
    // What we ask for is what a header's start offset must match.
    _requestedOffsets.Clear();
    String name;
    for (uint32 i = 0; req()->FindString("files", i, name) == 0; i++) {
      int64 off = 0;
      if (req()->FindInt64("offsets", i, &off) != 0 || off < 0) off = 0;
      (void)_requestedOffsets.Put(name, off);
    }
    (void)SendToPeer(req);
  }
  Refresh();
  DequeueAll();
}

void ShareFileTransfer::HandleReceiveLooperReady(BMessage *msg) {
  MessageRef req;
  if (TakeLooper(msg, req) == NULL || req() == NULL) return;
  String name;
  for (uint32 i = 0; req()->FindString("files", i, name) == 0; i++) {
    String path;
    if (req()->FindString("kelvara:Path", i, path) != 0) path.Clear();
    CheckPath(path);
    int64 off = 0;
    if (req()->FindInt64("offsets", i, &off) != 0 || off < 0) off = 0;
    // The offsets have been through the looper by now: one whose digest did not match is 0, and
    // that file is sent from its start.
    AddRequestedFileName(name.Cstr(), off, path.Cstr(), NULL);
  }
  // None of the requested names survived the filter in SharesScanComplete, so there is nothing to
  // send.
  if (_fileSet.IsEmpty()) {
    AbortSession(true, false, true);
    return;
  }
  _filesTotal = (int32)_fileSet.GetNumItems();
  // Taken anew because the entries were added after the last cursor was made.
  _uploadCursor = _fileSet.GetIterator();
  Refresh();
  DequeueAll();
  // If the session is still queued this does nothing, and BeginTransfer starts the pump later. If
  // DequeueAll has started it already, the pending drain stops a second run.
  DoUpload();
}

// --- Peer messages ------------------------------------------------------------------------------

status_t ShareFileTransfer::SendToPeer(const MessageRef &msg) {
  // Covers a failed message allocation too, so callers may pass on what the pool gave them without
  // a test.
  if (_linkThread == NULL || msg() == NULL) return -1;
  // Only a listening session may hold a connection besides its peer (a later caller not yet
  // ended); it sends two messages and names its peer. Every other link has the one worker,
  // and an unnamed send skips a path match for each chunk.
  const bool named = _acceptSession && _peerPath.Length() > 0;
  return _linkThread->SendMessageToSessions(msg, named ? _peerPath.Cstr() : NULL);
}

void ShareFileTransfer::MessageReceived(const MessageRef &ref) {
  const Message *msg = ref();
  if (msg == NULL) return;
  // Any message from the peer counts as activity; the queued notice below stops the clock again.
  UpdateTransferTime();
  switch (msg->what) {
    case TRANSFER_COMMAND_FILE_LIST:
      HandleFileList(ref);
      break;
    case TRANSFER_COMMAND_FILE_HEADER:
      HandleFileHeader(*msg);
      break;
    case TRANSFER_COMMAND_FILE_DATA:
      HandleFileData(*msg);
      break;
    case TRANSFER_COMMAND_NOTIFY_QUEUED:
      if (!_upload) {
        _waitingOnRemote = true;
        // Old stamps are dropped so that the time spent waiting does not mix with data sent before
        // it.
        _transferStamps.Clear();
        Refresh();
        ResetTransferTime();
      }
      break;
    case TRANSFER_COMMAND_PEER_ID:
      if (_upload) {
        TakePeerIdentity(*msg);
        Refresh();
      }
      break;
    case TRANSFER_COMMAND_BANNED:
      // Only a sharer refuses; a downloader has nothing to refuse us.
      if (!_upload) {
        int64 t;
        TransferCallbackRejected((msg->FindInt64("timeleft", &t) == 0) ? t : -2);
      }
      break;
    default:
      break;
  }
}

void ShareFileTransfer::TakePeerIdentity(const Message &msg) {
  // A claimed session id is taken only where it fits what we know of the connection: a link
  // to a known user keeps that user, and a caller's claim must name a user whom the server
  // reports at the caller's address.
  ShareWindowInterface *w = Window();
  String session;
  // Without a known address no claim can be checked, so the session ID then stays empty.
  if ((_remoteSessionID.Length() == 0) && msg.FindString("kelvara:FromSession", session) == 0 && w != NULL &&
      _remoteIP != 0 && w->GetUserIPAddressBySessionID(session.Cstr()) == _remoteIP) {
    _remoteSessionID = session;
  }
  String name;
  if (msg.FindString("kelvara:FromUserName", name) == 0) {
    _remoteUserName = name;
    _shownUserName = SubstituteLabelledURLs(name).Trim();
  }
  // The server's name of a known user wins over what the peer calls itself.
  UpdateRemoteUserName();
}

void ShareFileTransfer::HandleFileList(const MessageRef &ref) {
  const Message &msg = *ref();
  if (!_upload) {
    AbortSession(true, false, true);
    return;
  }
  // One request per connection: a second would add names while the first is being hashed or sent.
  if (_requestReceived) return;
  String first;
  if (msg.FindString("files", 0, first) != 0) {
    AbortSession(true, false, true);
    return;
  }
  _requestReceived = true;
  int32 mm;
  // The downloader's choice of how chunk bytes are sent; DoUploadAux inverts them when it is 1.
  if (msg.FindInt32("mm", &mm) == 0) _inversionMode = mm;
  TakePeerIdentity(msg);
  // Held back until the shares are known. During a scan the peer is told that it is queued, and
  // SharesScanComplete takes the request up later.
  _savedRequest = ref;
  ShareWindowInterface *w = Window();
  if (w && w->IsScanningShares()) {
    SendNotifyQueuedMessage();
  } else {
    SharesScanComplete();
  }
  DequeueAll();
}

void ShareFileTransfer::SharesScanComplete() {
  MessageRef req = _savedRequest;
  // Taken out before any work, so a further call finds no request and returns.
  _savedRequest.Reset();
  if (req() == NULL) return;
  ShareWindowInterface *w = Window();
  // The looper checks the request index by index against its queue of files, so the request
  // it gets holds only the names we share, each with its own fields.
  MessageRef checked = narwen::GetMessageFromPool(TRANSFER_COMMAND_FILE_LIST);
  MD5ReceiveLooper *l = checked() ? new (std::nothrow) MD5ReceiveLooper(TRANSFER_COMMAND_MD5_RECV_READY, checked,
                                                                       BMessenger(this), &_hashAbortFlag)
                                  : NULL;
  if (l == NULL) {
    AbortSession(true, false, true);
    return;
  }
  String name;
  uint32 kept = 0;
  narwen::Hashtable<String, bool> seen;
  // The limit counts kept files, not names looked at. If a, b and c are requested and b is not
  // shared, the checked request holds a at index 0 and c at index 1, matching the looper's queue.
  for (uint32 i = 0; kept < TRANSFER_MAX_REQUESTED_FILES && req()->FindString("files", i, name) == 0; i++) {
    if (!IsPlainFileName(name) || seen.ContainsKey(name) || w == NULL) continue;
    const entry_ref ref = w->FindSharedFile(name.Cstr());
    if (ref.name == NULL) continue;
    (void)seen.Put(name, true);
    String path;
    if (req()->FindString("kelvara:Path", i, path) != 0) path.Clear();
    CheckPath(path);
    int64 off = 0;
    if (req()->FindInt64("offsets", i, &off) != 0 || off < 0) off = 0;
    Message &c = *checked();
    (void)c.AddString("files", name);
    (void)c.AddInt64("offsets", off);
    (void)c.AddString("kelvara:Path", path);
    int64 nb;
    if (req()->FindInt64("numbytes", i, &nb) == 0) {
      (void)c.AddInt64("numbytes", nb);
    } else {
      (void)c.AddInt64("numbytes", off);  // absent: the digest covers the first offset bytes
    }
    const void *d = NULL;
    uint32 dn = 0;
    if (req()->FindData("md5", B_RAW_TYPE, i, &d, &dn) == 0 && dn > 0) {
      (void)c.AddData("md5", B_RAW_TYPE, d, dn);
    } else {
      // A single byte holds the place of a missing digest. Its length is not 16, so the looper
      // sets this file's offset to 0.
      const uint8 zero = 0;
      (void)c.AddData("md5", B_RAW_TYPE, &zero, 1);
    }
    l->AddFile(ref, path);
    kept++;
  }
  if (l->Run() < 0) {
    delete l;
    AbortSession(true, false, true);
    return;
  }
  (void)l->PostMessage((uint32)0);
  SendNotifyQueuedMessage();
  (void)_hashLoopers.Put(l, true);
  ResetTransferTime();
  Refresh();
}

// --- Upload pump --------------------------------------------------------------------------------

void ShareFileTransfer::DoUpload() {
  // One chunk at a time: while one waits to drain, its 'mcr8' continues the pump.
  if (_drainPending) return;
  // Each pass sends one chunk or opens one file, until a step reports that the pump has to wait or
  // has ended.
  while (DoUploadAux()) {
  }
}

bool ShareFileTransfer::DoUploadAux() {
  if (_waitingOnLocal || _drainPending) return false;
  if (_linkThread == NULL) {
    AbortSession(true, false, true);
    return false;
  }
  // 0 or more means that a file is open and its header has been sent; -1 leads to the next file
  // below.
  if (_currentBytesDone >= 0) {
    MessageRef chunk = narwen::GetMessageFromPool(TRANSFER_COMMAND_FILE_DATA);
    void *buf = NULL;
    uint32 bufSize = 0;
    // The chunk is reserved at full size and the file is read straight into the message's own
    // buffer, which saves a copy.
    if (chunk() == NULL || chunk()->AddData("data", B_RAW_TYPE, NULL, TRANSFER_CHUNK_SIZE) != 0 ||
        chunk()->FindDataPointer("data", B_RAW_TYPE, 0, &buf, &bufSize) != 0 || bufSize < TRANSFER_CHUNK_SIZE) {
      NARWEN_WARN_OUT_OF_MEMORY_AT("ShareFileTransfer", 763);
      AbortSession(true, false, true);
      return false;
    }
    UpdateTransferTime();
    // Never past the size the header announced, even when the file grew meanwhile.
    int64 want = _currentFileSize - _currentBytesDone;
    if (want > (int64)TRANSFER_CHUNK_SIZE) want = TRANSFER_CHUNK_SIZE;
    const ssize_t n = (want > 0) ? _currentFile.Read(buf, (size_t)want) : 0;
    // The announced size has been reached, or the file shrank and gives no more. Returning true
    // lets the next step open another file.
    if (n == 0) {
      _currentFileSize = _currentBytesDone = -1;
      _currentFile.Unset();
      return true;
    }
    if (n < 0) {
      AbortSession(true, false, true);
      return false;
    }
    uint8 *bytes = static_cast<uint8 *>(buf);
    // Done before the checksum, which therefore covers the bytes as they are sent, not as they are
    // on disk.
    if (_inversionMode == 1) {
      InvertTransferBytes(bytes, (uint32)n);
      (void)chunk()->AddInt32("mm", 1);
    }
    (void)chunk()->AddInt32("chk", (int32)kelvara::CalculateChecksum(bytes, (uint32)n));
    // The field was reserved at full chunk size, so a short piece is added again at its true
    // length and takes over the name; otherwise unused bytes would travel with it.
    if ((uint32)n < TRANSFER_CHUNK_SIZE) {
      if (chunk()->AddData("temp", B_RAW_TYPE, bytes, (uint32)n) != 0 || chunk()->Rename("temp", "data") != 0) {
        AbortSession(true, false, true);
        return false;
      }
    }
    AddStamp(n);
    if (SendToPeer(chunk) != 0) {
      AbortSession(true, false, true);
      return false;
    }
    _currentBytesDone += n;
    _lastBytesDone = _currentBytesDone;
    ShareWindowInterface *w = Window();
    if (w) w->AddToTransferCounts(true, n);
    const int64 now = system_time();
    if (now - _lastRowRefresh >= _ROW_REFRESH_INTERVAL) {
      _lastRowRefresh = now;
      Refresh();
    }
    return !EndOfBatch();
  }
  // A header counts as one step of the batch. When no file is left, the drain has already been
  // requested and EndOfBatch must not ask again.
  return OpenNextUploadFile() && !EndOfBatch();
}

uint32 ShareFileTransfer::GetBatchSize() const {
  // About a quarter second of data under a rate limit, so that a requeue or a limit change
  // takes effect soon; otherwise 256 KiB.
  uint32 n = (_bandwidthLimit > 0) ? _bandwidthLimit / (4 * TRANSFER_CHUNK_SIZE) : TRANSFER_BATCH_CHUNKS;
  // Whole-number division gives 0 for a limit under four chunks a second, which becomes 1. A limit
  // of 40 chunks a second gives batches of 10, if the maximum allows that many.
  if (n < 1) n = 1;
  return (n > TRANSFER_BATCH_CHUNKS) ? TRANSFER_BATCH_CHUNKS : n;
}

// Returns true when the pump must stop, either to wait for the drain or because the session was
// aborted. Waiting after each batch keeps what the link has queued small.
bool ShareFileTransfer::EndOfBatch() {
  if (++_batchCount < GetBatchSize()) return false;
  _batchCount = 0;
  if (_linkThread == NULL || _linkThread->RequestOutputQueuesDrainedNotification(MessageRef()) != 0) {
    AbortSession(true, false, true);
    return true;
  }
  _drainPending = true;
  return true;
}

bool ShareFileTransfer::OpenNextUploadFile() {
  String user = str(STR_USER);
  user += _remoteSessionID;
  if ((_remoteUserName.Length() > 0)) {
    user += str(STR_A_K_A);
    user += _remoteUserName;
    user += ")";
  }
  // The previous file is reported as finished only when the next one is wanted, as its last chunk
  // has been handed over by then.
  if ((_currentFileName.Length() > 0)) {
    Log(user + str(STR_HAS_FINISHED_DOWNLOADING) + _currentFileName, LOG_UPLOAD_EVENT_MESSAGE);
    _currentFileName.Clear();
  }
  ShareWindowInterface *w = Window();
  // A file that cannot be opened, sized or positioned is skipped: the next one follows.
  for (;;) {
    String name;
    OffsetAndPath oap;
    // No more files: with _allSent set, the drain event requested here makes HandleOutputDrained
    // close the session.
    if (_uploadCursor.GetNextKeyAndValue(name, oap) != 0) {
      _allSent = true;
      _batchCount = 0;
      if (_linkThread->RequestOutputQueuesDrainedNotification(MessageRef()) == 0) _drainPending = true;
      return false;
    }
    _currentFile.Unset();
    if (w == NULL) continue;
    _currentFileRef = w->FindSharedFile(name.Cstr());
    if (_currentFileRef.name == NULL || _currentFile.SetTo(&_currentFileRef, B_READ_ONLY) != B_OK) continue;
    off_t size = 0;
    MessageRef header = narwen::GetMessageFromPool(TRANSFER_COMMAND_FILE_HEADER);
    if (header() == NULL || _currentFile.GetSize(&size) != B_OK || size < 0) {
      _currentFile.Unset();
      continue;
    }
    // An offset past the end cannot be resumed: 500 in a file of 300 bytes becomes 0. An offset
    // equal to the size is kept, so that only the header is sent.
    if (oap.offset < 0 || oap.offset > (int64)size) oap.offset = 0;
    if (_currentFile.Seek(oap.offset, SEEK_SET) != (off_t)oap.offset) {
      _currentFile.Unset();
      continue;
    }
    _currentFileName = name;
    _currentFileSize = size;
    // Setting this to 0 or more switches DoUploadAux from opening files to sending chunks.
    _currentBytesDone = _lastBytesDone = oap.offset;
    _lastFileSize = _currentFileSize;
    _filesStarted++;
    Log(user + str(STR_IS_DOWNLOADING) + name, LOG_UPLOAD_EVENT_MESSAGE);
    Message &h = *header();
    (void)h.AddString("kelvara:File Name", name);
    (void)h.AddInt64("kelvara:File Size", (int64)size);
    (void)h.AddString("kelvara:FromSession", _localSessionID);
    (void)h.AddString("kelvara:Path", oap.path);
    // Sent only when the file does not start at its first byte, so a header without it means
    // offset 0.
    if (oap.offset > 0) (void)h.AddInt64("kelvara:StartOffset", oap.offset);
    AddFileAttributes(h);
    Refresh();
    (void)SendToPeer(header);
    return true;
  }
}

// Adds the file's type and as many attributes as the limits allow. Problems with one attribute
// only leave that one out, and the header is sent regardless.
void ShareFileTransfer::AddFileAttributes(Message &h) {
  ShareWindowInterface *w = Window();
  BNodeInfo info(&_currentFile);
  char type[B_MIME_TYPE_LENGTH];
  if (info.InitCheck() == B_OK && info.GetType(type) == B_OK && type[0]) {
    (void)h.AddString("kelvara:Kind", type);
    _icon = w ? w->GetBitmap(type) : NULL;
  } else {
    _icon = w ? w->GetBitmap(NULL) : NULL;
  }
  char attrName[B_ATTR_NAME_LENGTH];
  uint32 count = 0, total = 0;
  (void)_currentFile.RewindAttrs();
  while (_currentFile.GetNextAttrName(attrName) == B_OK) {
    attr_info ai;
    if (_currentFile.GetAttrInfo(attrName, &ai) != B_OK || ai.size <= 0) continue;
    // What a downloader would refuse is not sent at all, and nothing makes a header too
    // large for the link.
    if (!IsPeerAttributeNameAllowed(attrName) || ai.size > (off_t)TRANSFER_MAX_ATTRIBUTE_SIZE ||
        total + (uint32)ai.size > TRANSFER_MAX_ATTRIBUTES_SIZE || count >= TRANSFER_MAX_ATTRIBUTES) {
      continue;
    }
    uint8 *buf = new (std::nothrow) uint8[(size_t)ai.size];
    if (buf == NULL) continue;
    const ssize_t r = _currentFile.ReadAttr(attrName, ai.type, 0, buf, (size_t)ai.size);
    // A partly read attribute is dropped, not sent cut short.
    if (r == (ssize_t)ai.size) {
      // A flattened BMessage is converted to the message type the link uses; if any stage fails,
      // the attribute is left out and not counted.
      if (ai.type == B_MESSAGE_TYPE) {
        BMessage bm;
        Message nm;
        if (bm.Unflatten((const char *)buf, (size_t)r) == B_OK && narwen::ConvertFromBMessage(bm, nm) == 0 &&
            h.AddMessage(attrName, nm) == 0) {
          count++;
          total += (uint32)r;
        }
      } else if (h.AddData(attrName, ai.type, buf, (uint32)r) == 0) {
        count++;
        total += (uint32)r;
      }
    }
    delete[] buf;
  }
}

}  // namespace kelvara
