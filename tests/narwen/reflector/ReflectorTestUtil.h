// Helpers for the reflector tests: blocking loopback clients that speak the wire frame
// (8-byte little-endian header, flattened message), a server run on its own thread that is
// stopped by closing a control socket, a log capture, and bounded waiting.
#ifndef TESTS_NARWEN_REFLECTOR_REFLECTORTESTUTIL_H
#define TESTS_NARWEN_REFLECTOR_REFLECTORTESTUTIL_H

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "narwen/iogateway/NetworkUtilityFunctions.h"
#include "narwen/message/Message.h"
#include "narwen/reflector/DumbReflectSession.h"
#include "narwen/reflector/ReflectServer.h"
#include "narwen/system/Log.h"
#include "narwen/system/LogCallback.h"

namespace reflectortest {

using namespace narwen;

const uint32 ENC0 = 0x456E6330;  // 'Enc0'

// Polls the condition every millisecond for up to the limit; true once it holds.
inline bool WaitFor(const std::function<bool()> &cond, int maxMillis = 5000) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMillis);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Every log line written while it is registered, whatever its level.
class LogCapture : public LogLineCallback {
 public:
  virtual void LogLine(time_t, int, const char *line) {
    std::lock_guard<std::mutex> g(_lock);
    _lines.push_back(line);
  }
  // How many captured lines contain the text.
  int Count(const char *text) const {
    std::lock_guard<std::mutex> g(_lock);
    int n = 0;
    for (const std::string &l : _lines) {
      if (l.find(text) != std::string::npos) n++;
    }
    return n;
  }
  std::string All() const {
    std::lock_guard<std::mutex> g(_lock);
    std::string r;
    for (const std::string &l : _lines) r += l + "\n";
    return r;
  }

 private:
  mutable std::mutex _lock;
  std::vector<std::string> _lines;
};

// Registers a capture for its lifetime.
class ScopedLogCapture {
 public:
  ScopedLogCapture() : _cap(new LogCapture) { (void)PutLogCallback(Ref<LogCallback>(_cap())); }
  ~ScopedLogCapture() { (void)RemoveLogCallback(Ref<LogCallback>(_cap())); }
  LogCapture &operator*() const { return *_cap(); }
  LogCapture *operator->() const { return _cap(); }

 private:
  Ref<LogCapture> _cap;
};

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

// One frame of the wire format for the message.
inline std::vector<uint8> MakeFrame(const Message &msg) {
  const uint32 bodySize = msg.FlattenedSize();
  std::vector<uint8> frame(8 + bodySize);
  const uint32 header[2] = {bodySize, ENC0};
  for (int i = 0; i < 2; i++) {
    for (int b = 0; b < 4; b++) frame[i * 4 + b] = (uint8)(header[i] >> (8 * b));
  }
  msg.Flatten(&frame[8]);
  return frame;
}

// A blocking loopback client.
class TestClient {
 public:
  TestClient() : _fd(-1) {}
  explicit TestClient(uint16 port) : _fd(-1) { (void)Connect(port); }
  ~TestClient() { Close(); }

  bool Connect(uint16 port) {
    Close();
    _fd = narwen::Connect(LOCALHOST_IP_ADDRESS, port, NULL, NULL, true, (uint64)-1);
    return _fd >= 0;
  }
  void Adopt(int fd) {
    Close();
    _fd = fd;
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
  bool SendWhat(uint32 what, const char *text = NULL) {
    Message m(what);
    if (text) (void)m.AddString("text", text);
    return Send(m);
  }
  // The next message, or a NULL reference on time-out, closed connection or bad frame.
  MessageRef Receive(int maxMillis = 5000) {
    uint8 h[8];
    if (!_ReadFully(_fd, h, 8, maxMillis)) return MessageRef();
    const uint32 len = (uint32)h[0] | ((uint32)h[1] << 8) | ((uint32)h[2] << 16) | ((uint32)h[3] << 24);
    const uint32 enc = (uint32)h[4] | ((uint32)h[5] << 8) | ((uint32)h[6] << 16) | ((uint32)h[7] << 24);
    if (enc != ENC0 || len > (64u << 20)) return MessageRef();
    std::vector<uint8> body(len);
    if (len > 0 && !_ReadFully(_fd, body.data(), len, maxMillis)) return MessageRef();
    MessageRef m = GetMessageFromPool(0);
    if (m() == NULL || m()->Unflatten(body.data(), len) != B_NO_ERROR) return MessageRef();
    return m;
  }
  // True when the server closed the connection (EOF or reset) within the limit.
  bool WaitForClose(int maxMillis = 5000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMillis);
    uint8 buf[4096];
    while (std::chrono::steady_clock::now() < until) {
      if (!_WaitReadable(_fd, 50)) continue;
      const ssize_t r = ::recv(_fd, buf, sizeof(buf), 0);
      if (r <= 0) return true;
    }
    return false;
  }

 private:
  TestClient(const TestClient &);
  TestClient &operator=(const TestClient &);
  int _fd;
};

// Sits on one end of a socket pair; when the test closes the other end, it ends the server.
class ControlSession : public DumbReflectSession {
 public:
  virtual bool ClientConnectionClosed() {
    EndServer();
    return true;
  }
  virtual void MessageReceivedFromSession(AbstractReflectSession &, const MessageRef &, void *) {}
  virtual const char *GetTypeName() const { return "Control"; }
};

// Runs a server's loop on a thread of its own. Components are added on the test's thread
// before Start(); after Stop() (which joins) the test may inspect the server, and Cleanup()
// detaches everything.
class ServerRunner {
 public:
  explicit ServerRunner(ReflectServer &server) : _server(server), _ctlPeer(-1), _result(-99), _running(false) {}
  ~ServerRunner() {
    Stop();
    _server.Cleanup();
  }
  bool Start() {
    int mine = -1;
    if (CreateConnectedSocketPair(mine, _ctlPeer, false, false) != 0) return false;
    if (_server.AddNewSession(AbstractReflectSessionRef(new ControlSession), mine) != 0) {
      CloseSocket(mine);
      return false;
    }
    _running = true;
    _thread = std::thread([this]() { _result = _server.ServerProcessLoop(); });
    return true;
  }
  void Stop() {
    if (!_running) return;
    CloseSocket(_ctlPeer);
    _ctlPeer = -1;
    _thread.join();
    _running = false;
  }
  bool IsRunning() const { return _running; }
  int GetResult() const { return _result; }

 private:
  ReflectServer &_server;
  int _ctlPeer;
  std::atomic<int> _result;
  bool _running;
  std::thread _thread;
};

}  // namespace reflectortest

#endif
