// BView's drawing calls over cairo. Each call sets up the target's shared context for this
// view (translation to window coordinates and the clip) only when another view drew last or
// a clip changed, then draws with the pixel rules of View.h.
#include <math.h>
#include <string.h>

#include <vector>

#include "platform/interface/Bitmap.h"
#include "platform/interface/DrawTarget.h"
#include "platform/interface/FontPrivate.h"
#include "platform/interface/Polygon.h"
#include "platform/interface/View.h"
#include "platform/interface/Window.h"

namespace {

// Takes the opacity from `alpha` alone; the colour's own alpha byte is ignored here, so a caller
// that wants it must pass it in.
void _SetColor(cairo_t* cr, rgb_color c, double alpha) {
  cairo_set_source_rgba(cr, c.red / 255.0, c.green / 255.0, c.blue / 255.0, alpha);
}

// Averages each channel, rounding down. The sums are done as int, so 255 + 255 does not wrap; 255
// and 0 give 127.
rgb_color _Mix(rgb_color a, rgb_color b) {
  return make_color((uint8)((a.red + b.red) / 2), (uint8)((a.green + b.green) / 2),
                    (uint8)((a.blue + b.blue) / 2), (uint8)((a.alpha + b.alpha) / 2));
}

// A source surface for a bitmap's pixels (premultiplied ARGB), or NULL. `skipTransparent`
// makes the transparent index of B_CMAP8 and the transparent colour of B_RGB32 clear.
cairo_surface_t* _BitmapSurface(const BBitmap* bitmap, bool skipTransparent) {
  if (bitmap == NULL || !bitmap->IsValid()) return NULL;
  // Bounds are inclusive, so a bitmap with bounds 0..15 is 16 pixels wide.
  const int32 w = (int32)bitmap->Bounds().Width() + 1;
  const int32 h = (int32)bitmap->Bounds().Height() + 1;
  const uint8* bits = (const uint8*)bitmap->Bits();
  const int32 bpr = bitmap->BytesPerRow();
  // This surface borrows the bitmap's memory, so it must be destroyed while the bitmap still
  // exists. RGB24 ignores the fourth byte of each pixel, which makes the whole bitmap opaque.
  if (bitmap->ColorSpace() == B_RGB32 && !skipTransparent) {
    // The bitmap's own bytes, read in place.
    return cairo_image_surface_create_for_data((unsigned char*)bits, CAIRO_FORMAT_RGB24, w, h, bpr);
  }
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return NULL;
  }
  // Cairo wants a flush before its pixels are written directly and a mark_dirty afterwards, or it
  // may go on using stale contents.
  cairo_surface_flush(s);
  uint8* out = cairo_image_surface_get_data(s);
  const int32 stride = cairo_image_surface_get_stride(s);
  const color_map* map = system_colors();
  const rgb_color magic = B_TRANSPARENT_32_BIT;
  for (int32 y = 0; y < h; y++) {
    uint32* row = (uint32*)(out + (size_t)y * stride);
    const uint8* in = bits + (size_t)y * bpr;
    for (int32 x = 0; x < w; x++) {
      uint32 a, r, g, b;
      switch (bitmap->ColorSpace()) {
        case B_CMAP8: {
          uint8 index = in[x];
          rgb_color c = map->color_list[index];
          r = c.red;
          g = c.green;
          b = c.blue;
          a = (index == B_TRANSPARENT_MAGIC_CMAP8 && skipTransparent) ? 0 : 255;
          break;
        }
        case B_GRAY8:
          r = g = b = in[x];
          a = 255;
          break;
        // Real alpha is kept whatever `skipTransparent` says; this colour space needs no magic
        // colour.
        case B_RGBA32:
          b = in[x * 4];
          g = in[x * 4 + 1];
          r = in[x * 4 + 2];
          a = in[x * 4 + 3];
          break;
        // B_RGB32 gets here just when the magic colour has to be cleared, since the in-place path
        // above has returned otherwise. The fourth byte is not read.
        default:
          b = in[x * 4];
          g = in[x * 4 + 1];
          r = in[x * 4 + 2];
          a = (skipTransparent && r == magic.red && g == magic.green && b == magic.blue) ? 0 : 255;
          break;
      }
      // Cairo's ARGB32 stores colours already multiplied by alpha. A red of 200 with alpha 128
      // becomes 200 * 128 / 255 = 100; with alpha 0 all channels become 0.
      r = r * a / 255;
      g = g * a / 255;
      b = b * a / 255;
      row[x] = (a << 24) | (r << 16) | (g << 8) | b;
    }
  }
  cairo_surface_mark_dirty(s);
  return s;
}

}  // namespace

// Returns NULL when nothing could show: no target, a hidden view or an empty clip. Callers must
// then leave without drawing. After a non-NULL result the context is in view coordinates, and
// whoever changes its matrix or clip must put them back.
cairo_t* BView::_Begin(BRect, bool* clipped) {
  *clipped = false;
  platform::DrawTarget* target = fTarget;
  if (target == NULL || target->cr == NULL) return NULL;
  if (fWindow != NULL && fHiddenLevel > 0) return NULL;
  cairo_t* cr = target->cr;
  // The serial stands for the clip state as a whole. Showing or resizing a window moves it on,
  // which makes each cached setup out of date at once.
  const uint64 serial = platform::CurrentClipSerial();
  if (target->configuredView != this || target->configuredSerial != serial) {
    // A cairo clip can just shrink, so the last view's clip has to be dropped first. The matrix
    // goes back to identity because the rectangles below are in window coordinates.
    cairo_reset_clip(cr);
    cairo_identity_matrix(cr);
    BRect visible = _VisibleWindowRect();
    if (!visible.IsValid()) {
      // The context has already been reset and belongs to no view now. If the old name stayed,
      // that view could return with an unchanged serial and draw unclipped and at the wrong
      // origin.
      target->configuredView = NULL;
      return NULL;
    }
    BRegion clip(visible);
    if (fUpdateClip != NULL) clip.IntersectWith(fUpdateClip);
    // The user's clip is kept in view coordinates, so a copy is moved to window coordinates and
    // the stored region stays as it was.
    if (fState->hasClip) {
      BRegion user = fState->clip;
      BPoint o = _WindowOffset();
      user.OffsetBy(o.x, o.y);
      clip.IntersectWith(&user);
    }
    if (clip.CountRects() == 0) {
      target->configuredView = NULL;
      return NULL;
    }
    for (int32 i = 0; i < clip.CountRects(); i++) {
      BRect r = clip.RectAt(i);
      cairo_rectangle(cr, r.left, r.top, r.Width() + 1, r.Height() + 1);
    }
    cairo_clip(cr);
    // The translation comes after cairo_clip, since the clip rectangles were given in window
    // coordinates. Cairo keeps the clip in place when the matrix changes later.
    BPoint o = _WindowOffset();
    cairo_translate(cr, o.x, o.y);
    target->configuredView = this;
    target->configuredSerial = serial;
  }
  *clipped = true;
  return cr;
}

// Reports the touched area to the target so that it gets pushed to the screen. The rectangle comes
// in view coordinates and may be too large, as it is cut to the visible part here.
void BView::_End(BRect viewBounds) {
  if (fTarget == NULL) return;
  BRect r = ConvertToWindow(viewBounds) & _VisibleWindowRect();
  if (r.IsValid()) fTarget->NoteDrawn(r);
}

// The pattern picks the colour first and the drawing mode may then override it. A pattern other
// than B_SOLID_LOW or B_MIXED_COLORS draws solid in the high colour. Just B_OP_ALPHA honours the
// colour's alpha byte.
void BView::_SetSource(cairo_t* cr, pattern p, bool forText) {
  const platform::ViewDrawState& s = *fState;
  rgb_color color = s.high;
  if (memcmp(&p, &B_SOLID_LOW, sizeof(p)) == 0) color = s.low;
  else if (memcmp(&p, &B_MIXED_COLORS, sizeof(p)) == 0) color = _Mix(s.high, s.low);
  double alpha = 1.0;
  cairo_operator_t op = CAIRO_OPERATOR_OVER;
  switch (s.mode) {
    case B_OP_ERASE:
      color = s.low;
      break;
    case B_OP_INVERT:
      color = make_color(255, 255, 255);
      // The difference with white is 255 minus the old value, so 200 becomes 55, and drawing the
      // same shape again brings back 200.
      op = CAIRO_OPERATOR_DIFFERENCE;
      break;
    case B_OP_BLEND:
      alpha = 0.5;
      break;
    case B_OP_ALPHA:
      alpha = color.alpha / 255.0;
      break;
    default:
      break;
  }
  (void)forText;
  // Set on every call, because the context is shared and still holds the operator of the last
  // drawing.
  cairo_set_operator(cr, op);
  _SetColor(cr, color, alpha);
}

// Starts a shape: `crisp` turns antialiasing off for edges that lie on whole pixels. A pen size of
// 0 or less still draws a line one pixel wide.
void BView::_ShapeBegin(cairo_t* cr, bool crisp) {
  cairo_set_antialias(cr, crisp ? CAIRO_ANTIALIAS_NONE : CAIRO_ANTIALIAS_DEFAULT);
  cairo_set_line_width(cr, fState->penSize > 0 ? fState->penSize : 1.0);
  cairo_new_path(cr);
}

void BView::_StrokeOrFill(cairo_t* cr, bool fill, pattern p, BRect bounds) {
  _SetSource(cr, p, false);
  if (fill)
    cairo_fill(cr);
  else
    cairo_stroke(cr);
  // The bounds grow by the pen size plus one on each side, enough for the stroke and its soft
  // edge. With a pen of 3, 10..20 is reported as 6..24.
  bounds.InsetBy(-fState->penSize - 1, -fState->penSize - 1);
  _End(bounds);
}

// --- Lines and rectangles --------------------------------------------------------------------------

void BView::StrokeLine(BPoint toPoint, pattern p) { StrokeLine(fState->pen, toPoint, p); }

void BView::StrokeLine(BPoint start, BPoint end, pattern p) {
  // The pen moves before the check for a drawable context, so a hidden view ends with the same pen
  // position as a visible one.
  fState->pen = end;
  bool ok;
  cairo_t* cr = _Begin(BRect(), &ok);
  if (cr == NULL) return;
  // Horizontal and vertical lines are drawn without antialiasing; slanted ones need it to look
  // smooth.
  _ShapeBegin(cr, start.x == end.x || start.y == end.y);
  if (floor(start.x) == floor(end.x) && floor(start.y) == floor(end.y)) {
    // A line of one point is that pixel (cairo draws no caps on an empty segment).
    double size = fState->penSize > 1.0f ? fState->penSize : 1.0;
    // The square is centred on the pixel. At x = 3.7 a pen of 1 covers 3..4, and a pen of 3 starts
    // at 3.5 - 1.5 = 2 and covers 2..5.
    cairo_rectangle(cr, floor(start.x) + 0.5 - size / 2, floor(start.y) + 0.5 - size / 2, size, size);
    _StrokeOrFill(cr, true, p, BRect(start, start));
    return;
  }
  // Pixel centres, and square caps so both end pixels are covered.
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE);
  // Odd widths run through pixel centres and even ones along pixel edges, so both fill whole
  // pixels: at x = 3 a pen of 1 covers 3..4 and a pen of 2 covers 2..4.
  double half = fmod(fState->penSize, 2.0) == 1.0 ? 0.5 : 0.0;
  if (fState->penSize < 1.0f) half = 0.5;
  cairo_move_to(cr, floor(start.x) + half, floor(start.y) + half);
  cairo_line_to(cr, floor(end.x) + half, floor(end.y) + half);
  // The end may lie left of or above the start, so the corners are sorted to give a valid
  // rectangle.
  BRect bounds(fmin(start.x, end.x), fmin(start.y, end.y), fmax(start.x, end.x),
               fmax(start.y, end.y));
  _StrokeOrFill(cr, false, p, bounds);
}

void BView::StrokeRect(BRect rect, pattern p) {
  if (!rect.IsValid()) return;
  bool ok;
  cairo_t* cr = _Begin(rect, &ok);
  if (cr == NULL) return;
  _ShapeBegin(cr, true);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
  // The outline runs through the centres of the edge pixels, hence no + 1 in the size. For 0..9
  // the path goes from 0.5 to 9.5, and a pen of 1 covers exactly pixels 0 to 9.
  double l = floor(rect.left) + 0.5, t = floor(rect.top) + 0.5;
  cairo_rectangle(cr, l, t, floor(rect.right) - floor(rect.left),
                  floor(rect.bottom) - floor(rect.top));
  _StrokeOrFill(cr, false, p, rect);
}

void BView::FillRect(BRect rect, pattern p) {
  if (!rect.IsValid()) return;
  bool ok;
  cairo_t* cr = _Begin(rect, &ok);
  if (cr == NULL) return;
  _ShapeBegin(cr, true);
  double l = floor(rect.left), t = floor(rect.top);
  // Right and bottom are inclusive, so the far edge is one past the last pixel: 2..5 fills four
  // pixels. Fractions are floored first, so 2.7..5.2 fills the same four.
  cairo_rectangle(cr, l, t, floor(rect.right) + 1 - l, floor(rect.bottom) + 1 - t);
  _StrokeOrFill(cr, true, p, rect);
}

void BView::FillRegion(BRegion* region, pattern p) {
  if (region == NULL) return;
  for (int32 i = 0; i < region->CountRects(); i++) FillRect(region->RectAt(i), p);
}

static void _RoundRectPath(cairo_t* cr, double l, double t, double w, double h, double rx,
                           double ry) {
  if (rx <= 0 || ry <= 0) {
    cairo_rectangle(cr, l, t, w, h);
    return;
  }
  // A radius is cut to half the side, so opposite corners meet but never overlap: a width of 10
  // with a radius of 8 uses 5.
  rx = fmin(rx, w / 2);
  ry = fmin(ry, h / 2);
  cairo_save(cr);
  cairo_new_sub_path(cr);
  // Draws a quarter of a unit circle under a scaled matrix, which gives elliptical corners. The
  // matrix is restored but the path survives, so a later stroke has an even width.
  auto corner = [&](double cx, double cy, double a0) {
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_scale(cr, rx, ry);
    cairo_arc(cr, 0, 0, 1, a0, a0 + M_PI / 2);
    cairo_restore(cr);
  };
  // With y pointing down, growing angles run clockwise on screen. The corners follow from top
  // right round to top left, and cairo joins each arc to the next with a straight side.
  corner(l + w - rx, t + ry, -M_PI / 2);
  corner(l + w - rx, t + h - ry, 0);
  corner(l + rx, t + h - ry, M_PI / 2);
  corner(l + rx, t + ry, M_PI);
  cairo_close_path(cr);
  cairo_restore(cr);
}

void BView::StrokeRoundRect(BRect rect, float xRadius, float yRadius, pattern p) {
  if (!rect.IsValid()) return;
  bool ok;
  cairo_t* cr = _Begin(rect, &ok);
  if (cr == NULL) return;
  _ShapeBegin(cr, false);
  _RoundRectPath(cr, floor(rect.left) + 0.5, floor(rect.top) + 0.5,
                 floor(rect.right) - floor(rect.left), floor(rect.bottom) - floor(rect.top),
                 xRadius, yRadius);
  _StrokeOrFill(cr, false, p, rect);
}

void BView::FillRoundRect(BRect rect, float xRadius, float yRadius, pattern p) {
  if (!rect.IsValid()) return;
  bool ok;
  cairo_t* cr = _Begin(rect, &ok);
  if (cr == NULL) return;
  _ShapeBegin(cr, false);
  double l = floor(rect.left), t = floor(rect.top);
  _RoundRectPath(cr, l, t, floor(rect.right) + 1 - l, floor(rect.bottom) + 1 - t, xRadius,
                 yRadius);
  _StrokeOrFill(cr, true, p, rect);
}

// --- Ellipses and arcs ---------------------------------------------------------------------------

// An elliptic arc path in the box (l, t, w, h); angles in degrees counter-clockwise from
// 3 o'clock. `pie` closes it through the centre.
static void _ArcPath(cairo_t* cr, double l, double t, double w, double h, double start,
                     double span, bool pie) {
  // Scaling by zero would put the shared context into an error state that cairo does not clear
  // again, so an empty box adds no path.
  if (w <= 0 || h <= 0) return;
  double cx = l + w / 2, cy = t + h / 2;
  cairo_save(cr);
  cairo_translate(cr, cx, cy);
  cairo_scale(cr, w / 2, h / 2);
  if (pie) cairo_move_to(cr, 0, 0);
  // Cairo's angles grow clockwise on screen, so the signs are turned. Start 0 and span 90 give 0
  // and -pi/2, from 3 o'clock up to 12 o'clock.
  double a0 = -start * M_PI / 180.0, a1 = -(start + span) * M_PI / 180.0;
  if (span >= 360.0 || span <= -360.0) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
  } else if (span >= 0) {
    // The direction must match the sign of the span. cairo_arc would raise the end angle until it
    // passed the start, and a span of 90 would draw the other 270 degrees.
    cairo_arc_negative(cr, 0, 0, 1, a0, a1);
  } else {
    cairo_arc(cr, 0, 0, 1, a0, a1);
  }
  if (pie) cairo_close_path(cr);
  cairo_restore(cr);
}

void BView::StrokeEllipse(BPoint c, float rx, float ry, pattern p) {
  StrokeEllipse(BRect(c.x - rx, c.y - ry, c.x + rx, c.y + ry), p);
}

void BView::StrokeEllipse(BRect rect, pattern p) { StrokeArc(rect, 0, 360, p); }

void BView::FillEllipse(BPoint c, float rx, float ry, pattern p) {
  FillEllipse(BRect(c.x - rx, c.y - ry, c.x + rx, c.y + ry), p);
}

void BView::FillEllipse(BRect rect, pattern p) { FillArc(rect, 0, 360, p); }

void BView::StrokeArc(BPoint c, float rx, float ry, float start, float span, pattern p) {
  StrokeArc(BRect(c.x - rx, c.y - ry, c.x + rx, c.y + ry), start, span, p);
}

void BView::StrokeArc(BRect rect, float start, float span, pattern p) {
  if (!rect.IsValid()) return;
  bool ok;
  cairo_t* cr = _Begin(rect, &ok);
  if (cr == NULL) return;
  _ShapeBegin(cr, false);
  // The box runs through pixel centres, as for StrokeRect, but the corners are not floored. A rect
  // whose Width() or Height() is 0 gives an empty path and draws nothing.
  _ArcPath(cr, rect.left + 0.5, rect.top + 0.5, rect.Width(), rect.Height(), start, span, false);
  _StrokeOrFill(cr, false, p, rect);
}

void BView::FillArc(BPoint c, float rx, float ry, float start, float span, pattern p) {
  FillArc(BRect(c.x - rx, c.y - ry, c.x + rx, c.y + ry), start, span, p);
}

void BView::FillArc(BRect rect, float start, float span, pattern p) {
  if (!rect.IsValid()) return;
  bool ok;
  cairo_t* cr = _Begin(rect, &ok);
  if (cr == NULL) return;
  _ShapeBegin(cr, false);
  // A partial arc is closed through the centre into a pie slice; a full ellipse needs no centre
  // point.
  bool full = span >= 360.0f || span <= -360.0f;
  _ArcPath(cr, rect.left, rect.top, rect.Width() + 1, rect.Height() + 1, start, span, !full);
  _StrokeOrFill(cr, true, p, rect);
}

void BView::InvertRect(BRect rect) {
  // The mode is swapped for this one call and put back afterwards. B_OP_INVERT replaces the
  // colour, so the current colours don't matter.
  drawing_mode mode = fState->mode;
  fState->mode = B_OP_INVERT;
  FillRect(rect);
  fState->mode = mode;
}

// The count is just a hint for reserving memory; more lines may be added, and a count out of range
// merely skips the reservation. Lines left from an earlier array are dropped.
void BView::BeginLineArray(int32 count) {
  fLineArray.clear();
  if (count > 0 && count < 65536) fLineArray.reserve((size_t)count);
}

void BView::AddLine(BPoint start, BPoint end, rgb_color color) {
  fLineArray.push_back(_Line{start, end, color});
}

void BView::EndLineArray() {
  rgb_color high = fState->high;
  std::vector<_Line> lines;
  // Takes the lines out first, which leaves the array empty for the next use. Each line's colour
  // stands in as the high colour until the saved one is put back, and the pen stays at the end of
  // the last line.
  lines.swap(fLineArray);
  for (const _Line& line : lines) {
    fState->high = line.color;
    StrokeLine(line.start, line.end);
  }
  fState->high = high;
}

// --- Polygons ------------------------------------------------------------------------------------

void BView::StrokeTriangle(BPoint a, BPoint b, BPoint c, pattern p) {
  BPoint pts[3] = {a, b, c};
  StrokePolygon(pts, 3, true, p);
}

void BView::FillTriangle(BPoint a, BPoint b, BPoint c, pattern p) {
  BPoint pts[3] = {a, b, c};
  FillPolygon(pts, 3, p);
}

void BView::StrokePolygon(const BPoint* points, int32 count, bool closed, pattern p) {
  if (points == NULL || count < 2) return;
  bool ok;
  cairo_t* cr = _Begin(BRect(), &ok);
  if (cr == NULL) return;
  _ShapeBegin(cr, false);
  cairo_move_to(cr, points[0].x + 0.5, points[0].y + 0.5);
  for (int32 i = 1; i < count; i++) cairo_line_to(cr, points[i].x + 0.5, points[i].y + 0.5);
  if (closed) cairo_close_path(cr);
  // Built just for its frame, which tells _End what area was touched.
  BPolygon polygon(points, count);
  _StrokeOrFill(cr, false, p, polygon.Frame());
}

void BView::StrokePolygon(const BPolygon* polygon, bool closed, pattern p) {
  if (polygon != NULL) StrokePolygon(polygon->Points(), polygon->CountPoints(), closed, p);
}

void BView::FillPolygon(const BPoint* points, int32 count, pattern p) {
  if (points == NULL || count < 3) return;
  bool ok;
  cairo_t* cr = _Begin(BRect(), &ok);
  if (cr == NULL) return;
  _ShapeBegin(cr, false);
  // Pixel centres, as for lines, so a polygon with the corners of a rect covers that rect.
  cairo_move_to(cr, points[0].x + 0.5, points[0].y + 0.5);
  for (int32 i = 1; i < count; i++) cairo_line_to(cr, points[i].x + 0.5, points[i].y + 0.5);
  cairo_close_path(cr);
  BPolygon polygon(points, count);
  _StrokeOrFill(cr, true, p, polygon.Frame());
}

void BView::FillPolygon(const BPolygon* polygon, pattern p) {
  if (polygon != NULL) FillPolygon(polygon->Points(), polygon->CountPoints(), p);
}

// --- Text --------------------------------------------------------------------------------------

void BView::DrawString(const char* string) { DrawString(string, -1, fState->pen); }

void BView::DrawString(const char* string, int32 length) {
  DrawString(string, length, fState->pen);
}

void BView::DrawString(const char* string, BPoint location) {
  DrawString(string, -1, location);
}

void BView::DrawString(const char* string, int32 length, BPoint location) {
  if (string == NULL) return;
  bool ok;
  cairo_t* cr = _Begin(BRect(), &ok);
  if (cr == NULL) {
    // Nothing can be drawn, but the pen still moves on by the measured width, so text placed after
    // this string keeps its position.
    fState->pen = BPoint(location.x + StringWidth(string, length), location.y);
    return;
  }
  _SetSource(cr, B_SOLID_HIGH, true);
  if (fState->mode != B_OP_INVERT) cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  cairo_new_path(cr);
  double advance = platform::DrawText(cr, fState->font, string, length, location.x, location.y);
  fState->pen = BPoint(location.x + (float)advance, location.y);
  font_height h;
  fState->font.GetHeight(&h);
  // The location is on the baseline, so the area reaches up by the ascent and down by the descent,
  // with two pixels spare for glyphs that stick out.
  _End(BRect(location.x - 2, location.y - h.ascent - 2, location.x + (float)advance + 2,
             location.y + h.descent + 2));
}

// --- Bitmaps --------------------------------------------------------------------------------

void BView::DrawBitmap(const BBitmap* bitmap) { DrawBitmap(bitmap, fState->pen); }

void BView::DrawBitmap(const BBitmap* bitmap, BPoint where) {
  if (bitmap == NULL) return;
  DrawBitmap(bitmap, bitmap->Bounds(), bitmap->Bounds().OffsetToCopy(where));
}

void BView::DrawBitmap(const BBitmap* bitmap, BRect destRect) {
  if (bitmap == NULL) return;
  DrawBitmap(bitmap, bitmap->Bounds(), destRect);
}

void BView::DrawBitmap(const BBitmap* bitmap, BRect srcRect, BRect destRect) {
  if (bitmap == NULL || !bitmap->IsValid() || !srcRect.IsValid() || !destRect.IsValid()) return;
  bool ok;
  cairo_t* cr = _Begin(destRect, &ok);
  if (cr == NULL) return;
  drawing_mode mode = fState->mode;
  // In these modes the magic colour or index lets the background through; in the others those
  // pixels are drawn like any colour.
  bool skip = mode == B_OP_OVER || mode == B_OP_ALPHA || mode == B_OP_BLEND;
  cairo_surface_t* source = _BitmapSurface(bitmap, skip);
  if (source == NULL) return;
  double dl = floor(destRect.left), dt = floor(destRect.top);
  double dw = floor(destRect.right) + 1 - dl, dh = floor(destRect.bottom) + 1 - dt;
  double sw = floor(srcRect.right) + 1 - floor(srcRect.left);
  double sh = floor(srcRect.bottom) + 1 - floor(srcRect.top);
  // The clip and matrix set here must not outlast the call, because _Begin takes the context as
  // still set up for this view the next time.
  cairo_save(cr);
  cairo_rectangle(cr, dl, dt, dw, dh);
  cairo_clip(cr);
  cairo_translate(cr, dl, dt);
  // Maps source pixels to the destination: a source of 0..15 drawn to 0..31 gives 32 / 16 = 2, and
  // the negative offset below brings the source's left top corner to the origin.
  cairo_scale(cr, dw / sw, dh / sh);
  cairo_set_source_surface(cr, source, -floor(srcRect.left), -floor(srcRect.top));
  // Filter and extend belong to the pattern that cairo_set_source_surface has just made, so they
  // have to be set after it. Nearest keeps enlarged pixels sharp.
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  // Samples past the image edge repeat the edge pixel instead of blending with transparent black.
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_set_operator(cr, mode == B_OP_COPY ? CAIRO_OPERATOR_SOURCE : CAIRO_OPERATOR_OVER);
  if (mode == B_OP_BLEND)
    cairo_paint_with_alpha(cr, 0.5);
  else
    cairo_paint(cr);
  cairo_restore(cr);
  // The restore has already put the former source back. The surface has to go before returning, as
  // it may point straight into the bitmap's memory.
  cairo_surface_destroy(source);
  _End(destRect);
}
