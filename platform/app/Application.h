// BApplication: the process's application looper (be_app). Its loop runs on the thread that
// calls Run(), normally the main thread.
#ifndef PLATFORM_APP_APPLICATION_H
#define PLATFORM_APP_APPLICATION_H

#include <string>

#include "platform/app/Looper.h"
#include "platform/support/SupportDefs.h"

struct app_info;

class BApplication : public BLooper {
 public:
  // Registers the signature ("application/..."). InitCheck reports a bad signature or a
  // second application object in the process.
  explicit BApplication(const char* signature, status_t* error = NULL);
  ~BApplication() override;

  status_t InitCheck() const { return fInitError; }
  const char* Signature() const { return fSignature.c_str(); }

  // Runs the loop on the calling thread. ReadyToRun is called once, after the messages queued
  // before Run (a launch's B_REFS_RECEIVED among them). Returns after Quit, once every other
  // looper thread has ended, destructors included. The result is the calling thread's id.
  thread_id Run() override;
  // On the application's thread the loop ends after the current message; from another thread
  // the loop is told to end and Quit returns at once (Run returns in the application's thread).
  void Quit() override;
  // Asks every looper marked SetQuitsWithApplication (the windows), in creation order: lock
  // it, QuitRequested, then Quit when it agrees. The first refusal stops there: false.
  bool QuitRequested() override;

  virtual void ReadyToRun();
  virtual void RefsReceived(BMessage* message);
  virtual void ArgvReceived(int32 argc, char** argv);
  virtual void AboutRequested();
  virtual void Pulse();

  void DispatchMessage(BMessage* message, BHandler* target) override;
  void MessageReceived(BMessage* message) override;

  // info->ref is the running executable (overridable with
  // platform::testing::SetExecutablePath), info->signature ours.
  status_t GetAppInfo(app_info* info) const;

  bool IsLaunching() const;

 private:
  std::string fSignature;
  status_t fInitError;
  bool fReadyToRunDone;
  bool fOwnsGlobal;
};

// The application object, or NULL.
extern BApplication* be_app;

namespace platform {
// The messenger target of the running application when `signature` (case-insensitive) is its
// own; any application when `signature` is NULL. B_BAD_VALUE when there is none.
status_t GetApplicationTarget(const char* signature, int32* looperId, int32* token);
// The application's signature, or "" without an application object.
std::string ApplicationSignature();
// The running executable's absolute path (/proc/self/exe resolved), or the override.
std::string ExecutablePath();

namespace testing {
// Overrides what ExecutablePath (and GetAppInfo) give; NULL removes the override.
void SetExecutablePath(const char* path);
}  // namespace testing
}  // namespace platform

#endif
