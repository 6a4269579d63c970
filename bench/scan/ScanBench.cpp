// Share publishing speed against the built narwend (found beside this program): a share of
// N files in N/100 folders (N = 1,000, 10,000, 100,000) is published with a full scan, and
//  - files scanned per second (from the start of the scan to its completion notice) beside
//    `find <share> -printf '%s %p\n'` over the same tree, runs alternating, median ratio;
//  - the time from the start of the scan until a second client, subscribed to every file,
//    holds the last record.
// The trees are made under the temporary folder and removed at the end.
// Run without arguments; optional: the number of pairs per size (default 5), then the sizes to
// run instead of the three above.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "narwen/system/SetupSystem.h"
#include "tests/application/client/ShareHarness.h"

using namespace clienttest;
using namespace sharetest;

namespace {

// An observer's window that only counts the records it is given.
class CountingWindow : public RecordingShareWindow {
 public:
  std::atomic<uint32> records{0};
  void PutResult(const char *, const char *, bool, const narwen::MessageRef &) override { records++; }
  void RemoveResult(const char *, const char *) override {}
};

struct CountingPeer {
  CountingWindow window;
  SharingClient *client = NULL;
};

bool MakeTree(const std::string &root, int files) {
  if (mkdir(root.c_str(), 0755) != 0) return false;
  for (int d = 0; d < files / 100; d++) {
    const std::string dir = root + "/d" + std::to_string(d);
    if (mkdir(dir.c_str(), 0755) != 0) return false;
    for (int f = 0; f < 100; f++) {
      const std::string path = dir + "/file" + std::to_string(d) + "_" + std::to_string(f) + ".mp3";
      int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0644);
      if (fd < 0) return false;
      const std::string content = "data " + path;
      const bool ok = write(fd, content.data(), content.size()) == (ssize_t)content.size();
      close(fd);
      if (!ok) return false;
    }
  }
  return true;
}

double RunFind(const std::string &root) {
  const int64 t0 = NowMicros();
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    execlp("find", "find", root.c_str(), "-printf", "%s %p\n", (char *)NULL);
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (pid < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return (NowMicros() - t0) / 1e6;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
  const int pairs = (argc > 1) ? std::max(1, atoi(argv[1])) : 5;
  narwen::CompleteSetupSystem setup(false);
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  std::string server = (n > 0) ? std::string(exe, n) : std::string();
  server = server.substr(0, server.rfind('/') + 1) + "narwend";
  NarwendProcess narwend;
  if (!narwend.Start(server.c_str())) {
    fprintf(stderr, "cannot start %s\n", server.c_str());
    return 1;
  }
  const char *tmp = getenv("TMPDIR");
  const std::string base =
      std::string((tmp && tmp[0] == '/') ? tmp : "/tmp") + "/kelvara-scan-bench-" + std::to_string(getpid());
  if (mkdir(base.c_str(), 0755) != 0) return 1;

  printf("scan helper threads: %d\n", (int)kelvara::ShareScanPool::GetDefaultWorkerCount());
  printf("%8s %12s %12s %8s %14s\n", "files", "scan files/s", "find files/s", "ratio", "last record s");
  int rc = 0;
  std::vector<int> sizes;
  for (int i = 2; i < argc; i++)
    if (atoi(argv[i]) >= 100) sizes.push_back(atoi(argv[i]) / 100 * 100);
  if (sizes.empty()) sizes = {1000, 10000, 100000};
  for (int files : sizes) {
    const std::string share = base + "/shared" + std::to_string(files);
    if (!MakeTree(share, files)) {
      fprintf(stderr, "cannot make the tree under %s\n", share.c_str());
      rc = 1;
      break;
    }
    ShareHarness h;
    Peer &sharer = h.AddPeer(share);
    CountingPeer observer;
    h.Do([&] {
      observer.client = new SharingClient(&observer.window, BDirectory(base.c_str()), 7000);
      h.GetLooper()->AddHandler(observer.client);
    });
    if (!h.Connect(sharer, narwend.GetPort()) || !h.Connect(observer.client, narwend.GetPort())) {
      fprintf(stderr, "cannot connect\n");
      rc = 1;
      break;
    }
    h.Do([&] { observer.client->StartQuery("*", "*"); });
    (void)RunFind(share);  // warms the folder caches for both
    std::vector<double> ratios, scanRates, findRates, lastRecord;
    for (int i = 0; i < pairs && rc == 0; i++) {
      observer.window.records = 0;
      // The test link would keep a copy of everything sent, which is not the client's memory.
      h.Do([&] {
        sharer.client->GetLink()->ClearSent();
        sharer.client->GetLink()->SetKeepSent(false);
      });
      const size_t done = sharer.window.Count("SharesScanComplete");
      const int64 t0 = NowMicros();
      h.Do([&] { sharer.client->ReuploadFiles(0); });
      if (!h.WaitForScan(sharer, done + 1)) rc = 1;
      // Timed by the notice itself, not by when the wait above next looked.
      const double scan = (sharer.window.lastScanCompleteMicros.load() - t0) / 1e6;
      if (!WaitUntil([&] { return observer.window.records >= (uint32)files; }, 300000)) rc = 1;
      const double all = (NowMicros() - t0) / 1e6;
      const double find = RunFind(share);
      if (rc != 0 || find <= 0) {
        fprintf(stderr, "run failed\n");
        rc = 1;
        break;
      }
      scanRates.push_back(files / scan);
      findRates.push_back(files / find);
      ratios.push_back(find / scan);
      lastRecord.push_back(all);
    }
    if (rc == 0) {
      printf("%8d %12.0f %12.0f %7.3fx %14.3f\n", files, Median(scanRates), Median(findRates), Median(ratios),
             Median(lastRecord));
      fflush(stdout);
    }
    h.Do([&] {
      h.GetLooper()->RemoveHandler(observer.client);
      delete observer.client;
    });
  }
  const std::string rm = "rm -rf '" + base + "'";
  if (system(rm.c_str()) != 0) fprintf(stderr, "could not remove %s\n", base.c_str());
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  printf("peak RSS %ld KiB\n", ru.ru_maxrss);
  return rc;
}
