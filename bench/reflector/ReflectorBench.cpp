// Storage server figures on loopback, with the server in a thread of this process:
//  1. fan-out: one sender updates a node that 50 clients subscribe to; deliveries per second
//     and the latency from the sender's send to each subscriber's receive (percentiles);
//  2. query: a client publishes 100,000 file nodes, another subscribes with a wildcard path
//     and a query filter; the time until the last matching result has arrived;
//  3. memory: 200 clients set 50 nodes each and all subscribe to every other client's nodes,
//     then change every node once; beside the process's resident size, what the server holds
//     queued for its clients (the flattened size of every queued message with its frame
//     header), sampled by a session of the server's own, at the peak and when loaded; then
//     the resident size once all have left, beside the idle figure.
// Prints plain figures; run without arguments (optional: number of fan-out updates; or
// "memory [clients] [nodes]" for the third alone).
#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchConn.h"
#include "narwen/iogateway/NetworkUtilityFunctions.h"
#include "narwen/message/Message.h"
#include "narwen/message/WireOrder.h"
#include "narwen/reflector/ReflectServer.h"
#include "narwen/reflector/StorageReflectSession.h"
#include "narwen/regex/QueryFilter.h"
#include "narwen/system/Log.h"
#include "narwen/system/SetupSystem.h"
#include "tools/narwend/StopSession.h"

using namespace narwen;

namespace {

int64 NowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Samples, on the server's thread, the bytes queued for every session and the process's
// resident size.
class QueueProbe : public DumbReflectSession {
 public:
  QueueProbe() : _next(0) {}
  virtual void MessageReceivedFromGateway(const MessageRef &, void *) {}
  virtual void MessageReceivedFromSession(AbstractReflectSession &, const MessageRef &, void *) {}
  virtual const char *GetTypeName() const { return "Probe"; }
  virtual uint64 GetPulseTime(uint64 now, uint64) {
    if (_next == 0) _next = now;
    return _next;
  }
  virtual void Pulse(uint64 now, uint64) {
    _next = now + 20000;
    uint64 queued = 0;
    SessionTableIterator it = GetSessions();
    AbstractReflectSessionRef s;
    while (it.GetNextValue(s) == 0) {
      const AbstractMessageIOGateway *gw = s() ? s()->GetGateway() : NULL;
      if (gw == NULL) continue;
      const Queue<MessageRef> &q = gw->GetOutgoingMessageQueue();
      for (uint32 i = 0; i < q.GetNumItems(); i++)
        if (q[i]()) queued += q[i]()->FlattenedSize() + 8;
    }
    const uint64 rss = ResidentBytes();
    sessions = GetNumSessions();
    queuedNow = queued;
    if (queued > peakQueued) {
      peakQueued = queued;
      rssAtPeakQueued = rss;
    }
    samples++;
  }
  static uint64 ResidentBytes() { return StatusBytes("VmRSS:"); }
  // A size line of /proc/self/status ("VmRSS:", "VmHWM:"), in bytes; 0 when unreadable.
  static uint64 StatusBytes(const char *key) {
    FILE *f = fopen("/proc/self/status", "r");
    if (f == NULL) return 0;
    char line[256];
    uint64 kb = 0;
    const size_t n = strlen(key);
    while (fgets(line, sizeof(line), f))
      if (strncmp(line, key, n) == 0) kb = strtoull(line + n, NULL, 10);
    fclose(f);
    return kb * 1024;
  }
  std::atomic<uint64> queuedNow{0}, peakQueued{0}, rssAtPeakQueued{0}, samples{0}, sessions{0};

 private:
  uint64 _next;
};

class Server {
 public:
  bool Start(QueueProbe *optProbe = NULL) {
    _server.SetDoLogging(false);
    if (_server.PutAcceptFactory(0, ReflectSessionFactoryRef(new StorageReflectSessionFactory)) != 0) return false;
    {
      // Unregistered before the loop's thread walks the factory table.
      FactoryTableIterator it = _server.GetFactories();
      if (it.GetNextKey(_port) != 0) return false;
    }
    int mine = -1;
    if (CreateConnectedSocketPair(mine, _ctl, false, false) != 0) return false;
    if (_server.AddNewSession(AbstractReflectSessionRef(new StopSession), mine) != 0) return false;
    if (optProbe && _server.AddNewSession(AbstractReflectSessionRef(optProbe)) != 0) return false;
    _thread = std::thread([this]() { (void)_server.ServerProcessLoop(); });
    return true;
  }
  void Stop() {
    CloseSocket(_ctl);
    _thread.join();
    _server.Cleanup();
  }
  uint16 GetPort() const { return _port; }

 private:
  ReflectServer _server;
  uint16 _port = 0;
  int _ctl = -1;
  std::thread _thread;
};

// A client socket with a receive buffer that yields whole messages.
class Conn : public kelvara::BenchConn {
 public:
  explicit Conn(uint16 port) : BenchConn(port) {}

  // Reads what is there (blocking up to the wait), appending whole messages to out.
  bool Pump(std::vector<MessageRef> &out, int waitMillis) {
    struct pollfd p = {Fd(), POLLIN, 0};
    if (::poll(&p, 1, waitMillis) <= 0) return true;
    uint8 buf[65536];
    const ssize_t r = ::recv(Fd(), buf, sizeof(buf), 0);
    if (r <= 0) return false;
    _in.insert(_in.end(), buf, buf + r);
    size_t off = 0;
    while (_in.size() - off >= 8) {
      const uint32 len = WireOrder::ReadUint32(&_in[off]);
      if (_in.size() - off - 8 < len) break;
      MessageRef m = GetMessageFromPool(0);
      if (m()->Unflatten(&_in[off + 8], len) == 0) out.push_back(m);
      off += 8 + len;
    }
    _in.erase(_in.begin(), _in.begin() + (ptrdiff_t)off);
    return true;
  }

  // Sends a ping and collects everything up to its pong.
  bool Sync(std::vector<MessageRef> *optOut = NULL) {
    if (!Send(Message(PR_COMMAND_PING))) return false;
    std::vector<MessageRef> got;
    while (true) {
      got.clear();
      if (!Pump(got, 10000)) return false;
      for (const MessageRef &m : got) {
        if (m()->what == PR_RESULT_PONG) return true;
        if (optOut) optOut->push_back(m);
      }
    }
  }

 private:
  std::vector<uint8> _in;
};

double Percentile(std::vector<int64> &v, double p) {
  if (v.empty()) return 0;
  const size_t i = std::min(v.size() - 1, (size_t)(p * (double)(v.size() - 1) + 0.5));
  return (double)v[i];
}

void FanOut(uint16 port, int updates) {
  const int SUBSCRIBERS = 50;
  const int WINDOW = 32;  // updates the sender may be ahead of the slowest subscriber
  Conn sender(port);
  std::vector<Conn *> subs;
  for (int i = 0; i < SUBSCRIBERS; i++) subs.push_back(new Conn(port));
  Message sub(PR_COMMAND_SETPARAMETERS);
  (void)sub.AddBool("SUBSCRIBE:feed", true);
  (void)sub.AddBool(PR_NAME_SUBSCRIBE_QUIETLY, true);
  for (Conn *c : subs) {
    if (!c->Ok() || !c->Send(sub) || !c->Sync()) {
      printf("fan-out: subscriber setup failed\n");
      return;
    }
  }

  std::vector<std::atomic<int>> lastSeq(SUBSCRIBERS);
  for (auto &s : lastSeq) s = -1;
  std::vector<int64> latencies;
  latencies.reserve((size_t)updates * SUBSCRIBERS);
  std::atomic<bool> done(false);
  std::thread receiver([&]() {
    std::vector<struct pollfd> fds(SUBSCRIBERS);
    for (int i = 0; i < SUBSCRIBERS; i++) fds[i] = {subs[i]->Fd(), POLLIN, 0};
    std::vector<MessageRef> got;
    while (!done) {
      if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
      for (int i = 0; i < SUBSCRIBERS; i++) {
        if (!(fds[i].revents & POLLIN)) continue;
        got.clear();
        if (!subs[i]->Pump(got, 0)) return;
        const int64 now = NowMicros();
        for (const MessageRef &m : got) {
          if (m()->what != PR_RESULT_DATAITEMS) continue;
          MessageFieldNameIterator it(*m(), B_MESSAGE_TYPE);
          const String *n;
          while ((n = it.GetNextFieldNameString()) != NULL) {
            MessageRef d;
            for (uint32 k = 0; m()->FindMessage(*n, k, d) == 0; k++) {
              int64 t;
              int32 seq;
              if (d()->FindInt64("t", &t) == 0 && d()->FindInt32("seq", &seq) == 0) {
                latencies.push_back(now - t);
                lastSeq[i] = seq;
              }
            }
          }
        }
      }
    }
  });

  const int64 start = NowMicros();
  for (int seq = 0; seq < updates; seq++) {
    while (true) {
      int slowest = updates;
      for (auto &s : lastSeq) slowest = std::min(slowest, s.load());
      if (seq - slowest <= WINDOW) break;
      std::this_thread::yield();
    }
    Message sd(PR_COMMAND_SETDATA);
    MessageRef d = GetMessageFromPool(1);
    (void)d()->AddInt64("t", NowMicros());
    (void)d()->AddInt32("seq", seq);
    (void)d()->AddString("text", "a chat line of an ordinary length, about sixty bytes long");
    (void)sd.AddMessage("feed", d);
    if (!sender.Send(sd)) break;
  }
  while (true) {
    int slowest = updates;
    for (auto &s : lastSeq) slowest = std::min(slowest, s.load());
    if (slowest >= updates - 1) break;
    if (NowMicros() - start > 120000000) break;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  const int64 elapsed = NowMicros() - start;
  done = true;
  receiver.join();

  std::sort(latencies.begin(), latencies.end());
  printf("fan-out: 1 sender, %d subscribers, %d updates: %zu deliveries in %.3f s = %.0f deliveries/s\n",
         SUBSCRIBERS, updates, latencies.size(), elapsed / 1e6, latencies.size() / (elapsed / 1e6));
  printf("fan-out latency (us, at most %d updates in flight): p50 %.0f  p90 %.0f  p99 %.0f  p99.9 %.0f  max %.0f\n",
         WINDOW, Percentile(latencies, 0.5), Percentile(latencies, 0.9), Percentile(latencies, 0.99),
         Percentile(latencies, 0.999), latencies.empty() ? 0.0 : (double)latencies.back());
  for (Conn *c : subs) delete c;
}

void Query(uint16 port) {
  const int FILES = 100000;
  const int PER_MESSAGE = 1000;
  Conn publisher(port), querier(port);
  const int64 t0 = NowMicros();
  for (int i = 0; i < FILES; i += PER_MESSAGE) {
    Message sd(PR_COMMAND_SETDATA);
    for (int k = i; k < i + PER_MESSAGE && k < FILES; k++) {
      char path[64];
      snprintf(path, sizeof(path), "files/track%06d.%s", k, (k % 4 == 0) ? "ogg" : "mp3");
      MessageRef d = GetMessageFromPool(2);
      (void)d()->AddInt64("size", (int64)(k % 1000) * 10000);
      (void)d()->AddString("name", path + 6);
      (void)sd.AddMessage(path, d);
    }
    if (!publisher.Send(sd)) return;
  }
  if (!publisher.Sync()) return;
  const int64 published = NowMicros() - t0;

  // Files of at least 5 MB whose names contain a 7 and end in .mp3.
  Int64QueryFilter big("size", NQF_OP_GREATER_OR_EQUAL_TO, 5000000);
  MessageRef archive = GetMessageFromPool(0);
  (void)big.SaveToArchive(*archive());
  Message sub(PR_COMMAND_SETPARAMETERS);
  (void)sub.AddMessage("SUBSCRIBE:files/*7*.mp3", archive);
  const int64 q0 = NowMicros();
  if (!querier.Send(sub)) return;
  std::vector<MessageRef> results;
  if (!querier.Sync(&results)) return;
  int64 matches = 0;
  for (const MessageRef &m : results)
    if (m()->what == PR_RESULT_DATAITEMS) matches += m()->CountNames(B_MESSAGE_TYPE);
  const int64 elapsed = NowMicros() - q0;
  printf("query: %d file nodes published in %.3f s\n", FILES, published / 1e6);
  printf("query: wildcard path */*/files/*7*.mp3 with a size filter: %lld matches in %zu result messages, "
         "last result after %.3f ms\n",
         (long long)matches, results.size(), elapsed / 1e3);
}


// A client of the memory run that reads as a client would but keeps nothing: it counts the
// frames and looks only for its pong.
class CountingConn {
 public:
  explicit CountingConn(uint16 port) : _conn(port) {}
  bool Ok() const { return _conn.Ok(); }
  bool Send(const Message &m) { return _conn.Send(m); }
  bool SendPing() { return Send(Message(PR_COMMAND_PING)); }
  // Reads what is there; true once the pong has come.
  bool ReadForPong(bool &failed) {
    uint8 buf[65536];
    const ssize_t r = ::recv(_conn.Fd(), buf, sizeof(buf), MSG_DONTWAIT);
    if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) {
      failed = true;
      return false;
    }
    if (r < 0) return false;
    _in.insert(_in.end(), buf, buf + r);
    size_t off = 0;
    bool pong = false;
    while (_in.size() - off >= 16) {
      const uint32 len = WireOrder::ReadUint32(&_in[off]);
      if (_in.size() - off - 8 < len) break;
      if (WireOrder::ReadUint32(&_in[off + 12]) == PR_RESULT_PONG) pong = true;
      off += 8 + len;
    }
    _in.erase(_in.begin(), _in.begin() + (ptrdiff_t)off);
    return pong;
  }
  int Fd() const { return _conn.Fd(); }

 private:
  Conn _conn;
  std::vector<uint8> _in;
};

// Every client pings, then all read until each has its pong.
bool AllSync(std::vector<CountingConn *> &cs) {
  for (CountingConn *c : cs)
    if (!c->SendPing()) return false;
  std::vector<bool> done(cs.size(), false);
  size_t left = cs.size();
  const int64 end = NowMicros() + 120000000;
  std::vector<struct pollfd> fds(cs.size());
  while (left > 0) {
    if (NowMicros() > end) return false;
    for (size_t i = 0; i < cs.size(); i++) fds[i] = {cs[i]->Fd(), (short)(done[i] ? 0 : POLLIN), 0};
    if (::poll(fds.data(), fds.size(), 1000) <= 0) continue;
    for (size_t i = 0; i < cs.size(); i++) {
      if (done[i] || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      bool failed = false;
      if (cs[i]->ReadForPong(failed)) {
        done[i] = true;
        left--;
      }
      if (failed) return false;
    }
  }
  return true;
}

void Memory(int clients, int nodes) {
  QueueProbe *probe = new QueueProbe;
  Server s;
  if (!s.Start(probe)) {
    printf("memory: cannot start the server\n");
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const uint64 idle = QueueProbe::ResidentBytes();
  std::vector<CountingConn *> cs;
  bool ok = true;
  for (int i = 0; i < clients && ok; i++) {
    cs.push_back(new CountingConn(s.GetPort()));
    ok = cs.back()->Ok();
  }
  auto setNodes = [&](int32 n) {
    Message sd(PR_COMMAND_SETDATA);
    for (int k = 0; k < nodes; k++) {
      char name[16];
      snprintf(name, sizeof(name), "node%02d", k);
      MessageRef d = GetMessageFromPool(0x6E646174);
      (void)d()->AddString("text", std::string(60, (char)('a' + k % 26)).c_str());
      (void)d()->AddInt32("n", n);
      (void)sd.AddMessage(name, d);
    }
    for (CountingConn *c : cs)
      if (!c->Send(sd)) return false;
    return true;
  };
  Message sub(PR_COMMAND_SETPARAMETERS);
  (void)sub.AddBool("SUBSCRIBE:*", true);
  const int64 t0 = NowMicros();
  ok = ok && setNodes(0) && AllSync(cs);
  for (CountingConn *c : cs) ok = ok && c->Send(sub);
  ok = ok && AllSync(cs) && setNodes(1) && AllSync(cs);
  const double took = (NowMicros() - t0) / 1e6;
  // A sample taken after the last pong.
  const uint64 seen = probe->samples.load();
  for (int i = 0; i < 500 && probe->samples.load() < seen + 2; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const uint64 loaded = QueueProbe::ResidentBytes();
  const uint64 queuedLoaded = probe->queuedNow.load();
  for (CountingConn *c : cs) delete c;
  cs.clear();
  // The server trims once all have left: wait for its sessions to go (only this probe and the
  // stop session stay), then for its next trim, at most a second later.
  for (int i = 0; i < 1000 && probe->sessions.load() > 2; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const uint64 after = QueueProbe::ResidentBytes();
  const uint64 hwm = QueueProbe::StatusBytes("VmHWM:");
  const double MiB = 1024.0 * 1024.0;
  const double pq = (double)probe->peakQueued.load();
  if (!ok) printf("memory: a client failed (figures below are partial)\n");
  printf("memory: %d clients x %d nodes, all subscribed to all others' nodes, every node changed once, in %.2f s "
         "(%llu samples of the queues)\n",
         clients, nodes, took, (unsigned long long)probe->samples.load());
  printf("memory: peak queued %.1f MiB flattened; resident then %.1f MiB = %.2fx the queued bytes; "
         "peak resident %.1f MiB = %.2fx\n",
         pq / MiB, probe->rssAtPeakQueued.load() / MiB, pq > 0 ? probe->rssAtPeakQueued.load() / pq : 0.0,
         hwm / MiB, pq > 0 ? hwm / pq : 0.0);
  printf("memory: loaded (all answered) %.1f MiB resident with %.1f MiB queued; before the clients %.1f MiB, after all left "
         "%.1f MiB (+%.1f MiB; this process's clients included)\n",
         loaded / MiB, queuedLoaded / MiB, idle / MiB, after / MiB, ((double)after - (double)idle) / MiB);
  s.Stop();
}

}  // namespace

int main(int argc, char **argv) {
  CompleteSetupSystem setup;
  (void)SetConsoleLogLevel(NARWEN_LOG_ERROR);
  if (argc > 1 && strcmp(argv[1], "memory") == 0) {
    Memory((argc > 2) ? atoi(argv[2]) : 200, (argc > 3) ? atoi(argv[3]) : 50);
    return 0;
  }
  const int updates = (argc > 1) ? atoi(argv[1]) : 2000;
  {
    Server s;
    if (!s.Start()) {
      printf("cannot start the server\n");
      return 1;
    }
    FanOut(s.GetPort(), updates > 0 ? updates : 2000);
    Query(s.GetPort());
    s.Stop();
  }
  Memory(200, 50);
  return 0;
}
