// BListItem: one row of a BListView, which draws it and gives it its height. BStringItem is
// a row showing one string.
#ifndef PLATFORM_INTERFACE_LISTITEM_H
#define PLATFORM_INTERFACE_LISTITEM_H

#include <string>

#include "platform/interface/Font.h"
#include "platform/interface/Rect.h"
#include "platform/support/SupportDefs.h"

class BView;

class BListItem {
 public:
  explicit BListItem(uint32 outlineLevel = 0, bool expanded = true);
  virtual ~BListItem();

  // Draws the row into `owner` at `frame` (owner coordinates). With `complete` the item
  // paints its whole background too.
  virtual void DrawItem(BView* owner, BRect frame, bool complete = false) = 0;
  // Called when the item joins a list and when the list's font changes; the default sets the
  // height to the font's ascent + descent + leading (rounded up) and the width to the owner's.
  virtual void Update(BView* owner, const BFont* font);

  float Height() const { return fHeight; }
  float Width() const { return fWidth; }
  void SetHeight(float height) { fHeight = height; }
  void SetWidth(float width) { fWidth = width; }
  bool IsSelected() const { return fSelected; }
  void Select() { fSelected = true; }
  void Deselect() { fSelected = false; }
  void SetEnabled(bool enabled) { fEnabled = enabled; }
  bool IsEnabled() const { return fEnabled; }
  uint32 OutlineLevel() const { return fLevel; }
  bool IsExpanded() const { return fExpanded; }
  void SetExpanded(bool expanded) { fExpanded = expanded; }

 private:
  float fHeight;
  float fWidth;
  uint32 fLevel;
  bool fSelected;
  bool fEnabled;
  bool fExpanded;
};

class BStringItem : public BListItem {
 public:
  explicit BStringItem(const char* text, uint32 outlineLevel = 0, bool expanded = true);
  ~BStringItem() override;

  void DrawItem(BView* owner, BRect frame, bool complete = false) override;
  void Update(BView* owner, const BFont* font) override;
  void SetText(const char* text);
  const char* Text() const { return fText.c_str(); }

 private:
  std::string fText;
  float fBaseline;
};

#endif
