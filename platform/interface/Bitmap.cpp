/*
 * Keeps a block of pixels in memory and, on request, lets views draw straight into it. _Init
 * checks the size and format, allocates the rows and, for the 32-bit formats, wraps the same
 * memory in a cairo surface that a hidden top view draws on. The child calls are passed to that
 * top view and do nothing without it. Lock and Unlock bracket drawing, and each effective Unlock
 * flushes cairo's pending work into the pixels.
 */
#include "platform/interface/Bitmap.h"

#include <math.h>
#include <string.h>

#include <algorithm>

#include "platform/interface/DrawTarget.h"
#include "platform/interface/View.h"

namespace {
const int32 _kMaxSide = 1 << 15;
}

BBitmap::BBitmap(BRect bounds, color_space colorSpace, bool acceptsViews, bool)
    : fInitError(B_ERROR), fSpace(colorSpace), fBytesPerRow(0), fBits(NULL), fTopView(NULL),
      fTarget(NULL), fLockCount(0) {
  _Init(bounds, colorSpace, acceptsViews);
}

BBitmap::BBitmap(const BBitmap* source, bool acceptsViews)
    : fInitError(B_ERROR), fSpace(B_NO_COLOR_SPACE), fBytesPerRow(0), fBits(NULL),
      fTopView(NULL), fTarget(NULL), fLockCount(0) {
  // A missing or invalid source leaves the bitmap at B_ERROR with no pixels.
  if (source == NULL || !source->IsValid()) return;
  _Init(source->Bounds(), source->ColorSpace(), acceptsViews);
  if (IsValid()) memcpy(fBits, source->Bits(), fData.size());
}

void BBitmap::_Init(BRect bounds, color_space space, bool acceptsViews) {
  if (!bounds.IsValid()) {
    fInitError = B_BAD_VALUE;
    return;
  }
  // Bounds name the first and last pixel, so a width of 99 means 100 pixels.
  int32 w = (int32)floorf(bounds.Width()) + 1, h = (int32)floorf(bounds.Height()) + 1;
  if (w <= 0 || h <= 0 || w > _kMaxSide || h > _kMaxSide) {
    fInitError = B_BAD_VALUE;
    return;
  }
  fBounds = BRect(0, 0, (float)(w - 1), (float)(h - 1));
  fSpace = space;
  switch (space) {
    case B_CMAP8:
    case B_GRAY8:
      // Rows of one-byte pixels are padded to a multiple of four: 5 pixels take 8 bytes, 8 pixels
      // also take 8.
      fBytesPerRow = (w + 3) & ~3;
      break;
    case B_RGB32:
    case B_RGBA32:
      fBytesPerRow = w * 4;
      break;
    default:
      fInitError = B_BAD_VALUE;
      return;
  }
  fData.assign((size_t)fBytesPerRow * h, space == B_CMAP8 ? B_TRANSPARENT_MAGIC_CMAP8 : 0);
  fBits = fData.data();
  fInitError = B_OK;
  if (acceptsViews && (space == B_RGB32 || space == B_RGBA32)) {
    fTarget = new platform::DrawTarget;
    fTarget->bitmap = this;
    // The surface borrows fBits without copying, so fData must not be resized while the target
    // exists.
    cairo_surface_t* s = cairo_image_surface_create_for_data(
        (unsigned char*)fBits, space == B_RGB32 ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32, w, h,
        fBytesPerRow);
    fTarget->SetSurface(s, w, h);
    fTopView = new BView(fBounds, NULL, B_FOLLOW_ALL_SIDES, B_WILL_DRAW);
    fTopView->_Attach(fTarget, NULL);
  }
}

BBitmap::~BBitmap() {
  if (fTopView != NULL) {
    // The view goes first because it is attached to the target; the pixels in fData outlive both,
    // since members are destroyed after this body.
    fTopView->_Detach();
    delete fTopView;
  }
  delete fTarget;
}

void BBitmap::SetBits(const void* data, int32 length, int32 offset, color_space colorSpace) {
  if (!IsValid() || data == NULL || length <= 0 || offset < 0 ||
      offset >= (int32)fData.size())
    return;
  const uint8* in = (const uint8*)data;
  uint8* out = fData.data() + offset;
  const size_t room = fData.size() - (size_t)offset;
  if (colorSpace == fSpace || colorSpace == B_NO_COLOR_SPACE) {
    memcpy(out, in, std::min((size_t)length, room));
    return;
  }
  const color_map* map = system_colors();
  if (fSpace == B_CMAP8 && (colorSpace == B_RGB32 || colorSpace == B_RGBA32)) {
    // Four input bytes give one index, so 8 bytes fill 2 pixels; an incomplete pixel at the end is
    // ignored.
    for (int32 i = 0; i + 3 < length && (size_t)(i / 4) < room; i += 4) {
      bool clear = colorSpace == B_RGBA32 && in[i + 3] == 0;
      out[i / 4] = clear ? B_TRANSPARENT_MAGIC_CMAP8
                         : index_for_color(make_color(in[i + 2], in[i + 1], in[i]));
    }
  } else if ((fSpace == B_RGB32 || fSpace == B_RGBA32) && colorSpace == B_CMAP8) {
    // A pixel is written only if all four of its bytes fit: with room for 10 bytes, 2 pixels are
    // stored.
    for (int32 i = 0; i < length && (size_t)i * 4 + 3 < room; i++) {
      rgb_color c = map->color_list[in[i]];
      out[i * 4] = c.blue;
      out[i * 4 + 1] = c.green;
      out[i * 4 + 2] = c.red;
      out[i * 4 + 3] = in[i] == B_TRANSPARENT_MAGIC_CMAP8 ? 0 : 255;
    }
  } else {
    memcpy(out, in, std::min((size_t)length, room));
  }
  if (fTarget != NULL && fTarget->surface != NULL) cairo_surface_mark_dirty(fTarget->surface);
}

void BBitmap::AddChild(BView* view) {
  if (fTopView != NULL) fTopView->AddChild(view);
}

bool BBitmap::RemoveChild(BView* view) {
  return fTopView != NULL && fTopView->RemoveChild(view);
}

int32 BBitmap::CountChildren() const { return fTopView != NULL ? fTopView->CountChildren() : 0; }

BView* BBitmap::ChildAt(int32 index) const {
  return fTopView != NULL ? fTopView->ChildAt(index) : NULL;
}

BView* BBitmap::FindView(const char* name) const {
  return fTopView != NULL ? fTopView->FindView(name) : NULL;
}

bool BBitmap::Lock() {
  fLock.lock();
  fLockCount++;
  return true;
}

void BBitmap::Unlock() {
  if (fLockCount <= 0) return;
  fLockCount--;
  // Flushed while the lock is still held, so the next holder finds finished pixels in Bits().
  if (fTarget != NULL && fTarget->surface != NULL) cairo_surface_flush(fTarget->surface);
  fLock.unlock();
}

bool BBitmap::IsLocked() const { return fLockCount > 0; }
