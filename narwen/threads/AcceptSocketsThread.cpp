#include "narwen/threads/AcceptSocketsThread.h"

#include <errno.h>

#include "narwen/iogateway/NetworkUtilityFunctions.h"
#include "platform/net/Sockets.h"

namespace narwen {

namespace pn = platform::net;

AcceptSocketsThread::AcceptSocketsThread() : _port(0), _notifySocket(-1), _acceptSocket(-1) {}

AcceptSocketsThread::AcceptSocketsThread(uint16 port, uint32 optInterfaceIP)
    : _port(0), _notifySocket(-1), _acceptSocket(-1) {
  (void)SetPort(port, optInterfaceIP);
}

AcceptSocketsThread::~AcceptSocketsThread() {
  (void)CloseSocket(_acceptSocket);
  _acceptSocket = -1;
}

status_t AcceptSocketsThread::SetPort(uint16 port, uint32 optInterfaceIP) {
  if (IsInternalThreadRunning()) return -1;
  (void)CloseSocket(_acceptSocket);
  _acceptSocket = -1;
  _port = 0;

  uint16 bound = 0;
  int s = CreateAcceptingSocket(port, 20, &bound, optInterfaceIP);
  if (s < 0) return -1;
  // The thread waits in select() and must never block in accept(): a connection that goes
  // away between the two would otherwise hold it until the next one comes.
  if (SetSocketBlockingEnabled(s, false) != 0) {
    CloseSocket(s);
    return -1;
  }
  _acceptSocket = s;
  _port = bound;
  return 0;
}

status_t AcceptSocketsThread::StartInternalThread() {
  if (IsInternalThreadRunning() || _acceptSocket < 0) return -1;
  _notifySocket = GetInternalThreadWakeupSocket();
  if (_notifySocket < 0) return -1;
  return Thread::StartInternalThread();
}

int AcceptSocketsThread::AcceptNextConnection(int acceptSocket) {
  struct sockaddr_in peer;
  socklen_t len = sizeof(peer);
  return pn::accept(acceptSocket, (struct sockaddr *)&peer, &len);
}

void AcceptSocketsThread::ReportError(const char *call, int error) {
  MessageRef msg = GetMessageFromPool(ACCEPT_THREAD_EVENT_ERROR);
  if (msg() == NULL) return;
  if (msg()->AddInt32("error", error) != 0 || msg()->AddString("call", call) != 0) return;
  (void)SendMessageToOwner(msg);
}

int AcceptSocketsThread::DrainOwnerMessages() {
  // Take the signal bytes first: a message whose byte we read is already queued, because a
  // message is queued before its signal is sent.
  char junk[256];
  int32 r;
  bool ownerGone = false;
  while ((r = ReceiveData(_notifySocket, junk, sizeof(junk), false)) > 0) {
  }
  if (r < 0) ownerGone = true;  // the other end closed: it stays readable, so stop watching

  int stop = ownerGone ? 1 : 0;
  MessageRef msg;
  int32 numLeft;
  while ((numLeft = WaitForNextMessageFromOwner(msg, 0)) >= 0) {
    if (MessageReceivedFromOwner(msg, (uint32)numLeft) != 0) stop = 1;
    msg.Reset();
  }
  return stop;
}

static bool _IsTransientAcceptError(int e) {
  switch (e) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

static bool _IsOutOfResourcesError(int e) { return e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM; }

void AcceptSocketsThread::InternalThreadEntry() {
  uint64 backoff = 0;         // the current pause after running out of descriptors
  uint64 resumeAcceptAt = 0;  // while not 0, the listening socket is not watched until then

  bool keepGoing = true;
  while (keepGoing) {
    pn::socket_set readSet;
    pn::SocketSetZero(&readSet);
    if (!pn::SocketSetAdd(_notifySocket, &readSet)) {
      ReportError("select", EBADF);
      break;
    }
    int maxFd = _notifySocket;

    struct timeval tv;
    struct timeval *timeout = NULL;
    uint64 now = (uint64)system_time();
    if (resumeAcceptAt != 0 && now >= resumeAcceptAt) resumeAcceptAt = 0;
    if (resumeAcceptAt != 0) {
      uint64 left = resumeAcceptAt - now;
      tv.tv_sec = (time_t)(left / 1000000);
      tv.tv_usec = (suseconds_t)(left % 1000000);
      timeout = &tv;
    } else {
      if (!pn::SocketSetAdd(_acceptSocket, &readSet)) {
        ReportError("select", EBADF);
        break;
      }
      if (_acceptSocket > maxFd) maxFd = _acceptSocket;
    }

    int r = pn::select(maxFd + 1, &readSet, NULL, NULL, timeout);
    if (r < 0) {
      int e = errno;
      if (e == EINTR) continue;
      ReportError("select", e);
      break;
    }

    if (pn::SocketSetHas(_notifySocket, &readSet) && DrainOwnerMessages() != 0) keepGoing = false;

    if (resumeAcceptAt == 0 && pn::SocketSetHas(_acceptSocket, &readSet)) {
      int s = AcceptNextConnection(_acceptSocket);
      if (s < 0) {
        int e = errno;
        if (_IsOutOfResourcesError(e)) {
          backoff = (backoff == 0) ? ACCEPT_THREAD_BACKOFF_MIN_MICROS : backoff * 2;
          if (backoff > ACCEPT_THREAD_BACKOFF_MAX_MICROS) backoff = ACCEPT_THREAD_BACKOFF_MAX_MICROS;
          resumeAcceptAt = (uint64)system_time() + backoff;
        } else if (!_IsTransientAcceptError(e)) {
          ReportError("accept", e);
          break;
        }
        continue;
      }
      backoff = 0;

      // The owner gets the socket in the blocking mode a plain accept() gives.
      (void)SetSocketBlockingEnabled(s, true);
      SocketHolderRef holder(new (std::nothrow) SocketHolder(s));
      if (holder() == NULL) {
        CloseSocket(s);
        continue;
      }
      MessageRef msg = GetMessageFromPool(ACCEPT_THREAD_EVENT_SOCKET_ACCEPTED);
      if (msg() == NULL || msg()->AddTag("socket", holder) != 0) continue;  // the holder closes it
      (void)SendMessageToOwner(msg);
    }
  }
}

}  // namespace narwen
