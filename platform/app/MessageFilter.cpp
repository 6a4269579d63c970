/*
 * Holds a filter's criteria and carries out its decision on a message. AppliesTo tests the
 * command, delivery and source, and Run then calls the hook or the virtual Filter. Run does not
 * repeat the tests, so the caller has to ask AppliesTo first.
 */
#include "platform/app/MessageFilter.h"

#include "platform/app/Handler.h"
#include "platform/app/Looper.h"
#include "platform/app/Message.h"

BMessageFilter::BMessageFilter(message_delivery delivery, message_source source, filter_hook hook)
    : fDelivery(delivery),
      fSource(source),
      fCommand(0),
      fAnyCommand(true),
      fHook(hook),
      fOwner(NULL),
      fOwnerLooper(NULL) {}

BMessageFilter::BMessageFilter(uint32 command, filter_hook hook)
    : fDelivery(B_ANY_DELIVERY),
      fSource(B_ANY_SOURCE),
      fCommand(command),
      fAnyCommand(false),
      fHook(hook),
      fOwner(NULL),
      fOwnerLooper(NULL) {}

BMessageFilter::BMessageFilter(message_delivery delivery, message_source source, uint32 command,
                               filter_hook hook)
    : fDelivery(delivery),
      fSource(source),
      fCommand(command),
      fAnyCommand(false),
      fHook(hook),
      fOwner(NULL),
      fOwnerLooper(NULL) {}

// A copy is installed nowhere.
BMessageFilter::BMessageFilter(const BMessageFilter& other)
    : fDelivery(other.fDelivery),
      fSource(other.fSource),
      fCommand(other.fCommand),
      fAnyCommand(other.fAnyCommand),
      fHook(other.fHook),
      fOwner(NULL),
      fOwnerLooper(NULL) {}

// Copies only the criteria and the hook. fOwner and fOwnerLooper stay as they are, so an installed
// filter remains installed where it was.
BMessageFilter& BMessageFilter::operator=(const BMessageFilter& other) {
  fDelivery = other.fDelivery;
  fSource = other.fSource;
  fCommand = other.fCommand;
  fAnyCommand = other.fAnyCommand;
  fHook = other.fHook;
  return *this;
}

BMessageFilter::~BMessageFilter() {}

filter_result BMessageFilter::Filter(BMessage* /*message*/, BHandler** /*target*/) {
  return B_DISPATCH_MESSAGE;
}

BLooper* BMessageFilter::Looper() const {
  // A common filter answers with its looper directly; otherwise the owning handler is asked on
  // each call, so the result follows that handler.
  if (fOwnerLooper != NULL) return fOwnerLooper;
  return fOwner != NULL ? fOwner->Looper() : NULL;
}

bool BMessageFilter::AppliesTo(const BMessage* message) const {
  if (message == NULL) return false;
  // The separate flag leaves every 32-bit code usable as a command: with fCommand 0 and
  // fAnyCommand false, only messages whose `what` is 0 pass.
  if (!fAnyCommand && message->what != fCommand) return false;
  if (fDelivery == B_DROPPED_DELIVERY && !message->WasDropped()) return false;
  if (fDelivery == B_PROGRAMMED_DELIVERY && message->WasDropped()) return false;
  if (fSource == B_REMOTE_SOURCE && !message->IsSourceRemote()) return false;
  if (fSource == B_LOCAL_SOURCE && message->IsSourceRemote()) return false;
  return true;
}

filter_result BMessageFilter::Run(BMessage* message, BHandler** target) {
  // With a hook set, an override of Filter() in a subclass is not called from here.
  if (fHook != NULL) return fHook(message, target, this);
  return Filter(message, target);
}
