// Colours, colour spaces, drawing modes and patterns of the drawing calls.
#ifndef PLATFORM_INTERFACE_GRAPHICSDEFS_H
#define PLATFORM_INTERFACE_GRAPHICSDEFS_H

#include "platform/support/SupportDefs.h"

struct rgb_color {
  uint8 red;
  uint8 green;
  uint8 blue;
  uint8 alpha;

  rgb_color& set_to(uint8 r, uint8 g, uint8 b, uint8 a = 255) {
    red = r;
    green = g;
    blue = b;
    alpha = a;
    return *this;
  }
  bool operator==(const rgb_color& other) const {
    return red == other.red && green == other.green && blue == other.blue &&
           alpha == other.alpha;
  }
  bool operator!=(const rgb_color& other) const { return !(*this == other); }
};

inline rgb_color make_color(uint8 red, uint8 green, uint8 blue, uint8 alpha = 255) {
  rgb_color c = {red, green, blue, alpha};
  return c;
}

// A view colour of this value means "never erase the view before Draw".
const rgb_color B_TRANSPARENT_COLOR = {0x77, 0x74, 0x77, 0x00};
const rgb_color B_TRANSPARENT_32_BIT = {0x77, 0x74, 0x77, 0x00};
// The index of the B_CMAP8 palette that is transparent.
const uint8 B_TRANSPARENT_MAGIC_CMAP8 = 255;
const uint8 B_TRANSPARENT_8_BIT = 255;

enum color_space {
  B_NO_COLOR_SPACE = 0,
  // 32 bits a pixel, in memory blue, green, red, then a byte that is ignored.
  B_RGB32 = 0x0008,
  // As B_RGB32 with the fourth byte an alpha (not premultiplied).
  B_RGBA32 = 0x2008,
  // One byte a pixel: an index into the fixed system palette (see system_colors()).
  B_CMAP8 = 0x0004,
  B_GRAY8 = 0x0002,
};

// Drawing modes: how a drawn colour or bitmap meets the pixels below.
enum drawing_mode {
  B_OP_COPY,      // the colour replaces the pixels
  B_OP_OVER,      // as copy, but transparent bitmap pixels are skipped
  B_OP_ERASE,     // draws with the low colour
  B_OP_INVERT,    // inverts the pixels below
  B_OP_ADD,
  B_OP_SUBTRACT,
  B_OP_BLEND,     // the average of the drawn colour and the pixels below
  B_OP_MIN,
  B_OP_MAX,
  B_OP_SELECT,
  B_OP_ALPHA,     // blends by the colour's (or the bitmap's) alpha
};

enum source_alpha { B_PIXEL_ALPHA = 0, B_CONSTANT_ALPHA };
enum alpha_function { B_ALPHA_OVERLAY = 0, B_ALPHA_COMPOSITE };

// An 8x8 bit pattern; a set bit takes the high colour, a clear bit the low colour.
struct pattern {
  uint8 data[8];
};
extern const pattern B_SOLID_HIGH;
extern const pattern B_SOLID_LOW;
extern const pattern B_MIXED_COLORS;

// The fixed 256-entry palette of B_CMAP8: a 6x6x6 colour cube (indexes 0-215, index
// r*36 + g*6 + b with steps of 51), 32 greys (216-247, from black up), eight spare entries
// and index 255, which is transparent.
struct color_map {
  int32 id;
  rgb_color color_list[256];
  uint8 inversion_map[256];
  uint8 index_map[32768];  // 15-bit RGB (5:5:5, red highest) -> nearest index
};
const color_map* system_colors();
// The palette index nearest to `color` (never 255).
uint8 index_for_color(rgb_color color);

#endif
