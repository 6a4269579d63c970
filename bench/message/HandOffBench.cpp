// Messages unflattened on one thread and released on another, as a link thread hands what it
// reads to its owner: the pools see every object obtained on the first thread and recycled on
// the second. Beside it, the same work with the release on the unflattening thread. Batches of
// 1, 10 and 100 messages per hand-off show how the cost grows; items are messages.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "narwen/message/Message.h"

using namespace narwen;

namespace {

std::vector<uint8> FlatRecord() {
  Message m(0x66696c65);
  m.AddString("kelvara:File Name", "some_song.mp3");
  m.AddString("kelvara:Path", "music/albums/2003");
  m.AddString("kelvara:Kind", "audio/x-mpeg");
  m.AddInt64("kelvara:File Size", 4567890LL);
  m.AddInt32("kelvara:Modification Time", 1054400000);
  std::vector<uint8> flat(m.FlattenedSize());
  m.Flatten(flat.data());
  return flat;
}

// Releases whatever batch it is handed, on its own thread.
class Releaser {
 public:
  Releaser() : _thread([this] { Run(); }) {}
  ~Releaser() {
    {
      std::lock_guard<std::mutex> g(_lock);
      _quit = true;
    }
    _changed.notify_all();
    _thread.join();
  }
  // Waits until the previous batch is gone, then hands this one over.
  void HandOver(std::vector<MessageRef> &batch) {
    std::unique_lock<std::mutex> g(_lock);
    _changed.wait(g, [this] { return _pending.empty(); });
    _pending.swap(batch);
    _changed.notify_all();
  }

 private:
  void Run() {
    std::vector<MessageRef> mine;
    std::unique_lock<std::mutex> g(_lock);
    for (;;) {
      _changed.wait(g, [this] { return _quit || !_pending.empty(); });
      if (_pending.empty()) return;
      mine.swap(_pending);
      _changed.notify_all();
      g.unlock();
      mine.clear();  // the last references go here
      g.lock();
    }
  }

  std::mutex _lock;
  std::condition_variable _changed;
  std::vector<MessageRef> _pending;
  bool _quit = false;
  std::thread _thread;
};

bool Fill(std::vector<MessageRef> &batch, const std::vector<uint8> &flat, size_t n) {
  for (size_t i = 0; i < n; i++) {
    MessageRef m = GetMessageFromPool(0);
    if (m() == NULL || m()->Unflatten(flat.data(), (uint32)flat.size()) != 0) return false;
    batch.push_back(m);
  }
  return true;
}

void BM_UnflattenReleasedOnAnotherThread(benchmark::State &state) {
  const std::vector<uint8> flat = FlatRecord();
  const size_t n = (size_t)state.range(0);
  Releaser releaser;
  std::vector<MessageRef> batch;
  for (auto _ : state) {
    if (!Fill(batch, flat, n)) {
      state.SkipWithError("unflatten failed");
      break;
    }
    releaser.HandOver(batch);
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)n);
}

void BM_UnflattenReleasedOnTheSameThread(benchmark::State &state) {
  const std::vector<uint8> flat = FlatRecord();
  const size_t n = (size_t)state.range(0);
  std::vector<MessageRef> batch;
  for (auto _ : state) {
    if (!Fill(batch, flat, n)) {
      state.SkipWithError("unflatten failed");
      break;
    }
    batch.clear();
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)n);
}

}  // namespace

BENCHMARK(BM_UnflattenReleasedOnAnotherThread)->Arg(1)->Arg(10)->Arg(100)->UseRealTime();
BENCHMARK(BM_UnflattenReleasedOnTheSameThread)->Arg(1)->Arg(10)->Arg(100)->UseRealTime();
