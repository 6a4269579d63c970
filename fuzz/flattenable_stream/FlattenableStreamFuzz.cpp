// Feeds arbitrary bytes to the stream unflattening helper (size word first, bounded) and to
// the bounds-checked block reader.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "narwen/system/SetupSystem.h"
#include "narwen/util/ByteBuffer.h"
#include "narwen/util/DataIO.h"
#include "narwen/util/Flattenable.h"

using namespace narwen;

namespace {

class InputIO : public DataIO {
 public:
  InputIO(const uint8 *data, size_t size) : _data(data), _size(size) {}
  int32 Read(void *buf, uint32 size) override {
    const size_t n = (size < _size - _pos) ? size : _size - _pos;
    memcpy(buf, _data + _pos, n);
    _pos += n;
    return (int32)n;
  }
  int32 Write(const void *, uint32) override { return -1; }
  status_t Seek(int64, int) override { return -1; }
  int64 GetPosition() const override { return (int64)_pos; }
  void FlushOutput() override {}
  void Shutdown() override {}
  int GetSelectSocket() const override { return -1; }

 private:
  const uint8 *_data;
  size_t _size;
  size_t _pos = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static CompleteSetupSystem css;

  InputIO io(data, size);
  ByteBuffer buf;
  while (buf.UnflattenFromDataIO(io, -1, 64 * 1024) == 0) {
  }

  // Walk the input as (offset, size) requests against the input itself.
  uint32 offset = 0;
  uint8 scratch[64];
  for (size_t i = 0; i + 8 <= size && i < 512; i += 8) {
    uint32 want;
    memcpy(&want, data + i, sizeof(want));
    if (want > sizeof(scratch)) want &= 0x3F;
    uint32 off = offset;
    if (Flattenable::ReadData(data, (uint32)size, &off, scratch, want) == 0) offset = off;
    uint32 wild;
    memcpy(&wild, data + i + 4, sizeof(wild));
    uint32 wildOff = wild;
    uint8 one;
    if (Flattenable::ReadData(data, (uint32)size, &wildOff, &one, 0xFFFFFFFFu - wild + 1) == 0 &&
        wildOff > size) {
      __builtin_trap();  // a read past the input was allowed
    }
  }
  return 0;
}
