/*
 * Builds a modal message window, sizes it around its text and buttons, and carries the user's
 * choice back to the caller. A button press or Enter ends in _Chosen, which accepts one answer,
 * hands it to the invoker or to the thread waiting in Go, and then quits the window. That thread
 * and the window share an AlertAnswer through shared pointers, because the window may be gone
 * before Go reads the index. A separate lock and condition track the alert on screen, so that
 * another thread can wait for one to appear.
 */
#include "platform/interface/Alert.h"

#include <math.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/app/AppDefs.h"
#include "platform/app/Invoker.h"
#include "platform/app/Message.h"
#include "platform/interface/Button.h"
#include "platform/interface/MenuScript.h"
#include "platform/interface/Screen.h"
#include "platform/interface/TextView.h"

namespace platform {
// Shared between Go's waiting thread and the alert, which deletes itself after the answer.
struct AlertAnswer {
  std::mutex lock;
  std::condition_variable answered;
  // Read and written with lock held, as is index, which means nothing until done is true.
  bool done = false;
  int32 index = -1;
};
}  // namespace platform

namespace {

const uint32 _kButtonPressed = 'ALTB';
const float _kWidth = 320;
const float _kMargin = 10;

std::mutex _shownLock;
std::condition_variable _shownChanged;
BWindow* _shownAlert = NULL;

void _SetShown(BWindow* window) {
  std::lock_guard<std::mutex> guard(_shownLock);
  _shownAlert = window;
  _shownChanged.notify_all();
}

}  // namespace

BAlert::BAlert(const char* title, const char* text, const char* button0, const char* button1,
               const char* button2, button_width, alert_type type)
    : BWindow(BRect(100, 100, 100 + _kWidth, 200), title, B_MODAL_WINDOW_LOOK,
              B_MODAL_APP_WINDOW_FEEL, B_NOT_RESIZABLE | B_NOT_CLOSABLE | B_NOT_ZOOMABLE |
                                           B_NOT_MINIMIZABLE),
      fText(text ? text : ""),
      fType(type),
      fChoice(-1),
      fInvoker(NULL) {
  BView* background = new BView(Bounds(), "background", B_FOLLOW_ALL_SIDES, B_WILL_DRAW);
  background->SetViewColor(ui_color(B_PANEL_BACKGROUND_COLOR));
  AddChild(background);

  BRect textFrame(_kMargin, _kMargin, _kWidth - _kMargin, _kMargin + 20);
  // The window shrinks to fit below: nothing may follow its bottom edge until then.
  BTextView* textView = new BTextView(textFrame, "_tv_", textFrame.OffsetToCopy(0, 0),
                                      B_FOLLOW_LEFT_RIGHT | B_FOLLOW_TOP, B_WILL_DRAW);
  textView->SetViewColor(ui_color(B_PANEL_BACKGROUND_COLOR));
  textView->SetText(fText.c_str());
  textView->MakeEditable(false);
  textView->MakeSelectable(false);
  float textHeight = textView->TextHeight(0, textView->CountLines());
  textView->ResizeTo(textFrame.Width(), textHeight);
  background->AddChild(textView);

  const char* labels[3] = {button0, button1, button2};
  float buttonTop = _kMargin + textHeight + 14;
  float right = _kWidth - _kMargin;
  std::vector<BButton*> made;
  // Runs from the last label to the first, because the row is packed against the right margin.
  // With two buttons of width 70, right starts at 310, the second button lands at x = 240, right
  // drops to 232 and the first lands at 162. Inserting at the front keeps the list in label order.
  for (int32 i = 2; i >= 0; i--) {
    if (labels[i] == NULL) continue;
    BMessage* message = new BMessage(_kButtonPressed);
    message->AddInt32("which", i);
    BButton* button = new BButton(BRect(0, 0, 10, 10), labels[i], labels[i], message);
    float w, h;
    button->GetPreferredSize(&w, &h);
    w = std::max(w, 70.0f);
    button->ResizeTo(w, h);
    button->MoveTo(right - w, buttonTop);
    right -= w + 8;
    background->AddChild(button);
    button->SetTarget(this);
    made.insert(made.begin(), button);
  }
  fButtons = made;
  if (!fButtons.empty()) fButtons.back()->MakeDefault(true);
  // With a text height of 30 the buttons start at 54, and buttons 24 high give a window height of
  // 88.
  float height = buttonTop + (fButtons.empty() ? 0 : fButtons[0]->Bounds().Height()) + _kMargin;
  ResizeTo(_kWidth, height);
  BRect screen = BScreen().Frame();
  MoveTo(floorf((screen.Width() - _kWidth) / 2), floorf(screen.Height() / 3 - height / 2));
}

BAlert::~BAlert() { delete fInvoker; }

BButton* BAlert::ButtonAt(int32 index) const {
  if (index < 0 || index >= (int32)fButtons.size()) return NULL;
  return fButtons[index];
}

int32 BAlert::Go() {
  platform::testing::OfferedAlert offered;
  offered.title = Title() ? Title() : "";
  offered.text = fText;
  for (BButton* button : fButtons) offered.buttons.push_back(button->Label() ? button->Label() : "");
  platform::RecordAlert(offered);
  int32 defaultIndex = (int32)fButtons.size() - 1;
  int32 scripted = defaultIndex;
  bool haveScript = platform::NextAlertAnswer(&scripted);
  if (haveScript || !platform::HasRealDisplay()) {
    // Headless without a script the alert is answered as Enter would: the default button.
    Lock();
    Quit();
    return scripted;
  }
  std::shared_ptr<platform::AlertAnswer> answer = std::make_shared<platform::AlertAnswer>();
  // Set before Show, since the window's own thread may deliver the answer as soon as the alert is
  // up.
  fAnswer = answer;
  Show();
  _SetShown(this);
  std::unique_lock<std::mutex> guard(answer->lock);
  // The predicate covers an answer that came before the wait began as well as a spurious wakeup.
  // Only the local pointer is used from here on, as the alert may already have deleted itself.
  answer->answered.wait(guard, [&] { return answer->done; });
  return answer->index;
}

status_t BAlert::Go(BInvoker* invoker) {
  // The alert now owns the invoker and deletes it in its destructor.
  fInvoker = invoker;
  Show();
  _SetShown(this);
  return B_OK;
}

void BAlert::_Chosen(int32 index) {
  // Enter and a click may both be queued; the first answer wins and later ones are dropped.
  if (fChoice >= 0) return;
  fChoice = index;
  _SetShown(NULL);
  if (fInvoker != NULL) {
    BMessage copy(fInvoker->Message() ? *fInvoker->Message() : BMessage());
    copy.AddInt32("which", index);
    fInvoker->Invoke(&copy);
  }
  // This local reference outlives the guard below, so the mutex still exists when it is released,
  // even if the woken thread has already returned from Go.
  std::shared_ptr<platform::AlertAnswer> answer = fAnswer;
  fAnswer.reset();
  if (answer) {
    std::lock_guard<std::mutex> guard(answer->lock);
    answer->index = index;
    answer->done = true;
    answer->answered.notify_all();
  }
  Quit();
}

void BAlert::DispatchMessage(BMessage* message, BHandler* target) {
  // Enter is taken before normal dispatch, so it chooses the last button whichever view has the
  // focus.
  if (message->what == B_KEY_DOWN) {
    int8 byte = 0;
    message->FindInt8("byte", &byte);
    if (byte == B_ENTER && !fButtons.empty()) {
      _Chosen((int32)fButtons.size() - 1);
      return;
    }
  }
  BWindow::DispatchMessage(message, target);
}

void BAlert::MessageReceived(BMessage* message) {
  if (message->what == _kButtonPressed) {
    int32 which = 0;
    if (message->FindInt32("which", &which) == B_OK) _Chosen(which);
    return;
  }
  BWindow::MessageReceived(message);
}

namespace platform {
namespace testing {

// Returns at once when an alert is already up, and NULL when the timeout, in microseconds, runs
// out first.
BWindow* WaitForAlertWindow(bigtime_t timeout) {
  std::unique_lock<std::mutex> guard(_shownLock);
  _shownChanged.wait_for(guard, std::chrono::microseconds(timeout),
                         [] { return _shownAlert != NULL; });
  return _shownAlert;
}

}  // namespace testing
}  // namespace platform
