// Publishing of the shared folder: the scan thread that walks it and publishes every file's
// record in compressed batches, node monitoring that keeps the server in step as files come,
// move and go, and the file count published at most once a second.
//
// The scan thread and the window thread share the three file tables and the node-removal
// batch; both touch them only under the client's lock. The scan holds that lock for its whole
// walk, which is why sending (chat, the low-priority batches) keeps a lock of its own. What
// costs time per file (status, type, attributes, the compressed record) is prepared ahead of
// the walk by its pool's threads; the walk applies each entry in the folder's order, so the
// tables and batches come out as if it had done all of it itself.
#include "application/client/DodirOruClient.h"

#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "application/text/ShareStrings.h"
#include "narwen/reflector/StorageReflectConstants.h"
#include "narwen/regex/StringMatcher.h"
#include "narwen/system/FailureReports.h"
#include "narwen/zlib/ZLibUtilityFunctions.h"
#include "platform/app/Application.h"
#include "platform/app/Message.h"
#include "platform/app/MessageRunner.h"
#include "platform/app/Messenger.h"
#include "platform/storage/File.h"
#include "platform/storage/MimeType.h"
#include "platform/storage/Node.h"
#include "platform/storage/NodeInfo.h"
#include "platform/storage/NodeMonitor.h"
#include "platform/support/Autolock.h"
#include "platform/support/TypeConstants.h"

using namespace narwen;

namespace kelvara {

namespace {

enum {
  RESCAN_CHECK_REMOVES = 0x01,
  RESCAN_CHECK_ADDS = 0x02,
};

const int32 BATCH_FILE_COUNT = 20;      // file records per set-data message
const uint32 REMOVAL_BATCH_KEYS = 50;  // a removal message goes once it holds more paths
const int32 FILE_INFO_COMPRESSION_LEVEL = 9;
const uint32 ATTRIBUTE_VALUE_CAP = 256;
const bigtime_t FILE_COUNT_INTERVAL = 1000000;
const char *const SHARE_PATH_PREFIX = "/shared/";
const char *const SETTINGS_FILE_NAME = "kelvara_settings";

// The plain fields of a file's record.
const String _SIZE_FIELD("kelvara:File Size");
const String _MODIFIED_FIELD("kelvara:Modification Time");
const String _PATH_FIELD("kelvara:Path");
const String _KIND_FIELD("kelvara:Kind");

// Field of the scan's completion notice naming the scan thread that sent it.
const char *const SCAN_THREAD_FIELD = "thread";

// Attribute types whose values are published with a file.
bool _IsPublishedAttributeType(uint32 type) {
  switch (type) {
    case B_FLOAT_TYPE:
    case B_INT8_TYPE:
    case B_BOOL_TYPE:
    case B_POINT_TYPE:
    case B_STRING_TYPE:
    case B_DOUBLE_TYPE:
    case B_POINTER_TYPE:
    case B_INT64_TYPE:
    case B_INT32_TYPE:
    case B_RECT_TYPE:
    case B_INT16_TYPE:
      return true;
    default:
      return false;
  }
}

// True when path is folder or lies below it.
bool _IsAtOrBelow(const char *path, const char *folder) {
  const size_t n = strlen(folder);
  if (n == 0 || strncmp(path, folder, n) != 0) return false;
  return path[n] == '\0' || path[n] == '/' || (n == 1 && folder[0] == '/');
}

// A whole attribute value of a known type, when the node has it (bounded by the platform's
// largest value).
bool _ReadWholeAttribute(const BNode &node, const char *name, uint32 wantedType, std::string &out) {
  attr_info info;
  if (node.GetAttrInfo(name, &info) != B_OK || info.type != wantedType || info.size <= 0 ||
      info.size > B_MAX_ATTR_VALUE_SIZE) {
    return false;
  }
  out.resize((size_t)info.size);
  const ssize_t got = node.ReadAttr(name, wantedType, 0, &out[0], out.size());
  if (got <= 0) return false;
  out.resize((size_t)got);
  return true;
}

}  // namespace

// ---- turning sharing on and off, starting and stopping scans ---------------------------------

void DodirOruClient::SetFileSharingEnabled(bool enabled) {
  AbortScanSharesThread();
  if (enabled) {
    ReuploadFiles(0);
  } else {
    RemoveFileSharing();
    UploadSharedFileCount();
  }
}

void DodirOruClient::ReuploadFiles(uint32 flags) {
  BeginScanSharesBatch();
  AbortScanSharesThread();
  if (_linkThread != NULL && _acceptPort > 0) {
    if (flags == 0) {
      // A share of many files takes a while to free: the scan's workers do it meanwhile.
      _retireTables = true;
      RemoveFileSharing();
      _retireTables = false;
    }
    if (!_mountWatchingStarted) _mountWatchingStarted = (watch_node(NULL, B_WATCH_MOUNT, this) == B_OK);
    thread_func entry;
    switch (flags & (RESCAN_CHECK_REMOVES | RESCAN_CHECK_ADDS)) {
      case RESCAN_CHECK_REMOVES: entry = CheckRemovesThreadFunc; break;
      case RESCAN_CHECK_ADDS: entry = CheckAddsThreadFunc; break;
      case RESCAN_CHECK_REMOVES | RESCAN_CHECK_ADDS: entry = CheckBothThreadFunc; break;
      default: entry = ScanSharesThreadFunc; break;
    }
    // The id is stored before the thread runs: the thread compares it with its own to learn
    // whether it has been told to stop.
    const thread_id tid = spawn_thread(entry, "shares scan thread", B_LOW_PRIORITY, this);
    bool started = false;
    if (tid >= 0) {
      _scanThread.store(tid);
      started = (resume_thread(tid) == B_OK);
      if (!started) {
        _scanThread.store(-1);
        (void)kill_thread(tid);
      }
    }
    if (!started) {
      _window->LogMessage(LOG_ERROR_MESSAGE, "Couldn't start shares scan thread!");
      BAutolock lock(_lock);
      _retiredTables.reset();
    }
  }
  EndScanSharesBatch();
}

void DodirOruClient::AbortScanSharesThread() {
  const thread_id tid = _scanThread.load();
  if (tid < 0) return;
  BeginScanSharesBatch();
  _scanThread.store(-1);
  status_t ignored;
  (void)wait_for_thread(tid, &ignored);
  EndScanSharesBatch();
}

void DodirOruClient::BeginScanSharesBatch() { _scanBatchDepth++; }

void DodirOruClient::EndScanSharesBatch() {
  if (--_scanBatchDepth == 0 && _scanThread.load() < 0) _window->SharesScanComplete();
}

entry_ref DodirOruClient::FindSharedFile(const char *fileName) const {
  BAutolock lock(_lock);
  const CountedEntryRef *c = _sharedFiles.GetValue(String(fileName));
  return c ? c->ref : entry_ref();
}

// ---- the file count ------------------------------------------------------------------------

void DodirOruClient::UploadSharedFileCount() {
  // Never wait here for a scan that holds the lock: the next tick tries again.
  if (_lock.LockWithTimeout(0) != B_OK) return;
  const int32 count = _window->GetFileSharingEnabled() ? (int32)_sharedFiles.GetNumItems() : 0;
  _lock.Unlock();
  if (count == _lastPublishedFileCount) {
    delete _fileCountRunner;
    _fileCountRunner = NULL;
  } else if (_linkThread != NULL) {
    MessageRef node = GetMessageFromPool(0);
    MessageRef msg = GetMessageFromPool(PR_COMMAND_SETDATA);
    if (node() == NULL || msg() == NULL || node()->AddInt32("filecount", count) != B_NO_ERROR ||
        msg()->AddMessage("kelvara/filecount", node) != B_NO_ERROR) {
      NARWEN_WARN_OUT_OF_MEMORY;
      return;
    }
    SendMessageToSessions(msg, true);
    _lastPublishedFileCount = count;
    _window->UpdateTitleBar();
  }
}

void DodirOruClient::StartFileCountRunner() {
  if (_fileCountRunner != NULL) return;
  UploadSharedFileCount();
  BMessage tick(DODIRORU_CLIENT_FILE_COUNT_TICK);
  _fileCountRunner = new (std::nothrow) BMessageRunner(BMessenger(this), &tick, FILE_COUNT_INTERVAL);
  if (_fileCountRunner != NULL && _fileCountRunner->InitCheck() != B_OK) {
    delete _fileCountRunner;
    _fileCountRunner = NULL;
  }
}

// ---- messages --------------------------------------------------------------------------------

bool DodirOruClient::ShareMessageReceived(BMessage *msg) {
  switch (msg->what) {
    case DODIRORU_CLIENT_SCAN_FINISHED:
      ScanFinished(*msg);
      return true;
    case DODIRORU_CLIENT_FILE_COUNT_TICK:
      UploadSharedFileCount();
      return true;
    case B_NODE_MONITOR:
      if (_window->GetFileSharingEnabled()) NodeMonitorMessage(*msg);
      return true;
    default:
      return false;
  }
}

void DodirOruClient::ScanFinished(const BMessage &notice) {
  // A scan that was stopped still posts its notice; it must not end the scan that followed.
  int32 tid = -1;
  if (notice.FindInt32(SCAN_THREAD_FIELD, &tid) != B_OK || tid < 0 || tid != _scanThread.load()) return;
  BeginScanSharesBatch();
  _scanThread.store(-1);
  // The thread has posted this as its last act: collect it, so that it leaves no record.
  status_t ignored;
  (void)wait_for_thread(tid, &ignored);
  bool success;
  if (notice.FindBool("success", &success) == B_OK) {
    if (success) {
      String line(str(STR_SHARING_I_FILES));
      String count;
      count << (long long)GetSharedFileCount();
      (void)line.Replace(String("%i"), count);
      _window->LogMessage(LOG_SYSTEM_MESSAGE, line());
    } else {
      _window->LogMessage(LOG_ERROR_MESSAGE, str(STR_COULDNT_FIND_SHARED_SUBDIRECTORY_FILE_SHARIN));
    }
  }
  UploadSharedFileCount();
  if (_pendingRescanFlags != 0) {
    const uint32 flags = _pendingRescanFlags;
    _pendingRescanFlags = 0;
    ReuploadFiles(flags);
  }
  EndScanSharesBatch();
}

void DodirOruClient::NodeMonitorMessage(const BMessage &msg) {
  int32 opcode;
  if (msg.FindInt32("opcode", &opcode) != B_OK) return;
  if (opcode == B_DEVICE_MOUNTED || opcode == B_DEVICE_UNMOUNTED) {
    // A new volume may bring files (through a link into it); a lost one takes some away.
    const uint32 flags = (opcode == B_DEVICE_MOUNTED) ? RESCAN_CHECK_ADDS : RESCAN_CHECK_REMOVES;
    if (IsScanningShares())
      _pendingRescanFlags |= flags;
    else
      ReuploadFiles(flags);
    return;
  }
  int64 node;
  int32 device;
  if (msg.FindInt64("node", &node) != B_OK || msg.FindInt32("device", &device) != B_OK) return;
  const node_ref nref(device, node);
  BAutolock lock(_lock);
  switch (opcode) {
    case B_ENTRY_CREATED: {
      int64 dir;
      const char *name;
      if (msg.FindInt64("directory", &dir) != B_OK || msg.FindString("name", &name) != B_OK) return;
      NodeCreated(nref, entry_ref(device, dir, name));
      StartFileCountRunner();
      break;
    }
    case B_ENTRY_REMOVED:
      NodeRemoved(nref);
      StartFileCountRunner();
      break;
    case B_ENTRY_MOVED: {
      int64 fromDir, toDir;
      const char *name;
      if (msg.FindInt64("from directory", &fromDir) != B_OK || msg.FindInt64("to directory", &toDir) != B_OK ||
          msg.FindString("name", &name) != B_OK) {
        return;
      }
      const entry_ref to(device, toDir, name);
      BEntry resolved(&to, true);
      if (resolved.InitCheck() != B_OK || !resolved.Exists()) return;
      NodeRemoved(nref);
      if (_watchedDirs.ContainsKey(node_ref(device, toDir))) NodeCreated(nref, to);
      StartFileCountRunner();
      break;
    }
    default:
      break;
  }
}

// ---- the scan thread -------------------------------------------------------------------------

int32 DodirOruClient::ScanSharesThreadFunc(void *client) {
  return static_cast<DodirOruClient *>(client)->ScanSharesThread(false, false);
}
int32 DodirOruClient::CheckRemovesThreadFunc(void *client) {
  return static_cast<DodirOruClient *>(client)->ScanSharesThread(true, false);
}
int32 DodirOruClient::CheckAddsThreadFunc(void *client) {
  return static_cast<DodirOruClient *>(client)->ScanSharesThread(false, true);
}
int32 DodirOruClient::CheckBothThreadFunc(void *client) {
  return static_cast<DodirOruClient *>(client)->ScanSharesThread(true, true);
}

int32 DodirOruClient::ScanSharesThread(bool checkRemoves, bool checkAdds) {
  const thread_id self = find_thread(NULL);
  if (checkRemoves) {
    BAutolock lock(_lock);
    NodeRemoveBatch(true);
    HashtableIterator<node_ref, entry_ref> it(_fileNodes);
    const node_ref *nref;
    entry_ref *ref;
    while (_scanThread.load() == self && it.GetNextKeyAndValue(nref, ref) == B_OK) {
      BEntry entry(ref, true);
      if (entry.InitCheck() != B_OK || !entry.Exists()) {
        const node_ref gone = *nref;  // the table entry goes with the call
        NodeRemoved(gone);
      }
    }
    NodeRemoveBatch(false);
  }

  BMessage notice(DODIRORU_CLIENT_SCAN_FINISHED);
  (void)notice.AddInt32(SCAN_THREAD_FIELD, self);
  if (!checkRemoves || checkAdds) {
    node_ref rootNode;
    BEntry rootEntry;
    status_t result = B_ERROR;
    if (_sharedDir.InitCheck() == B_OK && _sharedDir.GetNodeRef(&rootNode) == B_OK &&
        _sharedDir.GetEntry(&rootEntry) == B_OK) {
      result = AddWatchedDirectory(rootNode, rootEntry, &_scanThread, String(), checkAdds);
    }
    // A stopped scan says nothing of the share: its notice has no verdict.
    if (!checkAdds && _scanThread.load() == self) (void)notice.AddBool("success", result == B_OK);
  }
  {
    BAutolock lock(_lock);
    _retiredTables.reset();  // when no walk took them
  }
  (void)BMessenger(this).SendMessage(&notice);
  return 0;
}

// ---- walking folders -------------------------------------------------------------------------

status_t DodirOruClient::GetDirectory(BDirectory &retDir, const node_ref *optDirNode, const entry_ref &dirEntry,
                                      bool traverse) {
  if (optDirNode != NULL && retDir.SetTo(optDirNode) == B_OK) return B_OK;
  BEntry entry(&dirEntry, traverse);
  node_ref nref;
  if (entry.InitCheck() == B_OK && entry.GetNodeRef(&nref) == B_OK && retDir.SetTo(&nref) == B_OK) return B_OK;
  return (retDir.SetTo(&dirEntry) == B_OK) ? B_OK : B_ERROR;
}

bool DodirOruClient::IsPrivateSettingsPath(const char *resolvedPath) const {
  // The user settings folder and everything below it, and the program's own settings file
  // beside the executable, stay private whatever link leads to them.
  if (_userSettingsDir.path()[0] != '\0' && _IsAtOrBelow(resolvedPath, _userSettingsDir.path())) return true;
  return !_ownSettingsFile.empty() && _ownSettingsFile == resolvedPath;
}

status_t DodirOruClient::AddWatchedDirectory(const node_ref &dirNode, const BEntry &dirEntry,
                                             const std::atomic<thread_id> *optStopSignal,
                                             const String &parentSharePath, bool addsOnly) {
  BAutolock lock(_lock);
  if (_walkDepth++ == 0) {
    _walkedDirs.Clear();
    const std::string exe = platform::ExecutablePath();
    const size_t slash = exe.rfind('/');
    _ownSettingsFile = (slash == std::string::npos) ? std::string() : exe.substr(0, slash + 1) + SETTINGS_FILE_NAME;
    _walkNodePathPrefix = GetFilesNodePath();
  }
  // The pool lives as long as the outermost walk; its workers start with the first folder that
  // has more than one entry.
  std::unique_ptr<ShareScanPool> pool;
  if (_scanPool == NULL) {
    pool.reset(new (std::nothrow) ShareScanPool(PrepareListedEntryFunc, this, GetScanWorkerCount(),
                                                FILE_INFO_COMPRESSION_LEVEL));
    _scanPool = pool.get();
    if (pool) pool->SetListedAheadHook(FolderListedAheadFunc);
    if (pool && _retiredTables) {
      // The share is most likely about as large as it was: room for that many saves growing
      // the tables step by step.
      (void)_sharedFiles.EnsureSize(_retiredTables->sharedFiles.GetNumItems());
      (void)_fileNodes.EnsureSize(_retiredTables->fileNodes.GetNumItems());
      RetiredFileTables *retired = _retiredTables.release();
      if (!pool->AddChore([retired] { delete retired; })) delete retired;
    }
  }
  char name[B_FILE_NAME_LENGTH];
  const status_t r = (_scanPool != NULL && dirEntry.GetName(name) == B_OK)
                         ? WalkDirectory(dirNode, dirEntry, name, optStopSignal, parentSharePath, addsOnly)
                         : B_ERROR;
  if (pool) _scanPool = NULL;
  _walkDepth--;
  return r;
}

status_t DodirOruClient::WalkDirectory(const node_ref &dirNode, const BEntry &dirEntry, const char *folderName,
                                       const std::atomic<thread_id> *optStopSignal,
                                       const String &parentSharePath, bool addsOnly,
                                       ShareScanPool::Folder *optAhead) {
  ShareScanPool *const pool = _scanPool;
  // What was listed ahead is used once the folder is watched, or dropped on any way out.
  struct AheadCloser {
    ShareScanPool *pool;
    ShareScanPool::Folder *folder;
    ~AheadCloser() {
      if (folder != NULL) pool->CloseFolder(folder);
    }
  } aheadCloser = {pool, optAhead};
  entry_ref givenRef;
  (void)dirEntry.GetRef(&givenRef);
  BDirectory dir;
  if (GetDirectory(dir, &dirNode, givenRef, true) != B_OK) return B_ERROR;

  node_ref ownNode;
  entry_ref ownRef;
  BEntry ownEntry;
  if (dir.GetNodeRef(&ownNode) != B_OK || dir.GetEntry(&ownEntry) != B_OK || ownEntry.GetRef(&ownRef) != B_OK)
    return B_ERROR;
  // A folder reached twice (a link to the root, or to a folder already walked) is walked once:
  // by the node it was reached by and by its own node.
  const bool watched = _watchedDirs.ContainsKey(dirNode) || _watchedDirs.ContainsKey(ownNode);
  if (!addsOnly && watched) return B_ERROR;
  // A walk for added files goes through watched folders again, so it keeps its own record
  // of where it has been, or a link to a parent would lead it round for ever.
  if (_walkedDirs.ContainsKey(ownNode) || _walkedDirs.Put(ownNode, true) != B_OK) return B_ERROR;
  if (ownRef == _userSettingsDir || IsPrivateSettingsPath(dir.Path())) return B_ERROR;
  if (!(addsOnly && watched) &&
      watch_node(&ownNode, B_WATCH_DIRECTORY, BMessenger(this), ShareScanPool::GetWatchListing(optAhead)) != B_OK)
    return B_ERROR;

  String sharePath(parentSharePath);
  sharePath += "/";
  sharePath += folderName;
  const WatchedDirData data(ownRef, sharePath);
  if (_watchedDirs.Put(dirNode, data) != B_OK || _watchedDirs.Put(ownNode, data) != B_OK) {
    NARWEN_WARN_OUT_OF_MEMORY;
    return B_ERROR;
  }

  // What was listed before the watch started holds only when the folder has not changed since:
  // every change from now on comes as a node-monitor message.
  ShareScanPool::Folder *ahead = NULL;
  if (optAhead != NULL && ShareScanPool::IsAsListed(optAhead, dir, sharePath)) {
    ahead = optAhead;
    aheadCloser.folder = NULL;
  }
  // A folder without entries has nothing to send.
  const int32 count = (ahead != NULL) ? ShareScanPool::GetCount(ahead) : dir.GetListedEntryCount();
  if (count <= 0) return B_OK;
  MessageRef batch = GetMessageFromPool(PR_COMMAND_SETDATA);
  if (batch() == NULL || batch()->EnsureFieldCount(BATCH_FILE_COUNT) != B_OK) {
    NARWEN_WARN_OUT_OF_MEMORY;
    if (ahead != NULL) pool->CloseFolder(ahead);
    return B_OK;
  }
  if (aheadCloser.folder != NULL) {
    pool->CloseFolder(aheadCloser.folder);
    aheadCloser.folder = NULL;
  }
  // The pool's threads prepare the entries ahead; they are applied here one by one, in the
  // folder's order, exactly as if this thread had prepared each in turn.
  ShareScanPool::Folder *const folder =
      (ahead != NULL) ? pool->AdoptFolder(ahead) : pool->OpenFolder(dir, sharePath, count);
  if (folder == NULL) {
    NARWEN_WARN_OUT_OF_MEMORY;
    return B_OK;
  }
  struct Closer {
    ShareScanPool *pool;
    ShareScanPool::Folder *folder;
    ~Closer() { pool->CloseFolder(folder); }
  } closer = {pool, folder};
  const thread_id self = find_thread(NULL);
  int32 inBatch = 0;
  for (int32 i = 0; i < count; i++) {
    if (optStopSignal != NULL && optStopSignal->load() != self) return B_ERROR;
    PreparedEntry &e = pool->Take(folder, i);
    if (e.kind == PreparedEntry::PREPARED_FOLDER) {
      // Named as it appears in the share: a linked folder by the link's name.
      (void)WalkDirectory(e.ownNode, e.target, e.ref.name, optStopSignal, sharePath, addsOnly,
                          pool->TakeAhead(folder, i));
      continue;
    }
    if (e.kind != PreparedEntry::PREPARED_FILE) continue;
    // The tables are far larger than the caches: the next file's places in them are fetched
    // while this one is applied.
    const PreparedEntry *next = ShareScanPool::Peek(folder, i + 1);
    if (next != NULL && next->kind == PreparedEntry::PREPARED_FILE) {
      _sharedFiles.PrefetchSlot(next->fileNameHash);
      _fileNodes.PrefetchSlot(next->ownNodeHash);
    }
    if (addsOnly && _sharedFiles.GetValueWithHash(e.fileNameHash, e.fileName) != NULL) continue;
    if (!e.recordReady) continue;
    // One name is one node on the server: the record shown is the first file's, the one that
    // downloads of that name are served from.
    // RefFilename, looking the name up once: most names are new, and a name met again keeps
    // the first file's entry with one more in its count. The prepared name and references are
    // not needed after this, so new entries take them over.
    bool firstOfName = false;
    CountedEntryRef *counted = _sharedFiles.GetOrPutMovingWithHash(
        e.fileNameHash, std::move(e.fileName), CountedEntryRef(std::move(e.refCopy), 1, e.size), &firstOfName);
    if (counted != NULL && !firstOfName) counted->count++;
    // A node met again (a second link to it) is known by the newest reference.
    bool newNode = false;
    entry_ref *stored = _fileNodes.GetOrPutMovingWithHash(e.ownNodeHash, node_ref(e.ownNode), std::move(e.ref), &newNode);
    if (stored != NULL && !newNode) *stored = std::move(e.ref);
    if (!firstOfName || e.packed() == NULL) continue;
    if (e.nodePathPrefix != GetFilesNodePath() || !e.field.IsValid()) {
      // Prepared under another node path (or not at all, out of memory): made here.
      String nodePath(GetFilesNodePath());
      nodePath += counted->ref.name;
      if (e.field.SetTo(nodePath, e.packed) != B_OK) continue;
    }
    if (batch()->AddPreparedField(e.field) != B_OK) continue;
    if (++inBatch == BATCH_FILE_COUNT) {
      SendMessageToSessions(batch, false);
      inBatch = 0;
      batch = GetMessageFromPool(PR_COMMAND_SETDATA);
      if (batch() == NULL || batch()->EnsureFieldCount(BATCH_FILE_COUNT) != B_OK) {
        NARWEN_WARN_OUT_OF_MEMORY;
        return B_OK;
      }
    }
  }
  if (batch()->HasNames()) SendMessageToSessions(batch, false);
  return B_OK;
}

void DodirOruClient::FolderListedAheadFunc(void *client, const BDirectory &dir) {
  static_cast<const DodirOruClient *>(client)->FolderListedAhead(dir);
}

void DodirOruClient::PrepareListedEntryFunc(void *client, const BDirectory &dir, const String &sharePath, int32 index,
                                            PreparedEntry &out, ScanWorkerTools &tools) {
  static_cast<const DodirOruClient *>(client)->PrepareListedEntry(dir, sharePath, index, out, tools);
}

void DodirOruClient::PrepareListedEntry(const BDirectory &dir, const String &sharePath, int32 index,
                                        PreparedEntry &out, ScanWorkerTools &tools) const {
  out.Clear();
  BEntry entry;
  struct stat own;
  if (dir.GetListedEntry(index, &entry, &own) != B_OK || entry.GetRef(&out.ref) != B_OK) return;
  // Links are followed; any other entry is already what it names.
  BEntry followed;
  const bool isLink = S_ISLNK(own.st_mode);
  struct stat st = own;
  if (isLink && (followed.SetTo(&out.ref, true) != B_OK || followed.GetStat(&st) != B_OK)) return;
  const BEntry &target = isLink ? followed : entry;
  if (S_ISDIR(st.st_mode)) {
    if (entry.GetNodeRef(&out.ownNode) != B_OK) return;
    out.target = target;
    out.kind = PreparedEntry::PREPARED_FOLDER;
    return;
  }
  if (!S_ISREG(st.st_mode)) return;
  out.kind = PreparedEntry::PREPARED_FILE;
  out.fileName = out.ref.name;
  // The entry's own node is the one node monitoring names when the entry goes.
  out.ownNode = node_ref((int32)own.st_dev, (int64)own.st_ino);
  out.fileNameHash = Hashtable<String, CountedEntryRef>::ComputeHash(out.fileName);
  out.ownNodeHash = Hashtable<node_ref, entry_ref>::ComputeHash(out.ownNode);
  MessageRef info;
  // The record is only flattened and compressed here, so a plain one is refilled each time.
  out.recordReady = PrepareSharedFile(target, sharePath, info, out.size, tools.types, &tools.plainRecord);
  if (!out.recordReady) return;
  out.packed = DeflateMessage(info, tools.codec, true);
  out.refCopy = out.ref;
  if (out.packed() != NULL && _walkNodePathPrefix != NULL) {
    String nodePath(_walkNodePathPrefix);
    nodePath += out.fileName;
    out.nodePathPrefix = _walkNodePathPrefix;
    (void)out.field.SetTo(nodePath, out.packed);
  }
}

bool DodirOruClient::PrepareSharedFile(const BEntry &followed, const String &sharePath, MessageRef &retInfo,
                                       int64 &retSize, TypeAttributeTable &types, MessageRef *optPlainRecord) const {
  if (IsPrivateSettingsPath(followed.Path())) return false;
  return BuildFileInfo(retInfo, followed, sharePath, retSize, types, optPlainRecord) == B_OK;
}

status_t DodirOruClient::GetFileInfo(MessageRef &retInfo, const entry_ref &fileEntry, const node_ref &,
                                     const String &sharePath, int64 &retSize) {
  return BuildFileInfo(retInfo, BEntry(&fileEntry, true), sharePath, retSize, _typeAttributes);
}

status_t DodirOruClient::BuildFileInfo(MessageRef &retInfo, const BEntry &followed, const String &sharePath,
                                       int64 &retSize, TypeAttributeTable &types, MessageRef *optPlainRecord) {
  if (followed.InitCheck() != B_OK) return B_ERROR;
  BFile file(&followed, B_READ_ONLY);
  struct stat st;
  if (file.InitCheck() != B_OK || file.GetStat(&st) != B_OK) return B_ERROR;
  const off_t size = st.st_size;
  const int32 modTime = (int32)st.st_mtime;
  const uint32 prefixLen = (uint32)strlen(SHARE_PATH_PREFIX);
  const String path = sharePath.StartsWith(SHARE_PATH_PREFIX) ? sharePath.Substring(prefixLen) : String();

  char kind[B_MIME_TYPE_LENGTH];
  BNodeInfo nodeInfo(&file);
  const bool hasKind = (nodeInfo.InitCheck() == B_OK && nodeInfo.GetType(kind) == B_OK && kind[0] != '\0');
  // Most files carry few attributes or none: one listing saves asking for each in turn.
  std::vector<std::string> present;
  if (hasKind) {
    char attrName[B_ATTR_NAME_LENGTH];
    while (file.GetNextAttrName(attrName) == B_OK) present.push_back(attrName);
  }

  // A record of the four plain fields has the same fields, in the same order, as the one made
  // before it: the caller's may be refilled in place, flattening as a new one would.
  const bool plain = present.empty();
  MessageRef *const reuse = plain ? optPlainRecord : NULL;
  if (reuse != NULL && (*reuse)() != NULL && (*reuse)()->HasName(_KIND_FIELD) == hasKind) {
    Message &m = *(*reuse)();
    if (m.ReplaceInt64(false, _SIZE_FIELD, (int64)size) == B_OK && m.ReplaceInt32(false, _MODIFIED_FIELD, modTime) == B_OK &&
        m.ReplaceString(false, _PATH_FIELD, path) == B_OK &&
        (!hasKind || m.ReplaceString(false, _KIND_FIELD, String(kind)) == B_OK)) {
      retInfo = *reuse;
      retSize = (int64)size;
      return B_OK;
    }
    reuse->Reset();  // not refilled whole: made anew below
  }

  MessageRef info = GetMessageFromPool(0);
  if (info() == NULL) return B_ERROR;
  Message &m = *info();
  (void)m.AddInt64(_SIZE_FIELD, (int64)size);
  (void)m.AddInt32(_MODIFIED_FIELD, modTime);
  (void)m.AddString(_PATH_FIELD, path);
  if (hasKind) {
    (void)m.AddString(_KIND_FIELD, kind);
    if (!present.empty()) {
      auto has = [&present](const char *name) { return std::find(present.begin(), present.end(), name) != present.end(); };
      AddTypeAttributes(m, file, kind, has, types);
      std::string value;
      if (has("BEOS:ICON") && _ReadWholeAttribute(file, "BEOS:ICON", 'VICN', value))
        (void)m.AddData("kelvaraz:Vector Icon", 'VICN', value.data(), (uint32)value.size());
      // This platform keeps no per-file icons, so there is never a mini icon to publish.
      if (has("Kelvara:Info") && _ReadWholeAttribute(file, "Kelvara:Info", B_STRING_TYPE, value))
        (void)m.AddString("kelvara:Info", String(value.data(), (uint32)value.size()));
    }
  }
  if (reuse != NULL) *reuse = info;
  retInfo = info;
  retSize = (int64)size;
  return B_OK;
}

void DodirOruClient::AddTypeAttributes(Message &info, const BNode &node, const char *kind,
                                       const std::function<bool(const char *)> &isPresent, TypeAttributeTable &types) {
  // The descriptions of a type are read once and kept: a share holds many files of few types.
  auto found = types.find(kind);
  if (found == types.end()) {
    std::vector<std::pair<std::string, uint32> > attrs;
    BMessage desc;
    if (BMimeType(kind).GetAttrInfo(&desc) == B_OK) {
      const char *attrName;
      int32 attrType;
      for (int32 i = 0; desc.FindString("attr:name", i, &attrName) == B_OK &&
                        desc.FindInt32("attr:type", i, &attrType) == B_OK;
           i++)
        attrs.push_back(std::make_pair(std::string(attrName), (uint32)attrType));
    }
    found = types.insert(std::make_pair(std::string(kind), attrs)).first;
  }
  for (const auto &a : found->second) {
    if (!_IsPublishedAttributeType(a.second) || !isPresent(a.first.c_str())) continue;
    attr_info ai;
    if (node.GetAttrInfo(a.first.c_str(), &ai) != B_OK || ai.type != a.second) continue;
    // One spare byte so that a string cut at the cap still ends.
    char value[ATTRIBUTE_VALUE_CAP + 1];
    const ssize_t got = node.ReadAttr(a.first.c_str(), a.second, 0, value, ATTRIBUTE_VALUE_CAP);
    if (got <= 0) continue;
    value[got] = '\0';
    (void)info.AddData(a.first.c_str(), a.second, value, (uint32)got);
  }
}

// ---- node monitoring ---------------------------------------------------------------------------

void DodirOruClient::NodeCreated(const node_ref &node, const entry_ref &entryRef) {
  BAutolock lock(_lock);
  const WatchedDirData *parent = _watchedDirs.GetValue(node_ref(entryRef.device, entryRef.directory));
  if (parent == NULL) return;
  const String parentSharePath = parent->sharePath;
  BEntry followed(&entryRef, true);
  if (followed.InitCheck() != B_OK || !followed.Exists()) return;  // also a link that leads nowhere
  if (followed.IsDirectory()) {
    (void)AddWatchedDirectory(node, followed, NULL, parentSharePath, false);
    return;
  }
  if (!followed.IsFile()) return;
  MessageRef info;
  // The entry's own node is the one node monitoring names when the entry goes.
  node_ref fileNode;
  int64 size;
  if (BEntry(&entryRef, false).GetNodeRef(&fileNode) != B_OK ||
      !PrepareSharedFile(followed, parentSharePath, info, size, _typeAttributes))
    return;
  const String fileName(entryRef.name);
  const bool firstOfName = !_sharedFiles.ContainsKey(fileName);
  RefFilename(fileName, entryRef, size);
  (void)_fileNodes.Put(fileNode, entryRef);
  if (firstOfName) PublishFileRecord(fileName, info);
}

void DodirOruClient::PublishFileRecord(const String &fileName, const MessageRef &info) {
  String nodePath(GetFilesNodePath());
  nodePath += fileName;
  // The record goes at once while a removal of the same name may still wait in the slow queue
  // (a file moved between two shared folders): that removal would overtake it and take the
  // file off the server, so it is taken back first.
  WithdrawPendingRemoval(nodePath);
  SetDataNodeValue(nodePath(), info);
}

void DodirOruClient::WithdrawPendingRemoval(const String &nodePath) {
  String key(nodePath);
  EscapeRegexTokens(key);
  auto withdraw = [&key](Message &removal) {
    const char *k;
    for (uint32 i = 0; removal.FindString(PR_NAME_KEYS, i, &k) == B_OK;) {
      if (key == k)
        (void)removal.RemoveData(PR_NAME_KEYS, i);
      else
        i++;
    }
  };
  if (_nodeRemovalBatch() != NULL) withdraw(*_nodeRemovalBatch());
  BAutolock sendLock(_sendLock);
  for (uint32 i = 0; i < _lowPriorityQueue.GetNumItems();) {
    Message *m = _lowPriorityQueue[i]();
    if (m != NULL && m->what == PR_COMMAND_REMOVEDATA) {
      withdraw(*m);
      // A removal without paths must not go at all.
      if (!m->HasName(PR_NAME_KEYS)) {
        (void)_lowPriorityQueue.RemoveItemAt(i);
        continue;
      }
    }
    i++;
  }
}

void DodirOruClient::NodeRemoved(const node_ref &node) {
  BAutolock lock(_lock);
  if (_watchedDirs.ContainsKey(node)) {
    RemoveWatchedDirectory(node);
    return;
  }
  entry_ref ref;
  if (_fileNodes.Remove(node, ref) != B_OK) return;
  const String fileName(ref.name);
  UnrefFilename(fileName);
  CountedEntryRef *left = _sharedFiles.GetValue(fileName);
  if (left != NULL) {
    // Another shared file has the name: the node stays. When the one it described went, the
    // next file of that name takes its place, and its record replaces the old one.
    if (left->ref == ref) AdvertiseNextFileOfName(fileName, *left);
    return;
  }
  if (_linkThread == NULL) return;
  if (_nodeRemovalBatch() == NULL) {
    _nodeRemovalBatch = GetMessageFromPool(PR_COMMAND_REMOVEDATA);
    if (_nodeRemovalBatch() == NULL) {
      NARWEN_WARN_OUT_OF_MEMORY;
      return;
    }
  }
  String key(GetFilesNodePath());
  key += fileName;
  // The server matches the path as a pattern; escaped, it names this file only.
  EscapeRegexTokens(key);
  (void)_nodeRemovalBatch()->AddString(PR_NAME_KEYS, key);
  if (_nodeRemovalBatchDepth == 0 || _nodeRemovalBatch()->GetNumValuesInName(PR_NAME_KEYS) > REMOVAL_BATCH_KEYS) {
    SendMessageToSessions(_nodeRemovalBatch, false);
    _nodeRemovalBatch.Reset();
  }
}

void DodirOruClient::AdvertiseNextFileOfName(const String &fileName, CountedEntryRef &counted) {
  HashtableIterator<node_ref, entry_ref> it(_fileNodes);
  const node_ref *nref;
  entry_ref *ref;
  while (it.GetNextKeyAndValue(nref, ref) == B_OK) {
    if (strcmp(ref->name ? ref->name : "", fileName()) != 0) continue;
    const WatchedDirData *folder = _watchedDirs.GetValue(node_ref(ref->device, ref->directory));
    MessageRef info;
    int64 size;
    if (folder == NULL || GetFileInfo(info, *ref, *nref, folder->sharePath, size) != B_OK) continue;
    counted.ref = *ref;
    counted.size = size;
    if (_linkThread != NULL) PublishFileRecord(fileName, info);
    return;
  }
}

void DodirOruClient::NodeRemoveBatch(bool begin) {
  BAutolock lock(_lock);
  if (begin) {
    _nodeRemovalBatchDepth++;
  } else if (--_nodeRemovalBatchDepth == 0 && _nodeRemovalBatch() != NULL) {
    SendMessageToSessions(_nodeRemovalBatch, false);
    _nodeRemovalBatch.Reset();
  }
}

void DodirOruClient::RemoveWatchedDirectory(const node_ref &dirNode) {
  BAutolock lock(_lock);
  WatchedDirData data;
  if (_watchedDirs.Remove(dirNode, data) != B_OK) return;
  // The folder is entered under the node it was reached by and under its own; both go. What
  // it held is found in the tables rather than on disk, so that a folder moved out of the
  // share (no longer where its reference says) takes its files off the server as well.
  Hashtable<node_ref, bool> nodes;
  (void)nodes.Put(dirNode, true);
  {
    HashtableIterator<node_ref, WatchedDirData> it(_watchedDirs);
    const node_ref *k;
    WatchedDirData *v;
    while (it.GetNextKeyAndValue(k, v) == B_OK) {
      if (v->ref == data.ref) (void)nodes.Put(*k, true);
    }
  }
  for (HashtableIterator<node_ref, bool> it(nodes); it.PeekNextKey() != NULL; (void)it.GetNextKey()) {
    const node_ref n = *it.PeekNextKey();
    (void)_watchedDirs.Remove(n);
    (void)watch_node(&n, B_STOP_WATCHING, this);
  }
  NodeRemoveBatch(true);
  Queue<node_ref> children;
  {
    HashtableIterator<node_ref, entry_ref> it(_fileNodes);
    const node_ref *k;
    entry_ref *v;
    while (it.GetNextKeyAndValue(k, v) == B_OK) {
      if (nodes.ContainsKey(node_ref(v->device, v->directory))) (void)children.AddTail(*k);
    }
  }
  {
    HashtableIterator<node_ref, WatchedDirData> it(_watchedDirs);
    const node_ref *k;
    WatchedDirData *v;
    while (it.GetNextKeyAndValue(k, v) == B_OK) {
      if (nodes.ContainsKey(node_ref(v->ref.device, v->ref.directory))) (void)children.AddTail(*k);
    }
  }
  for (uint32 i = 0; i < children.GetNumItems(); i++) NodeRemoved(children[i]);
  NodeRemoveBatch(false);
}

void DodirOruClient::RefFilename(const String &fileName, const entry_ref &ref, int64 size) {
  BAutolock lock(_lock);
  CountedEntryRef *c = _sharedFiles.GetValue(fileName);
  if (c != NULL)
    c->count++;
  else
    (void)_sharedFiles.Put(fileName, CountedEntryRef(ref, 1, size));
}

void DodirOruClient::UnrefFilename(const String &fileName) {
  BAutolock lock(_lock);
  CountedEntryRef *c = _sharedFiles.GetValue(fileName);
  if (c == NULL) return;
  if (c->count <= 1)
    (void)_sharedFiles.Remove(fileName);
  else
    c->count--;
}

void DodirOruClient::UnwatchAllDirs() {
  BAutolock lock(_lock);
  for (HashtableIterator<node_ref, WatchedDirData> it(_watchedDirs); it.PeekNextKey() != NULL; (void)it.GetNextKey())
    (void)watch_node(it.PeekNextKey(), B_STOP_WATCHING, this);
  _watchedDirs.Clear();
  if (_retireTables && !_retiredTables && _fileNodes.GetNumItems() + _sharedFiles.GetNumItems() > 0) {
    _retiredTables.reset(new (std::nothrow) RetiredFileTables);
    if (_retiredTables) {
      _retiredTables->sharedFiles.SwapContents(_sharedFiles);
      _retiredTables->fileNodes.SwapContents(_fileNodes);
    }
  }
  _fileNodes.Clear();
  _sharedFiles.Clear();
}

}  // namespace kelvara
