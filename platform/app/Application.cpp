/*
 * Registers at most one BApplication at a time in a process-wide record behind a mutex, so that
 * other threads can look up its signature and messenger target without touching the object. The
 * constructor claims the record and sets be_app, or keeps an error in fInitError. Run queues
 * B_READY_TO_RUN, loops on the calling thread and then waits for the other looper threads.
 * DispatchMessage turns the application's own messages into hook calls and passes the rest to
 * BLooper.
 */
#include "platform/app/Application.h"

#include <limits.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "platform/app/AppDefs.h"
#include "platform/app/Message.h"
#include "platform/app/Roster.h"
#include "platform/support/CurrentThread.h"

BApplication* be_app = NULL;

namespace {

// What messengers and the roster need to know of the application, readable from any thread.
struct _AppRecord {
  std::mutex mutex;
  bool exists = false;
  std::string signature;
  int32 looperId = -1;
  int32 token = -1;
  bool hasExecutableOverride = false;
  std::string executableOverride;
};

// Made on first use and never freed, so threads still running while the process exits can go on
// using it.
_AppRecord& _App() {
  static _AppRecord* record = new _AppRecord;
  return *record;
}

// The prefix matches in any case and something must follow it: "application/" alone has 12
// characters and is refused, "application/x" has 13 and passes.
bool _ValidSignature(const char* signature) {
  static const char kPrefix[] = "application/";
  return signature != NULL && strncasecmp(signature, kPrefix, sizeof(kPrefix) - 1) == 0 &&
         strlen(signature) > sizeof(kPrefix) - 1 && strlen(signature) < B_MIME_TYPE_LENGTH;
}

}  // namespace

BApplication::BApplication(const char* signature, status_t* error)
    : BLooper(signature), fSignature(signature ? signature : ""), fInitError(B_OK),
      fReadyToRunDone(false), fOwnsGlobal(false) {
  if (!_ValidSignature(signature)) {
    fInitError = B_BAD_VALUE;
  } else {
    _AppRecord& app = _App();
    std::lock_guard<std::mutex> guard(app.mutex);
    // Test and claim happen under one lock, so of two threads constructing at once only one wins.
    // The loser leaves be_app and the record alone.
    if (app.exists) {
      fInitError = B_ALREADY_RUNNING;
    } else {
      app.exists = true;
      app.signature = fSignature;
      app.looperId = LooperId();
      app.token = Token();
      fOwnsGlobal = true;
    }
  }
  if (fOwnsGlobal) be_app = this;
  if (error != NULL) *error = fInitError;
}

BApplication::~BApplication() {
  // A rejected second application must not wipe the first one's entry.
  if (fOwnsGlobal) {
    _AppRecord& app = _App();
    std::lock_guard<std::mutex> guard(app.mutex);
    app.exists = false;
    app.signature.clear();
    app.looperId = -1;
    app.token = -1;
    be_app = NULL;
  }
}

thread_id BApplication::Run() {
  // Queued behind whatever was posted before Run, so a launch's refs arrive first.
  PostMessage(B_READY_TO_RUN);
  _RunLoopOnCallingThread();
  // Let go before the wait: a looper thread that needs the application's lock to finish would
  // otherwise never end.
  Unlock();
  platform::WaitForLooperThreads();
  return platform::CurrentThreadId();
}

void BApplication::Quit() {
  // The application object is deleted by whoever made it, never by its loop.
  _RequestQuit();
}

bool BApplication::QuitRequested() {
  // Works from ids, not pointers, because a looper may end while an earlier one is being asked.
  // With windows A, B and C where B refuses, A has already quit, B is unlocked and stays, and C is
  // never asked.
  for (int32 id : platform::QuitWithApplicationLoopers()) {
    if (platform::LockLooperById(id, B_INFINITE_TIMEOUT) != B_OK) continue;  // already gone
    BLooper* looper = platform::LooperById(id);
    if (looper == NULL) continue;
    if (looper->QuitRequested()) {
      // No Unlock here: Quit takes over the lock, and the looper may be gone when it returns.
      looper->Quit();
    } else {
      looper->Unlock();
      return false;
    }
  }
  return true;
}

void BApplication::ReadyToRun() {}
void BApplication::RefsReceived(BMessage* /*message*/) {}
void BApplication::ArgvReceived(int32 /*argc*/, char** /*argv*/) {}
void BApplication::AboutRequested() {}
void BApplication::Pulse() {}

void BApplication::DispatchMessage(BMessage* message, BHandler* target) {
  if (message == NULL) return;
  if (target != NULL && target != this) {
    BLooper::DispatchMessage(message, target);
    return;
  }
  switch (message->what) {
    case B_READY_TO_RUN:
      if (!fReadyToRunDone) {
        // Set before the hook, so IsLaunching is already false inside ReadyToRun and a second
        // B_READY_TO_RUN does nothing.
        fReadyToRunDone = true;
        ReadyToRun();
      }
      break;
    case B_REFS_RECEIVED:
      RefsReceived(message);
      break;
    case B_ARGV_RECEIVED: {
      std::vector<char*> argv;
      const char* arg = NULL;
      for (int32 i = 0; message->FindString("argv", i, &arg) == B_OK; i++)
        argv.push_back(const_cast<char*>(arg));
      // Counted before the closing NULL is added, as for main: two strings give argc 2 and three
      // entries. A message without strings calls no hook.
      int32 argc = (int32)argv.size();
      argv.push_back(NULL);
      if (argc > 0) ArgvReceived(argc, argv.data());
      break;
    }
    case B_ABOUT_REQUESTED:
      AboutRequested();
      break;
    case B_PULSE:
      Pulse();
      break;
    default:
      BLooper::DispatchMessage(message, this);
      break;
  }
}

void BApplication::MessageReceived(BMessage* message) { BLooper::MessageReceived(message); }

bool BApplication::IsLaunching() const { return !fReadyToRunDone; }

status_t BApplication::GetAppInfo(app_info* info) const {
  if (info == NULL) return B_BAD_VALUE;
  info->thread = Thread();
  info->team = (team_id)getpid();
  info->port = -1;
  info->flags = B_MULTIPLE_LAUNCH;
  snprintf(info->signature, sizeof(info->signature), "%s", fSignature.c_str());
  std::string path = platform::ExecutablePath();
  if (path.empty()) return B_ENTRY_NOT_FOUND;
  return info->ref.set_path(path.c_str());
}

namespace platform {

status_t GetApplicationTarget(const char* signature, int32* looperId, int32* token) {
  _AppRecord& app = _App();
  std::lock_guard<std::mutex> guard(app.mutex);
  if (!app.exists) return B_BAD_VALUE;
  if (signature != NULL && strcasecmp(signature, app.signature.c_str()) != 0) return B_BAD_VALUE;
  if (looperId != NULL) *looperId = app.looperId;
  if (token != NULL) *token = app.token;
  return B_OK;
}

std::string ApplicationSignature() {
  _AppRecord& app = _App();
  std::lock_guard<std::mutex> guard(app.mutex);
  return app.exists ? app.signature : std::string();
}

std::string ExecutablePath() {
  {
    _AppRecord& app = _App();
    std::lock_guard<std::mutex> guard(app.mutex);
    // An empty override still counts, and GetAppInfo then reports B_ENTRY_NOT_FOUND.
    if (app.hasExecutableOverride) return app.executableOverride;
  }
  char buffer[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (length <= 0) return std::string();
  // readlink adds no NUL, so the length it returned sets the end of the string.
  return std::string(buffer, (size_t)length);
}

namespace testing {

void SetExecutablePath(const char* path) {
  _AppRecord& app = _App();
  std::lock_guard<std::mutex> guard(app.mutex);
  app.hasExecutableOverride = path != NULL;
  app.executableOverride = path ? path : "";
}

}  // namespace testing
}  // namespace platform
