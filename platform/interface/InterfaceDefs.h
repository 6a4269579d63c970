// Constants and small functions of the windowing layer: key bytes, modifier bits, mouse
// buttons, pointer transits, resizing modes, view flags, event masks, system colours.
#ifndef PLATFORM_INTERFACE_INTERFACEDEFS_H
#define PLATFORM_INTERFACE_INTERFACEDEFS_H

#include "platform/interface/GraphicsDefs.h"
#include "platform/interface/Point.h"
#include "platform/support/SupportDefs.h"

// Bytes of B_KEY_DOWN ("byte" and the first byte of "bytes") for the keys with no character.
enum {
  B_BACKSPACE = 0x08,
  B_RETURN = 0x0a,
  B_ENTER = 0x0a,
  B_SPACE = 0x20,
  B_TAB = 0x09,
  B_ESCAPE = 0x1b,
  B_SUBSTITUTE = 0x1a,
  B_LEFT_ARROW = 0x1c,
  B_RIGHT_ARROW = 0x1d,
  B_UP_ARROW = 0x1e,
  B_DOWN_ARROW = 0x1f,
  B_INSERT = 0x05,
  B_DELETE = 0x7f,
  B_HOME = 0x01,
  B_END = 0x04,
  B_PAGE_UP = 0x0b,
  B_PAGE_DOWN = 0x0c,
  B_FUNCTION_KEY = 0x10,
};

// Modifier bits of "modifiers" and of modifiers().
enum {
  B_SHIFT_KEY = 0x00000001,
  B_COMMAND_KEY = 0x00000002,
  B_CONTROL_KEY = 0x00000004,
  B_CAPS_LOCK = 0x00000008,
  B_SCROLL_LOCK = 0x00000010,
  B_NUM_LOCK = 0x00000020,
  B_OPTION_KEY = 0x00000040,
  B_MENU_KEY = 0x00000080,
  B_LEFT_SHIFT_KEY = 0x00000100,
  B_RIGHT_SHIFT_KEY = 0x00000200,
  B_LEFT_COMMAND_KEY = 0x00000400,
  B_RIGHT_COMMAND_KEY = 0x00000800,
  B_LEFT_CONTROL_KEY = 0x00001000,
  B_RIGHT_CONTROL_KEY = 0x00002000,
  B_LEFT_OPTION_KEY = 0x00004000,
  B_RIGHT_OPTION_KEY = 0x00008000,
};

// The keyboard state as of the message being handled (see InterfaceTesting.h to set it).
uint32 modifiers();

// Mouse buttons ("buttons").
enum {
  B_PRIMARY_MOUSE_BUTTON = 0x01,
  B_SECONDARY_MOUSE_BUTTON = 0x02,
  B_TERTIARY_MOUSE_BUTTON = 0x04,
};

// Transits of MouseMoved.
enum {
  B_ENTERED_VIEW = 0,
  B_INSIDE_VIEW = 1,
  B_EXITED_VIEW = 2,
  B_OUTSIDE_VIEW = 3,
};

// Resizing modes. Four nibbles, highest first: the top, left, bottom and right edges of the
// view, each naming the edge of the parent it keeps its distance to: 1 top, 2 left, 3 bottom,
// 4 right. 0 keeps the edge where it is (B_FOLLOW_NONE acts as left + top).
#define _RESIZE_MASK_(top, left, bottom, right) \
  ((uint32)(((top) << 12) | ((left) << 8) | ((bottom) << 4) | (right)))
enum : uint32 {
  B_FOLLOW_NONE = 0,
  B_FOLLOW_LEFT = _RESIZE_MASK_(0, 2, 0, 2),
  B_FOLLOW_RIGHT = _RESIZE_MASK_(0, 4, 0, 4),
  B_FOLLOW_LEFT_RIGHT = _RESIZE_MASK_(0, 2, 0, 4),
  B_FOLLOW_TOP = _RESIZE_MASK_(1, 0, 1, 0),
  B_FOLLOW_BOTTOM = _RESIZE_MASK_(3, 0, 3, 0),
  B_FOLLOW_TOP_BOTTOM = _RESIZE_MASK_(1, 0, 3, 0),
  B_FOLLOW_ALL_SIDES = _RESIZE_MASK_(1, 2, 3, 4),
  B_FOLLOW_ALL = B_FOLLOW_ALL_SIDES,
};

// View flags (the low 16 bits are free for the resizing mode in the two-in-one constructor
// forms some code uses; flags live above them).
enum : uint32 {
  B_FULL_UPDATE_ON_RESIZE = 0x80000000u,
  B_WILL_DRAW = 0x20000000u,
  B_PULSE_NEEDED = 0x10000000u,
  B_NAVIGABLE_JUMP = 0x08000000u,
  B_FRAME_EVENTS = 0x04000000u,
  B_NAVIGABLE = 0x02000000u,
  B_SUBPIXEL_PRECISE = 0x01000000u,
  B_DRAW_ON_CHILDREN = 0x00800000u,
  B_INPUT_METHOD_AWARE = 0x00400000u,
};

// Event masks (SetEventMask / SetMouseEventMask) and their options.
enum {
  B_POINTER_EVENTS = 0x00000001,
  B_KEYBOARD_EVENTS = 0x00000002,
};
enum {
  B_LOCK_WINDOW_FOCUS = 0x00000001,
  B_SUSPEND_VIEW_FOCUS = 0x00000002,
  B_NO_POINTER_HISTORY = 0x00000004,
};

enum orientation { B_HORIZONTAL = 0, B_VERTICAL = 1 };
enum border_style { B_PLAIN_BORDER, B_FANCY_BORDER, B_NO_BORDER };
enum alignment { B_ALIGN_LEFT, B_ALIGN_RIGHT, B_ALIGN_CENTER };
enum join_mode { B_ROUND_JOIN = 0, B_MITER_JOIN, B_BEVEL_JOIN, B_BUTT_JOIN, B_SQUARE_JOIN };
enum cap_mode { B_ROUND_CAP = B_ROUND_JOIN, B_BUTT_CAP = B_BUTT_JOIN, B_SQUARE_CAP = B_SQUARE_JOIN };

// Workspaces: one workspace here; SetWorkspaces accepts and ignores the value.
#define B_CURRENT_WORKSPACE 0
#define B_ALL_WORKSPACES 0xffffffff

// System colours for ui_color.
enum color_which {
  B_PANEL_BACKGROUND_COLOR = 1,
  B_MENU_BACKGROUND_COLOR = 2,
  B_WINDOW_TAB_COLOR = 3,
  B_KEYBOARD_NAVIGATION_COLOR = 4,
  B_DESKTOP_COLOR = 5,
  B_MENU_SELECTION_BACKGROUND_COLOR = 6,
  B_MENU_ITEM_TEXT_COLOR = 7,
  B_MENU_SELECTED_ITEM_TEXT_COLOR = 8,
  B_PANEL_TEXT_COLOR = 10,
  B_DOCUMENT_BACKGROUND_COLOR = 11,
  B_DOCUMENT_TEXT_COLOR = 12,
  B_CONTROL_BACKGROUND_COLOR = 13,
  B_CONTROL_TEXT_COLOR = 14,
  B_CONTROL_BORDER_COLOR = 15,
  B_CONTROL_HIGHLIGHT_COLOR = 16,
  B_NAVIGATION_BASE_COLOR = 17,
  B_SHINE_COLOR = 18,
  B_SHADOW_COLOR = 19,
  B_TOOL_TIP_BACKGROUND_COLOR = 20,
  B_TOOL_TIP_TEXT_COLOR = 21,
  B_FAILURE_COLOR = 22,
  B_SUCCESS_COLOR = 23,
};
// B_PANEL_BACKGROUND_COLOR is (216, 216, 216, 255); unknown values give black.
rgb_color ui_color(color_which which);
// Shades a colour towards black (tint > 1) or white (tint < 1); 1 keeps it.
rgb_color tint_color(rgb_color color, float tint);
#define B_LIGHTEN_MAX_TINT 0.0f
#define B_LIGHTEN_2_TINT 0.385f
#define B_LIGHTEN_1_TINT 0.590f
#define B_NO_TINT 1.0f
#define B_DARKEN_1_TINT 1.147f
#define B_DARKEN_2_TINT 1.295f
#define B_DARKEN_3_TINT 1.407f
#define B_DARKEN_4_TINT 1.555f
#define B_DARKEN_MAX_TINT 2.0f

// The pointer's position on the screen and the buttons held, as the display last reported
// them (also after injected input). Never blocks.
status_t get_mouse(BPoint* screenWhere, uint32* buttons);
// Double-click interval in microseconds (500 ms).
status_t get_click_speed(bigtime_t* interval);

#endif
