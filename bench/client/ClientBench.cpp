// The server client receiving the results of a query from narwend on loopback, beside a bare
// socket client receiving the same results in the same run.
//
// A publisher session puts N file nodes on the server. Then, alternately, (a) a bare client
// subscribes to every file node, pings, and reads and unflattens frames until the pong, and
// (b) the server client (on a looper of its own, with a window that keeps each result as the
// result rows do) starts the query "*" / "*" and handles results until the query's pong ends it. Each run gives results
// per second; the figure that matters is the median of the per-pair ratios client / bare
// (the client must not be the bottleneck). A third run, (c) a link thread whose owner only
// counts the items, shows how much of the gap is the link thread's own. Printed for N = 1,000, 10,000 and 100,000, with
// the peak RSS of this process and of narwend.
//
// Usage: bench_client [path to narwend] (default: narwend beside this program).
//        KELVARA_BENCH_CLIENT_ONLY=bare|barekeep|link|client bench_client: one kind only, with
//        each thread's share of the run and when the first result came (see main).
#include <errno.h>
#include <libgen.h>
#include <limits.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "application/client/DodirOruClient.h"
#include "bench/BenchConn.h"
#include "narwen/iogateway/NetworkUtilityFunctions.h"
#include "narwen/message/Message.h"
#include "narwen/message/WireOrder.h"
#include "narwen/reflector/StorageReflectConstants.h"
#include "narwen/system/Log.h"
#include "narwen/system/SetupSystem.h"
#include "narwen/threads/BThread.h"
#include "narwen/threads/MessageTransceiverThread.h"
#include "platform/app/Looper.h"
#include "platform/app/Message.h"
#include "tests/application/client/NarwendProcess.h"


using namespace narwen;
using namespace kelvara;

namespace {

int64 NowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool WaitUntil(const std::function<bool()> &cond, int maxMillis) {
  const int64 until = NowMicros() + (int64)maxMillis * 1000;
  while (!cond()) {
    if (NowMicros() > until) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// When the run's first result arrived (the profiling mode prints it): the time before it is the
// server's walk over its nodes, which every kind of reader waits for alike.
std::atomic<int64> _firstResultAt{0};

// ---- the bare client ----

class Conn : public BenchConn {
 public:
  // The read buffer is made with the connection, before any clock starts, as the link thread's
  // input array is: its first growth would otherwise tidy up, inside the timed run, the blocks
  // the run before left freed in the heap.
  explicit Conn(uint16 port) : BenchConn(port) { _in.reserve(2u << 20); }

  // Reads and unflattens frames until a pong arrives; the data items seen on the way are
  // counted. False on a closed connection or a time-out.
  bool ReadUntilPong(uint32 &items, int maxMillis = 120000, std::vector<MessageRef> *keep = NULL) {
    const int64 until = NowMicros() + (int64)maxMillis * 1000;
    std::vector<uint8> &in = _in;
    in.clear();
    size_t off = 0;
    uint8 buf[65536];
    while (NowMicros() < until) {
      struct pollfd p = {Fd(), POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const ssize_t r = ::recv(Fd(), buf, sizeof(buf), 0);
      if (r <= 0) return false;
      in.insert(in.end(), buf, buf + r);
      while (in.size() - off >= 8) {
        const uint32 len = WireOrder::ReadUint32(&in[off]);
        if (in.size() - off - 8 < len) break;
        MessageRef m = GetMessageFromPool(0);
        if (m() != NULL && m()->Unflatten(&in[off + 8], len) == 0) {
          if (m()->what == PR_RESULT_PONG) return true;
          if (m()->what == PR_RESULT_DATAITEMS) {
            if (items == 0) _firstResultAt = NowMicros();
            items += m()->CountNames(B_MESSAGE_TYPE);
            if (keep != NULL) keep->push_back(m);
          }
        }
        off += 8 + len;
      }
      if (off > (1u << 20)) {
        in.erase(in.begin(), in.begin() + off);
        off = 0;
      }
    }
    return false;
  }

 private:
  std::vector<uint8> _in;
};

// ---- the server client ----

// Keeps each result's information, as the main window's result rows do, and notes when the
// query ends; everything else is ignored.
class CountingWindow : public ShareWindowInterface {
 public:
  std::atomic<uint32> results{0};
  std::vector<MessageRef> kept;
  std::atomic<bool> queryDone{false};
  std::atomic<int64> doneAt{0};  // when the window was told, on the window's thread
  std::atomic<bool> loggedIn{false};

  void SetConnectStatus(bool, bool) override {}
  void BeginAutoReconnect() override {}
  void SendOnLogins() override { loggedIn = true; }
  void ServerParametersReceived(const Message &) override {}
  void UpdateTitleBar() override {}
  void LogMessage(LogMessageType, const char *, const char *, const rgb_color *, bool, ChatWindow *) override {}
  const rgb_color *GetColor(uint32, int32) const override { return NULL; }
  String MakeTimeElapsedString(int64) const override { return String(); }
  void PutUser(const char *, const char *, const char *, int, bool *, uint64, const char *, bool *) override {}
  void RemoveUser(const char *) override {}
  void SetUserStatus(const char *, const char *) override {}
  void SetUserUploadStats(const char *, uint32, uint32) override {}
  void SetUserBandwidth(const char *, const char *, uint32) override {}
  void SetUserFileCount(const char *, int32) override {}
  void SetUserIsFirewalled(const char *, bool) override {}
  void BeginBatchFileResultUpdate() override {}
  void EndBatchFileResultUpdate() override {}
  void PutResult(const char *, const char *, bool, const MessageRef &info) override {
    if (results == 0) _firstResultAt = NowMicros();
    kept.push_back(info);
    results++;
  }
  void RemoveResult(const char *, const char *) override {}
  void SetQueryInProgress(bool inProgress) override {
    if (!inProgress && !queryDone) doneAt = NowMicros();
    queryDone = !inProgress;
  }
  void ConnectBackRequestReceived(const char *, uint16, const MessageRef &) override {}
  void TransferCallbackRejected(const char *, int64) override {}
  void SharesScanComplete() override {}
  uint64 GetInstallID() const override { return 1; }
  uint32 GetCompressionLevel() const override { return 0; }
  bool IsConnected() const override { return true; }
  bool GetFileSharingEnabled() const override { return false; }
};

// Runs a function that a 'runf' message points to, on the looper's thread.
class FunctionLooper : public BLooper {
 public:
  FunctionLooper() : BLooper("bench window") {}
  void MessageReceived(BMessage *message) override {
    void *fn = NULL;
    if (message->what == 'runf' && message->FindPointer("fn", &fn) == B_OK)
      (*static_cast<std::function<void()> *>(fn))();
    else
      BLooper::MessageReceived(message);
  }
  void RunAndWait(const std::function<void()> &fn) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::function<void()> wrapped = [&] {
      fn();
      std::lock_guard<std::mutex> g(m);
      done = true;
      cv.notify_all();
    };
    BMessage msg('runf');
    msg.AddPointer("fn", &wrapped);
    if (PostMessage(&msg) != B_OK) return;
    std::unique_lock<std::mutex> g(m);
    cv.wait(g, [&] { return done; });
  }
};

// ---- a bare link thread ----

// Owns a link thread on the looper and counts the data items of every message it reports,
// until a pong: the link thread's own share of the client's cost. It keeps the messages, as
// the client's window keeps the results, so that both leave the same work to the pools.
class LinkCounter : public BHandler {
 public:
  std::atomic<uint32> items{0};
  std::vector<MessageRef> kept;
  std::atomic<bool> ponged{false};
  std::atomic<int64> pongAt{0};  // when the pong was handled, on the owner's thread
  std::atomic<bool> connected{false};
  narwen::MessageTransceiverThread *link = NULL;

  void MessageReceived(BMessage *msg) override {
    if (msg->what != LINK_THREAD_SIGNAL || link == NULL || GetSignallingThread(msg) != link) return;
    uint32 code;
    MessageRef m;
    while (link->GetNextEventFromInternalThread(code, &m) >= 0) {
      if (code == TRANSCEIVER_EVENT_SESSION_CONNECTED) connected = true;
      if (code != TRANSCEIVER_EVENT_MESSAGE_RECEIVED || m() == NULL) continue;
      if (m()->what == PR_RESULT_PONG) {
        pongAt = NowMicros();
        ponged = true;
      } else if (m()->what == PR_RESULT_DATAITEMS) {
        if (items == 0) _firstResultAt = NowMicros();
        items += m()->CountNames(B_MESSAGE_TYPE);
        kept.push_back(m);
      }
    }
  }
};

// Readings of every thread's run time taken when a run's clock starts and when its last result
// has arrived, before its threads go (the profiling mode only): the connection before the clock
// is not counted.
std::function<void()> _atRunStart, _atRunEnd;

// ---- the runs ----

// Publishes n file nodes from one session that stays connected.
bool Publish(Conn &pub, uint32 n) {
  const uint32 perMessage = 100;
  for (uint32 i = 0; i < n; i += perMessage) {
    Message set(PR_COMMAND_SETDATA);
    for (uint32 j = i; j < i + perMessage && j < n; j++) {
      Message info;
      info.AddInt64("kelvara:File Size", 1000000 + j);
      info.AddInt32("kelvara:Modification Time", 1700000000);
      info.AddString("kelvara:Path", "music/rock");
      info.AddString("kelvara:Kind", "audio/x-mpeg");
      set.AddMessage(("kelvara/files/track" + std::to_string(j) + ".mp3").c_str(), info);
    }
    if (!pub.Send(set)) return false;
  }
  uint32 ignored = 0;
  return pub.Send(Message(PR_COMMAND_PING)) && pub.ReadUntilPong(ignored);
}

// Results per second for the bare client, or -1. With keep, it holds every message it read
// until the run ends, as the client's window holds the results (the profiling mode only).
double BareRun(uint16 port, uint32 n, bool keep = false) {
  std::vector<MessageRef> kept;
  Conn c(port);
  if (!c.Ok()) return -1;
  if (_atRunStart) _atRunStart();
  const int64 t0 = NowMicros();
  Message sub(PR_COMMAND_SETPARAMETERS);
  sub.AddBool("SUBSCRIBE:/*/*/kelvara/fi*/*", true);
  uint32 items = 0;
  if (!c.Send(sub) || !c.Send(Message(PR_COMMAND_PING)) || !c.ReadUntilPong(items, 120000, keep ? &kept : NULL) ||
      items != n)
    return -1;
  if (_atRunEnd) _atRunEnd();
  return n / ((NowMicros() - t0) / 1e6);
}

// Results per second for the server client, or -1.
double ClientRun(uint16 port, uint32 n) {
  CountingWindow window;
  FunctionLooper *looper = new FunctionLooper;
  DodirOruClient *client = new DodirOruClient(&window, BDirectory(), 7000);
  looper->Lock();
  looper->AddHandler(client);
  looper->Unlock();
  looper->Run();
  looper->RunAndWait([&] { client->ConnectToServer("127.0.0.1", port); });
  double rate = -1;
  if (WaitUntil([&] { return window.loggedIn.load(); }, 10000)) {
    int64 t0 = 0;
    if (_atRunStart) _atRunStart();
    looper->RunAndWait([&] {
      t0 = NowMicros();
      client->StartQuery("*", "*");
    });
    if (WaitUntil([&] { return window.queryDone.load(); }, 120000) && window.results == n) {
      if (_atRunEnd) _atRunEnd();
      // Timed up to the moment the window heard of the end, as the bare client's clock stops
      // when it reads the pong: this thread only polls for it.
      rate = n / ((window.doneAt - t0) / 1e6);
    } else
      fprintf(stderr, "query ended: %d, results: %u of %u\n", (int)window.queryDone.load(), window.results.load(), n);
  }
  looper->RunAndWait([&] {
    looper->RemoveHandler(client);
    delete client;
  });
  if (looper->Lock()) looper->Quit();
  return rate;
}

// Results per second for a link thread whose owner only counts them, or -1.
double LinkRun(uint16 port, uint32 n) {
  FunctionLooper *looper = new FunctionLooper;
  LinkCounter *counter = new LinkCounter;
  looper->Lock();
  looper->AddHandler(counter);
  looper->Unlock();
  looper->Run();
  double rate = -1;
  int64 t0 = 0;
  looper->RunAndWait([&] {
    counter->link = new BThread<MessageTransceiverThread>(BMessenger(counter));
    (void)counter->link->StartInternalThread();
    (void)counter->link->AddNewConnectSession(String("127.0.0.1"), port);
  });
  // The clock starts once connected, as the bare client's does.
  (void)WaitUntil([&] { return counter->connected.load(); }, 10000);
  if (_atRunStart) _atRunStart();
  looper->RunAndWait([&] {
    if (!counter->connected) return;
    t0 = NowMicros();
    MessageRef sub = GetMessageFromPool(PR_COMMAND_SETPARAMETERS);
    sub()->AddBool("SUBSCRIBE:/*/*/kelvara/fi*/*", true);
    (void)counter->link->SendMessageToSessions(sub);
    (void)counter->link->SendMessageToSessions(GetMessageFromPool(PR_COMMAND_PING));
  });
  if (counter->connected && WaitUntil([&] { return counter->ponged.load(); }, 120000) && counter->items == n) {
    if (_atRunEnd) _atRunEnd();
    rate = n / ((counter->pongAt - t0) / 1e6);
  }
  looper->RunAndWait([&] {
    counter->link->ShutdownInternalThread();
    delete counter->link;
    looper->RemoveHandler(counter);
    delete counter;
  });
  if (looper->Lock()) looper->Quit();
  return rate;
}

// Run time in nanoseconds of every thread of a process, by thread id, with the thread's name.
struct ThreadTime {
  std::string name;
  uint64 nanos;
  uint64 minorFaults;
};
std::map<int, ThreadTime> ThreadTimes(pid_t pid) {
  std::map<int, ThreadTime> out;
  const std::string base = "/proc/" + std::to_string(pid) + "/task";
  DIR *d = opendir(base.c_str());
  if (d == NULL) return out;
  while (struct dirent *e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    ThreadTime t{"", 0, 0};
    char line[256] = "";
    if (FILE *f = fopen((base + "/" + e->d_name + "/comm").c_str(), "r")) {
      if (fgets(line, sizeof(line), f) != NULL) t.name = std::string(line, strcspn(line, "\n"));
      fclose(f);
    }
    if (FILE *f = fopen((base + "/" + e->d_name + "/schedstat").c_str(), "r")) {
      unsigned long long ns = 0;
      if (fscanf(f, "%llu", &ns) == 1) t.nanos = ns;
      fclose(f);
    }
    // The minor faults are the 10th field of stat, counted after the name in parentheses
    // (which may hold spaces).
    if (FILE *f = fopen((base + "/" + e->d_name + "/stat").c_str(), "r")) {
      char stat[1024] = "";
      const size_t len = fread(stat, 1, sizeof(stat) - 1, f);
      stat[len] = '\0';
      const char *p = strrchr(stat, ')');
      unsigned long long faults = 0;
      if (p != NULL && sscanf(p + 1, " %*c %*d %*d %*d %*d %*d %*u %llu", &faults) == 1) t.minorFaults = faults;
      fclose(f);
    }
    out[atoi(e->d_name)] = t;
  }
  closedir(d);
  return out;
}

// Prints how busy every thread of the process was between two readings, of a wall time.
void PrintBusy(const char *who, const std::map<int, ThreadTime> &before, const std::map<int, ThreadTime> &after,
               int64 wallMicros) {
  for (const auto &a : after) {
    const auto b = before.find(a.first);
    const uint64 spent = a.second.nanos - ((b != before.end()) ? b->second.nanos : 0);
    const uint64 faults = a.second.minorFaults - ((b != before.end()) ? b->second.minorFaults : 0);
    if (spent * 100 < (uint64)wallMicros * 1000) continue;  // under 1%
    printf("   %s thread %d (%s): %.0f%% busy, %.0f ns per result, %llu page faults\n", who, a.first,
           a.second.name.c_str(), 100.0 * spent / (wallMicros * 1000.0), spent / 100000.0, (unsigned long long)faults);
  }
}

std::string DefaultDaemonPath() {
  char self[PATH_MAX];
  const ssize_t r = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (r <= 0) return "narwend";
  self[r] = '\0';
  return std::string(dirname(self)) + "/narwend";
}

}  // namespace

int main(int argc, char **argv) {
  CompleteSetupSystem css(false);
  (void)SetConsoleLogLevel(NARWEN_LOG_ERROR);
  const std::string daemonPath = (argc > 1) ? argv[1] : DefaultDaemonPath();

  // KELVARA_BENCH_CLIENT_ONLY=bare|barekeep|link|client runs only that kind, five times over
  // 100,000 nodes, with how busy each thread was: a quiet run to profile one side ("barekeep"
  // is the bare client holding what it reads, as the window does).
  const char *only = getenv("KELVARA_BENCH_CLIENT_ONLY");
  if (only != NULL) {
    clienttest::NarwendProcess daemon;
    Conn pub(daemon.Start(daemonPath.c_str()) ? daemon.GetPort() : 0);
    if (!pub.Ok() || !Publish(pub, 100000)) return 1;
    for (int i = 0; i < 5; i++) {
      const std::string kind(only);
      std::map<int, ThreadTime> selfBefore, daemonBefore, selfAfter, daemonAfter;
      int64 t0 = 0, wall = 0;
      _atRunStart = [&] {
        selfBefore = ThreadTimes(getpid());
        daemonBefore = ThreadTimes(daemon.GetPid());
        _firstResultAt = 0;
        t0 = NowMicros();
      };
      _atRunEnd = [&] {
        wall = NowMicros() - t0;
        selfAfter = ThreadTimes(getpid());
        daemonAfter = ThreadTimes(daemon.GetPid());
      };
      const double r = (kind == "bare")       ? BareRun(daemon.GetPort(), 100000)
                       : (kind == "barekeep") ? BareRun(daemon.GetPort(), 100000, true)
                       : (kind == "link") ? LinkRun(daemon.GetPort(), 100000)
                                          : ClientRun(daemon.GetPort(), 100000);
      printf("%s %.0f res/s, first result after %.1f of %.1f ms\n", only, r, (_firstResultAt - t0) / 1000.0,
             wall / 1000.0);
      PrintBusy("bench", selfBefore, selfAfter, wall);
      PrintBusy("narwend", daemonBefore, daemonAfter, wall);
    }
    return 0;
  }

  printf("server client vs bare socket client: query results from narwend on loopback\n");
  printf("%9s %12s %12s %12s %13s %13s %5s\n", "nodes", "bare res/s", "link res/s", "client res/s",
         "client/bare", "client/link", "runs");
  for (uint32 n : {1000u, 10000u, 100000u}) {
    clienttest::NarwendProcess daemon;
    if (!daemon.Start(daemonPath.c_str())) {
      fprintf(stderr, "cannot start %s\n", daemonPath.c_str());
      return 1;
    }
    const uint16 port = daemon.GetPort();
    Conn pub(port);
    if (!pub.Ok() || !Publish(pub, n)) {
      fprintf(stderr, "cannot publish %u nodes\n", n);
      return 1;
    }
    // Nine pairs at every size: the machine's speed drifts between runs, and a median of
    // five pairs still moved by a fifth from one invocation to the next.
    const int runs = 9;
    std::vector<double> bare, link, cli, ratios, linkRatios;
    for (int i = 0; i < runs; i++) {
      // Alternate the order, so that none always meets a warmer server.
      double b, l, c;
      if (i % 2 == 0) {
        b = BareRun(port, n);
        l = LinkRun(port, n);
        c = ClientRun(port, n);
      } else {
        c = ClientRun(port, n);
        l = LinkRun(port, n);
        b = BareRun(port, n);
      }
      if (b <= 0 || l <= 0 || c <= 0) {
        fprintf(stderr, "run %d for %u nodes failed (bare %.0f, link %.0f, client %.0f)\n", i, n, b, l, c);
        return 1;
      }
      bare.push_back(b);
      link.push_back(l);
      cli.push_back(c);
      ratios.push_back(c / b);
      linkRatios.push_back(c / l);
    }
    auto median = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return v[v.size() / 2];
    };
    printf("%9u %12.0f %12.0f %12.0f %13.3f %13.3f %5d\n", n, median(bare), median(link), median(cli),
           median(ratios), median(linkRatios), runs);
    printf("          narwend peak RSS %ld KiB\n", daemon.GetPeakRssKiB());
  }
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  printf("bench process peak RSS %ld KiB\n", ru.ru_maxrss);
  return 0;
}
