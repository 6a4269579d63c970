// BHandler: an object that receives messages on the thread of the looper it belongs to.
#ifndef PLATFORM_APP_HANDLER_H
#define PLATFORM_APP_HANDLER_H

#include <atomic>
#include <string>
#include <vector>

#include "platform/support/SupportDefs.h"

class BLooper;
class BMessage;
class BMessageFilter;

class BHandler {
 public:
  explicit BHandler(const char* name = NULL);
  virtual ~BHandler();

  BHandler(const BHandler&) = delete;
  BHandler& operator=(const BHandler&) = delete;

  // Called on the looper thread, with the looper locked, for each message targeted here.
  // The base drops the message (codes nobody handles are simply ignored).
  virtual void MessageReceived(BMessage* message);

  // The looper this handler belongs to, or NULL. A handler belongs to at most one looper.
  BLooper* Looper() const { return fLooper.load(std::memory_order_acquire); }

  void SetName(const char* name);
  const char* Name() const;

  // A process-wide unique number, never reused; messengers address the handler by it.
  int32 Token() const { return fToken; }

  // The handler owns its filters and deletes them when it is destroyed. A filter belongs to
  // one handler; adding one that is installed elsewhere fails. With the handler in a looper,
  // the looper must be locked.
  virtual void AddFilter(BMessageFilter* filter);
  // Gives the filter back to the caller, who then owns it.
  virtual bool RemoveFilter(BMessageFilter* filter);
  int32 CountFilters() const { return (int32)fFilters.size(); }
  BMessageFilter* FilterAt(int32 index) const;

  // Locks the handler's looper, then checks that the handler still belongs to it.
  bool LockLooper();
  status_t LockLooperWithTimeout(bigtime_t timeout);
  void UnlockLooper();

 private:
  friend class BLooper;

  void _SetLooper(BLooper* looper) { fLooper.store(looper, std::memory_order_release); }

  std::string fName;
  bool fHasName;
  const int32 fToken;
  std::atomic<BLooper*> fLooper;
  std::vector<BMessageFilter*> fFilters;
};

#endif
