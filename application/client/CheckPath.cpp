/*
 * Judges a peer's paths and names by their text alone, without asking the file system: a bad path
 * is emptied, a bad name refused.
 */
#include "application/client/CheckPath.h"

#include <string.h>

namespace kelvara {

void CheckPath(narwen::String &path) {
  const char *s = path.Cstr();
  const uint32 len = path.Length();
  // The length test keeps the pointer inside the text: "a/.." has length 4, so the comparison
  // starts at index 1.
  const bool endsWithUp = len >= 3 && strcmp(s + len - 3, "/..") == 0;
  if (s[0] == '/' || (len >= 3 && memcmp(s, "../", 3) == 0) || endsWithUp ||
      strstr(s, "/../") != NULL || strcmp(s, "..") == 0) {
    path.Clear();
  }
}

bool IsPlainFileName(const char *name, size_t length) {
  if (name == NULL || length == 0) return false;
  if (memchr(name, '/', length) != NULL || memchr(name, '\0', length) != NULL) return false;
  if (length == 1 && name[0] == '.') return false;
  if (length == 2 && name[0] == '.' && name[1] == '.') return false;
  return true;
}

bool IsPlainFileName(const narwen::String &name) {
  return IsPlainFileName(name.Cstr(), name.Length());
}

}  // namespace kelvara
