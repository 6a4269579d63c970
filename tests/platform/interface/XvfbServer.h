// A private X server for tests: Xvfb on the first free display number from 90 up, stopped
// when the object goes. Run() executes a shell command against it and returns its output.
#ifndef TESTS_PLATFORM_INTERFACE_XVFBSERVER_H
#define TESTS_PLATFORM_INTERFACE_XVFBSERVER_H

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

class XvfbServer {
 public:
  ~XvfbServer() { Stop(); }

  static bool HasProgram(const char* name) {
    std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return system(command.c_str()) == 0;
  }

  // Starts the server and waits (through -displayfd) until it accepts clients.
  bool Start() {
    if (!HasProgram("Xvfb")) return false;
    for (int number = 90; number < 190; number++) {
      std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
      struct stat st;
      if (stat(lock.c_str(), &st) == 0) continue;
      int fds[2];
      if (pipe(fds) != 0) return false;
      pid_t pid = fork();
      if (pid == 0) {
        close(fds[0]);
        std::string display = ":" + std::to_string(number);
        std::string fd = std::to_string(fds[1]);
        freopen("/dev/null", "w", stderr);
        execlp("Xvfb", "Xvfb", display.c_str(), "-screen", "0", "1024x768x24", "-nolisten",
               "tcp", "-displayfd", fd.c_str(), (char*)NULL);
        _exit(127);
      }
      close(fds[1]);
      char buffer[16] = {0};
      ssize_t got = read(fds[0], buffer, sizeof(buffer) - 1);
      close(fds[0]);
      if (got > 0) {
        fPid = pid;
        fName = ":" + std::to_string(number);
        return true;
      }
      int status;
      waitpid(pid, &status, 0);  // lost the race for this number: try the next
    }
    return false;
  }

  void Stop() {
    if (fPid <= 0) return;
    kill(fPid, SIGTERM);
    int status;
    waitpid(fPid, &status, 0);
    fPid = -1;
  }

  const std::string& Name() const { return fName; }

  std::string Run(const std::string& command) const {
    std::string full = "export DISPLAY=" + fName + "; " + command;
    FILE* pipe = popen(full.c_str(), "r");
    if (pipe == NULL) return std::string();
    std::string out;
    char buffer[256];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
  }

 private:
  pid_t fPid = -1;
  std::string fName;
};

#endif
