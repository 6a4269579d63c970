// BView: a rectangle of a window (or of a bitmap that accepts views) that draws itself and
// gets the input aimed at it. Views form a tree under the window's top view; each view has
// its own coordinate system, whose origin (the bounds' left top) scrolling moves.
//
// Threads: everything here runs with the owner locked (the window's looper lock, or the
// bitmap's lock). Hooks run on the window's thread.
//
// Drawing: calls between Draw's start and end draw into the damaged part only. Drawing at
// any other time with the window locked lands in the window's surface at once and is shown
// after the current message (or at Flush/Sync). Pixel rules: rectangles are inclusive
// (FillRect(0, 0, 9, 9) covers 10x10 pixels); 1-pixel lines fall on pixel centres and include
// both end points; DrawString puts the baseline at the point's y; arcs take degrees counter-
// clockwise from 3 o'clock. Text is always composited over what is already drawn.
//
// Update cycle: Invalidate marks damage. After each message the window handles (and as soon
// as possible after damage made from another thread), unless updates are held, every damaged
// view is erased with its view colour (not when that is B_TRANSPARENT_COLOR) and gets
// Draw(updateRect), parents before children. Draw is called whether or not B_WILL_DRAW is set.
#ifndef PLATFORM_INTERFACE_VIEW_H
#define PLATFORM_INTERFACE_VIEW_H

#include <string>
#include <vector>

#include "platform/app/Handler.h"
#include "platform/interface/Font.h"
#include "platform/interface/GraphicsDefs.h"
#include "platform/interface/InterfaceDefs.h"
#include "platform/interface/Rect.h"
#include "platform/interface/Region.h"

class BBitmap;
class BCursor;
class BMessage;
class BPolygon;
class BScrollBar;
class BScrollView;
class BWindow;

namespace platform {
struct DrawTarget;
struct ViewDrawState;
}  // namespace platform
typedef struct _cairo* cairo_t_ptr;

class BView : public BHandler {
 public:
  BView(BRect frame, const char* name, uint32 resizingMode, uint32 flags);
  // Deletes the children. Remove a view from its window (RemoveChild/RemoveSelf) before
  // deleting it while the window lives.
  ~BView() override;

  // --- Hooks ------------------------------------------------------------------------------------
  // The view has joined a window (it is then a handler of the window's looper); parents get
  // it before their children. AllAttached follows once the whole subtree has joined,
  // children first.
  virtual void AttachedToWindow();
  virtual void AllAttached();
  virtual void DetachedFromWindow();
  virtual void AllDetached();
  virtual void Draw(BRect updateRect);
  // `where` is in this view's coordinates. The current message (Window()->CurrentMessage())
  // holds "where" (view coordinates), "be:window_where", "screen_where", "buttons",
  // "modifiers", "clicks" and "when".
  virtual void MouseDown(BPoint where);
  virtual void MouseUp(BPoint where);
  // `transit` is B_ENTERED_VIEW, B_INSIDE_VIEW, B_EXITED_VIEW or B_OUTSIDE_VIEW (the last
  // only for a view that gets pointer events outside itself through its event mask).
  // `dragMessage` is the message being dragged in this process, or NULL.
  virtual void MouseMoved(BPoint where, uint32 transit, const BMessage* dragMessage);
  // `bytes` is the UTF-8 of the key (B_KEY_DOWN's "bytes").
  virtual void KeyDown(const char* bytes, int32 numBytes);
  virtual void KeyUp(const char* bytes, int32 numBytes);
  // Only for views with B_FRAME_EVENTS.
  virtual void FrameResized(float newWidth, float newHeight);
  virtual void FrameMoved(BPoint newPosition);
  // Gives or takes the keyboard focus. The window tells the view losing the focus with
  // MakeFocus(false). Subclasses call the base.
  virtual void MakeFocus(bool focus = true);
  virtual void WindowActivated(bool active);
  // Moves the bounds' left top to `where` (the view's contents scroll by the difference) and
  // invalidates the view. Views that keep scroll bars in step override it and call the base.
  virtual void ScrollTo(BPoint where);
  void ScrollTo(float x, float y) { ScrollTo(BPoint(x, y)); }
  void ScrollBy(float dx, float dy);
  // A scroll view or scroll bar aiming at this view calls it; the base does nothing.
  virtual void TargetedByScrollView(BScrollView* scrollView);
  void MessageReceived(BMessage* message) override;
  virtual void Show();
  virtual void Hide();
  virtual void SetFont(const BFont* font, uint32 mask = B_FONT_ALL);
  virtual void GetPreferredSize(float* width, float* height);
  virtual void ResizeToPreferred();
  virtual void SetViewColor(rgb_color color);
  void SetViewColor(uint8 r, uint8 g, uint8 b, uint8 a = 255) {
    SetViewColor(make_color(r, g, b, a));
  }
  virtual void Pulse();

  // --- Tree ---------------------------------------------------------------------------------------
  // Adds `child` before `before` (at the end when NULL). The view owns its children.
  void AddChild(BView* child, BView* before = NULL);
  bool RemoveChild(BView* child);
  bool RemoveSelf();
  int32 CountChildren() const { return (int32)fChildren.size(); }
  BView* ChildAt(int32 index) const;
  BView* NextSibling() const;
  BView* PreviousSibling() const;
  BView* Parent() const;
  // The window, or NULL (also for a view in a bitmap).
  BWindow* Window() const;
  // This view or a descendant by name, or NULL.
  BView* FindView(const char* name) const;

  // --- Geometry -----------------------------------------------------------------------------------
  // In the parent's coordinates.
  BRect Frame() const { return fFrame; }
  // In the view's own: (origin, origin + size).
  BRect Bounds() const;
  BPoint LeftTop() const { return fOrigin; }
  void MoveTo(BPoint where);
  void MoveTo(float x, float y) { MoveTo(BPoint(x, y)); }
  void MoveBy(float dx, float dy);
  // Children follow by their resizing modes.
  void ResizeTo(float width, float height);
  void ResizeBy(float dx, float dy);
  void SetResizingMode(uint32 mode) { fResizingMode = mode; }
  uint32 ResizingMode() const { return fResizingMode; }
  void SetFlags(uint32 flags) { fFlags = flags; }
  uint32 Flags() const { return fFlags; }

  BPoint ConvertToParent(BPoint point) const;
  BPoint ConvertFromParent(BPoint point) const;
  BRect ConvertToParent(BRect rect) const;
  BRect ConvertFromParent(BRect rect) const;
  BPoint ConvertToScreen(BPoint point) const;
  BPoint ConvertFromScreen(BPoint point) const;
  BRect ConvertToScreen(BRect rect) const;
  BRect ConvertFromScreen(BRect rect) const;
  void ConvertToScreen(BPoint* point) const { *point = ConvertToScreen(*point); }
  void ConvertFromScreen(BPoint* point) const { *point = ConvertFromScreen(*point); }
  void ConvertToScreen(BRect* rect) const { *rect = ConvertToScreen(*rect); }
  void ConvertFromScreen(BRect* rect) const { *rect = ConvertFromScreen(*rect); }
  // Window coordinates (the top view's).
  BPoint ConvertToWindow(BPoint point) const;
  BPoint ConvertFromWindow(BPoint point) const;
  BRect ConvertToWindow(BRect rect) const;

  // --- State ----------------------------------------------------------------------------------------
  // Hidden by itself (Hide without Show), not counting the ancestors.
  bool IsHidden() const { return fHiddenLevel > 0; }
  // Hidden by itself or an ancestor, or not in a shown window.
  bool IsHidden(const BView* lookingFrom) const;
  bool IsFocus() const;

  // --- Input ----------------------------------------------------------------------------------------
  // With B_POINTER_EVENTS the view gets every mouse message of its window (besides the
  // view they are aimed at), also from outside its bounds and, while a button is held, from
  // outside the window. It lasts until changed.
  status_t SetEventMask(uint32 mask, uint32 options = 0);
  uint32 EventMask() const { return fEventMask; }
  // As SetEventMask, but only until the next B_MOUSE_UP; meanwhile the view is the only one
  // to get pointer messages (pointer capture). Call it from MouseDown.
  status_t SetMouseEventMask(uint32 mask, uint32 options = 0);
  // The pointer in view coordinates and the buttons held: those of the latest mouse message
  // posted to the window (checkQueue true) or of the message being handled (false). Never
  // waits for input.
  void GetMouse(BPoint* location, uint32* buttons, bool checkMessageQueue = true);
  // Starts an in-process drag of a copy of `message` with `dragRect` (view coordinates)
  // under the pointer. When the button is released over a view of any window of the
  // process, the message is delivered to that view through its window's looper, with
  // WasDropped() true, DropPoint() in screen coordinates and replies going to `replyTo`
  // (this view when NULL). Every drag is recorded (InterfaceTesting.h: DragRecords).
  void DragMessage(BMessage* message, BRect dragRect, BHandler* replyTo = NULL);
  // The bitmap forms take the bitmap over (deleted at once: drags show only a frame).
  void DragMessage(BMessage* message, BBitmap* bitmap, BPoint offset, BHandler* replyTo = NULL);
  void DragMessage(BMessage* message, BBitmap* bitmap, drawing_mode mode, BPoint offset,
                   BHandler* replyTo = NULL);
  void SetViewCursor(const BCursor* cursor, bool sync = true);
  // The cursor set for this view (the system default when none).
  const BCursor* ViewCursor() const { return fCursor; }

  // --- Invalidation -----------------------------------------------------------------------------
  void Invalidate();
  void Invalidate(BRect rect);
  void Invalidate(const BRegion* region);
  // Pushes what has been drawn to the display now.
  void Flush() const;
  void Sync() const;

  // --- Drawing state --------------------------------------------------------------------------
  void SetHighColor(rgb_color color);
  void SetHighColor(uint8 r, uint8 g, uint8 b, uint8 a = 255) {
    SetHighColor(make_color(r, g, b, a));
  }
  rgb_color HighColor() const;
  void SetLowColor(rgb_color color);
  void SetLowColor(uint8 r, uint8 g, uint8 b, uint8 a = 255) {
    SetLowColor(make_color(r, g, b, a));
  }
  rgb_color LowColor() const;
  rgb_color ViewColor() const { return fViewColor; }
  void SetDrawingMode(drawing_mode mode);
  drawing_mode DrawingMode() const;
  void SetBlendingMode(source_alpha srcAlpha, alpha_function alphaFunc);
  void SetPenSize(float size);
  float PenSize() const;
  void SetLineMode(cap_mode lineCap, join_mode lineJoin, float miterLimit = 10.0f);
  void MovePenTo(BPoint point);
  void MovePenTo(float x, float y) { MovePenTo(BPoint(x, y)); }
  void MovePenBy(float dx, float dy);
  BPoint PenLocation() const;
  // Saves and restores colours, mode, pen, font and the clipping region.
  void PushState();
  void PopState();

  void GetFont(BFont* font) const;
  void SetFontSize(float size);
  void GetFontHeight(font_height* height) const;
  float StringWidth(const char* string) const;
  float StringWidth(const char* string, int32 length) const;

  // The clip (view coordinates) on top of the view's visible area; NULL removes it.
  void ConstrainClippingRegion(BRegion* region);
  void GetClippingRegion(BRegion* region) const;

  // --- Drawing ---------------------------------------------------------------------------------
  void StrokeLine(BPoint toPoint, pattern p = B_SOLID_HIGH);
  void StrokeLine(BPoint start, BPoint end, pattern p = B_SOLID_HIGH);
  void StrokeRect(BRect rect, pattern p = B_SOLID_HIGH);
  void FillRect(BRect rect, pattern p = B_SOLID_HIGH);
  void FillRegion(BRegion* region, pattern p = B_SOLID_HIGH);
  void StrokeRoundRect(BRect rect, float xRadius, float yRadius, pattern p = B_SOLID_HIGH);
  void FillRoundRect(BRect rect, float xRadius, float yRadius, pattern p = B_SOLID_HIGH);
  void StrokeEllipse(BPoint center, float xRadius, float yRadius, pattern p = B_SOLID_HIGH);
  void StrokeEllipse(BRect rect, pattern p = B_SOLID_HIGH);
  void FillEllipse(BPoint center, float xRadius, float yRadius, pattern p = B_SOLID_HIGH);
  void FillEllipse(BRect rect, pattern p = B_SOLID_HIGH);
  void StrokeArc(BPoint center, float xRadius, float yRadius, float startAngle, float arcAngle,
                 pattern p = B_SOLID_HIGH);
  void StrokeArc(BRect rect, float startAngle, float arcAngle, pattern p = B_SOLID_HIGH);
  void FillArc(BPoint center, float xRadius, float yRadius, float startAngle, float arcAngle,
               pattern p = B_SOLID_HIGH);
  void FillArc(BRect rect, float startAngle, float arcAngle, pattern p = B_SOLID_HIGH);
  // Inverts the colours of the pixels in `rect` (selection highlights).
  void InvertRect(BRect rect);
  // Lines in colours of their own, drawn at EndLineArray (bevels of widgets).
  void BeginLineArray(int32 count);
  void AddLine(BPoint start, BPoint end, rgb_color color);
  void EndLineArray();
  void StrokeTriangle(BPoint a, BPoint b, BPoint c, pattern p = B_SOLID_HIGH);
  void FillTriangle(BPoint a, BPoint b, BPoint c, pattern p = B_SOLID_HIGH);
  void StrokePolygon(const BPoint* points, int32 count, bool closed = true,
                     pattern p = B_SOLID_HIGH);
  void StrokePolygon(const BPolygon* polygon, bool closed = true, pattern p = B_SOLID_HIGH);
  void FillPolygon(const BPoint* points, int32 count, pattern p = B_SOLID_HIGH);
  void FillPolygon(const BPolygon* polygon, pattern p = B_SOLID_HIGH);
  // At the pen location, which then moves to the end of the string.
  void DrawString(const char* string);
  void DrawString(const char* string, int32 length);
  void DrawString(const char* string, BPoint location);
  void DrawString(const char* string, int32 length, BPoint location);
  // Inclusive rects; the source part is scaled to the destination.
  void DrawBitmap(const BBitmap* bitmap);
  void DrawBitmap(const BBitmap* bitmap, BPoint where);
  void DrawBitmap(const BBitmap* bitmap, BRect destRect);
  void DrawBitmap(const BBitmap* bitmap, BRect srcRect, BRect destRect);
  void DrawBitmapAsync(const BBitmap* bitmap, BPoint where) { DrawBitmap(bitmap, where); }
  void DrawBitmapAsync(const BBitmap* bitmap, BRect destRect) { DrawBitmap(bitmap, destRect); }
  void DrawBitmapAsync(const BBitmap* bitmap, BRect srcRect, BRect destRect) {
    DrawBitmap(bitmap, srcRect, destRect);
  }

 private:
  friend class BWindow;
  friend class BBitmap;
  friend struct platform::DrawTarget;

  void _Attach(platform::DrawTarget* target, BWindow* window);
  void _Detach();
  void _ParentResized(float dx, float dy);
  void _FrameChanged(BRect oldFrame);
  BView* _ViewAt(BPoint windowPoint);
  BRect _VisibleWindowRect() const;  // frame clipped by the ancestors, window coords
  BPoint _WindowOffset() const;      // window coords of this view's (0, 0)
  bool _IsVisible() const;
  void _UpdateTree(const BRegion& damage);
  void _ScrollOriginTo(BPoint origin);

  BRect fFrame;
  BPoint fOrigin;
  uint32 fResizingMode;
  uint32 fFlags;
  BView* fParent;
  std::vector<BView*> fChildren;
  platform::DrawTarget* fTarget;
  BWindow* fWindow;
  int32 fHiddenLevel;
  rgb_color fViewColor;
  uint32 fEventMask;
  uint32 fEventOptions;
  uint32 fMouseEventMask;
  const BCursor* fCursor;
  platform::ViewDrawState* fState;
  std::vector<platform::ViewDrawState*> fStateStack;
  // Inside Draw: the damage being drawn (window coordinates), else NULL.
  const BRegion* fUpdateClip;
  // The pointer was inside the view at the latest mouse message it got.
  bool fPointerInside;
  struct _Line {
    BPoint start, end;
    rgb_color color;
  };
  std::vector<_Line> fLineArray;

  cairo_t_ptr _Begin(BRect viewBounds, bool* clipped);
  void _End(BRect viewBounds);
  void _SetSource(cairo_t_ptr cr, pattern p, bool forText);
  void _ShapeBegin(cairo_t_ptr cr, bool crisp);
  void _StrokeOrFill(cairo_t_ptr cr, bool fill, pattern p, BRect bounds);
};

#endif
