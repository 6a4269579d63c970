// The byte stream over one TCP socket, which the message gateways read and write.
#ifndef NARWEN_IOGATEWAY_TCPSOCKETDATAIO_H
#define NARWEN_IOGATEWAY_TCPSOCKETDATAIO_H

#include "narwen/util/DataIO.h"
#include "platform/support/SupportDefs.h"

namespace narwen {

// How long output may stall before the connection counts as dead: 20 minutes.
const uint64 TCP_SOCKET_OUTPUT_STALL_LIMIT = 1200000000ULL;

class TCPSocketDataIO : public DataIO {
 public:
  // Takes ownership of the socket (closed by Shutdown or by the destructor) and puts it into
  // the given blocking mode.
  TCPSocketDataIO(int socket, bool blocking);
  virtual ~TCPSocketDataIO();

  // ReceiveData / SendData on the socket in the stream's blocking mode: the bytes moved,
  // 0 when a non-blocking socket can move nothing now, -1 on failure, a closed peer (read)
  // or after Shutdown.
  virtual int32 Read(void *buffer, uint32 size);
  virtual int32 Write(const void *buffer, uint32 size);
  // A stream cannot seek: -1.
  virtual status_t Seek(int64 offset, int whence);
  virtual int64 GetPosition() const;
  virtual uint64 GetOutputStallLimit() const;
  // Pushes out data that Nagle's algorithm holds back (turns it off for one zero-byte send)
  // when the socket still holds unsent bytes.
  // net_server: the layer has no Nagle option, so only the zero-byte send remains.
  virtual void FlushOutput();
  // Shuts both directions down and closes the socket; later calls do nothing.
  virtual void Shutdown();
  // The socket for the server loop's select() sets; -1 after Shutdown.
  virtual int GetSelectSocket() const;

  // SetSocketBlockingEnabled; the stream's blocking flag changes only when that succeeds.
  status_t SetBlockingIOEnabled(bool blocking);
  bool IsBlockingIOEnabled() const { return _blocking; }

 private:
  TCPSocketDataIO(const TCPSocketDataIO &);
  TCPSocketDataIO &operator=(const TCPSocketDataIO &);

  int _socket;
  bool _blocking;
  bool _naglesEnabled;
  uint64 _stallLimit;
};

typedef Ref<TCPSocketDataIO> TCPSocketDataIORef;

}  // namespace narwen

#endif
