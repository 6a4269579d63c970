/*
 * Turns a folder code into an absolute path taken from the environment, the password database or a
 * settings folder set for tests. find_directory picks the folder, normalizes it, creates it on
 * request and then resolves links, writing the caller's path last. The settings override is shared
 * by all threads and is read and written under one lock.
 */
#include "platform/storage/FindDirectory.h"

#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "platform/storage/Directory.h"
#include "platform/storage/Path.h"
#include "platform/storage/StorageTesting.h"

namespace {

std::mutex& _OverrideLock() {
  static std::mutex lock;
  return lock;
}

// The string is never freed, so it stays usable while the process shuts down. Hold _OverrideLock
// while using the reference.
std::string& _SettingsOverride() {
  static std::string* path = new std::string();
  return *path;
}

bool _Home(std::string* home) {
  const char* env = getenv("HOME");
  if (env && env[0] == '/') {
    *home = env;
    return true;
  }
  struct passwd pw, *result = NULL;
  // The strings in pw point into this buffer, so the folder is copied out before returning. An
  // entry that does not fit counts as no home.
  char buffer[4096];
  if (getpwuid_r(getuid(), &pw, buffer, sizeof(buffer), &result) == 0 && result &&
      result->pw_dir && result->pw_dir[0] == '/') {
    *home = result->pw_dir;
    return true;
  }
  return false;
}

bool _ConfigHome(std::string* config) {
  const char* env = getenv("XDG_CONFIG_HOME");
  if (env && env[0] == '/') {
    *config = env;
    return true;
  }
  std::string home;
  if (!_Home(&home)) return false;
  *config = home + "/.config";
  return true;
}

// Resolves links in the longest leading part of the path that exists.
std::string _ResolveExisting(const std::string& path) {
  std::string head = path, tail;
  // Parts move from head to tail until head exists. If only /a exists in /a/b/c and links to /x,
  // tail grows to /b/c and the result is /x/b/c. The path must be absolute, as rfind relies on
  // finding a slash.
  while (!head.empty() && head != "/") {
    char resolved[PATH_MAX];
    if (realpath(head.c_str(), resolved)) {
      std::string out = resolved;
      if (!tail.empty()) out += (out == "/" ? "" : "/") + tail.substr(1);
      return out;
    }
    size_t slash = head.rfind('/');
    tail = head.substr(slash) + tail;
    head = slash == 0 ? std::string("/") : head.substr(0, slash);
  }
  return path;
}

}  // namespace

namespace platform {
namespace testing {
void SetUserSettingsDirectory(const char* path) {
  std::lock_guard<std::mutex> guard(_OverrideLock());
  _SettingsOverride() = path ? path : "";
}
}  // namespace testing
}  // namespace platform

status_t find_directory(directory_which which, BPath* path, bool createIt, BVolume*) {
  if (!path) return B_BAD_VALUE;
  std::string folder;
  switch (which) {
    case B_USER_SETTINGS_DIRECTORY: {
      {
        // The override is copied inside this small scope, so the lock is not held during the file
        // system work below.
        std::lock_guard<std::mutex> guard(_OverrideLock());
        folder = _SettingsOverride();
      }
      if (folder.empty()) {
        if (!_ConfigHome(&folder)) return B_ENTRY_NOT_FOUND;
        folder += "/beos/settings";
      }
      break;
    }
    case B_USER_CONFIG_DIRECTORY:
      if (!_ConfigHome(&folder)) return B_ENTRY_NOT_FOUND;
      break;
    case B_USER_DIRECTORY:
      if (!_Home(&folder)) return B_ENTRY_NOT_FOUND;
      break;
    case B_SYSTEM_TEMP_DIRECTORY: {
      const char* tmp = getenv("TMPDIR");
      folder = (tmp && tmp[0] == '/') ? tmp : "/tmp";
      break;
    }
    default:
      return B_BAD_VALUE;
  }
  BPath normalized;
  status_t err = normalized.SetTo(folder.c_str());
  if (err != B_OK) return err;
  folder = normalized.Path();
  // Creation comes before link resolving, so that the whole path then exists and can be resolved.
  if (createIt) {
    err = create_directory(folder.c_str(), 0700);
    if (err != B_OK) return err;
  }
  return path->SetTo(_ResolveExisting(folder).c_str());
}
