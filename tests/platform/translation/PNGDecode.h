// Decodes PNG bytes with libpng into 8-bit R, G, B, A pixels, for checking what was written.
#ifndef TESTS_PLATFORM_TRANSLATION_PNGDECODE_H
#define TESTS_PLATFORM_TRANSLATION_PNGDECODE_H

#include <png.h>

#include <vector>

struct DecodedPNG {
  bool ok = false;
  unsigned width = 0, height = 0;
  unsigned format = 0;  // the file's own colour type
  std::vector<unsigned char> rgba;
};

inline DecodedPNG DecodePNG(const void* data, size_t size) {
  DecodedPNG result;
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data, size)) return result;
  result.format = image.format;
  image.format = PNG_FORMAT_RGBA;
  result.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, NULL, result.rgba.data(), 0, NULL)) return result;
  result.width = image.width;
  result.height = image.height;
  result.ok = true;
  return result;
}

#endif
