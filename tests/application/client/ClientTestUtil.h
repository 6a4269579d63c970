// Helpers of the client tests that need a network: the client on a running looper (its
// window's thread) and a fake server that accepts the client and shows each frame it sends
// (encoding word and decoded message) and can answer with frames of its own.
#ifndef TESTS_APPLICATION_CLIENT_CLIENTTESTUTIL_H
#define TESTS_APPLICATION_CLIENT_CLIENTTESTUTIL_H

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "narwen/zlib/ZLibCodec.h"
#include "tests/application/client/NarwendProcess.h"
#include "tests/application/client/RecordingShareWindow.h"
#include "tests/application/client/TestClient.h"
#include "tests/narwen/reflector/StorageTestUtil.h"
#include "tests/narwen/threads/ThreadTestUtil.h"

namespace clienttest {

using narwen::Message;
using narwen::MessageRef;

const uint32 ENC0 = 0x456E6330;  // 'Enc0'

// Polls until the condition holds; false after about 10 s (a bound against hangs, not a
// timing check).
inline bool WaitFor(const std::function<bool()> &cond) { return threadtest::WaitFor(cond); }

// The client attached to a looper of its own, as it is to the main window's.
class ClientHarness {
 public:
  explicit ClientHarness(TestClient::LinkKind kind, int32 acceptPort = 7000)
      : client(new TestClient(&window, kind, acceptPort)) {
    Run([this] { _owner.Looper()->AddHandler(client); });
  }
  ~ClientHarness() {
    Run([this] {
      _owner.Looper()->RemoveHandler(client);
      delete client;
    });
  }
  // Runs fn on the looper's thread (the window's thread) and waits for it.
  void Run(const std::function<void()> &fn) { _owner.RunOnLooper(fn); }
  // Waits for the window to have seen a call that begins with the prefix, n times in all.
  bool WaitForCall(const std::string &prefix, size_t n = 1) {
    return WaitFor([&] { return window.Count(prefix) >= n; });
  }
  void Connect(uint16 port) {
    Run([&] { client->ConnectToServer("127.0.0.1", port); });
  }

  RecordingShareWindow window;
  TestClient *client;  // deleted on the looper's thread

 private:
  threadtest::OwnerLooper _owner;
};

// A listening socket on loopback that takes one client at a time and reads its frames.
class FrameTap {
 public:
  struct Frame {
    uint32 encoding;
    MessageRef msg;
  };

  FrameTap() : _listen(-1), _conn(-1), _port(0) {}
  ~FrameTap() {
    CloseConnection();
    if (_listen >= 0) ::close(_listen);
  }

  bool Start() {
    _listen = ::socket(AF_INET, SOCK_STREAM, 0);
    if (_listen < 0) return false;
    struct sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    if (::bind(_listen, (struct sockaddr *)&a, sizeof(a)) != 0 || ::listen(_listen, 4) != 0 ||
        ::getsockname(_listen, (struct sockaddr *)&a, &len) != 0)
      return false;
    _port = ntohs(a.sin_port);
    return true;
  }
  uint16 GetPort() const { return _port; }

  bool Accept(int maxMillis = 10000) {
    CloseConnection();
    struct pollfd p = {_listen, POLLIN, 0};
    if (::poll(&p, 1, maxMillis) <= 0) return false;
    _conn = ::accept(_listen, NULL, NULL);
    _codec.reset(new narwen::ZLibCodec(6));
    return _conn >= 0;
  }
  void CloseConnection() {
    if (_conn >= 0) ::close(_conn);
    _conn = -1;
  }

  // The next frame, decoded; false on time-out, close or a frame that does not decode.
  bool Next(Frame &f, int maxMillis = 10000) {
    uint8 h[8];
    if (!reflectortest::_ReadFully(_conn, h, 8, maxMillis)) return false;
    const uint32 len = (uint32)h[0] | ((uint32)h[1] << 8) | ((uint32)h[2] << 16) | ((uint32)h[3] << 24);
    f.encoding = (uint32)h[4] | ((uint32)h[5] << 8) | ((uint32)h[6] << 16) | ((uint32)h[7] << 24);
    if (len > (64u << 20)) return false;
    std::vector<uint8> body(len);
    if (len > 0 && !reflectortest::_ReadFully(_conn, body.data(), len, maxMillis)) return false;
    const uint8 *flat = body.data();
    uint32 flatLen = len;
    narwen::ByteBufferRef inflated;
    if (f.encoding != ENC0) {
      inflated = _codec->Inflate(body.data(), len);
      if (inflated() == NULL) return false;
      flat = inflated()->GetBuffer();
      flatLen = inflated()->GetNumBytes();
    }
    f.msg = narwen::GetMessageFromPool(0);
    return f.msg() != NULL && f.msg()->Unflatten(flat, flatLen) == 0;
  }
  // Frames until one with the what code has been read (it included); empty when none comes.
  std::vector<Frame> ReadThrough(uint32 what) {
    std::vector<Frame> r;
    Frame f;
    while (Next(f)) {
      r.push_back(f);
      if (f.msg()->what == what) return r;
    }
    return std::vector<Frame>();
  }
  bool Send(const Message &msg) {
    const std::vector<uint8> frame = reflectortest::MakeFrame(msg);
    size_t off = 0;
    while (off < frame.size()) {
      const ssize_t w = ::send(_conn, frame.data() + off, frame.size() - off, MSG_NOSIGNAL);
      if (w <= 0) return false;
      off += (size_t)w;
    }
    return true;
  }
  // Answers the client's connect ping the way a server does, so its login steps run.
  bool SendPong() { return Send(Message(narwen::PR_RESULT_PONG)); }

 private:
  int _listen;
  int _conn;
  uint16 _port;
  std::unique_ptr<narwen::ZLibCodec> _codec;
};

}  // namespace clienttest

#endif
