/*
 * Stands for a file system node, held by path or by a derived class's open descriptor, and stores
 * typed attributes as Linux extended attributes. Each stored value is a four-byte type code
 * followed by the data; ReadAttr, WriteAttr and GetAttrInfo all depend on that layout. The SetTo
 * overloads lead to _SetResolved, which records a path only if the node exists. GetNextAttrName
 * walks a cached, sorted list of names that lasts until RewindAttrs or Unset.
 */
#include "platform/storage/Node.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/xattr.h>

#include <algorithm>

#include "platform/storage/Directory.h"
#include "platform/storage/Entry.h"
#include "platform/storage/NodeRef.h"
#include "platform/storage/StoragePrivate.h"

using platform::storage::IsNormalPath;
using platform::storage::IsPlainName;
using platform::storage::PathInFolder;
using platform::storage::PathOfEntry;
using platform::storage::PathOfRef;
using platform::storage::ResolveNodePath;
using platform::storage::StatusFromErrno;

namespace {

// Linux keeps extended attributes in namespaces, and "user." is the one for ordinary programs. The
// prefix is added on the way in and removed when names are listed.
const char kPrefix[] = "user.";
// sizeof counts the terminating zero, hence the - 1: the prefix is 5 bytes long.
const size_t kPrefixLen = sizeof(kPrefix) - 1;
const size_t kXattrNameMax = 255;
const size_t kXattrValueMax = 65536;
const size_t kXattrListMax = 65536;

bool _AttrKey(const char* name, std::string* key) {
  if (!name || !name[0]) return false;
  // Stops looking at B_ATTR_NAME_LENGTH, so an overlong name is refused without being read to its
  // end.
  size_t len = strnlen(name, B_ATTR_NAME_LENGTH);
  if (len >= B_ATTR_NAME_LENGTH || kPrefixLen + len > kXattrNameMax) return false;
  *key = kPrefix;
  key->append(name, len);
  return true;
}

// An open descriptor is preferred over the path, as it stays with the same file after a rename.
ssize_t _Get(const std::string& path, int fd, const char* key, void* buf, size_t size) {
  return fd >= 0 ? fgetxattr(fd, key, buf, size) : getxattr(path.c_str(), key, buf, size);
}

ssize_t _List(const std::string& path, int fd, char* buf, size_t size) {
  return fd >= 0 ? flistxattr(fd, buf, size) : listxattr(path.c_str(), buf, size);
}

// What a first read of a value or of the name list makes room for: most values and lists fit,
// and then one call does instead of asking for the size first.
const size_t kFirstReadSize = 1024;

// Reads the whole xattr value (type code and bytes). Returns B_OK, or an error.
status_t _ReadValue(const std::string& path, int fd, const std::string& key,
                    std::vector<char>* value) {
  value->resize(kFirstReadSize);
  ssize_t got = _Get(path, fd, key.c_str(), value->data(), value->size());
  // Each round asks for the size and reads again, because the value may grow in between. If it
  // outgrows the buffer in every round, the result is B_BUSY.
  for (int attempt = 0; got < 0 && attempt < 4; attempt++) {
    if (errno != ERANGE) return StatusFromErrno(errno);
    // Larger than the first read, or it grew between the two calls: ask for its size.
    ssize_t size = _Get(path, fd, key.c_str(), NULL, 0);
    if (size < 0) return StatusFromErrno(errno);
    if ((size_t)size > kXattrValueMax) return B_BAD_VALUE;
    value->resize((size_t)size);
    got = _Get(path, fd, key.c_str(), value->data(), value->size());
  }
  if (got < 0) return errno == ERANGE ? B_BUSY : StatusFromErrno(errno);
  // Trims the buffer to what was read, since callers work out the data length from value.size().
  value->resize((size_t)got);
  if (got < 4) return B_BAD_VALUE;  // not written by us: no type code
  return B_OK;
}

// Needs at least four bytes, which _ReadValue guarantees. The first byte is the highest: 41 42 43
// 44 in hex gives 0x41424344. Reading through unsigned char keeps bytes above 127 from turning
// negative and spoiling the or.
type_code _DecodeType(const std::vector<char>& value) {
  const unsigned char* b = (const unsigned char*)value.data();
  return ((type_code)b[0] << 24) | ((type_code)b[1] << 16) | ((type_code)b[2] << 8) |
         (type_code)b[3];
}

}  // namespace

// The other constructors delegate here first, so the fields are set before SetTo runs.
BNode::BNode() : _status(B_NO_INIT), _fd(-1), _attrIndex(0), _attrListValid(false) {}

BNode::BNode(const entry_ref* ref) : BNode() { SetTo(ref); }

BNode::BNode(const BEntry* entry) : BNode() { SetTo(entry); }

BNode::BNode(const char* path) : BNode() { SetTo(path); }

BNode::BNode(const BDirectory* dir, const char* path) : BNode() { SetTo(dir, path); }

// The descriptor is not taken over, so a BNode copied from an open BFile works by path. The copy
// starts its own walk over the attribute names.
BNode::BNode(const BNode& other)
    : _status(other._status), _path(other._path), _fd(-1), _attrIndex(0), _attrListValid(false) {}

// Closing _fd is left to the derived class that opened it.
BNode::~BNode() {}

BNode& BNode::operator=(const BNode& other) {
  if (this != &other) {
    Unset();
    _status = other._status;
    _path = other._path;
  }
  return *this;
}

bool BNode::operator==(const BNode& other) const {
  // Two nodes that are both not set count as equal, whatever their error codes.
  if (_status != B_OK || other._status != B_OK) return _status != B_OK && other._status != B_OK;
  node_ref a, b;
  // Device and inode decide, so two hard links to one file are equal. If either node can no longer
  // be read, the result is false.
  return GetNodeRef(&a) == B_OK && other.GetNodeRef(&b) == B_OK && a == b;
}

status_t BNode::_SetResolved(const std::string& path) {
  struct stat st;
  // stat follows links, so a link whose target is missing is refused.
  if (stat(path.c_str(), &st) != 0) return _status = StatusFromErrno(errno);
  _path = path;
  return _status = B_OK;
}

status_t BNode::_Refuse() {
  // Unset sets B_NO_INIT, so the error has to be stored after it. The call is virtual and also
  // closes a BFile's descriptor.
  Unset();
  return _status = B_BAD_VALUE;
}

status_t BNode::SetTo(const char* path) {
  Unset();
  std::string resolved;
  status_t err = ResolveNodePath(path, &resolved);
  if (err != B_OK) return _status = err;
  return _SetResolved(resolved);
}

status_t BNode::SetTo(const entry_ref* ref) {
  std::string path;
  if (PathOfRef(ref, &path) != B_OK) return _Refuse();
  return SetTo(path.c_str());
}

status_t BNode::_SetToInResolvedFolder(const std::string& path) {
  // The folder part was resolved when the entry or folder was set up; unless the last part is
  // a link, the path is already the node's.
  struct stat st;
  // A failing lstat also falls through to SetTo, which then reports the error.
  if (IsNormalPath(path.c_str()) && lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
    Unset();
    return _SetResolved(path);
  }
  return SetTo(path.c_str());
}

status_t BNode::SetTo(const BEntry* entry) {
  std::string path;
  if (PathOfEntry(entry, &path) != B_OK) return _Refuse();
  return _SetToInResolvedFolder(path);
}

status_t BNode::SetTo(const BDirectory* dir, const char* path) {
  std::string full;
  if (PathInFolder(dir, path, &full) != B_OK) return _Refuse();
  if (dir && path[0] != '/' && IsPlainName(path) && IsNormalPath(dir->Path())) return _SetToInResolvedFolder(full);
  return SetTo(full.c_str());
}

void BNode::Unset() {
  // _fd is left as it is; BFile::Unset closes and resets it before calling this.
  _status = B_NO_INIT;
  _path.clear();
  _attrNames.clear();
  _attrIndex = 0;
  _attrListValid = false;
}

status_t BNode::InitCheck() const { return _status; }

status_t BNode::GetStat(struct stat* st) const {
  if (!st) return B_BAD_VALUE;
  if (_status != B_OK) return _status;
  // With an open descriptor the answer is about the opened file, even if its path now names
  // another one.
  int r = _fd >= 0 ? fstat(_fd, st) : stat(_path.c_str(), st);
  if (r != 0) return StatusFromErrno(errno);
  return B_OK;
}

status_t BNode::GetNodeRef(node_ref* ref) const {
  return _FromStat(ref, [](const struct stat& st) {
    return node_ref((int32)st.st_dev, (int64)st.st_ino);
  });
}

status_t BNode::GetModificationTime(time_t* mtime) const {
  return _FromStat(mtime, [](const struct stat& st) { return st.st_mtime; });
}

status_t BNode::GetModificationTime(int32* mtime) const {
  if (!mtime) return B_BAD_VALUE;
  time_t t;
  status_t err = GetModificationTime(&t);
  // The caller's value is written only on success.
  if (err != B_OK) return err;
  *mtime = (int32)t;
  return B_OK;
}

// The type argument is ignored: the bytes are returned whatever type they were stored with.
ssize_t BNode::ReadAttr(const char* name, type_code, off_t offset, void* buffer,
                        size_t len) const {
  if (_status != B_OK) return _status;
  std::string key;
  if (!_AttrKey(name, &key) || offset < 0 || (!buffer && len > 0)) return B_BAD_VALUE;
  std::vector<char> value;
  status_t err = _ReadValue(_path, _fd, key, &value);
  if (err != B_OK) return err;
  size_t dataLen = value.size() - 4;
  if ((uint64)offset >= dataLen) return 0;
  // With 10 data bytes stored, offset 6 and len 20 give min(20, 4) = 4 bytes, copied from byte 10
  // of the value because of the type code in front.
  size_t n = std::min(len, dataLen - (size_t)offset);
  if (n > 0) memcpy(buffer, value.data() + 4 + offset, n);
  return (ssize_t)n;
}

ssize_t BNode::WriteAttr(const char* name, type_code type, off_t offset, const void* buffer,
                         size_t len) {
  if (_status != B_OK) return _status;
  std::string key;
  if (!_AttrKey(name, &key) || offset < 0 || (!buffer && len > 0)) return B_BAD_VALUE;
  // len is tested first so that the subtraction cannot wrap; adding offset and len instead could
  // overflow.
  if (len > B_MAX_ATTR_VALUE_SIZE || (uint64)offset > B_MAX_ATTR_VALUE_SIZE - len) {
    return B_BAD_VALUE;
  }
  std::vector<char> value;
  // A write at offset 0 replaces the whole value, so 3 bytes written over 10 leave 3. A later
  // offset keeps the existing bytes: 3 bytes at offset 8 of 10 make 11.
  if (offset > 0) {
    status_t err = _ReadValue(_path, _fd, key, &value);
    if (err == B_ENTRY_NOT_FOUND || err == B_BAD_VALUE) {
      // Starts over with just the room for a type code; the resize below fills the data before
      // offset with zeros.
      value.assign(4, 0);
    } else if (err != B_OK) {
      return err;
    }
  } else {
    value.assign(4, 0);
  }
  size_t end = 4 + (size_t)offset + len;
  if (value.size() < end) value.resize(end, 0);
  // Highest byte first, as _DecodeType expects. A partial write also replaces the type of the
  // whole value.
  value[0] = (char)(type >> 24);
  value[1] = (char)(type >> 16);
  value[2] = (char)(type >> 8);
  value[3] = (char)type;
  if (len > 0) memcpy(value.data() + 4 + offset, buffer, len);
  int r = _fd >= 0 ? fsetxattr(_fd, key.c_str(), value.data(), value.size(), 0)
                   : setxattr(_path.c_str(), key.c_str(), value.data(), value.size(), 0);
  if (r != 0) {
    return StatusFromErrno(errno);
  }
  // Counts the caller's bytes only, without the type code.
  return (ssize_t)len;
}

status_t BNode::RemoveAttr(const char* name) {
  if (_status != B_OK) return _status;
  std::string key;
  if (!_AttrKey(name, &key)) return B_BAD_VALUE;
  // The cached name list is not changed, so attributes can be removed during a walk without names
  // being skipped.
  int r = _fd >= 0 ? fremovexattr(_fd, key.c_str()) : removexattr(_path.c_str(), key.c_str());
  if (r != 0) return StatusFromErrno(errno);
  return B_OK;
}

status_t BNode::GetAttrInfo(const char* name, attr_info* info) const {
  if (!info) return B_BAD_VALUE;
  if (_status != B_OK) return _status;
  std::string key;
  if (!_AttrKey(name, &key)) return B_BAD_VALUE;
  std::vector<char> value;
  status_t err = _ReadValue(_path, _fd, key, &value);
  if (err != B_OK) return err;
  info->type = _DecodeType(value);
  info->size = (off_t)(value.size() - 4);
  return B_OK;
}

status_t BNode::RewindAttrs() {
  if (_status != B_OK) return _status;
  _attrNames.clear();
  _attrIndex = 0;
  // The next GetNextAttrName reads the names afresh and so sees attributes added or removed since.
  _attrListValid = false;
  return B_OK;
}

status_t BNode::GetNextAttrName(char* buffer) {
  if (!buffer) return B_BAD_VALUE;
  if (_status != B_OK) return _status;
  if (!_attrListValid) {
    std::vector<char> list(kFirstReadSize);
    ssize_t got = _List(_path, _fd, list.data(), list.size());
    // As in _ReadValue, the list may grow between asking for its size and reading it, hence the
    // repeated tries.
    for (int attempt = 0; got < 0 && errno == ERANGE && attempt < 4; attempt++) {
      ssize_t size = _List(_path, _fd, NULL, 0);
      if (size < 0) return StatusFromErrno(errno);
      if ((size_t)size > kXattrListMax) return B_BAD_VALUE;
      list.resize((size_t)size);
      got = _List(_path, _fd, list.data(), list.size());
    }
    if (got < 0) return StatusFromErrno(errno);
    list.resize((size_t)got);
    _attrNames.clear();
    size_t i = 0;
    // The list is a row of zero-terminated names. For "user.a" len is 6, the name kept is "a", and
    // the next entry starts 7 bytes on.
    while (i < list.size()) {
      const char* entry = list.data() + i;
      size_t len = strnlen(entry, list.size() - i);
      // Skips other namespaces, a bare prefix, and names too long for _AttrKey and the caller's
      // buffer.
      if (len > kPrefixLen && len - kPrefixLen < B_ATTR_NAME_LENGTH &&
          memcmp(entry, kPrefix, kPrefixLen) == 0) {
        _attrNames.emplace_back(entry + kPrefixLen, len - kPrefixLen);
      }
      i += len + 1;
    }
    // The system promises no order; sorting makes walks over the same attributes agree.
    std::sort(_attrNames.begin(), _attrNames.end());
    _attrIndex = 0;
    _attrListValid = true;
  }
  if (_attrIndex >= _attrNames.size()) return B_ENTRY_NOT_FOUND;
  // The buffer must hold B_ATTR_NAME_LENGTH bytes. The index stays at the end after the last name,
  // so further calls keep returning B_ENTRY_NOT_FOUND until a rewind.
  snprintf(buffer, B_ATTR_NAME_LENGTH, "%s", _attrNames[_attrIndex++].c_str());
  return B_OK;
}
