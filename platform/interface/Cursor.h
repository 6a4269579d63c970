// BCursor: the pointer shape a view asks for (SetViewCursor). It is a readable state, and an
// X cursor of the same kind while the window is shown under X11.
#ifndef PLATFORM_INTERFACE_CURSOR_H
#define PLATFORM_INTERFACE_CURSOR_H

#include "platform/support/SupportDefs.h"

enum BCursorID {
  B_CURSOR_ID_SYSTEM_DEFAULT = 1,
  B_CURSOR_ID_I_BEAM = 2,
  B_CURSOR_ID_FOLLOW_LINK = 3,
  B_CURSOR_ID_GRAB = 4,
  B_CURSOR_ID_MOVE = 5,
  B_CURSOR_ID_RESIZE_EAST_WEST = 6,
  B_CURSOR_ID_RESIZE_NORTH_SOUTH = 7,
  B_CURSOR_ID_NOT_ALLOWED = 8,
  B_CURSOR_ID_PROGRESS = 9,
};

class BCursor {
 public:
  explicit BCursor(BCursorID id) : fID(id) {}
  // Cursor data in the platform's 68-byte format is accepted and shown as the default arrow.
  explicit BCursor(const void* /*cursorData*/) : fID(B_CURSOR_ID_SYSTEM_DEFAULT) {}
  BCursorID ID() const { return fID; }
  bool operator==(const BCursor& other) const { return fID == other.fID; }
  bool operator!=(const BCursor& other) const { return fID != other.fID; }

 private:
  BCursorID fID;
};

extern const BCursor* B_CURSOR_SYSTEM_DEFAULT;
extern const BCursor* B_CURSOR_I_BEAM;

#endif
