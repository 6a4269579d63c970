// Helpers of the thread tests: a running looper with one handler that runs a callback for each
// message, and a poll with a generous bound against hangs (never a timing check).
#ifndef TESTS_NARWEN_SYSTEM_THREADTESTUTIL_H
#define TESTS_NARWEN_SYSTEM_THREADTESTUTIL_H

#include <condition_variable>
#include <functional>
#include <mutex>

#include <gtest/gtest.h>

#include "platform/app/Handler.h"
#include "platform/app/Looper.h"
#include "platform/app/Message.h"
#include "platform/app/Messenger.h"
#include "platform/kernel/OS.h"

namespace threadtest {

// Polls until `done` holds; false after about 10 s.
inline bool WaitFor(const std::function<bool()> &done) {
  for (int i = 0; i < 10000; i++) {
    if (done()) return true;
    snooze(1000);
  }
  return done();
}

class CallbackHandler : public BHandler {
 public:
  CallbackHandler() : BHandler("thread test handler") {}
  void MessageReceived(BMessage *message) override {
    if (onMessage) onMessage(message);
  }
  std::function<void(BMessage *)> onMessage;
};

// Runs the function a 'runf' message points to, on the looper thread.
class FunctionLooper : public BLooper {
 public:
  FunctionLooper() : BLooper("thread test owner") {}
  void MessageReceived(BMessage *message) override {
    void *fn = NULL;
    if (message->what == 'runf' && message->FindPointer("fn", &fn) == B_OK) {
      (*static_cast<std::function<void()> *>(fn))();
    } else {
      BLooper::MessageReceived(message);
    }
  }
};

// A looper running on its own thread with one CallbackHandler. Stop() removes and deletes the
// handler and quits the looper; call it before the objects the callback uses go away.
class OwnerLooper {
 public:
  OwnerLooper() : _looper(new FunctionLooper), _handler(new CallbackHandler) {
    _looper->Lock();
    _looper->AddHandler(_handler);
    _looper->Unlock();
    _looper->Run();
  }
  ~OwnerLooper() { Stop(); }

  void Stop() {
    if (_looper == NULL) return;
    if (_looper->Lock()) {
      _looper->RemoveHandler(_handler);
      delete _handler;
      _looper->Quit();
    }
    _looper = NULL;
    _handler = NULL;
  }

  // Shuts a thread down and deletes it on the looper's thread, as an owning handler does, so
  // that no handler call can meet a thread being deleted. `beforeDelete` runs in between.
  template <class T>
  void ShutdownAndDelete(T *thread, const std::function<void()> &beforeDelete = std::function<void()>()) {
    RunOnLooper([&] {
      thread->ShutdownInternalThread();
      if (beforeDelete) beforeDelete();
      delete thread;
    });
  }

  BLooper *Looper() const { return _looper; }
  CallbackHandler *Handler() const { return _handler; }
  BMessenger Messenger() const { return BMessenger(_handler, _looper); }
  // Runs `fn` on the looper's thread, with the looper locked, and waits for it.
  void RunOnLooper(const std::function<void()> &fn) {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::function<void()> wrapped = [&] {
      fn();
      std::lock_guard<std::mutex> g(mutex);
      done = true;
      cv.notify_all();
    };
    BMessage m('runf');
    m.AddPointer("fn", &wrapped);
    ASSERT_EQ(B_OK, _looper->PostMessage(&m));
    std::unique_lock<std::mutex> g(mutex);
    cv.wait(g, [&] { return done; });
  }

 private:
  BLooper *_looper;
  CallbackHandler *_handler;
};

}  // namespace threadtest

#endif
