// The desktop file manager as this platform fakes it, seen from the program: it is always
// running under its signature (B_FILE_MANAGER_SIGNATURE), records what it is sent
// (platform::testing::FileManagerMessages) and shows refs folders when the X11 display runs
// (platform::SetFileManagerOpensFolders). Here is its side of a drag dropped on one of its
// folder windows, which tests play out.
#ifndef PLATFORM_MEDIA_FILEMANAGER_H
#define PLATFORM_MEDIA_FILEMANAGER_H

#include <string>

#include "platform/app/Message.h"
#include "platform/app/Messenger.h"
#include "platform/interface/Point.h"
#include "platform/support/SupportDefs.h"

// The file manager's position attribute of an entry: 20 bytes, little-endian (byte 0 the
// invisible flag, bytes 4-11 the node of the folder as int64, 12-15 x and 16-19 y as floats).
#define B_FILE_POSITION_ATTRIBUTE "_trk/pinfo_le"
const size_t B_FILE_POSITION_ATTRIBUTE_SIZE = 20;

namespace platform {
namespace testing {

// Drops `drag` on the folder `folderPath` at `point` (the folder window's coordinates). The
// drag must offer a move (int32 "be:actions" holding B_MOVE_TARGET), else B_BAD_VALUE and
// nothing happens. The file manager then creates an empty placeholder of a name new to the
// folder, writes its position attribute (B_RAW_TYPE) and replies B_MOVE_TARGET to `replyTo`
// with entry_ref "directory" (the folder), string "name" (the placeholder) and a copy of the
// drag's message "be:originator-data" when it has one. When the reply cannot be delivered the
// placeholder is removed again. `placeholderName` receives the name.
status_t DropOnFolder(const BMessage& drag, const BMessenger& replyTo, const char* folderPath,
                      BPoint point, std::string* placeholderName = NULL);
// The same with the latest drag started in this process (DragRecords) and its reply target.
// B_NAME_NOT_FOUND when there was none.
status_t DropOnFolder(const char* folderPath, BPoint point, std::string* placeholderName = NULL);

}  // namespace testing
}  // namespace platform

#endif
