// Helpers of the transfer tests: a window stand-in that is a running looper (transfer sessions
// attach to it as handlers, as they do to the main window), a blocking scripted peer that
// speaks the frames of the transfer link directly, and file helpers.
#ifndef TESTS_APPLICATION_CLIENT_TRANSFERTESTUTIL_H
#define TESTS_APPLICATION_CLIENT_TRANSFERTESTUTIL_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "application/client/ShareFileTransfer.h"
#include "application/client/TransferProtocol.h"
#include "narwen/message/WireOrder.h"
#include "platform/app/Looper.h"
#include "tests/application/client/ClientTestUtils.h"
#include "tests/application/client/RecordingShareWindow.h"

namespace transfertest {

using kelvara::ShareFileTransfer;

inline std::string ReadFile(const std::string &path) {
  std::string r;
  FILE *f = fopen(path.c_str(), "rb");
  if (f == NULL) return "<missing>";
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) r.append(buf, n);
  fclose(f);
  return r;
}

// Deterministic bytes of a given length, different for each seed.
inline std::string Pattern(size_t n, uint32 seed) {
  std::string s(n, '\0');
  uint32 x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; i++) {
    x = x * 1103515245u + 12345u;
    s[i] = (char)(x >> 16);
  }
  return s;
}

// Every file below a folder as "relative path=size", sorted, to show that nothing else
// changed.
inline std::string Listing(const std::string &folder) {
  std::string cmd = "cd '" + folder + "' && find . -mindepth 1 -printf '%P=%s %y\\n' | LC_ALL=C sort";
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (p == NULL) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// The main window as far as transfers see it: a looper that records the window calls and
// owns its sessions. Its queue starts every session it holds whenever a session asks for a
// dequeue (no limits), unless holdQueue is set.
class WindowLooper : public BLooper, public clienttest::RecordingShareWindow {
 public:
  WindowLooper() : BLooper("transfer test window") {
    onDequeue = [this] {
      if (holdQueue) return;
      for (ShareFileTransfer *s : _sessions) s->BeginTransfer();
    };
    onDisconnected = [this](ShareFileTransfer *) {
      std::lock_guard<std::mutex> g(_m);
      _ends++;
      _cv.notify_all();
    };
    Run();
  }

  bool holdQueue = false;

  // Runs fn on the looper's thread and waits for it.
  void RunOnLooper(const std::function<void()> &fn) {
    std::promise<void> done;
    std::function<void()> wrapped = [&] {
      fn();
      done.set_value();
    };
    BMessage m('runf');
    m.AddPointer("fn", &wrapped);
    PostMessage(&m, this);
    done.get_future().wait();
  }

  // A new session attached to this looper (call on any thread). prepare, when given, runs in
  // the same turn of the looper, as the window prepares a session it creates: no queue run
  // meets it half prepared.
  ShareFileTransfer *NewSession(const std::string &downloads, uint64 partialHashSize, uint32 limit, bool upload,
                                const std::function<void(ShareFileTransfer *)> &prepare = NULL) {
    ShareFileTransfer *s = NULL;
    RunOnLooper([&] {
      BDirectory dir(downloads.c_str());
      s = new ShareFileTransfer(dir, upload ? "100" : "200", 0, partialHashSize, limit, upload);
      AddHandler(s);
      _sessions.push_back(s);
      if (prepare) prepare(s);
    });
    return s;
  }

  // Waits until n sessions have told the window that they ended (a generous bound, so that a
  // fault shows as a failure instead of a hang).
  bool WaitForEnds(int n) {
    std::unique_lock<std::mutex> g(_m);
    return _cv.wait_for(g, std::chrono::seconds(60), [&] { return _ends >= n; });
  }
  int Ends() {
    std::lock_guard<std::mutex> g(_m);
    return _ends;
  }

  // Deletes every session on the looper's thread, then quits.
  void Stop() {
    RunOnLooper([&] {
      for (ShareFileTransfer *s : _sessions) {
        RemoveHandler(s);
        delete s;
      }
      _sessions.clear();
    });
    Lock();
    Quit();
  }

  void MessageReceived(BMessage *m) override {
    void *fn = NULL;
    if (m->what == 'runf' && m->FindPointer("fn", &fn) == B_OK) {
      (*static_cast<std::function<void()> *>(fn))();
    } else {
      BLooper::MessageReceived(m);
    }
  }

 private:
  std::vector<ShareFileTransfer *> _sessions;
  std::mutex _m;
  std::condition_variable _cv;
  int _ends = 0;
};

// A listening loopback socket on a free port.
class Listener {
 public:
  Listener() {
    _fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    if (bind(_fd, (sockaddr *)&a, sizeof(a)) != 0 || listen(_fd, 64) != 0 ||
        getsockname(_fd, (sockaddr *)&a, &len) != 0) {
      close(_fd);
      _fd = -1;
    }
    _port = ntohs(a.sin_port);
  }
  ~Listener() {
    if (_fd >= 0) close(_fd);
  }
  uint16 Port() const { return _port; }
  int Accept() { return accept(_fd, NULL, NULL); }

 private:
  int _fd;
  uint16 _port = 0;
};

inline int ConnectTo(uint16 port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (connect(fd, (sockaddr *)&a, sizeof(a)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A peer driven by the test: it reads and writes whole frames on a blocking socket.
class ScriptedPeer {
 public:
  explicit ScriptedPeer(int fd = -1) : _fd(fd) {
    timeval tv = {30, 0};
    if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  }
  ~ScriptedPeer() { Close(); }
  void Attach(int fd) {
    Close();
    _fd = fd;
    timeval tv = {30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  }
  void Close() {
    if (_fd >= 0) close(_fd);
    _fd = -1;
  }
  bool Send(const narwen::Message &m) {
    const uint32 n = m.FlattenedSize();
    std::string frame(8 + n, '\0');
    narwen::WireOrder::WriteUint32((uint8 *)&frame[0], n);
    narwen::WireOrder::WriteUint32((uint8 *)&frame[4], 0x456E6330);
    m.Flatten((uint8 *)&frame[8]);
    return SendRaw(frame);
  }
  bool SendRaw(const std::string &bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
      ssize_t w = send(_fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (w <= 0) return false;
      off += (size_t)w;
    }
    return true;
  }
  // The next message, or null at the end of the stream (or after 30 s of silence).
  narwen::MessageRef Receive() {
    uint8 h[8];
    if (!ReadAll(h, 8)) return narwen::MessageRef();
    const uint32 n = narwen::WireOrder::ReadUint32(h);
    std::string body(n, '\0');
    if (n > (64u << 20) || !ReadAll((uint8 *)&body[0], n)) return narwen::MessageRef();
    narwen::MessageRef m = narwen::GetMessageFromPool(0);
    if (m()->Unflatten((const uint8 *)body.data(), n) != 0) return narwen::MessageRef();
    return m;
  }
  // Messages until one of this code arrives (it is returned), or null.
  narwen::MessageRef ReceiveUntil(uint32 what) {
    for (;;) {
      narwen::MessageRef m = Receive();
      if (m() == NULL || m()->what == what) return m;
    }
  }
  // True when the other side ends the connection (everything before is read away).
  bool WaitForEnd() {
    char buf[65536];
    for (;;) {
      ssize_t r = recv(_fd, buf, sizeof(buf), 0);
      if (r == 0) return true;
      if (r < 0) return errno == ECONNRESET;
    }
  }
  int Fd() const { return _fd; }

 private:
  bool ReadAll(uint8 *p, size_t n) {
    while (n > 0) {
      ssize_t r = recv(_fd, p, n, 0);
      if (r <= 0) return false;
      p += r;
      n -= (size_t)r;
    }
    return true;
  }
  int _fd;
};

}  // namespace transfertest

#endif
