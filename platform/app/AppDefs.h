// Message codes of the application and interface kits. Four letters, the first in the most
// significant byte, like the type codes.
#ifndef PLATFORM_APP_APPDEFS_H
#define PLATFORM_APP_APPDEFS_H

#include "platform/support/SupportDefs.h"
#include "platform/support/TypeConstants.h"

enum : uint32 {
  // Application and looper life cycle.
  B_QUIT_REQUESTED = KELVARA_FOURCC('_', 'Q', 'R', 'Q'),
  B_READY_TO_RUN = KELVARA_FOURCC('_', 'R', 'T', 'R'),
  B_REFS_RECEIVED = KELVARA_FOURCC('_', 'R', 'R', 'C'),
  B_ARGV_RECEIVED = KELVARA_FOURCC('_', 'A', 'R', 'G'),
  B_ABOUT_REQUESTED = KELVARA_FOURCC('_', 'A', 'B', 'R'),
  B_APP_ACTIVATED = KELVARA_FOURCC('_', 'A', 'C', 'T'),
  B_PULSE = KELVARA_FOURCC('_', 'P', 'U', 'L'),

  // Input and window events (posted by the display back end).
  B_KEY_DOWN = KELVARA_FOURCC('_', 'K', 'Y', 'D'),
  B_KEY_UP = KELVARA_FOURCC('_', 'K', 'Y', 'U'),
  B_UNMAPPED_KEY_DOWN = KELVARA_FOURCC('_', 'U', 'K', 'D'),
  B_UNMAPPED_KEY_UP = KELVARA_FOURCC('_', 'U', 'K', 'U'),
  B_MODIFIERS_CHANGED = KELVARA_FOURCC('_', 'M', 'C', 'H'),
  B_MOUSE_DOWN = KELVARA_FOURCC('_', 'M', 'D', 'N'),
  B_MOUSE_UP = KELVARA_FOURCC('_', 'M', 'U', 'P'),
  B_MOUSE_MOVED = KELVARA_FOURCC('_', 'M', 'M', 'V'),
  B_MOUSE_WHEEL_CHANGED = KELVARA_FOURCC('_', 'M', 'W', 'C'),
  B_WINDOW_ACTIVATED = KELVARA_FOURCC('_', 'W', 'A', 'C'),
  B_WINDOW_MOVED = KELVARA_FOURCC('_', 'W', 'M', 'V'),
  B_WINDOW_RESIZED = KELVARA_FOURCC('_', 'W', 'R', 'S'),
  B_VIEW_MOVED = KELVARA_FOURCC('_', 'V', 'M', 'V'),
  B_VIEW_RESIZED = KELVARA_FOURCC('_', 'V', 'R', 'S'),
  B_MINIMIZE = KELVARA_FOURCC('_', 'W', 'M', 'N'),
  B_ZOOM = KELVARA_FOURCC('_', 'W', 'Z', 'M'),
  B_SCREEN_CHANGED = KELVARA_FOURCC('_', 'S', 'C', 'H'),
  B_WORKSPACE_ACTIVATED = KELVARA_FOURCC('_', 'W', 'A', 'V'),

  // Editing, drag and drop, and replies.
  B_CUT = KELVARA_FOURCC('C', 'C', 'U', 'T'),
  B_COPY = KELVARA_FOURCC('C', 'O', 'P', 'Y'),
  B_PASTE = KELVARA_FOURCC('P', 'S', 'T', 'E'),
  B_SELECT_ALL = KELVARA_FOURCC('S', 'A', 'L', 'L'),
  B_SIMPLE_DATA = KELVARA_FOURCC('D', 'A', 'T', 'A'),
  B_MIME_DATA = KELVARA_FOURCC('M', 'I', 'M', 'E'),
  B_COPY_TARGET = KELVARA_FOURCC('D', 'D', 'C', 'P'),
  B_MOVE_TARGET = KELVARA_FOURCC('D', 'D', 'M', 'V'),
  B_TRASH_TARGET = KELVARA_FOURCC('D', 'D', 'R', 'M'),
  B_LINK_TARGET = KELVARA_FOURCC('D', 'D', 'L', 'N'),
  B_NODE_MONITOR = KELVARA_FOURCC('N', 'D', 'M', 'N'),
  B_CLIPBOARD_CHANGED = KELVARA_FOURCC('C', 'L', 'C', 'H'),
  B_NO_REPLY = KELVARA_FOURCC('N', 'O', 'N', 'E'),
  B_REPLY = KELVARA_FOURCC('R', 'P', 'L', 'Y'),
  B_MESSAGE_NOT_UNDERSTOOD = KELVARA_FOURCC('_', 'N', 'U', 'N'),
  B_CANCEL = KELVARA_FOURCC('_', 'C', 'N', 'L'),
};

// Errors of the messaging classes.
enum : status_t {
  B_APP_ERROR_BASE = B_GENERAL_ERROR_BASE + 0x2000,
  B_BAD_REPLY = B_APP_ERROR_BASE + 0,
  B_BAD_HANDLER = B_APP_ERROR_BASE + 1,
  B_DUPLICATE_REPLY = B_APP_ERROR_BASE + 2,
  B_LAUNCH_FAILED = B_APP_ERROR_BASE + 3,
  B_LAUNCH_FAILED_NO_PREFERRED_APP = B_APP_ERROR_BASE + 4,
  B_ALREADY_RUNNING = B_APP_ERROR_BASE + 5,
};

// Handler tokens with a meaning of their own in a messenger's target.
enum : int32 {
  B_NULL_TOKEN = -1,
  B_PREFERRED_TOKEN = -2,
};

#endif
