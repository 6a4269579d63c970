/*
 * Watches folders through inotify and mounts through /proc/self/mountinfo, and turns what changed
 * into B_NODE_MONITOR messages. WatchNode and StopWatching edit the watch tables under _lock; the
 * background thread, or a Pump call, reads a batch of events under _pumpLock, builds the messages
 * under _lock and sends them after releasing it. Each watch keeps a table of its children's
 * inodes, because a removed entry can no longer be asked for its own. A BWatchListing can supply
 * that table from a listing taken earlier, if the folder has not changed since.
 */
#include "platform/storage/NodeMonitor.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/app/Message.h"
#include "platform/storage/StoragePrivate.h"
#include "platform/storage/StorageTesting.h"

using platform::storage::LookupFolder;
using platform::storage::MoveFolderPaths;
using platform::storage::RegisterFolder;
using platform::storage::StatusFromErrno;

namespace {

struct Target {
  BMessenger messenger;
  uint32 flags;
};

// One watched node with its receivers. The same object is reached from _byWd and _byNode, so both
// entries must go before it is deleted. wd is -1 until inotify has accepted the watch.
struct Watch {
  node_ref node;
  std::string path;
  int wd;
  std::vector<Target> targets;
  std::map<std::string, int64> children;  // name -> inode, for removals

  // The kernel holds one watch per folder, so its mask must cover the union of what the targets
  // want; _ToTargets later sorts out who gets which message.
  uint32 Flags() const {
    uint32 f = 0;
    for (const Target& t : targets) f |= t.flags;
    return f;
  }
};

// A copy of one inotify event, kept because the read buffer is reused. consumed marks events
// already dealt with, so the second half of a rename is not handled again when the loop reaches
// it.
struct RawEvent {
  int wd;
  uint32 mask;
  uint32 cookie;
  std::string name;
  bool consumed;
};

struct Outgoing {
  BMessenger target;
  BMessage message;
};

struct MountEntry {
  int32 device;
  std::string mountPoint;
};

// Mount tables larger than this are not read (a sane system has a few hundred lines).
const size_t kMaxMountInfoSize = 4 * 1024 * 1024;
const size_t kEventBufferSize = 64 * 1024;

// IN_ONLYDIR makes the kernel refuse a path that is not a folder. The mask replaces the previous
// one on a repeated inotify_add_watch, so it must be built from all flags of the watch:
// B_WATCH_STAT with B_WATCH_ATTR gives IN_ONLYDIR, IN_MODIFY and IN_ATTRIB.
uint32 _InotifyMask(uint32 flags) {
  uint32 mask = IN_ONLYDIR;
  if (flags & B_WATCH_DIRECTORY) mask |= IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
  if (flags & B_WATCH_STAT) mask |= IN_MODIFY | IN_ATTRIB;
  if (flags & B_WATCH_ATTR) mask |= IN_ATTRIB;
  if (flags & B_WATCH_NAME) mask |= IN_DELETE_SELF;
  return mask;
}

// The root needs its own case: "/" and "tmp" give "/tmp", not "//tmp", which would spoil the text
// comparison of paths in _EntryMoved.
std::string _Join(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// A node-monitor message about one entry of a folder: created, removed or changed.
BMessage _EntryMessage(int32 opcode, int32 device, int64 directory, int64 node,
                       const std::string& name) {
  BMessage m(B_NODE_MONITOR);
  m.AddInt32("opcode", opcode);
  m.AddInt32("device", device);
  m.AddInt64("directory", directory);
  m.AddInt64("node", node);
  m.AddString("name", name.c_str());
  return m;
}

std::string _Leaf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Inode of the folder above, or -1 when it cannot be asked. For "/boot" the only slash is at 0, so
// the parent is "/"; the root is its own parent.
int64 _ParentInode(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string parent = (slash == 0 || slash == std::string::npos) ? "/" : path.substr(0, slash);
  struct stat st;
  return stat(parent.c_str(), &st) == 0 ? (int64)st.st_ino : -1;
}

// Maps each entry's name to its inode; a folder that cannot be opened gives an empty map. Symbolic
// links are recorded as themselves, as the lstat calls in the event handlers do.
std::map<std::string, int64> _ListChildren(const std::string& path) {
  std::map<std::string, int64> children;
  DIR* d = opendir(path.c_str());
  if (!d) return children;
  // A plain file's node is the one its listing names on the file systems we meet, and then it
  // needs no status of its own; the first such file of the folder checks that this holds here.
  // Folders are always asked (a mount point's listing names the node below the mount).
  enum { UNCHECKED, LISTED_NODES_HOLD, ASK_EACH } plainFiles = UNCHECKED;
  while (struct dirent* de = readdir(d)) {
    if (strcmp(de->d_name, ".") == 0 || strcmp(de->d_name, "..") == 0) continue;
    if (de->d_type == DT_REG && plainFiles == LISTED_NODES_HOLD) {
      children[de->d_name] = (int64)de->d_ino;
      continue;
    }
    // Asked of the open folder: the same node as the joined path names, without walking that
    // path again for every child.
    struct stat st;
    if (fstatat(dirfd(d), de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    children[de->d_name] = (int64)st.st_ino;
    if (de->d_type == DT_REG && plainFiles == UNCHECKED && S_ISREG(st.st_mode))
      plainFiles = ((int64)de->d_ino == (int64)st.st_ino) ? LISTED_NODES_HOLD : ASK_EACH;
  }
  closedir(d);
  return children;
}

// Mount points in mountinfo escape blanks, tabs, newlines and backslashes as \ooo.
std::string _Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); i++) {
    // The size test keeps all three digits inside the text. \040 gives (0 << 6) | (4 << 3) | 0 =
    // 32, a blank; a backslash without three octal digits is copied as it stands.
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '7' &&
        text[i + 2] >= '0' && text[i + 2] <= '7' && text[i + 3] >= '0' && text[i + 3] <= '7') {
      out += (char)(((text[i + 1] - '0') << 6) | ((text[i + 2] - '0') << 3) | (text[i + 3] - '0'));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

// One instance serves the process. Where both locks are needed, _pumpLock is taken first. _lock is
// never held while a message is sent, because _Send may call StopWatching, which takes _lock
// itself.
class Monitor {
 public:
  static Monitor& Get() {
    // Never destroyed: its thread runs for the life of the process.
    static Monitor* monitor = new Monitor();
    return *monitor;
  }

  status_t WatchNode(const node_ref* node, uint32 flags, const BMessenger& target, BWatchListing* listing);
  status_t StopWatching(const BMessenger& target);
  int Pump();

 private:
  Monitor() : _inotify(-1), _wake(-1), _mountFd(-1), _threadStarted(false) {}

  status_t _EnsureStarted();
  void _ThreadLoop();
  void _Wake();

  // Both hold _pumpLock: events are read and delivered in order, once.
  int _ProcessEvents();
  int _ProcessMounts();
  int _Send(std::vector<Outgoing>& out);

  bool _ReadEvents(std::vector<RawEvent>* events);
  void _HandleEvents(std::vector<RawEvent>& events, std::vector<Outgoing>* out);
  void _ToTargets(const Watch* w, uint32 needed, const BMessage& m, std::vector<Outgoing>* out);
  void _EntryCreated(Watch* w, const std::string& name, std::vector<Outgoing>* out);
  void _EntryRemoved(Watch* w, const std::string& name, std::vector<Outgoing>* out);
  void _EntryMoved(Watch* from, const std::string& fromName, Watch* to, const std::string& toName,
                   bool isDir, std::vector<Outgoing>* out);
  void _EntryChanged(Watch* w, const std::string& name, uint32 mask, std::vector<Outgoing>* out);
  void _Rescan(std::vector<Outgoing>* out);
  void _RemoveWatch(Watch* w);
  bool _ReadMounts(std::map<std::string, MountEntry>* mounts);

  // Held from reading events until their messages are sent, so the thread and Pump cannot overtake
  // each other.
  std::mutex _pumpLock;
  std::mutex _lock;
  int _inotify;
  int _wake;
  int _mountFd;
  bool _threadStarted;
  std::map<int, Watch*> _byWd;
  std::map<node_ref, Watch*> _byNode;
  std::vector<BMessenger> _mountTargets;
  std::map<std::string, MountEntry> _mounts;  // by mount id
};

// Called with _lock held. Each step is skipped once done, so a call after a failure resumes where
// the last one stopped. The thread starts last because its loop uses _inotify and _wake without
// taking the lock.
status_t Monitor::_EnsureStarted() {
  if (_inotify < 0) {
    _inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (_inotify < 0) return StatusFromErrno(errno);
  }
  if (_wake < 0) {
    _wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (_wake < 0) return StatusFromErrno(errno);
  }
  if (!_threadStarted) {
    try {
      std::thread([this] { _ThreadLoop(); }).detach();
    } catch (...) {
      return B_NO_MEMORY;
    }
    _threadStarted = true;
  }
  return B_OK;
}

// Makes the thread's poll return, so that it builds its descriptor list again and sees a newly
// opened _mountFd.
void Monitor::_Wake() {
  if (_wake >= 0) {
    uint64_t one = 1;
    ssize_t r = write(_wake, &one, sizeof(one));
    (void)r;
  }
}

// Waits without a timeout and handles what became ready. The descriptor list is rebuilt on each
// pass because _mountFd may be opened while the thread runs.
void Monitor::_ThreadLoop() {
  for (;;) {
    struct pollfd fds[3];
    int n = 0;
    int mountFd;
    {
      std::lock_guard<std::mutex> guard(_lock);
      mountFd = _mountFd;
    }
    fds[n++] = {_inotify, POLLIN, 0};
    fds[n++] = {_wake, POLLIN, 0};
    if (mountFd >= 0) fds[n++] = {mountFd, POLLPRI, 0};
    int r = poll(fds, (nfds_t)n, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      usleep(100000);  // should not happen; never spin
      continue;
    }
    if (fds[1].revents & POLLIN) {
      uint64_t count;
      ssize_t got = read(_wake, &count, sizeof(count));
      (void)got;
    }
    if (fds[0].revents & POLLIN) {
      // Pump may have emptied the queue between poll and this lock; the descriptor does not block,
      // so _ProcessEvents then just returns 0.
      std::lock_guard<std::mutex> pump(_pumpLock);
      _ProcessEvents();
    }
    // fds[2] is filled only when n is 3, so n must be tested first.
    if (n == 3 && (fds[2].revents & (POLLPRI | POLLERR))) {
      std::lock_guard<std::mutex> pump(_pumpLock);
      _ProcessMounts();
    }
  }
}

// Handles what is pending on the caller's thread and returns the number of messages sent; 0 when
// no watch was ever started. _lock is released before _pumpLock is taken, to keep the lock order.
int Monitor::Pump() {
  {
    std::lock_guard<std::mutex> guard(_lock);
    if (_inotify < 0) return 0;
  }
  std::lock_guard<std::mutex> pump(_pumpLock);
  return _ProcessEvents() + _ProcessMounts();
}

// Sets the flags of one target on one node: they replace the target's earlier flags, and no node
// flags take it off the watch. The folder must be known to LookupFolder, since inotify needs a
// path. Mount watching is separate from nodes and may come with a null node.
status_t Monitor::WatchNode(const node_ref* node, uint32 flags, const BMessenger& target,
                            BWatchListing* listing) {
  if (flags & ~(B_WATCH_ALL | B_WATCH_MOUNT)) return B_BAD_VALUE;
  std::lock_guard<std::mutex> guard(_lock);
  status_t err = _EnsureStarted();
  if (err != B_OK) return err;

  if (flags & B_WATCH_MOUNT) {
    bool known = false;
    for (const BMessenger& m : _mountTargets) known = known || m == target;
    if (!known) _mountTargets.push_back(target);
    if (_mountFd < 0) {
      _mountFd = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
      if (_mountFd >= 0) {
        // The table as it is now becomes the base for comparison, so mounts already there are not
        // announced.
        _ReadMounts(&_mounts);
        _Wake();
      }
    }
    if (!node) return B_OK;
  }
  if (!node) return B_BAD_VALUE;

  uint32 nodeFlags = flags & B_WATCH_ALL;
  auto found = _byNode.find(*node);
  Watch* w = found == _byNode.end() ? NULL : found->second;
  if (nodeFlags == 0) {
    if (!w) return B_OK;
    for (size_t i = 0; i < w->targets.size(); i++) {
      if (w->targets[i].messenger == target) {
        w->targets.erase(w->targets.begin() + (long)i);
        break;
      }
    }
    if (w->targets.empty()) {
      _RemoveWatch(w);
    } else {
      inotify_add_watch(_inotify, w->path.c_str(), _InotifyMask(w->Flags()));
    }
    return B_OK;
  }

  std::string path;
  if (!LookupFolder(*node, &path)) return B_ENTRY_NOT_FOUND;
  bool created = false;
  if (!w) {
    w = new (std::nothrow) Watch();
    if (!w) return B_NO_MEMORY;
    w->node = *node;
    w->wd = -1;
    created = true;
  }
  w->path = path;
  // Taken before the targets change, to tell below whether the kernel's mask must change. If one
  // target has B_WATCH_STAT and B_WATCH_ATTR, another that joins with B_WATCH_ATTR leaves the
  // union as it was and needs no call.
  uint32 oldFlags = w->Flags();
  bool replaced = false;
  for (Target& t : w->targets) {
    if (t.messenger == target) {
      t.flags = nodeFlags;
      replaced = true;
    }
  }
  if (!replaced) w->targets.push_back(Target{target, nodeFlags});
  if (created || w->Flags() != oldFlags) {
    int wd = inotify_add_watch(_inotify, path.c_str(), _InotifyMask(w->Flags()));
    if (wd < 0) {
      int e = errno;
      if (created) {
        delete w;
      } else if (!replaced) {
        w->targets.pop_back();
      }
      return StatusFromErrno(e);
    }
    if (w->wd != wd) {
      if (w->wd >= 0) _byWd.erase(w->wd);
      w->wd = wd;
      _byWd[wd] = w;
    }
  }
  if (created) {
    _byNode[*node] = w;
    // The watch is in place: from here on every change comes as an event, so a listing taken
    // before it is good when the folder has not changed since.
    if (listing == NULL || !listing->TakeIfUnchanged(path, &w->children)) w->children = _ListChildren(path);
  }
  return B_OK;
}

// Takes a target off the mount list and off each node watch; B_OK also when it was on none. _Send
// calls this for targets that have become invalid.
status_t Monitor::StopWatching(const BMessenger& target) {
  std::lock_guard<std::mutex> guard(_lock);
  for (size_t i = 0; i < _mountTargets.size();) {
    if (_mountTargets[i] == target) {
      _mountTargets.erase(_mountTargets.begin() + (long)i);
    } else {
      i++;
    }
  }
  // Collected first, because _RemoveWatch erases from _byNode, which the loop is walking.
  std::vector<Watch*> empty;
  for (auto& entry : _byNode) {
    Watch* w = entry.second;
    uint32 before = w->Flags();
    for (size_t i = 0; i < w->targets.size();) {
      if (w->targets[i].messenger == target) {
        w->targets.erase(w->targets.begin() + (long)i);
      } else {
        i++;
      }
    }
    if (w->targets.empty()) {
      empty.push_back(w);
    } else if (w->Flags() != before) {
      inotify_add_watch(_inotify, w->path.c_str(), _InotifyMask(w->Flags()));
    }
  }
  for (Watch* w : empty) _RemoveWatch(w);
  return B_OK;
}

// Needs _lock; w is gone afterwards. Events of this descriptor still in the queue, and the
// IN_IGNORED that the removal causes, find no entry in _byWd and are skipped by _HandleEvents.
void Monitor::_RemoveWatch(Watch* w) {
  if (w->wd >= 0) {
    inotify_rm_watch(_inotify, w->wd);
    _byWd.erase(w->wd);
  }
  _byNode.erase(w->node);
  delete w;
}

bool Monitor::_ReadEvents(std::vector<RawEvent>* events) {
  // Aligned because events are read in place through a struct pointer; static per thread keeps 64
  // KB off the stack.
  alignas(struct inotify_event) static thread_local char buffer[kEventBufferSize];
  bool any = false;
  for (;;) {
    ssize_t n = read(_inotify, buffer, sizeof(buffer));
    if (n < 0) {
      if (errno == EINTR) continue;
      break;  // EAGAIN: nothing more
    }
    if (n == 0) break;
    size_t offset = 0;
    while (offset + sizeof(struct inotify_event) <= (size_t)n) {
      const struct inotify_event* ev = (const struct inotify_event*)(buffer + offset);
      // Each record is a header plus a padded name: with a 16-byte header and len 16 for "a.txt",
      // the next one starts 32 bytes on.
      size_t total = sizeof(struct inotify_event) + ev->len;
      if (total > (size_t)n - offset) break;
      RawEvent raw;
      raw.wd = ev->wd;
      raw.mask = ev->mask;
      raw.cookie = ev->cookie;
      if (ev->len > 0) raw.name.assign(ev->name, strnlen(ev->name, ev->len));
      raw.consumed = false;
      events->push_back(raw);
      any = true;
      offset += total;
    }
  }
  return any;
}

int Monitor::_ProcessEvents() {
  std::vector<RawEvent> events;
  _ReadEvents(&events);
  if (events.empty()) return 0;
  // A rename queues its "moved from" and "moved to" halves together, but a read may fall
  // between them; when the batch ends with an unpaired half, look once more.
  for (int attempt = 0; attempt < 2; attempt++) {
    bool unpaired = false;
    for (size_t i = 0; i < events.size() && !unpaired; i++) {
      if (!(events[i].mask & IN_MOVED_FROM)) continue;
      bool paired = false;
      for (size_t j = i + 1; j < events.size() && !paired; j++) {
        paired = (events[j].mask & IN_MOVED_TO) && events[j].cookie == events[i].cookie;
      }
      unpaired = !paired;
    }
    if (!unpaired) break;
    struct pollfd pfd = {_inotify, POLLIN, 0};
    // Waits at most 5 ms per attempt. An entry moved out of the watched folders has no second
    // half, so the search must give up; _HandleEvents then reports a removal.
    if (poll(&pfd, 1, 5) <= 0) break;
    _ReadEvents(&events);
  }
  std::vector<Outgoing> out;
  {
    std::lock_guard<std::mutex> guard(_lock);
    _HandleEvents(events, &out);
  }
  return _Send(out);
}

// Needs _lock free, because StopWatching takes it. A failed send alone drops nobody: only a target
// that is no longer valid loses its watches, after the loop.
int Monitor::_Send(std::vector<Outgoing>& out) {
  int sent = 0;
  std::vector<BMessenger> gone;
  for (Outgoing& o : out) {
    if (o.target.SendMessage(&o.message) == B_OK) {
      sent++;
    } else if (!o.target.IsValid()) {
      gone.push_back(o.target);
    }
  }
  for (const BMessenger& m : gone) StopWatching(m);
  return sent;
}

void Monitor::_ToTargets(const Watch* w, uint32 needed, const BMessage& m,
                         std::vector<Outgoing>* out) {
  for (const Target& t : w->targets) {
    if (t.flags & needed) out->push_back(Outgoing{t.messenger, m});
  }
}

void Monitor::_EntryCreated(Watch* w, const std::string& name, std::vector<Outgoing>* out) {
  std::string path = _Join(w->path, name);
  struct stat st;
  // Gone again already: its removal follows, and neither is reported.
  if (lstat(path.c_str(), &st) != 0) return;
  w->children[name] = (int64)st.st_ino;
  if (S_ISDIR(st.st_mode)) RegisterFolder(node_ref((int32)st.st_dev, (int64)st.st_ino), path);
  _ToTargets(w, B_WATCH_DIRECTORY,
             _EntryMessage(B_ENTRY_CREATED, (int32)st.st_dev, w->node.node, (int64)st.st_ino, name),
             out);
}

void Monitor::_EntryRemoved(Watch* w, const std::string& name, std::vector<Outgoing>* out) {
  auto it = w->children.find(name);
  if (it == w->children.end()) return;  // never seen: nothing to report
  int64 node = it->second;
  // The inode had to come from this table, as the entry itself is gone. Erasing the name makes a
  // second removal event for it silent.
  w->children.erase(it);
  _ToTargets(w, B_WATCH_DIRECTORY,
             _EntryMessage(B_ENTRY_REMOVED, w->node.device, w->node.node, node, name), out);
}

// Moves the child's record, then the paths of watches, and reports one B_ENTRY_MOVED. The new
// path's status is preferred; if the entry is gone again, the recorded inode and the target
// folder's device stand in, and with no inode known nothing is reported.
void Monitor::_EntryMoved(Watch* from, const std::string& fromName, Watch* to,
                          const std::string& toName, bool isDir, std::vector<Outgoing>* out) {
  std::string oldPath = _Join(from->path, fromName);
  std::string newPath = _Join(to->path, toName);
  int64 node = -1;
  auto it = from->children.find(fromName);
  if (it != from->children.end()) {
    node = it->second;
    from->children.erase(it);
  }
  struct stat st;
  int32 device = to->node.device;
  if (lstat(newPath.c_str(), &st) == 0) {
    node = (int64)st.st_ino;
    device = (int32)st.st_dev;
  }
  if (node < 0) return;
  to->children[toName] = node;
  if (isDir) {
    MoveFolderPaths(oldPath, newPath);
    for (auto& entry : _byNode) {
      std::string& p = entry.second->path;
      if (p == oldPath) {
        p = newPath;
      } else if (p.size() > oldPath.size() && p.compare(0, oldPath.size(), oldPath) == 0 &&
                 p[oldPath.size()] == '/') {
        // With oldPath "/a/b" and newPath "/x", a watch on "/a/b/c" becomes "/x/c"; "/a/bc" has
        // 'c' at index 4 instead of a slash and stays.
        p = newPath + p.substr(oldPath.size());
      }
    }
  }
  BMessage m(B_NODE_MONITOR);
  m.AddInt32("opcode", B_ENTRY_MOVED);
  m.AddInt32("device", device);
  m.AddInt64("node", node);
  m.AddInt64("from directory", from->node.node);
  m.AddInt64("to directory", to->node.node);
  m.AddString("name", toName.c_str());
  m.AddString("from name", fromName.c_str());
  std::vector<Outgoing> mine;
  _ToTargets(from, B_WATCH_DIRECTORY, m, &mine);
  if (to != from) _ToTargets(to, B_WATCH_DIRECTORY, m, &mine);
  // A target watching both folders hears of the move once.
  for (size_t i = 0; i < mine.size(); i++) {
    bool dup = false;
    for (size_t j = 0; j < i && !dup; j++) dup = mine[j].target == mine[i].target;
    if (!dup) out->push_back(mine[i]);
  }
}

// An empty name means the watched folder itself, whose directory is then its parent. IN_ATTRIB
// yields a stat and an attribute message, IN_MODIFY a stat message only; targets get those they
// asked for.
void Monitor::_EntryChanged(Watch* w, const std::string& name, uint32 mask,
                            std::vector<Outgoing>* out) {
  std::string path = name.empty() ? w->path : _Join(w->path, name);
  int64 node;
  int32 device;
  int64 directory;
  if (name.empty()) {
    node = w->node.node;
    device = w->node.device;
    directory = _ParentInode(w->path);
  } else {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return;
    node = (int64)st.st_ino;
    device = (int32)st.st_dev;
    directory = w->node.node;
  }
  std::string leaf = name.empty() ? _Leaf(w->path) : name;
  if (mask & (IN_MODIFY | IN_ATTRIB)) {
    _ToTargets(w, B_WATCH_STAT, _EntryMessage(B_STAT_CHANGED, device, directory, node, leaf), out);
  }
  if (mask & IN_ATTRIB) {
    _ToTargets(w, B_WATCH_ATTR, _EntryMessage(B_ATTR_CHANGED, device, directory, node, leaf), out);
  }
}

// Events were lost: compare every watched folder with what we knew of it.
void Monitor::_Rescan(std::vector<Outgoing>* out) {
  for (auto& entry : _byNode) {
    Watch* w = entry.second;
    std::map<std::string, int64> now = _ListChildren(w->path);
    // The differences are collected before _EntryRemoved and _EntryCreated change children, which
    // the loops walk. A name whose inode went from 10 to 12 is in both lists, so it is reported as
    // removed and then created; a rename shows up as a removal and a creation too.
    std::vector<std::string> removed, added;
    for (const auto& old : w->children) {
      auto it = now.find(old.first);
      if (it == now.end() || it->second != old.second) removed.push_back(old.first);
    }
    for (const auto& cur : now) {
      auto it = w->children.find(cur.first);
      if (it == w->children.end() || it->second != cur.second) added.push_back(cur.first);
    }
    for (const std::string& name : removed) _EntryRemoved(w, name, out);
    for (const std::string& name : added) _EntryCreated(w, name, out);
  }
}

void Monitor::_HandleEvents(std::vector<RawEvent>& events, std::vector<Outgoing>* out) {
  std::set<std::tuple<int, std::string, uint32>> changed;  // stat changes already reported
  for (size_t i = 0; i < events.size(); i++) {
    RawEvent& ev = events[i];
    if (ev.consumed) continue;
    ev.consumed = true;
    // The overflow event has wd -1 and belongs to no watch, so it must be caught before the
    // lookup.
    if (ev.mask & IN_Q_OVERFLOW) {
      _Rescan(out);
      continue;
    }
    auto found = _byWd.find(ev.wd);
    if (found == _byWd.end()) continue;
    Watch* w = found->second;
    if (ev.mask & IN_IGNORED) {
      // The folder is gone (removed or unmounted); the kernel dropped the watch.
      w->wd = -1;
      _byWd.erase(found);
      _byNode.erase(w->node);
      delete w;
      continue;
    }
    bool isDir = (ev.mask & IN_ISDIR) != 0;
    if (ev.name.empty()) {
      if (ev.mask & IN_DELETE_SELF) {
        _ToTargets(w, B_WATCH_NAME,
                   _EntryMessage(B_ENTRY_REMOVED, w->node.device, _ParentInode(w->path),
                                 w->node.node, _Leaf(w->path)),
                   out);
      } else if (ev.mask & (IN_MODIFY | IN_ATTRIB)) {
        // Many writes in one batch give one message: the key is watch, name and kind, so an
        // IN_MODIFY and an IN_ATTRIB for the same node still count apart.
        if (changed.insert(std::make_tuple(ev.wd, ev.name, ev.mask & (IN_MODIFY | IN_ATTRIB)))
                .second) {
          _EntryChanged(w, ev.name, ev.mask, out);
        }
      }
      continue;
    }
    if (ev.mask & IN_CREATE) {
      _EntryCreated(w, ev.name, out);
    } else if (ev.mask & IN_DELETE) {
      _EntryRemoved(w, ev.name, out);
    } else if (ev.mask & IN_MOVED_FROM) {
      Watch* to = NULL;
      std::string toName;
      // The cookie ties the two halves of a rename together. Marking the second consumed keeps it
      // from being reported as a new entry when the loop reaches it.
      for (size_t j = i + 1; j < events.size(); j++) {
        RawEvent& other = events[j];
        if (!other.consumed && (other.mask & IN_MOVED_TO) && other.cookie == ev.cookie) {
          other.consumed = true;
          auto t = _byWd.find(other.wd);
          if (t != _byWd.end()) {
            to = t->second;
            toName = other.name;
          }
          break;
        }
      }
      if (to) {
        _EntryMoved(w, ev.name, to, toName, isDir, out);
      } else {
        _EntryRemoved(w, ev.name, out);  // moved out of every watched folder
      }
    } else if (ev.mask & IN_MOVED_TO) {
      _EntryCreated(w, ev.name, out);  // moved in from an unwatched folder
    } else if (ev.mask & (IN_MODIFY | IN_ATTRIB)) {
      if (changed.insert(std::make_tuple(ev.wd, ev.name, ev.mask & (IN_MODIFY | IN_ATTRIB)))
              .second) {
        _EntryChanged(w, ev.name, ev.mask, out);
      }
    }
  }
}

// Reads the whole table from the start and parses it by mount id. The map is cleared only after a
// full read, so a failed one leaves it as it was.
bool Monitor::_ReadMounts(std::map<std::string, MountEntry>* mounts) {
  if (_mountFd < 0) return false;
  std::string text;
  char buffer[8192];
  if (lseek(_mountFd, 0, SEEK_SET) != 0) return false;
  for (;;) {
    ssize_t n = read(_mountFd, buffer, sizeof(buffer));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    text.append(buffer, (size_t)n);
    if (text.size() > kMaxMountInfoSize) return false;
  }
  mounts->clear();
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    // Fields: mount id, parent id, major:minor, root, mount point, ...
    std::vector<std::string> fields;
    size_t p = 0;
    while (p < line.size() && fields.size() < 5) {
      size_t q = line.find(' ', p);
      if (q == std::string::npos) q = line.size();
      // The line "25 1 8:2 / /home rw" gives id "25", device makedev(8, 2) and mount point
      // "/home"; the rest of the line is not split.
      fields.push_back(line.substr(p, q - p));
      p = q + 1;
    }
    if (fields.size() < 5) continue;
    unsigned int major = 0, minor = 0;
    if (sscanf(fields[2].c_str(), "%u:%u", &major, &minor) != 2) continue;
    MountEntry e;
    e.device = (int32)makedev(major, minor);
    e.mountPoint = _Unescape(fields[4]);
    (*mounts)[fields[0]] = e;
  }
  return true;
}

// Compares the table with the last one by mount id: ids that vanished are unmounts, new ids are
// mounts. Unmounts are put first.
int Monitor::_ProcessMounts() {
  std::vector<Outgoing> out;
  {
    std::lock_guard<std::mutex> guard(_lock);
    if (_mountFd < 0 || _mountTargets.empty()) return 0;
    std::map<std::string, MountEntry> now;
    if (!_ReadMounts(&now)) return 0;
    for (const auto& old : _mounts) {
      if (now.find(old.first) != now.end()) continue;
      BMessage m(B_NODE_MONITOR);
      m.AddInt32("opcode", B_DEVICE_UNMOUNTED);
      m.AddInt32("device", old.second.device);
      for (const BMessenger& t : _mountTargets) out.push_back(Outgoing{t, m});
    }
    for (const auto& cur : now) {
      if (_mounts.find(cur.first) != _mounts.end()) continue;
      const std::string& point = cur.second.mountPoint;
      size_t slash = point.rfind('/');
      std::string parent = (slash == 0 || slash == std::string::npos) ? "/" : point.substr(0, slash);
      struct stat st;
      int32 device = -1;
      int64 directory = -1;
      if (stat(parent.c_str(), &st) == 0) {
        device = (int32)st.st_dev;
        directory = (int64)st.st_ino;
      }
      BMessage m(B_NODE_MONITOR);
      m.AddInt32("opcode", B_DEVICE_MOUNTED);
      m.AddInt32("new device", cur.second.device);
      m.AddInt32("device", device);
      m.AddInt64("directory", directory);
      for (const BMessenger& t : _mountTargets) out.push_back(Outgoing{t, m});
    }
    _mounts.swap(now);
  }
  return _Send(out);
}

// The change time is compared as well because the modification time can be set back by a program,
// which itself moves the change time.
bool _SameStatus(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
         a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Microseconds from t to now on the file systems' clock (negative when t lies ahead).
int64 _MicrosSince(const struct timespec& t) {
  struct timespec now;
  (void)clock_gettime(CLOCK_REALTIME, &now);
  // From 10.9 s to 12.1 s: 2 * 1000000 + (-800000000) / 1000 = 1200000, so a negative nanosecond
  // difference needs no borrow.
  return ((int64)now.tv_sec - (int64)t.tv_sec) * 1000000 + ((int64)now.tv_nsec - (int64)t.tv_nsec) / 1000;
}

}  // namespace

// Lists a folder ahead of watch_node, together with the status that later proves the listing still
// holds. A failure leaves the object empty, as Unset ran first.
status_t BWatchListing::SetTo(const char* path) {
  Unset();
  if (path == NULL || path[0] != '/') return B_BAD_VALUE;
  // The status comes first: a change while the folder is listed shows as later times.
  if (stat(path, &_before) != 0) return StatusFromErrno(errno);
  if (!S_ISDIR(_before.st_mode)) return B_NOT_A_DIRECTORY;
  // Later changes move the modification time on, unless they fall within the clock step of
  // the last one.
  if (_MicrosSince(_before.st_mtim) < SETTLED_MICROS) return B_BUSY;
  _path = path;
  _children = _ListChildren(_path);
  _valid = true;
  return B_OK;
}

void BWatchListing::Unset() {
  _valid = false;
  _path.clear();
  _children.clear();
}

// Called by WatchNode once inotify is active. The listing is good for one use: whether it holds or
// not, it is cleared. The path must match letter for letter, so "/a/" does not serve for "/a".
bool BWatchListing::TakeIfUnchanged(const std::string& path, ChildTable* children) {
  struct stat now;
  const bool holds = _valid && path == _path && stat(path.c_str(), &now) == 0 && _SameStatus(now, _before);
  if (holds) children->swap(_children);
  Unset();
  return holds;
}

status_t watch_node(const node_ref* node, uint32 flags, BMessenger target) {
  return watch_node(node, flags, target, NULL);
}

status_t watch_node(const node_ref* node, uint32 flags, BMessenger target, BWatchListing* listing) {
  // Refused before Monitor::Get, so an invalid target starts nothing.
  if (!target.IsValid()) {
    if (listing != NULL) listing->Unset();
    return B_BAD_VALUE;
  }
  const status_t r = Monitor::Get().WatchNode(node, flags, target, listing);
  // A watch that existed already (or failed) had no use for it.
  if (listing != NULL) listing->Unset();
  return r;
}

status_t watch_node(const node_ref* node, uint32 flags, const BHandler* handler,
                    const BLooper* looper) {
  return watch_node(node, flags, BMessenger(handler, looper));
}

status_t stop_watching(BMessenger target) { return Monitor::Get().StopWatching(target); }

status_t stop_watching(const BHandler* handler, const BLooper* looper) {
  return stop_watching(BMessenger(handler, looper));
}

namespace platform {
namespace testing {
// Delivers pending changes on the calling thread, so a test need not wait for the background one.
// If that thread is busy with a batch, this waits until its messages are sent.
int PumpNodeMonitor() { return Monitor::Get().Pump(); }
}  // namespace testing
}  // namespace platform
