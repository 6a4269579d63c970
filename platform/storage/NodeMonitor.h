// Node monitoring: B_NODE_MONITOR messages about changes in watched folders (and volume
// mounts), sent to a messenger. Built on inotify.
//
// Every message carries int32 "opcode" and all the fields of its opcode:
//   B_ENTRY_CREATED    int32 "device", int64 "directory", int64 "node", string "name"
//   B_ENTRY_REMOVED    int32 "device", int64 "directory", int64 "node", string "name"
//   B_ENTRY_MOVED      int32 "device", int64 "node", int64 "from directory",
//                      int64 "to directory", string "name" (the new one), string "from name"
//   B_STAT_CHANGED,    int32 "device", int64 "node", int64 "directory", string "name"
//   B_ATTR_CHANGED
//   B_DEVICE_MOUNTED   int32 "new device", int32 "device", int64 "directory" (where mounted)
//   B_DEVICE_UNMOUNTED int32 "device"
//
// Flags of watch_node, for a folder:
//   B_WATCH_DIRECTORY  entries created in, removed from, and moved into, out of or within it.
//                      A move between two watched folders is one B_ENTRY_MOVED; a move out to
//                      an unwatched folder is a removal, one in from an unwatched folder a
//                      creation.
//   B_WATCH_STAT       B_STAT_CHANGED for writes, size, mode and time changes of the folder
//                      and of its entries.
//   B_WATCH_ATTR       B_ATTR_CHANGED when the folder or one of its entries changes attributes
//                      (inotify does not tell attributes from mode changes, so both report).
//   B_WATCH_NAME       B_ENTRY_REMOVED when the folder itself is removed.
//   B_WATCH_MOUNT      volume mounts and unmounts (the node may be NULL).
// Watching again replaces the flags of that node and target; B_STOP_WATCHING ends them.
// Only folders can be watched (they are found through the folder registry, so the folder
// must have been opened as a BDirectory or reached through BEntry::GetNodeRef).
#ifndef PLATFORM_STORAGE_NODEMONITOR_H
#define PLATFORM_STORAGE_NODEMONITOR_H

#include <sys/stat.h>

#include <map>
#include <string>

#include "platform/app/AppDefs.h"
#include "platform/app/Messenger.h"
#include "platform/storage/NodeRef.h"
#include "platform/support/SupportDefs.h"

class BHandler;
class BLooper;

enum : uint32 {
  B_STOP_WATCHING = 0x0000,
  B_WATCH_NAME = 0x0001,
  B_WATCH_STAT = 0x0002,
  B_WATCH_ATTR = 0x0004,
  B_WATCH_DIRECTORY = 0x0008,
  B_WATCH_ALL = 0x000F,
  B_WATCH_MOUNT = 0x0010,
};

enum : int32 {
  B_ENTRY_CREATED = 1,
  B_ENTRY_REMOVED = 2,
  B_ENTRY_MOVED = 3,
  B_STAT_CHANGED = 4,
  B_ATTR_CHANGED = 5,
  B_DEVICE_MOUNTED = 6,
  B_DEVICE_UNMOUNTED = 7,
};

// A folder's entries (names and nodes) listed before the folder is watched, on any thread, for
// a new watch to start from instead of listing the folder itself while it holds the monitor.
// The listing holds only while the folder stays as it was when the listing began: the watch
// checks that once it is in place (device, node, modification and change times, to the
// nanosecond) and lists the folder itself when anything differs. A folder changed less than
// SETTLED_MICROS before it is listed is not listed at all: a change right after it could leave
// its times as they were within the file system's clock step.
class BWatchListing {
 public:
  typedef std::map<std::string, int64> ChildTable;  // name -> node
  static const bigtime_t SETTLED_MICROS = 100000;

  BWatchListing() : _valid(false) {}
  // Lists the folder at path (as the folder registry names it); B_OK when the listing may serve
  // a watch.
  status_t SetTo(const char* path);
  void Unset();
  bool IsValid() const { return _valid; }
  // For the watch of the folder at path, now watched: the listing's table when the folder is
  // still as listed (the listing is left empty), false otherwise.
  bool TakeIfUnchanged(const std::string& path, ChildTable* children);

 private:
  bool _valid;
  std::string _path;
  struct stat _before;
  ChildTable _children;
};

status_t watch_node(const node_ref* node, uint32 flags, BMessenger target);
// The same, a new watch of a folder starting from listing when it still holds (see above); the
// listing is used up either way.
status_t watch_node(const node_ref* node, uint32 flags, BMessenger target, BWatchListing* listing);
status_t watch_node(const node_ref* node, uint32 flags, const BHandler* handler,
                    const BLooper* looper = NULL);
// Ends every watch of the target.
status_t stop_watching(BMessenger target);
status_t stop_watching(const BHandler* handler, const BLooper* looper = NULL);

#endif
