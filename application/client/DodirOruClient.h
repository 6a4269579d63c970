// The client's one link to a reflection server: it connects through a link thread, publishes
// the local user and the shared files as nodes under its own session node, runs wildcard
// queries over the other users' files, sends chat, pings and connect-back requests, and turns
// what the server sends back into calls on the main window.
//
// It is a handler attached to the main window's looper, so every operation and every call into
// the window runs on the window's thread. The only other thread that touches it is the share
// scan thread, which reads and fills the file tables under the client's lock and publishes file
// batches through the low-priority queue. The walk's helper threads (ShareScanPool) only read
// files and what stays fixed while a walk runs (the share's private paths); they never touch
// the tables, the lock or the queues.
//
// Lock order: the client's lock, then the send lock, then any lock of the link thread. The send
// lock guards only the low-priority queue, the waiting-for-drain flag and the last traffic time,
// so that a long scan holding the client's lock never holds up chat, pings or the handling of
// the link's drained events on the window thread.
#ifndef APPLICATION_CLIENT_DODIRORUCLIENT_H
#define APPLICATION_CLIENT_DODIRORUCLIENT_H

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "application/client/ShareScanPool.h"
#include "application/client/ShareWindowInterface.h"
#include "narwen/message/Message.h"
#include "narwen/regex/StringMatcher.h"
#include "narwen/threads/MessageTransceiverThread.h"
#include "narwen/util/Hashtable.h"
#include "narwen/util/Queue.h"
#include "narwen/util/String.h"
#include "platform/app/Handler.h"
#include "platform/kernel/OS.h"
#include "platform/storage/Directory.h"
#include "platform/storage/Entry.h"
#include "platform/storage/NodeRef.h"
#include "platform/support/Locker.h"

class BMessage;
class BMessageRunner;

namespace kelvara {

// Codes of the user-to-user messages that travel through the server.
enum {
  NET_CLIENT_CHAT_TEXT = 2,
  NET_CLIENT_CONNECT_BACK_REQUEST = 3,
  NET_CLIENT_PING = 5,
  NET_CLIENT_PONG = 6
};

// The transfer protocol's ban notice, which a sharer may relay to us through the server.
enum { TRANSFER_BAN_NOTICE = 0x7473687C };  // 'tsh|'

// The client's own platform messages (posted to itself).
enum {
  DODIRORU_CLIENT_FILE_COUNT_TICK = 4,
  DODIRORU_CLIENT_SCAN_FINISHED = 7
};

// What the client publishes about itself; the same in the name node and in every pong.
#define KELVARA_CLIENT_NAME "Kelvara"
#define KELVARA_VERSION_STRING "3.00"

class DodirOruClient : public BHandler {
 public:
  // A shared file name: the first file seen under it, how many shared files carry it, and the
  // first one's size.
  struct CountedEntryRef {
    CountedEntryRef() : count(0), size(0) {}
    CountedEntryRef(const entry_ref &r, uint32 c, int64 s) : ref(r), count(c), size(s) {}
    CountedEntryRef(entry_ref &&r, uint32 c, int64 s) : ref(std::move(r)), count(c), size(s) {}
    entry_ref ref;
    uint32 count;
    int64 size;
  };

  // A watched folder and its path inside the share ("/shared/music").
  struct WatchedDirData {
    WatchedDirData() {}
    WatchedDirData(const entry_ref &r, const narwen::String &p) : ref(r), sharePath(p) {}
    entry_ref ref;
    narwen::String sharePath;
  };

  // The window must outlive the client. An accept port of -1 or 0 means none.
  DodirOruClient(ShareWindowInterface *window, const BDirectory &sharedDir, int32 acceptPort);
  virtual ~DodirOruClient();

  // ---- connection ----
  void ConnectToServer(const char *host, uint16 port);
  void DisconnectFromServer();
  // Sets the window's compression level on our output and asks the server for the same.
  void UpdateEncoding();
  bool IsLinkPresent() const { return _linkThread != NULL; }

  // Link signals, the scan's completion, the file-count tick and node-monitor messages.
  virtual void MessageReceived(BMessage *msg);
  // One message from the server (the link's message-received event).
  void MessageReceived(const narwen::MessageRef &msg);

  // ---- sending ----
  // Stamps the traffic time, then drops the message when not connected; high priority goes to
  // the link at once, low priority waits in the queue for its batch.
  void SendMessageToSessions(const narwen::MessageRef &msg, bool highPriority);
  void CheckSendMoreLowPriorityMessages();
  // Keep-alive: a no-op command after 300 s without traffic in either direction.
  void CheckServer();

  // ---- storage commands ----
  void SendGetParamsMessage();
  void AddServerSubscription(const char *subscription, bool quiet);
  void RemoveServerSubscription(const char *subscription);
  void SetDataNodeValue(const char *relativeNodePath, const narwen::MessageRef &nodeValue);
  void StartQuery(const char *sessionPattern, const char *filePattern);
  void StopQuery();
  void RemoveFileSharing();

  // ---- publishing the local user ----
  void SetLocalUserName(const char *name);
  void SetLocalUserStatus(const char *status);
  void SetUploadBandwidth(const char *label, uint32 bps);
  void SetUploadStats(uint32 current, uint32 max, bool force);
  void SetFirewalled(bool firewalled);

  // ---- user-to-user messages ----
  void SendChatMessage(const char *targetSessionID, const char *text);
  void SendPing(const char *targetSessionID);
  void SendConnectBackRequestMessage(const char *targetSessionID, uint16 port);

  // ---- accessors ----
  const char *GetLocalUserName() const { return _localUserName(); }
  const char *GetLocalUserStatus() const { return _localUserStatus(); }
  const char *GetLocalHostName() const { return _localHostName(); }
  const char *GetLocalSessionID() const { return _localSessionID(); }
  bool GetFirewalled() const { return _firewalled; }
  bool IsQueryActive() const { return _queryActive; }
  uint32 GetQueryCounter() const { return _queryCounter; }
  int32 GetAcceptPort() const { return _acceptPort; }
  uint32 GetSharedFileCount() const;
  int64 GetSharedFileSize(const char *fileName) const;
  bool IsScanningShares() const { return _scanThread.load() >= 0; }
  // "kelvara/fires/" while firewalled, else "kelvara/files/".
  const char *GetFilesNodePath() const;

  // ---- the shared folder (built in DodirOruClientShare.cpp) ----
  void SetFileSharingEnabled(bool enabled);
  // 0: full publication; else bit 0 checks for removed files, bit 1 for added ones.
  void ReuploadFiles(uint32 flags);
  void AbortScanSharesThread();
  void BeginScanSharesBatch();
  void EndScanSharesBatch();
  // The first file shared under the name, or an empty reference.
  entry_ref FindSharedFile(const char *fileName) const;
  void UploadSharedFileCount();
  void StartFileCountRunner();

 protected:
  // The system clock (microseconds) for every stamp and interval the client keeps; tests
  // replace it so that they never wait for real time to pass.
  virtual bigtime_t GetSystemTime() const { return system_time(); }
  // The link thread of a new connection: one that signals this handler.
  virtual narwen::MessageTransceiverThread *CreateLinkThread();
  // How many threads help a folder walk prepare the entries (0: the walking thread alone).
  virtual int32 GetScanWorkerCount() const { return ShareScanPool::GetDefaultWorkerCount(); }
  // Called on a worker of the walk just after it listed dir ahead of the walk (tests change the
  // folder here, before the walk reaches it).
  virtual void FolderListedAhead(const BDirectory &) const {}

 private:
  DodirOruClient(const DodirOruClient &);
  DodirOruClient &operator=(const DodirOruClient &);

  // ---- server link (DodirOruClient.cpp) ----
  void HandleLinkEvents();
  void LinkConnected();
  void SendSimpleCommand(uint32 what, bool highPriority);
  void PublishNameNode();
  void PublishStatusNode();
  void PublishBandwidthNode();
  void SetTrafficTime();
  void EmptyLowPriorityQueue();

  // ---- server results (DodirOruClientResults.cpp) ----
  void HandleParametersResult(const narwen::Message &msg);
  void HandleServerPong(const narwen::Message &msg);
  void HandleDataItems(const narwen::Message &msg);
  void HandleUserNode(const char *sessionID, const char *host, const char *nodeName, const narwen::Message &node);
  void HandleFileNode(const char *sessionID, const char *nodePath, const narwen::MessageRef &node);
  void HandlePing(const narwen::MessageRef &msg);
  void HandlePong(const narwen::Message &msg);
  void HandleChatText(const narwen::Message &msg);
  void HandleConnectBackRequest(const narwen::MessageRef &msg);
  void HandleBanNotice(const narwen::Message &msg);

  // ---- the shared folder (DodirOruClientShare.cpp) ----
  // Handles the scan's completion, the file-count tick and node-monitor messages; false for
  // any other code.
  bool ShareMessageReceived(BMessage *msg);
  int32 ScanSharesThread(bool checkRemoves, bool checkAdds);
  static int32 ScanSharesThreadFunc(void *client);
  static int32 CheckRemovesThreadFunc(void *client);
  static int32 CheckAddsThreadFunc(void *client);
  static int32 CheckBothThreadFunc(void *client);
  status_t AddWatchedDirectory(const node_ref &dirNode, const BEntry &dirEntry,
                               const std::atomic<thread_id> *optStopSignal,
                               const narwen::String &parentSharePath, bool addsOnly);
  void RemoveWatchedDirectory(const node_ref &dirNode);
  status_t GetDirectory(BDirectory &retDir, const node_ref *optDirNode, const entry_ref &dirEntry,
                        bool traverse);
  status_t GetFileInfo(narwen::MessageRef &retInfo, const entry_ref &fileEntry, const node_ref &fileNode,
                       const narwen::String &sharePath, int64 &retSize);
  void NodeCreated(const node_ref &node, const entry_ref &entry);
  void NodeRemoved(const node_ref &node);
  void NodeRemoveBatch(bool begin);
  void RefFilename(const narwen::String &fileName, const entry_ref &ref, int64 size);
  void UnrefFilename(const narwen::String &fileName);
  void UnwatchAllDirs();
  void ScanFinished(const BMessage &notice);
  void NodeMonitorMessage(const BMessage &msg);
  // The body of AddWatchedDirectory, called again for each sub-folder of the walk; the folder
  // appears in share paths under folderName. optAhead, when given, is what the pool listed
  // ahead for it: the walk takes it over (uses or closes it).
  status_t WalkDirectory(const node_ref &dirNode, const BEntry &dirEntry, const char *folderName,
                         const std::atomic<thread_id> *optStopSignal,
                         const narwen::String &parentSharePath, bool addsOnly,
                         ShareScanPool::Folder *optAhead = NULL);
  // The user settings folder (and what lies below it) and the program's own settings file.
  bool IsPrivateSettingsPath(const char *resolvedPath) const;
  // A file about to be shared, resolved through its links: false when it is private or its
  // record cannot be read.
  // Safe on any thread: it reads only what a walk leaves as it is, and types is the caller's.
  bool PrepareSharedFile(const BEntry &followed, const narwen::String &sharePath, narwen::MessageRef &retInfo,
                         int64 &retSize, TypeAttributeTable &types, narwen::MessageRef *optPlainRecord = NULL) const;
  // GetFileInfo for an entry already resolved through its links. With optPlainRecord, a record
  // of the plain fields alone is that message, refilled when it holds one (the caller must be
  // done with the last record before it asks for the next).
  static status_t BuildFileInfo(narwen::MessageRef &retInfo, const BEntry &followed, const narwen::String &sharePath,
                                int64 &retSize, TypeAttributeTable &types, narwen::MessageRef *optPlainRecord = NULL);
  static void AddTypeAttributes(narwen::Message &info, const BNode &node, const char *kind,
                                const std::function<bool(const char *)> &isPresent, TypeAttributeTable &types);
  static void FolderListedAheadFunc(void *client, const BDirectory &dir);
  // What a worker of the walk's pool does with entry index of a listed folder (any thread).
  static void PrepareListedEntryFunc(void *client, const BDirectory &dir, const narwen::String &sharePath, int32 index,
                                     PreparedEntry &out, ScanWorkerTools &tools);
  void PrepareListedEntry(const BDirectory &dir, const narwen::String &sharePath, int32 index, PreparedEntry &out,
                          ScanWorkerTools &tools) const;
  // Publishes one file's record at once (high priority), first taking back a removal of the
  // same node that has not been sent yet.
  void PublishFileRecord(const narwen::String &fileName, const narwen::MessageRef &info);
  void WithdrawPendingRemoval(const narwen::String &nodePath);
  // The advertised file of a name went while others of that name stay: the next one takes over.
  void AdvertiseNextFileOfName(const narwen::String &fileName, CountedEntryRef &counted);

  // ---- members ----
  ShareWindowInterface *_window;

  narwen::String _localUserName;
  narwen::String _localUserStatus;
  narwen::MessageTransceiverThread *_linkThread;

  narwen::Hashtable<narwen::String, CountedEntryRef> _sharedFiles;
  narwen::Hashtable<node_ref, entry_ref> _fileNodes;
  narwen::Hashtable<node_ref, WatchedDirData> _watchedDirs;
  BDirectory _sharedDir;

  narwen::String _localHostName;
  narwen::String _localSessionID;
  bool _queryActive;
  narwen::StringMatcher _sessionMatcher;
  narwen::StringMatcher _fileMatcher;
  int32 _acceptPort;
  bool _firewalled;
  narwen::String _bandwidthLabel;
  uint32 _bandwidth;
  uint32 _queryCounter;
  int32 _lastPublishedFileCount;
  BMessageRunner *_fileCountRunner;
  uint32 _currentUploads;
  uint32 _maxUploads;
  entry_ref _userSettingsDir;

  // Recursive; guards the three file tables and the node-removal batch.
  mutable BLocker _lock;
  // Id of the running scan, -1 when none; setting it to -1 tells the scan to stop.
  std::atomic<thread_id> _scanThread;
  int32 _scanBatchDepth;

  bigtime_t _lastTrafficTime;  // under _sendLock
  bool _justConnected;
  bigtime_t _connectTime;
  bool _mountWatchingStarted;
  uint32 _pendingRescanFlags;
  narwen::MessageRef _nodeRemovalBatch;
  int32 _nodeRemovalBatchDepth;
  // Nesting of the folder walk, and the folders the current walk has been through (under _lock).
  int32 _walkDepth;
  narwen::Hashtable<node_ref, bool> _walkedDirs;
  // The program's own settings file beside the executable, as of the current walk (under _lock).
  std::string _ownSettingsFile;
  // Attribute names and types that each MIME type describes, read once (under _lock); the
  // workers of a walk keep their own.
  TypeAttributeTable _typeAttributes;
  // The threads that prepare the entries of the running walk, while one runs (under _lock).
  ShareScanPool *_scanPool = NULL;
  // The files node path (GetFilesNodePath) as the outermost walk began: the workers build
  // node paths with it (written only while no walk, and so no worker, runs).
  const char *_walkNodePathPrefix = NULL;
  // The file tables a full publication dropped, freed by the next walk's workers while it runs
  // rather than on the window thread before it (under _lock); _retireTables asks for it.
  struct RetiredFileTables {
    narwen::Hashtable<narwen::String, CountedEntryRef> sharedFiles;
    narwen::Hashtable<node_ref, entry_ref> fileNodes;
  };
  std::unique_ptr<RetiredFileTables> _retiredTables;
  bool _retireTables = false;

  // Recursive (a batch sends through the high-priority path); guards the three below.
  mutable BLocker _sendLock;
  narwen::Queue<narwen::MessageRef> _lowPriorityQueue;
  bool _waitingForDrain;
  narwen::MessageRef _drainNotice;  // always empty
};

}  // namespace kelvara

#endif
