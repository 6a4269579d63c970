/*
 * Runs one menu session from opening to choice. A borderless window holds a single view, which
 * draws the root menu and its open submenus as panes side by side. fPanes is the open path: each
 * pane after the first belongs to a submenu of the pane before it. Input moves the highlight,
 * opens or cuts this path, and ends in _Finish, which sets the flag that the nested loop in
 * TrackMenu waits for.
 */
#include "platform/interface/MenuTracker.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/app/Message.h"
#include "platform/interface/Menu.h"
#include "platform/interface/MenuTesting.h"
#include "platform/interface/Screen.h"
#include "platform/interface/View.h"
#include "platform/interface/Window.h"
#include "platform/interface/display/Display.h"

namespace platform {

namespace {

std::mutex _currentLock;
std::condition_variable _currentChanged;
BWindow* _currentMenuWindow = NULL;

void _SetCurrent(BWindow* window) {
  std::lock_guard<std::mutex> guard(_currentLock);
  _currentMenuWindow = window;
  _currentChanged.notify_all();
}

// Shared test for mouse and keys, so neither can choose a separator or a disabled item.
bool _Selectable(BMenuItem* item) { return item != NULL && !item->IsSeparator() && item->IsEnabled(); }

// The panes of the open menus (the root and each open submenu), drawn side by side in one
// window, and their input.
class _MenuSurface : public BView {
 public:
  struct Pane {
    BMenu* menu;
    BRect frame;  // window coordinates
    // Index of the lit item, or -1 when none is lit.
    int32 highlight;
  };

  explicit _MenuSurface(BMenu* root) : BView(BRect(0, 0, 10, 10), "_menu_", B_FOLLOW_NONE, B_WILL_DRAW) {
    fRoot = root;
    BFont font;
    // Uses the root menu's font for all panes, as this view both measures and draws them.
    root->GetFont(&font);
    SetFont(&font);
  }

  // Must run before any input is handled: KeyDown takes fPanes.back() and _Resize reads fPanes[0],
  // which need at least one pane.
  void Start() {
    BRect size = fRoot->_LayoutColumn(this);
    fPanes.push_back(Pane{fRoot, size, -1});
    _Resize();
  }

  std::atomic<bool> done{false};
  BMenuItem* chosen = NULL;

  void Draw(BRect) override {
    for (Pane& pane : fPanes) pane.menu->_DrawColumn(this, pane.frame, pane.highlight);
  }

  void MouseMoved(BPoint where, uint32 transit, const BMessage* drag) override {
    BView::MouseMoved(where, transit, drag);
    int32 pane, index;
    // Leaving the items changes nothing, so the highlight and open submenus stay while the pointer
    // crosses a gap.
    if (!_Hit(where, &pane, &index)) return;
    _Highlight(pane, index, true);
  }

  void MouseDown(BPoint where) override {
    int32 pane, index;
    // A press in the window but on no pane, such as the space below a short submenu, closes the
    // whole menu.
    if (!_HitPane(where, &pane)) {
      _Finish(NULL);
      return;
    }
    if (_Hit(where, &pane, &index)) _Highlight(pane, index, true);
  }

  void MouseUp(BPoint where) override {
    // Releasing over an item chooses it, whether the press opened the menu (press, drag,
    // release) or came later (click to open, click to choose).
    int32 pane, index;
    if (!_Hit(where, &pane, &index)) return;
    BMenuItem* item = fPanes[pane].menu->ItemAt(index);
    // Releasing on a submenu's item or a disabled one leaves the menu open.
    if (_Selectable(item) && item->Submenu() == NULL) _Finish(item);
  }

  void KeyDown(const char* bytes, int32 numBytes) override {
    if (numBytes <= 0) return;
    // Keys act on the deepest open pane.
    Pane& pane = fPanes.back();
    int32 last = (int32)fPanes.size() - 1;
    switch ((unsigned char)bytes[0]) {
      case B_UP_ARROW:
      case B_DOWN_ARROW: {
        int32 step = bytes[0] == B_UP_ARROW ? -1 : 1;
        int32 count = pane.menu->CountItems();
        int32 i = pane.highlight;
        // At most one full round, so a menu with nothing selectable ends the search.
        for (int32 n = 0; n < count; n++) {
          // Adding count keeps the remainder from going negative: Up from item 0 of 5 gives (0 - 1
          // + 5) % 5 = 4. With nothing lit, Down starts at the first item and Up at the last.
          i = i < 0 ? (step > 0 ? 0 : count - 1) : (i + step + count) % count;
          if (_Selectable(pane.menu->ItemAt(i))) {
            _Highlight(last, i, false);
            break;
          }
        }
        return;
      }
      case B_RIGHT_ARROW:
      case B_ENTER:
      case B_SPACE: {
        BMenuItem* item = pane.menu->ItemAt(pane.highlight);
        if (!_Selectable(item)) return;
        if (item->Submenu() != NULL) {
          _Open(last, pane.highlight);
          // _Open may have moved the vector's storage, so the `pane` reference is no longer usable
          // and the new pane is fetched afresh. A submenu opened by key starts with an item lit;
          // one opened by mouse does not.
          _FirstSelectable(fPanes.back());
        } else if (bytes[0] != B_RIGHT_ARROW) {
          _Finish(item);
        }
        return;
      }
      case B_LEFT_ARROW:
        if (fPanes.size() > 1) _CloseAfter(last - 1);
        return;
      case B_ESCAPE:
        // Closes one level; only at the root does Escape end the session.
        if (fPanes.size() > 1) _CloseAfter(last - 1);
        else _Finish(NULL);
        return;
      default:
        return;
    }
  }

  void Cancel() { _Finish(NULL); }

 private:
  bool _HitPane(BPoint where, int32* pane) const {
    // Deepest pane first, because later panes are drawn over earlier ones where they overlap.
    for (int32 p = (int32)fPanes.size() - 1; p >= 0; p--) {
      if (fPanes[p].frame.Contains(where)) {
        *pane = p;
        return true;
      }
    }
    return false;
  }

  bool _Hit(BPoint where, int32* pane, int32* index) const {
    if (!_HitPane(where, pane)) return false;
    const Pane& p = fPanes[*pane];
    // Item frames are relative to their own pane, so the pane's origin is taken off first.
    BPoint local = where - p.frame.LeftTop();
    for (int32 i = 0; i < p.menu->CountItems(); i++) {
      if (p.menu->ItemAt(i)->Frame().Contains(local)) {
        *index = i;
        return true;
      }
    }
    return false;
  }

  void _FirstSelectable(Pane& pane) {
    for (int32 i = 0; i < pane.menu->CountItems(); i++) {
      if (_Selectable(pane.menu->ItemAt(i))) {
        pane.highlight = i;
        break;
      }
    }
    Invalidate();
  }

  void _Highlight(int32 pane, int32 index, bool openSubmenu) {
    BMenuItem* item = fPanes[pane].menu->ItemAt(index);
    if (item == NULL || item->IsSeparator()) return;
    // Cuts the path before moving the highlight, so no submenu of the formerly lit item stays
    // open.
    _CloseAfter(pane);
    fPanes[pane].highlight = index;
    if (openSubmenu && _Selectable(item) && item->Submenu() != NULL) _Open(pane, index);
    Invalidate();
  }

  void _Open(int32 pane, int32 index) {
    _CloseAfter(pane);
    BMenuItem* item = fPanes[pane].menu->ItemAt(index);
    BMenu* submenu = item->Submenu();
    BRect size = submenu->_LayoutColumn(this);
    BRect parent = fPanes[pane].frame;
    // Converts the item's top to window coordinates. With a parent frame of (0, 0, 120, 80) and an
    // item top of 40, the submenu starts at (121, 38).
    size.OffsetTo(parent.right + 1, parent.top + item->Frame().top - 2);
    fPanes.push_back(Pane{submenu, size, -1});
    _Resize();
  }

  void _CloseAfter(int32 pane) {
    // Does nothing if `pane` is already the deepest. With three panes open, _CloseAfter(0) leaves
    // the root alone.
    if ((int32)fPanes.size() <= pane + 1) return;
    fPanes.resize(pane + 1);
    _Resize();
  }

  void _Resize() {
    BRect all = fPanes[0].frame;
    for (Pane& p : fPanes) all = all | p.frame;
    // The root pane starts at (0, 0), so the right and bottom of the union serve as width and
    // height.
    ResizeTo(all.right, all.bottom);
    if (Window() != NULL) Window()->ResizeTo(all.right, all.bottom);
    Invalidate();
  }

  void _Finish(BMenuItem* item) {
    // Written before the flag, so whoever sees done set also sees the final choice.
    chosen = item;
    done.store(true);
  }

  BMenu* fRoot;
  std::vector<Pane> fPanes;
};

class _MenuWindow : public BWindow {
 public:
  _MenuWindow(BPoint where)
      : BWindow(BRect(where.x, where.y, where.x + 10, where.y + 10), "menu",
                B_NO_BORDER_WINDOW_LOOK, B_FLOATING_ALL_WINDOW_FEEL,
                B_NOT_MOVABLE | B_NOT_CLOSABLE | B_NOT_ZOOMABLE | B_NOT_MINIMIZABLE |
                    B_NOT_RESIZABLE) {}

  bool QuitRequested() override {
    // A request to quit becomes a cancel, which lets TrackMenu return NULL and clean up.
    if (fSurface != NULL) fSurface->Cancel();
    return false;  // the tracker deletes the window itself
  }

  _MenuSurface* fSurface = NULL;
};

}  // namespace

BMenuItem* TrackMenu(BMenu* menu, BPoint where, BRect keepOpen) {
  // An empty menu counts as no choice, and no window is made for it.
  if (menu == NULL || menu->CountItems() == 0) return NULL;
  _MenuWindow* window = new (std::nothrow) _MenuWindow(where);
  if (window == NULL) return NULL;
  _MenuSurface* surface = new _MenuSurface(menu);
  window->fSurface = surface;
  window->Lock();
  window->AddChild(surface);
  surface->MakeFocus(true);  // the keys go to the menu
  // Sizes the window to the root pane, so it has to come before the frame is read for placement.
  surface->Start();
  // Keep the menu on the screen.
  BRect screen = BScreen().Frame();
  BRect frame = window->Frame();
  float x = std::min(where.x, screen.right - frame.Width());
  float y = std::min(where.y, screen.bottom - frame.Height());
  // On a screen ending at 1023, a menu 200 wide asked for at 900 moves to 823. The maximum is
  // taken last, so a menu larger than the screen keeps its top left corner visible.
  window->MoveTo(std::max(screen.left, x), std::max(screen.top, y));
  window->Unlock();

  display::InputState& input = display::Input();
  // Taken before the loop starts, so presses counted up to here, such as the one that opened the
  // menu, do not close it.
  uint32 presses = input.presses.load();
  auto done = [&]() {
    if (surface->done.load()) return true;
    // A press anywhere else (another window of this process) closes the menu.
    uint32 now = input.presses.load();
    if (now != presses) {
      presses = now;
      BPoint p((float)input.pressX.load(), (float)input.pressY.load());
      BRect shown = window->Frame();
      // Both rectangles are in screen coordinates. A keepOpen that is not valid exempts nothing.
      if (!shown.Contains(p) && !(keepOpen.IsValid() && keepOpen.Contains(p))) surface->Cancel();
    }
    return surface->done.load();
  };
  _SetCurrent(window);
  window->RunNestedLoop(done);
  // Withdrawn before Quit, so WaitForMenuWindow does not hand out a window that is going away.
  _SetCurrent(NULL);
  // Read while the surface still exists, as it goes with the window. If the loop ended without the
  // flag, the result is NULL.
  BMenuItem* chosen = surface->done.load() ? surface->chosen : NULL;
  // Quit has to be called with the window locked.
  window->Lock();
  window->Quit();
  return chosen;
}

namespace testing {

BWindow* WaitForMenuWindow(bigtime_t timeout) {
  std::unique_lock<std::mutex> guard(_currentLock);
  // The condition is tested before waiting, so a menu already open is returned at once; after a
  // timeout the result is NULL.
  _currentChanged.wait_for(guard, std::chrono::microseconds(timeout),
                           [] { return _currentMenuWindow != NULL; });
  return _currentMenuWindow;
}

}  // namespace testing

}  // namespace platform
