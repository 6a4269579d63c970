// The library's keyed map. All entries live in one array allocated at the table's (prime)
// size; bucket chains and the free list are links inside that array, and a slot mapping lets
// any entry serve any bucket without moving, so an entry keeps its address from insertion to
// removal. Iteration follows a doubly linked order (insertion order, or a sorted order), never
// the hash order. Registered iterators stay valid across removal, growth and swapping.
#ifndef NARWEN_UTIL_HASHTABLE_H
#define NARWEN_UTIL_HASHTABLE_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <new>
#include <type_traits>
#include <utility>

#include "narwen/system/FailureReports.h"
#include "narwen/util/String.h"
#include "platform/storage/Entry.h"
#include "platform/storage/NodeRef.h"
#include "platform/support/SupportDefs.h"

namespace narwen {

template <class T> class Ref;

// ---- hash functors ----

// Folds a pointer or a 64-bit number into 32 bits.
inline uint32 HashUint64(uint64 v) { return (uint32)(v ^ (v >> 32)); }

// The table hash of a byte string: eight bytes per step, so that long keys hash quickly, and a
// full avalanche at the end, so that keys differing only in their last bytes spread over the
// whole table. It is only ever used inside the process (bucket choice), never stored or sent.
inline uint32 CalculateHashCode(const void *key, uint32 numBytes) {
  const uint8 *p = (const uint8 *)key;
  uint64 h = 0x9E3779B97F4A7C15ull ^ ((uint64)numBytes * 0xC2B2AE3D27D4EB4Full);
  uint32 n = numBytes;
  while (n >= 8) {
    uint64 v;
    memcpy(&v, p, 8);
    h ^= v * 0x87C37B91114253D5ull;
    h = ((h << 31) | (h >> 33)) * 0x4CF5AD432745937Full;
    p += 8;
    n -= 8;
  }
  uint64 v = 0;
  if (n >= 4) {
    // Two overlapping 4-byte reads cover 4 to 7 remaining bytes.
    uint32 a, b;
    memcpy(&a, p, 4);
    memcpy(&b, p + n - 4, 4);
    v = ((uint64)a << 32) | b;
  } else if (n > 0) {
    v = ((uint64)p[0] << 16) | ((uint64)p[n >> 1] << 8) | p[n - 1];
  }
  h ^= v * 0x87C37B91114253D5ull;
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 33;
  return (uint32)h;
}

// Default hash: integers hash to their 32-bit pattern (wider ones folded), pointers to their
// address, other classes through their HashCode() method.
template <class KeyType, class Enable = void>
struct HashFunctor {
  uint32 operator()(const KeyType &key) const { return (uint32)key.HashCode(); }
};

template <class KeyType>
struct HashFunctor<KeyType, typename std::enable_if<std::is_integral<KeyType>::value ||
                                                    std::is_enum<KeyType>::value>::type> {
  uint32 operator()(const KeyType &key) const {
    return (sizeof(KeyType) > 4) ? HashUint64((uint64)key) : (uint32)key;
  }
};

template <class KeyType>
struct HashFunctor<KeyType *, void> {
  uint32 operator()(KeyType *const &key) const { return HashUint64((uint64)(uintptr_t)key); }
};

// String and C-string keys hash by their text. (CStringHashFunc, the library's ELF hash, gives
// only about half as many distinct values as keys on large tables of similar paths, and walks
// a byte at a time; lookups in big tables were several times slower with it.) C-string keys
// still compare by pointer unless CStringCompareFunc is installed as the key compare function.
template <>
struct HashFunctor<const char *, void> {
  uint32 operator()(const char *const &key) const {
    return CalculateHashCode(key, (uint32)strlen(key));
  }
};
template <>
struct HashFunctor<char *, void> {
  uint32 operator()(char *const &key) const { return CalculateHashCode(key, (uint32)strlen(key)); }
};

template <>
struct HashFunctor<String, void> {
  uint32 operator()(const String &key) const { return CalculateHashCode(key.Cstr(), key.Length()); }
};

// References hash by the address of the object they point to.
template <class T>
struct HashFunctor<Ref<T>, void> {
  uint32 operator()(const Ref<T> &key) const {
    return HashUint64((uint64)(uintptr_t)key.GetItemPointer());
  }
};

template <>
struct HashFunctor<node_ref, void> {
  uint32 operator()(const node_ref &key) const {
    const uint64 sum = (uint64)((int64)key.device + key.node);
    return (uint32)(sum % 0xFFFFFFFFull);
  }
};

// Entry references hash the way they compare: by folder and name when the folder is known,
// else by name and path, so that two equal references always land in the same bucket.
template <>
struct HashFunctor<entry_ref, void> {
  uint32 operator()(const entry_ref &key) const {
    const char *name = key.name ? key.name : "";
    const uint32 nameHash = CalculateHashCode(name, (uint32)strlen(name));
    if (key.directory >= 0) {
      return nameHash ^ HashFunctor<node_ref>()(node_ref(key.device, key.directory)) * 0x9E3779B1u;
    }
    const char *path = key.path();
    return nameHash ^ (CalculateHashCode(path, (uint32)strlen(path)) * 0x85EBCA77u);
  }
};

// ---- iteration flags and sort modes ----

enum {
  ITERATOR_FLAG_REVERSE = (1 << 0),       // start at the tail, step towards the head
  ITERATOR_FLAG_UNREGISTERED = (1 << 1),  // the table does not know (or adjust) the iterator
};

enum {
  SORT_MODE_NONE = 0,
  SORT_MODE_BY_KEY,
  SORT_MODE_BY_VALUE,
};

template <class KeyType, class ValueType, class HashFunctorType> class HashtableIterator;

template <class KeyType, class ValueType, class HashFunctorType = HashFunctor<KeyType> >
class Hashtable {
 public:
  typedef int (*KeyCompareFunc)(const KeyType &a, const KeyType &b, void *cookie);
  typedef int (*ValueCompareFunc)(const ValueType &a, const ValueType &b, void *cookie);
  typedef HashtableIterator<KeyType, ValueType, HashFunctorType> IteratorType;

  static const uint32 DEFAULT_INITIAL_CAPACITY = 7;

  // initialCapacity must not be 0.
  explicit Hashtable(uint32 initialCapacity = DEFAULT_INITIAL_CAPACITY);
  Hashtable(const Hashtable &rhs);
  ~Hashtable();

  // Copies rhs's entries in rhs's iteration order; this table keeps its own compare functions,
  // sort mode and context.
  Hashtable &operator=(const Hashtable &rhs);

  uint32 GetNumItems() const { return _count; }
  bool IsEmpty() const { return _count == 0; }
  // The number of entries in the entry array (or that it will have when created).
  uint32 GetTableSize() const { return _tableSize; }
  bool HasEntryArray() const { return _table != NULL; }

  bool ContainsKey(const KeyType &key) const {
    return _count > 0 && GetEntry(ComputeHash(key), key) != NULL;
  }
  // Pointer to the stored value (valid until the entry is removed or the table rebuilt), or NULL.
  ValueType *GetValue(const KeyType &key) const;
  status_t GetValue(const KeyType &key, ValueType &setValue) const;
  // Pointer to the stored key equal to key, or NULL.
  const KeyType *GetKey(const KeyType &key) const;
  status_t GetKey(const KeyType &key, KeyType &setKey) const;

  // Inserts, or replaces the value of an existing key (the stored key stays). 0, or -1 when out
  // of memory. optSetPreviousValue receives a replaced value, optReplacedFlag whether one was.
  status_t Put(const KeyType &key, const ValueType &value, ValueType *optSetPreviousValue = NULL,
               bool *optReplacedFlag = NULL) {
    return PutAux(ComputeHash(key), key, value, optSetPreviousValue, optReplacedFlag) ? B_NO_ERROR
                                                                                      : B_ERROR;
  }
  // Put for a key the caller gives up: a new entry takes over the key's storage (a long
  // string's heap block) instead of copying it. Replacing and growing go as in Put.
  status_t PutMovingKey(KeyType &&key, const ValueType &value) {
    return PutMovingKeyWithHash(ComputeHash(key), std::move(key), value);
  }
  // GetValue and PutMovingKey for a hash the caller has from ComputeHash(key): a look-up that
  // misses and the insert behind it then hash the key once.
  ValueType *GetValueWithHash(uint32 hash, const KeyType &key) const {
    if (_count == 0) return NULL;
    HashtableEntry *e = GetEntry(hash, key);
    return e ? &e->_value : NULL;
  }
  status_t PutMovingKeyWithHash(uint32 hash, KeyType &&key, const ValueType &value) {
    return PutMovingKeyWithHashAux(hash, std::move(key), value);
  }
  // The same, taking the value over too when a new entry is made (a reference then changes no
  // count); otherwise it is copied and value is left as it was.
  status_t PutMovingKeyWithHash(uint32 hash, KeyType &&key, ValueType &&value) {
    return PutMovingKeyWithHashAux(hash, std::move(key), std::move(value));
  }
  // The stored value of key when there is one (key and value are then left as they are);
  // otherwise a new entry takes over key and value and its value is returned. The key is
  // hashed and looked up once. optInserted says which happened; NULL when out of memory.
  ValueType *GetOrPutMoving(KeyType &&key, ValueType &&value, bool *optInserted = NULL) {
    return GetOrPutMovingWithHash(ComputeHash(key), std::move(key), std::move(value), optInserted);
  }
  // GetOrPutMoving for a hash the caller has from ComputeHash(key) (worked out on another
  // thread, say, ahead of the insert).
  ValueType *GetOrPutMovingWithHash(uint32 hash, KeyType &&key, ValueType &&value, bool *optInserted = NULL) {
    if (optInserted) *optInserted = false;
    if ((_table == NULL) && (CreateEntryArray() != B_NO_ERROR)) return NULL;
    HashtableEntry *e = GetEntry(hash, key);
    if (e != NULL) return &e->_value;
    if (_count >= _tableSize) {
      if (PointsIntoEntryArray(&key) || PointsIntoEntryArray(&value)) {
        // Growing would move them before they are taken over.
        KeyType keyCopy(key);
        ValueType valueCopy(value);
        return GetOrPutMovingWithHash(hash, std::move(keyCopy), std::move(valueCopy), optInserted);
      }
      const uint64 bigger = 2 * (uint64)_tableSize;
      if ((bigger > 0xFFFFFFFFull) || (EnsureSize((uint32)bigger) != B_NO_ERROR)) return NULL;
    }
    e = InsertNewEntry(hash, std::move(key), std::move(value));
    if (optInserted) *optInserted = true;
    return &e->_value;
  }
  // Asks the processor to fetch the entry where a key of this hash is looked for first. A
  // caller that knows its next key's hash well before it looks that key up (in a table too big
  // for the caches) keeps the look-up from waiting for memory; nothing changes.
  void PrefetchSlot(uint32 hash) const {
    if (_table == NULL) return;
    const char *p = reinterpret_cast<const char *>(&_table[SlotOf(hash)]);
    __builtin_prefetch(p);
    __builtin_prefetch(p + sizeof(HashtableEntry) - 1);
  }
  status_t Remove(const KeyType &key) { return RemoveAux(key, NULL); }
  status_t Remove(const KeyType &key, ValueType &setRemovedValue) {
    return RemoveAux(key, &setRemovedValue);
  }

  // Empties the table; with releaseCachedBuffers the entry array is freed and the table size
  // returns to the initial capacity. Registered iterators are detached.
  void Clear(bool releaseCachedBuffers = false);
  // Rebuilds the table at NextPrime(max(count, size)) entries when it is smaller than size.
  status_t EnsureSize(uint32 size);
  // For a table about to be filled with a known number of entries: before its entry array
  // exists, the table is sized to NextPrime(count) slots, below the initial capacity too, so
  // that it takes no more room than those entries need; otherwise EnsureSize(count).
  status_t EnsureSizeForCount(uint32 count) {
    if ((_table == NULL) && (_count == 0) && (count > 0)) {
      SetTableSize(NextPrime(count));
      return B_NO_ERROR;
    }
    return EnsureSize(count);
  }
  // Exchanges everything but the initial capacity; iterators follow their entries.
  void SwapContents(Hashtable &other);

  void SetKeyCompareFunction(KeyCompareFunc f) { _userKeyCompareFunc = f; }
  void SetValueCompareFunction(ValueCompareFunc f) { _userValueCompareFunc = f; }
  void SetCompareContext(void *cookie) { _compareCookie = cookie; }
  KeyCompareFunc GetKeyCompareFunction() const { return _userKeyCompareFunc; }
  ValueCompareFunc GetValueCompareFunction() const { return _userValueCompareFunc; }
  void *GetCompareContext() const { return _compareCookie; }

  // Ordering.
  void SetSortMode(uint32 mode) { _sortMode = mode; }
  uint32 GetSortMode() const { return _sortMode; }
  status_t SortByKey(KeyCompareFunc f, void *cookie = NULL) { return SortByAux(f, NULL, cookie); }
  status_t SortByValue(ValueCompareFunc f, void *cookie = NULL) {
    return SortByAux(NULL, f, cookie);
  }
  // Stable merge sort of the iteration order (values win when both functions are given);
  // -1 when both are NULL.
  status_t SortByAux(KeyCompareFunc keyFunc, ValueCompareFunc valueFunc, void *cookie);
  status_t MoveToBefore(const KeyType &moveMe, const KeyType &toBeforeMe);
  status_t MoveToBehind(const KeyType &moveMe, const KeyType &toBehindMe);

  // Iteration: flags 0, ITERATOR_FLAG_REVERSE, ITERATOR_FLAG_UNREGISTERED.
  IteratorType GetIterator(uint32 flags = 0) const { return IteratorType(*this, flags); }
  IteratorType GetIteratorAt(const KeyType &startAt, uint32 flags = 0) const {
    return IteratorType(*this, startAt, flags);
  }

  // The smallest odd number at or above n without an odd divisor d, 3 <= d, d*d <= it.
  static uint32 NextPrime(uint32 n);

  // The table's hash of a key: the functor's result with 0xFFFFFFFF (the free mark) made 0.
  static uint32 ComputeHash(const KeyType &key) {
    const uint32 h = HashFunctorType()(key);
    return (h == FREE_HASH) ? 0 : h;
  }

  class HashtableEntry {
   public:
    HashtableEntry()
        : _hash(FREE_HASH), _key(), _value(), _bucketPrev(NULL), _bucketNext(NULL),
          _iterPrev(NULL), _iterNext(NULL), _slotOccupant(this), _occupiedSlot(this) {}

    uint32 _hash;
    KeyType _key;
    ValueType _value;
    HashtableEntry *_bucketPrev;
    HashtableEntry *_bucketNext;
    HashtableEntry *_iterPrev;
    HashtableEntry *_iterNext;
    HashtableEntry *_slotOccupant;  // the entry occupying the slot of this array position
    HashtableEntry *_occupiedSlot;  // the array position whose slot this entry occupies
  };

  // Lower-level operations; the inline ones above hash the key and call these.
  HashtableEntry *PutAux(uint32 hash, const KeyType &key, const ValueType &value,
                         ValueType *optSetPreviousValue, bool *optReplacedFlag);
  status_t RemoveAux(const KeyType &key, ValueType *optSetValue);
  // Requires the entry array to exist.
  HashtableEntry *GetEntry(uint32 hash, const KeyType &key) const;
  void RemoveIterationEntry(HashtableEntry *e);
  void InsertIterationEntry(HashtableEntry *e, HashtableEntry *optAfter);
  void InsertSortedIterationEntry(HashtableEntry *e, KeyCompareFunc keyFunc,
                                  ValueCompareFunc valueFunc, void *cookie);
  int CompareEntries(const HashtableEntry &a, const HashtableEntry &b, KeyCompareFunc keyFunc,
                     ValueCompareFunc valueFunc, void *cookie) const;

 private:
  friend class HashtableIterator<KeyType, ValueType, HashFunctorType>;
  static const uint32 FREE_HASH = 0xFFFFFFFF;

  bool KeysEqual(const KeyType &stored, const KeyType &key) const {
    return _userKeyCompareFunc ? (_userKeyCompareFunc(stored, key, _compareCookie) == 0)
                               : (stored == key);
  }
  status_t CreateEntryArray();
  bool PointsIntoEntryArray(const void *p) const {
    return _table != NULL && (const char *)p >= (const char *)_table &&
           (const char *)p < (const char *)(_table + _tableSize);
  }
  // Takes a free entry for a key known to be absent; the array exists and has a free entry.
  template <class K, class V>
  HashtableEntry *InsertNewEntry(uint32 hash, K &&key, V &&value);
  // PutMovingKeyWithHash: a new entry takes over key, and value when it is an rvalue; the
  // other cases go through PutAux, which copies both.
  template <class V>
  status_t PutMovingKeyWithHashAux(uint32 hash, KeyType &&key, V &&value) {
    if ((_table == NULL) && (CreateEntryArray() != B_NO_ERROR)) return B_ERROR;
    if ((_count < _tableSize) && !PointsIntoEntryArray(&key) &&
        !PointsIntoEntryArray(&value) && (GetEntry(hash, key) == NULL)) {
      (void)InsertNewEntry(hash, std::move(key), std::forward<V>(value));
      return B_NO_ERROR;
    }
    return PutAux(hash, key, value, NULL, NULL) ? B_NO_ERROR : B_ERROR;
  }
  void MoveBeforeAux(HashtableEntry *m, HashtableEntry *b);
  void MoveBehindAux(HashtableEntry *m, HashtableEntry *a);
  void RegisterIterator(IteratorType *it) const;
  void UnregisterIterator(IteratorType *it) const;
  void DetachIterators() const;

  // The home slot of a hash: hash % _tableSize, by two multiplications with the table size's
  // reciprocal instead of a division (the division was half the time of a lookup).
  uint32 SlotOf(uint32 hash) const {
    return (uint32)(((unsigned __int128)(_sizeReciprocal * hash) * _tableSize) >> 64);
  }
  static uint64 ReciprocalOf(uint32 size) { return ~(uint64)0 / size + 1; }
  void SetTableSize(uint32 size) {
    _tableSize = size;
    _sizeReciprocal = ReciprocalOf(size);
  }

  uint32 _initialCapacity;
  uint32 _count;
  uint32 _tableSize;
  uint64 _sizeReciprocal;  // ReciprocalOf(_tableSize)
  HashtableEntry *_table;
  HashtableEntry *_iterHead;
  HashtableEntry *_iterTail;
  HashtableEntry *_freeHead;
  KeyCompareFunc _userKeyCompareFunc;
  ValueCompareFunc _userValueCompareFunc;
  uint32 _sortMode;
  void *_compareCookie;
  mutable IteratorType *_iterList;
};

// Walks a table in its iteration order with two independent cursors, one for keys and one for
// values. A registered iterator (the default) is kept valid by its table: it never stands on a
// removed entry, follows its entries through growth and swapping, and is detached (yields
// nothing) when the table is cleared, assigned or destroyed.
template <class KeyType, class ValueType, class HashFunctorType = HashFunctor<KeyType> >
class HashtableIterator {
 public:
  typedef Hashtable<KeyType, ValueType, HashFunctorType> HashtableType;
  typedef typename HashtableType::HashtableEntry HashtableEntry;

  HashtableIterator()
      : _pendingKey(NULL), _pendingValue(NULL), _nextKey(NULL), _nextValue(NULL), _flags(0),
        _prevIter(NULL), _nextIter(NULL), _owner(NULL) {}
  HashtableIterator(const HashtableType &table, uint32 flags = 0)
      : _pendingKey(NULL), _pendingValue(NULL), _nextKey(NULL), _nextValue(NULL), _flags(flags),
        _prevIter(NULL), _nextIter(NULL), _owner(&table) {
    table.RegisterIterator(this);
    _nextKey = _nextValue = (flags & ITERATOR_FLAG_REVERSE) ? table._iterTail : table._iterHead;
  }
  // Starts at startAt (in either direction); yields nothing when the key is absent. The flags
  // have no default, so that (table, flags) never reads as a start key of an integer table.
  HashtableIterator(const HashtableType &table, const KeyType &startAt, uint32 flags)
      : _pendingKey(NULL), _pendingValue(NULL), _nextKey(NULL), _nextValue(NULL), _flags(flags),
        _prevIter(NULL), _nextIter(NULL), _owner(&table) {
    table.RegisterIterator(this);
    _nextKey = _nextValue =
        (table._count > 0) ? table.GetEntry(HashtableType::ComputeHash(startAt), startAt) : NULL;
  }
  HashtableIterator(const HashtableIterator &rhs)
      : _pendingKey(NULL), _pendingValue(NULL), _nextKey(NULL), _nextValue(NULL), _flags(0),
        _prevIter(NULL), _nextIter(NULL), _owner(NULL) {
    *this = rhs;
  }
  ~HashtableIterator() {
    if (_owner) _owner->UnregisterIterator(this);
  }

  // Continues from rhs's position; the two then walk independently.
  HashtableIterator &operator=(const HashtableIterator &rhs) {
    if (this == &rhs) return *this;
    if (_owner) _owner->UnregisterIterator(this);
    _flags = rhs._flags;
    _owner = rhs._owner;
    if (_owner) _owner->RegisterIterator(this);
    _nextKey = rhs._nextKey;
    _nextValue = rhs._nextValue;
    return *this;
  }

  uint32 GetFlags() const { return _flags; }
  const HashtableType *GetOwner() const { return _owner; }

  const KeyType *PeekNextKey() const { return (_owner && _nextKey) ? &_nextKey->_key : NULL; }
  ValueType *PeekNextValue() const { return (_owner && _nextValue) ? &_nextValue->_value : NULL; }

  const KeyType *GetNextKey() {
    const KeyType *r = PeekNextKey();
    if (r) StepKey();
    return r;
  }
  ValueType *GetNextValue() {
    ValueType *r = PeekNextValue();
    if (r) StepValue();
    return r;
  }
  status_t GetNextKey(KeyType &setKey) {
    const KeyType *k = GetNextKey();
    if (k == NULL) return B_ERROR;
    setKey = *k;
    return B_NO_ERROR;
  }
  status_t GetNextValue(ValueType &setValue) {
    ValueType *v = GetNextValue();
    if (v == NULL) return B_ERROR;
    setValue = *v;
    return B_NO_ERROR;
  }
  status_t GetNextKeyAndValue(KeyType &setKey, ValueType &setValue) {
    return (GetNextKey(setKey) == B_NO_ERROR) ? GetNextValue(setValue) : B_ERROR;
  }
  status_t GetNextKeyAndValue(KeyType &setKey, ValueType *&setValuePtr) {
    setValuePtr = GetNextValue();
    return setValuePtr ? GetNextKey(setKey) : B_ERROR;
  }
  status_t GetNextKeyAndValue(const KeyType *&setKeyPtr, ValueType *&setValuePtr) {
    setKeyPtr = GetNextKey();
    if (setKeyPtr == NULL) return B_ERROR;
    setValuePtr = GetNextValue();
    return setValuePtr ? B_NO_ERROR : B_ERROR;
  }
  status_t GetNextKeyAndValue(const KeyType *&setKeyPtr, const ValueType *&setValuePtr) {
    setKeyPtr = GetNextKey();
    if (setKeyPtr == NULL) return B_ERROR;
    setValuePtr = GetNextValue();
    return setValuePtr ? B_NO_ERROR : B_ERROR;
  }

 private:
  friend class Hashtable<KeyType, ValueType, HashFunctorType>;

  void StepKey() {
    _nextKey = (_flags & ITERATOR_FLAG_REVERSE) ? _nextKey->_iterPrev : _nextKey->_iterNext;
  }
  void StepValue() {
    _nextValue = (_flags & ITERATOR_FLAG_REVERSE) ? _nextValue->_iterPrev : _nextValue->_iterNext;
  }
  void Detach() {
    _owner = NULL;
    _nextKey = _nextValue = NULL;
    _prevIter = _nextIter = NULL;
  }

  HashtableEntry *_pendingKey;
  HashtableEntry *_pendingValue;
  HashtableEntry *_nextKey;
  HashtableEntry *_nextValue;
  uint32 _flags;
  HashtableIterator *_prevIter;
  HashtableIterator *_nextIter;
  const HashtableType *_owner;
};

// ---- Hashtable implementation ----

#define NARWEN_HT_TEMPLATE template <class KeyType, class ValueType, class HashFunctorType>
#define NARWEN_HT Hashtable<KeyType, ValueType, HashFunctorType>

NARWEN_HT_TEMPLATE
NARWEN_HT::Hashtable(uint32 initialCapacity)
    : _initialCapacity(initialCapacity ? initialCapacity : 1), _count(0),
      _tableSize(_initialCapacity), _sizeReciprocal(ReciprocalOf(_tableSize)), _table(NULL),
      _iterHead(NULL), _iterTail(NULL),
      _freeHead(NULL), _userKeyCompareFunc(NULL), _userValueCompareFunc(NULL),
      _sortMode(SORT_MODE_NONE), _compareCookie(NULL), _iterList(NULL) {}

NARWEN_HT_TEMPLATE
NARWEN_HT::Hashtable(const Hashtable &rhs)
    : _initialCapacity(rhs._initialCapacity), _count(0), _tableSize(rhs._tableSize),
      _sizeReciprocal(rhs._sizeReciprocal), _table(NULL),
      _iterHead(NULL), _iterTail(NULL), _freeHead(NULL),
      _userKeyCompareFunc(rhs._userKeyCompareFunc),
      _userValueCompareFunc(rhs._userValueCompareFunc), _sortMode(rhs._sortMode),
      _compareCookie(rhs._compareCookie), _iterList(NULL) {
  *this = rhs;
}

NARWEN_HT_TEMPLATE
NARWEN_HT::~Hashtable() {
  // Destroying the array releases every key and value; registered iterators are detached
  // rather than left pointing at freed entries.
  DetachIterators();
  delete[] _table;
}

NARWEN_HT_TEMPLATE
NARWEN_HT &NARWEN_HT::operator=(const Hashtable &rhs) {
  if (this == &rhs) return *this;
  Clear(false);
  if (EnsureSize(rhs._count) != B_NO_ERROR) return *this;
  // Same functor type, so the stored hashes are what hashing the keys again would give.
  for (const HashtableEntry *e = rhs._iterHead; e; e = e->_iterNext)
    (void)PutAux(e->_hash, e->_key, e->_value, NULL, NULL);
  return *this;
}

NARWEN_HT_TEMPLATE
uint32 NARWEN_HT::NextPrime(uint32 n) {
  uint64 m = (n & 1) ? n : (uint64)n + 1;
  for (uint64 d = 3; d * d <= m; d += 2) {
    if ((m % d) == 0) {
      m += 2;
      d = 1;  // restarts at 3 after the increment
    }
  }
  return (m > 0xFFFFFFFFull) ? 0xFFFFFFFFu : (uint32)m;
}

NARWEN_HT_TEMPLATE
typename NARWEN_HT::HashtableEntry *NARWEN_HT::GetEntry(uint32 hash, const KeyType &key) const {
  HashtableEntry *e = _table[SlotOf(hash)]._slotOccupant;
  // A live occupant is either the head of this slot's bucket or a member of another bucket
  // squatting here. A member of another bucket has another home slot, so its hash, and the
  // hash of everything behind it, differs from this one: walking its chain finds nothing,
  // and the occupant's home need not be worked out first.
  if (e->_hash == FREE_HASH) return NULL;
  for (; e; e = e->_bucketNext)
    if (e->_hash == hash && KeysEqual(e->_key, key)) return e;
  return NULL;
}

NARWEN_HT_TEMPLATE
ValueType *NARWEN_HT::GetValue(const KeyType &key) const {
  if (_count == 0) return NULL;
  HashtableEntry *e = GetEntry(ComputeHash(key), key);
  return e ? &e->_value : NULL;
}

NARWEN_HT_TEMPLATE
status_t NARWEN_HT::GetValue(const KeyType &key, ValueType &setValue) const {
  const ValueType *v = GetValue(key);
  if (v == NULL) return B_ERROR;
  setValue = *v;
  return B_NO_ERROR;
}

NARWEN_HT_TEMPLATE
const KeyType *NARWEN_HT::GetKey(const KeyType &key) const {
  if (_count == 0) return NULL;
  HashtableEntry *e = GetEntry(ComputeHash(key), key);
  return e ? &e->_key : NULL;
}

NARWEN_HT_TEMPLATE
status_t NARWEN_HT::GetKey(const KeyType &key, KeyType &setKey) const {
  const KeyType *k = GetKey(key);
  if (k == NULL) return B_ERROR;
  setKey = *k;
  return B_NO_ERROR;
}

NARWEN_HT_TEMPLATE
status_t NARWEN_HT::CreateEntryArray() {
  HashtableEntry *t = NULL;
  if ((uint64)_tableSize <= (uint64)(PTRDIFF_MAX / sizeof(HashtableEntry)))
    t = new (std::nothrow) HashtableEntry[_tableSize];
  if (t == NULL) {
    NARWEN_WARN_OUT_OF_MEMORY_AT("../narwen/util/Hashtable", 672);
    return B_ERROR;
  }
  for (uint32 i = 0; i < _tableSize; i++) {
    t[i]._bucketPrev = (i > 0) ? &t[i - 1] : NULL;
    t[i]._bucketNext = (i + 1 < _tableSize) ? &t[i + 1] : NULL;
  }
  _table = t;
  _freeHead = t;
  return B_NO_ERROR;
}

NARWEN_HT_TEMPLATE
template <class K, class V>
typename NARWEN_HT::HashtableEntry *NARWEN_HT::InsertNewEntry(uint32 hash, K &&key, V &&value) {
  const uint32 s = SlotOf(hash);
  HashtableEntry *slot = &_table[s];
  HashtableEntry *o = slot->_slotOccupant;
  HashtableEntry *n;
  if (o->_hash != FREE_HASH && SlotOf(o->_hash) == s) {
    // The bucket exists: chain a free entry in behind its head, wherever that entry sits.
    n = _freeHead;
    _freeHead = n->_bucketNext;
    if (_freeHead) _freeHead->_bucketPrev = NULL;
    n->_hash = hash;
    n->_key = std::forward<K>(key);
    n->_value = std::forward<V>(value);
    n->_bucketPrev = o;
    n->_bucketNext = o->_bucketNext;
    if (n->_bucketNext) n->_bucketNext->_bucketPrev = n;
    o->_bucketNext = n;
  } else {
    if (o->_hash != FREE_HASH) {
      // A member of another bucket squats in this slot: give it the free head's slot.
      HashtableEntry *f = _freeHead;
      HashtableEntry *fSlot = f->_occupiedSlot;
      slot->_slotOccupant = f;
      f->_occupiedSlot = slot;
      fSlot->_slotOccupant = o;
      o->_occupiedSlot = fSlot;
      n = f;
    } else {
      n = o;
    }
    if (n->_bucketPrev) n->_bucketPrev->_bucketNext = n->_bucketNext;
    else _freeHead = n->_bucketNext;
    if (n->_bucketNext) n->_bucketNext->_bucketPrev = n->_bucketPrev;
    n->_bucketPrev = n->_bucketNext = NULL;
    n->_hash = hash;
    n->_key = std::forward<K>(key);
    n->_value = std::forward<V>(value);
  }
  InsertSortedIterationEntry(n, (_sortMode == SORT_MODE_BY_KEY) ? _userKeyCompareFunc : NULL,
                             (_sortMode == SORT_MODE_BY_VALUE) ? _userValueCompareFunc : NULL,
                             _compareCookie);
  _count++;
  return n;
}

NARWEN_HT_TEMPLATE
typename NARWEN_HT::HashtableEntry *NARWEN_HT::PutAux(uint32 hash, const KeyType &key,
                                                      const ValueType &value,
                                                      ValueType *optSetPreviousValue,
                                                      bool *optReplacedFlag) {
  if (optReplacedFlag) *optReplacedFlag = false;
  while (true) {
    if (_table == NULL && CreateEntryArray() != B_NO_ERROR) return NULL;
    HashtableEntry *e = GetEntry(hash, key);
    if (e) {
      if (optSetPreviousValue && optSetPreviousValue != &e->_value) *optSetPreviousValue = e->_value;
      if (optReplacedFlag) *optReplacedFlag = true;
      if (&value != &e->_value) e->_value = value;
      if (_sortMode == SORT_MODE_BY_VALUE && _userValueCompareFunc) {
        // Keep a value-sorted order sorted: walk towards where the new value belongs.
        HashtableEntry *p = e->_iterPrev;
        HashtableEntry *q = e->_iterNext;
        if (p && _userValueCompareFunc(e->_value, p->_value, _compareCookie) < 0) {
          while (p->_iterPrev &&
                 _userValueCompareFunc(e->_value, p->_iterPrev->_value, _compareCookie) < 0)
            p = p->_iterPrev;
          MoveBeforeAux(e, p);
        } else if (q && _userValueCompareFunc(e->_value, q->_value, _compareCookie) > 0) {
          while (q->_iterNext &&
                 _userValueCompareFunc(e->_value, q->_iterNext->_value, _compareCookie) > 0)
            q = q->_iterNext;
          MoveBehindAux(e, q);
        }
      }
      return e;
    }
    if (_count < _tableSize) return InsertNewEntry(hash, key, value);
    if (PointsIntoEntryArray(&key) || PointsIntoEntryArray(&value)) {
      // The key or value lives in this table (Put (k2, *GetValue (k1))): growing would move
      // it before it is copied in, so insert copies of them instead.
      const KeyType keyCopy(key);
      const ValueType valueCopy(value);
      return PutAux(hash, keyCopy, valueCopy, optSetPreviousValue, optReplacedFlag);
    }
    const uint64 bigger = 2 * (uint64)_tableSize;
    if (bigger > 0xFFFFFFFFull) {
      NARWEN_WARN_OUT_OF_MEMORY_AT("../narwen/util/Hashtable", 672);
      return NULL;
    }
    if (EnsureSize((uint32)bigger) != B_NO_ERROR) return NULL;
  }
}

NARWEN_HT_TEMPLATE
status_t NARWEN_HT::RemoveAux(const KeyType &key, ValueType *optSetValue) {
  if (_count == 0) return B_ERROR;
  HashtableEntry *e = GetEntry(ComputeHash(key), key);
  if (e == NULL) return B_ERROR;
  RemoveIterationEntry(e);
  if (optSetValue && optSetValue != &e->_value) *optSetValue = e->_value;

  if (e->_bucketPrev) {
    e->_bucketPrev->_bucketNext = e->_bucketNext;
    if (e->_bucketNext) e->_bucketNext->_bucketPrev = e->_bucketPrev;
  } else if (e->_bucketNext) {
    // e headed the bucket: its successor takes over the home slot and becomes the head.
    HashtableEntry *x = e->_bucketNext;
    x->_bucketPrev = NULL;
    HashtableEntry *home = e->_occupiedSlot;
    HashtableEntry *xSlot = x->_occupiedSlot;
    home->_slotOccupant = x;
    x->_occupiedSlot = home;
    xSlot->_slotOccupant = e;
    e->_occupiedSlot = xSlot;
  }
  e->_hash = FREE_HASH;
  e->_key = KeyType();
  e->_value = ValueType();
  e->_bucketPrev = NULL;
  e->_bucketNext = _freeHead;
  if (_freeHead) _freeHead->_bucketPrev = e;
  _freeHead = e;
  _count--;
  return B_NO_ERROR;
}

NARWEN_HT_TEMPLATE
void NARWEN_HT::RemoveIterationEntry(HashtableEntry *e) {
  for (IteratorType *it = _iterList; it; it = it->_nextIter) {
    if (it->_nextKey == e) it->StepKey();
    if (it->_nextValue == e) it->StepValue();
  }
  if (e->_iterPrev) e->_iterPrev->_iterNext = e->_iterNext;
  else _iterHead = e->_iterNext;
  if (e->_iterNext) e->_iterNext->_iterPrev = e->_iterPrev;
  else _iterTail = e->_iterPrev;
  e->_iterPrev = e->_iterNext = NULL;
}

NARWEN_HT_TEMPLATE
void NARWEN_HT::InsertIterationEntry(HashtableEntry *e, HashtableEntry *optAfter) {
  e->_iterPrev = optAfter;
  e->_iterNext = optAfter ? optAfter->_iterNext : _iterHead;
  if (e->_iterPrev) e->_iterPrev->_iterNext = e;
  else _iterHead = e;
  if (e->_iterNext) e->_iterNext->_iterPrev = e;
  else _iterTail = e;
}

NARWEN_HT_TEMPLATE
int NARWEN_HT::CompareEntries(const HashtableEntry &a, const HashtableEntry &b,
                              KeyCompareFunc keyFunc, ValueCompareFunc valueFunc,
                              void *cookie) const {
  if (valueFunc) return valueFunc(a._value, b._value, cookie);
  if (keyFunc) return keyFunc(a._key, b._key, cookie);
  return 0;
}

NARWEN_HT_TEMPLATE
void NARWEN_HT::InsertSortedIterationEntry(HashtableEntry *e, KeyCompareFunc keyFunc,
                                           ValueCompareFunc valueFunc, void *cookie) {
  HashtableEntry *after = _iterTail;
  if (_iterHead && (keyFunc || valueFunc)) {
    if (CompareEntries(*e, *_iterHead, keyFunc, valueFunc, cookie) < 0) {
      after = NULL;
    } else if (CompareEntries(*e, *_iterTail, keyFunc, valueFunc, cookie) < 0) {
      // Behind every entry that does not compare greater, so equal entries keep their order.
      for (HashtableEntry *x = _iterHead; x->_iterNext; x = x->_iterNext) {
        if (CompareEntries(*e, *x->_iterNext, keyFunc, valueFunc, cookie) < 0) {
          after = x;
          break;
        }
      }
    }
  }
  InsertIterationEntry(e, after);
}

NARWEN_HT_TEMPLATE
void NARWEN_HT::DetachIterators() const {
  IteratorType *it = _iterList;
  while (it) {
    IteratorType *next = it->_nextIter;
    it->Detach();
    it = next;
  }
  _iterList = NULL;
}

NARWEN_HT_TEMPLATE
void NARWEN_HT::Clear(bool releaseCachedBuffers) {
  DetachIterators();
  if (_count > 0) {
    if (!releaseCachedBuffers) {
      HashtableEntry *e = _iterHead;
      while (e) {
        HashtableEntry *next = e->_iterNext;
        e->_hash = FREE_HASH;
        e->_key = KeyType();
        e->_value = ValueType();
        e->_iterPrev = e->_iterNext = NULL;
        e->_bucketPrev = NULL;
        e->_bucketNext = _freeHead;
        if (_freeHead) _freeHead->_bucketPrev = e;
        _freeHead = e;
        e = next;
      }
    }
    _iterHead = _iterTail = NULL;
    _count = 0;
  }
  if (releaseCachedBuffers) {
    delete[] _table;
    _table = NULL;
    _freeHead = NULL;
    SetTableSize(_initialCapacity);
  }
}

NARWEN_HT_TEMPLATE
status_t NARWEN_HT::EnsureSize(uint32 size) {
  if (_tableSize >= size) return B_NO_ERROR;
  for (IteratorType *it = _iterList; it; it = it->_nextIter) it->_pendingKey = it->_pendingValue = NULL;

  Hashtable temp(NextPrime((_count > size) ? _count : size));
  temp._userKeyCompareFunc = _userKeyCompareFunc;
  temp._userValueCompareFunc = _userValueCompareFunc;
  temp._sortMode = _sortMode;
  temp._compareCookie = _compareCookie;
  if (_count > 0) {
    // Allocate first: once the array exists nothing below can fail, so the entries may be
    // moved rather than copied into it.
    if (temp.CreateEntryArray() != B_NO_ERROR) return B_ERROR;
    for (HashtableEntry *e = _iterHead; e; e = e->_iterNext) {
      // Keys are unique here and the stored hashes are reused without hashing again.
      HashtableEntry *ne = temp.InsertNewEntry(e->_hash, std::move(e->_key), std::move(e->_value));
      for (IteratorType *it = _iterList; it; it = it->_nextIter) {
        if (it->_nextKey == e) it->_pendingKey = ne;
        if (it->_nextValue == e) it->_pendingValue = ne;
      }
    }
  }
  IteratorType *iters = _iterList;
  _iterList = NULL;
  SwapContents(temp);
  _iterList = iters;
  for (IteratorType *it = _iterList; it; it = it->_nextIter) {
    it->_nextKey = it->_pendingKey;
    it->_nextValue = it->_pendingValue;
  }
  return B_NO_ERROR;
}

NARWEN_HT_TEMPLATE
void NARWEN_HT::SwapContents(Hashtable &other) {
  if (&other == this) return;
  std::swap(_count, other._count);
  std::swap(_tableSize, other._tableSize);
  std::swap(_sizeReciprocal, other._sizeReciprocal);
  std::swap(_table, other._table);
  std::swap(_iterHead, other._iterHead);
  std::swap(_iterTail, other._iterTail);
  std::swap(_freeHead, other._freeHead);
  std::swap(_userKeyCompareFunc, other._userKeyCompareFunc);
  std::swap(_userValueCompareFunc, other._userValueCompareFunc);
  std::swap(_sortMode, other._sortMode);
  std::swap(_compareCookie, other._compareCookie);
  std::swap(_iterList, other._iterList);
  // Each iterator list came with the entries its cursors point at.
  for (IteratorType *it = _iterList; it; it = it->_nextIter) it->_owner = this;
  for (IteratorType *it = other._iterList; it; it = it->_nextIter) it->_owner = &other;
}

NARWEN_HT_TEMPLATE
status_t NARWEN_HT::SortByAux(KeyCompareFunc keyFunc, ValueCompareFunc valueFunc, void *cookie) {
  if (keyFunc == NULL && valueFunc == NULL) return B_ERROR;
  if (_iterHead == NULL) return B_NO_ERROR;
  // Bottom-up merge sort of the iteration links; stable, no allocation, no entry moves.
  for (uint32 k = 1;; k *= 2) {
    HashtableEntry *p = _iterHead;
    _iterHead = _iterTail = NULL;
    uint32 merges = 0;
    while (p) {
      merges++;
      HashtableEntry *q = p;
      uint32 psize = 0;
      for (uint32 i = 0; i < k && q; i++) {
        psize++;
        q = q->_iterNext;
      }
      uint32 qsize = k;
      while (psize > 0 || (qsize > 0 && q)) {
        HashtableEntry *take;
        if (psize == 0) {
          take = q;
          q = q->_iterNext;
          qsize--;
        } else if (qsize == 0 || q == NULL) {
          take = p;
          p = p->_iterNext;
          psize--;
        } else if (CompareEntries(*p, *q, keyFunc, valueFunc, cookie) > 0) {
          take = q;
          q = q->_iterNext;
          qsize--;
        } else {
          take = p;
          p = p->_iterNext;
          psize--;
        }
        take->_iterPrev = _iterTail;
        if (_iterTail) _iterTail->_iterNext = take;
        else _iterHead = take;
        _iterTail = take;
      }
      p = q;
    }
    _iterTail->_iterNext = NULL;
    if (merges < 2) break;
    if (k > 0x7FFFFFFFu) break;
  }
  return B_NO_ERROR;
}

NARWEN_HT_TEMPLATE
void NARWEN_HT::MoveBeforeAux(HashtableEntry *m, HashtableEntry *b) {
  if (b->_iterPrev != m) {
    RemoveIterationEntry(m);
    InsertIterationEntry(m, b->_iterPrev);
  }
}

NARWEN_HT_TEMPLATE
void NARWEN_HT::MoveBehindAux(HashtableEntry *m, HashtableEntry *a) {
  if (a->_iterNext != m) {
    RemoveIterationEntry(m);
    InsertIterationEntry(m, a);
  }
}

NARWEN_HT_TEMPLATE
status_t NARWEN_HT::MoveToBefore(const KeyType &moveMe, const KeyType &toBeforeMe) {
  if (_count == 0) return B_ERROR;
  HashtableEntry *m = GetEntry(ComputeHash(moveMe), moveMe);
  HashtableEntry *b = GetEntry(ComputeHash(toBeforeMe), toBeforeMe);
  if (m == NULL || b == NULL || m == b) return B_ERROR;
  MoveBeforeAux(m, b);
  return B_NO_ERROR;
}

NARWEN_HT_TEMPLATE
status_t NARWEN_HT::MoveToBehind(const KeyType &moveMe, const KeyType &toBehindMe) {
  if (_count == 0) return B_ERROR;
  HashtableEntry *m = GetEntry(ComputeHash(moveMe), moveMe);
  HashtableEntry *a = GetEntry(ComputeHash(toBehindMe), toBehindMe);
  if (m == NULL || a == NULL || m == a) return B_ERROR;
  MoveBehindAux(m, a);
  return B_NO_ERROR;
}

// The table keeps the address of a registered iterator until the iterator unregisters in its
// destructor; GCC cannot see that pairing and warns about iterators on the stack.
#if defined(__GNUC__) && !defined(__clang__) && (__GNUC__ >= 12)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
NARWEN_HT_TEMPLATE
void NARWEN_HT::RegisterIterator(IteratorType *it) const {
  if (it->_flags & ITERATOR_FLAG_UNREGISTERED) {
    it->_prevIter = it->_nextIter = NULL;
    return;
  }
  it->_prevIter = NULL;
  it->_nextIter = _iterList;
  if (_iterList) _iterList->_prevIter = it;
  _iterList = it;
}
#if defined(__GNUC__) && !defined(__clang__) && (__GNUC__ >= 12)
#pragma GCC diagnostic pop
#endif

NARWEN_HT_TEMPLATE
void NARWEN_HT::UnregisterIterator(IteratorType *it) const {
  if ((it->_flags & ITERATOR_FLAG_UNREGISTERED) == 0) {
    if (it->_prevIter) it->_prevIter->_nextIter = it->_nextIter;
    else if (_iterList == it) _iterList = it->_nextIter;
    if (it->_nextIter) it->_nextIter->_prevIter = it->_prevIter;
  }
  it->_prevIter = it->_nextIter = NULL;
}

#undef NARWEN_HT
#undef NARWEN_HT_TEMPLATE

}  // namespace narwen

#endif
