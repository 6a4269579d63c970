/*
 * Builds the fixed 256-entry palette once, finds nearest palette colours, and answers questions
 * about system colours, tints and the current input state. system_colors() makes the map on first
 * use, and index_for_color() then reads its table instead of searching. The lookup tables are
 * filled by searching the colour list, so the list has to be complete before them. modifiers() and
 * get_mouse() keep nothing here: they read state shared with the display layer.
 */
#include "platform/interface/GraphicsDefs.h"

#include <string.h>

#include "platform/interface/Cursor.h"
#include "platform/interface/InterfaceDefs.h"
#include "platform/interface/display/Display.h"

const pattern B_SOLID_HIGH = {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}};
const pattern B_SOLID_LOW = {{0, 0, 0, 0, 0, 0, 0, 0}};
// 0xaa is 10101010 and 0x55 is 01010101, so alternate rows are shifted by one pixel and form a
// checkerboard.
const pattern B_MIXED_COLORS = {{0xaa, 0x55, 0xaa, 0x55, 0xaa, 0x55, 0xaa, 0x55}};

// The public pointers below refer to these static objects, so callers must not delete them.
static const BCursor _defaultCursor(B_CURSOR_ID_SYSTEM_DEFAULT);
static const BCursor _iBeamCursor(B_CURSOR_ID_I_BEAM);
const BCursor* B_CURSOR_SYSTEM_DEFAULT = &_defaultCursor;
const BCursor* B_CURSOR_I_BEAM = &_iBeamCursor;

namespace {

// Squared distance with green weighted most and blue least; alpha is ignored. The largest result,
// black to white, is 65025 * 9 = 585225, well inside int32.
int32 _Distance(rgb_color a, rgb_color b) {
  int32 dr = (int32)a.red - b.red, dg = (int32)a.green - b.green, db = (int32)a.blue - b.blue;
  return dr * dr * 3 + dg * dg * 4 + db * db * 2;
}

// The scan stops at 254, so the transparent entry is never chosen. On a tie the lowest index wins:
// white gives 215 from the cube, not 247 from the greys.
uint8 _Nearest(const color_map& map, rgb_color color) {
  uint8 best = 0;
  int32 bestDistance = 1 << 30;
  for (int32 i = 0; i < 255; i++) {
    int32 d = _Distance(map.color_list[i], color);
    if (d < bestDistance) {
      bestDistance = d;
      best = (uint8)i;
    }
  }
  return best;
}

color_map* _BuildMap() {
  color_map* map = new color_map;
  memset(map, 0, sizeof(*map));
  // i runs on through all three groups: 216 cube colours, 32 greys and 7 spares make 255, which
  // leaves index 255 for the transparent entry.
  int32 i = 0;
  for (int32 r = 0; r < 6; r++)
    for (int32 g = 0; g < 6; g++)
      for (int32 b = 0; b < 6; b++)
        map->color_list[i++] = make_color((uint8)(r * 51), (uint8)(g * 51), (uint8)(b * 51));
  for (int32 k = 0; k < 32; k++) {
    uint8 v = (uint8)(k * 255 / 31);
    map->color_list[i++] = make_color(v, v, v);
  }
  // Spare entries: the panel greys the widgets draw with most.
  const uint8 spares[] = {216, 232, 184, 152, 128, 96, 240};
  for (uint8 v : spares) map->color_list[i++] = make_color(v, v, v);
  map->color_list[255] = B_TRANSPARENT_32_BIT;
  for (int32 k = 0; k < 256; k++) {
    rgb_color c = map->color_list[k];
    map->inversion_map[k] = k == 255 ? 255
                                     : _Nearest(*map, make_color((uint8)(255 - c.red),
                                                                 (uint8)(255 - c.green),
                                                                 (uint8)(255 - c.blue)));
  }
  // Each 5-bit channel is stretched to the full range, so 31 becomes 255 and 16 becomes 131.
  for (int32 k = 0; k < 32768; k++) {
    rgb_color c = make_color((uint8)(((k >> 10) & 31) * 255 / 31),
                             (uint8)(((k >> 5) & 31) * 255 / 31), (uint8)((k & 31) * 255 / 31));
    map->index_map[k] = _Nearest(*map, c);
  }
  return map;
}

}  // namespace

const color_map* system_colors() {
  static const color_map* map = _BuildMap();
  return map;
}

uint8 index_for_color(rgb_color color) {
  // Keeps the top five bits of each channel, so channel values 216 to 223 all give 27 and share an
  // entry. Alpha plays no part.
  int32 key = ((color.red >> 3) << 10) | ((color.green >> 3) << 5) | (color.blue >> 3);
  return system_colors()->index_map[key];
}

rgb_color ui_color(color_which which) {
  switch (which) {
    case B_PANEL_BACKGROUND_COLOR:
    case B_MENU_BACKGROUND_COLOR:
    case B_CONTROL_BACKGROUND_COLOR:
      return make_color(216, 216, 216);
    case B_WINDOW_TAB_COLOR:
      return make_color(255, 203, 0);
    case B_KEYBOARD_NAVIGATION_COLOR:
    case B_NAVIGATION_BASE_COLOR:
      return make_color(0, 0, 229);
    case B_DESKTOP_COLOR:
      return make_color(51, 102, 152);
    case B_MENU_SELECTION_BACKGROUND_COLOR:
      return make_color(115, 120, 184);
    case B_MENU_SELECTED_ITEM_TEXT_COLOR:
    case B_SHINE_COLOR:
    case B_DOCUMENT_BACKGROUND_COLOR:
      return make_color(255, 255, 255);
    case B_CONTROL_HIGHLIGHT_COLOR:
      return make_color(102, 152, 203);
    case B_CONTROL_BORDER_COLOR:
      return make_color(96, 96, 96);
    case B_TOOL_TIP_BACKGROUND_COLOR:
      return make_color(255, 255, 208);
    case B_FAILURE_COLOR:
      return make_color(255, 0, 0);
    case B_SUCCESS_COLOR:
      return make_color(0, 255, 0);
    case B_SHADOW_COLOR:
    case B_MENU_ITEM_TEXT_COLOR:
    case B_PANEL_TEXT_COLOR:
    case B_DOCUMENT_TEXT_COLOR:
    case B_CONTROL_TEXT_COLOR:
    case B_TOOL_TIP_TEXT_COLOR:
    default:
      return make_color(0, 0, 0);
  }
}

// Alpha is kept. With 216, a tint of 0.59 gives 216 + 39 * 0.41, rounded to 232, and 1.147 gives
// 216 * 0.853, rounded to 184. The clamps matter for tints outside 0 to 2.
rgb_color tint_color(rgb_color color, float tint) {
  auto channel = [tint](uint8 v) -> uint8 {
    float out;
    if (tint < 1.0f)
      out = v + (255.0f - v) * (1.0f - tint);  // towards white
    else
      out = v * (2.0f - tint);  // towards black
    if (out < 0.0f) out = 0.0f;
    if (out > 255.0f) out = 255.0f;
    return (uint8)(out + 0.5f);
  };
  return make_color(channel(color.red), channel(color.green), channel(color.blue), color.alpha);
}

uint32 modifiers() {
  // Modifiers recorded for this thread win over the live state, which may have moved on since the
  // message was sent.
  const platform::display::HandledModifiers& handled = platform::display::ThreadHandledModifiers();
  if (handled.valid) return handled.modifiers;
  return platform::display::Input().modifiers.load();
}

status_t get_mouse(BPoint* screenWhere, uint32* buttons) {
  platform::display::InputState& input = platform::display::Input();
  // Either pointer may be NULL to skip that value. The values are loaded one by one, not as a
  // single snapshot.
  if (screenWhere != NULL)
    screenWhere->Set((float)input.screenX.load(), (float)input.screenY.load());
  if (buttons != NULL) *buttons = input.buttons.load();
  return B_OK;
}

status_t get_click_speed(bigtime_t* interval) {
  if (interval == NULL) return B_BAD_VALUE;
  *interval = 500000;
  return B_OK;
}
