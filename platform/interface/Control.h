// BControl: a view with a label, a value and an enabled state that sends its message when the
// user acts on it. Without a target of its own, Invoke sends to the control's window.
#ifndef PLATFORM_INTERFACE_CONTROL_H
#define PLATFORM_INTERFACE_CONTROL_H

#include <string>

#include "platform/app/Invoker.h"
#include "platform/interface/View.h"

enum { B_CONTROL_OFF = 0, B_CONTROL_ON = 1 };

class BControl : public BView, public BInvoker {
 public:
  BControl(BRect frame, const char* name, const char* label, BMessage* message,
           uint32 resizingMode, uint32 flags);
  ~BControl() override;

  void AttachedToWindow() override;
  void MakeFocus(bool focus = true) override;

  virtual void SetLabel(const char* label);
  const char* Label() const { return fHasLabel ? fLabel.c_str() : NULL; }
  virtual void SetValue(int32 value);
  int32 Value() const { return fValue; }
  virtual void SetEnabled(bool enabled);
  bool IsEnabled() const { return fEnabled; }

  status_t Invoke(BMessage* message = NULL) override;

 protected:
  const void* InvokeSource() const override { return static_cast<const BView*>(this); }
  // Sets the value without redrawing hooks of subclasses (used while tracking).
  void SetValueNoUpdate(int32 value) { fValue = value; }
  bool IsTracking() const { return fTracking; }
  void SetTracking(bool tracking) { fTracking = tracking; }
  // The panel colours controls draw with.
  static rgb_color PanelColor();
  static rgb_color TextColor(bool enabled);

 private:
  std::string fLabel;
  bool fHasLabel;
  int32 fValue;
  bool fEnabled;
  bool fTracking;
};

#endif
