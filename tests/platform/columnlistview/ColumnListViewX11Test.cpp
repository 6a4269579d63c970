// A header click through a real X server: Xvfb on a free display, the click sent by xdotool.
// The display back end is chosen once per process, so the test runs itself again as a child
// with the X11 back end. Skipped when Xvfb or xdotool is missing.
#include "platform/columnlistview/ColumnListView.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/app/Spawn.h"
#include "platform/columnlistview/CLVEasyItem.h"
#include "platform/interface/InterfaceDefs.h"
#include "platform/interface/InterfaceTesting.h"
#include "platform/interface/Window.h"
#include "platform/kernel/OS.h"

extern char** environ;

namespace {

const char* const _CHILD = "KELVARA_CLV_X11_CHILD";

int RunProgram(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(NULL);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], NULL, NULL, argv.data(), environ) != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Xvfb on a display number it picks itself (-displayfd), stopped with the object.
class PrivateXServer {
 public:
  ~PrivateXServer() {
    if (fPid > 0) {
      kill(fPid, SIGTERM);
      waitpid(fPid, NULL, 0);
    }
  }
  // ":N", or "" when Xvfb is missing or does not come up.
  std::string Start() {
    std::string xvfb = platform::FindProgram("Xvfb");
    int fds[2];
    if (xvfb.empty() || pipe(fds) != 0) return "";
    std::string fd = std::to_string(fds[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {xvfb, "-displayfd", fd, "-screen", "0", "1024x768x24",
                                      "-nolisten", "tcp", "-noreset"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(NULL);
    int err = posix_spawn(&fPid, xvfb.c_str(), &actions, NULL, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string number;
    char c;
    while (err == 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    return number.empty() ? "" : ":" + number;
  }

 private:
  pid_t fPid = -1;
};

int CompareName(const CLVListItem* a, const CLVListItem* b, int32 column) {
  return strcmp(static_cast<const CLVEasyItem*>(a)->GetColumnContentText(column),
                static_cast<const CLVEasyItem*>(b)->GetColumnContentText(column));
}

// In the child: a window on the X server, and one click on the "Size" label.
void ClickUnderX() {
  ASSERT_EQ(B_OK, platform::testing::SelectDisplay("x11"));
  platform::testing::SetFixedFontMetrics(true);
  BWindow* window = new BWindow(BRect(100, 100, 599, 399), "columns under X", B_TITLED_WINDOW, 0);
  BView* container = NULL;
  ColumnListView* list = new ColumnListView(BRect(10, 10, 400, 250), &container, "list",
                                            B_FOLLOW_ALL_SIDES, B_WILL_DRAW | B_FRAME_EVENTS,
                                            B_MULTIPLE_SELECTION_LIST, false, true, true,
                                            B_FANCY_BORDER, be_plain_font);
  CLVColumn name("Name", 100, CLV_SORT_KEYABLE, 20), size("Size", 60, CLV_SORT_KEYABLE, 20);
  list->AddColumn(&name);
  list->AddColumn(&size);
  list->SetSortFunction(CompareName);
  const char* rows[][2] = {{"b", "2"}, {"c", "1"}, {"a", "3"}};
  std::vector<CLVEasyItem*> items;
  for (const auto& r : rows) {
    items.push_back(new CLVEasyItem);
    items.back()->SetColumnContent(0, r[0]);
    items.back()->SetColumnContent(1, r[1], true, true);
    list->AddItem(items.back());
  }
  window->AddChild(container);
  window->Show();
  ASSERT_EQ(B_OK, platform::testing::WaitUntilIdle(window));
  unsigned long id = platform::testing::NativeWindowId(window);
  ASSERT_NE(0u, id);
  ASSERT_EQ(0, RunProgram({"xdotool", "mousemove", "--sync", "--window", std::to_string(id), "150", "18",
                    "click", "1"}));
  // The click reaches the window through the X event thread: wait for the sort it makes
  // (bounded, against hangs).
  std::string order;
  for (int i = 0; i < 500 && order != "cba"; i++) {
    platform::testing::WaitUntilIdle(window);
    ASSERT_TRUE(window->Lock());
    order.clear();
    for (int32 r = 0; r < list->CountItems(); r++)
      order += static_cast<CLVEasyItem*>(list->ItemAt(r))->GetColumnContentText(0);
    window->Unlock();
    if (order != "cba") snooze(10000);
  }
  EXPECT_EQ("cba", order);
  ASSERT_EQ(B_OK, platform::testing::WaitUntilIdle(window));
  platform::testing::SaveWindowPNG(window, KELVARA_BINARY_DIR "/columnlistview-x11.png");
  ASSERT_TRUE(window->Lock());
  list->MakeEmpty();
  list->RemoveColumn(&name);
  list->RemoveColumn(&size);
  window->Quit();
  for (CLVEasyItem* item : items) delete item;
}

TEST(ColumnListViewX11Test, HeaderClickWithRealInputSorts) {
  if (getenv(_CHILD) != NULL) {
    ClickUnderX();
    return;
  }
  if (platform::FindProgram("xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";
  PrivateXServer server;
  std::string display = server.Start();
  if (display.empty()) GTEST_SKIP() << "Xvfb is not available";
  setenv("DISPLAY", display.c_str(), 1);
  setenv(_CHILD, "1", 1);
  int status = RunProgram({"/proc/self/exe", "--gtest_filter=ColumnListViewX11Test.*"});
  unsetenv(_CHILD);
  unsetenv("DISPLAY");
  EXPECT_EQ(0, status);
}

}  // namespace
