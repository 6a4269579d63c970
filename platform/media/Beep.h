// System sounds: named events the program registers and plays. Each played name is recorded
// (in order, registered or not). A sound is heard only through a command the user configures:
// the environment variable KELVARA_BEEP_COMMAND names a program that is started with the event
// name as its one argument (directly, never through a shell, and never waited for). There is
// none by default.
#ifndef PLATFORM_MEDIA_BEEP_H
#define PLATFORM_MEDIA_BEEP_H

#include <string>
#include <vector>

#include "platform/support/SupportDefs.h"

#define KELVARA_BEEP_COMMAND_VARIABLE "KELVARA_BEEP_COMMAND"

// Registers a sound event; registering a name again keeps its first place. B_BAD_VALUE for a
// NULL or empty name.
status_t add_system_beep_event(const char* name, uint32 flags = 0);
// Plays the event `name`. B_BAD_VALUE for NULL (nothing recorded). Starting the command is the
// only work done on the caller's thread; a command that cannot be started is not an error of
// the sound itself (the name is recorded either way).
status_t system_beep(const char* name);

namespace platform {
namespace testing {
std::vector<std::string> RegisteredBeepEvents();
std::vector<std::string> PlayedBeeps();
void ClearBeeps();  // forgets the registered and the played names
}  // namespace testing
}  // namespace platform

#endif
