// The clipboard bridge against a real X server: Xvfb on a free display, xclip as the other
// program. Skips when either is missing.
#include "platform/interface/display/ClipboardBridge.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/app/Clipboard.h"
#include "tests/platform/interface/XvfbServer.h"

TEST(ClipboardBridgeTest, TextTravelsBothWaysThroughTheXClipboard) {
  XvfbServer server;
  if (!server.Start() || !XvfbServer::HasProgram("xclip")) GTEST_SKIP() << "needs Xvfb and xclip";
  ASSERT_EQ(platform::StartClipboardBridge(server.Name().c_str()), B_OK);

  platform::testing::SetClipboardText("copied here \xC3\xA9");
  platform::testing::SyncClipboardBridge();
  EXPECT_EQ(server.Run("xclip -o -selection clipboard"), "copied here \xC3\xA9");

  server.Run("printf 'from another program' | xclip -i -selection clipboard >/dev/null 2>&1");
  platform::testing::SyncClipboardBridge();
  EXPECT_EQ(platform::testing::ClipboardText(), "from another program");

  platform::StopClipboardBridge();
  EXPECT_FALSE(platform::IsClipboardBridgeRunning());
}
