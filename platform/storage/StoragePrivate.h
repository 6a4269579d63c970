// Helpers shared by the file-system classes: path normalisation, resolution of links, status
// codes from errno, and the process-wide registry from folder node to path.
#ifndef PLATFORM_STORAGE_STORAGEPRIVATE_H
#define PLATFORM_STORAGE_STORAGEPRIVATE_H

#include <string>

#include "platform/storage/NodeRef.h"
#include "platform/support/SupportDefs.h"

struct entry_ref;
class BDirectory;
class BEntry;

namespace platform {
namespace storage {

// Makes a path absolute (relative paths start at the current folder) and removes ".", ".."
// and repeated "/" lexically. Fails for a null or empty path.
bool NormalizePath(const char* path, std::string* out);

// Resolves a normalised path into the canonical path of the entry: the folder that holds it
// must exist and is resolved through links; the entry itself is followed when traverse is set
// and it is a link. The entry need not exist.
status_t ResolveEntryPath(const std::string& normalized, bool traverse, std::string* out);

// NormalizePath, then ResolveEntryPath following a link at the end: the node a path leads to.
// B_BAD_VALUE for a null or empty path.
status_t ResolveNodePath(const char* path, std::string* resolved);

// Joins a folder path and a relative path and normalises the result.
bool JoinPath(const std::string& folder, const char* relative, std::string* out);

// A folder's own entry name: not empty, no "/", and neither "." nor "..".
bool IsPlainName(const char* name);
// An absolute path as NormalizePath leaves it: no empty, "." or ".." component, no "/" at the
// end (but for "/" itself).
bool IsNormalPath(const char* path);
// The path of a plain name inside a normal folder path: what JoinPath gives for them, without
// taking the path apart.
void JoinPlainName(const std::string& folder, const char* name, std::string* out);

status_t StatusFromErrno(int err);

// The path that the argument of a SetTo overload names, copied out (the argument may be the
// caller's own member). Each gives B_BAD_VALUE for a null argument; a reference without a path
// gives B_ENTRY_NOT_FOUND, an entry that is not set up B_BAD_VALUE. For a folder and a path,
// the path itself when it is absolute or there is no folder (normalised later by the caller),
// B_NO_INIT when the folder is not set up, else the joined and normalised path.
status_t PathOfRef(const entry_ref* ref, std::string* path);
status_t PathOfEntry(const BEntry* entry, std::string* path);
status_t PathInFolder(const BDirectory* dir, const char* path, std::string* full);

// Folder registry: Linux cannot open a folder by its inode, so every folder that is opened or
// watched is entered here. Lookups check that the path still leads to that node.
void RegisterFolder(const node_ref& node, const std::string& path);
bool LookupFolder(const node_ref& node, std::string* path);
// A folder moved from oldPath to newPath: paths in and under it follow.
void MoveFolderPaths(const std::string& oldPath, const std::string& newPath);

}  // namespace storage
}  // namespace platform

#endif
