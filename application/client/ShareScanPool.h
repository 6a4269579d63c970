// Threads that prepare the entries of the folders a share walk goes through (status, type,
// attributes, the compressed record), ahead of the walk, so that the walking thread only has
// to apply each prepared entry, in the folder's order, to the tables and the batches.
//
// The walking thread opens a folder once it has its list and then takes the entries one by one,
// in order; an entry that no worker has reached yet it prepares itself, so the walk goes on (more
// slowly) when no worker could be started. Workers never touch the client's tables, lock or
// queues: what they make stays in the entry until the walk takes it, and an entry the walk does
// not take (it was stopped, or left the folder early) is thrown away when the folder closes.
// Preparation runs at most LOOKAHEAD entries ahead of the walk in each open folder, which
// bounds the memory held by prepared records however large a folder is.
//
// So that the workers need not wait at the start of every folder, a sub-folder that lies ahead
// of the walk in an open folder is listed early ("ahead") and its first entries prepared; at
// most AHEAD_FOLDERS such folders exist at a time. The walk, once it has started watching the
// folder, keeps what was prepared only when the folder's status is still the one taken before
// it was listed (see IsAsListed); otherwise it lists the folder afresh.
#ifndef APPLICATION_CLIENT_SHARESCANPOOL_H
#define APPLICATION_CLIENT_SHARESCANPOOL_H

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "narwen/message/Message.h"
#include "narwen/util/String.h"
#include "narwen/zlib/ZLibCodec.h"
#include "platform/kernel/OS.h"
#include "platform/storage/Directory.h"
#include "platform/storage/Entry.h"
#include "platform/storage/NodeMonitor.h"
#include "platform/storage/NodeRef.h"

namespace kelvara {

// The attribute names and types that each MIME type describes, as read once.
typedef std::map<std::string, std::vector<std::pair<std::string, uint32> > > TypeAttributeTable;

// One listed entry of a folder, as a worker found it.
struct PreparedEntry {
  enum Kind { PREPARED_NOTHING, PREPARED_FOLDER, PREPARED_FILE };

  PreparedEntry()
      : kind(PREPARED_NOTHING), recordReady(false), size(0), fileNameHash(0), ownNodeHash(0), nodePathPrefix(NULL) {}
  void Clear();

  Kind kind;           // nothing: gone, unreadable, or neither a folder nor a file
  entry_ref ref;       // the entry as listed in its folder
  node_ref ownNode;    // the entry's own node (a link's, not what it leads to)
  BEntry target;       // a folder: the folder it leads to (links followed)
  bool recordReady;    // a file: its record could be read and it is not private
  int64 size;          // a file: its size
  narwen::String fileName;
  narwen::MessageRef packed;  // a file: its compressed record, when compressing worked
  // A file, made here so that the walk need not make them while it holds the client's lock:
  // a second copy of ref (one goes into each file table), the tables' hashes of fileName and
  // ownNode, and the batch field of the packed record under its node path, whose prefix (one
  // of the client's constant texts) the walk compares with its own.
  entry_ref refCopy;
  uint32 fileNameHash;
  uint32 ownNodeHash;
  const char *nodePathPrefix;
  narwen::PreparedMessageField field;
};

// What one thread prepares with: a codec of its own, its own copy of the type descriptions, and
// the record it refills for each file that has only the plain fields.
struct ScanWorkerTools {
  explicit ScanWorkerTools(int32 level) : codec(level) {}
  narwen::ZLibCodec codec;
  TypeAttributeTable types;
  narwen::MessageRef plainRecord;
};

class ShareScanPool {
 public:
  // Prepares entry index of the listed folder dir, whose share path is sharePath, into out.
  typedef void (*PrepareFunc)(void *cookie, const BDirectory &dir, const narwen::String &sharePath, int32 index,
                              PreparedEntry &out, ScanWorkerTools &tools);

  // Called (with the pool's cookie) on the worker that listed dir ahead, before the walk can
  // take it.
  typedef void (*ListedAheadFunc)(void *cookie, const BDirectory &dir);

  enum { LOOKAHEAD = 128, AHEAD_FOLDERS = 3 };

  // Up to maxWorkers threads are started (at low priority) when the first folder of more than
  // one entry opens; level is the compression level of every thread's codec.
  ShareScanPool(PrepareFunc prepare, void *cookie, int32 maxWorkers, int32 level);
  // Stops and collects the workers. Every folder must be closed.
  ~ShareScanPool();

  class Folder;
  // A listed folder of count (> 0) entries; dir and sharePath must stay as they are until it
  // is closed.
  Folder *OpenFolder(const BDirectory &dir, const narwen::String &sharePath, int32 count);
  // The prepared entry at index: indices are taken in order, from 0, each once. The entry is
  // the caller's until it takes the next index or closes the folder.
  PreparedEntry &Take(Folder *folder, int32 index);
  // The entry at index when it is prepared already (it stays as it is until taken), else null:
  // the walk looks at the next entry while it applies the one before.
  static const PreparedEntry *Peek(const Folder *folder, int32 index);
  // No more of its entries are prepared; waits for those under way and frees the folder (and
  // the folders listed ahead for its entries that were not taken).
  void CloseFolder(Folder *folder);

  // For the entry just taken at index (a folder): the folder listed ahead for it, now the
  // caller's, or null when there is none. The caller must adopt or close what it gets.
  Folder *TakeAhead(Folder *folder, int32 index);
  // True when the folder dir (opened by the walk, which now watches it) is the one that ahead
  // was listed from, unchanged since, with share path sharePath.
  static bool IsAsListed(const Folder *ahead, const BDirectory &dir, const narwen::String &sharePath);
  // An ahead folder becomes an open folder, as OpenFolder would make it (its entries are those
  // of its own listing); returns it.
  Folder *AdoptFolder(Folder *ahead);
  static int32 GetCount(const Folder *folder);
  // The entries of an ahead folder as listed for its watch (see watch_node), or null.
  static BWatchListing *GetWatchListing(Folder *ahead);

  // A folder modified less than this long before it is listed is not listed ahead: a change
  // made later within the file system's clock step would leave its modification time as it was.
  // (The same step as a watch's listing allows for.)
  static const bigtime_t SETTLED_MICROS = BWatchListing::SETTLED_MICROS;

  // A chore with no order among the entries (freeing what an earlier scan left): a worker runs
  // it as soon as one is free, or the pool does when it ends. Returns false, running nothing,
  // when it cannot be kept (the caller then runs it).
  bool AddChore(const std::function<void()> &chore);

  // Set before the first folder opens.
  void SetListedAheadHook(ListedAheadFunc hook) { _listedAhead = hook; }

  // The number of workers running (tests).
  int32 GetWorkerCount() const { return (int32)_workers.size(); }

  // The number of workers a walk gets on this machine.
  static int32 GetDefaultWorkerCount();

 private:
  ShareScanPool(const ShareScanPool &);
  ShareScanPool &operator=(const ShareScanPool &);

  static int32 WorkerThreadFunc(void *pool);
  void WorkerLoop(ScanWorkerTools &tools);
  void StartWorkers();
  // An open folder with an entry to prepare, the newest first (its entries are needed first);
  // call with _mutex held.
  Folder *FindWork() const;
  // Claims the next entry of folder to prepare, or -1 when there is none now.
  static int32 Claim(Folder *folder);
  void Prepare(Folder *folder, int32 index, ScanWorkerTools &tools);
  // Lets workers prepare up to LOOKAHEAD entries ahead of index.
  void Release(Folder *folder, int32 index);
  void WaitDone(Folder *folder, int32 index);
  // Claims a folder entry of an open folder to list ahead (under _mutex); false when none.
  bool ClaimAheadCandidate(Folder *&parent, int32 &index);
  // Lists the claimed entry's folder and hands it to the slot (or marks the slot declined).
  void ListAhead(Folder *parent, int32 index);

  PrepareFunc _prepare;
  ListedAheadFunc _listedAhead;
  void *_cookie;
  int32 _maxWorkers;
  int32 _level;
  bool _started;
  ScanWorkerTools _ownTools;  // the walking thread's, for entries it prepares itself

  std::mutex _mutex;
  std::condition_variable _workCondition;  // workers wait for entries to prepare
  std::condition_variable _doneCondition;  // the walk waits for an entry, a close for workers
  std::vector<Folder *> _open;             // open folders, oldest first (under _mutex)
  std::vector<Folder *> _ahead;            // folders listed ahead, oldest first (under _mutex)
  // Listed or being listed ahead, not yet taken (changed under _mutex; read without it too).
  std::atomic<int32> _aheadCount;
  // Set when a folder entry may have become one to list ahead; a worker then lists it before
  // it prepares more entries, so that the walk finds the next folder listed.
  std::atomic<bool> _aheadWanted;
  std::vector<std::function<void()> > _chores;  // under _mutex
  bool _stopping;                          // under _mutex
  std::atomic<int32> _idleWorkers;
  std::atomic<uint32> _generation;  // changes whenever entries become claimable
  std::vector<thread_id> _workers;
};

}  // namespace kelvara

#endif
