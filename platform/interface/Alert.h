// BAlert: a small modal window with a text and up to three buttons. Go shows it and returns
// the index of the chosen button (0 = the first) once the user answers; the calling thread
// waits meanwhile, and the alert deletes itself. Enter chooses the default button (the last
// one). With a scripted answer queued
// (MenuTesting.h) Go takes it instead and records what it offered.
#ifndef PLATFORM_INTERFACE_ALERT_H
#define PLATFORM_INTERFACE_ALERT_H

#include <memory>
#include <string>
#include <vector>

#include "platform/interface/Window.h"

class BButton;
class BInvoker;

namespace platform {
struct AlertAnswer;
}

enum alert_type { B_EMPTY_ALERT = 0, B_INFO_ALERT, B_IDEA_ALERT, B_WARNING_ALERT, B_STOP_ALERT };
enum button_width { B_WIDTH_AS_USUAL, B_WIDTH_FIXED, B_WIDTH_FROM_WIDEST, B_WIDTH_FROM_LABEL };

class BAlert : public BWindow {
 public:
  BAlert(const char* title, const char* text, const char* button0, const char* button1 = NULL,
         const char* button2 = NULL, button_width width = B_WIDTH_AS_USUAL,
         alert_type type = B_INFO_ALERT);
  ~BAlert() override;

  // Shows the alert, waits for the answer and deletes the alert.
  int32 Go();
  // Shows the alert without waiting; `invoker`'s message gets int32 "which" (then deleted).
  status_t Go(BInvoker* invoker);

  void MessageReceived(BMessage* message) override;
  void DispatchMessage(BMessage* message, BHandler* target) override;

  BButton* ButtonAt(int32 index) const;
  int32 CountButtons() const { return (int32)fButtons.size(); }
  const char* Text() const { return fText.c_str(); }

 private:
  void _Chosen(int32 index);

  std::string fText;
  std::vector<BButton*> fButtons;
  alert_type fType;
  int32 fChoice;
  BInvoker* fInvoker;
  std::shared_ptr<platform::AlertAnswer> fAnswer;  // Go's wait, which outlives the alert
};

#endif
