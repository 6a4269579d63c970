// The clipboard bridge against a real X server: a private Xvfb, xclip as the other program.
// Skips when either is missing.
#include "platform/interface/display/ClipboardBridge.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <string>

#include "platform/app/Clipboard.h"
#include "tests/platform/interface/ShellOutput.h"
#include "tests/platform/interface/XvfbServer.h"

namespace {

std::string Shell(const std::string& display, const std::string& command) {
  return itest::ShellOutput("export DISPLAY=" + display + "; " + command);
}

}  // namespace

TEST(ClipboardBridgeTest, TextTravelsBothWaysThroughTheXClipboard) {
  itest::XvfbServer server;
  std::string why;
  if (!server.Start(&why)) GTEST_SKIP() << why;
  if (!itest::ProgramExists("xclip")) GTEST_SKIP() << "xclip is not installed";
  ASSERT_EQ(B_OK, platform::StartClipboardBridge(server.Display().c_str()));

  platform::testing::SetClipboardText("copied here \xC3\xA9");
  platform::testing::SyncClipboardBridge();
  EXPECT_EQ("copied here \xC3\xA9", Shell(server.Display(), "xclip -o -selection clipboard"));

  // xclip keeps serving its selection from the background; its output must not hold the pipe.
  Shell(server.Display(),
        "printf 'from another program' | xclip -i -selection clipboard >/dev/null 2>&1");
  platform::testing::SyncClipboardBridge();
  EXPECT_EQ("from another program", platform::testing::ClipboardText());

  platform::StopClipboardBridge();
  EXPECT_FALSE(platform::IsClipboardBridgeRunning());
}
