// The socket calls of the two socket layers.
//
// Everything above this file calls these names, never the operating system's socket calls
// directly, so that one compile definition picks the layer:
//
//   KELVARA_BONE=1        the BONE layer: the POSIX calls as they are, descriptor sets of
//                         FD_SETSIZE (1024) descriptors, fcntl() for the blocking mode.
//   KELVARA_NET_SERVER=1  the net_server layer: the same calls, but with that library's ways:
//                         sockets are closed with closesocket(), the blocking mode is the
//                         socket-level option SO_NONBLOCK (sockets are not files, so there is
//                         no fcntl()), there are no Nagle (TCP_NODELAY) or buffer-size
//                         (SO_SNDBUF, SO_RCVBUF) options, and descriptor sets hold 256.
//
// Sends never raise SIGPIPE: a send on a connection the peer has closed fails with EPIPE.
// Errors are reported in errno, with the Linux values (EWOULDBLOCK/EAGAIN, EINTR,
// EINPROGRESS ...).
#ifndef PLATFORM_NET_SOCKETS_H
#define PLATFORM_NET_SOCKETS_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/types.h>

#include "platform/support/SupportDefs.h"

#if defined(KELVARA_NET_SERVER) && defined(KELVARA_BONE)
#error "KELVARA_NET_SERVER and KELVARA_BONE select different socket layers; define only one"
#endif
#if !defined(KELVARA_NET_SERVER) && !defined(KELVARA_BONE)
#error "define KELVARA_NET_SERVER=1 or KELVARA_BONE=1 to choose a socket layer"
#endif

#if KELVARA_NET_SERVER
// The net_server library's socket-level non-blocking option: an int, non-zero = non-blocking.
// Its value is our own and differs from every Linux SOL_SOCKET option.
#define SO_NONBLOCK 0x40000001
#endif

namespace platform {
namespace net {

#if KELVARA_NET_SERVER
// Number of descriptors a socket set holds: descriptors 0 .. SOCKET_SET_SIZE - 1.
constexpr int SOCKET_SET_SIZE = 256;
constexpr bool IS_NET_SERVER_LAYER = true;
#else
constexpr int SOCKET_SET_SIZE = FD_SETSIZE;
constexpr bool IS_NET_SERVER_LAYER = false;
#endif

// The name of this layer, "net_server" or "BONE" (for logs and tests).
const char* SocketLayerName();

// The BSD calls. Same arguments and results as the POSIX calls.
int socket(int domain, int type, int protocol);
int bind(int fd, const struct sockaddr* addr, socklen_t len);
int listen(int fd, int backlog);
int accept(int fd, struct sockaddr* addr, socklen_t* len);
int connect(int fd, const struct sockaddr* addr, socklen_t len);
ssize_t send(int fd, const void* data, size_t size, int flags);
ssize_t recv(int fd, void* buffer, size_t size, int flags);
ssize_t sendto(int fd, const void* data, size_t size, int flags, const struct sockaddr* to,
               socklen_t toLen);
ssize_t recvfrom(int fd, void* buffer, size_t size, int flags, struct sockaddr* from,
                 socklen_t* fromLen);
int shutdown(int fd, int how);
int getsockname(int fd, struct sockaddr* addr, socklen_t* len);
int getpeername(int fd, struct sockaddr* addr, socklen_t* len);
int gethostname(char* name, size_t size);
in_addr_t inet_addr(const char* text);

// Socket options. net_server: SO_NONBLOCK at SOL_SOCKET switches the blocking mode;
// TCP_NODELAY, SO_SNDBUF and SO_RCVBUF fail with ENOPROTOOPT without touching the socket.
// BONE: passed to the system unchanged.
int setsockopt(int fd, int level, int option, const void* value, socklen_t len);
int getsockopt(int fd, int level, int option, void* value, socklen_t* len);

// Closes a socket (both layers have it; it is the only close the net_server layer offers).
int closesocket(int fd);

#if KELVARA_BONE
// BONE sockets are files: the descriptor flags (F_GETFL / F_SETFL with O_NONBLOCK).
int fcntl(int fd, int command, int argument);
// BONE sockets may also be closed as files.
int close(int fd);
// Bytes written to a TCP socket that the system has not put on the wire yet (held back by
// Nagle's algorithm or the peer's window); -1 when it cannot tell.
int GetUnsentByteCount(int fd);
#endif

// Thread-safe IPv4 host lookup (the system resolver through getaddrinfo). Writes up to
// maxAddresses addresses of the name, in host byte order and in the resolver's order, with
// duplicates dropped. Returns how many were written (0 or more), or -1 when the name cannot
// be resolved. A null or empty name is not resolved.
int LookupHostIPv4(const char* name, uint32* addresses, int maxAddresses);

// A descriptor set of this layer: it holds descriptors 0 .. SOCKET_SET_SIZE - 1 and no others.
struct socket_set {
  uint64 bits[(SOCKET_SET_SIZE + 63) / 64];
};

// Empties the set.
void SocketSetZero(socket_set* set);
// Puts the descriptor into the set. A descriptor that is negative or at or above
// SOCKET_SET_SIZE is refused: the set is unchanged and false is returned. Every user of
// select() must check this result (a refused socket cannot be waited for).
bool SocketSetAdd(int fd, socket_set* set);
// Takes the descriptor out of the set (nothing for one the set cannot hold).
void SocketSetRemove(int fd, socket_set* set);
// Whether the set holds the descriptor (false for one it cannot hold).
bool SocketSetHas(int fd, const socket_set* set);
// Whether the descriptor can go into a set at all.
inline bool SocketFitsInSet(int fd) { return fd >= 0 && fd < SOCKET_SET_SIZE; }

// select() over this layer's sets; null sets are allowed. Descriptors are tested below
// min(maxFdPlusOne, SOCKET_SET_SIZE). On return each set holds only the ready descriptors;
// on failure (-1, errno set; EINTR is an ordinary wake-up) the sets are unspecified and must
// be filled again before the next call. A null timeout waits without limit.
int select(int maxFdPlusOne, socket_set* readSet, socket_set* writeSet, socket_set* exceptSet,
           struct timeval* timeout);

}  // namespace net
}  // namespace platform

#endif
