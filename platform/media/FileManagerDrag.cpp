// Kept apart from the drop itself so that only programs that play out recorded drags need the
// windowing layer's drag records.
#include "platform/media/FileManager.h"

#include "platform/interface/InterfaceDefs.h"  // before the testing hooks, which use its names
#include "platform/interface/InterfaceTesting.h"

namespace platform {
namespace testing {

status_t DropOnFolder(const char* folderPath, BPoint point, std::string* placeholderName) {
  std::vector<DragRecord> drags = DragRecords();
  if (drags.empty()) return B_NAME_NOT_FOUND;
  return DropOnFolder(drags.back().message, drags.back().replyTo, folderPath, point,
                      placeholderName);
}

}  // namespace testing
}  // namespace platform
