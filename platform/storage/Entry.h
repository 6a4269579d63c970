// entry_ref names a file-system entry (which need not exist); BEntry is an entry opened by path,
// reference or folder + name.
//
// Linux cannot turn a folder's inode back into a path, so an entry_ref carries the absolute
// path of the entry beside the (device, directory, name) triple that identifies it. The
// reference itself is header-only, so that lower layers (the message's 'RREF' fields) can copy,
// compare and rebuild it from a path without linking the file-system library.
#ifndef PLATFORM_STORAGE_ENTRY_H
#define PLATFORM_STORAGE_ENTRY_H

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "platform/storage/StorageDefs.h"
#include "platform/support/SupportDefs.h"

struct node_ref;
class BDirectory;
class BPath;

struct entry_ref {
  entry_ref() : device(-1), directory(-1), name(NULL), _path(NULL) {}

  // A reference to the entry "name" in the folder (device, directory). The folder's path is
  // found through the process-wide folder registry (every folder that was opened or watched);
  // when the folder is unknown, the reference has no path and does not resolve.
  entry_ref(int32 dev, int64 dir, const char* entryName);

  entry_ref(const entry_ref& other) : device(-1), directory(-1), name(NULL), _path(NULL) {
    *this = other;
  }

  // Moving hands the strings over; the source is left an empty reference.
  entry_ref(entry_ref&& other) noexcept
      : device(other.device), directory(other.directory), name(other.name), _path(other._path) {
    other.device = -1;
    other.directory = -1;
    other.name = NULL;
    other._path = NULL;
  }

  ~entry_ref() {
    free(name);
    free(_path);
  }

  entry_ref& operator=(entry_ref&& other) noexcept {
    if (this == &other) return *this;
    free(name);
    free(_path);
    device = other.device;
    directory = other.directory;
    name = other.name;
    _path = other._path;
    other.device = -1;
    other.directory = -1;
    other.name = NULL;
    other._path = NULL;
    return *this;
  }

  entry_ref& operator=(const entry_ref& other) {
    if (this == &other) return *this;
    char* n = other.name ? strdup(other.name) : NULL;
    char* p = other._path ? strdup(other._path) : NULL;
    if ((other.name && !n) || (other._path && !p)) {
      free(n);
      free(p);
      return *this;  // out of memory: unchanged
    }
    free(name);
    free(_path);
    device = other.device;
    directory = other.directory;
    name = n;
    _path = p;
    return *this;
  }

  // Changes only the name (the path's last component follows it).
  status_t set_name(const char* newName) {
    char* n = NULL;
    if (newName) {
      n = strdup(newName);
      if (!n) return B_NO_MEMORY;
    }
    char* p = NULL;
    if (_path && n) {
      const char* slash = strrchr(_path, '/');
      size_t dirLen = slash ? (size_t)(slash - _path) : 0;
      size_t nameLen = strlen(n);
      p = (char*)malloc(dirLen + 1 + nameLen + 1);
      if (!p) {
        free(n);
        return B_NO_MEMORY;
      }
      memcpy(p, _path, dirLen);
      p[dirLen] = '/';
      memcpy(p + dirLen + 1, n, nameLen + 1);
    }
    free(name);
    free(_path);
    name = n;
    _path = p;
    return B_OK;
  }

  // Sets the reference from an absolute path, taken as it is (the caller normalises it): the
  // name is its last component, the device and directory those of the folder that holds it
  // (-1 when that folder does not exist). Fails for a path that is not absolute.
  status_t set_path(const char* absolutePath) {
    if (!absolutePath || absolutePath[0] != '/') return B_BAD_VALUE;
    char* p = strdup(absolutePath);
    if (!p) return B_NO_MEMORY;
    size_t len = strlen(p);
    while (len > 1 && p[len - 1] == '/') p[--len] = '\0';
    const char* slash = strrchr(p, '/');
    const char* leaf = (len == 1) ? p : slash + 1;
    char* n = strdup(leaf);
    if (!n) {
      free(p);
      return B_NO_MEMORY;
    }
    int32 dev = -1;
    int64 dir = -1;
    struct stat st;
    if (len == 1) {
      if (stat("/", &st) == 0) {
        dev = (int32)st.st_dev;
        dir = (int64)st.st_ino;
      }
    } else {
      size_t dirLen = (size_t)(slash - p);
      char* parent = (char*)malloc(dirLen + 2);
      if (!parent) {
        free(p);
        free(n);
        return B_NO_MEMORY;
      }
      if (dirLen == 0) {
        parent[0] = '/';
        parent[1] = '\0';
      } else {
        memcpy(parent, p, dirLen);
        parent[dirLen] = '\0';
      }
      if (stat(parent, &st) == 0 && S_ISDIR(st.st_mode)) {
        dev = (int32)st.st_dev;
        dir = (int64)st.st_ino;
      }
      free(parent);
    }
    free(name);
    free(_path);
    name = n;
    _path = p;
    device = dev;
    directory = dir;
    return B_OK;
  }

  // The absolute path, or "" for a reference without one.
  const char* path() const { return _path ? _path : ""; }

  // Two references are equal when they name the same entry: the same folder and name when both
  // folders are known, otherwise the same path.
  bool operator==(const entry_ref& other) const {
    const char* a = name ? name : "";
    const char* b = other.name ? other.name : "";
    if (directory >= 0 && other.directory >= 0) {
      return device == other.device && directory == other.directory && strcmp(a, b) == 0;
    }
    if (directory >= 0 || other.directory >= 0) return false;
    return strcmp(a, b) == 0 && strcmp(path(), other.path()) == 0;
  }
  bool operator!=(const entry_ref& other) const { return !(*this == other); }

  int32 device;
  int64 directory;
  char* name;

 private:
  friend class BEntry;  // sets all four fields at once for an entry found in a known folder

  char* _path;
};

class BEntry {
 public:
  BEntry();
  BEntry(const char* path, bool traverse = false);
  BEntry(const entry_ref* ref, bool traverse = false);
  BEntry(const BDirectory* dir, const char* path, bool traverse = false);
  BEntry(const BEntry& other);
  virtual ~BEntry();

  BEntry& operator=(const BEntry& other);
  bool operator==(const BEntry& other) const;
  bool operator!=(const BEntry& other) const { return !(*this == other); }

  // Points the entry at a path (relative paths are taken from the current folder), a reference,
  // or a path inside a folder. With traverse, a symbolic link is followed to what it names.
  // The entry need not exist; its folder must.
  status_t SetTo(const char* path, bool traverse = false);
  status_t SetTo(const entry_ref* ref, bool traverse = false);
  status_t SetTo(const BDirectory* dir, const char* path, bool traverse = false);
  void Unset();
  status_t InitCheck() const;

  bool Exists() const;
  bool IsFile() const;
  bool IsDirectory() const;
  bool IsSymLink() const;

  status_t GetRef(entry_ref* ref) const;
  status_t GetNodeRef(node_ref* ref) const;
  status_t GetName(char* buffer) const;  // buffer of B_FILE_NAME_LENGTH bytes
  status_t GetPath(BPath* path) const;
  status_t GetParent(BEntry* entry) const;
  status_t GetParent(BDirectory* dir) const;
  status_t GetSize(off_t* size) const;
  status_t GetModificationTime(time_t* mtime) const;
  // The entry's own status (a link's, not what it names), in one call.
  status_t GetStat(struct stat* st) const;

  status_t Rename(const char* newName, bool clobber = false);
  status_t MoveTo(BDirectory* dir, const char* newName = NULL, bool clobber = false);
  status_t Remove();

  // The absolute path of the entry ("" when not initialised).
  const char* Path() const;

 private:
  friend class BDirectory;

  status_t _SetToPath(const char* absolutePath, bool traverse);
  // Sets the entry to name in an already resolved folder (folderPath, whose device and node
  // are given); fullPath is the two joined.
  status_t _SetToChild(int32 device, int64 directory, const std::string& folderPath, const char* name,
                       const std::string& fullPath);
  // The same for a folder already in the folder registry.
  status_t _SetToChild(int32 device, int64 directory, const char* name, const std::string& fullPath);

  status_t _status;
  entry_ref _ref;
};

#endif
