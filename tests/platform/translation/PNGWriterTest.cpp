/*
 * Writes images with WritePNG into memory, decodes them again with libpng and compares pixel by
 * pixel, so the checks do not depend on the writer's choice of compression or filters. One test
 * covers 32-bit rows with padding and another covers palette images with a transparent entry. The
 * last one covers refused images and a stream that runs out of room.
 */
#include "platform/translation/PNGWriter.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/platform/translation/PNGDecode.h"

namespace {

// A stream that accepts `room` bytes and then fails, like a full disk.
class ShortStream : public BDataIO {
 public:
  explicit ShortStream(size_t room) : fRoom(room) {}
  ssize_t Read(void*, size_t) override { return B_ERROR; }
  // Takes what still fits and reports that shorter count; the error comes with the next call. With
  // room 10, two writes of 8 return 8 and 2, and a third fails.
  ssize_t Write(const void*, size_t size) override {
    if (fRoom == 0) return B_ERROR;
    size_t n = size < fRoom ? size : fRoom;
    fRoom -= n;
    return (ssize_t)n;
  }

 private:
  size_t fRoom;
};

TEST(PNGWriterTest, TrueColourRowsWithPaddingDecodeToTheSamePixels) {
  // A row is 13 * 4 = 52 bytes of pixels plus 12 of padding, 64 in all. The padding keeps the fill
  // value 0xEE, so reading it as pixels would show up in the comparison.
  const int32 w = 13, h = 7, stride = w * 4 + 12;
  std::vector<uint8> bits(stride * h, 0xEE);
  for (int32 y = 0; y < h; y++)
    for (int32 x = 0; x < w; x++) {
      uint8* p = &bits[y * stride + x * 4];
      // The bytes are blue, green, red and an unused one. That last byte is 0, so a writer that
      // took it for alpha would produce transparent pixels.
      p[0] = (uint8)(x * 19), p[1] = (uint8)(y * 37), p[2] = (uint8)(x * y), p[3] = 0;
    }
  platform::PNGImage image;
  image.bits = bits.data(), image.width = w, image.height = h, image.bytesPerRow = stride;
  BMallocIO out;
  ASSERT_EQ(B_OK, platform::WritePNG(image, &out));
  DecodedPNG png = DecodePNG(out.Buffer(), out.BufferLength());
  ASSERT_TRUE(png.ok);
  EXPECT_EQ(0u, png.format & PNG_FORMAT_FLAG_ALPHA);  // the unused alpha byte is not stored
  ASSERT_EQ((unsigned)w, png.width);
  ASSERT_EQ((unsigned)h, png.height);
  for (int32 y = 0; y < h; y++)
    for (int32 x = 0; x < w; x++) {
      const uint8* src = &bits[y * stride + x * 4];
      // Decoded rows have no padding, so the index uses the width and not the stride.
      const unsigned char* got = &png.rgba[(y * w + x) * 4];
      // Source byte 2 is red and comes first in the decoded pixel, so bytes 0 and 2 trade places.
      ASSERT_EQ(src[2], got[0]) << x << "," << y;
      ASSERT_EQ(src[1], got[1]);
      ASSERT_EQ(src[0], got[2]);
      ASSERT_EQ(255, got[3]);
    }
}

TEST(PNGWriterTest, IndexedPixelsKeepPaletteColoursAndTransparency) {
  uint8 palette[256][4];
  for (int i = 0; i < 256; i++)
    palette[i][0] = (uint8)i, palette[i][1] = (uint8)(255 - i), palette[i][2] = (uint8)(i * 7),
    palette[i][3] = 255;
  palette[255][3] = 0;
  const int32 w = 16, h = 16;
  std::vector<uint8> bits(w * h);
  // 16 * 16 pixels use each of the 256 palette entries once, including the transparent entry 255.
  for (int32 i = 0; i < w * h; i++) bits[i] = (uint8)i;
  platform::PNGImage image;
  image.bits = bits.data(), image.width = w, image.height = h, image.bytesPerRow = w;
  image.palette = palette;
  BMallocIO out;
  ASSERT_EQ(B_OK, platform::WritePNG(image, &out));
  DecodedPNG png = DecodePNG(out.Buffer(), out.BufferLength());
  ASSERT_TRUE(png.ok);
  // The file must be stored as a palette image and not expanded to true colour.
  EXPECT_NE(0u, png.format & PNG_FORMAT_FLAG_COLORMAP);
  for (int32 i = 0; i < w * h; i++) {
    const uint8* want = palette[bits[i]];
    const unsigned char* got = &png.rgba[i * 4];
    if (want[3] == 0) {
      ASSERT_EQ(0, got[3]) << i;  // colour of a fully transparent pixel does not matter
      continue;
    }
    ASSERT_EQ(want[0], got[0]) << i;
    ASSERT_EQ(want[1], got[1]) << i;
    ASSERT_EQ(want[2], got[2]) << i;
    ASSERT_EQ(255, got[3]) << i;
  }
}

TEST(PNGWriterTest, RefusesBadImagesAndReportsAFailingStream) {
  std::vector<uint8> bits(64 * 4, 1);
  platform::PNGImage good;
  good.bits = bits.data(), good.width = 8, good.height = 8, good.bytesPerRow = 32;
  // Each entry breaks one rule: zero width, zero height, a stride of 31 where 8 pixels need 8 * 4
  // = 32, and a negative width.
  struct {
    int32 width, height, stride;
  } bad[] = {{0, 8, 32}, {8, 0, 32}, {8, 8, 31}, {-1, 8, 32}};
  for (const auto& b : bad) {
    platform::PNGImage image = good;
    image.width = b.width, image.height = b.height, image.bytesPerRow = b.stride;
    BMallocIO out;
    EXPECT_EQ(B_BAD_VALUE, platform::WritePNG(image, &out)) << b.width << "x" << b.height;
  }
  BMallocIO nowhere;
  platform::PNGImage noBits = good;
  noBits.bits = NULL;
  EXPECT_EQ(B_BAD_VALUE, platform::WritePNG(noBits, &nowhere));
  // The stream fails at the first byte or after 10 or 40 bytes, and its error must reach the
  // caller each time.
  for (size_t room : {0, 10, 40}) {
    ShortStream full(room);
    EXPECT_EQ(B_ERROR, platform::WritePNG(good, &full)) << room;
  }
}

}  // namespace
