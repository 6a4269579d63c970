/*
 * Implements font selection, measuring and text drawing on top of pango and cairo. Drawing and
 * measuring normalise the text length, then either use constant test metrics or take the render
 * lock and lay the text out in a single shared PangoLayout. Font descriptions and heights are
 * cached by family, size and face. The pango state is built on first use, so anything that reaches
 * _P() must hold the render lock, while the test-metrics branches need neither.
 */
#include "platform/interface/Font.h"

#include <math.h>
#include <pango/pangocairo.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "platform/interface/FontPrivate.h"
#include "platform/interface/InterfaceTesting.h"

namespace {

const char* const _kDefaultFamily = "DejaVu Sans";
const char* const _kFixedFamily = "DejaVu Sans Mono";
const char* const _kStyles[] = {"Regular", "Bold", "Italic", "Bold Italic"};
// Parallel to _kStyles: the same index must name the same face in both, and GetFamilyAndStyle also
// relies on this order.
const uint16 _kStyleFaces[] = {B_REGULAR_FACE, B_BOLD_FACE, B_ITALIC_FACE,
                               B_BOLD_FACE | B_ITALIC_FACE};

// Test mode metrics.
const float _kFixedAdvance = 7.0f;
// Ascent plus descent make a 12-unit line, and every character advances by 7, whatever the font
// size.
const float _kFixedAscent = 9.0f;
const float _kFixedDescent = 3.0f;

// Atomic because drawing and measuring read it before taking the render lock.
std::atomic<bool> _fixedMetrics{false};

// Everything pango: created once, used under the render lock only.
struct _Pango {
  PangoFontMap* fontMap = NULL;
  PangoContext* context = NULL;
  PangoLayout* layout = NULL;
  std::vector<std::string> families;
  // Entries stay for the life of the process, so a returned description remains valid and callers
  // must not free it.
  std::map<std::tuple<std::string, float, uint16>, PangoFontDescription*> descriptions;
  std::map<std::tuple<std::string, float, uint16>, font_height> heights;
};

_Pango& _P() {
  // Allocated once and never deleted, so it is still usable while other static objects are being
  // destroyed at exit.
  static _Pango* p = [] {
    _Pango* pango = new _Pango;
    pango->fontMap = pango_cairo_font_map_new();
    // At 72 dots per inch one point equals one device unit.
    pango_cairo_font_map_set_resolution(PANGO_CAIRO_FONT_MAP(pango->fontMap), 72.0);
    pango->context = pango_font_map_create_context(pango->fontMap);
    cairo_font_options_t* options = cairo_font_options_create();
    // With metric hinting off, advances are not rounded to whole pixels, so measured widths keep
    // their fractions.
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(pango->context, options);
    cairo_font_options_destroy(options);
    pango->layout = pango_layout_new(pango->context);
    PangoFontFamily** list = NULL;
    int count = 0;
    pango_font_map_list_families(pango->fontMap, &list, &count);
    for (int i = 0; i < count; i++) {
      const char* name = pango_font_family_get_name(list[i]);
      // A longer name would be cut when copied into a font_family, and the cut name would then
      // fail the lookup in _IsKnownFamily.
      if (name != NULL && name[0] != '\0' && strlen(name) <= B_FONT_FAMILY_LENGTH)
        pango->families.push_back(name);
    }
    // Frees just the array; the family objects belong to the font map.
    g_free(list);
    std::sort(pango->families.begin(), pango->families.end(),
              [](const std::string& a, const std::string& b) {
                // Ignores case first, then compares bytes to break ties. Identical names therefore
                // end up adjacent, which std::unique needs to remove them.
                int c = strcasecmp(a.c_str(), b.c_str());
                return c != 0 ? c < 0 : a < b;
              });
    pango->families.erase(std::unique(pango->families.begin(), pango->families.end()),
                          pango->families.end());
    return pango;
  }();
  return *p;
}

PangoFontDescription* _Description(const BFont& font) {
  _Pango& p = _P();
  auto key = std::make_tuple(std::string(font.FamilyName()), font.Size(), font.Face());
  auto it = p.descriptions.find(key);
  if (it != p.descriptions.end()) return it->second;
  PangoFontDescription* d = pango_font_description_new();
  pango_font_description_set_family(d, font.FamilyName());
  // An absolute size is in device units times PANGO_SCALE (1024), so size 12 is passed as 12288.
  pango_font_description_set_absolute_size(d, font.Size() * PANGO_SCALE);
  pango_font_description_set_weight(
      d, (font.Face() & B_BOLD_FACE) ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(
      d, (font.Face() & B_ITALIC_FACE) ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  p.descriptions[key] = d;
  return d;
}

// Every call reuses the same layout, so the result is valid only until the next call. The caller
// must keep the render lock until it has finished with it.
PangoLayout* _Layout(const BFont& font, const char* text, int32 length) {
  _Pango& p = _P();
  pango_layout_set_font_description(p.layout, _Description(font));
  pango_layout_set_text(p.layout, text, length);
  return p.layout;
}

// Gives the bytes to use: a negative length means up to the terminator, and a positive one is an
// upper limit. "abc" with length 10 gives 3, and NULL gives 0.
int32 _Length(const char* text, int32 length) {
  if (text == NULL) return 0;
  if (length < 0) return (int32)strlen(text);
  int32 n = 0;
  while (n < length && text[n] != '\0') n++;
  return n;
}

int32 _CountChars(const char* text, int32 length) {
  int32 n = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx, so counting the others counts characters: a
  // two-byte letter adds 1.
  for (int32 i = 0; i < length; i++)
    if (((uint8)text[i] & 0xC0) != 0x80) n++;
  return n;
}

// The match is exact, including case. The first call loads the font list.
bool _IsKnownFamily(const char* family) {
  const std::vector<std::string>& families = _P().families;
  return std::find(families.begin(), families.end(), family) != families.end();
}

// The standard fonts are made without asking fontconfig, so that a program pays for the font
// list only when it first measures or draws; pango falls back to another family when one of
// these is not installed.
BFont _MakeFont(const char* family, uint16 face) {
  // SetFamilyAndStyle would look the name up and so load the font list; the unchecked setter
  // avoids that.
  BFont font;
  font._SetFamilyUnchecked(family);
  font.SetFace(face);
  return font;
}

// UTF-8 boundaries of `text`, so cuts never split a character.
std::vector<size_t> _CharStarts(const std::string& text) {
  std::vector<size_t> starts;
  for (size_t i = 0; i < text.size(); i++)
    if (((uint8)text[i] & 0xC0) != 0x80) starts.push_back(i);
  return starts;
}

}  // namespace

namespace platform {

// Recursive, so a thread already holding it can call the drawing and measuring functions, which
// lock it again. It is never destroyed, so late calls during exit still find it.
std::recursive_mutex& RenderLock() {
  static std::recursive_mutex* lock = new std::recursive_mutex;
  return *lock;
}

// Draws with the baseline at baselineY and returns the advance, so a caller can place what
// follows. Empty or NULL text draws nothing and returns 0.
double DrawText(cairo_t* cr, const BFont& font, const char* text, int32 length, double x,
                double baselineY) {
  length = _Length(text, length);
  if (length == 0) return 0.0;
  if (_fixedMetrics.load()) {
    // One block per visible character, so tests can see exactly where text went.
    double pen = x;
    for (int32 i = 0; i < length; i++) {
      uint8 c = (uint8)text[i];
      if ((c & 0xC0) == 0x80) continue;
      // Spaces and control characters advance the pen without a block. At x 0 and baseline 20 the
      // block covers x 1 to 6 and y 13 to 20, leaving a gap before the next character.
      if (c > ' ') cairo_rectangle(cr, floor(pen) + 1, floor(baselineY) - 7, 5, 7);
      pen += _kFixedAdvance;
    }
    cairo_fill(cr);
    return pen - x;
  }
  std::lock_guard<std::recursive_mutex> guard(RenderLock());
  PangoLayout* layout = _Layout(font, text, length);
  // Pango positions a layout by its top, so its own baseline offset is subtracted: for baselineY
  // 20 and an offset of 11, the layout starts at 9.
  double baseline = (double)pango_layout_get_baseline(layout) / PANGO_SCALE;
  PangoRectangle logical;
  pango_layout_get_extents(layout, NULL, &logical);
  cairo_move_to(cr, x, baselineY - baseline);
  pango_cairo_show_layout(cr, layout);
  // Drops the current point left in the context, so the caller's next path does not start from the
  // text.
  cairo_new_path(cr);
  return (double)logical.width / PANGO_SCALE;
}

namespace testing {
void SetFixedFontMetrics(bool fixed) { _fixedMetrics.store(fixed); }
bool FixedFontMetrics() { return _fixedMetrics.load(); }
}  // namespace testing

}  // namespace platform

BFont::BFont() : fFamily(_kDefaultFamily), fSize(12.0f), fFace(B_REGULAR_FACE) {}

// NULL leaves the default font built by the delegated constructor.
BFont::BFont(const BFont* other) : BFont() {
  if (other != NULL) *this = *other;
}

status_t BFont::SetFamilyAndStyle(const font_family family, const font_style style) {
  // Covers the family lookup, which may build the pango state.
  std::lock_guard<std::recursive_mutex> guard(platform::RenderLock());
  if (family != NULL) {
    if (!_IsKnownFamily(family)) return B_NAME_NOT_FOUND;
  }
  // The new face is kept aside until both names are accepted, so a failure leaves the font
  // unchanged. A NULL family or style keeps that part as it is.
  uint16 face = fFace;
  if (style != NULL) {
    bool found = false;
    for (size_t i = 0; i < sizeof(_kStyles) / sizeof(_kStyles[0]); i++) {
      if (strcasecmp(style, _kStyles[i]) == 0) {
        face = _kStyleFaces[i];
        found = true;
      }
    }
    // Names fontconfig uses for the same faces.
    if (!found && (strcasecmp(style, "Book") == 0 || strcasecmp(style, "Roman") == 0)) {
      face = B_REGULAR_FACE;
      found = true;
    }
    if (!found && strcasecmp(style, "Oblique") == 0) {
      face = B_ITALIC_FACE;
      found = true;
    }
    if (!found && strcasecmp(style, "Bold Oblique") == 0) {
      face = B_BOLD_FACE | B_ITALIC_FACE;
      found = true;
    }
    if (!found) return B_NAME_NOT_FOUND;
  }
  if (family != NULL) fFamily = family;
  fFace = face;
  return B_OK;
}

void BFont::GetFamilyAndStyle(font_family* family, font_style* style) const {
  if (family != NULL) {
    strncpy(*family, fFamily.c_str(), B_FONT_FAMILY_LENGTH);
    (*family)[B_FONT_FAMILY_LENGTH] = '\0';
  }
  if (style != NULL) {
    int index = 0;
    // Both bits are tested together first, because a bold italic face would also match either
    // single test.
    if ((fFace & B_BOLD_FACE) && (fFace & B_ITALIC_FACE))
      index = 3;
    else if (fFace & B_BOLD_FACE)
      index = 1;
    else if (fFace & B_ITALIC_FACE)
      index = 2;
    strncpy(*style, _kStyles[index], B_FONT_STYLE_LENGTH);
    (*style)[B_FONT_STYLE_LENGTH] = '\0';
  }
}

void BFont::SetFace(uint16 face) {
  // Regular overrides bold and italic, and other bits are dropped. B_REGULAR_FACE | B_BOLD_FACE
  // thus becomes regular, as does 0, so fFace is never empty.
  if (face & B_REGULAR_FACE) face = (uint16)(face & ~(B_BOLD_FACE | B_ITALIC_FACE));
  face &= (uint16)(B_BOLD_FACE | B_ITALIC_FACE);
  fFace = face == 0 ? (uint16)B_REGULAR_FACE : face;
}

uint16 BFont::Face() const { return fFace; }

void BFont::SetSize(float size) {
  // Sizes below 1 are raised to 1, which also keeps GetEscapements from dividing by zero.
  if (size < 1.0f) size = 1.0f;
  if (size > 1000.0f) size = 1000.0f;
  fSize = size;
}

void BFont::GetHeight(font_height* height) const {
  if (height == NULL) return;
  if (_fixedMetrics.load()) {
    height->ascent = _kFixedAscent;
    height->descent = _kFixedDescent;
    height->leading = 0.0f;
    return;
  }
  std::lock_guard<std::recursive_mutex> guard(platform::RenderLock());
  _Pango& p = _P();
  auto key = std::make_tuple(fFamily, fSize, fFace);
  auto it = p.heights.find(key);
  // Metrics are fetched once for each family, size and face; later calls copy the cached result.
  if (it == p.heights.end()) {
    PangoFontMetrics* metrics = pango_context_get_metrics(p.context, _Description(*this), NULL);
    font_height h;
    h.ascent = (float)pango_font_metrics_get_ascent(metrics) / PANGO_SCALE;
    h.descent = (float)pango_font_metrics_get_descent(metrics) / PANGO_SCALE;
    float lineHeight = (float)pango_font_metrics_get_height(metrics) / PANGO_SCALE;
    // Leading is what the line height leaves after ascent and descent: 15 - 11 - 3 gives 1. A line
    // height below their sum gives 0.
    h.leading = std::max(0.0f, lineHeight - h.ascent - h.descent);
    pango_font_metrics_unref(metrics);
    it = p.heights.emplace(key, h).first;
  }
  *height = it->second;
}

float BFont::StringWidth(const char* string) const { return StringWidth(string, -1); }

float BFont::StringWidth(const char* string, int32 length) const {
  length = _Length(string, length);
  if (length == 0) return 0.0f;
  // Test mode returns before locking, so it needs no fonts installed.
  if (_fixedMetrics.load()) return _kFixedAdvance * (float)_CountChars(string, length);
  std::lock_guard<std::recursive_mutex> guard(platform::RenderLock());
  PangoLayout* layout = _Layout(*this, string, length);
  PangoRectangle logical;
  pango_layout_get_extents(layout, NULL, &logical);
  return (float)logical.width / PANGO_SCALE;
}

void BFont::GetEscapements(const char* charArray, int32 numChars,
                           float escapementArray[]) const {
  if (charArray == NULL || escapementArray == NULL || numChars <= 0) return;
  // Byte offsets of the characters asked for.
  std::vector<int32> starts;
  int32 length = 0;
  for (; charArray[length] != '\0'; length++) {
    if (((uint8)charArray[length] & 0xC0) != 0x80) {
      // Stops at the start of the character after the last one wanted, so length still includes
      // all the bytes of that last character.
      if ((int32)starts.size() == numChars) break;
      starts.push_back(length);
    }
  }
  // Clears every requested entry first, so those beyond the end of a shorter text read as 0.
  for (int32 i = 0; i < numChars; i++) escapementArray[i] = 0.0f;
  if (starts.empty()) return;
  if (_fixedMetrics.load()) {
    // Escapements are fractions of the font size: an advance of 7 at size 12 gives about 0.58.
    for (size_t i = 0; i < starts.size(); i++) escapementArray[i] = _kFixedAdvance / fSize;
    return;
  }
  std::lock_guard<std::recursive_mutex> guard(platform::RenderLock());
  PangoLayout* layout = _Layout(*this, charArray, length);
  for (size_t i = 0; i < starts.size(); i++) {
    PangoRectangle pos;
    pango_layout_index_to_pos(layout, starts[i], &pos);
    // Pango reports a negative width for right-to-left characters, hence the absolute value.
    escapementArray[i] = (float)abs(pos.width) / PANGO_SCALE / fSize;
  }
}

void BFont::TruncateString(std::string* text, uint32 mode, float width) const {
  if (text == NULL || StringWidth(text->c_str(), (int32)text->size()) <= width) return;
  static const std::string ellipsis = "\xE2\x80\xA6";
  std::vector<size_t> starts = _CharStarts(*text);
  const size_t n = starts.size();
  // Joins the first keepHead characters, the ellipsis and the last keepTail characters. A tail of
  // 0 is handled apart because starts[n] would be past the end.
  auto piece = [&](size_t keepHead, size_t keepTail) {
    std::string head = text->substr(0, keepHead < n ? starts[keepHead] : text->size());
    std::string tail = keepTail == 0 ? "" : text->substr(starts[n - keepTail]);
    return head + ellipsis + tail;
  };
  // Keep as many characters as fit, removing them from the side the mode names.
  for (size_t keep = n; keep-- > 0;) {
    // Tries the longest candidate first, always with at least one character removed. For "abcdef"
    // at 7 a character and a width of 30, keep 3 is the first to fit (4 * 7 = 28 with the
    // ellipsis); the middle mode then keeps 2 at the head and 1 at the tail.
    std::string candidate;
    if (mode == B_TRUNCATE_BEGINNING)
      candidate = piece(0, keep);
    else if (mode == B_TRUNCATE_MIDDLE || mode == B_TRUNCATE_SMART)
      candidate = piece((keep + 1) / 2, keep / 2);
    else
      candidate = piece(keep, 0);
    // At keep 0 just the ellipsis is left; if even that is too wide, the text becomes empty.
    if (StringWidth(candidate.c_str(), (int32)candidate.size()) <= width || keep == 0) {
      *text = StringWidth(candidate.c_str(), (int32)candidate.size()) <= width ? candidate : "";
      return;
    }
  }
}

bool BFont::operator==(const BFont& other) const {
  return fFamily == other.fFamily && fSize == other.fSize && fFace == other.fFace;
}

// These are built during static initialisation, so _MakeFont must stay clear of _P().
static const BFont _plainFont = _MakeFont(_kDefaultFamily, B_REGULAR_FACE);
static const BFont _boldFont = _MakeFont(_kDefaultFamily, B_BOLD_FACE);
static const BFont _fixedFont = _MakeFont(_kFixedFamily, B_REGULAR_FACE);
const BFont* be_plain_font = &_plainFont;
const BFont* be_bold_font = &_boldFont;
const BFont* be_fixed_font = &_fixedFont;

// Counts the sorted, duplicate-free list, whose positions are the indices get_font_family accepts.
int32 count_font_families() {
  std::lock_guard<std::recursive_mutex> guard(platform::RenderLock());
  return (int32)_P().families.size();
}

status_t get_font_family(int32 index, font_family* name, uint32* flags) {
  std::lock_guard<std::recursive_mutex> guard(platform::RenderLock());
  const std::vector<std::string>& families = _P().families;
  // The list does not change once loaded, so an index keeps naming the same family while the
  // program runs.
  if (index < 0 || index >= (int32)families.size() || name == NULL) return B_BAD_VALUE;
  strncpy(*name, families[index].c_str(), B_FONT_FAMILY_LENGTH);
  (*name)[B_FONT_FAMILY_LENGTH] = '\0';
  if (flags != NULL) *flags = 0;
  return B_OK;
}

// Each known family reports the same four styles, without asking which faces are installed. NULL
// or an unknown family gives -1.
int32 count_font_styles(font_family name) {
  std::lock_guard<std::recursive_mutex> guard(platform::RenderLock());
  if (name == NULL || !_IsKnownFamily(name)) return -1;
  return (int32)(sizeof(_kStyles) / sizeof(_kStyles[0]));
}

status_t get_font_style(font_family family, int32 index, font_style* name, uint32* flags) {
  return get_font_style(family, index, name, NULL, flags);
}

status_t get_font_style(font_family family, int32 index, font_style* name, uint16* face,
                        uint32* flags) {
  int32 count = count_font_styles(family);
  // An unknown family makes count -1, so no index passes this test and the call returns
  // B_BAD_VALUE.
  if (index < 0 || index >= count || name == NULL) return B_BAD_VALUE;
  strncpy(*name, _kStyles[index], B_FONT_STYLE_LENGTH);
  (*name)[B_FONT_STYLE_LENGTH] = '\0';
  if (face != NULL) *face = _kStyleFaces[index];
  if (flags != NULL) *flags = 0;
  return B_OK;
}

// Leak checks: fontconfig, pango and glib keep caches for the life of the process and free
// some of them only through calls nobody makes at exit; those are theirs, not ours.
extern "C" __attribute__((used, visibility("default"))) const char* __lsan_default_suppressions() {
  // The leak checker looks this function up by name, so the name and C linkage must stay, and the
  // used attribute keeps it although nothing here calls it. Each line hides leaks whose stack
  // matches the library name.
  return "leak:libfontconfig.so\nleak:libpango\nleak:libglib\nleak:libgobject\nleak:libharfbuzz\n"
         "leak:libX11.so\n";
}

// Race checks: pango starts fontconfig on a thread of its own and hands the result over
// through glib's futex-based locks, which the race checker cannot see; Xlib's display lock
// releases its mutex while it stays held, which the checker takes for a wrong unlock. Our own
// use of pango is serialised by the render lock, and of Xlib by the display lock.
extern "C" __attribute__((used, visibility("default"))) const char* __tsan_default_suppressions() {
  // The prefix selects the kind of report to hide: race for data races, mutex for misuse of a
  // lock, deadlock for lock-order cycles. Libraries not listed here are still reported.
  return "race:libglib-2.0.so\nrace:libfontconfig.so\nrace:libpango-1.0.so\n"
         "race:libpangoft2-1.0.so\nrace:libharfbuzz.so\nmutex:libX11.so.6\nrace:libX11.so.6\n"
         "deadlock:libX11.so.6\n";
}
