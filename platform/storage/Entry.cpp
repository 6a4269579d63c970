/*
 * Keeps an entry as an absolute path plus the device and inode of the folder holding it, and asks
 * the file system afresh for each question about it. General paths pass through _SetToPath, which
 * normalizes and resolves them; a plain name in an opened folder takes the shorter way through
 * _SetToChild. Setting an entry also puts its folder in the registry, or relies on it being there,
 * so that a reference built later from bare numbers can find its path. Rename and MoveTo point the
 * entry at its new place once the move has succeeded.
 */
#include "platform/storage/Entry.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

#include "platform/storage/Directory.h"
#include "platform/storage/NodeRef.h"
#include "platform/storage/Path.h"
#include "platform/storage/StoragePrivate.h"

using platform::storage::IsNormalPath;
using platform::storage::IsPlainName;
using platform::storage::JoinPath;
using platform::storage::JoinPlainName;
using platform::storage::LookupFolder;
using platform::storage::NormalizePath;
using platform::storage::PathInFolder;
using platform::storage::PathOfRef;
using platform::storage::RegisterFolder;
using platform::storage::ResolveEntryPath;
using platform::storage::StatusFromErrno;

entry_ref::entry_ref(int32 dev, int64 dir, const char* entryName)
    : device(dev), directory(dir), name(NULL), _path(NULL) {
  if (entryName) name = strdup(entryName);
  std::string folder;
  // For an unregistered folder the name and numbers are kept but _path stays NULL, so path() gives
  // "".
  if (name && LookupFolder(node_ref(dev, dir), &folder)) {
    std::string full = folder;
    if (full.size() > 1) full += '/';
    full += name;
    _path = strdup(full.c_str());
  }
}

BEntry::BEntry() : _status(B_NO_INIT) {}

BEntry::BEntry(const char* path, bool traverse) : _status(B_NO_INIT) { SetTo(path, traverse); }

BEntry::BEntry(const entry_ref* ref, bool traverse) : _status(B_NO_INIT) { SetTo(ref, traverse); }

BEntry::BEntry(const BDirectory* dir, const char* path, bool traverse) : _status(B_NO_INIT) {
  SetTo(dir, path, traverse);
}

BEntry::BEntry(const BEntry& other) : _status(other._status), _ref(other._ref) {}

BEntry::~BEntry() {}

BEntry& BEntry::operator=(const BEntry& other) {
  if (this != &other) {
    _status = other._status;
    _ref = other._ref;
  }
  return *this;
}

bool BEntry::operator==(const BEntry& other) const {
  // Two entries that are both unset or failed count as equal, whatever their errors; one usable
  // and one unusable entry differ.
  if (_status != B_OK || other._status != B_OK) return _status != B_OK && other._status != B_OK;
  // The path text is compared, not the inode, so two hard links to one file are different entries.
  return strcmp(_ref.path(), other._ref.path()) == 0;
}

status_t BEntry::_SetToPath(const char* path, bool traverse) {
  // Unset frees the strings in _ref, so path must not point into them. Rename and MoveTo build
  // their target in a separate string for this reason.
  Unset();
  std::string normalized;
  if (!NormalizePath(path, &normalized)) return _status = B_BAD_VALUE;
  std::string resolved;
  status_t err = ResolveEntryPath(normalized, traverse, &resolved);
  if (err != B_OK) return _status = err;
  err = _ref.set_path(resolved.c_str());
  // A directory of -1 means the holding folder could not be found, and there is nothing to
  // register.
  if (err == B_OK && _ref.directory >= 0) {
    // The folder that holds the entry can then be opened by the reference's (device,
    // directory), as the file manager and the node-monitor messages name it.
    size_t slash = resolved.rfind('/');
    // "/a/b" registers "/a"; for "/b" the last slash is at 0, and cutting there would leave an
    // empty string, so "/" is given instead.
    RegisterFolder(node_ref(_ref.device, _ref.directory),
                   slash == 0 ? std::string("/") : resolved.substr(0, slash));
  }
  return _status = err;
}

status_t BEntry::SetTo(const char* path, bool traverse) {
  if (!path) {
    Unset();
    return _status = B_BAD_VALUE;
  }
  return _SetToPath(path, traverse);
}

status_t BEntry::SetTo(const entry_ref* ref, bool traverse) {
  std::string path;
  status_t err = PathOfRef(ref, &path);
  if (err != B_OK) {
    Unset();
    return _status = err;
  }
  return _SetToPath(path.c_str(), traverse);
}

status_t BEntry::_SetToChild(int32 device, int64 directory, const std::string& folderPath, const char* name,
                             const std::string& fullPath) {
  const status_t err = _SetToChild(device, directory, name, fullPath);
  // Registered only once the entry is set, so a failed call leaves the registry alone.
  if (err == B_OK) RegisterFolder(node_ref(device, directory), folderPath);
  return err;
}

status_t BEntry::_SetToChild(int32 device, int64 directory, const char* name, const std::string& fullPath) {
  Unset();
  char* n = strdup(name);
  char* p = strdup(fullPath.c_str());
  // Both copies must succeed before either is stored, so the entry never holds a name without its
  // path. On failure it stays unset with B_NO_MEMORY.
  if (!n || !p) {
    free(n);
    free(p);
    return _status = B_NO_MEMORY;
  }
  free(_ref.name);
  free(_ref._path);
  // _ref now owns both strings and releases them with free, so they have to come from strdup or
  // malloc.
  _ref.name = n;
  _ref._path = p;
  _ref.device = device;
  _ref.directory = directory;
  return _status = B_OK;
}

status_t BEntry::SetTo(const BDirectory* dir, const char* path, bool traverse) {
  // The short way needs a usable folder, a plain name and a normal folder path; anything else goes
  // through PathInFolder and _SetToPath below.
  if (dir && dir->InitCheck() == B_OK && IsPlainName(path) && IsNormalPath(dir->Path())) {
    // The folder was resolved when it was opened: only the name is new, and only a link
    // there (when it is to be followed) needs the whole path resolved again.
    const std::string folder = dir->Path();
    std::string full;
    JoinPlainName(folder, path, &full);
    struct stat st;
    // The folder may have been removed or replaced since it was opened, so it is looked up again;
    // this also yields the device and inode for the reference.
    if (stat(folder.c_str(), &st) != 0) {
      Unset();
      return _status = StatusFromErrno(errno);
    }
    if (!S_ISDIR(st.st_mode)) {
      Unset();
      return _status = B_NOT_A_DIRECTORY;
    }
    if (full.size() >= PATH_MAX) {
      Unset();
      return _status = B_BAD_VALUE;
    }
    struct stat own;
    // If lstat fails because the name does not exist, control falls through and the entry is still
    // set, since an entry may name something yet to be created.
    if (traverse && lstat(full.c_str(), &own) == 0 && S_ISLNK(own.st_mode)) return _SetToPath(full.c_str(), true);
    return _SetToChild((int32)st.st_dev, (int64)st.st_ino, folder, path, full);
  }
  std::string full;
  status_t err = PathInFolder(dir, path, &full);
  if (err != B_OK) {
    Unset();
    return _status = err;
  }
  return _SetToPath(full.c_str(), traverse);
}

void BEntry::Unset() {
  // Assigning an empty reference frees the old strings, so a pointer obtained earlier from Path()
  // is no longer valid.
  _ref = entry_ref();
  _status = B_NO_INIT;
}

status_t BEntry::InitCheck() const { return _status; }

const char* BEntry::Path() const { return _status == B_OK ? _ref.path() : ""; }

bool BEntry::Exists() const {
  struct stat st;
  // lstat does not follow links, so a link whose target is missing still exists as an entry.
  return _status == B_OK && lstat(_ref.path(), &st) == 0;
}

// A link to a file is not a file here, nor is a link to a folder a folder in IsDirectory. To ask
// about the target, set the entry with traverse.
bool BEntry::IsFile() const {
  struct stat st;
  return _status == B_OK && lstat(_ref.path(), &st) == 0 && S_ISREG(st.st_mode);
}

bool BEntry::IsDirectory() const {
  struct stat st;
  return _status == B_OK && lstat(_ref.path(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool BEntry::IsSymLink() const {
  struct stat st;
  return _status == B_OK && lstat(_ref.path(), &st) == 0 && S_ISLNK(st.st_mode);
}

status_t BEntry::GetRef(entry_ref* ref) const {
  if (!ref) return B_BAD_VALUE;
  if (_status != B_OK) return _status;
  *ref = _ref;
  return B_OK;
}

status_t BEntry::GetNodeRef(node_ref* ref) const {
  if (!ref) return B_BAD_VALUE;
  if (_status != B_OK) return _status;
  struct stat st;
  if (lstat(_ref.path(), &st) != 0) return StatusFromErrno(errno);
  ref->device = (int32)st.st_dev;
  ref->node = (int64)st.st_ino;
  // Registering the folder lets BDirectory open it later from this node_ref alone. A link to a
  // folder is not registered, since lstat reports it as a link.
  if (S_ISDIR(st.st_mode)) RegisterFolder(*ref, _ref.path());
  return B_OK;
}

status_t BEntry::GetName(char* buffer) const {
  if (!buffer) return B_BAD_VALUE;
  if (_status != B_OK) return _status;
  // A longer name is cut to B_FILE_NAME_LENGTH - 1 bytes, and the buffer is always terminated.
  snprintf(buffer, B_FILE_NAME_LENGTH, "%s", _ref.name ? _ref.name : "");
  return B_OK;
}

status_t BEntry::GetPath(BPath* path) const {
  if (!path) return B_BAD_VALUE;
  if (_status != B_OK) return _status;
  return path->SetTo(_ref.path());
}

status_t BEntry::GetParent(BEntry* entry) const {
  if (!entry) return B_BAD_VALUE;
  if (_status != B_OK) return _status;
  // The path is copied because entry may be this very object, whose strings SetTo frees.
  std::string path = _ref.path();
  if (path == "/") return B_ENTRY_NOT_FOUND;
  size_t slash = path.rfind('/');
  // "/usr/lib" has its last slash at 4 and gives "/usr"; "/usr" has it at 0 and gives "/".
  std::string parent = slash == 0 ? std::string("/") : path.substr(0, slash);
  return entry->SetTo(parent.c_str());
}

status_t BEntry::GetParent(BDirectory* dir) const {
  if (!dir) return B_BAD_VALUE;
  BEntry parent;
  status_t err = GetParent(&parent);
  if (err != B_OK) return err;
  return dir->SetTo(&parent);
}

status_t BEntry::GetSize(off_t* size) const {
  if (!size) return B_BAD_VALUE;
  if (_status != B_OK) return _status;
  struct stat st;
  // For a symbolic link this is the length of the target text it stores, not the size of the file
  // it leads to.
  if (lstat(_ref.path(), &st) != 0) return StatusFromErrno(errno);
  *size = st.st_size;
  return B_OK;
}

status_t BEntry::GetStat(struct stat* st) const {
  if (!st) return B_BAD_VALUE;
  if (_status != B_OK) return _status;
  if (lstat(_ref.path(), st) != 0) return StatusFromErrno(errno);
  return B_OK;
}

status_t BEntry::GetModificationTime(time_t* mtime) const {
  if (!mtime) return B_BAD_VALUE;
  if (_status != B_OK) return _status;
  struct stat st;
  if (lstat(_ref.path(), &st) != 0) return StatusFromErrno(errno);
  *mtime = st.st_mtime;
  return B_OK;
}

// Renames without replacing an existing entry unless clobber is set.
static status_t _RenamePath(const std::string& from, const std::string& to, bool clobber) {
  // Equal paths succeed at once, without checking that the entry exists.
  if (from == to) return B_OK;
  if (!clobber) {
#ifdef RENAME_NOREPLACE
    // Here the kernel tests for an existing target and renames in one step, so nothing can take
    // the name in between.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
      return B_OK;
    }
    // EINVAL and ENOSYS mean that the file system or kernel does not offer this call or flag; only
    // then is the separate test below used. Other errors, such as a taken name, are final.
    if (errno != EINVAL && errno != ENOSYS) return StatusFromErrno(errno);
#endif
    struct stat st;
    // lstat makes even a link with a missing target count as a taken name.
    if (lstat(to.c_str(), &st) == 0) return B_FILE_EXISTS;
  }
  // rename cannot cross file systems: such a move fails with an error, and no copy is attempted.
  if (rename(from.c_str(), to.c_str()) != 0) return StatusFromErrno(errno);
  return B_OK;
}

status_t BEntry::Rename(const char* newName, bool clobber) {
  if (!newName || !newName[0]) return B_BAD_VALUE;
  if (_status != B_OK) return _status;
  std::string path = _ref.path();
  size_t slash = path.rfind('/');
  std::string folder = slash == 0 ? std::string("/") : path.substr(0, slash);
  std::string target;
  if (!JoinPath(folder, newName, &target)) return B_BAD_VALUE;
  status_t err = _RenamePath(path, target, clobber);
  if (err != B_OK) return err;
  // Reached only after a successful rename; until then the entry keeps its old path. Links are not
  // followed, so a renamed link stays the entry and its target does not take its place.
  return _SetToPath(target.c_str(), false);
}

status_t BEntry::MoveTo(BDirectory* dir, const char* newName, bool clobber) {
  if (!dir || dir->InitCheck() != B_OK) return B_BAD_VALUE;
  if (_status != B_OK) return _status;
  // leaf may point into _ref, so it is joined into target before _SetToPath frees that name.
  const char* leaf = newName ? newName : _ref.name;
  std::string target;
  if (!leaf || !JoinPath(dir->Path(), leaf, &target)) return B_BAD_VALUE;
  status_t err = _RenamePath(_ref.path(), target, clobber);
  if (err != B_OK) return err;
  return _SetToPath(target.c_str(), false);
}

status_t BEntry::Remove() {
  if (_status != B_OK) return _status;
  struct stat st;
  if (lstat(_ref.path(), &st) != 0) return StatusFromErrno(errno);
  // rmdir removes only an empty folder, so a filled one gives an error. A link to a folder is
  // unlinked and its target is untouched.
  int r = S_ISDIR(st.st_mode) ? rmdir(_ref.path()) : unlink(_ref.path());
  if (r != 0) return StatusFromErrno(errno);
  // The entry keeps its path and B_OK status after removal; Exists then reports false.
  return B_OK;
}
