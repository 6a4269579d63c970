// Helpers for the storage session tests: a storage server on a loopback port run on its own
// thread, blocking clients that speak the wire frame, and a socketless harness that attaches
// storage sessions to a server on the test's thread and records what they would send.
#ifndef TESTS_NARWEN_REFLECTOR_STORAGETESTUTIL_H
#define TESTS_NARWEN_REFLECTOR_STORAGETESTUTIL_H

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "narwen/iogateway/MessageIOGateway.h"
#include "narwen/iogateway/NetworkUtilityFunctions.h"
#include "narwen/message/Message.h"
#include "narwen/reflector/ReflectServer.h"
#include "narwen/reflector/StorageReflectSession.h"
#include "narwen/system/SetupSystem.h"

namespace storagetest {

using namespace narwen;

const uint32 LOOPBACK_IP = 0x7F000001;  // the local-host override the tests set
const char *const LOOPBACK_HOST = "127.0.0.1";

// One setup object for the whole test program, made on first use.
inline void EnsureSetup() {
  static CompleteSetupSystem *setup = NULL;
  if (GetGlobalNarwenLock() == NULL && setup == NULL) setup = new CompleteSetupSystem(false);
}

inline bool _WaitReadable(int fd, int maxMillis) {
  struct pollfd p;
  p.fd = fd;
  p.events = POLLIN;
  p.revents = 0;
  return ::poll(&p, 1, maxMillis) > 0;
}

inline bool _ReadFully(int fd, uint8 *buf, uint32 size, int maxMillis) {
  uint32 got = 0;
  while (got < size) {
    if (!_WaitReadable(fd, maxMillis)) return false;
    const ssize_t r = ::recv(fd, buf + got, size - got, 0);
    if (r <= 0) return false;
    got += (uint32)r;
  }
  return true;
}

inline void _PutLE32(uint8 *p, uint32 v) {
  for (int b = 0; b < 4; b++) p[b] = (uint8)(v >> (8 * b));
}

inline uint32 _GetLE32(const uint8 *p) {
  return (uint32)p[0] | ((uint32)p[1] << 8) | ((uint32)p[2] << 16) | ((uint32)p[3] << 24);
}

// One frame: 8-byte header (length, 'Enc0') and the flattened message.
inline std::vector<uint8> MakeFrame(const Message &msg) {
  const uint32 bodySize = msg.FlattenedSize();
  std::vector<uint8> frame(8 + bodySize);
  _PutLE32(&frame[0], bodySize);
  _PutLE32(&frame[4], 0x456E6330);
  msg.Flatten(&frame[8]);
  return frame;
}

// A blocking loopback client of a storage server.
class Client {
 public:
  Client() : _fd(-1) {}
  ~Client() { Close(); }

  bool Connect(uint16 port) {
    Close();
    _fd = narwen::Connect(LOCALHOST_IP_ADDRESS, port, NULL, NULL, true, (uint64)-1);
    return _fd >= 0;
  }
  void Close() {
    if (_fd >= 0) ::close(_fd);
    _fd = -1;
  }
  int GetSocket() const { return _fd; }

  bool SendBytes(const void *data, size_t size) {
    const uint8 *p = (const uint8 *)data;
    while (size > 0) {
      const ssize_t w = ::send(_fd, p, size, MSG_NOSIGNAL);
      if (w <= 0) return false;
      p += w;
      size -= (size_t)w;
    }
    return true;
  }
  bool Send(const Message &msg) {
    const std::vector<uint8> f = MakeFrame(msg);
    return SendBytes(f.data(), f.size());
  }
  bool Send(const MessageRef &msg) { return msg() && Send(*msg()); }

  // The next message; a NULL reference on time-out, close or a bad frame.
  MessageRef Receive(int maxMillis = 5000) {
    uint8 h[8];
    if (!_ReadFully(_fd, h, 8, maxMillis)) return MessageRef();
    const uint32 len = _GetLE32(h);
    if (_GetLE32(h + 4) != 0x456E6330 || len > (64u << 20)) return MessageRef();
    std::vector<uint8> body(len);
    if (len > 0 && !_ReadFully(_fd, body.data(), len, maxMillis)) return MessageRef();
    MessageRef m = GetMessageFromPool(0);
    if (m() == NULL || m()->Unflatten(body.data(), len) != B_NO_ERROR) return MessageRef();
    return m;
  }

  // Messages up to and including the pong that answers a ping sent now: everything the
  // server had queued for this client before the ping (the pong itself is not returned).
  // Fails (returns false) when the pong does not come.
  bool Drain(std::vector<MessageRef> &out, int maxMillis = 5000) {
    static int32 tag = 0;
    const int32 myTag = ++tag;
    Message ping(PR_COMMAND_PING);
    (void)ping.AddInt32("drain", myTag);
    if (!Send(ping)) return false;
    while (true) {
      MessageRef m = Receive(maxMillis);
      if (m() == NULL) return false;
      int32 t;
      if (m()->what == PR_RESULT_PONG && m()->FindInt32("drain", &t) == B_NO_ERROR && t == myTag)
        return true;
      out.push_back(m);
    }
  }
  std::vector<MessageRef> Drain() {
    std::vector<MessageRef> out;
    (void)Drain(out);
    return out;
  }

  // The session's own root path ("/host/id"), from get-parameters.
  std::string GetRoot() {
    Message gp(PR_COMMAND_GETPARAMETERS);
    if (!Send(gp)) return "";
    std::vector<MessageRef> got = Drain();
    for (const MessageRef &m : got) {
      const char *r;
      if (m()->what == PR_RESULT_PARAMETERS && m()->FindString(PR_NAME_SESSION_ROOT, 0, &r) == B_NO_ERROR)
        return r;
    }
    return "";
  }

 private:
  Client(const Client &);
  Client &operator=(const Client &);
  int _fd;
};

// Ends its server when the test closes the other end of its socket pair.
class StopSession : public DumbReflectSession {
 public:
  virtual bool ClientConnectionClosed() {
    EndServer();
    return true;
  }
  virtual void MessageReceivedFromSession(AbstractReflectSession &, const MessageRef &, void *) {}
  virtual const char *GetTypeName() const { return "Stop"; }
};

// A storage server on a free loopback port, run on its own thread. Setup of the central
// state (privileges, node limits) is done through the callback before the loop starts.
class StorageServer {
 public:
  StorageServer() : _port(0), _ctl(-1), _running(false) {}
  ~StorageServer() { Stop(); }

  bool Start(Message *optCentralState = NULL, uint32 maxMessageSize = 0xFFFFFFFF) {
    EnsureSetup();
    SetLocalHostIPOverride(LOOPBACK_IP);
    _server.SetDoLogging(false);
    if (optCentralState) _server.GetCentralState() = *optCentralState;
    StorageReflectSessionFactory *f = new StorageReflectSessionFactory;
    f->SetMaxIncomingMessageSize(maxMessageSize);
    if (_server.PutAcceptFactory(0, ReflectSessionFactoryRef(f)) != B_NO_ERROR) return false;
    {
      // The iterator registers with the factory table: it must be gone before the loop's
      // thread starts walking that table.
      FactoryTableIterator it = _server.GetFactories();
      if (it.GetNextKey(_port) != B_NO_ERROR) return false;
    }
    int mine = -1;
    if (CreateConnectedSocketPair(mine, _ctl, false, false) != 0) return false;
    if (_server.AddNewSession(AbstractReflectSessionRef(new StopSession), mine) != B_NO_ERROR) {
      CloseSocket(mine);
      return false;
    }
    _running = true;
    _thread = std::thread([this]() { (void)_server.ServerProcessLoop(); });
    return true;
  }
  void Stop() {
    if (!_running) return;
    CloseSocket(_ctl);
    _ctl = -1;
    _thread.join();
    _running = false;
    _server.Cleanup();
  }
  uint16 GetPort() const { return _port; }
  // Only while stopped.
  ReflectServer &GetServer() { return _server; }

 private:
  ReflectServer _server;
  uint16 _port;
  int _ctl;
  bool _running;
  std::thread _thread;
};

// A storage session that records the messages it would queue for its client.
class RecordingSession : public StorageReflectSession {
 public:
  virtual void MessageReceivedFromSession(AbstractReflectSession &from, const MessageRef &msg,
                                          void *userData) {
    (void)userData;
    if (&from == this) results.push_back(msg);
    else routed.push_back(msg);
  }
  // Handles a message as if the client had sent it.
  void FromClient(const MessageRef &msg) { CallMessageReceivedFromGateway(msg, NULL); }
  void FromClient(const Message &msg) { FromClient(GetMessageFromPool(msg)); }

  std::vector<MessageRef> results;  // results for this session's own client
  std::vector<MessageRef> routed;   // messages other sessions routed here
};

// Sessions attached to a server without sockets, all on the test's thread.
class Harness {
 public:
  Harness() { EnsureSetup(); }
  ~Harness() { _server.Cleanup(); }

  RecordingSession *Add() {
    RecordingSession *s = new RecordingSession;
    if (_server.AddNewSession(AbstractReflectSessionRef(s), -1) != B_NO_ERROR) return NULL;
    return s;
  }
  // A plain storage session whose results stay queued in its gateway (nothing sends them).
  StorageReflectSession *AddQueued() {
    StorageReflectSession *s = new StorageReflectSession;
    s->SetGateway(AbstractMessageIOGatewayRef(new MessageIOGateway));
    if (_server.AddNewSession(AbstractReflectSessionRef(s), -1) != B_NO_ERROR) return NULL;
    return s;
  }
  ReflectServer &GetServer() { return _server; }

 private:
  ReflectServer _server;
};

// Helpers for building commands.
inline MessageRef Cmd(uint32 what) { return GetMessageFromPool(what); }

inline MessageRef Data(const char *key, int32 value) {
  MessageRef m = GetMessageFromPool(0x1234);
  (void)m()->AddInt32(key, value);
  return m;
}

}  // namespace storagetest

#endif
