// Mirrors the text of be_clipboard to the X CLIPBOARD selection and back while the X11 back
// end runs: a commit here makes this process the selection owner, and text another X client
// copies is committed to be_clipboard as "text/plain". The bridge has its own X connection
// and thread, so a window thread never waits for another program.
#ifndef PLATFORM_INTERFACE_DISPLAY_CLIPBOARDBRIDGE_H
#define PLATFORM_INTERFACE_DISPLAY_CLIPBOARDBRIDGE_H

#include "platform/support/SupportDefs.h"

namespace platform {

// `display` NULL means $DISPLAY. Fails when the display cannot be opened or the bridge runs.
status_t StartClipboardBridge(const char* display);
void StopClipboardBridge();
bool IsClipboardBridgeRunning();

namespace testing {
// Returns once the bridge has handled everything the X server and this process sent it so
// far, including a transfer from another client that is under way (bounded by a few seconds).
void SyncClipboardBridge();
}  // namespace testing

}  // namespace platform

#endif
