/*
 * Starts a program with an explicit argument vector and finds programs by name. SpawnProgram
 * counts each child it starts in a counter guarded by one mutex, then hands the wait to a detached
 * thread, which lowers the counter and signals a condition variable once the child is gone.
 * WaitForSpawnedPrograms sleeps on that same variable until the counter is back at zero.
 * FindProgram shares none of this state; its result is an absolute path or "", and SpawnProgram
 * turns "" down.
 */
#include "platform/app/Spawn.h"

#include <errno.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

extern char** environ;

namespace {

// Allocated once and never deleted, because a detached reaper thread may still take the lock while
// the process runs its exit destructors.
std::mutex& _Lock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
std::condition_variable& _Ended() {
  static std::condition_variable* ended = new std::condition_variable;
  return *ended;
}
int _running = 0;  // children not yet reaped, under _Lock()

void _Reaped() {
  std::lock_guard<std::mutex> guard(_Lock());
  _running--;
  _Ended().notify_all();
}

}  // namespace

namespace platform {

status_t SpawnProgram(const std::string& program, const std::vector<std::string>& args,
                      pid_t* pid) {
  if (program.empty() || program[0] != '/') return B_BAD_VALUE;
  if (access(program.c_str(), X_OK) != 0) return errno == ENOENT ? B_ENTRY_NOT_FOUND : B_ERROR;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  // posix_spawn finds the end of the vector by this NULL.
  argv.push_back(NULL);

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return B_ERROR;
  // Sockets and files of this process stay out of the helper.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t child = -1;
  {
    // The count goes up under the same lock as the spawn, so a waiter cannot look between the two
    // and miss a child that is already running.
    std::lock_guard<std::mutex> guard(_Lock());
    int err = posix_spawn(&child, program.c_str(), &actions, NULL, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number and does not report through errno.
    if (err != 0) return err == ENOENT ? B_ENTRY_NOT_FOUND : B_ERROR;
    _running++;
  }
  try {
    std::thread([child] {
      int status;
      // A signal can interrupt the wait, so EINTR means trying again.
      while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      _Reaped();
    }).detach();
  } catch (...) {
    // No reaper thread: the child lingers as a zombie until we exit, but it still runs.
    _Reaped();
  }
  if (pid != NULL) *pid = child;
  return B_OK;
}

std::string FindProgram(const char* name) {
  if (name == NULL || name[0] == '\0') return "";
  if (strchr(name, '/') != NULL) return name[0] == '/' && access(name, X_OK) == 0 ? name : "";
  const char* path = getenv("PATH");
  std::string dirs = path != NULL ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // With "/a:/b" (size 5) start runs 0, 3, then 6, which ends the loop.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    // Empty and relative entries are skipped, so the result never depends on the current
    // directory.
    if (!dir.empty() && dir[0] == '/') {
      std::string candidate = dir + "/" + name;
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    start = end + 1;
  }
  return "";
}

namespace testing {

void WaitForSpawnedPrograms() {
  std::unique_lock<std::mutex> guard(_Lock());
  _Ended().wait(guard, [] { return _running == 0; });
}

}  // namespace testing
}  // namespace platform
