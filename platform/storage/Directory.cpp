/*
 * Walks a folder from a snapshot of its names and creates files and folders beneath it. Opening by
 * node_ref turns the reference back into a path through the folder registry, and _SetResolved then
 * accepts the path only if it still leads to a folder. The first GetNextEntry or
 * GetListedEntryCount fills a sorted list through _LoadEntries; the cursor walk and the indexed
 * GetListedEntry both build their entries from it in _EntryAt. Rewind, Unset and assignment drop
 * the list, so the next walk reads the disk again.
 */
#include "platform/storage/Directory.h"

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/storage/Entry.h"
#include "platform/storage/File.h"
#include "platform/storage/StoragePrivate.h"

using platform::storage::IsNormalPath;
using platform::storage::JoinPath;
using platform::storage::JoinPlainName;
using platform::storage::LookupFolder;
using platform::storage::NormalizePath;
using platform::storage::RegisterFolder;
using platform::storage::StatusFromErrno;

BDirectory::BDirectory() : _entryIndex(0), _entriesValid(false), _listedNormal(false) {}

BDirectory::BDirectory(const entry_ref* ref) : BDirectory() { SetTo(ref); }

// SetTo's return value is dropped here; a failure stays in _status, which the other methods test
// before they touch the folder.
BDirectory::BDirectory(const node_ref* ref) : BDirectory() { SetTo(ref); }

BDirectory::BDirectory(const BEntry* entry) : BDirectory() { SetTo(entry); }

BDirectory::BDirectory(const char* path) : BDirectory() { SetTo(path); }

BDirectory::BDirectory(const BDirectory* dir, const char* path) : BDirectory() {
  SetTo(dir, path);
}

// The copy takes over the opened folder but neither the list nor the position, so its walk starts
// at the first entry of a fresh listing.
BDirectory::BDirectory(const BDirectory& other)
    : BNode(other), _entryIndex(0), _entriesValid(false), _listedNormal(false) {}

BDirectory::~BDirectory() {}

BDirectory& BDirectory::operator=(const BDirectory& other) {
  // Without this test, assigning an object to itself would throw away its list and restart its
  // walk.
  if (this != &other) {
    BNode::operator=(other);
    _entries.clear();
    _entryIndex = 0;
    _entriesValid = false;
  }
  return *this;
}

void BDirectory::Unset() {
  _entries.clear();
  _entryIndex = 0;
  _entriesValid = false;
  BNode::Unset();
}

status_t BDirectory::_SetResolved(const std::string& path) {
  struct stat st;
  // stat follows links, so a link to a folder passes. A failure leaves _path as it was, which is
  // why SetTo calls Unset beforehand.
  if (stat(path.c_str(), &st) != 0) return _status = StatusFromErrno(errno);
  if (!S_ISDIR(st.st_mode)) return _status = B_NOT_A_DIRECTORY;
  _path = path;
  _status = B_OK;
  RegisterFolder(node_ref((int32)st.st_dev, (int64)st.st_ino), path);
  return B_OK;
}

status_t BDirectory::SetTo(const node_ref* ref) {
  Unset();
  if (!ref) return _status = B_BAD_VALUE;
  std::string path;
  if (!LookupFolder(*ref, &path)) return _status = B_ENTRY_NOT_FOUND;
  return _SetResolved(path);
}

status_t BDirectory::GetEntry(BEntry* entry) const {
  if (!entry) return B_BAD_VALUE;
  if (_status != B_OK) return _status;
  return entry->SetTo(_path.c_str());
}

status_t BDirectory::FindEntry(const char* path, BEntry* entry, bool traverse) const {
  if (!path || !entry) return B_BAD_VALUE;
  if (_status != B_OK) return _status;
  // SetTo also succeeds for a name that does not exist, so existence is tested separately. That
  // test looks at the entry itself: with traverse off, a link whose target is gone is still found.
  status_t err = entry->SetTo(this, path, traverse);
  if (err != B_OK) return err;
  if (!entry->Exists()) {
    entry->Unset();
    return B_ENTRY_NOT_FOUND;
  }
  return B_OK;
}

bool BDirectory::Contains(const char* path, int32) const {
  BEntry entry;
  return _status == B_OK && path && FindEntry(path, &entry) == B_OK;
}

bool BDirectory::IsRootDirectory() const { return _status == B_OK && _path == "/"; }

status_t BDirectory::_LoadEntries() {
  DIR* d = opendir(_path.c_str());
  if (!d) return StatusFromErrno(errno);
  struct stat st;
  // The identity is taken from the open handle, not from the path, so it belongs to the folder
  // being read even if the path is renamed meanwhile.
  if (fstat(dirfd(d), &st) != 0) {
    // closedir may change errno, so the cause is saved first.
    const int err = errno;
    closedir(d);
    return StatusFromErrno(err);
  }
  _listedFolder = node_ref((int32)st.st_dev, (int64)st.st_ino);
  _entries.clear();
  for (;;) {
    // readdir returns NULL both at the end and on an error, and only errno tells them apart, so it
    // is cleared before each call.
    errno = 0;
    struct dirent* de = readdir(d);
    if (!de) break;
    if (strcmp(de->d_name, ".") == 0 || strcmp(de->d_name, "..") == 0) continue;
    _entries.emplace_back(de->d_name);
  }
  int err = errno;
  closedir(d);
  if (err != 0) {
    // A partly read list is discarded, so a read error cannot pass for a short folder.
    _entries.clear();
    return StatusFromErrno(err);
  }
  // Names compare as raw bytes, so "B" comes before "a".
  std::sort(_entries.begin(), _entries.end());
  _listedNormal = IsNormalPath(_path.c_str());
  RegisterFolder(_listedFolder, _path);
  _entryIndex = 0;
  // Set only after everything has succeeded; after a failed load the next call tries again.
  _entriesValid = true;
  return B_OK;
}

status_t BDirectory::GetNextEntry(BEntry* entry, bool traverse) { return GetNextEntry(entry, traverse, NULL); }

status_t BDirectory::GetNextEntry(BEntry* entry, bool traverse, struct stat* ownStat) {
  if (!entry) return B_BAD_VALUE;
  if (_status != B_OK) return _status;
  if (!_entriesValid) {
    status_t err = _LoadEntries();
    if (err != B_OK) return err;
  }
  // Entries removed since the list was taken are skipped.
  while (_entryIndex < _entries.size()) {
    // The cursor moves on before the attempt, so a name that fails is passed over and not tried
    // again.
    if (_EntryAt(_entryIndex++, entry, traverse, ownStat, &_entryPath) == B_OK) return B_OK;
  }
  // The list stays valid at the end, so further calls keep returning B_ENTRY_NOT_FOUND until
  // Rewind.
  entry->Unset();
  return B_ENTRY_NOT_FOUND;
}

int32 BDirectory::GetListedEntryCount() {
  if (_status != B_OK) return _status;
  if (!_entriesValid) {
    status_t err = _LoadEntries();
    if (err != B_OK) return err;
  }
  // The cap keeps a huge list from wrapping to a negative count.
  return (int32)std::min(_entries.size(), (size_t)INT32_MAX);
}

status_t BDirectory::GetListedEntry(int32 index, BEntry* entry, struct stat* ownStat) const {
  if (!entry || index < 0) return B_BAD_VALUE;
  if (_status != B_OK) return _status;
  // Being const, this never takes the list itself: before GetListedEntryCount or GetNextEntry has
  // done so, every index from 0 up gives B_BAD_INDEX.
  if (!_entriesValid || (size_t)index >= _entries.size()) return B_BAD_INDEX;
  // A local string is used instead of _entryPath, so that calls on several threads share nothing
  // they write to.
  std::string path;
  return _EntryAt((size_t)index, entry, false, ownStat, &path);
}

status_t BDirectory::_EntryAt(size_t index, BEntry* entry, bool traverse, struct stat* ownStat,
                              std::string* scratch) const {
  const std::string& name = _entries[index];
  struct stat st;
  // When the folder's path is not normal, plain joining could give an entry a different path from
  // the one SetTo would, so each entry goes through SetTo in full.
  if (!_listedNormal) {
    if (entry->SetTo(this, name.c_str(), traverse) != B_OK) return B_ENTRY_NOT_FOUND;
    // The root already ends in a slash: "/" and "etc" give "/etc", while "/home" and "a" give
    // "/home/a".
    std::string full = _path.size() > 1 ? _path + "/" + name : "/" + name;
    if (lstat(full.c_str(), &st) != 0) return B_ENTRY_NOT_FOUND;
    if (ownStat) *ownStat = st;
    return B_OK;
  }
  // Listed names are plain, and the folder is resolved: the entry is the two joined, but for a
  // link that is to be followed.
  JoinPlainName(_path, name.c_str(), scratch);
  // One call serves two ends: it drops names removed since the listing and supplies the status for
  // ownStat.
  if (lstat(scratch->c_str(), &st) != 0) return B_ENTRY_NOT_FOUND;
  status_t err;
  if (traverse && S_ISLNK(st.st_mode)) {
    // Only the entry moves on to the link's target; st, and so ownStat, still describes the link.
    err = entry->SetTo(scratch->c_str(), true);
  } else if (scratch->size() >= PATH_MAX) {
    err = B_BAD_VALUE;
  } else {
    // The folder went into the registry when it was opened and listed.
    err = entry->_SetToChild(_listedFolder.device, _listedFolder.node, name.c_str(), *scratch);
  }
  if (err != B_OK) return err;
  if (ownStat) *ownStat = st;
  return B_OK;
}

status_t BDirectory::GetNextRef(entry_ref* ref) {
  if (!ref) return B_BAD_VALUE;
  BEntry entry;
  // Links are not followed, so the reference names the link itself.
  status_t err = GetNextEntry(&entry, false);
  if (err != B_OK) return err;
  return entry.GetRef(ref);
}

status_t BDirectory::Rewind() {
  if (_status != B_OK) return _status;
  _entries.clear();
  _entryIndex = 0;
  _entriesValid = false;
  return B_OK;
}

int32 BDirectory::CountEntries() const {
  if (_status != B_OK) return _status;
  // A separate directory stream is used, so neither the list nor the cursor changes, and the count
  // may differ from that of an older list.
  DIR* d = opendir(_path.c_str());
  if (!d) return StatusFromErrno(errno);
  int32 count = 0;
  while (struct dirent* de = readdir(d)) {
    if (strcmp(de->d_name, ".") == 0 || strcmp(de->d_name, "..") == 0) continue;
    if (count < INT32_MAX) count++;
  }
  closedir(d);
  return count;
}

status_t BDirectory::CreateDirectory(const char* path, BDirectory* dir) {
  if (!path || !path[0]) return B_BAD_VALUE;
  if (_status != B_OK) return _status;
  std::string full;
  if (!JoinPath(_path, path, &full)) return B_BAD_VALUE;
  // mkdir makes only the last component, so the folders above it must exist; the process umask may
  // take bits away from 0755.
  if (mkdir(full.c_str(), 0755) != 0) return StatusFromErrno(errno);
  if (dir) return dir->SetTo(full.c_str());
  return B_OK;
}

status_t BDirectory::CreateFile(const char* path, BFile* file, bool failIfExists) {
  if (!path || !path[0]) return B_BAD_VALUE;
  if (_status != B_OK) return _status;
  std::string full;
  if (!JoinPath(_path, path, &full)) return B_BAD_VALUE;
  uint32 mode = B_READ_WRITE | B_CREATE_FILE | B_ERASE_FILE;
  if (failIfExists) mode |= B_FAIL_IF_EXISTS;
  BFile local;
  // The file is created by opening it, so a caller who passes no file still needs an object to
  // open.
  BFile* target = file ? file : &local;
  return target->SetTo(full.c_str(), mode);
}

status_t create_directory(const char* path, mode_t mode) {
  std::string full;
  if (!NormalizePath(path, &full)) return B_BAD_VALUE;
  struct stat st;
  // A folder that already exists keeps its permissions; mode applies only to folders made below.
  if (stat(full.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? B_OK : B_NOT_A_DIRECTORY;
  // Create each missing folder from the top down.
  size_t pos = 1;
  // Starting at 1 skips the root slash. For "/a/b" the first pass finds the slash at 2 and makes
  // "/a"; the second finds none, takes the full length 4 and makes "/a/b"; pos is then 5 and the
  // loop ends.
  while (pos <= full.size()) {
    size_t slash = full.find('/', pos);
    if (slash == std::string::npos) slash = full.size();
    std::string part = full.substr(0, slash);
    // EEXIST is normal for the upper folders and also covers another process making one at the
    // same moment. The stat that follows rejects a name taken by something other than a folder.
    if (mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return StatusFromErrno(errno);
    if (stat(part.c_str(), &st) != 0) return StatusFromErrno(errno);
    if (!S_ISDIR(st.st_mode)) return B_NOT_A_DIRECTORY;
    pos = slash + 1;
  }
  return B_OK;
}
