#include "application/client/ShareScanPool.h"

#include <time.h>

#include <algorithm>
#include <memory>
#include <new>
#include <thread>

namespace kelvara {

namespace {

// Preparing an entry (its status, type, record and compression) costs several times what the
// walking thread spends applying it: a share of 100,000 files still gained from ten over six,
// and the walking thread would then wait for little more.
const int32 MAX_DEFAULT_WORKERS = 10;

// How long the walk waits for an entry a worker has in hand, and a worker for new work, before
// they sleep: a wake-up costs more than that, and the walk opens its next folder within it.
const bigtime_t WAIT_SPIN_MICROS = 200;
const bigtime_t IDLE_SPIN_MICROS = 2000;

inline void _Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

// Spins until done() or for about micros microseconds; true when done() held.
template <class Done>
bool _SpinUntil(Done done, bigtime_t micros) {
  const bigtime_t until = system_time() + micros;
  for (;;) {
    for (int32 i = 0; i < 64; i++) {
      if (done()) return true;
      _Pause();
    }
    if (system_time() >= until) return done();
  }
}

}  // namespace

void PreparedEntry::Clear() {
  kind = PREPARED_NOTHING;
  ref = entry_ref();
  ownNode = node_ref();
  target.Unset();
  recordReady = false;
  size = 0;
  fileName.Clear();
  packed.Reset();
  refCopy = entry_ref();
  fileNameHash = 0;
  ownNodeHash = 0;
  nodePathPrefix = NULL;
  field.Reset();
}

// One open folder (or one listed ahead): its entries are claimed in order (next), up to limit,
// and prepared into a ring of slots, entry i into slot i % ring.
class ShareScanPool::Folder {
 public:
  // What is known of a prepared entry that is a folder, for listing it ahead.
  enum AheadState {
    AHEAD_NONE,      // not a folder, or not prepared yet
    AHEAD_CANDIDATE, // a folder not taken yet, not listed ahead
    AHEAD_LISTING,   // a worker is listing it
    AHEAD_READY,     // listed: ahead holds it
    AHEAD_DECLINED,  // not listed ahead; the walk lists it itself
    AHEAD_TAKEN      // the walk has taken the entry
  };
  struct Slot {
    Slot() : done(0), aheadState(AHEAD_NONE), ahead(NULL) {}
    std::atomic<int32> done;  // 1 once the entry is prepared
    std::atomic<int32> aheadState;
    Folder *ahead;            // written before aheadState becomes AHEAD_READY
    PreparedEntry entry;
  };

  Folder(const BDirectory &d, const narwen::String &p, int32 c)
      : dir(d), sharePath(p), count(c), ring(std::min<int32>(c, LOOKAHEAD)), slots(new (std::nothrow) Slot[ring]),
        next(0), limit(ring), taken(0), aheadCursor(0), users(0), walkWaiting(false) {}
  // A folder listed ahead keeps its own folder object and share path.
  Folder(std::unique_ptr<BDirectory> d, const narwen::String &p, int32 c, const struct stat &st)
      : ownDir(std::move(d)), ownSharePath(p), listedStat(st), dir(*ownDir), sharePath(ownSharePath), count(c),
        ring(std::min<int32>(c, LOOKAHEAD)), slots(new (std::nothrow) Slot[ring]), next(0), limit(ring), taken(0),
        aheadCursor(0), users(0), walkWaiting(false) {}

  Slot &SlotOf(int32 index) { return slots[index % ring]; }

  std::unique_ptr<BDirectory> ownDir;  // listed ahead only
  const narwen::String ownSharePath;   // listed ahead only
  struct stat listedStat;              // listed ahead only: the folder's status before listing
  BWatchListing watchListing;          // listed ahead only: for the folder's watch
  const BDirectory &dir;
  const narwen::String &sharePath;
  const int32 count;
  const int32 ring;
  std::unique_ptr<Slot[]> slots;
  std::atomic<int32> next;   // the next entry to claim
  std::atomic<int32> limit;  // entries below it may be claimed; written by the walk only
  std::atomic<int32> taken;  // entries the walk has taken; written by the walk only
  int32 aheadCursor;         // entries below it were looked at for listing ahead (under the pool's mutex)
  // Workers preparing entries of this folder or listing ahead for it (changed under the pool's
  // mutex; read without it too).
  std::atomic<int32> users;
  std::atomic<bool> walkWaiting;
};

int32 ShareScanPool::GetDefaultWorkerCount() {
  const unsigned cores = std::thread::hardware_concurrency();
  return (cores <= 1) ? 0 : std::min<int32>((int32)cores - 1, MAX_DEFAULT_WORKERS);
}

ShareScanPool::ShareScanPool(PrepareFunc prepare, void *cookie, int32 maxWorkers, int32 level)
    : _prepare(prepare),
      _listedAhead(NULL),
      _cookie(cookie),
      _maxWorkers(std::max<int32>(0, maxWorkers)),
      _level(level),
      _started(false),
      _ownTools(level),
      _aheadCount(0),
      _aheadWanted(false),
      _stopping(false),
      _idleWorkers(0),
      _generation(0) {}

ShareScanPool::~ShareScanPool() {
  {
    std::lock_guard<std::mutex> lock(_mutex);
    _stopping = true;
    _workCondition.notify_all();
  }
  for (thread_id t : _workers) {
    status_t ignored;
    (void)wait_for_thread(t, &ignored);
  }
  for (const std::function<void()> &chore : _chores) chore();
}

bool ShareScanPool::AddChore(const std::function<void()> &chore) {
  std::lock_guard<std::mutex> lock(_mutex);
  try {
    _chores.push_back(chore);
  } catch (const std::bad_alloc &) {
    return false;
  }
  _generation++;
  if (_idleWorkers.load() > 0) _workCondition.notify_all();
  return true;
}

void ShareScanPool::StartWorkers() {
  _started = true;
  for (int32 i = 0; i < _maxWorkers; i++) {
    // Like the scan itself, its helpers must not crowd out the window or the link.
    const thread_id t = spawn_thread(WorkerThreadFunc, "shares scan worker", B_LOW_PRIORITY, this);
    if (t < 0) break;
    if (resume_thread(t) != B_OK) {
      (void)kill_thread(t);
      break;
    }
    _workers.push_back(t);
  }
}

int32 ShareScanPool::WorkerThreadFunc(void *pool) {
  ShareScanPool *p = static_cast<ShareScanPool *>(pool);
  ScanWorkerTools tools(p->_level);
  p->WorkerLoop(tools);
  return 0;
}

void ShareScanPool::WorkerLoop(ScanWorkerTools &tools) {
  std::unique_lock<std::mutex> lock(_mutex);
  while (!_stopping) {
    if (!_chores.empty()) {
      // One worker takes a chore while the others go on with the entries.
      const std::function<void()> chore = _chores.back();
      _chores.pop_back();
      lock.unlock();
      chore();
      lock.lock();
      continue;
    }
    Folder *folder = NULL;
    {
      Folder *parent;
      int32 index;
      // Listing the next folder comes first when one is wanted: the walk would wait for it,
      // while the entries it needs next are most likely prepared already. Otherwise a folder
      // is listed ahead only when no entry waits to be prepared.
      const bool wantedFirst = _aheadWanted.exchange(false) && ClaimAheadCandidate(parent, index);
      if (wantedFirst) _aheadWanted.store(true);  // there may be another
      else folder = FindWork();
      if (wantedFirst || (folder == NULL && ClaimAheadCandidate(parent, index))) {
        lock.unlock();
        ListAhead(parent, index);
        lock.lock();
        if (--parent->users == 0) _doneCondition.notify_all();
        continue;
      }
    }
    if (folder == NULL && !_stopping) {
      // The walk opens the next folder soon after it closed the last: a worker that looks
      // again for a short while needs no wake-up for it.
      const uint32 seen = _generation.load();
      lock.unlock();
      (void)_SpinUntil([this, seen] { return _generation.load() != seen; }, IDLE_SPIN_MICROS);
      lock.lock();
      folder = FindWork();
    }
    if (folder == NULL && !_chores.empty()) continue;
    if (folder == NULL) {
      // Counted as idle before looking once more: an entry released meanwhile is either seen
      // here or its release sees this worker idle and wakes it.
      _idleWorkers++;
      if (FindWork() == NULL && _chores.empty() && !_stopping) _workCondition.wait(lock);
      _idleWorkers--;
      continue;
    }
    folder->users++;
    lock.unlock();
    for (int32 i; (i = Claim(folder)) >= 0;) {
      Prepare(folder, i, tools);
      if (_aheadWanted.load() && _aheadCount.load() < AHEAD_FOLDERS) break;
    }
    lock.lock();
    if (--folder->users == 0) _doneCondition.notify_all();
  }
}

ShareScanPool::Folder *ShareScanPool::FindWork() const {
  for (size_t i = _open.size(); i-- > 0;) {
    Folder *f = _open[i];
    if (f->next.load() < f->limit.load()) return f;
  }
  // Folders listed ahead are needed in the order the walk reaches them.
  for (Folder *f : _ahead) {
    if (f->next.load() < f->limit.load()) return f;
  }
  return NULL;
}

bool ShareScanPool::ClaimAheadCandidate(Folder *&parent, int32 &index) {
  if (_stopping || _aheadCount >= AHEAD_FOLDERS) return false;
  for (size_t i = _open.size(); i-- > 0;) {
    Folder *f = _open[i];
    // Only entries the walk has not taken, and only as far as they are prepared.
    int32 j = std::max(f->aheadCursor, f->taken.load());
    const int32 end = std::min(f->next.load(), f->count);
    for (; j < end; j++) {
      Folder::Slot &slot = f->SlotOf(j);
      if (slot.done.load() == 0) break;
      int32 expected = Folder::AHEAD_CANDIDATE;
      if (slot.aheadState.compare_exchange_strong(expected, Folder::AHEAD_LISTING)) {
        f->aheadCursor = j + 1;
        f->users++;
        _aheadCount++;
        parent = f;
        index = j;
        return true;
      }
    }
    f->aheadCursor = j;
  }
  return false;
}

void ShareScanPool::ListAhead(Folder *parent, int32 index) {
  Folder::Slot &slot = parent->SlotOf(index);
  // The walk waits for this slot before it takes the entry on, so its entry stays as it is.
  const PreparedEntry &e = slot.entry;
  Folder *ahead = NULL;
  std::unique_ptr<BDirectory> dir(new (std::nothrow) BDirectory);
  struct stat st;
  if (dir && dir->SetTo(&e.target) == B_OK && dir->GetStat(&st) == B_OK) {
    // The status is taken before the listing: a change while it is listed shows as a later
    // modification time, as long as the last one lies more than a clock step back.
    struct timespec now;
    (void)clock_gettime(CLOCK_REALTIME, &now);
    const int64 age = ((int64)now.tv_sec - (int64)st.st_mtim.tv_sec) * 1000000 +
                      ((int64)now.tv_nsec - (int64)st.st_mtim.tv_nsec) / 1000;
    const int32 count = (age >= SETTLED_MICROS) ? dir->GetListedEntryCount() : -1;
    if (count > 0) {
      narwen::String sharePath(parent->sharePath);
      sharePath += "/";
      sharePath += e.ref.name;
      ahead = new (std::nothrow) Folder(std::move(dir), sharePath, count, st);
      if (ahead != NULL && ahead->slots == NULL) {
        delete ahead;
        ahead = NULL;
      }
      // The watch's own table of the entries is made here too, off the walk.
      if (ahead != NULL) (void)ahead->watchListing.SetTo(ahead->dir.Path());
      if (ahead != NULL && _listedAhead != NULL) _listedAhead(_cookie, ahead->dir);
    }
  }
  std::lock_guard<std::mutex> lock(_mutex);
  if (ahead != NULL) {
    _ahead.push_back(ahead);
    slot.ahead = ahead;
    slot.aheadState.store(Folder::AHEAD_READY);
    _generation++;
    if (_idleWorkers.load() > 0) _workCondition.notify_all();
  } else {
    _aheadCount--;
    _aheadWanted.store(true);
    slot.aheadState.store(Folder::AHEAD_DECLINED);
  }
  _doneCondition.notify_all();
}

ShareScanPool::Folder *ShareScanPool::TakeAhead(Folder *folder, int32 index) {
  Folder::Slot &slot = folder->SlotOf(index);
  for (;;) {
    int32 state = slot.aheadState.load();
    if (state == Folder::AHEAD_LISTING) {
      // A worker lists the very folder the walk goes into next: that is soon done.
      std::unique_lock<std::mutex> lock(_mutex);
      while (slot.aheadState.load() == Folder::AHEAD_LISTING) _doneCondition.wait(lock);
      continue;
    }
    if (state == Folder::AHEAD_READY) {
      Folder *ahead = slot.ahead;
      slot.ahead = NULL;
      slot.aheadState.store(Folder::AHEAD_TAKEN);
      return ahead;
    }
    if (state == Folder::AHEAD_TAKEN || slot.aheadState.compare_exchange_strong(state, Folder::AHEAD_TAKEN))
      return NULL;
  }
}

bool ShareScanPool::IsAsListed(const Folder *ahead, const BDirectory &dir, const narwen::String &sharePath) {
  if (ahead == NULL || ahead->ownDir == NULL || !(ahead->sharePath == sharePath)) return false;
  struct stat st;
  if (dir.GetStat(&st) != B_OK) return false;
  const struct stat &was = ahead->listedStat;
  return st.st_dev == was.st_dev && st.st_ino == was.st_ino && st.st_mtim.tv_sec == was.st_mtim.tv_sec &&
         st.st_mtim.tv_nsec == was.st_mtim.tv_nsec && st.st_ctim.tv_sec == was.st_ctim.tv_sec &&
         st.st_ctim.tv_nsec == was.st_ctim.tv_nsec;
}

ShareScanPool::Folder *ShareScanPool::AdoptFolder(Folder *ahead) {
  std::lock_guard<std::mutex> lock(_mutex);
  const auto found = std::find(_ahead.begin(), _ahead.end(), ahead);
  if (found != _ahead.end()) {
    _ahead.erase(found);
    _aheadCount--;
    _aheadWanted.store(true);
  }
  _open.push_back(ahead);
  _generation++;
  if (_idleWorkers.load() > 0) _workCondition.notify_all();
  return ahead;
}

int32 ShareScanPool::GetCount(const Folder *folder) { return folder->count; }

BWatchListing *ShareScanPool::GetWatchListing(Folder *ahead) {
  return (ahead != NULL && ahead->watchListing.IsValid()) ? &ahead->watchListing : NULL;
}

const PreparedEntry *ShareScanPool::Peek(const Folder *folder, int32 index) {
  // Only entries beyond the one taken: their slots are not handed to another entry before then.
  if (index <= 0 || index >= folder->count || index != folder->taken.load(std::memory_order_relaxed)) return NULL;
  const Folder::Slot &slot = folder->slots[index % folder->ring];
  return (slot.done.load() != 0) ? &slot.entry : NULL;
}

int32 ShareScanPool::Claim(Folder *folder) {
  int32 i = folder->next.load();
  while (i < folder->limit.load()) {
    if (folder->next.compare_exchange_weak(i, i + 1)) return i;
  }
  return -1;
}

void ShareScanPool::Prepare(Folder *folder, int32 index, ScanWorkerTools &tools) {
  Folder::Slot &slot = folder->SlotOf(index);
  slot.entry.Clear();
  _prepare(_cookie, folder->dir, folder->sharePath, index, slot.entry, tools);
  if (slot.entry.kind == PreparedEntry::PREPARED_FOLDER) {
    slot.aheadState.store(Folder::AHEAD_CANDIDATE);
    _aheadWanted.store(true);
  }
  slot.done.store(1);
  // The walk says that it waits before it looks at the flag again: one of the two sees the other.
  if (folder->walkWaiting.load()) {
    std::lock_guard<std::mutex> lock(_mutex);
    _doneCondition.notify_all();
  }
}

ShareScanPool::Folder *ShareScanPool::OpenFolder(const BDirectory &dir, const narwen::String &sharePath, int32 count) {
  if (count <= 0) return NULL;
  Folder *folder = new (std::nothrow) Folder(dir, sharePath, count);
  if (folder == NULL || folder->slots == NULL) {
    delete folder;
    return NULL;
  }
  if (!_started && count > 1) StartWorkers();
  std::lock_guard<std::mutex> lock(_mutex);
  _open.push_back(folder);
  _generation++;
  if (_idleWorkers.load() > 0) _workCondition.notify_all();
  return folder;
}

void ShareScanPool::Release(Folder *folder, int32 index) {
  const int32 limit = folder->limit.load(std::memory_order_relaxed);
  // In steps of half the ring, so that workers are woken once for many entries.
  if (limit >= folder->count || limit - index > folder->ring / 2) return;
  folder->limit.store(std::min(folder->count, index + folder->ring));
  _generation++;
  if (_idleWorkers.load() > 0) {
    std::lock_guard<std::mutex> lock(_mutex);
    _workCondition.notify_all();
  }
}

PreparedEntry &ShareScanPool::Take(Folder *folder, int32 index) {
  if (index > 0) {
    // The walk is done with the entry before: its slot takes an entry further on.
    Folder::Slot &previous = folder->SlotOf(index - 1);
    // A folder listed ahead for it and not taken goes with the entry.
    if (previous.aheadState.load() != Folder::AHEAD_NONE) {
      Folder *const left = TakeAhead(folder, index - 1);
      if (left != NULL) CloseFolder(left);
      previous.aheadState.store(Folder::AHEAD_NONE);
    }
    // Its entry is cleared by whoever prepares the slot next, off the walk's thread.
    previous.done.store(0);
  }
  folder->taken.store(index + 1);
  Release(folder, index);
  Folder::Slot &slot = folder->SlotOf(index);
  if (slot.done.load() == 0) {
    int32 expected = index;
    if (folder->next.compare_exchange_strong(expected, index + 1))
      Prepare(folder, index, _ownTools);
    else
      WaitDone(folder, index);
  }
  return slot.entry;
}

void ShareScanPool::WaitDone(Folder *folder, int32 index) {
  Folder::Slot &slot = folder->SlotOf(index);
  // A worker has the entry and is about to finish it, most of the time: waking up costs more
  // than a short wait, and preparing another entry here would hold up the walk for longer.
  if (_SpinUntil([&slot] { return slot.done.load() != 0; }, WAIT_SPIN_MICROS)) return;
  std::unique_lock<std::mutex> lock(_mutex);
  folder->walkWaiting.store(true);
  while (slot.done.load() == 0) _doneCondition.wait(lock);
  folder->walkWaiting.store(false);
}

void ShareScanPool::CloseFolder(Folder *folder) {
  if (folder == NULL) return;
  {
    std::lock_guard<std::mutex> lock(_mutex);
    _open.erase(std::remove(_open.begin(), _open.end(), folder), _open.end());
    const auto found = std::find(_ahead.begin(), _ahead.end(), folder);
    if (found != _ahead.end()) {
      _ahead.erase(found);
      _aheadCount--;
      _aheadWanted.store(true);
    }
  }
  // From here on no claim succeeds; the entries claimed before are awaited, not taken.
  const int32 claimed = folder->next.exchange(INT32_MAX);
  const int32 taken = folder->taken.load();
  for (int32 i = taken; i < claimed; i++) {
    Folder::Slot &slot = folder->SlotOf(i);
    if (slot.done.load() != 0) continue;
    std::unique_lock<std::mutex> lock(_mutex);
    folder->walkWaiting.store(true);
    while (slot.done.load() == 0) _doneCondition.wait(lock);
    folder->walkWaiting.store(false);
  }
  // The last worker leaves within moments of the last entry it prepared: waiting on the
  // condition would cost a wake-up.
  if (!_SpinUntil([folder] { return folder->users.load() == 0; }, WAIT_SPIN_MICROS)) {
    std::unique_lock<std::mutex> lock(_mutex);
    while (folder->users > 0) _doneCondition.wait(lock);
  }
  // No worker lists ahead for it any more: what was listed for entries not taken goes too (the
  // last entry taken still holds its own, which its caller took or left).
  for (int32 i = std::max<int32>(0, taken - 1); i < std::min(claimed, folder->count); i++) {
    Folder::Slot &slot = folder->SlotOf(i);
    if (slot.aheadState.load() == Folder::AHEAD_READY) {
      Folder *const left = TakeAhead(folder, i);
      if (left != NULL) CloseFolder(left);
    }
  }
  delete folder;
}

}  // namespace kelvara
