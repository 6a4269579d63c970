#include "platform/interface/display/Display.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <string>

#include "platform/app/Messenger.h"

namespace platform {
namespace display {

// Made by X11Display.cpp; NULL when X11 is not built in or its display cannot be opened.
Display* CreateX11Display();

namespace {

class _HeadlessDisplay : public Display {
 public:
  const char* Kind() const override { return "headless"; }
  NativeWindow* CreateWindow(const WindowParams&) override { return NULL; }
  bool ScreenSize(int32*, int32*) override { return false; }
  bool CaptureScreen(int32, int32, int32, int32, uint8*, int32) override { return false; }
};

std::mutex _choiceLock;
Display* _display = NULL;
std::string _selected;

}  // namespace

HandledModifiers& ThreadHandledModifiers() {
  static thread_local HandledModifiers handled;
  return handled;
}

InputState& Input() {
  static InputState* state = new InputState;
  return *state;
}

status_t Display::SelectKind(const char* kind) {
  if (kind == NULL || (strcmp(kind, "headless") != 0 && strcmp(kind, "x11") != 0))
    return B_BAD_VALUE;
  std::lock_guard<std::mutex> guard(_choiceLock);
  if (_display != NULL) return strcmp(_display->Kind(), kind) == 0 ? B_OK : B_NOT_ALLOWED;
  _selected = kind;
  return B_OK;
}

Display* Display::Get() {
  std::lock_guard<std::mutex> guard(_choiceLock);
  if (_display != NULL) return _display;
  std::string kind = _selected;
  if (kind.empty()) {
    const char* env = getenv("KELVARA_DISPLAY");
    if (env != NULL && (strcmp(env, "headless") == 0 || strcmp(env, "x11") == 0))
      kind = env;
    else if (getenv("DISPLAY") != NULL && getenv("DISPLAY")[0] != '\0')
      kind = "x11";
    else
      kind = "headless";
  }
  if (kind == "x11") {
    _display = CreateX11Display();
    if (_display == NULL) fprintf(stderr, "display: cannot open the X display; running headless\n");
    // On a desktop the file manager's folders open in the desktop's own file manager.
    if (_display != NULL) platform::SetFileManagerOpensFolders(true);
  }
  // Never destroyed: window threads may still use it while the process exits.
  if (_display == NULL) _display = new _HeadlessDisplay;
  return _display;
}

}  // namespace display
}  // namespace platform
