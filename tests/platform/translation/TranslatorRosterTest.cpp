/*
 * Sends bitmaps through the default translator roster to PNG and compares the decoded result with
 * the bitmap's own pixels. Translated does the shared work: it wraps a bitmap in a stream,
 * translates it into memory, takes the bitmap back and decodes the bytes. The tests cover true
 * colour, palette colours and the requests that must be refused.
 */
#include "platform/translation/TranslatorRoster.h"

#include <gtest/gtest.h>

#include <string.h>

#include "platform/interface/Bitmap.h"
#include "platform/translation/BitmapStream.h"
#include "tests/platform/translation/PNGDecode.h"

namespace {

DecodedPNG Translated(BBitmap* bitmap) {
  BBitmapStream stream(bitmap);
  BMallocIO file;
  EXPECT_EQ(B_OK, BTranslatorRoster::Default()->Translate(&stream, NULL, NULL, &file, B_PNG_FORMAT));
  BBitmap* back = NULL;
  // The callers' bitmaps live on their stacks, so they are detached before the stream is
  // destroyed, which would otherwise delete a bitmap it still held.
  EXPECT_EQ(B_OK, stream.DetachBitmap(&back));
  EXPECT_EQ(bitmap, back);
  EXPECT_NE(B_OK, stream.DetachBitmap(&back));  // handed over once only
  return DecodePNG(file.Buffer(), file.BufferLength());
}

TEST(TranslatorRosterTest, TrueColourBitmapBecomesThePixelsItHolds) {
  ASSERT_NE(nullptr, BTranslatorRoster::Default());
  EXPECT_EQ(BTranslatorRoster::Default(), BTranslatorRoster::Default());
  // BRect edges are inclusive, so 0 to 20 and 0 to 9 make 21 by 10 pixels.
  BBitmap bitmap(BRect(0, 0, 20, 9), B_RGB32);
  ASSERT_TRUE(bitmap.IsValid());
  uint8* bits = static_cast<uint8*>(bitmap.Bits());
  for (int32 y = 0; y < 10; y++)
    for (int32 x = 0; x < 21; x++) {
      uint8* p = bits + y * bitmap.BytesPerRow() + 4 * x;
      p[0] = (uint8)(10 * x), p[1] = (uint8)(25 * y), p[2] = (uint8)(x ^ y), p[3] = 255;
    }
  DecodedPNG png = Translated(&bitmap);
  ASSERT_TRUE(png.ok);
  ASSERT_EQ(21u, png.width);
  ASSERT_EQ(10u, png.height);
  for (int32 y = 0; y < 10; y++)
    for (int32 x = 0; x < 21; x++) {
      // Bitmap rows are stepped by BytesPerRow, which may include padding, while decoded rows are
      // exactly 21 pixels long.
      const uint8* p = bits + y * bitmap.BytesPerRow() + 4 * x;
      const unsigned char* q = &png.rgba[(y * 21 + x) * 4];
      ASSERT_EQ(p[2], q[0]) << x << "," << y;
      ASSERT_EQ(p[1], q[1]);
      ASSERT_EQ(p[0], q[2]);
    }
}

TEST(TranslatorRosterTest, IndexedBitmapBecomesThePaletteColours) {
  BBitmap bitmap(BRect(0, 0, 15, 15), B_CMAP8);
  // 256 bytes for 16 by 16 pixels means the rows have no padding, so a single index can run over
  // the whole bitmap.
  ASSERT_EQ(256, bitmap.BitsLength());
  uint8* bits = static_cast<uint8*>(bitmap.Bits());
  // Pixel i holds index 255 - i, so code that confused position with value would give wrong
  // colours.
  for (int i = 0; i < 256; i++) bits[i] = (uint8)(255 - i);
  DecodedPNG png = Translated(&bitmap);
  ASSERT_TRUE(png.ok);
  const color_map* colors = system_colors();
  for (int i = 0; i < 256; i++) {
    const unsigned char* q = &png.rgba[i * 4];
    // This index means transparent, so alpha is checked and the colour is not.
    if (bits[i] == B_TRANSPARENT_MAGIC_CMAP8) {
      EXPECT_EQ(0, q[3]);
      continue;
    }
    const rgb_color& c = colors->color_list[bits[i]];
    ASSERT_EQ(c.red, q[0]) << i;
    ASSERT_EQ(c.green, q[1]) << i;
    ASSERT_EQ(c.blue, q[2]) << i;
    ASSERT_EQ(255, q[3]) << i;
  }
}

TEST(TranslatorRosterTest, RefusesWhatItCannotWrite) {
  BTranslatorRoster* roster = BTranslatorRoster::Default();
  BMallocIO file;
  BBitmapStream empty;
  // A stream without a bitmap is a bad argument, whereas the plain memory stream below is input
  // that no translator accepts.
  EXPECT_EQ(B_BAD_VALUE, roster->Translate(&empty, NULL, NULL, &file, B_PNG_FORMAT));
  BMallocIO notABitmap;
  EXPECT_EQ(B_NO_TRANSLATOR, roster->Translate(&notABitmap, NULL, NULL, &file, B_PNG_FORMAT));
  // The stream takes over the bitmap made with new, so nothing here deletes it.
  BBitmapStream alpha(new BBitmap(BRect(0, 0, 3, 3), B_RGBA32));
  EXPECT_EQ(B_NO_TRANSLATOR, roster->Translate(&alpha, NULL, NULL, &file, B_PNG_FORMAT));
  BBitmapStream rgb(new BBitmap(BRect(0, 0, 3, 3), B_RGB32));
  // The same kind of bitmap can be written as PNG, so the refusal comes from the requested output
  // type.
  EXPECT_EQ(B_NO_TRANSLATOR, roster->Translate(&rgb, NULL, NULL, &file, 'JPEG'));
  EXPECT_EQ(B_BAD_VALUE, roster->Translate(&rgb, NULL, NULL, NULL, B_PNG_FORMAT));
  // The refused calls that were given this file must have left it empty.
  EXPECT_EQ(0, file.BufferLength());
}

}  // namespace
