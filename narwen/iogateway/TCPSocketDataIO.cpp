/*
 * Adapts one owned socket to the DataIO interface by passing each transfer to the network helpers
 * along with the current blocking flag. A descriptor of -1 marks the stream as shut down.
 */
#include "narwen/iogateway/TCPSocketDataIO.h"

#include "narwen/iogateway/NetworkUtilityFunctions.h"
#include "platform/net/Sockets.h"

namespace narwen {

// The flag starts as true and stays so if the requested mode cannot be set.
TCPSocketDataIO::TCPSocketDataIO(int socket, bool blocking)
    : _socket(socket), _blocking(true), _naglesEnabled(true),
      _stallLimit(TCP_SOCKET_OUTPUT_STALL_LIMIT) {
  (void)SetBlockingIOEnabled(blocking);
}

TCPSocketDataIO::~TCPSocketDataIO() { Shutdown(); }

int32 TCPSocketDataIO::Read(void *buffer, uint32 size) {
  return ReceiveData(_socket, buffer, size, _blocking);
}

int32 TCPSocketDataIO::Write(const void *buffer, uint32 size) {
  return SendData(_socket, buffer, size, _blocking);
}

status_t TCPSocketDataIO::Seek(int64 offset, int whence) {
  (void)offset;
  (void)whence;
  return -1;
}

int64 TCPSocketDataIO::GetPosition() const { return -1; }

uint64 TCPSocketDataIO::GetOutputStallLimit() const { return _stallLimit; }

// Nagle's algorithm is switched back on last, so that later small writes are combined again.
void TCPSocketDataIO::FlushOutput() {
  if (_socket >= 0 && _naglesEnabled) {
#if KELVARA_BONE
    // Asking whether anything is held back costs one call; the push itself three, so it is
    // made only when the socket still holds unsent bytes.
    if (platform::net::GetUnsentByteCount(_socket) == 0) return;
#endif
    (void)SetSocketNaglesAlgorithmEnabled(_socket, false);
    (void)SendData(_socket, NULL, 0, _blocking);
    (void)SetSocketNaglesAlgorithmEnabled(_socket, true);
  }
}

void TCPSocketDataIO::Shutdown() {
  if (_socket >= 0) {
    (void)ShutdownSocket(_socket, true, true);
    (void)CloseSocket(_socket);
    // Makes a second call, such as the destructor's, do nothing; otherwise it could close a
    // descriptor number the system has since reused.
    _socket = -1;
  }
}

int TCPSocketDataIO::GetSelectSocket() const { return _socket; }

status_t TCPSocketDataIO::SetBlockingIOEnabled(bool blocking) {
  status_t ret = SetSocketBlockingEnabled(_socket, blocking);
  // Read and Write rely on this flag, so it must follow the socket's actual mode.
  if (ret == 0) _blocking = blocking;
  return ret;
}

}  // namespace narwen
