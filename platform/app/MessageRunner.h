// BMessageRunner: sends copies of a message to a target at an interval, `count` times (-1:
// until deleted). A shared timer thread does the sending; deleting the runner cancels every
// send not yet made (none happens once the destructor has returned).
#ifndef PLATFORM_APP_MESSAGERUNNER_H
#define PLATFORM_APP_MESSAGERUNNER_H

#include <vector>

#include "platform/app/Messenger.h"
#include "platform/support/SupportDefs.h"

class BMessage;

class BMessageRunner {
 public:
  BMessageRunner(BMessenger target, const BMessage* message, bigtime_t interval,
                 int32 count = -1);
  BMessageRunner(BMessenger target, const BMessage& message, bigtime_t interval,
                 int32 count = -1);
  BMessageRunner(BMessenger target, const BMessage* message, bigtime_t interval, int32 count,
                 BMessenger replyTo);
  virtual ~BMessageRunner();

  BMessageRunner(const BMessageRunner&) = delete;
  BMessageRunner& operator=(const BMessageRunner&) = delete;

  // B_BAD_VALUE for no message, an interval of 0 or less, a count of 0 or an invalid target.
  status_t InitCheck() const { return fInitError; }

  // The next send comes `interval` from now.
  status_t SetInterval(bigtime_t interval);
  // Sends still to make (-1: no limit); a finished runner starts again.
  status_t SetCount(int32 count);
  // The interval and the sends still to make.
  status_t GetInfo(bigtime_t* interval, int32* count) const;

  // Used by the test hooks to name a runner.
  int32 RunnerId() const { return fId; }

 private:
  void _Init(const BMessenger& target, const BMessage* message, bigtime_t interval, int32 count,
             const BMessenger* replyTo);

  int32 fId;
  status_t fInitError;
};

namespace platform {
namespace testing {

struct PendingRunner {
  int32 id;
  BMessenger target;
  uint32 what;
  bigtime_t interval;
  int32 count;  // sends left; -1 without limit
};

// Runners that still have sends to make, oldest first.
std::vector<PendingRunner> PendingRunners();
// Makes the next send of runner `id` now (it counts as one of its sends; the timing of the
// following ones is unchanged). B_BAD_VALUE for an unknown or finished runner.
status_t FireRunner(int32 id);

}  // namespace testing
}  // namespace platform

#endif
