// The benchmarks' blocking loopback client socket: it connects with Nagle's algorithm off and
// sends messages as plain wire frames (8-byte header, 'Enc0' body). Each benchmark adds the
// reading it needs.
#ifndef BENCH_BENCHCONN_H
#define BENCH_BENCHCONN_H

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "narwen/iogateway/NetworkUtilityFunctions.h"
#include "narwen/message/Message.h"
#include "narwen/message/WireOrder.h"

namespace kelvara {

class BenchConn {
 public:
  explicit BenchConn(uint16 port) {
    _fd = narwen::Connect(narwen::LOCALHOST_IP_ADDRESS, port, NULL, NULL, true, (uint64)-1);
    if (_fd >= 0) (void)narwen::SetSocketNaglesAlgorithmEnabled(_fd, false);
  }
  ~BenchConn() {
    if (_fd >= 0) ::close(_fd);
  }
  bool Ok() const { return _fd >= 0; }
  int Fd() const { return _fd; }

  // The whole frame, or false when the connection failed.
  bool Send(const narwen::Message &m) {
    const uint32 n = m.FlattenedSize();
    std::vector<uint8> f(8 + n);
    narwen::WireOrder::WriteUint32(&f[0], n);
    narwen::WireOrder::WriteUint32(&f[4], 0x456E6330u);
    m.Flatten(&f[8]);
    size_t off = 0;
    while (off < f.size()) {
      const ssize_t w = ::send(_fd, &f[off], f.size() - off, MSG_NOSIGNAL);
      if (w <= 0) {
        struct pollfd p = {_fd, POLLOUT, 0};
        if (w < 0 && (errno == EAGAIN || errno == EINTR) && ::poll(&p, 1, 1000) >= 0) continue;
        return false;
      }
      off += (size_t)w;
    }
    return true;
  }

 private:
  BenchConn(const BenchConn &);
  BenchConn &operator=(const BenchConn &);

  int _fd;
};

}  // namespace kelvara

#endif
