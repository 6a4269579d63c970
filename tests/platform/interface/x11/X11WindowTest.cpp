// Windows on a real X server: a private Xvfb started by the test, input through XTest
// (xdotool), pixels read back from the server, resizes and closing done by X requests.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/interface/Bitmap.h"
#include "platform/interface/InterfaceTesting.h"
#include "platform/interface/Screen.h"
#include "platform/interface/View.h"
#include "platform/interface/Window.h"
#include "tests/platform/interface/DemoWindow.h"
#include "tests/platform/interface/InterfaceTestUtil.h"
#include "tests/platform/interface/XvfbServer.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

using namespace itest;
namespace pt = platform::testing;

namespace {

XvfbServer* _server = NULL;
std::string _skipReason;
::Display* _dpy = NULL;  // the test's own connection, as another client would use

class XvfbEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    _server = new XvfbServer;
    if (!_server->Start(&_skipReason)) return;
    setenv("DISPLAY", _server->Display().c_str(), 1);
    if (pt::SelectDisplay("x11") != B_OK || strcmp(pt::DisplayKind(), "x11") != 0) {
      _skipReason = "the X11 display could not be opened";
      return;
    }
    _dpy = XOpenDisplay(_server->Display().c_str());
    if (_dpy == NULL) _skipReason = "cannot connect to Xvfb";
  }
  void TearDown() override {
    if (_dpy != NULL) XCloseDisplay(_dpy);
    delete _server;
  }
};
::testing::Environment* const _env = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

bool HaveXdotool() { return ProgramExists("xdotool"); }

// xdotool types a character the keymap lacks by mapping it onto a spare key for that one key
// press and back again straight after; a client that looks the key up only once the mapping has
// gone back finds no character for it. While this object lives the character has a spare key
// of its own, so that typing it changes no mapping.
class KeysymOnSpareKey {
 public:
  explicit KeysymOnSpareKey(KeySym sym) {
    if (XKeysymToKeycode(_dpy, sym) != 0) return;
    int first, last, perKey;
    XDisplayKeycodes(_dpy, &first, &last);
    KeySym* map = XGetKeyboardMapping(_dpy, (KeyCode)first, last - first + 1, &perKey);
    if (map == NULL) return;
    for (int k = last; k >= first && _code == 0; k--) {
      bool empty = true;
      for (int j = 0; j < perKey; j++) empty = empty && map[(k - first) * perKey + j] == NoSymbol;
      if (empty) _code = k;
    }
    XFree(map);
    if (_code == 0) return;
    XChangeKeyboardMapping(_dpy, _code, 1, &sym, 1);
    XSync(_dpy, False);
  }
  ~KeysymOnSpareKey() {
    if (_code == 0) return;
    KeySym none = NoSymbol;
    XChangeKeyboardMapping(_dpy, _code, 1, &none, 1);
    XSync(_dpy, False);
  }

 private:
  int _code = 0;
};

// The X server's own state changes without telling this process: ask it again until `pred`
// holds, for at most ten seconds.
bool PollUntil(const std::function<bool()>& pred) {
  for (int i = 0; i < 5000; i++) {
    if (pred()) return true;
    snooze(2000);
  }
  return pred();
}

bool Viewable(Window id) {
  XWindowAttributes attrs;
  return XGetWindowAttributes(_dpy, id, &attrs) && attrs.map_state == IsViewable;
}

Window XFocus() {
  Window focus = 0;
  int revert;
  XGetInputFocus(_dpy, &focus, &revert);
  return focus;
}

// Successive clicks land apart, so that runs one after the other never make a double click.
int _clickRun = 0;

int Xdo(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv);
}

class X11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!_skipReason.empty()) GTEST_SKIP() << "X11 tests skipped: " << _skipReason;
  }
  // Shows a window at (100, 100) with one view filling it, and waits until X has it.
  void ShowWindow(BRect frame = BRect(100, 100, 299, 249)) {
    window = new LogWindow(frame, "x11 test", &log);
    view = new LogView(window->Bounds(), "view", &log, B_FOLLOW_ALL_SIDES);
    window->AddChild(view);
    window->Show();
    Locked(window, [&] { view->MakeFocus(); });
    Idle(window);
    id = pt::NativeWindowId(window);
    ASSERT_NE(0u, id);
    // Mapped and focused as far as the server is concerned.
    ASSERT_TRUE(PollUntil([&] { return Viewable(id) && XFocus() == id; }));
  }
  void TearDown() override {
    if (window != NULL) Close(window);
  }

  EventLog log;
  LogWindow* window = NULL;
  LogView* view = NULL;
  Window id = 0;
};

bool Has(const std::vector<Event>& events, uint32 what, int count = 1) {
  return (int)Only(events, what).size() >= count;
}

}  // namespace

TEST_F(X11Test, ClickAndTypedKeysArriveWithTheirFields) {
  if (!HaveXdotool()) GTEST_SKIP() << "xdotool is not installed";
  ShowWindow();
  const int x = 110 + (_clickRun++ % 8) * 10;
  ASSERT_EQ(0, Xdo({"mousemove", std::to_string(x), "160", "click", "1"}));
  ASSERT_TRUE(log.WaitFor([](const std::vector<Event>& e) { return Has(e, B_MOUSE_UP); }));
  auto downs = Only(log.Events(), B_MOUSE_DOWN);
  ASSERT_EQ(1u, downs.size());
  EXPECT_EQ(BPoint((float)(x - 100), 60), downs[0].where);
  EXPECT_EQ(B_PRIMARY_MOUSE_BUTTON, downs[0].buttons);
  EXPECT_EQ(1, downs[0].clicks);
  int64 when = 0;
  EXPECT_EQ(B_OK, downs[0].message.FindInt64("when", &when));
  EXPECT_GT(when, 0);
  BPoint screen;
  EXPECT_EQ(B_OK, downs[0].message.FindPoint("screen_where", &screen));
  EXPECT_EQ(BPoint((float)x, 160), screen);
  EXPECT_TRUE(window->IsActive());
  log.Take();

  KeysymOnSpareKey eacute(XK_eacute);
  ASSERT_EQ(0, Xdo({"type", "--delay", "20", "a\xC3\xA9"}));
  ASSERT_EQ(0, Xdo({"key", "Home", "ctrl+a", "alt+x"}));
  ASSERT_TRUE(log.WaitFor([](const std::vector<Event>& e) { return Has(e, B_CUT); }));
  auto events = log.Take();
  auto keys = Only(events, B_KEY_DOWN);
  ASSERT_EQ(4u, keys.size());
  EXPECT_EQ("a", keys[0].bytes);
  EXPECT_EQ("\xC3\xA9", keys[1].bytes);
  EXPECT_EQ(std::string(1, (char)B_HOME), keys[2].bytes);
  int8 byte = 0;
  int32 mods = 0;
  // Control + A: the byte is the key's own letter, so it differs from Control + Home.
  EXPECT_EQ(B_OK, keys[3].message.FindInt8("byte", &byte));
  EXPECT_EQ('a', byte);
  EXPECT_EQ(B_OK, keys[3].message.FindInt32("modifiers", &mods));
  EXPECT_TRUE(mods & B_CONTROL_KEY);
  EXPECT_EQ(B_OK, keys[0].message.FindInt32("key", &mods));
  // Alt is Command: Command + X cuts through the focus view.
  ASSERT_EQ(1u, Only(events, B_CUT).size());
  EXPECT_EQ("view", Only(events, B_CUT)[0].view);
}

TEST_F(X11Test, LeavingTheWindowIsAnExit) {
  if (!HaveXdotool()) GTEST_SKIP() << "xdotool is not installed";
  ShowWindow();
  ASSERT_EQ(0, Xdo({"mousemove", "150", "160"}));
  ASSERT_TRUE(log.WaitFor([](const std::vector<Event>& e) {
    for (const Event& ev : e)
      if (ev.what == B_MOUSE_MOVED && ev.transit == B_ENTERED_VIEW) return true;
    return false;
  }));
  ASSERT_EQ(0, Xdo({"mousemove", "600", "600"}));
  EXPECT_TRUE(log.WaitFor([](const std::vector<Event>& e) {
    for (const Event& ev : e)
      if (ev.what == B_MOUSE_MOVED && ev.transit == B_EXITED_VIEW) return true;
    return false;
  }));
}

TEST_F(X11Test, PixelsOnTheScreenEqualTheSurface) {
  pt::SetFixedFontMetrics(false);
  window = NULL;
  BWindow* demo = MakeDemoWindow(BRect(60, 40, 479, 319));
  demo->Show();
  Idle(demo);
  Window demoId = pt::NativeWindowId(demo);
  ASSERT_NE(0u, demoId);
  ASSERT_TRUE(PollUntil([&] { return Viewable(demoId); }));
  // Once mapped, the contents are pushed again on exposure; settle and compare.
  Idle(demo);
  pt::Pixels surface;
  ASSERT_EQ(B_OK, pt::ReadWindowPixels(demo, &surface));
  bool same = PollUntil([&] {
    XImage* image = XGetImage(_dpy, demoId, 0, 0, (unsigned)surface.width,
                              (unsigned)surface.height, AllPlanes, ZPixmap);
    if (image == NULL) return false;
    int32 differing = 0;
    for (int32 y = 0; y < surface.height; y++)
      for (int32 x = 0; x < surface.width; x++) {
        rgb_color c = surface.At(x, y);
        unsigned long pixel = XGetPixel(image, x, y);
        if ((pixel & 0xffffff) != (((unsigned long)c.red << 16) | (c.green << 8) | c.blue))
          differing++;
      }
    XDestroyImage(image);
    return differing == 0;
  });
  EXPECT_TRUE(same);

  std::string path = std::string(KELVARA_BINARY_DIR) + "/interface-demo-xvfb.png";
  BBitmap* shot = NULL;
  BRect area = demo->Frame().InsetByCopy(-20, -20);
  ASSERT_EQ(B_OK, BScreen().GetBitmap(&shot, false, &area));
  EXPECT_EQ(B_OK, pt::SaveBitmapPNG(shot, path.c_str()));
  pt::Pixels captured;
  ASSERT_EQ(B_OK, pt::ReadBitmapPixels(shot, &captured));
  EXPECT_TRUE(captured.At(20 + 12, 20 + 140) == surface.At(12, 140));
  delete shot;
  Close(demo);
}

TEST_F(X11Test, ResizeByXArrivesAsFrameResizedWithinTheLimits) {
  ShowWindow();
  Locked(window, [&] {
    window->SetSizeLimits(50, 249, 50, 400);
    window->SetTitle("Kelvara \xE2\x80\x94 limits");
  });
  Idle(window);
  // What a window manager reads: the title (also as UTF-8) and the size hints.
  char* name = NULL;
  ASSERT_TRUE(XFetchName(_dpy, id, &name));
  EXPECT_STREQ("Kelvara \xE2\x80\x94 limits", name);
  XFree(name);
  XSizeHints hints;
  long supplied = 0;
  ASSERT_TRUE(XGetWMNormalHints(_dpy, id, &hints, &supplied));
  EXPECT_EQ(250, hints.max_width);
  EXPECT_EQ(51, hints.min_height);
  log.Take();
  XResizeWindow(_dpy, id, 240, 180);
  XFlush(_dpy);
  ASSERT_TRUE(log.WaitFor([](const std::vector<Event>& e) { return Has(e, B_WINDOW_RESIZED); }));
  EXPECT_EQ(BPoint(239, 179), Only(log.Take(), B_WINDOW_RESIZED)[0].where);
  EXPECT_EQ(BRect(0, 0, 239, 179), view->Bounds());

  // Past the limit: the window keeps to its maximum and tells X so.
  XResizeWindow(_dpy, id, 400, 180);
  XFlush(_dpy);
  ASSERT_TRUE(log.WaitFor([](const std::vector<Event>& e) { return Has(e, B_WINDOW_RESIZED); }));
  EXPECT_EQ(BPoint(249, 179), Only(log.Take(), B_WINDOW_RESIZED)[0].where);
  EXPECT_TRUE(PollUntil([&] {
    XWindowAttributes attrs;
    return XGetWindowAttributes(_dpy, id, &attrs) && attrs.width == 250;
  }));
}

TEST_F(X11Test, WmDeleteWindowAsksQuitRequested) {
  ShowWindow();
  Locked(window, [&] { window->allowQuit = false; });
  auto sendDelete = [&] {
    XEvent event;
    memset(&event, 0, sizeof(event));
    event.xclient.type = ClientMessage;
    event.xclient.window = id;
    event.xclient.message_type = XInternAtom(_dpy, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long)XInternAtom(_dpy, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(_dpy, id, False, NoEventMask, &event);
    XFlush(_dpy);
  };
  sendDelete();
  ASSERT_TRUE(log.WaitFor([](const std::vector<Event>& e) { return Has(e, B_QUIT_REQUESTED); }));
  EXPECT_TRUE(window->Lock());
  window->allowQuit = true;
  window->Unlock();
  sendDelete();
  ASSERT_TRUE(log.WaitFor([](const std::vector<Event>& e) { return Has(e, B_QUIT_REQUESTED, 2); }));
  while (pt::WaitUntilIdle(window, 100000) == B_OK) {
  }
  EXPECT_FALSE(window->Lock());
  window = NULL;
}

TEST_F(X11Test, FocusGivenByXActivatesTheWindow) {
  ShowWindow();
  LogWindow* other = new LogWindow(BRect(400, 100, 499, 199), "other", &log);
  other->Show();
  // The other window's looper is held while the focus comes to it and leaves it again, so that
  // it handles both changes only after this window has handled the later one, as a busy
  // window would.
  ASSERT_TRUE(other->Lock());
  Window otherId = pt::NativeWindowId(other);
  // The focus request of the newly shown window has reached the server.
  EXPECT_TRUE(PollUntil([&] { return other->IsActive() && XFocus() == otherId; }));
  XSetInputFocus(_dpy, id, RevertToParent, CurrentTime);
  XFlush(_dpy);
  EXPECT_TRUE(PollUntil([&] { return window->IsActive(); }));
  other->Unlock();
  Idle(other);
  Idle(window);
  EXPECT_TRUE(window->IsActive());
  EXPECT_FALSE(other->IsActive());
  Close(other);
}
