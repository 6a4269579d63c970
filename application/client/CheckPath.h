// Guards for names and folder paths that come from a peer and are used inside a local folder.
#ifndef APPLICATION_CLIENT_CHECKPATH_H
#define APPLICATION_CLIENT_CHECKPATH_H

#include "narwen/util/String.h"

namespace kelvara {

// Empties a relative folder path that could lead out of the folder it is used in: one that
// begins with "/" or "../", ends with "/..", holds "/../", or is "..". Anything else stays.
void CheckPath(narwen::String &path);

// True when a peer's file name names an entry directly inside a folder: not empty, not "."
// or "..", and without "/" or NUL.
bool IsPlainFileName(const char *name, size_t length);
bool IsPlainFileName(const narwen::String &name);

}  // namespace kelvara

#endif
