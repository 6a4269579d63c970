// BList: an ordered array of untyped pointers. It never deletes what it holds.
#ifndef PLATFORM_SUPPORT_LIST_H
#define PLATFORM_SUPPORT_LIST_H

#include <vector>

#include "platform/support/SupportDefs.h"

class BList {
 public:
  explicit BList(int32 blockSize = 20);
  BList(const BList& other) = default;
  BList& operator=(const BList& other) = default;
  virtual ~BList() = default;

  bool AddItem(void* item);
  // Inserts at `index` (0..CountItems()); false when out of range.
  bool AddItem(void* item, int32 index);
  bool AddList(const BList* list);
  bool AddList(const BList* list, int32 index);
  // Removes the first occurrence; false when absent.
  bool RemoveItem(void* item);
  // Removes and returns the item at `index`, NULL when out of range.
  void* RemoveItem(int32 index);
  bool RemoveItems(int32 index, int32 count);
  bool ReplaceItem(int32 index, void* item);
  bool SwapItems(int32 a, int32 b);
  bool MoveItem(int32 from, int32 to);
  void MakeEmpty();

  void* ItemAt(int32 index) const;
  void* ItemAtFast(int32 index) const { return fItems[index]; }
  void* FirstItem() const;
  void* LastItem() const;
  void* Items() const { return fItems.empty() ? nullptr : (void*)fItems.data(); }
  bool HasItem(const void* item) const { return IndexOf(item) >= 0; }
  int32 IndexOf(const void* item) const;
  int32 CountItems() const { return (int32)fItems.size(); }
  bool IsEmpty() const { return fItems.empty(); }

  // Sorts with a qsort-style comparator that receives pointers to the stored pointers.
  // The sort is stable.
  void SortItems(int (*compare)(const void*, const void*));
  // Calls func on every item until it returns true.
  void DoForEach(bool (*func)(void* item));
  void DoForEach(bool (*func)(void* item, void* arg), void* arg);

 private:
  std::vector<void*> fItems;
};

#endif
