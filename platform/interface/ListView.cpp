/*
 * Stacks rows downwards from y 0 and turns clicks and keys into selection changes and messages.
 * fItems and fTops run in parallel: methods that add, remove, reorder or remeasure items call
 * _Relayout, which recomputes the tops that drawing, hit testing and scrolling read. The selected
 * state lives in the items themselves, and _SelectionDidChange reports a change once the flags are
 * set. MouseDown records a press, which MouseMoved may turn into a drag and MouseUp finishes;
 * fAnchor holds the fixed end of Shift ranges.
 */
#include "platform/interface/ListView.h"

#include <math.h>

#include <algorithm>

#include "platform/app/Message.h"
#include "platform/interface/ScrollBar.h"
#include "platform/interface/Window.h"
#include "platform/support/List.h"

namespace {

const bigtime_t _kDoubleClick = 500000;
const float _kDragDistance = 4;

}  // namespace

BListView::BListView(BRect frame, const char* name, list_view_type type, uint32 resizingMode,
                     uint32 flags)
    : BView(frame, name, resizingMode, flags | B_WILL_DRAW | B_FRAME_EVENTS),
      fType(type),
      fSelectionMessage(NULL),
      fAnchor(-1),
      fTracking(false),
      fDragStarted(false),
      fWasSelected(false),
      fDeferredSelect(false),
      fTrackIndex(-1),
      fLastClickIndex(-1),
      fLastClickWhen(0) {
  SetViewColor(make_color(255, 255, 255));
}

BListView::~BListView() { delete fSelectionMessage; }

// --- Geometry ---------------------------------------------------------------------------------

void BListView::_Relayout(int32 from) {
  // Tops before `from` must already be right, because the running top resumes from the row above.
  // With rows 14 high and `from` 2, it starts at 14 + 14 = 28.
  fTops.resize(fItems.size());
  float top = from > 0 && from <= (int32)fItems.size()
                  ? fTops[from - 1] + fItems[from - 1]->Height()
                  : 0;
  if (from < 0) from = 0;
  for (size_t i = from; i < fItems.size(); i++) {
    fTops[i] = top;
    top += fItems[i]->Height();
  }
  // The whole view is redrawn, since every row after the changed one may have moved.
  if (Window()) Invalidate();
  _UpdateScrollBar();
}

float BListView::_TotalHeight() const {
  if (fItems.empty()) return 0;
  return fTops.back() + fItems.back()->Height();
}

void BListView::_UpdateScrollBar() {
  float height = Bounds().Height();
  float total = _TotalHeight();
  // A small step is one row, taken from the first item. A large step is the view height less one
  // row, so a row stays in sight: height 100 and rows of 14 give 86.
  float step = fItems.empty() ? 20 : std::max(1.0f, fItems[0]->Height());
  for (BScrollBar* bar : platform::ScrollBarsOf(this)) {
    if (bar->Orientation() != B_VERTICAL) continue;
    bar->SetRange(0, std::max(0.0f, total - height));
    bar->SetSteps(step, std::max(step, height - step));
    bar->SetProportion(total > 0 ? std::min(1.0f, height / total) : 1.0f);
  }
}

void BListView::_UpdateItem(BListItem* item) {
  BFont font;
  GetFont(&font);
  item->Update(this, &font);
}

BRect BListView::ItemFrame(int32 index) const {
  if (index < 0 || index >= CountItems()) return BRect();
  // The bottom is one less than the next row's top, so neighbours share no pixel line: rows of 14
  // cover 0 to 13, then 14 to 27.
  return BRect(0, fTops[index], Bounds().Width(), fTops[index] + fItems[index]->Height() - 1);
}

int32 BListView::IndexOf(BPoint point) const {
  if (fItems.empty() || point.y < 0 || point.y >= _TotalHeight()) return -1;
  // Finds the first top beyond the point and steps back one. With tops 0, 14 and 28, y 14 stops at
  // 28 and yields index 1, so a row owns its top edge.
  auto it = std::upper_bound(fTops.begin(), fTops.end(), point.y);
  return (int32)(it - fTops.begin()) - 1;
}

int32 BListView::IndexOf(const BListItem* item) const {
  for (size_t i = 0; i < fItems.size(); i++)
    if (fItems[i] == item) return (int32)i;
  return -1;
}

BListItem* BListView::ItemAt(int32 index) const {
  if (index < 0 || index >= CountItems()) return NULL;
  return fItems[index];
}

void BListView::InvalidateItem(int32 index) {
  if (Window() == NULL || index < 0 || index >= CountItems()) return;
  Invalidate(ItemFrame(index));
}

void BListView::ScrollTo(BPoint where) {
  // When the rows are shorter than the view the limit is 0, which pins the list to the top.
  float maxY = std::max(0.0f, _TotalHeight() - Bounds().Height());
  where.y = std::max(0.0f, std::min(where.y, maxY));
  where.x = std::max(0.0f, where.x);
  BView::ScrollTo(where);
}

void BListView::AttachedToWindow() {
  BView::AttachedToWindow();
  // Rows added before attachment are measured again, as the view's font or width may have changed
  // since.
  for (BListItem* item : fItems) _UpdateItem(item);
  _Relayout(0);
}

void BListView::FrameResized(float width, float height) {
  BView::FrameResized(width, height);
  _UpdateScrollBar();
}

void BListView::SetFont(const BFont* font, uint32 mask) {
  BView::SetFont(font, mask);
  for (BListItem* item : fItems) _UpdateItem(item);
  _Relayout(0);
}

// --- Items -----------------------------------------------------------------------------------

bool BListView::AddItem(BListItem* item) { return AddItem(item, CountItems()); }

bool BListView::AddItem(BListItem* item, int32 index) {
  if (item == NULL || index < 0 || index > CountItems()) return false;
  _UpdateItem(item);
  fItems.insert(fItems.begin() + index, item);
  // The placeholder keeps fTops parallel to fItems and leaves the tops before `index` in place,
  // which _Relayout builds on.
  fTops.insert(fTops.begin() + index, 0.0f);
  // The anchor follows its item: with the anchor at 2, inserting at 2 moves it to 3.
  if (fAnchor >= index) fAnchor++;
  _Relayout(index);
  // An item can arrive already selected, which changes the selection without any call to Select.
  if (item->IsSelected()) _SelectionDidChange();
  return true;
}

bool BListView::AddList(BList* list) { return AddList(list, CountItems()); }

bool BListView::AddList(BList* list, int32 index) {
  if (list == NULL || index < 0 || index > CountItems()) return false;
  for (int32 i = 0; i < list->CountItems(); i++) {
    BListItem* item = static_cast<BListItem*>(list->ItemAt(i));
    if (item == NULL) continue;
    _UpdateItem(item);
    fItems.insert(fItems.begin() + index, item);
    fTops.insert(fTops.begin() + index, 0.0f);
    // Advancing the index keeps the new items in the order of `list`; NULL entries take no slot.
    index++;
  }
  _Relayout(0);
  return true;
}

BListItem* BListView::RemoveItem(int32 index) {
  if (index < 0 || index >= CountItems()) return NULL;
  BListItem* item = fItems[index];
  bool wasSelected = item->IsSelected();
  // The item leaves unselected, so its old state does not follow it into another list.
  item->Deselect();
  fItems.erase(fItems.begin() + index);
  fTops.erase(fTops.begin() + index);
  if (fAnchor == index) fAnchor = -1;
  else if (fAnchor > index) fAnchor--;
  // Ends a press on the removed item, so that releasing the button cannot select the row that took
  // its index.
  if (fTrackIndex == index) fTracking = false;
  _Relayout(index);
  // Content that now fits is pulled back into view.
  if (Window()) ScrollTo(Bounds().LeftTop());
  if (wasSelected) _SelectionDidChange();
  return item;
}

bool BListView::RemoveItem(BListItem* item) { return RemoveItem(IndexOf(item)) != NULL; }

bool BListView::RemoveItems(int32 index, int32 count) {
  if (index < 0 || count < 0 || index + count > CountItems()) return false;
  // The same index is used each time because later rows move up. Each selected row removed reports
  // its own selection change.
  for (int32 i = 0; i < count; i++) RemoveItem(index);
  return true;
}

bool BListView::ReplaceItem(int32 index, BListItem* item, BListItem** old) {
  if (item == NULL || index < 0 || index >= CountItems()) return false;
  BListItem* previous = fItems[index];
  // Compared before the old item is deselected. If both items are selected, the selected indexes
  // stay the same and nothing is reported.
  bool selectionChanged = previous->IsSelected() != item->IsSelected();
  previous->Deselect();
  if (old) *old = previous;
  _UpdateItem(item);
  fItems[index] = item;
  _Relayout(index);
  if (selectionChanged) _SelectionDidChange();
  return true;
}

bool BListView::SwapItems(int32 a, int32 b) {
  if (a < 0 || b < 0 || a >= CountItems() || b >= CountItems()) return false;
  std::swap(fItems[a], fItems[b]);
  // Rows above the smaller index keep their tops.
  _Relayout(std::min(a, b));
  return true;
}

bool BListView::MoveItem(int32 from, int32 to) {
  if (from < 0 || to < 0 || from >= CountItems() || to >= CountItems()) return false;
  BListItem* item = fItems[from];
  fItems.erase(fItems.begin() + from);
  // `to` counts positions after the removal: moving 0 to 2 in A, B, C gives B, C, A.
  fItems.insert(fItems.begin() + to, item);
  _Relayout(std::min(from, to));
  return true;
}

void BListView::MakeEmpty() {
  // Read first, because the next lines clear the flags and the items it depends on.
  bool hadSelection = CurrentSelection() >= 0;
  for (BListItem* item : fItems) item->Deselect();
  fItems.clear();
  fTops.clear();
  fAnchor = -1;
  fTracking = false;
  _Relayout(0);
  if (Window()) ScrollTo(BPoint(0, 0));
  if (hadSelection) _SelectionDidChange();
}

void BListView::SortItems(int (*compare)(const void*, const void*)) {
  if (compare == NULL) return;
  BListItem* anchor = ItemAt(fAnchor);
  // `compare` expects the address of an item pointer, as qsort would pass it, so each side is
  // copied to a local whose address can be taken.
  std::stable_sort(fItems.begin(), fItems.end(), [compare](BListItem* a, BListItem* b) {
    const BListItem* pa = a;
    const BListItem* pb = b;
    return compare(&pa, &pb) < 0;
  });
  // The anchor is found again by item, since sorting changes its index.
  fAnchor = anchor ? IndexOf(anchor) : -1;
  _Relayout(0);
}

void BListView::DoForEach(bool (*func)(BListItem*)) {
  if (func == NULL) return;
  for (size_t i = 0; i < fItems.size(); i++)
    if (func(fItems[i])) break;
}

// --- Selection -------------------------------------------------------------------------------

void BListView::SetListType(list_view_type type) {
  fType = type;
  if (type == B_SINGLE_SELECTION_LIST) {
    // Only the topmost selected item survives the switch to single selection.
    int32 first = CurrentSelection(0);
    if (first >= 0) DeselectExcept(first, first);
  }
}

int32 BListView::CurrentSelection(int32 index) const {
  if (index < 0) return -1;
  for (size_t i = 0; i < fItems.size(); i++) {
    if (!fItems[i]->IsSelected()) continue;
    // Counts down over the selected rows: with rows 3 and 5 selected, index 1 drops to 0 at row 3
    // and returns 5.
    if (index-- == 0) return (int32)i;
  }
  return -1;
}

bool BListView::IsItemSelected(int32 index) const {
  BListItem* item = ItemAt(index);
  return item != NULL && item->IsSelected();
}

bool BListView::_SetSelected(int32 index, bool selected) {
  BListItem* item = ItemAt(index);
  // Returns true only when the flag really flips. Callers combine these results, so selecting what
  // is already selected redraws and reports nothing.
  if (item == NULL || item->IsSelected() == selected) return false;
  if (selected) item->Select();
  else item->Deselect();
  InvalidateItem(index);
  return true;
}

void BListView::Select(int32 index, bool extend) { Select(index, index, extend); }

void BListView::Select(int32 start, int32 finish, bool extend) {
  if (start < 0 || start >= CountItems()) return;
  // `finish` is forced into the range from `start` to the last row, so a reversed range selects
  // `start` alone.
  finish = std::max(start, std::min(finish, CountItems() - 1));
  if (fType == B_SINGLE_SELECTION_LIST) {
    finish = start;
    extend = false;
  }
  bool changed = false;
  if (!extend) {
    for (int32 i = 0; i < CountItems(); i++)
      if (i < start || i > finish) changed |= _SetSelected(i, false);
  }
  for (int32 i = start; i <= finish; i++) changed |= _SetSelected(i, true);
  fAnchor = start;
  if (changed) _SelectionDidChange();
}

void BListView::Deselect(int32 index) {
  if (_SetSelected(index, false)) _SelectionDidChange();
}

// The range -1 to -2 is empty: each index is greater than -2, so no row is spared.
void BListView::DeselectAll() { DeselectExcept(-1, -2); }

void BListView::DeselectExcept(int32 start, int32 finish) {
  bool changed = false;
  for (int32 i = 0; i < CountItems(); i++)
    if (i < start || i > finish) changed |= _SetSelected(i, false);
  if (changed) _SelectionDidChange();
}

void BListView::SetSelectionMessage(BMessage* message) {
  if (message == fSelectionMessage) return;
  // The list owns the message: it is deleted here when replaced, or in the destructor.
  delete fSelectionMessage;
  fSelectionMessage = message;
}

void BListView::SelectionChanged() {}

void BListView::_AddIndexes(BMessage* message) const {
  for (int32 i = 0; i < CountItems(); i++)
    if (fItems[i]->IsSelected()) message->AddInt32("index", i);
}

void BListView::_SelectionDidChange() {
  // The hook runs before the message is sent, so a subclass reacts ahead of the target.
  SelectionChanged();
  if (fSelectionMessage != NULL) Invoke(fSelectionMessage);
}

status_t BListView::Invoke(BMessage* message) {
  BMessage* source = message ? message : Message();
  if (source == NULL) return B_BAD_VALUE;
  // Without a target the window becomes one, and it stays the target for later calls.
  if (!HasTarget() && Window() != NULL) SetTarget(Window());
  // The indexes go into a copy; added to the stored message they would pile up with each send.
  BMessage copy(*source);
  _AddIndexes(&copy);
  return BInvoker::Invoke(&copy);
}

void BListView::ScrollToSelection() {
  int32 index = CurrentSelection();
  if (index < 0) return;
  BRect frame = ItemFrame(index);
  BRect bounds = Bounds();
  // Scrolls no further than needed: a row above the view lands at its top edge, one below at its
  // bottom edge.
  if (frame.top < bounds.top) ScrollTo(BPoint(bounds.left, frame.top));
  else if (frame.bottom > bounds.bottom)
    ScrollTo(BPoint(bounds.left, frame.bottom - bounds.Height()));
}

// --- Drawing and input -----------------------------------------------------------------------

void BListView::Draw(BRect update) {
  // An update that starts above the list is drawn from row 0; one that starts below the last row
  // finds no index and draws nothing.
  int32 first = IndexOf(BPoint(0, std::max(0.0f, update.top)));
  if (first < 0) return;
  for (int32 i = first; i < CountItems() && fTops[i] <= update.bottom; i++)
    fItems[i]->DrawItem(this, ItemFrame(i), true);
}

bool BListView::InitiateDrag(BPoint, int32, bool) { return false; }

void BListView::MouseDown(BPoint where) {
  BMessage* message = Window() ? Window()->CurrentMessage() : NULL;
  int32 mods = (int32)modifiers(), clicks = 1;
  bigtime_t when = system_time();
  // The state stored in the event wins over the current one, which may have changed while the
  // message was queued.
  if (message != NULL) {
    message->FindInt32("modifiers", &mods);
    message->FindInt32("clicks", &clicks);
    message->FindInt64("when", &when);
  }
  if (!IsFocus()) MakeFocus(true);
  int32 index = IndexOf(where);
  if (index < 0) {
    // A press on empty space clears the selection unless Shift or Command is held, and it also
    // breaks a double-click sequence.
    if (!(mods & (B_SHIFT_KEY | B_COMMAND_KEY))) DeselectAll();
    fLastClickIndex = -1;
    return;
  }
  // Either the click count or the timing is enough. Presses on one row at 1000000 and 1400000 are
  // 400000 apart, within the limit of 500000; a negative gap does not count.
  bool doubleClick = index == fLastClickIndex &&
                     (clicks >= 2 || (when - fLastClickWhen >= 0 && when - fLastClickWhen <= _kDoubleClick));
  // Forgetting the row after a double click makes a quick third press count as a first one.
  fLastClickIndex = doubleClick ? -1 : index;
  fLastClickWhen = when;
  fWasSelected = IsItemSelected(index);
  fDeferredSelect = false;
  if (doubleClick) {
    if (!fWasSelected) Select(index);
    Invoke();
    return;
  }
  bool multiple = fType == B_MULTIPLE_SELECTION_LIST;
  if (multiple && (mods & B_SHIFT_KEY) && fAnchor >= 0) {
    // Select moves the anchor to the top of the range, so it is saved and put back. With anchor 5
    // and a press on 2, rows 2 to 5 are selected and the next Shift press still pivots on 5.
    int32 anchor = fAnchor;
    Select(std::min(anchor, index), std::max(anchor, index), (mods & B_COMMAND_KEY) != 0);
    fAnchor = anchor;
  } else if (multiple && (mods & B_COMMAND_KEY)) {
    if (fWasSelected) Deselect(index);
    else Select(index, true);
  } else if (fWasSelected && CurrentSelection(1) >= 0) {
    // Pressing on one of several selected items may start a drag of all of them.
    fDeferredSelect = true;
    fAnchor = index;
  } else {
    Select(index);
  }
  fTracking = true;
  fDragStarted = false;
  fTrackIndex = index;
  fTrackStart = where;
  // Asks for pointer events outside the view as well, so a drag or release beyond its edge still
  // reaches the handlers below.
  SetMouseEventMask(B_POINTER_EVENTS, B_LOCK_WINDOW_FOCUS);
}

void BListView::MouseMoved(BPoint where, uint32 transit, const BMessage* dragMessage) {
  BView::MouseMoved(where, transit, dragMessage);
  if (!fTracking || fDragStarted) return;
  // Either axis is enough, and a move of exactly 4 does not count.
  if (fabsf(where.x - fTrackStart.x) > _kDragDistance ||
      fabsf(where.y - fTrackStart.y) > _kDragDistance) {
    fDragStarted = true;
    // Cancels the pending single selection, so that the release leaves the dragged items selected.
    fDeferredSelect = false;
    fTracking = false;
    // The hook gets the original press point, not the current one. Its result is ignored: this
    // press makes no second attempt.
    InitiateDrag(fTrackStart, fTrackIndex, fWasSelected);
  }
}

void BListView::MouseUp(BPoint where) {
  // The press never became a drag, so the selection now shrinks to the pressed row.
  if (fTracking && fDeferredSelect) Select(fTrackIndex);
  fTracking = false;
  fDeferredSelect = false;
  BView::MouseUp(where);
}

void BListView::KeyDown(const char* bytes, int32 numBytes) {
  if (numBytes <= 0) return;
  int32 mods = (int32)modifiers();
  BMessage* message = Window() ? Window()->CurrentMessage() : NULL;
  if (message != NULL) message->FindInt32("modifiers", &mods);
  int32 current = CurrentSelection();
  switch ((unsigned char)bytes[0]) {
    case B_UP_ARROW:
    case B_DOWN_ARROW: {
      if (fItems.empty()) return;
      int32 step = bytes[0] == B_UP_ARROW ? -1 : 1;
      // With no selection, either arrow picks row 0. Otherwise the step counts from the topmost
      // selected row and stops at the ends of the list.
      int32 next = current < 0 ? 0 : std::max(0, std::min(CountItems() - 1, current + step));
      Select(next, (mods & B_SHIFT_KEY) && fType == B_MULTIPLE_SELECTION_LIST);
      ScrollToSelection();
      return;
    }
    case B_HOME:
      if (!fItems.empty()) Select(0);
      ScrollToSelection();
      return;
    case B_END:
      if (!fItems.empty()) Select(CountItems() - 1);
      ScrollToSelection();
      return;
    case B_ENTER:
    case B_SPACE:
      if (current >= 0) Invoke();
      return;
    default:
      BView::KeyDown(bytes, numBytes);
  }
}

void BListView::MessageReceived(BMessage* message) {
  // Nothing of its own: unknown messages are dropped here, and subclasses act after it.
  BView::MessageReceived(message);
}
