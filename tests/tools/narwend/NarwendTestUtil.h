// Running the built narwend from a test: a free port, the process with its standard output
// collected by a thread of its own (a log that nobody reads would fill the pipe and stop the
// server), and its peak memory.
#ifndef TESTS_TOOLS_NARWEND_NARWENDTESTUTIL_H
#define TESTS_TOOLS_NARWEND_NARWENDTESTUTIL_H

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/FreePort.h"

extern char **environ;

namespace narwendtest {

using testsupport::PickFreePort;

// Runs narwend with the arguments; its standard output is read through a pipe.
class Narwend {
 public:
  Narwend() : _pid(-1), _out(-1), _eof(false) {}
  ~Narwend() {
    if (_pid > 0) {
      ::kill(_pid, SIGKILL);
      (void)::waitpid(_pid, NULL, 0);
    }
    if (_reader.joinable()) _reader.join();
    if (_out >= 0) ::close(_out);
  }
  bool Start(const std::vector<std::string> &args) {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(NARWEND_PATH));
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(NULL);
    const int r = posix_spawn(&_pid, NARWEND_PATH, &fa, NULL, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    _out = fds[0];
    if (r != 0) {
      _pid = -1;
      return false;
    }
    _reader = std::thread([this]() { ReadAll(); });
    return true;
  }
  // The next line of output, or "" when none comes in time.
  std::string ReadLine(int maxMillis = 10000) {
    std::unique_lock<std::mutex> g(_lock);
    _cv.wait_for(g, std::chrono::milliseconds(maxMillis), [this]() { return !_pending.empty() || _eof; });
    if (_pending.empty()) return "";
    std::string l = _pending.front();
    _pending.pop_front();
    return l;
  }
  // How many lines so far contain the text.
  int CountLines(const char *text) const {
    std::lock_guard<std::mutex> g(_lock);
    return CountLinesLocked(text);
  }
  // The same, once at least `atLeast` lines contain it or the limit passed (the log arrives
  // through a pipe, a moment after what it reports).
  int WaitForLines(const char *text, int atLeast, int maxMillis = 10000) {
    std::unique_lock<std::mutex> g(_lock);
    _cv.wait_for(g, std::chrono::milliseconds(maxMillis),
                 [&]() { return _eof || CountLinesLocked(text) >= atLeast; });
    return CountLinesLocked(text);
  }
  // The highest resident memory of the process so far, in KiB (0 when unknown).
  long GetPeakRssKiB() const {
    if (_pid <= 0) return 0;
    char path[64];
    snprintf(path, sizeof(path), "/proc/%d/status", (int)_pid);
    FILE *f = fopen(path, "r");
    if (f == NULL) return 0;
    char line[256];
    long kib = 0;
    while (fgets(line, sizeof(line), f))
      if (strncmp(line, "VmHWM:", 6) == 0) kib = atol(line + 6);
    fclose(f);
    return kib;
  }
  // The exit status after a signal, or -1 when it does not exit in time.
  int StopWith(int sig, int maxMillis = 10000) {
    if (_pid <= 0) return -1;
    ::kill(_pid, sig);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMillis);
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      const pid_t r = ::waitpid(_pid, &status, WNOHANG);
      if (r == _pid) {
        _pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

 private:
  int CountLinesLocked(const char *text) const {
    int n = 0;
    for (const std::string &l : _all)
      if (l.find(text) != std::string::npos) n++;
    return n;
  }
  void ReadAll() {
    std::string line;
    char buf[4096];
    while (true) {
      const ssize_t n = ::read(_out, buf, sizeof(buf));
      if (n <= 0) break;
      std::lock_guard<std::mutex> g(_lock);
      for (ssize_t i = 0; i < n; i++) {
        if (buf[i] != '\n') {
          line += buf[i];
          continue;
        }
        _pending.push_back(line);
        _all.push_back(line);
        line.clear();
      }
      _cv.notify_all();
    }
    std::lock_guard<std::mutex> g(_lock);
    _eof = true;
    _cv.notify_all();
  }

  pid_t _pid;
  int _out;
  std::thread _reader;
  mutable std::mutex _lock;
  std::condition_variable _cv;
  std::deque<std::string> _pending;
  std::vector<std::string> _all;
  bool _eof;
};

}  // namespace narwendtest

#endif
