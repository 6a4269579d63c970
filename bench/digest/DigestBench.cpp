// File digest speed: HashFileMD5 over a file held in the page cache, beside md5sum over the
// same file in the same run. Runs alternate (ours, theirs, ours, ...) and the ratio printed is
// the median of the per-pair ratios, at 10 MiB, 100 MiB and 1 GiB. The digest cache attribute
// is removed before each of our runs, so every run reads and hashes the whole file.
// Run without arguments; optional: the number of pairs per size (default 5).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "application/client/HashFileMD5.h"
#include "application/client/MD5.h"
#include "platform/storage/Node.h"

using namespace kelvara;

static double _Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

static bool _MakeFile(const std::string &path, int64 bytes) {
  FILE *f = fopen(path.c_str(), "wb");
  if (f == NULL) return false;
  std::vector<char> block(1 << 20);
  uint32 x = 12345;
  for (char &c : block) {
    x = x * 1103515245 + 12345;
    c = (char)(x >> 16);
  }
  for (int64 done = 0; done < bytes; done += (int64)block.size()) {
    block[0] = (char)done;
    if (fwrite(block.data(), 1, block.size(), f) != block.size()) {
      fclose(f);
      return false;
    }
  }
  return fclose(f) == 0;
}

static double _OurRun(const std::string &path, std::string &hexOut) {
  (void)BNode(path.c_str()).RemoveAttr(KELVARA_HASH_ATTR_NAME);
  const double t0 = _Now();
  int64 size = 0, hashed = 0;
  uint8 digest[MD5_DIGEST_SIZE];
  if (HashFileMD5(BEntry(path.c_str()), size, 0, hashed, digest) != B_OK) return -1;
  const double t = _Now() - t0;
  char hex[33];
  for (int i = 0; i < 16; i++) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  hexOut = hex;
  return t;
}

// md5sum through fork/exec (no shell), its output read from a pipe.
static double _TheirRun(const std::string &path, std::string &hexOut) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const double t0 = _Now();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    execlp("md5sum", "md5sum", path.c_str(), (char *)NULL);
    _exit(127);
  }
  close(fds[1]);
  char buf[256] = {0};
  ssize_t n = read(fds[0], buf, sizeof(buf) - 1);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  const double t = _Now() - t0;
  if (pid < 0 || n < 32 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  hexOut.assign(buf, 32);
  return t;
}

int main(int argc, char **argv) {
  const int pairs = (argc > 1) ? std::max(1, atoi(argv[1])) : 5;
  const char *tmp = getenv("TMPDIR");
  const std::string path = std::string((tmp && tmp[0] == '/') ? tmp : "/tmp") + "/kelvara-digest-bench-" +
                           std::to_string(getpid());
  printf("%-8s %12s %12s %8s\n", "size", "ours MB/s", "md5sum MB/s", "ratio");
  int rc = 0;
  for (int64 mib : {10, 100, 1024}) {
    const int64 bytes = mib << 20;
    if (!_MakeFile(path, bytes)) {
      fprintf(stderr, "cannot write %s\n", path.c_str());
      rc = 1;
      break;
    }
    std::string ours, theirs;
    (void)_TheirRun(path, theirs);  // warms the page cache
    std::vector<double> ratios, oursT, theirsT;
    for (int i = 0; i < pairs; i++) {
      const double a = _OurRun(path, ours);
      const double b = _TheirRun(path, theirs);
      if (a <= 0 || b <= 0 || ours != theirs) {
        fprintf(stderr, "run failed or digests differ (%s vs %s)\n", ours.c_str(), theirs.c_str());
        rc = 1;
        break;
      }
      oursT.push_back(a);
      theirsT.push_back(b);
      ratios.push_back(b / a);  // above 1: we are faster
    }
    if (rc != 0) break;
    std::sort(ratios.begin(), ratios.end());
    std::sort(oursT.begin(), oursT.end());
    std::sort(theirsT.begin(), theirsT.end());
    const double mb = (double)bytes / 1e6;
    printf("%5lld MiB %12.0f %12.0f %7.3fx\n", (long long)mib, mb / oursT[oursT.size() / 2],
           mb / theirsT[theirsT.size() / 2], ratios[ratios.size() / 2]);
  }
  unlink(path.c_str());
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  printf("peak RSS %ld KiB\n", ru.ru_maxrss);
  return rc;
}
