// Helpers of the X clipboard tests: run a fixed shell command and read its output, and wait
// until be_clipboard holds a text that another X program (xclip) offered.
#ifndef TESTS_PLATFORM_INTERFACE_XCLIPBOARD_H
#define TESTS_PLATFORM_INTERFACE_XCLIPBOARD_H

#include <stdio.h>
#include <unistd.h>

#include <string>

#include "platform/app/Clipboard.h"
#include "platform/interface/display/ClipboardBridge.h"
#include "platform/kernel/OS.h"

namespace itest {

inline std::string ShellOutput(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == NULL) return std::string();
  std::string out;
  char buffer[256];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// xclip takes the selection from a background process of its own, possibly after the command
// that started it has returned, so the bridge is synced until the text arrives (5 s at most).
inline bool WaitForClipboardText(const std::string& expected) {
  bigtime_t end = system_time() + 5000000;
  for (;;) {
    platform::testing::SyncClipboardBridge();
    if (platform::testing::ClipboardText() == expected) return true;
    if (system_time() > end) return false;
    usleep(10000);
  }
}

}  // namespace itest

#endif
