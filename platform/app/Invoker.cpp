/*
 * Pairs an owned message with a target messenger and sends stamped copies of that message on
 * demand. SetTarget and SetMessage replace the two halves independently, and Invoke joins them: it
 * copies the message, lets AddInvokeFields stamp the copy, then sends it, so the stored message
 * stays unstamped and can be sent again.
 */
#include "platform/app/Invoker.h"

#include <new>

#include "platform/app/Handler.h"
#include "platform/app/Looper.h"
#include "platform/app/Message.h"
#include "platform/kernel/OS.h"

BInvoker::BInvoker() : fMessage(NULL), fHasTarget(false) {}

BInvoker::BInvoker(BMessage* message, const BHandler* handler, const BLooper* looper)
    : fMessage(message), fHasTarget(false) {
  SetTarget(handler, looper);
}

BInvoker::BInvoker(BMessage* message, BMessenger target)
    : fMessage(message), fTarget(target), fHasTarget(true) {}

BInvoker::~BInvoker() { delete fMessage; }

status_t BInvoker::SetMessage(BMessage* message) {
  // Passing the current message again must change nothing, or the delete below would free the very
  // object being kept.
  if (message == fMessage) return B_OK;
  delete fMessage;
  fMessage = message;
  return B_OK;
}

uint32 BInvoker::Command() const { return fMessage ? fMessage->what : 0; }

status_t BInvoker::SetTarget(const BHandler* handler, const BLooper* looper) {
  if (handler == NULL && looper == NULL) {
    fTarget = BMessenger();
    fHasTarget = false;
    return B_OK;
  }
  status_t result = B_OK;
  fTarget = BMessenger(handler, looper, &result);
  // Set even when the messenger reports an error, so HasTarget can be true while Invoke still
  // answers B_BAD_PORT_ID.
  fHasTarget = true;
  return result;
}

status_t BInvoker::SetTarget(BMessenger messenger) {
  fTarget = messenger;
  fHasTarget = true;
  return B_OK;
}

BHandler* BInvoker::Target(BLooper** looper) const {
  BLooper* ignored = NULL;
  return fTarget.Target(looper ? looper : &ignored);
}

void BInvoker::AddInvokeFields(BMessage* copy) {
  copy->AddInt64("when", system_time());
  copy->AddPointer("source", InvokeSource());
}

status_t BInvoker::Invoke(BMessage* message) {
  BMessage* source = message ? message : fMessage;
  if (source == NULL) return B_BAD_VALUE;
  BMessage copy(*source);
  AddInvokeFields(&copy);
  if (!fTarget.IsValid()) return B_BAD_PORT_ID;
  return fTarget.SendMessage(&copy);
}
