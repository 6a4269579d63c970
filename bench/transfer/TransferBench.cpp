// One file from a sharer to a downloader over loopback, each side in a process of its own with
// its window looper and real link thread, beside two anchors measured in the same run, taking
// turns: socat moving the same bytes in bulk, and an 8 KiB send-and-wait-for-ack loop (one
// chunk in flight, as the transfer protocol keeps it). Counters: MB/s of each, the median
// ratios, and the peak RSS of the sharer's and the downloader's process. A second benchmark
// runs 20 transfers at once.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "application/client/ShareFileTransfer.h"
#include "narwen/system/SetupSystem.h"
#include "platform/app/Looper.h"
#include "tests/application/client/TransferTestUtil.h"

using kelvara::ShareFileTransfer;

namespace {

const uint32 _LOOPBACK = 0x7F000001;

// Monotonic, so setting the system clock during a run cannot distort a difference of two readings.
double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Linux gives ru_maxrss in KiB. It is a high-water mark for the whole life of the process and
// never falls, so a small run after a large one still shows the large one's peak.
double PeakRssMB() {
  rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss / 1024.0;
}

// Takes its own copy because sorting reorders it. An even count gives the upper of the two middle
// values: {1, 2, 3, 4} picks index 2, which is 3.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

using transfertest::WindowLooper;

// Port 0 in the zeroed address makes the kernel pick a free port, which getsockname reads back for
// the caller. The backlog of 64 leaves room for twenty downloaders to connect before the first
// accept.
int ListenLoopback(uint16 &port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  if (bind(fd, (sockaddr *)&a, sizeof(a)) != 0 || listen(fd, 64) != 0 || getsockname(fd, (sockaddr *)&a, &len) != 0)
    return -1;
  port = ntohs(a.sin_port);
  return fd;
}

// The folder is made on the first call and kept for the life of the process. RunTransfers calls
// this before it forks, so the child inherits the same path instead of making its own.
std::string TempRoot() {
  static std::string root;
  if (root.empty()) {
    char templ[] = "/tmp/kelvara-transfer-bench-XXXXXX";
    if (mkdtemp(templ) == NULL) abort();
    root = templ;
  }
  return root;
}

// The shared file of a given size (made once, filled with a pattern so that nothing is sparse).
std::string SharedFile(int64 size, int index) {
  const std::string path = TempRoot() + "/share-" + std::to_string(size) + "-" + std::to_string(index);
  struct stat st;
  // A file of the right length from an earlier round is reused; one cut short fails the size test
  // and is written again.
  if (stat(path.c_str(), &st) == 0 && st.st_size == size) return path;
  FILE *f = fopen(path.c_str(), "wb");
  std::vector<char> buf(1 << 20);
  for (size_t i = 0; i < buf.size(); i++) buf[i] = (char)(i * 131 + index);
  for (int64 left = size; left > 0;) {
    const size_t n = (size_t)std::min<int64>(left, (int64)buf.size());
    fwrite(buf.data(), 1, n, f);
    left -= n;
  }
  fclose(f);
  return path;
}

struct TransferResult {
  double seconds;
  double sharerRssMB;
  double downloaderRssMB;
};

// n transfers of one file each, sharer in this process, downloaders in a child process.
TransferResult RunTransfers(int64 size, int n) {
  std::vector<std::string> files;
  for (int i = 0; i < n; i++) files.push_back(SharedFile(size, i));
  const std::string downloads = TempRoot() + "/downloads";
  // Emptied for each run, so that no download meets a file left by the round before.
  if (system(("rm -rf '" + downloads + "' && mkdir -p '" + downloads + "'").c_str()) != 0) abort();
  uint16 port = 0;
  // Listening starts before the fork: the child knows the port, and its connections queue until
  // the parent accepts them.
  const int lfd = ListenLoopback(port);
  int pipefd[2];
  if (pipe(pipefd) != 0) abort();
  const double t0 = Now();
  // Forked before either side makes its looper for this run, since fork carries only the calling
  // thread into the child.
  const pid_t child = fork();
  if (child == 0) {
    close(lfd);
    narwen::CompleteSetupSystem css(false);
    WindowLooper *win = new WindowLooper;
    for (int i = 0; i < n; i++) {
      // The callback holds i by reference, so it has to run before the loop moves on.
      win->NewSession(downloads, 0, 0, false, [&](ShareFileTransfer *s) {
        s->AddRequestedFileName(("f" + std::to_string(i)).c_str(), 0, "", NULL);
        s->InitConnectSession("127.0.0.1", port, _LOOPBACK, "100");
        s->BeginTransfer();
      });
    }
    // Leaving without a write closes the pipe's last write end, so the parent's read comes back
    // short and it aborts instead of waiting.
    if (!win->WaitForEnds(n)) _exit(2);
    win->Stop();
    const double rss = PeakRssMB();
    if (write(pipefd[1], &rss, sizeof(rss)) != sizeof(rss)) _exit(1);
    // _exit skips the exit handlers and the buffered output that the child inherited from the
    // parent.
    _exit(0);
  }
  // The parent must drop its own write end, or the read below would never see end of file if the
  // child died.
  close(pipefd[1]);
  TransferResult r;
  {
    narwen::CompleteSetupSystem css(false);
    WindowLooper *win = new WindowLooper;
    for (int i = 0; i < n; i++) win->sharedFiles["f" + std::to_string(i)] = files[i];
    for (int i = 0; i < n; i++) {
      const int fd = accept(lfd, NULL, NULL);
      win->NewSession(TempRoot(), 0, 0, true, [&](ShareFileTransfer *s) {
        s->InitSocketUploadSession(fd, _LOOPBACK, false);
        s->BeginTransfer();
      });
    }
    close(lfd);
    double childRss = 0;
    // Blocks until the downloader reports its peak, which it does after all its transfers have
    // ended. The time therefore runs from before the fork to that report, process start-up
    // included, but not the sharer's own shutdown.
    if (read(pipefd[0], &childRss, sizeof(childRss)) != sizeof(childRss)) abort();
    r.seconds = Now() - t0;
    (void)win->WaitForEnds(n);
    win->Stop();
    int status;
    waitpid(child, &status, 0);
    close(pipefd[0]);
    r.downloaderRssMB = childRss;
    r.sharerRssMB = PeakRssMB();
  }
  return r;
}

// socat moving the same bytes in bulk over loopback.
double SocatSeconds(int64 bytes) {
  uint16 port = 0;
  // Opened only to learn a free port number, then closed so that socat can bind it.
  int probe = ListenLoopback(port);
  close(probe);
  const std::string p = std::to_string(port);
  const std::string listen = "socat -u -b65536 TCP-LISTEN:" + p + ",bind=127.0.0.1,reuseaddr /dev/null &";
  if (system(listen.c_str()) != 0) return -1;
  // The shell returns as soon as socat is in the background, hence the polling, with up to 200
  // sleeps of 10 ms. It asks ss instead of trying to connect, because this socat serves a single
  // connection and a trial one would use it up.
  for (int i = 0; i < 200; i++) {  // until it listens
    if (system(("ss -Hltn 'sport = :" + p + "' | grep -q .").c_str()) == 0) break;
    usleep(10000);
  }
  const double t0 = Now();
  const std::string send = "socat -u -b65536 /dev/zero,readbytes=" + std::to_string(bytes) + " TCP:127.0.0.1:" + p;
  if (system(send.c_str()) != 0) return -1;
  return Now() - t0;
}

// 8 KiB chunks, each answered by a 4-byte ack before the next goes.
double AckLoopSeconds(int64 bytes) {
  uint16 port = 0;
  const int lfd = ListenLoopback(port);
  std::thread receiver([&] {
    const int fd = accept(lfd, NULL, NULL);
    std::vector<char> buf(8192);
    int64 got = 0;
    while (got < bytes) {
      int64 chunk = 0;
      // recv may return part of a chunk, so the pieces are gathered until 8192 bytes or the end of
      // the data. 10 MiB makes 1280 chunks, each costing one round trip.
      while (chunk < 8192 && got + chunk < bytes) {
        const ssize_t r = recv(fd, buf.data(), (size_t)std::min<int64>(8192 - chunk, bytes - got - chunk), 0);
        if (r <= 0) break;
        chunk += r;
      }
      got += chunk;
      const uint32 ack = 1;
      if (send(fd, &ack, 4, 0) != 4) break;
    }
    close(fd);
  });
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  const int one = 1;
  // Without this, Nagle's algorithm could hold back a small send while earlier bytes are
  // unacknowledged, and the loop would measure that delay.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  connect(fd, (sockaddr *)&a, sizeof(a));
  std::vector<char> buf(8192, 'x');
  const double t0 = Now();
  for (int64 sent = 0; sent < bytes;) {
    const size_t n = (size_t)std::min<int64>(8192, bytes - sent);
    if (send(fd, buf.data(), n, 0) != (ssize_t)n) break;
    sent += n;
    uint32 ack;
    if (recv(fd, &ack, 4, MSG_WAITALL) != 4) break;
  }
  const double s = Now() - t0;
  close(fd);
  // The thread uses this function's locals by reference, so it must end before they go and before
  // the listening socket is closed.
  receiver.join();
  close(lfd);
  return s;
}

void BM_TransferOneFile(benchmark::State &state) {
  const int64 size = state.range(0);
  const int rounds = 3;
  std::vector<double> mine, bulk, ack, rBulk, rAck;
  TransferResult last = {0, 0, 0};
  for (auto _ : state) {
    for (int i = 0; i < rounds; i++) {
      const TransferResult t = RunTransfers(size, 1);
      const double s = SocatSeconds(size);
      const double a = AckLoopSeconds(size);
      // Decimal megabytes: 10 MiB in 0.1 s is 10485760 / 1e6 / 0.1, about 104.9 MB/s.
      const double mbT = size / 1e6 / t.seconds, mbS = size / 1e6 / s, mbA = size / 1e6 / a;
      mine.push_back(mbT);
      bulk.push_back(mbS);
      ack.push_back(mbA);
      // Ratios are taken within a round, where the three ran close together, and the median comes
      // afterwards; it need not equal the ratio of the median speeds.
      rBulk.push_back(mbT / mbS);
      rAck.push_back(mbT / mbA);
      last.sharerRssMB = std::max(last.sharerRssMB, t.sharerRssMB);
      last.downloaderRssMB = std::max(last.downloaderRssMB, t.downloaderRssMB);
      state.SetIterationTime(t.seconds);
    }
  }
  state.counters["transfer_MBps"] = Median(mine);
  state.counters["socat_bulk_MBps"] = Median(bulk);
  state.counters["ack_loop_MBps"] = Median(ack);
  state.counters["ratio_vs_bulk"] = Median(rBulk);
  state.counters["ratio_vs_ack"] = Median(rAck);
  state.counters["sharer_peak_rss_MB"] = last.sharerRssMB;
  state.counters["downloader_peak_rss_MB"] = last.downloaderRssMB;
}

void BM_TwentyTransfersAtOnce(benchmark::State &state) {
  const int64 size = state.range(0);
  std::vector<double> mine;
  TransferResult last = {0, 0, 0};
  for (auto _ : state) {
    const TransferResult t = RunTransfers(size, 20);
    // The combined rate of all twenty: at 50 MiB each, 1048.6 MB divided by the time until the
    // last one ends.
    mine.push_back(20 * size / 1e6 / t.seconds);
    last = t;
    state.SetIterationTime(t.seconds);
  }
  state.counters["total_MBps"] = Median(mine);
  state.counters["sharer_peak_rss_MB"] = last.sharerRssMB;
  state.counters["downloader_peak_rss_MB"] = last.downloaderRssMB;
}

}  // namespace

// 10 MiB, 100 MiB and 1 GiB: how the cost grows with the size.
BENCHMARK(BM_TransferOneFile)->Arg(10 << 20)->Arg(100 << 20)->Arg(1 << 30)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwentyTransfersAtOnce)->Arg(50 << 20)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
  // A send to a closed peer then returns an error, which the ack loop checks for, instead of
  // killing the process. Forked children inherit the setting.
  signal(SIGPIPE, SIG_IGN);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (system(("rm -rf '" + TempRoot() + "'").c_str()) != 0) return 1;
  return 0;
}
