// What the application kit tests share: four-letter codes, a bounded wait, and a looper and a
// handler that hand each message to a callback.
#ifndef TESTS_PLATFORM_APP_APPTESTUTIL_H
#define TESTS_PLATFORM_APP_APPTESTUTIL_H

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "platform/app/Handler.h"
#include "platform/app/Looper.h"
#include "platform/app/Message.h"
#include "platform/kernel/OS.h"

namespace apptest {

// A message code from its four letters, first letter most significant.
constexpr uint32 C(const char (&s)[5]) {
  return ((uint32)(uint8)s[0] << 24) | ((uint32)(uint8)s[1] << 16) | ((uint32)(uint8)s[2] << 8) |
         (uint32)(uint8)s[3];
}

// Polls until `done` holds; false after 10 s (a bound against hangs, not a timing check).
inline bool WaitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 10000; i++) {
    if (done()) return true;
    snooze(1000);
  }
  return done();
}

// A looper that runs a callback for each message and tells when it dies, and on which thread.
class TestLooper : public BLooper {
 public:
  explicit TestLooper(std::atomic<bool>* destroyed = NULL, std::atomic<thread_id>* diedOn = NULL,
                      const char* name = "test looper")
      : BLooper(name), fDestroyed(destroyed), fDiedOn(diedOn) {}
  ~TestLooper() override {
    if (fDiedOn) fDiedOn->store(find_thread(NULL));
    if (fDestroyed) fDestroyed->store(true);
  }
  void MessageReceived(BMessage* message) override {
    if (onMessage) onMessage(message);
  }
  bool QuitRequested() override { return quitRequested ? quitRequested() : true; }

  std::function<void(BMessage*)> onMessage;
  std::function<bool()> quitRequested;

 private:
  std::atomic<bool>* fDestroyed;
  std::atomic<thread_id>* fDiedOn;
};

// A handler that runs a callback for each message.
class TestHandler : public BHandler {
 public:
  explicit TestHandler(const char* name = "handler") : BHandler(name) {}
  void MessageReceived(BMessage* message) override {
    if (onMessage) onMessage(message);
  }
  std::function<void(BMessage*)> onMessage;
};

// Locks a running looper and quits it; the looper deletes itself on its own thread.
inline void QuitLooper(BLooper* looper) {
  ASSERT_TRUE(looper->Lock());
  looper->Quit();
}

}  // namespace apptest

#endif
