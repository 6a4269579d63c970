// BBitmap: pixels in memory. B_CMAP8 holds palette indexes (GraphicsDefs.h: system_colors),
// one byte a pixel; B_RGB32 and B_RGBA32 four bytes, blue first. A bitmap made with
// acceptsViews may hold views: they draw into its pixels at once, with the bitmap locked.
#ifndef PLATFORM_INTERFACE_BITMAP_H
#define PLATFORM_INTERFACE_BITMAP_H

#include <mutex>
#include <vector>

#include "platform/interface/GraphicsDefs.h"
#include "platform/interface/Rect.h"
#include "platform/support/SupportDefs.h"

class BView;
namespace platform {
struct DrawTarget;
}

class BBitmap {
 public:
  // Pixels start cleared: index 255 (transparent) for B_CMAP8, zero bytes otherwise.
  BBitmap(BRect bounds, color_space colorSpace, bool acceptsViews = false,
          bool needsContiguous = false);
  BBitmap(const BBitmap* source, bool acceptsViews = false);
  virtual ~BBitmap();

  BBitmap(const BBitmap&) = delete;
  BBitmap& operator=(const BBitmap&) = delete;

  // B_OK, or an error for an invalid size or colour space (Bits() is then NULL).
  status_t InitCheck() const { return fInitError; }
  bool IsValid() const { return fInitError == B_OK; }

  void* Bits() const { return fBits; }
  int32 BitsLength() const { return (int32)fData.size(); }
  int32 BytesPerRow() const { return fBytesPerRow; }
  color_space ColorSpace() const { return fSpace; }
  // (0, 0, width - 1, height - 1).
  BRect Bounds() const { return fBounds; }
  // Copies `length` bytes to `offset`, converting from `colorSpace` (B_RGB32 or B_CMAP8 into
  // either; other combinations copy bytes as they are).
  void SetBits(const void* data, int32 length, int32 offset, color_space colorSpace);

  // Views in a bitmap (acceptsViews only). The bitmap owns the views it holds.
  void AddChild(BView* view);
  bool RemoveChild(BView* view);
  int32 CountChildren() const;
  BView* ChildAt(int32 index) const;
  BView* FindView(const char* name) const;

  // Guards drawing into the bitmap from several threads. Recursive.
  bool Lock();
  void Unlock();
  bool IsLocked() const;

  // Internal: the drawing target of the views held.
  platform::DrawTarget* _Target() const { return fTarget; }

 private:
  void _Init(BRect bounds, color_space space, bool acceptsViews);

  status_t fInitError;
  BRect fBounds;
  color_space fSpace;
  int32 fBytesPerRow;
  std::vector<uint8> fData;
  void* fBits;
  BView* fTopView;
  platform::DrawTarget* fTarget;
  std::recursive_mutex fLock;
  int32 fLockCount;
};

#endif
