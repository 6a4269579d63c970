// BBitmapStream: a bitmap handed to the translator roster as a source. The stream owns the
// bitmap until DetachBitmap gives it back; a bitmap still held is deleted with the stream.
// Only the roster reads it (it takes the pixels directly), so its bytes are not readable.
#ifndef PLATFORM_TRANSLATION_BITMAPSTREAM_H
#define PLATFORM_TRANSLATION_BITMAPSTREAM_H

#include "platform/support/DataIO.h"

class BBitmap;

class BBitmapStream : public BPositionIO {
 public:
  explicit BBitmapStream(BBitmap* bitmap = NULL);
  ~BBitmapStream() override;

  BBitmapStream(const BBitmapStream&) = delete;
  BBitmapStream& operator=(const BBitmapStream&) = delete;

  // B_NOT_ALLOWED: the pixels go to the roster without a byte form.
  ssize_t ReadAt(off_t position, void* buffer, size_t size) override;
  ssize_t WriteAt(off_t position, const void* buffer, size_t size) override;
  off_t Seek(off_t position, uint32 seekMode) override;
  off_t Position() const override { return fPosition; }

  // Hands the bitmap to the caller, who deletes it. B_BAD_VALUE for a NULL `outBitmap`,
  // B_ERROR when the stream holds none (never had one, or it was detached already).
  status_t DetachBitmap(BBitmap** outBitmap);

  // The bitmap held, or NULL.
  const BBitmap* Bitmap() const { return fBitmap; }

 private:
  BBitmap* fBitmap;
  off_t fPosition;
};

#endif
