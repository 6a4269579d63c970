/*
 * Plays the file manager's part in a drop on a folder: it checks that the drag offers a move,
 * creates an empty placeholder, writes its position and then replies to the drag's source. The
 * order matters, since the receiver may act on the placeholder as soon as the reply arrives. A
 * failed write or reply removes the placeholder again.
 */
#include "platform/media/FileManager.h"

#include <string.h>
#include <sys/stat.h>

#include "platform/app/AppDefs.h"
#include "platform/interface/InterfaceTesting.h"
#include "platform/storage/Directory.h"
#include "platform/storage/Entry.h"
#include "platform/storage/File.h"
#include "platform/storage/Node.h"
#include "platform/support/TypeConstants.h"

namespace {

bool _OffersMove(const BMessage& drag) {
  int32 action;
  // An item may offer several actions, so the index advances until the lookup fails.
  for (int32 i = 0; drag.FindInt32("be:actions", i, &action) == B_OK; i++)
    if ((uint32)action == B_MOVE_TARGET) return true;
  return false;
}

void _PutLittle(uint8* out, uint64 value, int bytes) {
  // Shifting gives the same byte order on any host: 0x0102 in 2 bytes becomes 02 01.
  for (int i = 0; i < bytes; i++) out[i] = (uint8)(value >> (8 * i));
}

// An empty file of a name the folder does not hold yet.
status_t _CreatePlaceholder(BDirectory& folder, std::string* name) {
  // Names run "Dropped item", "Dropped item 2", "Dropped item 3" and so on. Creating the file is
  // itself the test for a free name; only B_FILE_EXISTS moves on to the next one.
  for (int32 n = 1; n < 100000; n++) {
    std::string candidate = n == 1 ? "Dropped item" : "Dropped item " + std::to_string(n);
    BFile file;
    status_t err = folder.CreateFile(candidate.c_str(), &file, true);
    if (err == B_OK) {
      *name = candidate;
      return B_OK;
    }
    if (err != B_FILE_EXISTS) return err;
  }
  return B_FILE_EXISTS;
}

}  // namespace

namespace platform {
namespace testing {

status_t DropOnFolder(const BMessage& drag, const BMessenger& replyTo, const char* folderPath,
                      BPoint point, std::string* placeholderName) {
  if (folderPath == NULL || !_OffersMove(drag)) return B_BAD_VALUE;
  BDirectory folder(folderPath);
  if (folder.InitCheck() != B_OK) return folder.InitCheck();
  struct stat st;
  if (folder.GetStat(&st) != B_OK) return B_ERROR;
  BEntry folderEntry(folderPath, true);
  entry_ref folderRef;
  if (folderEntry.GetRef(&folderRef) != B_OK) return B_ERROR;

  std::string name;
  status_t err = _CreatePlaceholder(folder, &name);
  if (err != B_OK) return err;
  std::string placeholderPath = std::string(folder.Path()) + "/" + name;

  uint8 position[B_FILE_POSITION_ATTRIBUTE_SIZE] = {};
  position[0] = 0;  // not invisible
  _PutLittle(position + 4, (uint64)st.st_ino, 8);
  uint32 x, y;
  // The float's bits are copied, not its value converted: 1.0 is 0x3F800000 and is stored as 00 00
  // 80 3F.
  memcpy(&x, &point.x, 4);
  memcpy(&y, &point.y, 4);
  _PutLittle(position + 12, x, 4);
  _PutLittle(position + 16, y, 4);
  BNode placeholder(placeholderPath.c_str());
  ssize_t written = placeholder.WriteAttr(B_FILE_POSITION_ATTRIBUTE, B_RAW_TYPE, 0, position,
                                          sizeof(position));

  BMessage reply(B_MOVE_TARGET);
  reply.AddRef("directory", &folderRef);
  reply.AddString("name", name.c_str());
  BMessage originator;
  if (drag.FindMessage("be:originator-data", &originator) == B_OK)
    reply.AddMessage("be:originator-data", &originator);
  // The write is checked first, so no reply is sent for a placeholder without its full position. A
  // negative write result is returned as the error, and the other failures give B_BAD_PORT_ID.
  if (written != (ssize_t)sizeof(position) || replyTo.SendMessage(&reply) != B_OK) {
    BEntry(placeholderPath.c_str()).Remove();
    return written < 0 ? (status_t)written : B_BAD_PORT_ID;
  }
  if (placeholderName != NULL) *placeholderName = name;
  return B_OK;
}

status_t DropOnFolder(const char* folderPath, BPoint point, std::string* placeholderName) {
  std::vector<DragRecord> drags = DragRecords();
  if (drags.empty()) return B_NAME_NOT_FOUND;
  return DropOnFolder(drags.back().message, drags.back().replyTo, folderPath, point,
                      placeholderName);
}

}  // namespace testing
}  // namespace platform
