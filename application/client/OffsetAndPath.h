// One requested file of a transfer: how many of its bytes the downloader already has, and the
// folder path under which the sharer published it.
#ifndef APPLICATION_CLIENT_OFFSETANDPATH_H
#define APPLICATION_CLIENT_OFFSETANDPATH_H

#include "narwen/util/String.h"
#include "platform/support/SupportDefs.h"

namespace kelvara {

struct OffsetAndPath {
  OffsetAndPath() : offset(0) {}
  OffsetAndPath(int64 startOffset, const narwen::String &folderPath)
      : offset(startOffset), path(folderPath) {}

  bool operator==(const OffsetAndPath &other) const {
    return offset == other.offset && path == other.path;
  }
  bool operator!=(const OffsetAndPath &other) const { return !(*this == other); }

  // Bytes of the file the downloader holds and the sharer skips.
  int64 offset;
  // Relative to the share; empty when not kept.
  narwen::String path;
};

}  // namespace kelvara

#endif
