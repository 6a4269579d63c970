// Both socket layers on top of the Linux socket calls; see Sockets.h for how they differ.
#include "platform/net/Sockets.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <string.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace platform {
namespace net {

namespace {

// Linux raises SIGPIPE on a send to a closed connection unless told not to; the socket layers
// we stand in for report EPIPE instead.
constexpr int _SEND_FLAGS = MSG_NOSIGNAL;

#if KELVARA_NET_SERVER
int _SetNonBlocking(int fd, const void* value, socklen_t len) {
  if (value == NULL || len < (socklen_t)sizeof(int)) {
    errno = EINVAL;
    return -1;
  }
  int on;
  memcpy(&on, value, sizeof(on));
  int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0) return -1;
  // Only O_NONBLOCK changes; the other status flags read above are written back as they were.
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return ::fcntl(fd, F_SETFL, flags) < 0 ? -1 : 0;
}

// Both setsockopt and getsockopt ask here, so an option is refused for reading and writing alike.
bool _IsMissingOption(int level, int option) {
  if (level == IPPROTO_TCP && option == TCP_NODELAY) return true;
  if (level == SOL_SOCKET && (option == SO_SNDBUF || option == SO_RCVBUF)) return true;
  return false;
}
#endif

}  // namespace

const char* SocketLayerName() { return IS_NET_SERVER_LAYER ? "net_server" : "BONE"; }

// The leading :: is essential in these wrappers: without it the name would resolve to the wrapper
// in this namespace, which would call itself.
int socket(int domain, int type, int protocol) { return ::socket(domain, type, protocol); }

int bind(int fd, const struct sockaddr* addr, socklen_t len) { return ::bind(fd, addr, len); }

int listen(int fd, int backlog) { return ::listen(fd, backlog); }

int accept(int fd, struct sockaddr* addr, socklen_t* len) {
  struct sockaddr_storage dummy;
  socklen_t dummyLen = sizeof(dummy);
  // With a null addr the peer's address goes into a local buffer and the caller's len is ignored.
  // With a non-null addr, len must hold the buffer's size on entry.
  if (addr == NULL) {
    addr = (struct sockaddr*)&dummy;
    len = &dummyLen;
  }
  return ::accept(fd, addr, len);
}

int connect(int fd, const struct sockaddr* addr, socklen_t len) {
  return ::connect(fd, addr, len);
}

ssize_t send(int fd, const void* data, size_t size, int flags) {
  // The flag is added on each send, so callers need not pass it and no process-wide signal handler
  // is needed.
  return ::send(fd, data, size, flags | _SEND_FLAGS);
}

ssize_t recv(int fd, void* buffer, size_t size, int flags) {
  return ::recv(fd, buffer, size, flags);
}

ssize_t sendto(int fd, const void* data, size_t size, int flags, const struct sockaddr* to,
               socklen_t toLen) {
  return ::sendto(fd, data, size, flags | _SEND_FLAGS, to, toLen);
}

ssize_t recvfrom(int fd, void* buffer, size_t size, int flags, struct sockaddr* from,
                 socklen_t* fromLen) {
  return ::recvfrom(fd, buffer, size, flags, from, fromLen);
}

int shutdown(int fd, int how) { return ::shutdown(fd, how); }

int getsockname(int fd, struct sockaddr* addr, socklen_t* len) {
  return ::getsockname(fd, addr, len);
}

int getpeername(int fd, struct sockaddr* addr, socklen_t* len) {
  return ::getpeername(fd, addr, len);
}

int gethostname(char* name, size_t size) {
  if (name == NULL || size == 0) {
    errno = EINVAL;
    return -1;
  }
  int r = ::gethostname(name, size);
  // This runs before the result is checked, so the last byte is zero on failure too.
  name[size - 1] = '\0';  // a truncated name need not be terminated
  return r == 0 ? 0 : -1;
}

in_addr_t inet_addr(const char* text) {
  if (text == NULL) return INADDR_NONE;
  return ::inet_addr(text);
}

int setsockopt(int fd, int level, int option, const void* value, socklen_t len) {
#if KELVARA_NET_SERVER
  // This must be caught before the system call, because SO_NONBLOCK here is a number Linux does
  // not know.
  if (level == SOL_SOCKET && option == SO_NONBLOCK) return _SetNonBlocking(fd, value, len);
  if (_IsMissingOption(level, option)) {
    errno = ENOPROTOOPT;
    return -1;
  }
#endif
  return ::setsockopt(fd, level, option, value, len);
}

int getsockopt(int fd, int level, int option, void* value, socklen_t* len) {
#if KELVARA_NET_SERVER
  if (level == SOL_SOCKET && option == SO_NONBLOCK) {
    if (value == NULL || len == NULL || *len < (socklen_t)sizeof(int)) {
      errno = EINVAL;
      return -1;
    }
    // The mode is read from the descriptor itself and not from a stored copy, so it is right
    // however the mode was set.
    int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0) return -1;
    int on = (flags & O_NONBLOCK) ? 1 : 0;
    memcpy(value, &on, sizeof(on));
    *len = sizeof(on);
    return 0;
  }
  if (_IsMissingOption(level, option)) {
    errno = ENOPROTOOPT;
    return -1;
  }
#endif
  return ::getsockopt(fd, level, option, value, len);
}

int closesocket(int fd) { return ::close(fd); }

#if KELVARA_BONE
int fcntl(int fd, int command, int argument) { return ::fcntl(fd, command, argument); }

int close(int fd) { return ::close(fd); }

int GetUnsentByteCount(int fd) {
  int n = 0;
  // SIOCOUTQNSD counts only bytes not yet sent; bytes sent but still unacknowledged are left out.
  return (::ioctl(fd, SIOCOUTQNSD, &n) == 0) ? n : -1;
}
#endif

int LookupHostIPv4(const char* name, uint32* addresses, int maxAddresses) {
  // A null buffer is allowed with maxAddresses 0. The name is then still resolved, and the result
  // is 0 or -1.
  if (name == NULL || name[0] == '\0' || maxAddresses < 0 ||
      (maxAddresses > 0 && addresses == NULL)) {
    return -1;
  }
  struct addrinfo hints;
  memset(&hints, 0, sizeof(hints));
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address, not one per socket type
  struct addrinfo* list = NULL;
  if (::getaddrinfo(name, NULL, &hints, &list) != 0 || list == NULL) return -1;
  int count = 0;
  for (struct addrinfo* ai = list; ai != NULL && count < maxAddresses; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET || ai->ai_addr == NULL ||
        ai->ai_addrlen < (socklen_t)sizeof(struct sockaddr_in)) {
      continue;
    }
    struct sockaddr_in sin;
    memcpy(&sin, ai->ai_addr, sizeof(sin));
    uint32 a = ntohl(sin.sin_addr.s_addr);
    bool seen = false;
    for (int i = 0; i < count; i++) {
      if (addresses[i] == a) seen = true;
    }
    // A duplicate takes no slot, so the array can still fill with distinct addresses from further
    // down the list.
    if (!seen) addresses[count++] = a;
  }
  ::freeaddrinfo(list);
  return count;
}

void SocketSetZero(socket_set* set) {
  if (set != NULL) memset(set->bits, 0, sizeof(set->bits));
}

bool SocketSetAdd(int fd, socket_set* set) {
  if (set == NULL || !SocketFitsInSet(fd)) return false;
  // Descriptor 70 is bit 6 of word 1. The 1 is widened first because shifting a 32-bit int by up
  // to 63 would be undefined.
  set->bits[fd / 64] |= (uint64)1 << (fd % 64);
  return true;
}

void SocketSetRemove(int fd, socket_set* set) {
  if (set == NULL || !SocketFitsInSet(fd)) return;
  set->bits[fd / 64] &= ~((uint64)1 << (fd % 64));
}

bool SocketSetHas(int fd, const socket_set* set) {
  if (set == NULL || !SocketFitsInSet(fd)) return false;
  return (set->bits[fd / 64] >> (fd % 64)) & 1;
}

namespace {

// FD_SET on a descriptor at or above FD_SETSIZE would write outside the fd_set.
static_assert(SOCKET_SET_SIZE <= FD_SETSIZE, "a layer set must fit into the system's fd_set");

// Copies the descriptors below limit of a layer set into a system set; returns the highest
// descriptor + 1 it copied. Walks only the set bits: the server loop selects on every pass.
int _ToSystemSet(socket_set* in, fd_set* out, int limit) {
  // Clearing comes before the null check, so the system set is initialized even when there is no
  // layer set.
  FD_ZERO(out);
  if (in == NULL) return 0;
  int top = 0;
  for (int word = 0; word < (int)(sizeof(in->bits) / sizeof(in->bits[0])); word++) {
    // The loop works on a copy of the word, so removing descriptors from the set does not disturb
    // the walk.
    uint64 bits = in->bits[word];
    while (bits != 0) {
      // The lowest set bit gives the next descriptor: bits 2 and 6 of word 1 yield 66, then 70.
      // The next line clears that bit. The count is undefined for 0, which the loop condition
      // rules out.
      int fd = word * 64 + __builtin_ctzll(bits);
      bits &= bits - 1;
      if (fd >= limit) {
        SocketSetRemove(fd, in);  // not tested, so not ready
        continue;
      }
      FD_SET(fd, out);
      // Descriptors come in ascending order, so the last one copied is the highest.
      top = fd + 1;
    }
  }
  return top;
}

// Keeps in the layer set only the descriptors the system marked ready.
void _FromSystemSet(const fd_set* ready, socket_set* set) {
  if (set == NULL) return;
  for (int word = 0; word < (int)(sizeof(set->bits) / sizeof(set->bits[0])); word++) {
    uint64 bits = set->bits[word];
    while (bits != 0) {
      int fd = word * 64 + __builtin_ctzll(bits);
      bits &= bits - 1;
      // Bits are only ever removed, so the result is a subset of what the caller asked for.
      if (!FD_ISSET(fd, ready)) SocketSetRemove(fd, set);
    }
  }
}

}  // namespace

int select(int maxFdPlusOne, socket_set* readSet, socket_set* writeSet, socket_set* exceptSet,
           struct timeval* timeout) {
  if (maxFdPlusOne < 0) {
    errno = EINVAL;
    return -1;
  }
  // In the net_server layer a maxFdPlusOne of 300 becomes 256, while 10 stays 10.
  int limit = maxFdPlusOne < SOCKET_SET_SIZE ? maxFdPlusOne : SOCKET_SET_SIZE;
  fd_set r, w, e;
  int top = 0;
  int t;
  if ((t = _ToSystemSet(readSet, &r, limit)) > top) top = t;
  if ((t = _ToSystemSet(writeSet, &w, limit)) > top) top = t;
  if ((t = _ToSystemSet(exceptSet, &e, limit)) > top) top = t;
  // top may be lower than the caller's bound, which spares the kernel empty descriptors. With no
  // descriptors it is 0 and the call just sleeps for the timeout. Linux writes the remaining time
  // into timeout, so a caller that loops must set it again.
  int result = ::select(top, readSet ? &r : NULL, writeSet ? &w : NULL, exceptSet ? &e : NULL,
                        timeout);
  if (result < 0) {
    int saved = errno;
    // The sets still hold the requested descriptors here; emptying them keeps those from being
    // taken for ready ones.
    SocketSetZero(readSet);
    SocketSetZero(writeSet);
    SocketSetZero(exceptSet);
    errno = saved;
    return -1;
  }
  // After a timeout the system sets are empty, so these calls empty the layer sets as well.
  _FromSystemSet(&r, readSet);
  _FromSystemSet(&w, writeSet);
  _FromSystemSet(&e, exceptSet);
  // The count covers all three sets together, so a socket ready for both reading and writing
  // counts twice.
  return result;
}

}  // namespace net
}  // namespace platform
