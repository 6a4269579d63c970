// The built narwend on a free loopback port, for the client tests and the client benchmark
// (so no test framework here). Killed when the object goes.
#ifndef TESTS_APPLICATION_CLIENT_NARWENDPROCESS_H
#define TESTS_APPLICATION_CLIENT_NARWENDPROCESS_H

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/kernel/OS.h"
#include "platform/support/SupportDefs.h"

#include "tests/FreePort.h"

extern char **environ;

namespace clienttest {

using testsupport::PickFreePort;

class NarwendProcess {
 public:
  NarwendProcess() : _pid(-1), _port(0) {}
  ~NarwendProcess() { Stop(); }

  // Starts the program at the path and waits (about 10 s at most) until it accepts connections.
  bool Start(const char *path) {
    _port = PickFreePort();
    if (_port == 0) return false;
    const std::string portText = std::to_string(_port);
    std::vector<char *> argv = {const_cast<char *>(path), const_cast<char *>("--port"),
                                const_cast<char *>(portText.c_str()), NULL};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    const int r = posix_spawn(&_pid, path, &fa, NULL, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (r != 0) {
      _pid = -1;
      return false;
    }
    for (int i = 0; i < 10000; i++) {
      if (CanConnect()) return true;
      snooze(1000);
    }
    return false;
  }
  void Stop() {
    if (_pid <= 0) return;
    ::kill(_pid, SIGKILL);
    (void)::waitpid(_pid, NULL, 0);
    _pid = -1;
  }
  uint16 GetPort() const { return _port; }
  pid_t GetPid() const { return _pid; }

  // The program's peak resident set in KiB, -1 when unknown.
  long GetPeakRssKiB() const {
    FILE *f = fopen(("/proc/" + std::to_string(_pid) + "/status").c_str(), "r");
    if (f == NULL) return -1;
    char line[256];
    long kib = -1;
    while (fgets(line, sizeof(line), f)) {
      if (strncmp(line, "VmHWM:", 6) == 0) kib = atol(line + 6);
    }
    fclose(f);
    return kib;
  }

 private:
  bool CanConnect() const {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return false;
    struct sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(_port);
    const bool ok = ::connect(s, (struct sockaddr *)&a, sizeof(a)) == 0;
    ::close(s);
    return ok;
  }

  pid_t _pid;
  uint16 _port;
};

}  // namespace clienttest

#endif
