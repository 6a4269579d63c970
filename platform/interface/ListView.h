// BListView: a vertical list of BListItems with single or multiple selection.
//
// The list never deletes its items: removing, replacing and MakeEmpty hand them back. A click
// selects; Shift extends the selection to a range and Command toggles one item (multiple
// selection lists); a second click on the same item within 500 ms (or a message with
// "clicks" of 2) invokes; pressing on an item and moving more than 4 pixels calls
// InitiateDrag. Draw paints only the items that meet the update rectangle.
#ifndef PLATFORM_INTERFACE_LISTVIEW_H
#define PLATFORM_INTERFACE_LISTVIEW_H

#include <vector>

#include "platform/app/Invoker.h"
#include "platform/app/Message.h"
#include "platform/interface/ListItem.h"
#include "platform/interface/View.h"

class BList;

enum list_view_type { B_SINGLE_SELECTION_LIST, B_MULTIPLE_SELECTION_LIST };

class BListView : public BView, public BInvoker {
 public:
  BListView(BRect frame, const char* name, list_view_type type = B_SINGLE_SELECTION_LIST,
            uint32 resizingMode = B_FOLLOW_LEFT | B_FOLLOW_TOP,
            uint32 flags = B_WILL_DRAW | B_FRAME_EVENTS | B_NAVIGABLE);
  ~BListView() override;

  void Draw(BRect updateRect) override;
  void MouseDown(BPoint where) override;
  void MouseUp(BPoint where) override;
  void MouseMoved(BPoint where, uint32 transit, const BMessage* dragMessage) override;
  void KeyDown(const char* bytes, int32 numBytes) override;
  void MessageReceived(BMessage* message) override;
  void AttachedToWindow() override;
  void FrameResized(float width, float height) override;
  void ScrollTo(BPoint where) override;
  using BView::ScrollTo;
  void SetFont(const BFont* font, uint32 mask = B_FONT_ALL) override;

  // --- Items ------------------------------------------------------------------------------
  virtual bool AddItem(BListItem* item);
  virtual bool AddItem(BListItem* item, int32 atIndex);
  virtual bool AddList(BList* newItems);
  virtual bool AddList(BList* newItems, int32 atIndex);
  // The item taken out (not deleted), or NULL.
  virtual BListItem* RemoveItem(int32 index);
  virtual bool RemoveItem(BListItem* item);
  virtual bool RemoveItems(int32 index, int32 count);
  // Puts `item` at `index`; the old item is handed back through `old` (not deleted).
  virtual bool ReplaceItem(int32 index, BListItem* item, BListItem** old = NULL);
  bool SwapItems(int32 a, int32 b);
  bool MoveItem(int32 from, int32 to);
  // Takes every item out without deleting any.
  virtual void MakeEmpty();
  BListItem* ItemAt(int32 index) const;
  BListItem* FirstItem() const { return ItemAt(0); }
  BListItem* LastItem() const { return ItemAt(CountItems() - 1); }
  int32 IndexOf(const BListItem* item) const;
  // The item under a view point, or -1.
  int32 IndexOf(BPoint point) const;
  bool HasItem(const BListItem* item) const { return IndexOf(item) >= 0; }
  int32 CountItems() const { return (int32)fItems.size(); }
  bool IsEmpty() const { return fItems.empty(); }
  BRect ItemFrame(int32 index) const;
  void InvalidateItem(int32 index);
  // Stable; the selection stays with the items. `compare` gets two `const BListItem**`.
  void SortItems(int (*compare)(const void*, const void*));
  void DoForEach(bool (*func)(BListItem* item));

  // --- Selection ----------------------------------------------------------------------------
  list_view_type ListType() const { return fType; }
  void SetListType(list_view_type type);
  // The index of the `index`-th selected item (top down), or -1.
  int32 CurrentSelection(int32 index = 0) const;
  void Select(int32 index, bool extend = false);
  void Select(int32 start, int32 finish, bool extend = false);
  void Deselect(int32 index);
  void DeselectAll();
  void DeselectExcept(int32 start, int32 finish);
  bool IsItemSelected(int32 index) const;
  // Sent (with int32 "index" for each selected item) whenever the selection changes.
  void SetSelectionMessage(BMessage* message);
  BMessage* SelectionMessage() const { return fSelectionMessage; }
  uint32 SelectionCommand() const { return fSelectionMessage ? fSelectionMessage->what : 0; }
  void SetInvocationMessage(BMessage* message) { SetMessage(message); }
  BMessage* InvocationMessage() const { return Message(); }
  uint32 InvocationCommand() const { return Command(); }
  // Sends the invocation message with "index" for each selected item.
  status_t Invoke(BMessage* message = NULL) override;
  void ScrollToSelection();

 protected:
  // The user pressed on `index` and moved more than 4 pixels; `wasSelected` tells whether the
  // item was selected before the press. Return true when a drag was started.
  virtual bool InitiateDrag(BPoint point, int32 index, bool wasSelected);
  // After every change of the selection.
  virtual void SelectionChanged();
  const void* InvokeSource() const override { return static_cast<const BView*>(this); }

 private:
  void _Relayout(int32 fromIndex);
  void _UpdateScrollBar();
  float _TotalHeight() const;
  void _SelectionDidChange();
  void _AddIndexes(BMessage* message) const;
  bool _SetSelected(int32 index, bool selected);
  void _UpdateItem(BListItem* item);

  std::vector<BListItem*> fItems;
  std::vector<float> fTops;  // top of each item, view coordinates
  list_view_type fType;
  BMessage* fSelectionMessage;
  int32 fAnchor;  // where Shift ranges start
  // Pointer tracking from MouseDown.
  bool fTracking;
  bool fDragStarted;
  bool fWasSelected;
  bool fDeferredSelect;  // a press on a selected item selects it alone on release, unless dragged
  int32 fTrackIndex;
  BPoint fTrackStart;
  int32 fLastClickIndex;
  bigtime_t fLastClickWhen;
};

#endif
