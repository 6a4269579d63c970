// Feeds arbitrary bytes as a peer's folder path to CheckPath, and as a file name to
// IsPlainFileName. A kept path must have no ".." part and must not start at the root; an
// accepted name must be one entry inside a folder.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "application/client/CheckPath.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string bytes((const char *)data, size);
  narwen::String path(bytes.c_str());
  kelvara::CheckPath(path);
  const std::string kept(path.Cstr(), path.Length());
  if (!kept.empty()) {
    if (kept[0] == '/') abort();
    size_t start = 0;
    while (start <= kept.size()) {
      size_t slash = kept.find('/', start);
      if (slash == std::string::npos) slash = kept.size();
      if (kept.compare(start, slash - start, "..") == 0 && slash - start == 2) abort();
      start = slash + 1;
    }
  }
  if (kelvara::IsPlainFileName(bytes.data(), bytes.size())) {
    if (bytes.empty() || bytes == "." || bytes == ".." || bytes.find('/') != std::string::npos ||
        bytes.find('\0') != std::string::npos)
      abort();
  }
  return 0;
}
