/*
 * Answers which applications run, knowing just this process and the faked file manager, and starts
 * programs for the Launch overloads. Each overload turns its input into an argument list, records
 * the request, then picks a program by path, configured handler, own signature or file opener and
 * hands it to _Spawn. The records, handlers and opener live in one locked state that the testing
 * functions read and set. The lock is not held while a program starts.
 */
#include "platform/app/Roster.h"

#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "platform/app/Application.h"
#include "platform/app/Messenger.h"
#include "platform/app/Spawn.h"

namespace {

// Orders keys without regard to case, so "Text/Plain" and "text/plain" are one map entry.
struct _CaseLess {
  bool operator()(const std::string& a, const std::string& b) const {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
  }
};

struct _RosterState {
  // Guards the three members below; users take it right after calling _State(), which does not
  // lock.
  std::mutex mutex;
  std::vector<platform::testing::RosterLaunch> launches;
  std::map<std::string, std::vector<std::string>, _CaseLess> handlers;
  std::vector<std::string> fileOpener;
};

_RosterState& _State() {
  // Never deleted, so a launch during static destruction still has its state.
  static _RosterState* state = new _RosterState;
  return *state;
}

void _Record(const platform::testing::RosterLaunch& launch) {
  _RosterState& state = _State();
  std::lock_guard<std::mutex> guard(state.mutex);
  state.launches.push_back(launch);
}

std::vector<std::string> _Args(int argc, const char* const* argv) {
  std::vector<std::string> args;
  // A NULL argv gives an empty list whatever argc says. A NULL entry becomes "" so later arguments
  // keep their place: {"a", NULL, "b"} gives "a", "", "b".
  for (int i = 0; argv != NULL && i < argc; i++) args.push_back(argv[i] ? argv[i] : "");
  return args;
}

std::vector<std::string> _MessageArgs(const BMessage* message) {
  std::vector<std::string> args;
  if (message == NULL) return args;
  const char* url = NULL;
  // Each loop ends at the first index with no item, so a message without these fields adds
  // nothing.
  for (int32 i = 0; message->FindString("be:url", i, &url) == B_OK; i++) args.push_back(url);
  entry_ref ref;
  for (int32 i = 0; message->FindRef("refs", i, &ref) == B_OK; i++) args.push_back(ref.path());
  return args;
}

// Starts `program` with `args` without a shell; the child is reaped in the background.
status_t _Spawn(const std::string& program, const std::vector<std::string>& args, team_id* team) {
  // Demands an absolute path, so a handler command or opener given as a bare name is refused
  // rather than searched for.
  if (program.empty() || program[0] != '/') return B_LAUNCH_FAILED;
  pid_t pid = -1;
  status_t err = platform::SpawnProgram(program, args, &pid);
  // A missing program keeps its own error code; other failures become B_LAUNCH_FAILED. `team` is
  // written only on success.
  if (err != B_OK) return err == B_ENTRY_NOT_FOUND ? err : (status_t)B_LAUNCH_FAILED;
  if (team != NULL) *team = (team_id)pid;
  return B_OK;
}

// The order decides: a path first, then a configured handler, then the own signature. A handler
// set for the application's own signature therefore replaces the new process of this executable.
status_t _LaunchType(const char* typeOrPath, const std::vector<std::string>& args,
                     team_id* team) {
  if (typeOrPath == NULL || typeOrPath[0] == '\0') return B_BAD_VALUE;
  if (typeOrPath[0] == '/') return _Spawn(typeOrPath, args, team);
  // Copied out under the lock and used after its release, so starting the program does not block
  // other users of the state.
  std::vector<std::string> handler;
  {
    _RosterState& state = _State();
    std::lock_guard<std::mutex> guard(state.mutex);
    auto it = state.handlers.find(typeOrPath);
    if (it != state.handlers.end()) handler = it->second;
  }
  if (!handler.empty()) {
    // Entry 0 is the program and the rest are leading arguments: {"/bin/x", "-n"} launched with
    // "u" runs /bin/x with "-n", "u". The emptiness test above is what makes begin() + 1 valid.
    std::vector<std::string> all(handler.begin() + 1, handler.end());
    all.insert(all.end(), args.begin(), args.end());
    return _Spawn(handler[0], all, team);
  }
  std::string own = platform::ApplicationSignature();
  if (!own.empty() && strcasecmp(own.c_str(), typeOrPath) == 0)
    return _Spawn(platform::ExecutablePath(), args, team);
  return B_LAUNCH_FAILED_NO_PREFERRED_APP;
}

status_t _LaunchRef(const entry_ref* ref, const std::vector<std::string>& args,
                    const BMessage* message, team_id* team) {
  if (ref == NULL) return B_BAD_VALUE;
  platform::testing::RosterLaunch launch;
  launch.argv = args;
  launch.refPath = ref->path();
  if (message != NULL) {
    launch.hasMessage = true;
    launch.message = *message;
  }
  // Recorded before an opener is looked for, so a launch that fails for want of one still shows
  // up; a NULL ref does not.
  _Record(launch);
  std::vector<std::string> opener;
  {
    _RosterState& state = _State();
    std::lock_guard<std::mutex> guard(state.mutex);
    opener = state.fileOpener;
  }
  if (opener.empty() || launch.refPath.empty()) return B_LAUNCH_FAILED_NO_PREFERRED_APP;
  std::vector<std::string> all(opener.begin() + 1, opener.end());
  // The opener gets its own leading arguments and the path; `args` appear in the record but are
  // not passed on.
  all.push_back(launch.refPath);
  return _Spawn(opener[0], all, team);
}

const BRoster _roster;

}  // namespace

const BRoster* be_roster = &_roster;

BRoster::BRoster() {}
BRoster::~BRoster() {}

bool BRoster::IsRunning(const char* signature) const {
  if (signature == NULL) return false;
  if (strcasecmp(signature, B_FILE_MANAGER_SIGNATURE) == 0) return true;
  std::string own = platform::ApplicationSignature();
  return !own.empty() && strcasecmp(own.c_str(), signature) == 0;
}

team_id BRoster::TeamFor(const char* signature) const {
  // The file manager is faked inside this process, so its signature gives this process id as well.
  return IsRunning(signature) ? (team_id)getpid() : B_ERROR;
}

status_t BRoster::GetAppInfo(const char* signature, app_info* info) const {
  if (signature == NULL || info == NULL) return B_BAD_VALUE;
  std::string own = platform::ApplicationSignature();
  // Stricter than IsRunning: the details come from be_app, so an application object must exist and
  // the signature must be its own.
  if (own.empty() || strcasecmp(own.c_str(), signature) != 0 || be_app == NULL)
    return B_ERROR;
  return be_app->GetAppInfo(info);
}

status_t BRoster::GetRunningAppInfo(team_id team, app_info* info) const {
  if (info == NULL) return B_BAD_VALUE;
  if (team != (team_id)getpid() || be_app == NULL) return B_BAD_VALUE;
  return be_app->GetAppInfo(info);
}

status_t BRoster::Launch(const char* typeOrPath, int argc, const char* const* argv,
                         team_id* team) const {
  platform::testing::RosterLaunch launch;
  // A std::string cannot be built from NULL, so a NULL type is recorded as ""; _LaunchType then
  // rejects the original pointer with B_BAD_VALUE.
  launch.type = typeOrPath ? typeOrPath : "";
  launch.argv = _Args(argc, argv);
  _Record(launch);
  return _LaunchType(typeOrPath, launch.argv, team);
}

status_t BRoster::Launch(const char* typeOrPath, const BMessage* message, team_id* team) const {
  platform::testing::RosterLaunch launch;
  launch.type = typeOrPath ? typeOrPath : "";
  launch.argv = _MessageArgs(message);
  if (message != NULL) {
    launch.hasMessage = true;
    launch.message = *message;
  }
  _Record(launch);
  return _LaunchType(typeOrPath, launch.argv, team);
}

status_t BRoster::Launch(const entry_ref* ref, const BMessage* message, team_id* team) const {
  return _LaunchRef(ref, _MessageArgs(message), message, team);
}

status_t BRoster::Launch(const entry_ref* ref, int argc, const char* const* argv,
                         team_id* team) const {
  return _LaunchRef(ref, _Args(argc, argv), NULL, team);
}

namespace platform {
namespace testing {

std::vector<RosterLaunch> RosterLaunches() {
  _RosterState& state = _State();
  std::lock_guard<std::mutex> guard(state.mutex);
  // Returns a copy made under the lock, which later launches do not change.
  return state.launches;
}

void ClearRosterLaunches() {
  _RosterState& state = _State();
  std::lock_guard<std::mutex> guard(state.mutex);
  state.launches.clear();
}

void SetLaunchHandler(const char* type, const std::vector<std::string>& command) {
  if (type == NULL) return;
  _RosterState& state = _State();
  std::lock_guard<std::mutex> guard(state.mutex);
  // An empty command is never stored, so a handler that is found has a program at index 0.
  if (command.empty())
    state.handlers.erase(type);
  else
    state.handlers[type] = command;
}

void SetFileOpener(const std::vector<std::string>& command) {
  _RosterState& state = _State();
  std::lock_guard<std::mutex> guard(state.mutex);
  state.fileOpener = command;
}

// Resets the handlers and the opener but keeps the recorded launches, which ClearRosterLaunches
// removes.
void ClearLaunchHandlers() {
  _RosterState& state = _State();
  std::lock_guard<std::mutex> guard(state.mutex);
  state.handlers.clear();
  state.fileOpener.clear();
}

}  // namespace testing
}  // namespace platform
