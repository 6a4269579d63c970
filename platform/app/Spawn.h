// Starting helper programs (launch handlers, the sound command, the folder opener): always
// directly with an argument vector, never through a shell, so no outside text is ever parsed
// as a command line. The caller never waits: each child is reaped by a thread of its own.
#ifndef PLATFORM_APP_SPAWN_H
#define PLATFORM_APP_SPAWN_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/support/SupportDefs.h"

namespace platform {

// Starts `program` (an absolute path) with `args` as argv[1...]. The child inherits no
// descriptor above stderr. B_ENTRY_NOT_FOUND when the program does not exist, B_ERROR when it
// cannot be started; `pid` receives the child's process id.
status_t SpawnProgram(const std::string& program, const std::vector<std::string>& args,
                      pid_t* pid = NULL);

// The absolute path of `name`: itself when it holds a '/', else the first executable of that
// name on PATH; "" when there is none.
std::string FindProgram(const char* name);

namespace testing {
// Returns once every child started so far has ended and been reaped.
void WaitForSpawnedPrograms();
}  // namespace testing

}  // namespace platform

#endif
