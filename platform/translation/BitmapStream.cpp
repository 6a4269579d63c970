/*
 * Carries an owned bitmap through the BPositionIO interface, refusing byte access while still
 * keeping a cursor, until DetachBitmap passes ownership on.
 */
#include "platform/translation/BitmapStream.h"

#include "platform/interface/Bitmap.h"

BBitmapStream::BBitmapStream(BBitmap* bitmap) : fBitmap(bitmap), fPosition(0) {}

BBitmapStream::~BBitmapStream() { delete fBitmap; }

ssize_t BBitmapStream::ReadAt(off_t, void*, size_t) { return B_NOT_ALLOWED; }

ssize_t BBitmapStream::WriteAt(off_t, const void*, size_t) { return B_NOT_ALLOWED; }

off_t BBitmapStream::Seek(off_t position, uint32 seekMode) {
  // A base of -1 marks SEEK_END and unknown modes as refused, as there is no byte length to count
  // from.
  off_t base = seekMode == SEEK_SET ? 0 : seekMode == SEEK_CUR ? fPosition : -1;
  if (base < 0 || base + position < 0) return B_BAD_VALUE;
  fPosition = base + position;
  return fPosition;
}

status_t BBitmapStream::DetachBitmap(BBitmap** outBitmap) {
  if (outBitmap == NULL) return B_BAD_VALUE;
  if (fBitmap == NULL) return B_ERROR;
  *outBitmap = fBitmap;
  // Cleared so that the destructor does not delete a bitmap the caller now owns.
  fBitmap = NULL;
  return B_OK;
}
