// The process-wide list of windows: stacking order, the active window, and the drag in
// progress. One mutex guards it; nothing here takes a window's lock.
#include <algorithm>
#include <map>
#include <mutex>

#include "platform/app/AppDefs.h"
#include "platform/app/Looper.h"
#include "platform/interface/InterfaceTesting.h"
#include "platform/interface/WindowPrivate.h"

namespace platform {

namespace {

// One registered window; the map key is its looper id, and token is the handler token handed to
// PostToLooper. The window pointer is only compared or returned here, never followed, because its
// owner may be deleting it on another thread.
struct _Record {
  BWindow* window;
  int32 token;
  BRect frame;
  bool shown = false;
  bool floating = false;
  uint64 raised = 0;  // stacking: higher is nearer the front
};

// Every field below is read and written with lock held. active may hold an id that has no record,
// since SetActiveWindow does not require one, so readers look it up again.
struct _List {
  std::mutex lock;
  std::map<int32, _Record> windows;
  // Starts at 1, so a raised value of 0 means the window was neither shown nor raised yet.
  uint64 nextRaise = 1;
  int32 active = -1;
  // The drag in progress.
  bool dragging = false;
  BMessage dragMessage;
  BMessenger dragReply;
  std::vector<testing::DragRecord> records;
};

// Built on first use and never freed, so window threads still running during process exit find the
// mutex and map alive.
_List& _L() {
  static _List* list = new _List;
  return *list;
}

// Called by SetActiveWindow after it has released the list lock. If memory runs out the notice is
// dropped, while the change of active window stands.
void _PostActivated(int32 looperId, int32 token, bool active) {
  BMessage* m = new (std::nothrow) BMessage(B_WINDOW_ACTIVATED);
  if (m == NULL) return;
  m->AddBool("active", active);
  PostToLooper(looperId, token, m);
}

}  // namespace

// Registering a looper id again replaces the whole record: the frame is reset and the window
// counts as hidden until SetWindowShown is called.
void RegisterWindow(BWindow* window, int32 looperId, int32 token) {
  _List& l = _L();
  std::lock_guard<std::mutex> guard(l.lock);
  _Record r;
  r.window = window;
  r.token = token;
  l.windows[looperId] = r;
}

// Clears the active id if it was this window, without posting B_WINDOW_ACTIVATED and without
// picking a successor.
void UnregisterWindow(int32 looperId) {
  _List& l = _L();
  std::lock_guard<std::mutex> guard(l.lock);
  l.windows.erase(looperId);
  if (l.active == looperId) l.active = -1;
}

void SetWindowShown(int32 looperId, bool shown, bool floating) {
  _List& l = _L();
  std::lock_guard<std::mutex> guard(l.lock);
  auto it = l.windows.find(looperId);
  if (it == l.windows.end()) return;
  it->second.shown = shown;
  // Each show takes a fresh number, so showing a window that is already visible also brings it to
  // the front of its group. Hiding keeps the old floating flag and number; ShownWindows skips the
  // record anyway.
  if (shown) {
    it->second.floating = floating;
    it->second.raised = l.nextRaise++;
  }
}

void RaiseWindow(int32 looperId) {
  _List& l = _L();
  std::lock_guard<std::mutex> guard(l.lock);
  auto it = l.windows.find(looperId);
  if (it != l.windows.end()) it->second.raised = l.nextRaise++;
}

void SetWindowFrame(int32 looperId, BRect frame) {
  _List& l = _L();
  std::lock_guard<std::mutex> guard(l.lock);
  auto it = l.windows.find(looperId);
  if (it != l.windows.end()) it->second.frame = frame;
}

// Copies the values out under the lock; the window may move or unregister right after. On false
// the outputs are untouched, and either pointer may be NULL.
bool WindowRecord(int32 looperId, int32* token, BRect* frame) {
  _List& l = _L();
  std::lock_guard<std::mutex> guard(l.lock);
  auto it = l.windows.find(looperId);
  if (it == l.windows.end()) return false;
  if (token != NULL) *token = it->second.token;
  if (frame != NULL) *frame = it->second.frame;
  return true;
}

bool WindowRecordOf(const BWindow* window, int32* looperId, int32* token, BRect* frame) {
  _List& l = _L();
  std::lock_guard<std::mutex> guard(l.lock);
  // The map is keyed by looper id, so an address needs a linear scan. Only addresses are compared,
  // which is why a window that is already gone can be asked about.
  for (auto& entry : l.windows) {
    if (entry.second.window != window) continue;
    if (looperId != NULL) *looperId = entry.first;
    if (token != NULL) *token = entry.second.token;
    if (frame != NULL) *frame = entry.second.frame;
    return true;
  }
  return false;
}

std::vector<ShownWindow> ShownWindows() {
  _List& l = _L();
  // Sort key for each window: the floating flag first, then the raise number.
  std::vector<std::pair<std::pair<bool, uint64>, ShownWindow>> order;
  {
    std::lock_guard<std::mutex> guard(l.lock);
    for (auto& entry : l.windows) {
      const _Record& r = entry.second;
      if (!r.shown) continue;
      order.push_back({{r.floating, r.raised},
                       ShownWindow{entry.first, r.token, r.window, r.frame, r.floating}});
    }
  }
  // false sorts before true, so a normal window raised as 7 gives (false, 7) and still lies behind
  // a floating one raised as 3, (true, 3). The sort works on copies, after the lock is released.
  std::sort(order.begin(), order.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ShownWindow> out;
  for (auto& o : order) out.push_back(o.second);
  return out;
}

BWindow* WindowAtScreenPoint(BPoint screenPoint, int32* looperId) {
  std::vector<ShownWindow> shown = ShownWindows();
  // ShownWindows is ordered back to front, so walking it in reverse meets the frontmost window
  // first. On a miss the id is set to -1.
  for (auto it = shown.rbegin(); it != shown.rend(); ++it) {
    if (it->frame.Contains(screenPoint)) {
      if (looperId != NULL) *looperId = it->looperId;
      return it->window;
    }
  }
  if (looperId != NULL) *looperId = -1;
  return NULL;
}

void ForwardMouseMoved(int32 looperId, BPoint screenPoint, const BMessage* message) {
  int32 token;
  BRect frame;
  if (!WindowRecord(looperId, &token, &frame)) return;
  BMessage* m = new (std::nothrow) BMessage(*message);
  if (m == NULL) return;
  m->RemoveName("be:window_where");
  // The target's frame origin is subtracted from the screen point: screen (130, 90) with a frame
  // at left 100, top 50 gives (30, 40).
  m->ReplacePoint("where", BPoint(screenPoint.x - frame.left, screenPoint.y - frame.top));
  PostToLooper(looperId, token, m);
}

// Passing -1 leaves no window active and tells just the old one. Going from 4 to 9 posts false to
// 4, then true to 9; repeating 9 posts nothing.
void SetActiveWindow(int32 looperId) {
  _List& l = _L();
  int32 old, oldToken = -1, newToken = -1;
  {
    // Tokens are copied here so that both posts happen without the mutex. An id with no record
    // leaves its token at -1, and the checks below then skip its message.
    std::lock_guard<std::mutex> guard(l.lock);
    if (l.active == looperId) return;
    old = l.active;
    l.active = looperId;
    auto it = l.windows.find(old);
    if (it != l.windows.end()) oldToken = it->second.token;
    it = l.windows.find(looperId);
    if (it != l.windows.end()) newToken = it->second.token;
  }
  if (old >= 0 && oldToken >= 0) _PostActivated(old, oldToken, false);
  if (looperId >= 0 && newToken >= 0) _PostActivated(looperId, newToken, true);
}

int32 ActiveWindowId() {
  _List& l = _L();
  std::lock_guard<std::mutex> guard(l.lock);
  return l.active;
}

// --- Drags ---------------------------------------------------------------------------------

void StartDrag(const BMessage& message, BRect screenRect, const BMessenger& replyTo,
               const std::string& sourceView) {
  // A new drag replaces the message and reply target of one still running. The record appended for
  // the tests outlives the drag; ClearDragRecords removes it.
  _List& l = _L();
  std::lock_guard<std::mutex> guard(l.lock);
  l.dragging = true;
  l.dragMessage = message;
  l.dragReply = replyTo;
  testing::DragRecord record;
  record.message = message;
  record.rect = screenRect;
  record.replyTo = replyTo;
  record.sourceView = sourceView;
  l.records.push_back(record);
}

bool DragActive() {
  _List& l = _L();
  std::lock_guard<std::mutex> guard(l.lock);
  return l.dragging;
}

const BMessage* DragMessageForMove() {
  // Each window thread gets its own copy, so the pointer stays valid while its hook runs.
  thread_local BMessage copy;
  _List& l = _L();
  std::lock_guard<std::mutex> guard(l.lock);
  if (!l.dragging) return NULL;
  // Overwrites what an earlier call on this thread returned, so the caller must not keep the
  // pointer across calls.
  copy = l.dragMessage;
  return &copy;
}

void FinishDrag(BPoint screenPoint) {
  _List& l = _L();
  BMessage message;
  BMessenger reply;
  {
    // Clearing dragging under the lock lets only one of two concurrent calls deliver the drop. The
    // block must end before WindowAtScreenPoint, which locks the same non-recursive mutex.
    std::lock_guard<std::mutex> guard(l.lock);
    if (!l.dragging) return;
    l.dragging = false;
    message = l.dragMessage;
    reply = l.dragReply;
  }
  int32 target = -1;
  // Released over no shown window, the drag just ends: nothing is posted and replyTo hears nothing
  // from here.
  if (WindowAtScreenPoint(screenPoint, &target) != NULL)
    PostDrop(target, screenPoint, message, reply);
}

status_t PostDrop(int32 looperId, BPoint screenPoint, const BMessage& message,
                  const BMessenger& replyTo) {
  int32 token;
  // The window may have unregistered since the caller found its id, so the token is looked up
  // again.
  if (!WindowRecord(looperId, &token, NULL)) return B_BAD_VALUE;
  BMessage* m = new (std::nothrow) BMessage(message);
  if (m == NULL) return B_NO_MEMORY;
  m->_Delivery().wasDropped = true;
  m->_Delivery().dropPoint = screenPoint;
  m->_Delivery().dropOffset = BPoint(0, 0);
  // With an invalid replyTo the copy keeps whatever reply target copying the message gave it.
  if (replyTo.IsValid()) SetReplyTarget(m, replyTo);
  return PostToLooper(looperId, token, m);
}

namespace testing {

std::vector<DragRecord> DragRecords() {
  _List& l = _L();
  std::lock_guard<std::mutex> guard(l.lock);
  return l.records;
}

// Also cancels a running drag: a later FinishDrag returns at once and drops nothing.
void ClearDragRecords() {
  _List& l = _L();
  std::lock_guard<std::mutex> guard(l.lock);
  l.records.clear();
  l.dragging = false;
}

bool IsDragging() { return DragActive(); }

BWindow* ActiveWindow() {
  _List& l = _L();
  std::lock_guard<std::mutex> guard(l.lock);
  // Yields NULL both when no window is active and when the active id has no record.
  auto it = l.windows.find(l.active);
  return it == l.windows.end() ? NULL : it->second.window;
}

}  // namespace testing

}  // namespace platform
