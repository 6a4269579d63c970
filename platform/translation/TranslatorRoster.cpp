/*
 * Checks that a request is one it can serve, describes the bitmap's pixels as a PNGImage and
 * passes that to WritePNG. The pixels are borrowed from the source stream, which keeps its bitmap,
 * so both must stay alive and unchanged during the call.
 */
#include "platform/translation/TranslatorRoster.h"

#include "platform/interface/Bitmap.h"
#include "platform/translation/BitmapStream.h"
#include "platform/translation/PNGWriter.h"

BTranslatorRoster* BTranslatorRoster::Default() {
  // Created on first use and never deleted, so it stays usable while the process shuts down.
  static BTranslatorRoster* roster = new BTranslatorRoster;
  return roster;
}

status_t BTranslatorRoster::Translate(BPositionIO* source, const translator_info* /*info*/,
                                      BMessage* /*ioExtension*/, BPositionIO* destination,
                                      uint32 wantOutType, uint32 /*hintType*/,
                                      const char* /*hintMIME*/) {
  if (source == NULL || destination == NULL) return B_BAD_VALUE;
  if (wantOutType != B_PNG_FORMAT) return B_NO_TRANSLATOR;
  BBitmapStream* stream = dynamic_cast<BBitmapStream*>(source);
  if (stream == NULL) return B_NO_TRANSLATOR;
  const BBitmap* bitmap = stream->Bitmap();
  if (bitmap == NULL || !bitmap->IsValid() || bitmap->Bits() == NULL) return B_BAD_VALUE;

  platform::PNGImage image;
  image.bits = static_cast<const uint8*>(bitmap->Bits());
  BRect bounds = bitmap->Bounds();
  // Adds one for the inclusive edge and a half to round: a Width() of 99 gives 100.5, cut to 100.
  image.width = (int32)(bounds.Width() + 1.5f);
  image.height = (int32)(bounds.Height() + 1.5f);
  image.bytesPerRow = bitmap->BytesPerRow();
  // Multiplied in 64 bits, so a large bitmap cannot wrap past the check that all rows lie inside
  // its buffer.
  if ((int64)image.bytesPerRow * image.height > bitmap->BitsLength()) return B_BAD_VALUE;
  // Declared outside the switch because image.palette points to it until WritePNG returns.
  uint8 palette[256][4];
  switch (bitmap->ColorSpace()) {
    case B_RGB32:
      break;
    case B_CMAP8: {
      const color_map* colors = system_colors();
      for (int i = 0; i < 256; i++) {
        const rgb_color& c = colors->color_list[i];
        palette[i][0] = c.red, palette[i][1] = c.green, palette[i][2] = c.blue;
        // The magic index becomes fully transparent in the file; the other 255 are opaque.
        palette[i][3] = i == B_TRANSPARENT_MAGIC_CMAP8 ? 0 : 255;
      }
      image.palette = palette;
      break;
    }
    default:
      return B_NO_TRANSLATOR;
  }
  return platform::WritePNG(image, destination);
}
