/*
 * Turns paths into canonical ones and remembers which path each folder node was last registered
 * at. NormalizePath works on the text alone, while ResolveEntryPath asks the file system and
 * expects text already normalised; ResolveNodePath runs one after the other. The registry is a
 * single map under one mutex: RegisterFolder fills it, MoveFolderPaths rewrites it after a move,
 * and LookupFolder returns an entry only after stat confirms it.
 */
#include "platform/storage/StoragePrivate.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <vector>

#include "platform/storage/Directory.h"
#include "platform/storage/Entry.h"

namespace platform {
namespace storage {

// Splits the path into components and rebuilds it, so "/a/./b//../c" becomes "/a/c". Links are not
// consulted: ".." drops the name before it even when that is a link. out is written last, so path
// may point into it.
bool NormalizePath(const char* path, std::string* out) {
  if (!path || !path[0]) return false;
  std::string full;
  if (path[0] != '/') {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof(cwd))) return false;
    full = cwd;
    full += '/';
  }
  full += path;

  std::vector<std::string> parts;
  size_t i = 0;
  while (i < full.size()) {
    while (i < full.size() && full[i] == '/') i++;
    size_t j = i;
    while (j < full.size() && full[j] != '/') j++;
    if (j > i) {
      std::string part = full.substr(i, j - i);
      if (part == "..") {
        // A ".." at the root is dropped: "/../a" gives "/a".
        if (!parts.empty()) parts.pop_back();
      } else if (part != ".") {
        parts.push_back(part);
      }
    }
    i = j;
  }
  out->clear();
  for (const std::string& p : parts) {
    *out += '/';
    *out += p;
  }
  if (out->empty()) *out = "/";
  return true;
}

bool JoinPath(const std::string& folder, const char* relative, std::string* out) {
  if (!relative) return false;
  // An absolute second path replaces the folder instead of being joined to it.
  if (relative[0] == '/') return NormalizePath(relative, out);
  std::string joined = folder;
  if (joined.empty() || joined.back() != '/') joined += '/';
  joined += relative;
  return NormalizePath(joined.c_str(), out);
}

bool IsPlainName(const char* name) {
  if (!name || !name[0] || strchr(name, '/')) return false;
  return strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

bool IsNormalPath(const char* path) {
  if (!path || path[0] != '/') return false;
  if (!path[1]) return true;
  const char* p = path;
  while (*p) {
    // p is at a "/" that starts a component.
    const char* start = p + 1;
    const char* end = strchr(start, '/');
    // With a "/" at the end, start is at the terminator and len is 0, so "/a/" is refused.
    if (!end) end = start + strlen(start);
    const size_t len = (size_t)(end - start);
    if (len == 0 || (len == 1 && start[0] == '.') || (len == 2 && start[0] == '.' && start[1] == '.')) {
      return false;
    }
    p = end;
  }
  return true;
}

void JoinPlainName(const std::string& folder, const char* name, std::string* out) {
  out->assign(folder);
  // A normal folder path of one character can only be "/", which already ends in the separator.
  if (out->size() != 1) *out += '/';
  *out += name;
}

status_t ResolveNodePath(const char* path, std::string* resolved) {
  std::string normalized;
  if (!NormalizePath(path, &normalized)) return B_BAD_VALUE;
  return ResolveEntryPath(normalized, true, resolved);
}

status_t PathOfRef(const entry_ref* ref, std::string* path) {
  if (!ref) return B_BAD_VALUE;
  if (!ref->path()[0]) return B_ENTRY_NOT_FOUND;
  *path = ref->path();
  return B_OK;
}

status_t PathOfEntry(const BEntry* entry, std::string* path) {
  if (!entry || entry->InitCheck() != B_OK) return B_BAD_VALUE;
  *path = entry->Path();
  return B_OK;
}

status_t PathInFolder(const BDirectory* dir, const char* path, std::string* full) {
  if (!path) return B_BAD_VALUE;
  if (path[0] == '/' || !dir) {
    *full = path;
    return B_OK;
  }
  if (dir->InitCheck() != B_OK) return B_NO_INIT;
  return JoinPath(dir->Path(), path, full) ? B_OK : B_BAD_VALUE;
}

status_t ResolveEntryPath(const std::string& normalized, bool traverse, std::string* out) {
  if (normalized.empty() || normalized[0] != '/') return B_BAD_VALUE;
  if (normalized == "/") {
    *out = "/";
    return B_OK;
  }
  if (traverse) {
    char resolved[PATH_MAX];
    if (realpath(normalized.c_str(), resolved)) {
      *out = resolved;
      return B_OK;
    }
    // A dangling link or a missing entry: fall through and name the entry itself.
  }
  size_t slash = normalized.rfind('/');
  std::string parent = slash == 0 ? std::string("/") : normalized.substr(0, slash);
  std::string leaf = normalized.substr(slash + 1);
  char resolved[PATH_MAX];
  if (!realpath(parent.c_str(), resolved)) return StatusFromErrno(errno);
  struct stat st;
  // realpath also accepts a plain file as the parent, so its type is checked before a name is put
  // under it.
  if (stat(resolved, &st) != 0) return StatusFromErrno(errno);
  if (!S_ISDIR(st.st_mode)) return B_NOT_A_DIRECTORY;
  *out = resolved;
  if (out->size() > 1) *out += '/';
  *out += leaf;
  // PATH_MAX counts the terminator, so the longest result has PATH_MAX - 1 characters.
  if (out->size() >= PATH_MAX) return B_BAD_VALUE;
  return B_OK;
}

status_t StatusFromErrno(int err) {
  switch (err) {
    case 0: return B_OK;
    case ENOENT: return B_ENTRY_NOT_FOUND;
    case EEXIST: return B_FILE_EXISTS;
    case ENOMEM: return B_NO_MEMORY;
    case EACCES:
    case EPERM:
    case EROFS: return B_PERMISSION_DENIED;
    case ENOTDIR: return B_NOT_A_DIRECTORY;
    case EISDIR: return B_IS_A_DIRECTORY;
    case ENOSPC:
    case EDQUOT: return B_DEVICE_FULL;
    case ENOTSUP: return B_UNSUPPORTED;
    // Linux gives ENODATA for a missing extended attribute.
    case ENODATA: return B_ENTRY_NOT_FOUND;
    case ERANGE:
    case E2BIG:
    case ENAMETOOLONG:
    case EINVAL: return B_BAD_VALUE;
    case EBUSY: return B_BUSY;
    case EINTR: return B_INTERRUPTED;
    case EAGAIN: return B_WOULD_BLOCK;
    default: return B_ERROR;
  }
}

namespace {

std::mutex& RegistryLock() {
  static std::mutex lock;
  return lock;
}

std::map<node_ref, std::string>& Registry() {
  // Allocated once and never deleted, so threads still running while the process exits find it
  // intact. Callers hold RegistryLock while they use the map.
  static std::map<node_ref, std::string>* registry = new std::map<node_ref, std::string>();
  return *registry;
}

// A bound on the number of folders remembered. When it is reached the table starts afresh;
// folders are entered again as they are opened or watched.
const size_t kMaxRegistryEntries = 1 << 20;

}  // namespace

void RegisterFolder(const node_ref& node, const std::string& path) {
  if (node.node < 0 || path.empty()) return;
  std::lock_guard<std::mutex> guard(RegistryLock());
  auto& registry = Registry();
  auto it = registry.find(node);
  if (it != registry.end()) {
    // A walk enters its folder again for every entry: most calls change nothing.
    if (it->second != path) it->second = path;
    return;
  }
  // Lookups of forgotten folders fail until those folders are registered again.
  if (registry.size() >= kMaxRegistryEntries) registry.clear();
  registry.emplace(node, path);
}

bool LookupFolder(const node_ref& node, std::string* path) {
  std::string candidate;
  {
    // The lock covers only the copy; stat can block on a slow file system and would hold up every
    // other user of the registry.
    std::lock_guard<std::mutex> guard(RegistryLock());
    auto& registry = Registry();
    auto it = registry.find(node);
    if (it == registry.end()) return false;
    candidate = it->second;
  }
  struct stat st;
  // The folder may have been moved, deleted or replaced since it was registered, so device and
  // inode are compared, the device narrowed to 32 bits as in node_ref.
  if (stat(candidate.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
      (int32)st.st_dev != node.device || (int64)st.st_ino != node.node) {
    return false;
  }
  *path = candidate;
  return true;
}

void MoveFolderPaths(const std::string& oldPath, const std::string& newPath) {
  if (oldPath.empty() || oldPath == "/") return;
  std::lock_guard<std::mutex> guard(RegistryLock());
  for (auto& entry : Registry()) {
    std::string& p = entry.second;
    if (p == oldPath) {
      p = newPath;
    } else if (p.size() > oldPath.size() && p.compare(0, oldPath.size(), oldPath) == 0 &&
               p[oldPath.size()] == '/') {
      // The "/" test keeps siblings apart: moving "/a/b" to "/x" turns "/a/b/c" into "/x/c" and
      // leaves "/a/bc" alone.
      p = newPath + p.substr(oldPath.size());
    }
  }
}

}  // namespace storage
}  // namespace platform
