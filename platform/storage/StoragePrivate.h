// Helpers shared by the file-system classes: path normalisation, resolution of links, status
// codes from errno, and the process-wide registry from folder node to path.
#ifndef PLATFORM_STORAGE_STORAGEPRIVATE_H
#define PLATFORM_STORAGE_STORAGEPRIVATE_H

#include <string>

#include "platform/storage/NodeRef.h"
#include "platform/support/SupportDefs.h"

namespace platform {
namespace storage {

// Makes a path absolute (relative paths start at the current folder) and removes ".", ".."
// and repeated "/" lexically. Fails for a null or empty path.
bool NormalizePath(const char* path, std::string* out);

// Resolves a normalised path into the canonical path of the entry: the folder that holds it
// must exist and is resolved through links; the entry itself is followed when traverse is set
// and it is a link. The entry need not exist.
status_t ResolveEntryPath(const std::string& normalized, bool traverse, std::string* out);

// Joins a folder path and a relative path and normalises the result.
bool JoinPath(const std::string& folder, const char* relative, std::string* out);

status_t StatusFromErrno(int err);

// Folder registry: Linux cannot open a folder by its inode, so every folder that is opened or
// watched is entered here. Lookups check that the path still leads to that node.
void RegisterFolder(const node_ref& node, const std::string& path);
bool LookupFolder(const node_ref& node, std::string* path);
// A folder moved from oldPath to newPath: paths in and under it follow.
void MoveFolderPaths(const std::string& oldPath, const std::string& newPath);

}  // namespace storage
}  // namespace platform

#endif
