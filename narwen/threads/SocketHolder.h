// A reference-counted holder of one socket descriptor: accepted and handed-over sockets travel
// between threads inside messages in one of these. The last reference closes the socket,
// unless whoever took the socket over has set the holder's descriptor to -1.
#ifndef NARWEN_THREADS_SOCKETHOLDER_H
#define NARWEN_THREADS_SOCKETHOLDER_H

#include "narwen/iogateway/NetworkUtilityFunctions.h"
#include "narwen/util/RefCount.h"

namespace narwen {

class SocketHolder : public RefCountable {
 public:
  explicit SocketHolder(int socket = -1) : _socket(socket) {}
  virtual ~SocketHolder() { (void)CloseSocket(_socket); }

  int GetSocket() const { return _socket; }
  void SetSocket(int socket) { _socket = socket; }
  // Hands the descriptor to the caller; the holder no longer closes it.
  int ReleaseSocket() {
    int s = _socket;
    _socket = -1;
    return s;
  }

 private:
  SocketHolder(const SocketHolder &);
  SocketHolder &operator=(const SocketHolder &);

  int _socket;
};

typedef Ref<SocketHolder> SocketHolderRef;

}  // namespace narwen

#endif
