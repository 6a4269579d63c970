// The scripted answers behind MenuTesting.h, as pop-up menus and alerts read them. Internal.
#ifndef PLATFORM_INTERFACE_MENUSCRIPT_H
#define PLATFORM_INTERFACE_MENUSCRIPT_H

#include <string>
#include <vector>

#include "platform/interface/MenuTesting.h"

namespace platform {

struct PopUpAnswer {
  enum Kind { LABEL, PATH, NONE } kind = NONE;
  std::string label;
  std::vector<int32> path;
};

bool NextPopUpAnswer(PopUpAnswer* answer);
void RecordPopUp(const testing::OfferedMenu& menu);
bool NextAlertAnswer(int32* index);
void RecordAlert(const testing::OfferedAlert& alert);

// True when the process shows windows on a real display (X11).
bool HasRealDisplay();

}  // namespace platform

#endif
