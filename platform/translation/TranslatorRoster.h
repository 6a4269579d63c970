// BTranslatorRoster: turns a bitmap (a BBitmapStream) into a file format. The one format this
// platform writes is PNG, from B_RGB32 and B_CMAP8 bitmaps.
#ifndef PLATFORM_TRANSLATION_TRANSLATORROSTER_H
#define PLATFORM_TRANSLATION_TRANSLATORROSTER_H

#include "platform/support/DataIO.h"
#include "platform/support/SupportDefs.h"

class BMessage;

// Output type of Translate for a PNG file.
const uint32 B_PNG_FORMAT = 0x504E4720;  // 'PNG '

// The roster has no translator for this source or output type.
const status_t B_NO_TRANSLATOR = B_GENERAL_ERROR_BASE + 0x4000;

typedef int32 translator_id;

struct translator_info {
  uint32 type;
  translator_id translator;
  uint32 group;
  float quality;
  float capability;
  char name[251];
  char MIME[251];
};

class BTranslatorRoster {
 public:
  // The process's roster; never NULL.
  static BTranslatorRoster* Default();

  // Writes `source` (a BBitmapStream holding a B_RGB32 or B_CMAP8 bitmap) to `destination`
  // at its current position as `wantOutType` (B_PNG_FORMAT). `info`, `ioExtension` and the
  // hints are not needed and may be NULL. B_OK; B_BAD_VALUE for a missing stream or an
  // invalid bitmap; B_NO_TRANSLATOR for another output type, source or colour space;
  // B_ERROR when writing fails.
  status_t Translate(BPositionIO* source, const translator_info* info, BMessage* ioExtension,
                     BPositionIO* destination, uint32 wantOutType, uint32 hintType = 0,
                     const char* hintMIME = NULL);

 private:
  BTranslatorRoster() = default;
};

#endif
