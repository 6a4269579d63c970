/*
 * Encodes an image held in memory as PNG and pushes the bytes into a BDataIO as libpng produces
 * them. WritePNG validates the geometry and allocates the row buffer, then _Encode drives libpng,
 * which calls back into _Write for output. A stream failure is noted in the shared _Sink and
 * unwinds through libpng's error jump to the cleanup in _Encode. Output written before a failure
 * stays in the stream.
 */
#include "platform/translation/PNGWriter.h"

#include <png.h>
#include <setjmp.h>

#include <vector>

namespace {

struct _Sink {
  BDataIO* out;
  bool failed;
};

void _Write(png_structp png, png_bytep data, png_size_t length) {
  _Sink* sink = static_cast<_Sink*>(png_get_io_ptr(png));
  if (sink->failed) return;
  if (sink->out->WriteExactly(data, length) != B_OK) {
    sink->failed = true;
    // png_error does not return; it jumps to the setjmp in _Encode, so the flag has to be set
    // first.
    png_error(png, "write failed");
  }
}

void _Flush(png_structp) {}

// libpng reports through longjmp; only plain data lives between setjmp and the jump, and the
// row buffer is made by the caller before it.
status_t _Encode(const platform::PNGImage& image, _Sink* sink, png_bytep row) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
  if (png == NULL) return B_NO_MEMORY;
  png_infop info = png_create_info_struct(png);
  if (info == NULL) {
    png_destroy_write_struct(&png, NULL);
    return B_NO_MEMORY;
  }
  // Reached a second time, with a nonzero value, when libpng reports an error. The flag separates
  // a stream failure from other encoder errors, which are all returned as B_NO_MEMORY.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return sink->failed ? B_ERROR : B_NO_MEMORY;
  }
  png_set_write_fn(png, sink, _Write, _Flush);
  const bool indexed = image.palette != NULL;
  png_set_IHDR(png, info, (png_uint_32)image.width, (png_uint_32)image.height, 8,
               indexed ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (indexed) {
    png_color colors[256];
    png_byte alpha[256];
    int lastTranslucent = -1;
    for (int i = 0; i < 256; i++) {
      colors[i].red = image.palette[i][0];
      colors[i].green = image.palette[i][1];
      colors[i].blue = image.palette[i][2];
      alpha[i] = image.palette[i][3];
      if (alpha[i] != 255) lastTranslucent = i;
    }
    png_set_PLTE(png, info, colors, 256);
    // Entries beyond the alpha list count as opaque, so it stops at the last translucent one: if
    // that is entry 10, 11 values are written. A fully opaque palette gets no list.
    if (lastTranslucent >= 0) png_set_tRNS(png, info, alpha, lastTranslucent + 1, NULL);
  }
  png_write_info(png, info);
  for (int32 y = 0; y < image.height; y++) {
    // Rows are bytesPerRow apart, which may include padding, and size_t keeps the product from
    // overflowing int32.
    const uint8* src = image.bits + (size_t)y * (size_t)image.bytesPerRow;
    if (indexed) {
      png_write_row(png, const_cast<png_bytep>(src));
      continue;
    }
    for (int32 x = 0; x < image.width; x++) {
      // Turns B, G, R, x into R, G, B, so 4 source bytes become 3.
      row[3 * x] = src[4 * x + 2];
      row[3 * x + 1] = src[4 * x + 1];
      row[3 * x + 2] = src[4 * x];
    }
    png_write_row(png, row);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return B_OK;
}

}  // namespace

namespace platform {

status_t WritePNG(const PNGImage& image, BDataIO* out) {
  if (out == NULL || image.bits == NULL || image.width <= 0 || image.height <= 0)
    return B_BAD_VALUE;
  const int32 pixelBytes = image.palette != NULL ? 1 : 4;
  // Dividing first keeps width * pixelBytes within int32; at 4 bytes per pixel the width may be at
  // most 536870911.
  if (image.width > 0x7fffffff / pixelBytes || image.bytesPerRow < image.width * pixelBytes)
    return B_BAD_VALUE;
  std::vector<png_byte> row;
  // Indexed rows go to libpng straight from the image, so the buffer stays empty for them.
  if (image.palette == NULL) {
    try {
      row.resize((size_t)image.width * 3);
    } catch (...) {
      return B_NO_MEMORY;
    }
  }
  _Sink sink = {out, false};
  return _Encode(image, &sink, row.data());
}

}  // namespace platform
