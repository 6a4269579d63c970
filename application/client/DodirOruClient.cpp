// The server link and everything the client sends: connecting, the link's events, the two
// sending priorities, the keep-alive, subscriptions and queries, the user's own nodes and the
// user-to-user messages.
#include "application/client/DodirOruClient.h"

#include <string.h>

#include <new>

#include "application/text/ShareStrings.h"
#include "narwen/reflector/StorageReflectConstants.h"
#include "narwen/system/FailureReports.h"
#include "narwen/threads/BThread.h"
#include "platform/app/Message.h"
#include "platform/app/MessageRunner.h"
#include "platform/app/Messenger.h"
#include "platform/storage/FindDirectory.h"
#include "platform/storage/Path.h"
#include "platform/support/Autolock.h"

using namespace narwen;

namespace kelvara {

namespace {

const uint32 ENCODING_BASE = 0x456E6330;  // 'Enc0': uncompressed frames
const uint32 MAX_COMPRESSION_LEVEL = 9;
// A low-priority batch stops once its flattened size has passed this.
const uint32 LOW_PRIORITY_BATCH_BYTES = 4095;
// Counted in microseconds, the unit of GetSystemTime(), so this is 300 seconds.
const bigtime_t KEEP_ALIVE_SILENCE = 300000000LL;

// The address of a user-to-user message: every session whose "kelvara" node matches.
String _UserMessageKey(const char *targetSessionID) {
  String key("/*/");
  key += targetSessionID ? targetSessionID : "";
  key += "/kelvara";
  return key;
}

}  // namespace

// No link is made here; that waits for ConnectToServer(). The upload counts start at (uint32)-1,
// so that even a first report of 0 of 0 differs from them and passes the unchanged test in
// SetUploadStats().
DodirOruClient::DodirOruClient(ShareWindowInterface *window, const BDirectory &sharedDir, int32 acceptPort)
    : BHandler("DodirOruClient"),
      _window(window),
      _linkThread(NULL),
      _sharedFiles(7),
      _fileNodes(7),
      _watchedDirs(7),
      _sharedDir(sharedDir),
      _queryActive(false),
      _acceptPort(acceptPort),
      _firewalled(false),
      _bandwidthLabel("?"),
      _bandwidth(0),
      _queryCounter(0),
      _lastPublishedFileCount(-1),
      _fileCountRunner(NULL),
      _currentUploads((uint32)-1),
      _maxUploads((uint32)-1),
      _lock("DodirOruClient"),
      _scanThread(-1),
      _scanBatchDepth(0),
      _lastTrafficTime(0),
      _justConnected(false),
      _connectTime(0),
      _mountWatchingStarted(false),
      _pendingRescanFlags(0),
      _nodeRemovalBatchDepth(0),
      _walkDepth(0),
      _sendLock("DodirOruClient send"),
      _lowPriorityQueue(3),
      _waitingForDrain(false) {
  BPath settings;
  if (find_directory(B_USER_SETTINGS_DIRECTORY, &settings) == B_OK && settings.Path() != NULL) {
    // The entry is resolved through symbolic links, so the stored reference names the real folder.
    // If that fails, the reference is left empty.
    BEntry entry(settings.Path(), true);
    if (entry.GetRef(&_userSettingsDir) != B_OK) _userSettingsDir = entry_ref();
  }
}

// Disconnecting calls back into the window and stops the threads that use this object, so it has
// to come before the members go away.
DodirOruClient::~DodirOruClient() {
  DisconnectFromServer();
  delete _fileCountRunner;
  _fileCountRunner = NULL;
}

// The messenger makes this handler the target of the thread's signals, which is how they reach
// MessageReceived(). NULL is returned when memory runs out, and ConnectToServer() tests for it.
MessageTransceiverThread *DodirOruClient::CreateLinkThread() {
  return new (std::nothrow) BThread<MessageTransceiverThread>(BMessenger(this));
}

// ---- connection ----------------------------------------------------------------------------

void DodirOruClient::ConnectToServer(const char *host, uint16 port) {
  // The old link is taken down first, so there is at most one link and nothing queued for the old
  // session is left over.
  DisconnectFromServer();
  _linkThread = CreateLinkThread();
  // The host name is resolved inside the link thread: a slow lookup never stalls the window.
  if (_linkThread != NULL && _linkThread->StartInternalThread() == B_NO_ERROR &&
      _linkThread->AddNewConnectSession(String(host), port) == B_NO_ERROR) {
    // This runs before the session is up, so the encoding request is handed to the link ahead of
    // everything LinkConnected() sends.
    UpdateEncoding();
    _window->SetConnectStatus(true, false);
    return;
  }
  // Any of the three steps may have failed, so the thread may already be running; it is shut down
  // before its object is deleted.
  if (_linkThread != NULL) {
    _linkThread->ShutdownInternalThread();
    delete _linkThread;
    _linkThread = NULL;
  }
  _window->LogMessage(LOG_ERROR_MESSAGE, str(STR_ERROR_COULDNT_CREATE_CONNECT_THREAD_TRY));
}

// The scan is stopped before the link is deleted, because the scan thread publishes through that
// link. This also works with no link present: the per-session state is reset and only the title
// bar is refreshed.
void DodirOruClient::DisconnectFromServer() {
  AbortScanSharesThread();
  _window->SetQueryInProgress(false);
  delete _fileCountRunner;
  _fileCountRunner = NULL;
  _lastPublishedFileCount = -1;
  _connectTime = 0;
  _localSessionID.Clear();
  if (_linkThread != NULL) {
    _linkThread->ShutdownInternalThread();
    delete _linkThread;
    _linkThread = NULL;
    UnwatchAllDirs();
    _window->SetConnectStatus(false, false);
  } else {
    _window->UpdateTitleBar();
  }
  // The drained event of a deleted link will not be handled any more. If the flag stayed set,
  // CheckSendMoreLowPriorityMessages() would return early on the next connection and its queue
  // would not move.
  BAutolock lock(_sendLock);
  _lowPriorityQueue.Clear();
  _waitingForDrain = false;
}

void DodirOruClient::UpdateEncoding() {
  if (_linkThread == NULL) return;
  uint32 level = _window->GetCompressionLevel();
  if (level > MAX_COMPRESSION_LEVEL) level = MAX_COMPRESSION_LEVEL;
  // The level is added to the code's last character: level 6 gives 0x456E6336 ('Enc6'), and a
  // window level of 12 is first cut to 9, giving 0x456E6339.
  const int32 encoding = (int32)(ENCODING_BASE + level);
  (void)_linkThread->SetOutgoingMessageEncoding(encoding);
  // Straight to the link: asking for an encoding is no traffic the keep-alive should count.
  MessageRef msg = GetMessageFromPool(PR_COMMAND_SETPARAMETERS);
  if (msg() != NULL && msg()->AddInt32(PR_NAME_REPLY_ENCODING, encoding) == B_NO_ERROR)
    (void)_linkThread->SendMessageToSessions(msg);
}

void DodirOruClient::MessageReceived(BMessage *msg) {
  if (msg->what == LINK_THREAD_SIGNAL) {
    // A signal may outlive the link it names; only the current link's signal counts.
    Thread *from = GetSignallingThread(msg);
    if (from != NULL && from == _linkThread) HandleLinkEvents();
    return;
  }
  if (!ShareMessageReceived(msg)) BHandler::MessageReceived(msg);
}

void DodirOruClient::HandleLinkEvents() {
  // This copy is needed for comparison after a handler has run. DisconnectFromServer() deletes the
  // object it points to, so it may be used only while _linkThread still equals it.
  MessageTransceiverThread *const link = _linkThread;
  // Every handler may disconnect (or even connect anew): the loop ends once this link is gone.
  while (link != NULL && _linkThread == link) {
    uint32 code;
    MessageRef msg;
    // A negative result means there is no event to take; until then the loop goes on, so one
    // signal can serve several events.
    if (link->GetNextEventFromInternalThread(code, &msg) < 0) break;
    switch (code) {
      case TRANSCEIVER_EVENT_MESSAGE_RECEIVED:
        MessageReceived(msg);
        break;
      case TRANSCEIVER_EVENT_SESSION_CONNECTED:
        LinkConnected();
        break;
      case TRANSCEIVER_EVENT_SESSION_DISCONNECTED:
        // The dead link is removed before the window plans its reconnect. _linkThread is NULL
        // after this call, so the loop does not touch the old link again.
        DisconnectFromServer();
        _window->BeginAutoReconnect();
        break;
      case TRANSCEIVER_EVENT_OUTPUT_DRAINED: {
        {
          // The flag has to be cleared before the call below, which returns at once while it is
          // set.
          BAutolock lock(_sendLock);
          _waitingForDrain = false;
        }
        CheckSendMoreLowPriorityMessages();
        break;
      }
      default:
        break;
    }
    // A server message was made on the link thread, which frees it too, after the event that
    // carried it (a result the window keeps stays alive, held by the window).
    if (_linkThread == link) link->HandBackToInternalThread(msg);
  }
}

// The order matters at the end: the ping goes out after the subscriptions and the user's own
// nodes, so its pong comes when the server has already been sent all of them.
void DodirOruClient::LinkConnected() {
  _connectTime = GetSystemTime();
  SendGetParamsMessage();
  // Every session node, so that we learn of sessions that come and go.
  AddServerSubscription(PR_NAME_SUBSCRIBE_PREFIX "/*/*", false);
  // Without a leading slash the path is matched below every session node: every user's
  // "kelvara/" nodes.
  AddServerSubscription(PR_NAME_SUBSCRIBE_PREFIX "kelvara/*", false);
  PublishNameNode();
  PublishBandwidthNode();
  PublishStatusNode();
  _window->SetConnectStatus(true, true);
  // The pong to this ping runs the on-login commands.
  SendSimpleCommand(PR_COMMAND_PING, true);
  // Setting this after the ping is early enough, since the pong is handled on this same thread, in
  // a later pass of the event loop.
  _justConnected = true;
  if (_window->GetFileSharingEnabled()) ReuploadFiles(0);
}

// ---- sending -------------------------------------------------------------------------------

void DodirOruClient::SetTrafficTime() {
  BAutolock lock(_sendLock);
  _lastTrafficTime = GetSystemTime();
}

// A low-priority message passes through here twice: first it is queued, then
// CheckSendMoreLowPriorityMessages() takes it off and sends it back in as high priority. The
// second pass happens with the send lock already held by the same thread.
void DodirOruClient::SendMessageToSessions(const MessageRef &msg, bool highPriority) {
  BAutolock lock(_sendLock);
  _lastTrafficTime = GetSystemTime();
  if (_linkThread == NULL || msg() == NULL) return;
  if (highPriority) {
    (void)_linkThread->SendMessageToSessions(msg);
  } else if (_lowPriorityQueue.AddTail(msg) == B_NO_ERROR) {
    // With no batch outstanding the message leaves at once; otherwise it waits for the drained
    // event.
    CheckSendMoreLowPriorityMessages();
  }
}

// At most one batch is outstanding: a batch is handed to the link, _waitingForDrain is set, and
// HandleLinkEvents() clears it and calls this again once the link's output has drained.
// High-priority messages therefore never wait behind the whole queue.
void DodirOruClient::CheckSendMoreLowPriorityMessages() {
  BAutolock lock(_sendLock);
  if (_waitingForDrain || _linkThread == NULL) return;
  // With three queued messages of 2000 bytes, the sum is 4000 after the second, still within 4095,
  // so the third goes too and the batch ends at 6000.
  uint32 sum = 0;
  bool sentAny = false;
  // The message that carries the sum past the limit still goes: a batch is never empty.
  while (sum <= LOW_PRIORITY_BATCH_BYTES && !_lowPriorityQueue.IsEmpty()) {
    MessageRef next;
    if (_lowPriorityQueue.RemoveHead(next) != B_NO_ERROR) break;
    // SendMessageToSessions() turns away empty references before it queues, so the message can be
    // dereferenced here.
    sum += next()->FlattenedSize();
    SendMessageToSessions(next, true);
    sentAny = true;
  }
  // When the request cannot be queued the next send or drained event releases the next batch.
  if (sentAny) _waitingForDrain = (_linkThread->RequestOutputQueuesDrainedNotification(_drainNotice) == B_NO_ERROR);
}

// Unlike DisconnectFromServer(), this leaves _waitingForDrain alone: the batch already given to
// the link still has its drained event to come.
void DodirOruClient::EmptyLowPriorityQueue() {
  BAutolock lock(_sendLock);
  _lowPriorityQueue.Clear();
}

// This has to be called repeatedly to have an effect. Sending the no-op stamps the traffic time
// itself, so the next one is due only after another full silence.
void DodirOruClient::CheckServer() {
  if (_linkThread == NULL) return;
  bigtime_t last;
  {
    BAutolock lock(_sendLock);
    last = _lastTrafficTime;
  }
  if (GetSystemTime() > last + KEEP_ALIVE_SILENCE) SendSimpleCommand(PR_COMMAND_NOOP, true);
}

void DodirOruClient::SendSimpleCommand(uint32 what, bool highPriority) {
  MessageRef msg = GetMessageFromPool(what);
  if (msg() != NULL) SendMessageToSessions(msg, highPriority);
}

// ---- storage commands ----------------------------------------------------------------------

void DodirOruClient::SendGetParamsMessage() { SendSimpleCommand(PR_COMMAND_GETPARAMETERS, true); }

// The subscription path is the name of the parameter, not its value, which is why
// RemoveServerSubscription() can name it as a key.
void DodirOruClient::AddServerSubscription(const char *subscription, bool quiet) {
  MessageRef msg = GetMessageFromPool(PR_COMMAND_SETPARAMETERS);
  if (msg() == NULL || msg()->AddBool(subscription, true) != B_NO_ERROR ||
      (quiet && msg()->AddBool(PR_NAME_SUBSCRIBE_QUIETLY, true) != B_NO_ERROR)) {
    _window->LogMessage(LOG_ERROR_MESSAGE, "AddServerSubscription:  Error, couldn't obtain message; out of memory?");
    return;
  }
  SendMessageToSessions(msg, true);
}

void DodirOruClient::RemoveServerSubscription(const char *subscription) {
  MessageRef msg = GetMessageFromPool(PR_COMMAND_REMOVEPARAMETERS);
  if (msg() == NULL || msg()->AddString(PR_NAME_KEYS, subscription) != B_NO_ERROR) {
    _window->LogMessage(LOG_ERROR_MESSAGE, "Error, couldn't obtain message; out of memory?");
    return;
  }
  SendMessageToSessions(msg, true);
}

// The path serves as the field name and the node's content as the field's message. An empty node
// value is ignored.
void DodirOruClient::SetDataNodeValue(const char *relativeNodePath, const MessageRef &nodeValue) {
  MessageRef msg = GetMessageFromPool(PR_COMMAND_SETDATA);
  if (msg() == NULL || nodeValue() == NULL || msg()->AddMessage(relativeNodePath, nodeValue) != B_NO_ERROR) return;
  SendMessageToSessions(msg, true);
}

void DodirOruClient::StartQuery(const char *sessionPattern, const char *filePattern) {
  if (_linkThread == NULL) return;
  StopQuery();
  // A firewalled user can fetch only from users who accept connections.
  String sub(PR_NAME_SUBSCRIBE_PREFIX "/*/");
  sub += sessionPattern;
  sub += "/kelvara/";
  sub += _firewalled ? "files/" : "fi*/";
  sub += filePattern;
  AddServerSubscription(sub(), false);
  // The server answers this ping only after the matches it has now: its pong ends the first
  // results.
  MessageRef ping = GetMessageFromPool(PR_COMMAND_PING);
  // The ping carries the counter before it is raised: the first query sends 0 and leaves 1. The
  // latest query's number is therefore _queryCounter - 1.
  if (ping() != NULL && ping()->AddInt32("count", (int32)_queryCounter) == B_NO_ERROR)
    SendMessageToSessions(ping, true);
  _queryCounter++;
  _window->SetQueryInProgress(true);
  _queryActive = true;
  (void)_sessionMatcher.SetPattern(String(sessionPattern), true);
  (void)_fileMatcher.SetPattern(String(filePattern), true);
}

void DodirOruClient::StopQuery() {
  if (_linkThread != NULL) {
    RemoveServerSubscription(PR_NAME_SUBSCRIBE_PREFIX "*kelvara/fi*");
    // Results the server still has queued for us are dropped there.
    MessageRef msg = GetMessageFromPool(PR_COMMAND_JETTISONRESULTS);
    if (msg() != NULL && msg()->AddString(PR_NAME_KEYS, "kelvara/fi*/*") == B_NO_ERROR)
      SendMessageToSessions(msg, true);
    else
      NARWEN_WARN_OUT_OF_MEMORY;
  }
  _queryActive = false;
}

void DodirOruClient::RemoveFileSharing() {
  if (_linkThread != NULL) {
    // Records still queued would otherwise go out after the removal and put file nodes back on the
    // server.
    EmptyLowPriorityQueue();
    // Both file folders go, with every file node below them.
    MessageRef msg = GetMessageFromPool(PR_COMMAND_REMOVEDATA);
    if (msg() != NULL && msg()->AddString(PR_NAME_KEYS, "kelvara/fi*es") == B_NO_ERROR)
      SendMessageToSessions(msg, true);
    else
      NARWEN_WARN_OUT_OF_MEMORY;
  }
  UnwatchAllDirs();
}

// ---- publishing the local user -------------------------------------------------------------

void DodirOruClient::PublishNameNode() {
  // Without a link nothing is built; the values stay in the members and LinkConnected() publishes
  // them later. The status and bandwidth nodes work the same way.
  if (_linkThread == NULL) return;
  MessageRef node = GetMessageFromPool(0);
  if (node() == NULL || node()->AddString("name", _localUserName) != B_NO_ERROR ||
      node()->AddInt32("port", _acceptPort) != B_NO_ERROR ||
      node()->AddInt64("installid", (int64)_window->GetInstallID()) != B_NO_ERROR ||
      node()->AddString("version_name", KELVARA_CLIENT_NAME) != B_NO_ERROR ||
      node()->AddString("version_num", KELVARA_VERSION_STRING) != B_NO_ERROR ||
      node()->AddBool("supports_partial_hashing", true) != B_NO_ERROR)
    return;
  SetDataNodeValue("kelvara/name", node);
}

void DodirOruClient::PublishStatusNode() {
  if (_linkThread == NULL) return;
  MessageRef node = GetMessageFromPool(0);
  if (node() == NULL || node()->AddString("userstatus", _localUserStatus) != B_NO_ERROR) return;
  SetDataNodeValue("kelvara/userstatus", node);
}

void DodirOruClient::PublishBandwidthNode() {
  if (_linkThread == NULL) return;
  MessageRef node = GetMessageFromPool(0);
  if (node() == NULL || node()->AddString("label", _bandwidthLabel) != B_NO_ERROR ||
      node()->AddInt32("bps", (int32)_bandwidth) != B_NO_ERROR)
    return;
  SetDataNodeValue("kelvara/bandwidth", node);
}

void DodirOruClient::SetLocalUserName(const char *name) {
  _localUserName = String(name);
  PublishNameNode();
  // The bandwidth node follows every name node.
  PublishBandwidthNode();
}

void DodirOruClient::SetLocalUserStatus(const char *status) {
  _localUserStatus = String(status);
  PublishStatusNode();
}

void DodirOruClient::SetUploadBandwidth(const char *label, uint32 bps) {
  _bandwidthLabel = String(label);
  _bandwidth = bps;
  PublishBandwidthNode();
}

// The counts are remembered even without a link, so a later call with the same numbers sends
// nothing unless force is set.
void DodirOruClient::SetUploadStats(uint32 current, uint32 max, bool force) {
  if (!force && current == _currentUploads && max == _maxUploads) return;
  _currentUploads = current;
  _maxUploads = max;
  if (_linkThread == NULL) return;
  MessageRef node = GetMessageFromPool(0);
  MessageRef msg = GetMessageFromPool(PR_COMMAND_SETDATA);
  if (node() == NULL || msg() == NULL || node()->AddInt32("cur", (int32)current) != B_NO_ERROR ||
      node()->AddInt32("max", (int32)max) != B_NO_ERROR ||
      msg()->AddMessage("kelvara/uploadstats", node) != B_NO_ERROR) {
    NARWEN_WARN_OUT_OF_MEMORY;
    return;
  }
  SendMessageToSessions(msg, true);
}

void DodirOruClient::SetFirewalled(bool firewalled) {
  if (firewalled == _firewalled) return;
  // The flag has to change before the upload, since GetFilesNodePath() picks the folder name by
  // it.
  _firewalled = firewalled;
  // The share moves to the other folder name.
  if (_window->IsConnected()) ReuploadFiles(0);
}

const char *DodirOruClient::GetFilesNodePath() const { return _firewalled ? "kelvara/fires/" : "kelvara/files/"; }

// ---- user-to-user messages -----------------------------------------------------------------

void DodirOruClient::SendChatMessage(const char *targetSessionID, const char *text) {
  if (_linkThread == NULL) return;
  MessageRef msg = GetMessageFromPool(NET_CLIENT_CHAT_TEXT);
  // Only the exact target "*" is public; a session ID such as "12", and NULL too, marks the text
  // as private.
  const bool isPrivate = (targetSessionID == NULL || strcmp(targetSessionID, "*") != 0);
  if (msg() == NULL || msg()->AddString(PR_NAME_KEYS, _UserMessageKey(targetSessionID)) != B_NO_ERROR ||
      msg()->AddString(PR_NAME_SESSION, _localSessionID) != B_NO_ERROR ||
      msg()->AddString("text", text) != B_NO_ERROR || (isPrivate && msg()->AddBool("private", true) != B_NO_ERROR))
    return;
  SendMessageToSessions(msg, true);
}

// The time sent is this machine's own clock, so it means something only when it comes back here.
void DodirOruClient::SendPing(const char *targetSessionID) {
  if (_linkThread == NULL) return;
  MessageRef msg = GetMessageFromPool(NET_CLIENT_PING);
  if (msg() == NULL || msg()->AddString(PR_NAME_KEYS, _UserMessageKey(targetSessionID)) != B_NO_ERROR ||
      msg()->AddString(PR_NAME_SESSION, _localSessionID) != B_NO_ERROR ||
      msg()->AddInt64("when", GetSystemTime()) != B_NO_ERROR)
    return;
  SendMessageToSessions(msg, true);
}

void DodirOruClient::SendConnectBackRequestMessage(const char *targetSessionID, uint16 port) {
  if (_linkThread == NULL) return;
  MessageRef msg = GetMessageFromPool(NET_CLIENT_CONNECT_BACK_REQUEST);
  if (msg() == NULL || msg()->AddString(PR_NAME_KEYS, _UserMessageKey(targetSessionID)) != B_NO_ERROR ||
      msg()->AddString(PR_NAME_SESSION, _localSessionID) != B_NO_ERROR ||
      msg()->AddInt32("port", (int32)port) != B_NO_ERROR)
    return;
  SendMessageToSessions(msg, true);
}

// ---- accessors -----------------------------------------------------------------------------

uint32 DodirOruClient::GetSharedFileCount() const {
  // The scan thread may be filling the table, so even a plain count needs the lock.
  BAutolock lock(_lock);
  return _sharedFiles.GetNumItems();
}

int64 DodirOruClient::GetSharedFileSize(const char *fileName) const {
  BAutolock lock(_lock);
  // The pointer leads into the table, so the size is read before the lock is released. An unknown
  // name gives -1, which keeps it apart from an empty file's 0.
  const CountedEntryRef *c = _sharedFiles.GetValue(String(fileName));
  return c ? c->size : -1;
}

}  // namespace kelvara
