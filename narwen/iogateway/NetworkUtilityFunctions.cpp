/*
 * Wraps the platform's socket calls so that callers work with host-order integers and plain status
 * results, converting to network order only where a socket address is built or read. Connecting by
 * name resolves the host and hands over to the by-address form, which with a time limit starts a
 * non-blocking connect, waits in select() and then confirms the outcome. The connected pair is
 * made from a temporary loopback listener, an ordinary connect and a checked accept. Name and peer
 * lookups share one loopback substitution, and stream and datagram transfers share one result
 * rule. A function that opens a socket closes it on its failure paths.
 */
#include "narwen/iogateway/NetworkUtilityFunctions.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

#include <mutex>

#include "narwen/system/Log.h"
#include "narwen/system/SetupSystem.h"
#include "platform/kernel/OS.h"
#include "platform/net/Sockets.h"

#if KELVARA_NET_SERVER
#include "platform/app/Roster.h"
#endif

namespace narwen {

namespace pn = platform::net;

namespace {

// How many addresses of one host name we look at.
const int _MAX_HOST_ADDRESSES = 32;

// Takes host order and stores network order, so callers must not swap the bytes themselves:
// 0x7F000001 is stored as the bytes 7F 00 00 01. Clearing the structure first also zeroes its
// padding.
struct sockaddr_in _MakeAddress(uint32 ip, uint16 port) {
  struct sockaddr_in a;
  memset(&a, 0, sizeof(a));
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(ip);
  return a;
}

// The address a loopback answer stands for: the override, else this machine's own address.
uint32 _ResolveLoopback(uint32 ip) {
  if (ip != LOCALHOST_IP_ADDRESS) return ip;
  // The override wins over a lookup. GetLocalIPAddress skips the loopback address and does not
  // call back into this function, so there is no recursion; if it finds nothing, the loopback
  // address itself is the answer.
  uint32 over = GetLocalHostIPOverride();
  if (over != 0) return over;
  uint32 local = GetLocalIPAddress(0);
  return local != 0 ? local : ip;
}

bool _IsTemporaryError(int e) { return e == EWOULDBLOCK || e == EAGAIN || e == EINTR; }

// The common result rule of the receive and send calls (r = the system call's result).
int32 _ResultRule(ssize_t r, uint32 size, bool blocking) {
  // With a size above 0, a result of 0 means the peer closed the stream, so it becomes -1; with a
  // size of 0 it is the expected count. For example, r = 0 gives -1 for size 100 but 0 for size 0.
  int32 value = (r > 0 || size == 0) ? (int32)r : -1;
  if (blocking) return value;
  // errno is read only for a negative r, since a closed stream (r = 0) does not set it. No other
  // call may come between the system call and this test, or errno could be overwritten.
  if (r < 0 && _IsTemporaryError(errno)) return 0;
  return value;
}

// recv()/send() may move at most this much at once, so that the count fits in an int32.
uint32 _ClampSize(uint32 size) { return size > (uint32)INT32_MAX ? (uint32)INT32_MAX : size; }

// Whether the two socket addresses name the same IPv4 endpoint.
bool _SameEndpoint(const struct sockaddr_in& a, const struct sockaddr_in& b) {
  // Both sides are in network order, so they compare directly without conversion.
  return a.sin_family == AF_INET && b.sin_family == AF_INET &&
         a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

}  // namespace

int CreateAcceptingSocket(uint16 port, int maxBacklog, uint16* optRetPort,
                          uint32 optInterfaceIP) {
  struct sockaddr_in addr = _MakeAddress(optInterfaceIP, port);
  int s = pn::socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return -1;
  // Address reuse has to be set before bind() to have an effect. Its result is ignored because
  // bind() decides whether the port can be had.
  const int one = 1;
  (void)pn::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  if (pn::bind(s, (struct sockaddr*)&addr, sizeof(addr)) != 0 || pn::listen(s, maxBacklog) != 0) {
    CloseSocket(s);
    return -1;
  }
  // With port 0 the system picks the port, so it has to be read back. A failed read gives 0 but
  // still returns the listening socket; a caller that needs the number must test for 0, as
  // CreateConnectedSocketPair does.
  if (optRetPort) {
    struct sockaddr_in bound;
    socklen_t len = sizeof(bound);
    *optRetPort = (pn::getsockname(s, (struct sockaddr*)&bound, &len) == 0 &&
                   len >= (socklen_t)sizeof(bound))
                      ? ntohs(bound.sin_port)
                      : 0;
  }
  return s;
}

int Accept(int listenSocket) {
  if (listenSocket < 0) return -1;
  struct sockaddr_in peer;
  socklen_t len = sizeof(peer);
  int s = pn::accept(listenSocket, (struct sockaddr*)&peer, &len);
  return s >= 0 ? s : -1;
}

int Connect(const char* hostName, uint16 port, const char* debugTitle, bool errorsOnly,
            uint64 maxConnectTime) {
  // The lookup replaces the loopback address, so a local name may connect to another address of
  // this machine. Use the by-address form to reach a listener bound to loopback alone.
  uint32 ip = GetHostByName(hostName);
  if (ip == 0) {
    if (debugTitle) {
      LogTime(NARWEN_LOG_INFO, "%s: hostname lookup for [%s] failed!\n", debugTitle,
              hostName ? hostName : "");
    }
    return -1;
  }
  return Connect(ip, port, hostName, debugTitle, errorsOnly, maxConnectTime);
}

int Connect(uint32 hostIP, uint16 port, const char* debugHostName, const char* debugTitle,
            bool errorsOnly, uint64 maxConnectTime) {
  // Room for the longest dotted address, 15 characters, and the terminating zero.
  char dotted[16];
  Inet_NtoA(hostIP, dotted);
  const char* shownName = debugHostName ? debugHostName : dotted;

  if (debugTitle && !errorsOnly) {
    LogTime(NARWEN_LOG_INFO, "%s: Connecting to [%s:%u]: ", debugTitle, shownName,
            (unsigned)port);
    // The line has no newline yet. Flushing shows it before a connect that may block, and the
    // outcome is appended to it later.
    LogFlush();
  }

  int s = -1;
  bool connected = false;
  if (maxConnectTime == (uint64)-1) {
    s = pn::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) {
      if (debugTitle) {
        // With errorsOnly no "Connecting to" line was begun, so the failure needs a full line with
        // the title; otherwise it finishes the open one.
        if (errorsOnly) LogTime(NARWEN_LOG_INFO, "%s: socket() failed!\n", debugTitle);
        else Log(NARWEN_LOG_INFO, "socket() failed!\n");
      }
      return -1;
    }
    struct sockaddr_in addr = _MakeAddress(hostIP, port);
    connected = (pn::connect(s, (struct sockaddr*)&addr, sizeof(addr)) == 0);
  } else {
    bool isReady = false;
    s = ConnectAsync(hostIP, port, isReady);
    if (s >= 0) {
      if (isReady) {
        // ConnectAsync leaves the socket non-blocking while this function promises a blocking one,
        // so failing to switch back counts as a failed connect.
        connected = (SetSocketBlockingEnabled(s, true) == 0);
      } else {
        uint64 now = (uint64)system_time();
        // Caps the sum instead of letting it wrap. With now = 1000 and a limit of 2^64 - 501,
        // plain addition would give 499, a deadline already past. A limit of 0 skips the loop, so
        // only an immediate connect can succeed.
        const uint64 deadline =
            (maxConnectTime > (uint64)-1 - now) ? (uint64)-1 : now + maxConnectTime;
        while (now < deadline) {
          // select() overwrites the set, so it is rebuilt on each round.
          pn::socket_set writeSet;
          pn::SocketSetZero(&writeSet);
          // A socket the descriptor set cannot hold cannot be waited for: that is a failure.
          if (!pn::SocketSetAdd(s, &writeSet)) break;
          // The wait is recomputed from the fixed deadline, so interruptions do not extend the
          // limit. For example, 2500000 microseconds left become 2 seconds and 500000
          // microseconds.
          uint64 left = deadline - now;
          struct timeval tv;
          tv.tv_sec = (time_t)(left / 1000000);
          tv.tv_usec = (suseconds_t)(left % 1000000);
          int r = pn::select(s + 1, NULL, &writeSet, NULL, &tv);
          // An interrupted wait is not a failure: it falls through to the clock update and tries
          // again while time remains.
          if (r < 0 && errno != EINTR) break;
          // Writable means only that the attempt has ended, perhaps in failure, so the result
          // still has to be confirmed.
          if (r > 0 && pn::SocketSetHas(s, &writeSet)) {
            connected = (FinalizeAsyncConnect(s) == 0 && SetSocketBlockingEnabled(s, true) == 0);
            break;
          }
          now = (uint64)system_time();
        }
      }
    }
    // A failed ConnectAsync has closed its own socket (s is -1): reported as a failed connect.
  }

  if (!connected) {
    if (debugTitle) {
      if (errorsOnly) {
        LogTime(NARWEN_LOG_INFO, "%s: connect() to [%s:%u] failed!\n", debugTitle, shownName,
                (unsigned)port);
      } else {
        Log(NARWEN_LOG_INFO, "Connection failed!\n");
      }
    }
    // s may be -1 here after a failed ConnectAsync; CloseSocket ignores negative values.
    CloseSocket(s);
    return -1;
  }
  if (debugTitle && !errorsOnly) Log(NARWEN_LOG_INFO, "Connected!\n");
  return s;
}

int ConnectAsync(uint32 hostIP, uint16 port, bool& retIsReady) {
  int s = pn::socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return -1;
  // Must come before connect(), which would otherwise block.
  if (SetSocketBlockingEnabled(s, false) != 0) {
    CloseSocket(s);
    return -1;
  }
  struct sockaddr_in addr = _MakeAddress(hostIP, port);
  if (pn::connect(s, (struct sockaddr*)&addr, sizeof(addr)) == 0) {
    retIsReady = true;
    return s;
  }
  // errno has to be tested before CloseSocket, which may change it. EINPROGRESS is the one error
  // that keeps the socket open.
  if (errno == EINPROGRESS) {
    retIsReady = false;
    return s;
  }
  CloseSocket(s);
  return -1;
}

#if KELVARA_NET_SERVER
namespace {

// The once-per-process decision whether the BONE library runs beside the net_server.
// std::call_once publishes the answer whole to every later caller.
std::once_flag _runtimeCheckOnce;
// Written only inside the call_once function and read only after it, so it needs no lock.
bool _userIsRunningBone = false;

void _DoRuntimeCheck() {
  if (be_roster != NULL) {
    _userIsRunningBone = !be_roster->IsRunning("application/x-vnd.Be-NETS");
  } else {
    // No roster: BONE runs when its library file exists (the entry itself, links not followed).
    struct stat st;
    _userIsRunningBone = (lstat("/boot/beos/system/lib/libsocket.so", &st) == 0);
  }
}

}  // namespace
#endif

int FinalizeAsyncConnect(int socket) {
  if (socket < 0) return -1;
#if KELVARA_NET_SERVER
  std::call_once(_runtimeCheckOnce, _DoRuntimeCheck);
  if (!_userIsRunningBone) {
    // The net_server's own way: connect again, to an all-zero address.
    struct sockaddr_in zero;
    memset(&zero, 0, sizeof(zero));
    return pn::connect(socket, (struct sockaddr*)&zero, sizeof(zero)) == 0 ? 0 : -1;
  }
#endif
  // A zero-byte send puts no data on the stream but fails if the socket is not connected. The
  // variable only supplies a valid pointer.
  char dummy = 0;
  return pn::send(socket, &dummy, 0, 0) == 0 ? 0 : -1;
}

uint32 GetHostByName(const char* name) {
  if (name == NULL) return 0;
  uint32 ip = ntohl(pn::inet_addr(name));
  // inet_addr() answers all ones for text that is not a dotted address, so that value and 0 both
  // lead to a name lookup. The all-ones broadcast address is therefore looked up as a name too.
  if (ip == 0 || ip == (uint32)-1) {
    uint32 found = 0;
    ip = (pn::LookupHostIPv4(name, &found, 1) == 1) ? found : 0;
  }
  // A failed lookup leaves 0, which passes through unchanged.
  return _ResolveLoopback(ip);
}

uint32 GetPeerIPAddress(int socket) {
  if (socket < 0) return 0;
  struct sockaddr_in peer;
  socklen_t len = sizeof(peer);
  if (pn::getpeername(socket, (struct sockaddr*)&peer, &len) != 0 ||
      len < (socklen_t)sizeof(peer) || peer.sin_family != AF_INET) {
    return 0;
  }
  return _ResolveLoopback(ntohl(peer.sin_addr.s_addr));
}

uint32 GetLocalIPAddress(uint32 which) {
  char name[512];
  if (pn::gethostname(name, sizeof(name)) != 0) return 0;
  uint32 addrs[_MAX_HOST_ADDRESSES];
  int n = pn::LookupHostIPv4(name, addrs, _MAX_HOST_ADDRESSES);
  for (int i = 0; i < n; i++) {
    // Only usable addresses count toward which. With the list loopback, A, B and which = 1,
    // loopback is skipped, A lowers which to 0 and B is returned. A failed lookup with n at 0 or
    // below skips the loop.
    if (addrs[i] != 0 && addrs[i] != LOCALHOST_IP_ADDRESS) {
      if (which == 0) return addrs[i];
      which--;
    }
  }
  return 0;
}

int AcceptConnectionFrom(int listenSocket, int connectedSocket, uint32 maxTries) {
  if (listenSocket < 0 || connectedSocket < 0) return -1;
  struct sockaddr_in ours;
  socklen_t len = sizeof(ours);
  if (pn::getsockname(connectedSocket, (struct sockaddr*)&ours, &len) != 0 ||
      len < (socklen_t)sizeof(ours) || ours.sin_family != AF_INET) {
    return -1;
  }
  // The listen queue may hold other connections ahead of ours, so several accepts may be needed. A
  // failed accept ends the search at once, and maxTries of 0 accepts nothing.
  for (uint32 i = 0; i < maxTries; i++) {
    int s = Accept(listenSocket);
    if (s < 0) return -1;
    struct sockaddr_in peer;
    socklen_t plen = sizeof(peer);
    if (pn::getpeername(s, (struct sockaddr*)&peer, &plen) == 0 &&
        plen >= (socklen_t)sizeof(peer) && _SameEndpoint(peer, ours)) {
      return s;
    }
    // Someone else connected to our port first: never hand that connection out.
    CloseSocket(s);
  }
  return -1;
}

int CreateConnectedSocketPair(int& retSocket1, int& retSocket2, bool blocking,
                              bool useNagles) {
  uint16 port = 0;
  // Binding to loopback keeps other machines from connecting. retSocket1 holds the listener for
  // now and the accepted end later.
  retSocket1 = CreateAcceptingSocket(0, 1, &port, LOCALHOST_IP_ADDRESS);
  if (retSocket1 >= 0) {
    // The system completes the connection in the listen queue, so one thread can connect first and
    // accept afterwards. Port 0 means the bound port could not be read back.
    retSocket2 = (port != 0) ? Connect(LOCALHOST_IP_ADDRESS, port, NULL, NULL, true)
                             : -1;
    if (retSocket2 >= 0) {
      // The listener is closed whatever the accept gave, before its variable is reused.
      int accepted = AcceptConnectionFrom(retSocket1, retSocket2);
      CloseSocket(retSocket1);
      retSocket1 = accepted;
      if (accepted >= 0) {
        // Failing here closes both ends; a failed accept skips this block and closes only
        // retSocket2. Both then reach the common exit that sets the results to -1.
        if (SetSocketBlockingEnabled(retSocket1, blocking) == 0 &&
            SetSocketBlockingEnabled(retSocket2, blocking) == 0) {
          (void)SetSocketNaglesAlgorithmEnabled(retSocket1, useNagles);
          (void)SetSocketNaglesAlgorithmEnabled(retSocket2, useNagles);
          return 0;
        }
        CloseSocket(retSocket1);
      }
      CloseSocket(retSocket2);
    } else {
      CloseSocket(retSocket1);
    }
  }
  retSocket1 = retSocket2 = -1;
  return -1;
}

int32 ReceiveData(int socket, void* buffer, uint32 size, bool socketIsBlocking) {
  if (socket < 0) return -1;
  // Larger requests are cut to what an int32 can report: 3000000000 becomes 2147483647. Callers
  // must go by the returned count.
  size = _ClampSize(size);
  return _ResultRule(pn::recv(socket, buffer, size, 0), size, socketIsBlocking);
}

int32 SendData(int socket, const void* data, uint32 size, bool socketIsBlocking) {
  if (socket < 0) return -1;
  size = _ClampSize(size);
  return _ResultRule(pn::send(socket, data, size, 0), size, socketIsBlocking);
}

int ShutdownSocket(int socket, bool shutInput, bool shutOutput) {
  if (socket < 0) return -1;
  if (!shutInput && !shutOutput) return 0;
  int how = (shutInput && shutOutput) ? SHUT_RDWR : (shutInput ? SHUT_RD : SHUT_WR);
  return pn::shutdown(socket, how) == 0 ? 0 : -1;
}

int CloseSocket(int socket) {
  // Lets cleanup code pass a socket that was never opened.
  if (socket < 0) return socket;
#if KELVARA_NET_SERVER
  return pn::closesocket(socket);
#else
  return pn::close(socket);
#endif
}

int SetSocketBlockingEnabled(int socket, bool blocking) {
  if (socket < 0) return -1;
#if KELVARA_NET_SERVER
  // The option means "non-blocking", so the flag is inverted.
  int nonBlocking = blocking ? 0 : 1;
  return pn::setsockopt(socket, SOL_SOCKET, SO_NONBLOCK, &nonBlocking, sizeof(nonBlocking)) == 0
             ? 0
             : -1;
#else
  // The current flags are read first so that only O_NONBLOCK changes and the other status flags
  // survive.
  int flags = pn::fcntl(socket, F_GETFL, 0);
  if (flags < 0) return -1;
  flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  return pn::fcntl(socket, F_SETFL, flags) == 0 ? 0 : -1;
#endif
}

int SetSocketNaglesAlgorithmEnabled(int socket, bool enabled) {
#if KELVARA_NET_SERVER
  (void)socket;
  (void)enabled;
  return -1;
#else
  if (socket < 0) return -1;
  // TCP_NODELAY switches Nagle's algorithm off, hence the inversion.
  int noDelay = enabled ? 0 : 1;
  return pn::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof(noDelay)) == 0 ? 0
                                                                                         : -1;
#endif
}

namespace {
int _SetBufferSize(int socket, int option, uint32 size) {
#if KELVARA_NET_SERVER
  (void)socket;
  (void)option;
  (void)size;
  return -1;
#else
  if (socket < 0) return -1;
  // The option takes a signed int, so larger sizes are capped rather than turned negative.
  int v = (size > (uint32)INT32_MAX) ? INT32_MAX : (int)size;
  return pn::setsockopt(socket, SOL_SOCKET, option, &v, sizeof(v)) == 0 ? 0 : -1;
#endif
}
}  // namespace

int SetSocketSendBufferSize(int socket, uint32 size) {
  return _SetBufferSize(socket, SO_SNDBUF, size);
}

int SetSocketReceiveBufferSize(int socket, uint32 size) {
  return _SetBufferSize(socket, SO_RCVBUF, size);
}

int Snooze64(uint64 microseconds) {
  // bigtime_t is signed: without the cap, a request of all ones would become -1.
  bigtime_t t = (microseconds > (uint64)INT64_MAX) ? INT64_MAX : (bigtime_t)microseconds;
  return snooze(t) == B_OK ? 0 : -1;
}

int CreateUDPSocket() { return pn::socket(AF_INET, SOCK_DGRAM, 0); }

int BindUDPSocket(int socket, uint16 port, uint16* optRetPort, uint32 optInterfaceIP,
                  bool allowShared) {
  if (allowShared) {
    const int one = 1;
    (void)pn::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  }
  struct sockaddr_in addr = _MakeAddress(optInterfaceIP, port);
  if (pn::bind(socket, (struct sockaddr*)&addr, sizeof(addr)) != 0) return -1;
  if (optRetPort) {
    struct sockaddr_in bound;
    socklen_t len = sizeof(bound);
    // Unlike in CreateAcceptingSocket, a port that cannot be read back is a failure here. The
    // socket stays open and bound, and closing it is left to the caller.
    if (pn::getsockname(socket, (struct sockaddr*)&bound, &len) != 0 ||
        len < (socklen_t)sizeof(bound)) {
      return -1;
    }
    *optRetPort = ntohs(bound.sin_port);
  }
  return 0;
}

int SetUDPSocketTarget(int socket, uint32 remoteIP, uint16 remotePort) {
  struct sockaddr_in addr = _MakeAddress(remoteIP, remotePort);
  // On a datagram socket connect() sends nothing: it sets the default destination and limits
  // reception to that peer.
  return pn::connect(socket, (struct sockaddr*)&addr, sizeof(addr)) == 0 ? 0 : -1;
}

int SetUDPSocketTarget(int socket, const char* remoteHostName, uint16 remotePort) {
  uint32 ip = GetHostByName(remoteHostName);
  return ip != 0 ? SetUDPSocketTarget(socket, ip, remotePort) : -1;
}

int32 ReceiveDataUDP(int socket, void* buffer, uint32 size, bool socketIsBlocking,
                     uint32* optFromIP, uint16* optFromPort) {
  if (socket < 0) return -1;
  size = _ClampSize(size);
  ssize_t r;
  if (optFromIP || optFromPort) {
    struct sockaddr_in from;
    memset(&from, 0, sizeof(from));
    socklen_t len = sizeof(from);
    r = pn::recvfrom(socket, buffer, size, 0, (struct sockaddr*)&from, &len);
    // The sender values are written only on success, so after a failure the caller's variables
    // keep their old contents.
    if (r >= 0) {
      if (optFromIP) *optFromIP = ntohl(from.sin_addr.s_addr);
      if (optFromPort) *optFromPort = ntohs(from.sin_port);
    }
  } else {
    r = pn::recv(socket, buffer, size, 0);
  }
  if (r == 0) return 0;  // an empty datagram is not a closed connection
  return _ResultRule(r, size, socketIsBlocking);
}

int32 SendDataUDP(int socket, const void* data, uint32 size, bool socketIsBlocking,
                  uint32 optToIP, uint16 optToPort) {
  if (socket < 0) return -1;
  size = _ClampSize(size);
  ssize_t r;
  if (optToIP == 0 && optToPort == 0) {
    r = pn::send(socket, data, size, 0);
  } else {
    struct sockaddr_in to;
    // One half is missing, so the connected peer supplies it: with address 0 and port 5000, the
    // peer's address is kept and only its port replaced. On an unconnected socket getpeername()
    // fails and nothing is sent.
    if (optToIP == 0 || optToPort == 0) {
      socklen_t len = sizeof(to);
      if (pn::getpeername(socket, (struct sockaddr*)&to, &len) != 0) return -1;
      if (optToIP != 0) to.sin_addr.s_addr = htonl(optToIP);
      if (optToPort != 0) to.sin_port = htons(optToPort);
    } else {
      to = _MakeAddress(optToIP, optToPort);
    }
    r = pn::sendto(socket, data, size, 0, (struct sockaddr*)&to, sizeof(to));
  }
  // Returned before the common rule, which would take 0 with a non-zero size for a closed stream.
  if (r == 0) return 0;
  return _ResultRule(r, size, socketIsBlocking);
}

int SetUDPSocketBroadcastEnabled(int socket, bool enabled) {
  if (socket < 0) return -1;
  int v = enabled ? 1 : 0;
#if KELVARA_NET_SERVER
  const int option = -1;  // the net_server library has no broadcast option
#else
  const int option = SO_BROADCAST;
#endif
  return pn::setsockopt(socket, SOL_SOCKET, option, &v, sizeof(v)) == 0 ? 0 : -1;
}

}  // namespace narwen
