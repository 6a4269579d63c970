// The PNG encoder behind BTranslatorRoster::Translate (libpng underneath).
#ifndef PLATFORM_TRANSLATION_PNGWRITER_H
#define PLATFORM_TRANSLATION_PNGWRITER_H

#include "platform/support/DataIO.h"
#include "platform/support/SupportDefs.h"

namespace platform {

struct PNGImage {
  const uint8* bits = NULL;
  int32 width = 0;
  int32 height = 0;
  int32 bytesPerRow = 0;
  // Pixels are 4 bytes B, G, R, x (the alpha byte is not written) unless `palette` is given;
  // then 1 byte, an index into its 256 entries of R, G, B, A (entries with A below 255 get
  // that transparency in the file).
  const uint8 (*palette)[4] = NULL;
};

// Writes `image` as a PNG file to `out`. B_BAD_VALUE for an empty or inconsistent image,
// B_ERROR when the stream fails, B_NO_MEMORY when the encoder cannot be set up.
status_t WritePNG(const PNGImage& image, BDataIO* out);

}  // namespace platform

#endif
