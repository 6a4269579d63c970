// Test hooks for pop-up menus, menu tracking and alerts (platform::testing).
#ifndef PLATFORM_INTERFACE_MENUTESTING_H
#define PLATFORM_INTERFACE_MENUTESTING_H

#include <string>
#include <vector>

#include "platform/interface/Rect.h"
#include "platform/support/SupportDefs.h"

class BWindow;

namespace platform {
namespace testing {

// What a pop-up menu offered: one node per item.
struct OfferedItem {
  std::string label;
  bool marked = false;
  bool enabled = true;
  bool separator = false;
  std::vector<OfferedItem> submenu;
};
struct OfferedMenu {
  std::string title;
  BPoint where;
  std::vector<OfferedItem> items;
};

// Answers for the next BPopUpMenu::Go calls, in order: the first enabled item with this
// label anywhere in the tree, the item at an index path (top-level index, then indexes in
// submenus), or none (the menu is closed without a choice).
void QueuePopUpLabel(const char* label);
void QueuePopUpPath(const std::vector<int32>& path);
void QueuePopUpNone();
// Every pop-up offered since the last clear, oldest first.
std::vector<OfferedMenu> OfferedPopUps();
void ClearPopUps();

// Button indexes for the next BAlert::Go calls.
void QueueAlertAnswer(int32 index);
struct OfferedAlert {
  std::string title;
  std::string text;
  std::vector<std::string> buttons;
};
std::vector<OfferedAlert> OfferedAlerts();
void ClearAlerts();

// The window of the menu being tracked right now, or NULL; waits up to `timeout` for one
// to open. Tests inject input into it.
BWindow* WaitForMenuWindow(bigtime_t timeout = 5000000);
// The window of the alert being shown (Go without a script), or NULL after `timeout`.
BWindow* WaitForAlertWindow(bigtime_t timeout = 5000000);

}  // namespace testing
}  // namespace platform

#endif
