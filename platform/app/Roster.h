// BRoster (be_roster): which applications run, and starting programs. It exists in every
// process, with or without an application object.
//
// Launching starts a program directly with its arguments (never through a shell):
// - a path ("/...") runs that program;
// - the running application's own signature runs a new process of the same executable;
// - any other signature or MIME type goes to a configured handler command (none by default;
//   platform::testing::SetLaunchHandler), the launch arguments appended to its own;
// - a file (entry_ref) goes to the configured file opener with the path as its argument; the
//   file itself is never run.
// Every call is recorded (platform::testing::RosterLaunches).
#ifndef PLATFORM_APP_ROSTER_H
#define PLATFORM_APP_ROSTER_H

#include <string>
#include <vector>

#include "platform/app/AppDefs.h"
#include "platform/app/Message.h"
#include "platform/kernel/OS.h"
#include "platform/storage/Entry.h"
#include "platform/storage/StorageDefs.h"
#include "platform/support/SupportDefs.h"

typedef int32 port_id;

// Launch flags of app_info.
enum : uint32 {
  B_SINGLE_LAUNCH = 0x0,
  B_MULTIPLE_LAUNCH = 0x1,
  B_EXCLUSIVE_LAUNCH = 0x2,
};

struct app_info {
  app_info() : thread(-1), team(-1), port(-1), flags(0) { signature[0] = '\0'; }

  thread_id thread;
  team_id team;
  port_id port;
  uint32 flags;
  entry_ref ref;  // the executable
  char signature[B_MIME_TYPE_LENGTH];
};

class BRoster {
 public:
  BRoster();
  ~BRoster();

  // True for the running application's own signature and for the file manager; every other
  // signature (the old network server's among them) is not running.
  bool IsRunning(const char* signature) const;
  team_id TeamFor(const char* signature) const;
  status_t GetAppInfo(const char* signature, app_info* info) const;
  status_t GetRunningAppInfo(team_id team, app_info* info) const;

  // `team` receives the new process id.
  status_t Launch(const char* typeOrPath, int argc, const char* const* argv,
                  team_id* team = NULL) const;
  // The arguments are the message's "be:url" strings, then the paths of its "refs".
  status_t Launch(const char* typeOrPath, const BMessage* message = NULL,
                  team_id* team = NULL) const;
  status_t Launch(const entry_ref* ref, const BMessage* message = NULL,
                  team_id* team = NULL) const;
  status_t Launch(const entry_ref* ref, int argc, const char* const* argv,
                  team_id* team = NULL) const;
};

extern const BRoster* be_roster;

namespace platform {
namespace testing {

struct RosterLaunch {
  std::string type;  // signature, MIME type or path; "" for a file launch
  std::vector<std::string> argv;
  std::string refPath;  // the file of a file launch
  bool hasMessage = false;
  BMessage message;
};

std::vector<RosterLaunch> RosterLaunches();
void ClearRosterLaunches();

// The program (command[0], an absolute path) and leading arguments that handle `type`
// (case-insensitive). An empty command removes the handler.
void SetLaunchHandler(const char* type, const std::vector<std::string>& command);
// The program that opens files launched by reference; empty: none.
void SetFileOpener(const std::vector<std::string>& command);
void ClearLaunchHandlers();

}  // namespace testing
}  // namespace platform

#endif
