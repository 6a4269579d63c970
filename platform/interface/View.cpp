/*
 * Keeps a tree of rectangles in step with the window or bitmap it draws into, and carries
 * geometry, damage and input through that tree. AddChild hands a subtree its target and window
 * through _Attach, and RemoveChild takes them back through _Detach. Moves, resizes and scrolling
 * change a view's frame or origin and then mark damage, which _UpdateTree later erases and redraws
 * from parent to child. Window positions are not stored but summed up the parent chain by
 * _WindowOffset, which hit testing, clipping and invalidation all rely on. Changes that can alter
 * clipping also advance one process-wide serial number.
 */
#include "platform/interface/View.h"

#include "platform/interface/ScrollBar.h"

#include <string.h>

#include <algorithm>

#include "platform/app/AppDefs.h"
#include "platform/app/Message.h"
#include "platform/interface/Bitmap.h"
#include "platform/interface/Cursor.h"
#include "platform/interface/DrawTarget.h"
#include "platform/interface/Window.h"
#include "platform/interface/WindowPrivate.h"

namespace {

// One counter serves the views of all windows. It is atomic because each window's views run under
// that window's own lock, possibly on different threads at once.
std::atomic<uint64> _clipSerial{1};

// How far an edge moves when the parent grows by (dx, dy): the nibble names the parent edge
// it keeps its distance to.
float _EdgeDelta(uint32 nibble, float dx, float dy) {
  // Any other nibble, zero included, gives 0, so that edge keeps its distance to the parent's left
  // or top.
  switch (nibble) {
    case 3: return dy;  // parent bottom
    case 4: return dx;  // parent right
    default: return 0.0f;  // top, left, or none
  }
}

}  // namespace

namespace platform {
// fetch_add returns the value before the addition, so the 1 is added again to return the number
// now stored: the first call returns 2.
uint64 NextClipSerial() { return _clipSerial.fetch_add(1) + 1; }
uint64 CurrentClipSerial() { return _clipSerial.load(); }
}  // namespace platform

// A new view belongs to no tree and has neither window nor target. be_plain_font is dereferenced
// here, so it must be set up before the first view is constructed.
BView::BView(BRect frame, const char* name, uint32 resizingMode, uint32 flags)
    : BHandler(name),
      fFrame(frame),
      fOrigin(0, 0),
      fResizingMode(resizingMode),
      fFlags(flags),
      fParent(NULL),
      fTarget(NULL),
      fWindow(NULL),
      fHiddenLevel(0),
      fViewColor(make_color(255, 255, 255)),
      fEventMask(0),
      fEventOptions(0),
      fMouseEventMask(0),
      fCursor(NULL),
      fState(new platform::ViewDrawState),
      fUpdateClip(NULL),
      fPointerInside(false) {
  fState->font = *be_plain_font;
}

// Leaves the parent's list first, so that the parent keeps no pointer to a dead view. Subclass
// parts are already destroyed by now, so a detach hook reached from here runs this view's BView
// version and not the subclass's override.
BView::~BView() {
  if (fWindow != NULL || fParent != NULL) RemoveSelf();
  for (BView* child : fChildren) {
    // With its parent cleared, the child's destructor does not call RemoveSelf, which would erase
    // from fChildren while this loop walks it.
    child->fParent = NULL;
    delete child;
  }
  fChildren.clear();
  delete fState;
  for (platform::ViewDrawState* s : fStateStack) delete s;
}

// --- Hooks ------------------------------------------------------------------------------------

void BView::AttachedToWindow() {}
void BView::AllAttached() {}
void BView::DetachedFromWindow() {}
void BView::AllDetached() {}
void BView::Draw(BRect) {}
void BView::MouseDown(BPoint) {}
void BView::MouseUp(BPoint) {}
void BView::MouseMoved(BPoint, uint32, const BMessage*) {}
void BView::KeyDown(const char*, int32) {}
void BView::KeyUp(const char*, int32) {}
void BView::FrameResized(float, float) {}
void BView::FrameMoved(BPoint) {}
void BView::WindowActivated(bool) {}
void BView::TargetedByScrollView(BScrollView*) {}
void BView::Pulse() {}

void BView::MessageReceived(BMessage* message) {
  // Wheel turns nobody handles go up to the enclosing views (a scroll view).
  if (message->what == B_MOUSE_WHEEL_CHANGED && fParent != NULL) {
    // The call is virtual, so each ancestor's override gets its chance in turn. At the root the
    // message falls through to BHandler.
    fParent->MessageReceived(message);
    return;
  }
  BHandler::MessageReceived(message);
}

// Giving up the focus works only for the view that holds it, so MakeFocus(false) on another view
// cannot take the focus from its holder. Without a window the call does nothing.
void BView::MakeFocus(bool focus) {
  if (fWindow == NULL) return;
  if (focus) {
    if (fWindow->CurrentFocus() != this) fWindow->_SetFocus(this);
  } else if (fWindow->CurrentFocus() == this) {
    fWindow->_SetFocus(NULL);
  }
}

bool BView::IsFocus() const { return fWindow != NULL && fWindow->CurrentFocus() == this; }

void BView::ScrollTo(BPoint where) {
  // An unchanged origin stops here, which also ends the chain if a scroll bar that is following
  // the view scrolls it again to the same place.
  if (where == fOrigin) return;
  _ScrollOriginTo(where);
}

void BView::_ScrollOriginTo(BPoint origin) {
  // The origin must change before Invalidate, which takes its rectangle from Bounds() and so from
  // the new origin. The whole view is redrawn; no pixels are shifted.
  fOrigin = origin;
  platform::NextClipSerial();
  Invalidate();
  platform::ScrollBarsFollow(this);  // bars aimed at this view show the new position
}

void BView::ScrollBy(float dx, float dy) { ScrollTo(BPoint(fOrigin.x + dx, fOrigin.y + dy)); }

void BView::Show() {
  // Hide and Show nest: after two Hides only the second Show brings the view back. A surplus Show
  // is ignored, so the level never drops below zero.
  if (fHiddenLevel <= 0) return;
  if (--fHiddenLevel == 0) {
    platform::NextClipSerial();
    if (fParent != NULL) fParent->Invalidate(fFrame);
  }
}

void BView::Hide() {
  // Only the step from 0 to 1 has any effect beyond counting. The parent is invalidated because it
  // has to repaint the area the view covered.
  if (fHiddenLevel++ == 0) {
    platform::NextClipSerial();
    if (fParent != NULL) fParent->Invalidate(fFrame);
    if (fWindow != NULL) {
      // A hidden view holds neither focus nor the pointer.
      if (IsFocus()) fWindow->_SetFocus(NULL);
    }
  }
}

// The argument is not used: the walk goes from this view to the root, then asks the window.
bool BView::IsHidden(const BView*) const {
  for (const BView* v = this; v != NULL; v = v->fParent)
    if (v->fHiddenLevel > 0) return true;
  if (fWindow != NULL) return fWindow->IsHidden();
  return false;
}

bool BView::_IsVisible() const { return !IsHidden(this); }

// Affects later drawing and measuring only. Nothing is invalidated, so a caller that wants
// existing text redrawn must do that itself.
void BView::SetFont(const BFont* font, uint32 mask) {
  if (font == NULL) return;
  if (mask == B_FONT_ALL) {
    fState->font = *font;
    return;
  }
  if (mask & B_FONT_FAMILY_AND_STYLE) {
    font_family family;
    font->GetFamilyAndStyle(&family, NULL);
    fState->font.SetFamilyAndStyle(family, NULL);
    // The family was set without a style name, so the face is copied separately to carry bold or
    // italic over.
    fState->font.SetFace(font->Face());
  }
  if (mask & B_FONT_SIZE) fState->font.SetSize(font->Size());
  if (mask & B_FONT_FACE) fState->font.SetFace(font->Face());
}

// The default answer is the present size, which makes ResizeToPreferred a no-op until a subclass
// overrides this.
void BView::GetPreferredSize(float* width, float* height) {
  if (width != NULL) *width = fFrame.Width();
  if (height != NULL) *height = fFrame.Height();
}

void BView::ResizeToPreferred() {
  float w, h;
  GetPreferredSize(&w, &h);
  ResizeTo(w, h);
}

void BView::SetViewColor(rgb_color color) {
  if (color == fViewColor) return;
  fViewColor = color;
  Invalidate();
}

// --- Tree ---------------------------------------------------------------------------------------

void BView::AddChild(BView* child, BView* before) {
  // A child that already has a parent or window is refused without notice, and then stays the
  // caller's to delete.
  if (child == NULL || child->fParent != NULL || child->fWindow != NULL || child == this) return;
  // If `before` is not a child of this view, find returns the end and the child is appended.
  auto it = std::find(fChildren.begin(), fChildren.end(), before);
  fChildren.insert(before != NULL ? it : fChildren.end(), child);
  child->fParent = this;
  platform::NextClipSerial();
  // Attaching comes after linking, so the child's hooks already see their parent and siblings.
  // Invalidate follows because it needs the child's window.
  if (fTarget != NULL) child->_Attach(fTarget, fWindow);
  child->Invalidate();
}

// A view in a bitmap gets a target but a NULL window, and then no hook runs. In a window the view
// becomes a handler before AttachedToWindow, so the hook can already use it as one.
void BView::_Attach(platform::DrawTarget* target, BWindow* window) {
  fTarget = target;
  fWindow = window;
  if (window != NULL) window->AddHandler(this);
  if (window != NULL) AttachedToWindow();
  for (BView* child : fChildren) child->_Attach(target, window);
  if (window != NULL) AllAttached();
}

// Hooks run while fWindow is still set, so they can reach the window for cleanup.
// DetachedFromWindow goes parent first, AllDetached children first.
void BView::_Detach() {
  if (fWindow != NULL) DetachedFromWindow();
  for (BView* child : fChildren) child->_Detach();
  if (fWindow != NULL) {
    AllDetached();
    fWindow->_ViewRemoved(this);
    fWindow->RemoveHandler(this);
  }
  // The target outlives the view's stay in it, so it must not keep a pointer to a view that may be
  // deleted next.
  if (fTarget != NULL && fTarget->configuredView == this) fTarget->configuredView = NULL;
  fTarget = NULL;
  fWindow = NULL;
}

// The child is unlinked but not deleted: from here on the caller owns it. It is detached while
// still in the list, so its detach hooks run with the tree intact.
bool BView::RemoveChild(BView* child) {
  if (child == NULL || child->fParent != this) return false;
  auto it = std::find(fChildren.begin(), fChildren.end(), child);
  if (it == fChildren.end()) return false;
  Invalidate(child->fFrame);
  if (child->fTarget != NULL) child->_Detach();
  fChildren.erase(it);
  child->fParent = NULL;
  platform::NextClipSerial();
  return true;
}

bool BView::RemoveSelf() {
  if (fParent != NULL) return fParent->RemoveChild(this);
  return false;
}

BView* BView::ChildAt(int32 index) const {
  if (index < 0 || index >= (int32)fChildren.size()) return NULL;
  return fChildren[index];
}

BView* BView::NextSibling() const {
  if (fParent == NULL) return NULL;
  auto& sib = fParent->fChildren;
  auto it = std::find(sib.begin(), sib.end(), this);
  return (it == sib.end() || it + 1 == sib.end()) ? NULL : *(it + 1);
}

BView* BView::PreviousSibling() const {
  if (fParent == NULL) return NULL;
  auto& sib = fParent->fChildren;
  auto it = std::find(sib.begin(), sib.end(), this);
  return (it == sib.end() || it == sib.begin()) ? NULL : *(it - 1);
}

BView* BView::Parent() const {
  // The window's top view is nobody's child as far as the views are concerned.
  if (fParent != NULL && fWindow != NULL && fParent == fWindow->TopView()) return NULL;
  return fParent;
}

BWindow* BView::Window() const { return fWindow; }

// Searches depth first, testing a view before its children, so among duplicate names the first in
// that order wins.
BView* BView::FindView(const char* name) const {
  if (name == NULL) return NULL;
  if (Name() != NULL && strcmp(Name(), name) == 0) return const_cast<BView*>(this);
  for (BView* child : fChildren) {
    BView* found = child->FindView(name);
    if (found != NULL) return found;
  }
  return NULL;
}

// --- Geometry -----------------------------------------------------------------------------------

BRect BView::Bounds() const {
  // Width() is right minus left, so sizes are one less than the pixel count. A frame of (10, 10,
  // 109, 59) with origin (0, 20) gives bounds (0, 20, 99, 69).
  return BRect(fOrigin.x, fOrigin.y, fOrigin.x + fFrame.Width(), fOrigin.y + fFrame.Height());
}

// Call this after fFrame has been set, with the former frame as argument. Both areas are damaged,
// since the old one uncovers what lay beneath. Children are resized before FrameResized runs, so
// the hook finds them at their new places.
void BView::_FrameChanged(BRect oldFrame) {
  platform::NextClipSerial();
  if (fParent != NULL) {
    fParent->Invalidate(oldFrame);
    fParent->Invalidate(fFrame);
  }
  float dw = fFrame.Width() - oldFrame.Width();
  float dh = fFrame.Height() - oldFrame.Height();
  if (dw != 0.0f || dh != 0.0f) {
    for (BView* child : fChildren) child->_ParentResized(dw, dh);
    if ((fFlags & B_FRAME_EVENTS) && fWindow != NULL) FrameResized(fFrame.Width(), fFrame.Height());
  }
  if (fFrame.LeftTop() != oldFrame.LeftTop() && (fFlags & B_FRAME_EVENTS) && fWindow != NULL)
    FrameMoved(fFrame.LeftTop());
}

// The mode holds one nibble per edge: top, left, bottom, right, from high to low. With 0x1234 and
// growth (10, 5) the bottom moves by 5 and the right by 10, so the view stretches. With 0x1414
// left and right both move by 10, so it shifts without changing size.
void BView::_ParentResized(float dx, float dy) {
  BRect old = fFrame;
  uint32 mode = fResizingMode;
  fFrame.top += _EdgeDelta((mode >> 12) & 0xF, dx, dy);
  fFrame.left += _EdgeDelta((mode >> 8) & 0xF, dx, dy);
  fFrame.bottom += _EdgeDelta((mode >> 4) & 0xF, dx, dy);
  fFrame.right += _EdgeDelta(mode & 0xF, dx, dy);
  // An unchanged frame ends the recursion, as the descendants then have nothing to follow.
  if (fFrame != old) _FrameChanged(old);
}

void BView::MoveTo(BPoint where) {
  if (where == fFrame.LeftTop()) return;
  BRect old = fFrame;
  fFrame.OffsetTo(where);
  _FrameChanged(old);
}

void BView::MoveBy(float dx, float dy) { MoveTo(BPoint(fFrame.left + dx, fFrame.top + dy)); }

void BView::ResizeTo(float width, float height) {
  if (width == fFrame.Width() && height == fFrame.Height()) return;
  BRect old = fFrame;
  fFrame.right = fFrame.left + width;
  fFrame.bottom = fFrame.top + height;
  _FrameChanged(old);
}

void BView::ResizeBy(float dx, float dy) { ResizeTo(fFrame.Width() + dx, fFrame.Height() + dy); }

BPoint BView::ConvertToParent(BPoint p) const {
  // With frame left 10 and origin x 20, a point at x 25 lies 5 into the view and so at 15 in the
  // parent.
  return BPoint(p.x - fOrigin.x + fFrame.left, p.y - fOrigin.y + fFrame.top);
}
BPoint BView::ConvertFromParent(BPoint p) const {
  return BPoint(p.x - fFrame.left + fOrigin.x, p.y - fFrame.top + fOrigin.y);
}
BRect BView::ConvertToParent(BRect r) const {
  return BRect(ConvertToParent(r.LeftTop()), ConvertToParent(r.RightBottom()));
}
BRect BView::ConvertFromParent(BRect r) const {
  return BRect(ConvertFromParent(r.LeftTop()), ConvertFromParent(r.RightBottom()));
}

// Adds frame position minus scroll origin for this view and each ancestor. A view at left 10 in a
// parent at left 5 scrolled to x 20 gets 10 + 5 - 20 = -5.
BPoint BView::_WindowOffset() const {
  BPoint offset(0, 0);
  for (const BView* v = this; v != NULL; v = v->fParent) {
    offset.x += v->fFrame.left - v->fOrigin.x;
    offset.y += v->fFrame.top - v->fOrigin.y;
  }
  return offset;
}

BPoint BView::ConvertToWindow(BPoint p) const { return p + _WindowOffset(); }
BPoint BView::ConvertFromWindow(BPoint p) const { return p - _WindowOffset(); }
BRect BView::ConvertToWindow(BRect r) const { return r.OffsetByCopy(_WindowOffset()); }

BPoint BView::ConvertToScreen(BPoint p) const {
  BPoint w = ConvertToWindow(p);
  // Without a window, window coordinates pass unchanged as screen coordinates.
  return fWindow != NULL ? fWindow->ConvertToScreen(w) : w;
}
BPoint BView::ConvertFromScreen(BPoint p) const {
  BPoint w = fWindow != NULL ? fWindow->ConvertFromScreen(p) : p;
  return ConvertFromWindow(w);
}
BRect BView::ConvertToScreen(BRect r) const {
  return BRect(ConvertToScreen(r.LeftTop()), ConvertToScreen(r.RightBottom()));
}
BRect BView::ConvertFromScreen(BRect r) const {
  return BRect(ConvertFromScreen(r.LeftTop()), ConvertFromScreen(r.RightBottom()));
}

// Only ancestors clip; overlapping siblings are not subtracted. A view scrolled wholly out of
// sight can yield an invalid rectangle, which Invalidate and _UpdateTree test for.
BRect BView::_VisibleWindowRect() const {
  BRect visible = ConvertToWindow(Bounds());
  for (const BView* v = fParent; v != NULL; v = v->fParent)
    visible = visible & v->ConvertToWindow(v->Bounds());
  return visible;
}

BView* BView::_ViewAt(BPoint windowPoint) {
  if (fHiddenLevel > 0) return NULL;
  // Children are clipped to this view, so a miss here rules out the whole subtree.
  if (!_VisibleWindowRect().Contains(windowPoint)) return NULL;
  // Later children are drawn over earlier ones, so they are hit first.
  for (auto it = fChildren.rbegin(); it != fChildren.rend(); ++it) {
    BView* hit = (*it)->_ViewAt(windowPoint);
    if (hit != NULL) return hit;
  }
  return this;
}

void BView::_UpdateTree(const BRegion& damage) {
  if (fHiddenLevel > 0) return;
  BRect visible = _VisibleWindowRect();
  // Descendants cannot show outside this rectangle, so when the damage misses it the whole subtree
  // is skipped.
  if (!visible.IsValid() || !damage.Intersects(visible)) return;
  BRegion mine(visible);
  mine.IntersectWith(&damage);
  if (mine.CountRects() == 0) return;
  platform::DrawTarget* target = fTarget;
  if (fViewColor != B_TRANSPARENT_COLOR && target != NULL && target->cr != NULL) {
    cairo_t* cr = target->cr;
    // The damage is in window coordinates, so any clip or transform left on the context is set
    // aside while erasing. The SOURCE operator replaces the old pixels instead of blending with
    // them.
    cairo_save(cr);
    cairo_reset_clip(cr);
    cairo_identity_matrix(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgb(cr, fViewColor.red / 255.0, fViewColor.green / 255.0,
                         fViewColor.blue / 255.0);
    for (int32 i = 0; i < mine.CountRects(); i++) {
      BRect r = mine.RectAt(i);
      // Rectangles are inclusive: (0, 0, 9, 9) must fill 10 by 10 pixels, hence the added 1.
      cairo_rectangle(cr, r.left, r.top, r.Width() + 1, r.Height() + 1);
    }
    cairo_fill(cr);
    cairo_restore(cr);
    target->configuredView = NULL;
    target->NoteDrawn(mine.Frame());
  }
  // fUpdateClip points at a local region, so it must be reset before this method returns. The
  // serial advances both when the clip is set and when it is removed.
  fUpdateClip = &mine;
  platform::NextClipSerial();
  BPoint offset = _WindowOffset();
  // Draw gets the bounding box of the damage in view coordinates, which may be larger than the
  // damaged region itself.
  Draw(mine.Frame().OffsetByCopy(-offset.x, -offset.y));
  fUpdateClip = NULL;
  platform::NextClipSerial();
  for (BView* child : fChildren) child->_UpdateTree(damage);
}

// --- Input ----------------------------------------------------------------------------------------

status_t BView::SetEventMask(uint32 mask, uint32 options) {
  fEventMask = mask;
  fEventOptions = options;
  return B_OK;
}

status_t BView::SetMouseEventMask(uint32 mask, uint32 options) {
  // Capture is kept by the window, so a detached view cannot ask for it. The options share one
  // field with SetEventMask, so the later of the two calls decides them.
  if (fWindow == NULL) return B_ERROR;
  fMouseEventMask = mask;
  fEventOptions = options;
  if (mask & B_POINTER_EVENTS) fWindow->fCaptureView = this;
  return B_OK;
}

void BView::GetMouse(BPoint* location, uint32* buttons, bool checkMessageQueue) {
  BPoint screen;
  uint32 held = 0;
  get_mouse(&screen, &held);
  BMessage* current = fWindow != NULL ? fWindow->CurrentMessage() : NULL;
  // The message being handled may be older than the pointer's latest state, so its own fields
  // replace that state. A field it lacks leaves the latest value in place.
  if (!checkMessageQueue && current != NULL &&
      (current->what == B_MOUSE_DOWN || current->what == B_MOUSE_UP ||
       current->what == B_MOUSE_MOVED)) {
    BPoint s;
    int32 b;
    if (current->FindPoint("screen_where", &s) == B_OK) screen = s;
    if (current->FindInt32("buttons", &b) == B_OK) held = (uint32)b;
    // A release counts as no buttons held, whatever the message's "buttons" field says.
    if (current->what == B_MOUSE_UP) held = 0;
  }
  if (location != NULL) *location = ConvertFromScreen(screen);
  if (buttons != NULL) *buttons = held;
}

void BView::DragMessage(BMessage* message, BRect dragRect, BHandler* replyTo) {
  if (message == NULL) return;
  BMessenger reply(replyTo != NULL ? replyTo : this);
  platform::StartDrag(*message, ConvertToScreen(dragRect), reply, Name() ? Name() : "");
}

void BView::DragMessage(BMessage* message, BBitmap* bitmap, BPoint offset, BHandler* replyTo) {
  BRect rect = bitmap != NULL ? bitmap->Bounds() : BRect(0, 0, 0, 0);
  BPoint where;
  GetMouse(&where, NULL, false);
  // Puts the bitmap's `offset` point under the pointer: pointer (50, 40) and offset (8, 8) place
  // the left top at (42, 32). The size was read earlier because the bitmap is deleted next, even
  // if the message is NULL.
  rect.OffsetTo(where - offset);
  delete bitmap;
  DragMessage(message, rect, replyTo);
}

void BView::DragMessage(BMessage* message, BBitmap* bitmap, drawing_mode, BPoint offset,
                        BHandler* replyTo) {
  DragMessage(message, bitmap, offset, replyTo);
}

void BView::SetViewCursor(const BCursor* cursor, bool) {
  // Only the pointer is kept, and the view never deletes it, so the cursor must live as long as it
  // is set here.
  fCursor = cursor;
  if (fWindow != NULL) fWindow->_Private()->RefreshCursor(fWindow);
}

// --- Invalidation -----------------------------------------------------------------------------

void BView::Invalidate() { Invalidate(Bounds()); }

void BView::Invalidate(BRect rect) {
  // Views in a bitmap have no window, so damage is not tracked for them. Parts outside the
  // ancestors are cut off before the window hears of the damage.
  if (fWindow == NULL || !rect.IsValid()) return;
  BRect r = ConvertToWindow(rect) & _VisibleWindowRect();
  if (!r.IsValid()) return;
  fWindow->_Private()->Damage(fWindow, r);
}

void BView::Invalidate(const BRegion* region) {
  if (region == NULL) return;
  for (int32 i = 0; i < region->CountRects(); i++) Invalidate(region->RectAt(i));
}

void BView::Flush() const {
  if (fWindow != NULL) fWindow->Flush();
}

void BView::Sync() const {
  if (fWindow != NULL) fWindow->Sync();
}

// --- Drawing state --------------------------------------------------------------------------

void BView::SetHighColor(rgb_color color) { fState->high = color; }
rgb_color BView::HighColor() const { return fState->high; }
void BView::SetLowColor(rgb_color color) { fState->low = color; }
rgb_color BView::LowColor() const { return fState->low; }
void BView::SetDrawingMode(drawing_mode mode) { fState->mode = mode; }
drawing_mode BView::DrawingMode() const { return fState->mode; }
void BView::SetBlendingMode(source_alpha srcAlpha, alpha_function alphaFunc) {
  fState->srcAlpha = srcAlpha;
  fState->alphaFunc = alphaFunc;
}
// Negative sizes are stored as 0.
void BView::SetPenSize(float size) { fState->penSize = size < 0 ? 0 : size; }
float BView::PenSize() const { return fState->penSize; }
void BView::SetLineMode(cap_mode lineCap, join_mode lineJoin, float) {
  fState->cap = lineCap;
  fState->join = lineJoin;
}
void BView::MovePenTo(BPoint point) { fState->pen = point; }
void BView::MovePenBy(float dx, float dy) { fState->pen += BPoint(dx, dy); }
BPoint BView::PenLocation() const { return fState->pen; }

void BView::PushState() {
  // The copy goes on the stack and the current state stays in use, so drawing continues unchanged
  // until something is set.
  fStateStack.push_back(new platform::ViewDrawState(*fState));
}

void BView::PopState() {
  // A PopState without a matching PushState is ignored, so fState is never left NULL.
  if (fStateStack.empty()) return;
  delete fState;
  fState = fStateStack.back();
  fStateStack.pop_back();
  // The restored state may carry a different clipping region.
  platform::NextClipSerial();
}

void BView::GetFont(BFont* font) const {
  if (font != NULL) *font = fState->font;
}
void BView::SetFontSize(float size) { fState->font.SetSize(size); }
void BView::GetFontHeight(font_height* height) const { fState->font.GetHeight(height); }
float BView::StringWidth(const char* string) const { return fState->font.StringWidth(string); }
float BView::StringWidth(const char* string, int32 length) const {
  return fState->font.StringWidth(string, length);
}

// An empty region is not the same as NULL: it sets a clip that leaves nothing visible, while NULL
// lifts the clip. The region is copied, so the caller keeps its own.
void BView::ConstrainClippingRegion(BRegion* region) {
  if (region == NULL) {
    fState->hasClip = false;
    fState->clip.MakeEmpty();
  } else {
    fState->hasClip = true;
    fState->clip = *region;
  }
  platform::NextClipSerial();
}

void BView::GetClippingRegion(BRegion* region) const {
  if (region == NULL) return;
  // The visible rectangle is in window coordinates and the constraint in view coordinates, so the
  // first is shifted before they are intersected. The damage being drawn does not narrow the
  // result, even inside Draw.
  BPoint offset = _WindowOffset();
  BRegion visible(_VisibleWindowRect().OffsetByCopy(-offset.x, -offset.y));
  if (fState->hasClip) visible.IntersectWith(&fState->clip);
  *region = visible;
}
