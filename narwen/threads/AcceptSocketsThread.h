// A thread that listens on one TCP port and hands every accepted connection to its owner as an
// 'ast0' message whose tag "socket" holds the connection's SocketHolder.
#ifndef NARWEN_THREADS_ACCEPTSOCKETSTHREAD_H
#define NARWEN_THREADS_ACCEPTSOCKETSTHREAD_H

#include "narwen/threads/SocketHolder.h"
#include "narwen/threads/Thread.h"

namespace narwen {

enum {
  // tag "socket": the SocketHolder of an accepted connection.
  ACCEPT_THREAD_EVENT_SOCKET_ACCEPTED = 'ast0',
  // int32 "error": the errno of a failure the thread cannot get past; string "call": "select" or
  // "accept". The thread stops accepting after sending it; the owner shuts it down.
  ACCEPT_THREAD_EVENT_ERROR = 'ast1'
};

// Pauses of accepting after the process ran out of descriptors: the first pause, doubled on
// each further failure up to the longest.
const uint64 ACCEPT_THREAD_BACKOFF_MIN_MICROS = 10000;    // 10 ms
const uint64 ACCEPT_THREAD_BACKOFF_MAX_MICROS = 1000000;  // 1 s

class AcceptSocketsThread : public Thread {
 public:
  AcceptSocketsThread();
  // Calls SetPort(port, optInterfaceIP).
  AcceptSocketsThread(uint16 port, uint32 optInterfaceIP = 0);
  // Closes the listening socket. The internal thread must have ended.
  virtual ~AcceptSocketsThread();

  // -1 while running. Otherwise closes any listening socket and opens a new one on the port
  // (0: one the system chooses) and interface (0: all); 0, or -1 when that fails.
  status_t SetPort(uint16 port, uint32 optInterfaceIP = 0);
  // The port bound, 0 when none.
  uint16 GetPort() const { return _port; }

  // -1 when running or without a listening socket.
  virtual status_t StartInternalThread();

 protected:
  virtual void InternalThreadEntry();
  // One accept() on the non-blocking listening socket: the new socket, or -1 with errno set.
  virtual int AcceptNextConnection(int acceptSocket);

 private:
  void ReportError(const char *call, int error);
  // 1 when the owner asked us to stop (or can no longer reach us), else 0.
  int DrainOwnerMessages();

  uint16 _port;
  int _notifySocket;
  int _acceptSocket;
};

}  // namespace narwen

#endif
