// Text measuring and drawing behind BFont, shared by the views. Every call takes the one
// render lock of the process, so pango is only ever used by one thread at a time.
#ifndef PLATFORM_INTERFACE_FONTPRIVATE_H
#define PLATFORM_INTERFACE_FONTPRIVATE_H

#include <cairo.h>

#include <mutex>

#include "platform/interface/Font.h"

namespace platform {
std::recursive_mutex& RenderLock();
// Draws `length` bytes of UTF-8 with the baseline's left end at (x, baselineY) in the
// source colour already set on `cr`. Returns the advance.
double DrawText(cairo_t* cr, const BFont& font, const char* text, int32 length, double x,
                double baselineY);
}  // namespace platform

#endif
