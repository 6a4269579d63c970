// Intrusive reference counting: every shared object derives from RefCountable and is held
// through Ref values. An object that came from a pool goes back to it on its last release.
#ifndef NARWEN_UTIL_REFCOUNT_H
#define NARWEN_UTIL_REFCOUNT_H

#include "narwen/util/AbstractObjectManager.h"
#include "narwen/util/Flattenable.h"
#include "platform/kernel/OS.h"
#include "platform/support/SupportDefs.h"

namespace narwen {

class RefCountable {
 public:
  RefCountable() : _refCount(0), _manager(NULL) {}
  // A copy is a new object: no references, no manager.
  RefCountable(const RefCountable &) : _refCount(0), _manager(NULL) {}
  virtual ~RefCountable() {}
  // Assignment copies content only; count and manager stay.
  RefCountable &operator=(const RefCountable &) { return *this; }

  void IncrementRefCount() const { (void)atomic_add(&_refCount, 1); }
  // True when this call released the last reference.
  bool DecrementRefCount() const { return atomic_add(&_refCount, -1) == 1; }
  // A plain atomic read: asking costs no locked instruction.
  int32 GetRefCount() const { return __atomic_load_n(&_refCount, __ATOMIC_ACQUIRE); }

  void SetManager(AbstractObjectManager *manager) { _manager = manager; }
  AbstractObjectManager *GetManager() const { return _manager; }

 private:
  mutable int32 _refCount;
  AbstractObjectManager *_manager;
};

// Hands an object whose count reached 0 back to its pool, or deletes it.
inline void RecycleOrDeleteRefCountable(RefCountable *obj) {
  AbstractObjectManager *m = obj->GetManager();
  if (m) m->RecycleObject(static_cast<void *>(obj));
  else delete obj;
}

// A reference-counted flattenable object: the base of ByteBuffer, Message and field arrays.
class FlatCountable : public RefCountable, public Flattenable {
 public:
  FlatCountable() {}
  virtual ~FlatCountable() {}
};

template <class T>
class Ref {
 public:
  Ref() : _item(NULL), _doRefCount(true) {}
  // Holds a counted reference when item is not NULL and doRefCount is true.
  Ref(T *item, bool doRefCount = true) : _item(item), _doRefCount(doRefCount) { AddRef(); }
  Ref(const Ref &rhs) : _item(rhs._item), _doRefCount(rhs._doRefCount) { AddRef(); }
  // From a Ref of a derived class.
  template <class U>
  Ref(const Ref<U> &rhs) : _item(rhs.GetItemPointer()), _doRefCount(rhs.IsRefCounting()) {
    AddRef();
  }
  // Takes over rhs's reference, leaving rhs NULL: no count changes.
  Ref(Ref &&rhs) noexcept : _item(rhs._item), _doRefCount(rhs._doRefCount) { rhs._item = NULL; }
  ~Ref() { Release(); }

  Ref &operator=(const Ref &rhs) {
    if (this != &rhs) SetRef(rhs._item, rhs._doRefCount);
    return *this;
  }
  // Takes over rhs's reference, leaving rhs NULL. Between two Refs to the same object this is
  // the copy followed by rhs's release, so a counted reference is never dropped first.
  Ref &operator=(Ref &&rhs) noexcept {
    if (this == &rhs) return *this;
    if (rhs._item == _item) {
      SetRef(rhs._item, rhs._doRefCount);
      rhs.Release();
      return *this;
    }
    Release();
    _item = rhs._item;
    _doRefCount = rhs._doRefCount;
    rhs._item = NULL;
    return *this;
  }
  template <class U>
  Ref &operator=(const Ref<U> &rhs) {
    SetRef(rhs.GetItemPointer(), rhs.IsRefCounting());
    return *this;
  }

  // Re-points to item. Re-pointing a counted reference to the same object without counting
  // keeps the counted reference (dropping it could free the object under us).
  void SetRef(T *item, bool doRefCount = true) {
    if (item == _item) {
      if (doRefCount == _doRefCount) return;
      if (item == NULL) {
        _doRefCount = doRefCount;
        return;
      }
      if (doRefCount) {
        _doRefCount = true;
        AddRef();
      }
      return;
    }
    Release();
    _item = item;
    _doRefCount = doRefCount;
    AddRef();
  }

  // Releases the reference and leaves this Ref NULL.
  void Reset() { Release(); }

  T *GetItemPointer() const { return _item; }
  T *operator()() const { return _item; }
  T *operator->() const { return _item; }
  T &operator*() const { return *_item; }
  explicit operator bool() const { return _item != NULL; }
  bool IsRefCounting() const { return _doRefCount; }

  // Equal when they point to the same object, whatever their flags.
  template <class U>
  bool operator==(const Ref<U> &rhs) const { return _item == rhs.GetItemPointer(); }
  template <class U>
  bool operator!=(const Ref<U> &rhs) const { return _item != rhs.GetItemPointer(); }

 private:
  void AddRef() const {
    if (_item && _doRefCount) static_cast<const RefCountable *>(_item)->IncrementRefCount();
  }
  void Release() {
    if (_item == NULL) return;
    if (_doRefCount) {
      RefCountable *rc = const_cast<RefCountable *>(static_cast<const RefCountable *>(_item));
      _item = NULL;
      if (rc->DecrementRefCount()) RecycleOrDeleteRefCountable(rc);
    }
    _item = NULL;
  }

  T *_item;
  bool _doRefCount;
};

// Casts between Refs of related classes; the result shares the reference (counts once more).
template <class To, class From>
Ref<To> StaticCastRef(const Ref<From> &r) {
  return Ref<To>(static_cast<To *>(r.GetItemPointer()), r.IsRefCounting());
}
template <class To, class From>
Ref<To> DynamicCastRef(const Ref<From> &r) {
  return Ref<To>(dynamic_cast<To *>(r.GetItemPointer()), r.IsRefCounting());
}

}  // namespace narwen

#endif
