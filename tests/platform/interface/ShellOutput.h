// Runs a shell command (the tests' own fixed commands, never outside text) and returns what it
// printed on its standard output.
#ifndef TESTS_PLATFORM_INTERFACE_SHELLOUTPUT_H
#define TESTS_PLATFORM_INTERFACE_SHELLOUTPUT_H

#include <stdio.h>

#include <string>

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

}  // namespace itest

#endif
