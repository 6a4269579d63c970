// Starts a private Xvfb for a test or a benchmark: the server picks a free display number
// itself (-displayfd) and reports it once it accepts connections, so nothing waits on a guess.
#ifndef TESTS_PLATFORM_INTERFACE_XVFBSERVER_H
#define TESTS_PLATFORM_INTERFACE_XVFBSERVER_H

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace itest {

// Runs a program (no shell) and waits for it; its exit status, or -1.
inline int RunProgram(const std::vector<std::string>& argv) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(NULL);
    int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) {
      dup2(devnull, 1);
      dup2(devnull, 2);
    }
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool ProgramExists(const char* name) {
  const char* path = getenv("PATH");
  std::string p = path != NULL ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    std::string candidate = p.substr(start, end - start) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

class XvfbServer {
 public:
  ~XvfbServer() { Stop(); }

  // Starts the server; false with a reason when Xvfb is missing or does not come up.
  bool Start(std::string* why, const char* screen = "1024x768x24") {
    if (!ProgramExists("Xvfb")) {
      *why = "Xvfb is not installed";
      return false;
    }
    int fds[2];
    if (pipe(fds) != 0) {
      *why = "no pipe";
      return false;
    }
    fPid = fork();
    if (fPid < 0) {
      *why = "fork failed";
      return false;
    }
    if (fPid == 0) {
      close(fds[0]);
      int devnull = open("/dev/null", O_WRONLY);
      if (devnull >= 0) dup2(devnull, 2);
      std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten",
             "tcp", "-noreset", (char*)NULL);
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) {
      *why = "Xvfb did not start";
      Stop();
      return false;
    }
    fDisplay = ":" + number;
    return true;
  }

  void Stop() {
    if (fPid > 0) {
      kill(fPid, SIGTERM);
      waitpid(fPid, NULL, 0);
      fPid = -1;
    }
  }

  const std::string& Display() const { return fDisplay; }

 private:
  pid_t fPid = -1;
  std::string fDisplay;
};

}  // namespace itest

#endif
