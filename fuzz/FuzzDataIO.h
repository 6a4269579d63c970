// The in-memory peer of the gateway fuzz targets: hands out the fuzz input at most `chunk`
// bytes per read, reports a closed connection after the last byte, and accepts every write.
#ifndef KELVARA_FUZZ_FUZZDATAIO_H
#define KELVARA_FUZZ_FUZZDATAIO_H

#include <string.h>

#include "narwen/util/DataIO.h"

namespace narwen {

class FuzzDataIO : public DataIO {
 public:
  FuzzDataIO(const uint8 *data, size_t size, uint32 chunk) : _data(data), _size(size), _pos(0), _chunk(chunk) {}
  int32 Read(void *buf, uint32 size) override {
    size_t left = _size - _pos;
    if (left == 0) return size ? -1 : 0;  // the peer closed after its last byte
    size_t n = size;
    if (n > left) n = left;
    if (n > _chunk) n = _chunk;
    memcpy(buf, _data + _pos, n);
    _pos += n;
    return (int32)n;
  }
  int32 Write(const void *, uint32 size) override { return (int32)size; }
  status_t Seek(int64, int) override { return -1; }
  int64 GetPosition() const override { return -1; }
  void FlushOutput() override {}
  void Shutdown() override {}
  int GetSelectSocket() const override { return -1; }
  size_t Position() const { return _pos; }

 private:
  const uint8 *_data;
  size_t _size;
  size_t _pos;
  uint32 _chunk;
};

}  // namespace narwen

#endif
