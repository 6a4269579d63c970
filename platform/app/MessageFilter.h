// BMessageFilter: looks at a message on the looper thread before its handler does, and either
// lets it through (possibly to another handler) or drops it.
#ifndef PLATFORM_APP_MESSAGEFILTER_H
#define PLATFORM_APP_MESSAGEFILTER_H

#include "platform/support/SupportDefs.h"

class BHandler;
class BLooper;
class BMessage;
class BMessageFilter;

enum filter_result {
  B_SKIP_MESSAGE,
  B_DISPATCH_MESSAGE,
};

enum message_delivery {
  B_ANY_DELIVERY,
  B_DROPPED_DELIVERY,
  B_PROGRAMMED_DELIVERY,
};

enum message_source {
  B_ANY_SOURCE,
  B_REMOTE_SOURCE,
  B_LOCAL_SOURCE,
};

// A hook stands in for Filter(): when one is given it is called instead.
typedef filter_result (*filter_hook)(BMessage* message, BHandler** target, BMessageFilter* filter);

class BMessageFilter {
 public:
  // Runs for every message.
  BMessageFilter(message_delivery delivery, message_source source, filter_hook hook = NULL);
  // Runs only for messages whose `what` is `command`.
  explicit BMessageFilter(uint32 command, filter_hook hook = NULL);
  BMessageFilter(message_delivery delivery, message_source source, uint32 command,
                 filter_hook hook = NULL);
  BMessageFilter(const BMessageFilter& other);
  virtual ~BMessageFilter();

  BMessageFilter& operator=(const BMessageFilter& other);

  // The default lets every message through unchanged. `*target` may be changed to another
  // handler of the same looper; any other target drops the message.
  virtual filter_result Filter(BMessage* message, BHandler** target);

  message_delivery MessageDelivery() const { return fDelivery; }
  message_source MessageSource() const { return fSource; }
  uint32 Command() const { return fCommand; }
  bool FiltersAnyCommand() const { return fAnyCommand; }
  filter_hook FilterFunction() const { return fHook; }

  // The looper whose thread runs this filter: the looper of the handler that owns it, or the
  // looper it was added to as a common filter. NULL while installed nowhere.
  BLooper* Looper() const;

  // Whether the filter applies to `message`: its code, and its delivery (dropped or not) and
  // source (remote or local) when one was asked for.
  bool AppliesTo(const BMessage* message) const;
  // Runs the hook or Filter().
  filter_result Run(BMessage* message, BHandler** target);

 private:
  friend class BHandler;
  friend class BLooper;

  message_delivery fDelivery;
  message_source fSource;
  uint32 fCommand;
  bool fAnyCommand;
  filter_hook fHook;
  BHandler* fOwner;      // handler that owns the filter, or NULL
  BLooper* fOwnerLooper; // looper it is a common filter of, or NULL
};

#endif
