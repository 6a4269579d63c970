/*
 * Keeps an ordered array of raw pointers in a std::vector and wraps it in index-checked
 * operations. Calls that take an index test it before touching the vector and report a bad one
 * with false or NULL, leaving the list unchanged. Removing, replacing or clearing entries drops
 * pointers without freeing what they point to, so that remains the caller's job. There is no
 * locking here.
 */
#include "platform/support/List.h"

#include <algorithm>

BList::BList(int32 blockSize) {
  // This reserves room without adding items; a zero or negative size just skips it.
  if (blockSize > 0) fItems.reserve((size_t)blockSize);
}

bool BList::AddItem(void* item) {
  fItems.push_back(item);
  return true;
}

bool BList::AddItem(void* item, int32 index) {
  if (index < 0 || index > CountItems()) return false;
  fItems.insert(fItems.begin() + index, item);
  return true;
}

bool BList::AddList(const BList* list) { return AddList(list, CountItems()); }

bool BList::AddList(const BList* list, int32 index) {
  if (list == nullptr || index < 0 || index > CountItems()) return false;
  // vector::insert must not be given a range inside the vector it is changing.
  std::vector<void*> copy(list->fItems);  // the list may be this one
  fItems.insert(fItems.begin() + index, copy.begin(), copy.end());
  return true;
}

bool BList::RemoveItem(void* item) {
  int32 index = IndexOf(item);
  if (index < 0) return false;
  fItems.erase(fItems.begin() + index);
  return true;
}

void* BList::RemoveItem(int32 index) {
  if (index < 0 || index >= CountItems()) return nullptr;
  void* item = fItems[index];
  fItems.erase(fItems.begin() + index);
  return item;
}

bool BList::RemoveItems(int32 index, int32 count) {
  if (index < 0 || index >= CountItems() || count < 0) return false;
  // Comparing with the items left avoids overflow in index + count. With 10 items, index 7 and
  // count 5, only 3 are left, so end is 10.
  int32 end = count > CountItems() - index ? CountItems() : index + count;
  fItems.erase(fItems.begin() + index, fItems.begin() + end);
  return true;
}

bool BList::ReplaceItem(int32 index, void* item) {
  if (index < 0 || index >= CountItems()) return false;
  fItems[index] = item;
  return true;
}

bool BList::SwapItems(int32 a, int32 b) {
  if (a < 0 || b < 0 || a >= CountItems() || b >= CountItems()) return false;
  std::swap(fItems[a], fItems[b]);
  return true;
}

bool BList::MoveItem(int32 from, int32 to) {
  if (from < 0 || to < 0 || from >= CountItems() || to >= CountItems()) return false;
  void* item = fItems[from];
  fItems.erase(fItems.begin() + from);
  // The target counts positions after the removal: moving 0 to 2 in A B C D gives B C D, then B C
  // A D.
  fItems.insert(fItems.begin() + to, item);
  return true;
}

void BList::MakeEmpty() { fItems.clear(); }

void* BList::ItemAt(int32 index) const {
  if (index < 0 || index >= CountItems()) return nullptr;
  return fItems[index];
}

void* BList::FirstItem() const { return fItems.empty() ? nullptr : fItems.front(); }
void* BList::LastItem() const { return fItems.empty() ? nullptr : fItems.back(); }

int32 BList::IndexOf(const void* item) const {
  for (size_t i = 0; i < fItems.size(); i++)
    if (fItems[i] == item) return (int32)i;
  return -1;
}

void BList::SortItems(int (*compare)(const void*, const void*)) {
  if (compare == nullptr) return;
  // The comparator gets the addresses of two slots, so it must dereference once more to reach the
  // items.
  std::stable_sort(fItems.begin(), fItems.end(),
                   [compare](void* const& a, void* const& b) { return compare(&a, &b) < 0; });
}

void BList::DoForEach(bool (*func)(void* item)) {
  if (func == nullptr) return;
  // The size is read again on each pass, so items appended by func are visited too, while removing
  // the current one makes the loop skip its successor.
  for (size_t i = 0; i < fItems.size(); i++)
    if (func(fItems[i])) break;
}

void BList::DoForEach(bool (*func)(void* item, void* arg), void* arg) {
  if (func == nullptr) return;
  for (size_t i = 0; i < fItems.size(); i++)
    if (func(fItems[i], arg)) break;
}
