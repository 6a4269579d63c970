// What views draw into: a window's surface or a bitmap's pixels, with one cairo context kept
// for it. The context is set up (translation and clip) for one view at a time and reused while
// the same view draws with the same clip, so a run of drawing calls costs no set-up.
#ifndef PLATFORM_INTERFACE_DRAWTARGET_H
#define PLATFORM_INTERFACE_DRAWTARGET_H

#include <cairo.h>

#include <atomic>

#include "platform/interface/Font.h"
#include "platform/interface/GraphicsDefs.h"
#include "platform/interface/InterfaceDefs.h"
#include "platform/interface/Region.h"

class BBitmap;
class BView;
class BWindow;

namespace platform {

struct DrawTarget {
  cairo_surface_t* surface = NULL;
  cairo_t* cr = NULL;
  int32 width = 0;
  int32 height = 0;
  BWindow* window = NULL;
  BBitmap* bitmap = NULL;
  // The view and clip generation `cr` is set up for.
  const BView* configuredView = NULL;
  uint64 configuredSerial = 0;

  ~DrawTarget() { Release(); }
  void SetSurface(cairo_surface_t* newSurface, int32 w, int32 h) {
    Release();
    surface = newSurface;
    width = w;
    height = h;
    if (surface != NULL) cr = cairo_create(surface);
  }
  void Release() {
    if (cr != NULL) cairo_destroy(cr);
    if (surface != NULL) cairo_surface_destroy(surface);
    cr = NULL;
    surface = NULL;
    configuredView = NULL;
  }
  // Something was drawn over `windowRect` (target coordinates).
  void NoteDrawn(BRect windowRect);
};

// Every change that affects any view's clip or position bumps it, so a cached set-up is
// never reused after one.
uint64 NextClipSerial();
uint64 CurrentClipSerial();

struct ViewDrawState {
  rgb_color high = {0, 0, 0, 255};
  rgb_color low = {255, 255, 255, 255};
  drawing_mode mode = B_OP_COPY;
  source_alpha srcAlpha = B_PIXEL_ALPHA;
  alpha_function alphaFunc = B_ALPHA_OVERLAY;
  float penSize = 1.0f;
  BPoint pen;
  BFont font;
  bool hasClip = false;
  BRegion clip;  // view coordinates
  cap_mode cap = B_BUTT_CAP;
  join_mode join = B_MITER_JOIN;
};

}  // namespace platform

#endif
