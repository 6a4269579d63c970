/*
 * Keeps a status beside the path string; the string counts only while the status is B_OK. The
 * other SetTo overloads check their argument and hand its path to SetTo(path, leaf, normalize),
 * which clears the object before it builds the new value, so a failed call leaves an error code
 * and no old path. Append and GetParent go through the same function, so their results are
 * normalised and length-checked too.
 */
#include "platform/storage/Path.h"

#include <string.h>

#include "platform/storage/Directory.h"
#include "platform/storage/Entry.h"
#include "platform/storage/StoragePrivate.h"

using platform::storage::JoinPath;
using platform::storage::NormalizePath;
using platform::storage::ResolveEntryPath;

BPath::BPath() : _status(B_NO_INIT) {}

BPath::BPath(const char* dir, const char* leaf, bool normalize) : _status(B_NO_INIT) {
  SetTo(dir, leaf, normalize);
}

BPath::BPath(const BDirectory* dir, const char* leaf, bool normalize) : _status(B_NO_INIT) {
  SetTo(dir, leaf, normalize);
}

BPath::BPath(const BEntry* entry) : _status(B_NO_INIT) { SetTo(entry); }

BPath::BPath(const entry_ref* ref) : _status(B_NO_INIT) { SetTo(ref); }

BPath::BPath(const BPath& other) : _status(other._status), _path(other._path) {}

BPath::~BPath() {}

BPath& BPath::operator=(const BPath& other) {
  _status = other._status;
  _path = other._path;
  return *this;
}

BPath& BPath::operator=(const char* path) {
  SetTo(path);
  return *this;
}

bool BPath::operator==(const BPath& other) const {
  // Two paths that are not set are equal, even when their error codes differ.
  if (_status != B_OK || other._status != B_OK) return _status != B_OK && other._status != B_OK;
  return _path == other._path;
}

bool BPath::operator==(const char* path) const {
  if (_status != B_OK) return path == NULL;
  return path && _path == path;
}

status_t BPath::SetTo(const char* path, const char* leaf, bool normalize) {
  if (!path || (leaf && leaf[0] == '/')) {
    Unset();
    return _status = B_BAD_VALUE;
  }
  // The arguments may point into our own string: copy them before it changes.
  std::string pathCopy = path;
  std::string leafCopy = leaf ? leaf : "";
  Unset();
  std::string full;
  if (!NormalizePath(pathCopy.c_str(), &full)) return _status = B_BAD_VALUE;
  // JoinPath builds its own string before it writes, so full can be both input and output. "/a/b"
  // with leaf "../c" gives "/a/c".
  if (!leafCopy.empty() && !JoinPath(full, leafCopy.c_str(), &full)) return _status = B_BAD_VALUE;
  if (normalize) {
    std::string resolved;
    // The last component is not followed, so a path to a link keeps naming the link; its folder
    // must exist.
    status_t err = ResolveEntryPath(full, false, &resolved);
    if (err != B_OK) return _status = err;
    full = resolved;
  }
  if (full.size() >= B_PATH_NAME_LENGTH) return _status = B_BAD_VALUE;
  _path = full;
  return _status = B_OK;
}

status_t BPath::SetTo(const BDirectory* dir, const char* leaf, bool normalize) {
  if (!dir || dir->InitCheck() != B_OK) {
    Unset();
    return _status = B_BAD_VALUE;
  }
  return SetTo(dir->Path(), leaf, normalize);
}

status_t BPath::SetTo(const BEntry* entry) {
  if (!entry || entry->InitCheck() != B_OK) {
    Unset();
    return _status = B_BAD_VALUE;
  }
  return SetTo(entry->Path());
}

status_t BPath::SetTo(const entry_ref* ref) {
  if (!ref || !ref->path()[0]) {
    Unset();
    return _status = B_BAD_VALUE;
  }
  return SetTo(ref->path());
}

void BPath::Unset() {
  _path.clear();
  _status = B_NO_INIT;
}

status_t BPath::InitCheck() const { return _status; }

status_t BPath::Append(const char* path, bool normalize) {
  if (_status != B_OK) return _status;
  if (!path || path[0] == '/') return B_BAD_VALUE;
  if (!path[0]) return B_OK;
  std::string base = _path;
  // Unlike the refusals above, a failure in here loses the old path.
  return SetTo(base.c_str(), path, normalize);
}

const char* BPath::Path() const { return _status == B_OK ? _path.c_str() : NULL; }

const char* BPath::Leaf() const {
  if (_status != B_OK) return NULL;
  if (_path == "/") return "";
  return _path.c_str() + _path.rfind('/') + 1;
}

status_t BPath::GetParent(BPath* path) const {
  if (!path) return B_BAD_VALUE;
  if (_status != B_OK) return _status;
  if (_path == "/") return B_ENTRY_NOT_FOUND;
  size_t slash = _path.rfind('/');
  // For "/a" the slash is at 0 and the substring would be empty, which SetTo refuses, hence the
  // explicit "/". path may be this object, as SetTo copies its argument before clearing.
  return path->SetTo(slash == 0 ? "/" : _path.substr(0, slash).c_str());
}
