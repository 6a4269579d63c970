// BFont: a font family, style and size, measured and drawn through pango and fontconfig at
// 72 dpi (one point is one pixel). Metrics are safe to ask from any thread: every pango call
// of the process runs under one render lock.
//
// The family list is what fontconfig offers, sorted by name; every family offers the four
// styles "Regular", "Bold", "Italic" and "Bold Italic" (pango finds or synthesises them).
// The test mode of InterfaceTesting.h (SetFixedFontMetrics) makes every character 7 pixels
// wide with ascent 9, descent 3, leading 0, whatever fonts are installed, and draws each
// visible character as a 5x7 block standing on the baseline.
#ifndef PLATFORM_INTERFACE_FONT_H
#define PLATFORM_INTERFACE_FONT_H

#include <string>

#include "platform/support/SupportDefs.h"

#define B_FONT_FAMILY_LENGTH 63
#define B_FONT_STYLE_LENGTH 63
typedef char font_family[B_FONT_FAMILY_LENGTH + 1];
typedef char font_style[B_FONT_STYLE_LENGTH + 1];

struct font_height {
  float ascent;
  float descent;
  float leading;
};

// Faces (SetFace / Face).
enum {
  B_ITALIC_FACE = 0x0001,
  B_UNDERSCORE_FACE = 0x0002,
  B_NEGATIVE_FACE = 0x0004,
  B_OUTLINED_FACE = 0x0008,
  B_STRIKEOUT_FACE = 0x0010,
  B_BOLD_FACE = 0x0020,
  B_REGULAR_FACE = 0x0040,
};

// Which parts of a font SetFont copies.
enum {
  B_FONT_FAMILY_AND_STYLE = 0x0001,
  B_FONT_SIZE = 0x0002,
  B_FONT_SHEAR = 0x0004,
  B_FONT_ROTATION = 0x0008,
  B_FONT_SPACING = 0x0010,
  B_FONT_ENCODING = 0x0020,
  B_FONT_FACE = 0x0040,
  B_FONT_FLAGS = 0x0080,
  B_FONT_ALL = 0x00FF,
};

// Truncation modes of TruncateString.
enum {
  B_TRUNCATE_END = 0,
  B_TRUNCATE_BEGINNING = 1,
  B_TRUNCATE_MIDDLE = 2,
  B_TRUNCATE_SMART = 3,
};

class BFont {
 public:
  // A copy of be_plain_font.
  BFont();
  BFont(const BFont& other) = default;
  BFont& operator=(const BFont& other) = default;
  BFont(const BFont* other);

  // The family must be one of the family list; a NULL style keeps the face. B_OK or
  // B_NAME_NOT_FOUND (the font is left unchanged).
  status_t SetFamilyAndStyle(const font_family family, const font_style style);
  void GetFamilyAndStyle(font_family* family, font_style* style) const;
  // B_BOLD_FACE and B_ITALIC_FACE may be combined; B_REGULAR_FACE clears both.
  void SetFace(uint16 face);
  uint16 Face() const;
  void SetSize(float size);
  float Size() const { return fSize; }

  void GetHeight(font_height* height) const;
  // Width in pixels of the UTF-8 text (`length` bytes, or up to the NUL when negative).
  float StringWidth(const char* string) const;
  float StringWidth(const char* string, int32 length) const;
  // The advance of each of the first `numChars` characters of the UTF-8 text, as a fraction
  // of the font size (multiply by Size() for pixels).
  void GetEscapements(const char* charArray, int32 numChars, float escapementArray[]) const;
  // Cuts `text` to fit in `width` pixels, marking the cut with "…" (U+2026).
  void TruncateString(std::string* text, uint32 mode, float width) const;

  bool operator==(const BFont& other) const;
  bool operator!=(const BFont& other) const { return !(*this == other); }

  // The family name as stored (for the drawing layer).
  const char* FamilyName() const { return fFamily.c_str(); }
  void _SetFamilyUnchecked(const char* family) { fFamily = family; }

 private:
  std::string fFamily;
  float fSize;
  uint16 fFace;
};

extern const BFont* be_plain_font;
extern const BFont* be_bold_font;
extern const BFont* be_fixed_font;

int32 count_font_families();
// B_OK, or B_BAD_VALUE past the last family.
status_t get_font_family(int32 index, font_family* name, uint32* flags = NULL);
int32 count_font_styles(font_family name);
status_t get_font_style(font_family family, int32 index, font_style* name,
                        uint32* flags = NULL);
status_t get_font_style(font_family family, int32 index, font_style* name, uint16* face,
                        uint32* flags = NULL);

#endif
