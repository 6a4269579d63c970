// BInvoker: a message and a target that controls, menu items and lists send when the user acts
// on them. Invoke() sends a copy stamped with "when" (system_time) and "source" (the object that
// invoked), so one handler can serve many controls.
#ifndef PLATFORM_APP_INVOKER_H
#define PLATFORM_APP_INVOKER_H

#include "platform/app/Messenger.h"
#include "platform/support/SupportDefs.h"

class BHandler;
class BLooper;
class BMessage;

class BInvoker {
 public:
  BInvoker();
  // Takes ownership of `message` (NULL: Invoke sends nothing).
  BInvoker(BMessage* message, const BHandler* handler, const BLooper* looper = NULL);
  BInvoker(BMessage* message, BMessenger target);
  virtual ~BInvoker();

  BInvoker(const BInvoker&) = delete;
  BInvoker& operator=(const BInvoker&) = delete;

  // Replaces (and deletes) the current message.
  virtual status_t SetMessage(BMessage* message);
  BMessage* Message() const { return fMessage; }
  uint32 Command() const;

  // A handler that belongs to a looper, or a looper alone (its preferred handler).
  virtual status_t SetTarget(const BHandler* handler, const BLooper* looper = NULL);
  virtual status_t SetTarget(BMessenger messenger);
  bool IsTargetLocal() const { return fTarget.IsTargetLocal(); }
  BHandler* Target(BLooper** looper = NULL) const;
  BMessenger Messenger() const { return fTarget; }
  // Whether a target was ever set; owners use this to fall back to their window.
  bool HasTarget() const { return fHasTarget; }

  // Sends a copy of `message` (or of Message() when NULL) with "when" and "source" added.
  // B_BAD_VALUE when there is nothing to send; B_BAD_PORT_ID without a valid target.
  virtual status_t Invoke(BMessage* message = NULL);

 protected:
  // Adds the standard fields (and whatever a subclass adds) to the copy about to be sent.
  virtual void AddInvokeFields(BMessage* copy);
  // The object stored as "source": `this` by default, the control/item for subclasses.
  virtual const void* InvokeSource() const { return this; }

 private:
  BMessage* fMessage;
  BMessenger fTarget;
  bool fHasTarget;
};

#endif
