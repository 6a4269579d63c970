// The library's sequence container: a ring buffer with room for three items inside the object,
// constant-time adding and removing at both ends and constant-time access by index. Items are
// copied in and out by assignment; every slot an item leaves is reset to T(), so that a queue
// of references releases what it no longer holds at once.
#ifndef NARWEN_UTIL_QUEUE_H
#define NARWEN_UTIL_QUEUE_H

#include <stddef.h>
#include <stdint.h>

#include <new>
#include <utility>

#include "narwen/system/FailureReports.h"
#include "platform/support/SupportDefs.h"

namespace narwen {

template <class ItemType>
class Queue {
 public:
  static const uint32 INLINE_ITEMS = 3;

  explicit Queue(uint32 initialSize = INLINE_ITEMS)
      : _queue(NULL), _queueSize(0), _itemCount(0), _headIndex(0), _tailIndex(0),
        _initialSize(initialSize) {}
  Queue(const Queue &rhs)
      : _queue(NULL), _queueSize(0), _itemCount(0), _headIndex(0), _tailIndex(0),
        _initialSize(rhs._initialSize) {
    *this = rhs;
  }
  virtual ~Queue() {
    if (_queue != _smallQueue) delete[] _queue;
  }

  // Holds copies of rhs's items in rhs's order; unchanged when it cannot grow.
  Queue &operator=(const Queue &rhs);

  uint32 GetNumItems() const { return _itemCount; }
  bool IsEmpty() const { return _itemCount == 0; }
  // Slots at the current storage: 0 without storage, 3 for the inline items.
  uint32 GetNumAllocatedItemSlots() const { return _queueSize; }

  status_t AddTail(const ItemType &item);
  // Takes item over instead of copying it (a reference changes no count).
  status_t AddTail(ItemType &&item);
  status_t AddHead(const ItemType &item);
  status_t RemoveTail();
  status_t RemoveHead();
  status_t RemoveTail(ItemType &returnItem);
  status_t RemoveHead(ItemType &returnItem);
  status_t RemoveItemAt(uint32 index);
  status_t InsertItemAt(uint32 index, const ItemType &item);
  status_t ReplaceItemAt(uint32 index, const ItemType &item);
  status_t GetItemAt(uint32 index, ItemType &returnItem) const;

  // No check: the caller keeps index below the count.
  ItemType *GetItemAt(uint32 index) const { return &_queue[InternalizeIndex(index)]; }

  ItemType &operator[](uint32 index);
  const ItemType &operator[](uint32 index) const;

  // The first and the last item; the queue must not be empty.
  ItemType &Head() { return (*this)[0]; }
  const ItemType &Head() const { return (*this)[0]; }
  ItemType &Tail() { return (*this)[_itemCount - 1]; }
  const ItemType &Tail() const { return (*this)[_itemCount - 1]; }

  // Index of the last item equal to item, or -1.
  int32 IndexOf(const ItemType &item) const;

  void Clear(bool releaseCachedBuffers = false);

  // Room for size items; with setNumItems the count becomes size (items added that way hold
  // whatever their slots hold; plain types must be written before they are read).
  status_t EnsureSize(uint32 size, bool setNumItems = false, uint32 extraPreallocs = 0);

 private:
  uint32 InternalizeIndex(uint32 index) const {
    uint32 r = _headIndex + index;
    if (r >= _queueSize || r < _headIndex) r -= _queueSize;
    return r;
  }
  uint32 NextIndex(uint32 i) const { return (i + 1 >= _queueSize) ? 0 : i + 1; }
  uint32 PrevIndex(uint32 i) const { return (i == 0) ? _queueSize - 1 : i - 1; }
  ItemType &BadIndex(int line) const;
  template <class T>
  status_t AddTailAux(T &&item);

  ItemType _smallQueue[INLINE_ITEMS];
  ItemType *_queue;
  uint32 _queueSize;
  uint32 _itemCount;
  uint32 _headIndex;
  uint32 _tailIndex;
  uint32 _initialSize;
};

template <class ItemType>
Queue<ItemType> &Queue<ItemType>::operator=(const Queue &rhs) {
  if (this != &rhs && EnsureSize(rhs._itemCount, true, 0) == B_NO_ERROR) {
    for (uint32 i = 0; i < rhs._itemCount; i++) (*this)[i] = rhs[i];
  }
  return *this;
}

template <class ItemType>
status_t Queue<ItemType>::AddTail(const ItemType &item) {
  return AddTailAux(item);
}

template <class ItemType>
status_t Queue<ItemType>::AddTail(ItemType &&item) {
  return AddTailAux(std::move(item));
}

template <class ItemType>
template <class T>
status_t Queue<ItemType>::AddTailAux(T &&item) {
  if (EnsureSize(_itemCount + 1, false, _itemCount + 1) != B_NO_ERROR) return B_ERROR;
  if (_itemCount == 0) _headIndex = _tailIndex = 0;
  else _tailIndex = NextIndex(_tailIndex);
  _queue[_tailIndex] = std::forward<T>(item);
  _itemCount++;
  return B_NO_ERROR;
}

template <class ItemType>
status_t Queue<ItemType>::AddHead(const ItemType &item) {
  if (EnsureSize(_itemCount + 1, false, _itemCount + 1) != B_NO_ERROR) return B_ERROR;
  if (_itemCount == 0) _headIndex = _tailIndex = 0;
  else _headIndex = PrevIndex(_headIndex);
  _queue[_headIndex] = item;
  _itemCount++;
  return B_NO_ERROR;
}

template <class ItemType>
status_t Queue<ItemType>::RemoveTail() {
  if (_itemCount == 0) return B_ERROR;
  const uint32 old = _tailIndex;
  _tailIndex = PrevIndex(_tailIndex);
  _itemCount--;
  _queue[old] = ItemType();
  return B_NO_ERROR;
}

template <class ItemType>
status_t Queue<ItemType>::RemoveHead() {
  if (_itemCount == 0) return B_ERROR;
  const uint32 old = _headIndex;
  _headIndex = NextIndex(_headIndex);
  _itemCount--;
  _queue[old] = ItemType();
  return B_NO_ERROR;
}

template <class ItemType>
status_t Queue<ItemType>::RemoveTail(ItemType &returnItem) {
  if (_itemCount == 0) return B_ERROR;
  // Moved out: the slot is reset right after, so a counted reference changes hands untouched.
  returnItem = std::move(_queue[_tailIndex]);
  return RemoveTail();
}

template <class ItemType>
status_t Queue<ItemType>::RemoveHead(ItemType &returnItem) {
  if (_itemCount == 0) return B_ERROR;
  // Moved out: the slot is reset right after, so a counted reference changes hands untouched.
  returnItem = std::move(_queue[_headIndex]);
  return RemoveHead();
}

template <class ItemType>
status_t Queue<ItemType>::RemoveItemAt(uint32 index) {
  if (index >= _itemCount) return B_ERROR;
  uint32 slot = InternalizeIndex(index);
  if (index < _itemCount / 2) {
    // Move the items in front of it one slot towards the tail.
    while (slot != _headIndex) {
      const uint32 prev = PrevIndex(slot);
      _queue[slot] = _queue[prev];
      slot = prev;
    }
    _queue[_headIndex] = ItemType();
    _headIndex = NextIndex(_headIndex);
  } else {
    // Move the items behind it one slot towards the head.
    while (slot != _tailIndex) {
      const uint32 next = NextIndex(slot);
      _queue[slot] = _queue[next];
      slot = next;
    }
    _queue[_tailIndex] = ItemType();
    _tailIndex = PrevIndex(_tailIndex);
  }
  _itemCount--;
  return B_NO_ERROR;
}

template <class ItemType>
status_t Queue<ItemType>::InsertItemAt(uint32 index, const ItemType &item) {
  if (index > _itemCount) return B_ERROR;
  if (index == _itemCount) return AddTail(item);
  if (index == 0) return AddHead(item);
  if (index < _itemCount / 2) {
    if (AddHead(ItemType()) != B_NO_ERROR) return B_ERROR;
    for (uint32 i = 0; i < index; i++) (void)ReplaceItemAt(i, *GetItemAt(i + 1));
  } else {
    if (AddTail(ItemType()) != B_NO_ERROR) return B_ERROR;
    for (uint32 i = _itemCount - 1; i > index; i--) (void)ReplaceItemAt(i, *GetItemAt(i - 1));
  }
  return ReplaceItemAt(index, item);
}

template <class ItemType>
status_t Queue<ItemType>::ReplaceItemAt(uint32 index, const ItemType &item) {
  if (index >= _itemCount) return B_ERROR;
  _queue[InternalizeIndex(index)] = item;
  return B_NO_ERROR;
}

template <class ItemType>
status_t Queue<ItemType>::GetItemAt(uint32 index, ItemType &returnItem) const {
  if (index >= _itemCount) return B_ERROR;
  returnItem = _queue[InternalizeIndex(index)];
  return B_NO_ERROR;
}

template <class ItemType>
ItemType &Queue<ItemType>::BadIndex(int line) const {
  NARWEN_ASSERT_AT(false, "../narwen/util/Queue", line, "Invalid index to Queue::[]");
  // Only reached when a debugger lets the thread go on: hand out a scratch item.
  static thread_local ItemType scratch;
  scratch = ItemType();
  return scratch;
}

template <class ItemType>
ItemType &Queue<ItemType>::operator[](uint32 index) {
  if (index >= _itemCount) return BadIndex(409);
  return _queue[InternalizeIndex(index)];
}

template <class ItemType>
const ItemType &Queue<ItemType>::operator[](uint32 index) const {
  if (index >= _itemCount) return BadIndex(417);
  return _queue[InternalizeIndex(index)];
}

template <class ItemType>
int32 Queue<ItemType>::IndexOf(const ItemType &item) const {
  if (_queue == NULL) return -1;
  for (uint32 i = _itemCount; i > 0; i--)
    if (*GetItemAt(i - 1) == item) return (int32)(i - 1);
  return -1;
}

template <class ItemType>
void Queue<ItemType>::Clear(bool releaseCachedBuffers) {
  if (releaseCachedBuffers && _queue != NULL && _queue != _smallQueue) {
    delete[] _queue;
    _queue = NULL;
    _queueSize = 0;
    _itemCount = 0;
    _headIndex = _tailIndex = 0;
  } else {
    while (RemoveTail() == B_NO_ERROR) {
    }
  }
}

template <class ItemType>
status_t Queue<ItemType>::EnsureSize(uint32 size, bool setNumItems, uint32 extraPreallocs) {
  if (_queue == NULL || _queueSize < size) {
    // Computed in 64 bits: a count or byte size beyond what a uint32 or the address space
    // holds counts as an allocation that fails.
    uint64 newSize = (uint64)size + extraPreallocs;
    if (newSize < INLINE_ITEMS) newSize = INLINE_ITEMS;
    if (newSize < _initialSize) newSize = _initialSize;

    ItemType *newQueue;
    if (newSize <= INLINE_ITEMS && _queue != _smallQueue) {
      newQueue = _smallQueue;
      newSize = INLINE_ITEMS;
    } else {
      newQueue = NULL;
      if (newSize <= 0xFFFFFFFFull && newSize <= (uint64)(PTRDIFF_MAX / sizeof(ItemType)))
        newQueue = new (std::nothrow) ItemType[(size_t)newSize];
      if (newQueue == NULL) {
        NARWEN_WARN_OUT_OF_MEMORY_AT("../narwen/util/Queue", 682);
        return B_ERROR;
      }
    }
    if (newQueue != _queue) {
      // Moved, not copied: the old storage is emptied just below.
      for (uint32 i = 0; i < _itemCount; i++) newQueue[i] = std::move(*GetItemAt(i));
    }
    if (setNumItems) _itemCount = size;
    _headIndex = 0;
    _tailIndex = _itemCount - 1;  // meaningless while the count is 0
    if (_queue == _smallQueue) {
      for (uint32 i = 0; i < INLINE_ITEMS; i++) _smallQueue[i] = ItemType();
    } else {
      delete[] _queue;
    }
    _queue = newQueue;
    _queueSize = (uint32)newSize;
  }
  if (setNumItems) {
    if (_itemCount < size) {
      if (_itemCount == 0) {
        _headIndex = 0;
        _tailIndex = size - 1;
      } else {
        _tailIndex = (uint32)(((uint64)_tailIndex + (size - _itemCount)) % _queueSize);
      }
      _itemCount = size;
    } else {
      while (_itemCount > size) (void)RemoveTail();
    }
  }
  return B_NO_ERROR;
}

}  // namespace narwen

#endif
