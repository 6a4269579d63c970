// Runs sharing server clients the way the program does, against the built narwend: each client is a
// handler of one looper that stands in for the main window's, with a recording window behind
// it and a link thread that keeps a copy of every message the client hands it.
#ifndef TESTS_APPLICATION_CLIENT_SHAREHARNESS_H
#define TESTS_APPLICATION_CLIENT_SHAREHARNESS_H

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "application/client/DodirOruClient.h"
#include "narwen/threads/BThread.h"
#include "platform/app/Looper.h"
#include "tests/application/client/NarwendProcess.h"
#include "tests/application/client/RecordingShareWindow.h"

namespace sharetest {

using clienttest::NarwendProcess;
using clienttest::RecordingShareWindow;

inline int64 NowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Polls cond until it holds or maxMillis pass (network and thread events have no hook).
inline bool WaitUntil(const std::function<bool()> &cond, int maxMillis = 60000) {
  const int64 until = NowMicros() + (int64)maxMillis * 1000;
  while (!cond()) {
    if (NowMicros() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A link thread that keeps a copy of every message the client hands it, with the time.
class SendRecordingLink : public narwen::BThread<narwen::MessageTransceiverThread> {
 public:
  explicit SendRecordingLink(const BMessenger &target) : narwen::BThread<narwen::MessageTransceiverThread>(target) {}
  struct Sent {
    int64 when;
    narwen::MessageRef msg;
  };
  status_t SendMessageToSessions(const narwen::MessageRef &msg, const char *optPath = NULL) override {
    {
      std::lock_guard<std::mutex> g(_mutex);
      if (_keep) _sent.push_back(Sent{NowMicros(), msg});
    }
    return narwen::BThread<narwen::MessageTransceiverThread>::SendMessageToSessions(msg, optPath);
  }
  std::vector<Sent> GetSent() const {
    std::lock_guard<std::mutex> g(_mutex);
    return _sent;
  }
  void ClearSent() {
    std::lock_guard<std::mutex> g(_mutex);
    _sent.clear();
  }
  // Off: nothing more is kept (a benchmark's memory figure is then the client's own).
  void SetKeepSent(bool keep) {
    std::lock_guard<std::mutex> g(_mutex);
    _keep = keep;
  }

 private:
  mutable std::mutex _mutex;
  std::vector<Sent> _sent;
  bool _keep = true;
};

class SharingClient : public kelvara::DodirOruClient {
 public:
  SharingClient(kelvara::ShareWindowInterface *window, const BDirectory &dir, int32 port)
      : kelvara::DodirOruClient(window, dir, port), _link(NULL), _scanWorkers(-1) {}
  // The current link's record (null before the first connect). Read it with the looper locked
  // or after the client is idle.
  SendRecordingLink *GetLink() const { return _link; }
  // Threads that help a walk (-1: as the client chooses). Set before the scan starts.
  void SetScanWorkers(int32 n) { _scanWorkers = n; }
  // Runs on a walk's worker with the path of each folder it lists ahead of the walk. Set
  // before the scan starts.
  std::function<void(const std::string &)> onListedAhead;

 protected:
  int32 GetScanWorkerCount() const override {
    return (_scanWorkers >= 0) ? _scanWorkers : kelvara::DodirOruClient::GetScanWorkerCount();
  }
  void FolderListedAhead(const BDirectory &dir) const override {
    if (onListedAhead) onListedAhead(dir.Path());
  }
  narwen::MessageTransceiverThread *CreateLinkThread() override {
    _link = new (std::nothrow) SendRecordingLink(BMessenger(this));
    return _link;
  }

 private:
  SendRecordingLink *_link;
  int32 _scanWorkers;
};

// One client with its window, in the harness's looper.
struct Peer {
  RecordingShareWindow window;
  SharingClient *client = NULL;
};

class ShareHarness {
 public:
  ShareHarness() : _looper(new BLooper("main window stand-in")) { _looper->Run(); }
  ~ShareHarness() {
    _looper->Lock();
    for (auto &p : _peers) {
      _looper->RemoveHandler(p->client);
      delete p->client;
    }
    _looper->Quit();
  }

  Peer &AddPeer(const std::string &sharedPath, int32 acceptPort = 7000) {
    _peers.emplace_back(new Peer);
    Peer &p = *_peers.back();
    _looper->Lock();
    p.client = new SharingClient(&p.window, BDirectory(sharedPath.c_str()), acceptPort);
    _looper->AddHandler(p.client);
    _looper->Unlock();
    return p;
  }

  // Runs fn on the window's side: with the looper locked, as its thread would.
  template <class F>
  auto Do(F fn) -> decltype(fn()) {
    struct Unlocker {
      BLooper *l;
      ~Unlocker() { l->Unlock(); }
    };
    _looper->Lock();
    Unlocker u{_looper};
    return fn();
  }

  // Connects and waits until the server has told the client its session ID.
  bool Connect(Peer &p, uint16 port) { return Connect(p.client, port); }
  bool Connect(SharingClient *client, uint16 port) {
    Do([&] { client->ConnectToServer("127.0.0.1", port); });
    return WaitUntil([&] { return Do([&] { return client->GetLocalSessionID()[0] != '\0'; }); });
  }

  // Waits until the client's scans are over and its window has heard that they are.
  bool WaitForScan(Peer &p, size_t completions) {
    return WaitUntil([&] {
      return p.window.Count("SharesScanComplete") >= completions && !Do([&] { return p.client->IsScanningShares(); });
    });
  }

  BLooper *GetLooper() const { return _looper; }

 private:
  BLooper *_looper;
  std::vector<std::unique_ptr<Peer> > _peers;
};

}  // namespace sharetest

#endif
