// narwen::Message: a 32-bit what code plus insertion-ordered named fields, each field an array
// of items of one type. Messages are reference counted, come from a process-wide pool, flatten
// to the little-endian 'PM00' byte format that every connection carries, and are never locked:
// one thread works on a message at a time and passes it on by reference.
#ifndef NARWEN_MESSAGE_MESSAGE_H
#define NARWEN_MESSAGE_MESSAGE_H

#include <atomic>

#include "platform/support/SupportDefs.h"
#include "platform/support/TypeConstants.h"
#include "narwen/message/Point.h"
#include "narwen/message/Rect.h"
#include "narwen/util/ByteBuffer.h"
#include "narwen/util/Flattenable.h"
#include "narwen/util/Hashtable.h"
#include "narwen/util/ObjectPool.h"
#include "narwen/util/RefCount.h"
#include "narwen/util/String.h"

namespace narwen {

class Message;
class MessageFieldNameIterator;

// Type codes that the platform's TypeConstants.h does not define.
enum : uint32 {
  B_TAG_TYPE = KELVARA_FOURCC('M', 'T', 'A', 'G'),           // in-memory tag object, never flattened
  MESSAGE_FLATTENED_VERSION = KELVARA_FOURCC('P', 'M', '0', '0'),  // first word of a flattened message
};

// Deepest chain of nested messages (the outermost one counted as level 1) that Unflatten and the
// platform conversions accept; deeper input fails with -1 instead of exhausting the stack.
enum { MAX_MESSAGE_NESTING_DEPTH = 100 };

// The base of every field array (the concrete classes are in narwen/message/DataArrays.h).
class AbstractDataArray : public FlatCountable {
 public:
  AbstractDataArray() : _arrayTypeCode(0) {}
  virtual ~AbstractDataArray() {}

  // Held by the array rather than answered by each class: a message asks it of every field it
  // looks up, sizes or writes, and a final member reads without a virtual call.
  uint32 TypeCode() const final { return _arrayTypeCode; }

  // numBytes must be the in-memory size of one element; a NULL item adds a default element.
  virtual status_t AddDataItem(const void *item, uint32 numBytes) = 0;
  virtual status_t RemoveDataItem(uint32 index) = 0;
  virtual status_t PrependDataItem(const void *item, uint32 numBytes) = 0;
  virtual void Clear(bool releaseCachedBuffers) = 0;
  // Sets *itemOut to the address of the stored element (valid until the array changes).
  virtual status_t FindDataItem(uint32 index, const void **itemOut) const = 0;
  virtual status_t ReplaceDataItem(uint32 index, const void *item, uint32 numBytes) = 0;
  virtual uint32 GetItemSize(uint32 index) const = 0;
  virtual uint32 GetNumItems() const = 0;
  virtual bool ElementsAreFixedSize() const = 0;
  // A new array of the same class from that class's pool; sub-messages, byte buffers and tags
  // are shared with this array, everything else is copied. A null reference when out of memory.
  virtual Ref<AbstractDataArray> Clone() const = 0;
  virtual bool IsFlattenable() const = 0;
  virtual void AddToString(String &s, bool recurse, int32 indent) const = 0;
  virtual bool AreContentsEqual(const AbstractDataArray *other) const = 0;

  virtual bool IsFixedSize() const { return false; }

  // Flatten(buffer), returning FlattenedSize(): the classes that count while they write
  // save the message a second walk over their items.
  virtual uint32 FlattenPayload(uint8 *buffer) const {
    Flatten(buffer);
    return FlattenedSize();
  }

 protected:
  // Every concrete array sets its code once it is made (a raw or message array also when its
  // message gives it another).
  void SetArrayTypeCode(uint32 tc) { _arrayTypeCode = tc; }

 private:
  uint32 _arrayTypeCode;
};

typedef Ref<AbstractDataArray> AbstractDataArrayRef;
typedef Ref<Message> MessageRef;

// Callback of the message pool: what code 0, every field removed, table storage kept.
void ClearMsgFunc(Message *msg, void *cookie);

// A field of one sub-message, made before the message that it goes into, on any thread: its
// name is hashed and its array made there, so that adding it (Message::AddPreparedField) only
// enters it in that message's field table.
class PreparedMessageField {
 public:
  PreparedMessageField() : _hash(0) {}
  // -1 (leaving it empty) when msg is null or out of memory.
  status_t SetTo(const String &name, const Ref<Message> &msg);
  void Reset();
  bool IsValid() const { return _array() != NULL; }

 private:
  friend class Message;
  String _name;
  uint32 _hash;
  Ref<AbstractDataArray> _array;
};

class Message : public FlatCountable {
 public:
  typedef Hashtable<String, Ref<AbstractDataArray> > FieldTable;

  Message();
  explicit Message(uint32 what);
  Message(const Message &copyMe);
  virtual ~Message();

  Message &operator=(const Message &rhs);
  bool operator==(const Message &rhs) const;
  bool operator!=(const Message &rhs) const { return !(*this == rhs); }

  // The message code; any value.
  uint32 what;

  // --- Field inspection -----------------------------------------------------------------------
  AbstractDataArray *GetArray(const String &name, uint32 type) const;
  Ref<AbstractDataArray> GetArrayRef(const String &name, uint32 type) const;
  AbstractDataArray *GetOrCreateArray(const String &name, uint32 type);
  static uint32 GetElementSize(uint32 type);

  // Only looks: kept flattened bytes stay.
  bool HasName(const String &name, uint32 type = B_ANY_TYPE) const { return LookupArray(name, type) != NULL; }
  uint32 GetNumValuesInName(const String &name, uint32 type = B_ANY_TYPE) const;
  status_t GetInfo(const String &name, uint32 *type, uint32 *count = NULL, bool *fixedSize = NULL) const;
  uint32 CountNames(uint32 type = B_ANY_TYPE) const;
  bool HasNames(uint32 type = B_ANY_TYPE) const { return CountNames(type) != 0; }
  bool IsEmpty() const { return _entries.IsEmpty(); }
  // For a message about to get count fields: a field table not made yet is made for that many
  // (one field takes room for one rather than for the default seven). -1 when out of memory.
  status_t EnsureFieldCount(uint32 count) { return _entries.EnsureSizeForCount(count); }

  // flags: bit 0 walks from the last field backwards, bit 1 leaves the iterator unregistered.
  MessageFieldNameIterator GetFieldNameIterator(uint32 type = B_ANY_TYPE, uint32 flags = 0) const;
  MessageFieldNameIterator GetFieldNameIteratorAt(const String &startName, uint32 type = B_ANY_TYPE,
                                                  uint32 flags = 0) const;

  // --- Adding (append) and prepending -----------------------------------------------------------
  status_t AddString(const String &name, const String &val);
  status_t AddInt8(const String &name, int8 val);
  status_t AddInt16(const String &name, int16 val);
  status_t AddInt32(const String &name, int32 val);
  status_t AddInt64(const String &name, int64 val);
  status_t AddBool(const String &name, bool val);
  status_t AddFloat(const String &name, float val);
  status_t AddDouble(const String &name, double val);
  status_t AddPointer(const String &name, const void *ptr);
  status_t AddPoint(const String &name, const Point &point);
  status_t AddRect(const String &name, const Rect &rect);
  status_t AddTag(const String &name, const Ref<RefCountable> &tag);
  status_t AddMessage(const String &name, const Ref<Message> &msg);
  status_t AddMessage(const String &name, const Message &msg);
  // Takes the prepared field over (it is left empty): a new field, or, when the message has a
  // field of that name, its sub-message appended there as AddMessage would. -1 when the field
  // is empty, the name is held by another type, or out of memory (the field is then kept).
  status_t AddPreparedField(PreparedMessageField &field);
  status_t AddFlat(const String &name, const Flattenable &flat);
  status_t AddFlat(const String &name, const Ref<FlatCountable> &flat);
  status_t AddData(const String &name, uint32 type, const void *data, uint32 numBytes);

  status_t PrependString(const String &name, const String &val);
  status_t PrependInt8(const String &name, int8 val);
  status_t PrependInt16(const String &name, int16 val);
  status_t PrependInt32(const String &name, int32 val);
  status_t PrependInt64(const String &name, int64 val);
  status_t PrependBool(const String &name, bool val);
  status_t PrependFloat(const String &name, float val);
  status_t PrependDouble(const String &name, double val);
  status_t PrependPointer(const String &name, const void *ptr);
  status_t PrependPoint(const String &name, const Point &point);
  status_t PrependRect(const String &name, const Rect &rect);
  status_t PrependTag(const String &name, const Ref<RefCountable> &tag);
  status_t PrependMessage(const String &name, const Ref<Message> &msg);
  status_t PrependMessage(const String &name, const Message &msg);
  status_t PrependFlat(const String &name, const Flattenable &flat);
  status_t PrependFlat(const String &name, const Ref<FlatCountable> &flat);
  status_t PrependData(const String &name, uint32 type, const void *data, uint32 numBytes);

  // --- Finding: 0 and the value, or -1 with the output untouched --------------------------------
  status_t FindString(const String &name, uint32 index, const char **str) const;
  status_t FindString(const String &name, uint32 index, String &str) const;
  status_t FindInt8(const String &name, uint32 index, int8 *val) const;
  status_t FindInt16(const String &name, uint32 index, int16 *val) const;
  status_t FindInt32(const String &name, uint32 index, int32 *val) const;
  status_t FindInt64(const String &name, uint32 index, int64 *val) const;
  status_t FindBool(const String &name, uint32 index, bool *val) const;
  status_t FindFloat(const String &name, uint32 index, float *val) const;
  status_t FindDouble(const String &name, uint32 index, double *val) const;
  status_t FindPointer(const String &name, uint32 index, void **ptr) const;
  status_t FindPoint(const String &name, uint32 index, Point &point) const;
  status_t FindRect(const String &name, uint32 index, Rect &rect) const;
  status_t FindTag(const String &name, uint32 index, Ref<RefCountable> &tag) const;
  status_t FindMessage(const String &name, uint32 index, Ref<Message> &msg) const;
  status_t FindMessage(const String &name, uint32 index, Message &msg) const;
  status_t FindFlat(const String &name, uint32 index, Ref<FlatCountable> &flat) const;
  status_t FindFlat(const String &name, uint32 index, Flattenable &flat) const;
  status_t FindData(const String &name, uint32 type, uint32 index, const void **data,
                    uint32 *numBytes) const;
  status_t FindDataPointer(const String &name, uint32 type, uint32 index, void **data,
                           uint32 *numBytes) const;

  // Index-less forms: item 0.
  status_t FindString(const String &name, const char **str) const { return FindString(name, 0, str); }
  status_t FindString(const String &name, String &str) const { return FindString(name, 0, str); }
  status_t FindInt8(const String &name, int8 *val) const { return FindInt8(name, 0, val); }
  status_t FindInt16(const String &name, int16 *val) const { return FindInt16(name, 0, val); }
  status_t FindInt32(const String &name, int32 *val) const { return FindInt32(name, 0, val); }
  status_t FindInt64(const String &name, int64 *val) const { return FindInt64(name, 0, val); }
  status_t FindBool(const String &name, bool *val) const { return FindBool(name, 0, val); }
  status_t FindFloat(const String &name, float *val) const { return FindFloat(name, 0, val); }
  status_t FindDouble(const String &name, double *val) const { return FindDouble(name, 0, val); }
  status_t FindPointer(const String &name, void **ptr) const { return FindPointer(name, 0, ptr); }
  status_t FindPoint(const String &name, Point &point) const { return FindPoint(name, 0, point); }
  status_t FindRect(const String &name, Rect &rect) const { return FindRect(name, 0, rect); }
  status_t FindTag(const String &name, Ref<RefCountable> &tag) const { return FindTag(name, 0, tag); }
  status_t FindMessage(const String &name, Ref<Message> &msg) const { return FindMessage(name, 0, msg); }
  status_t FindMessage(const String &name, Message &msg) const { return FindMessage(name, 0, msg); }
  status_t FindFlat(const String &name, Ref<FlatCountable> &flat) const { return FindFlat(name, 0, flat); }
  status_t FindFlat(const String &name, Flattenable &flat) const { return FindFlat(name, 0, flat); }
  status_t FindData(const String &name, uint32 type, const void **data, uint32 *numBytes) const {
    return FindData(name, type, 0, data, numBytes);
  }
  status_t FindDataPointer(const String &name, uint32 type, void **data, uint32 *numBytes) const {
    return FindDataPointer(name, type, 0, data, numBytes);
  }

  // --- Replacing: with okayToAdd a missing field or an index past the end appends instead -------
  status_t ReplaceString(bool okayToAdd, const String &name, uint32 index, const String &val);
  status_t ReplaceInt8(bool okayToAdd, const String &name, uint32 index, int8 val);
  status_t ReplaceInt16(bool okayToAdd, const String &name, uint32 index, int16 val);
  status_t ReplaceInt32(bool okayToAdd, const String &name, uint32 index, int32 val);
  status_t ReplaceInt64(bool okayToAdd, const String &name, uint32 index, int64 val);
  status_t ReplaceBool(bool okayToAdd, const String &name, uint32 index, bool val);
  status_t ReplaceFloat(bool okayToAdd, const String &name, uint32 index, float val);
  status_t ReplaceDouble(bool okayToAdd, const String &name, uint32 index, double val);
  status_t ReplacePointer(bool okayToAdd, const String &name, uint32 index, const void *ptr);
  status_t ReplacePoint(bool okayToAdd, const String &name, uint32 index, const Point &point);
  status_t ReplaceRect(bool okayToAdd, const String &name, uint32 index, const Rect &rect);
  status_t ReplaceTag(bool okayToAdd, const String &name, uint32 index, const Ref<RefCountable> &tag);
  status_t ReplaceMessage(bool okayToAdd, const String &name, uint32 index, const Ref<Message> &msg);
  status_t ReplaceMessage(bool okayToAdd, const String &name, uint32 index, const Message &msg);
  status_t ReplaceFlat(bool okayToAdd, const String &name, uint32 index, const Flattenable &flat);
  status_t ReplaceFlat(bool okayToAdd, const String &name, uint32 index, const Ref<FlatCountable> &flat);
  status_t ReplaceData(bool okayToAdd, const String &name, uint32 type, uint32 index, const void *data,
                       uint32 numBytes);

  status_t ReplaceString(bool okayToAdd, const String &name, const String &val) { return ReplaceString(okayToAdd, name, 0, val); }
  status_t ReplaceInt8(bool okayToAdd, const String &name, int8 val) { return ReplaceInt8(okayToAdd, name, 0, val); }
  status_t ReplaceInt16(bool okayToAdd, const String &name, int16 val) { return ReplaceInt16(okayToAdd, name, 0, val); }
  status_t ReplaceInt32(bool okayToAdd, const String &name, int32 val) { return ReplaceInt32(okayToAdd, name, 0, val); }
  status_t ReplaceInt64(bool okayToAdd, const String &name, int64 val) { return ReplaceInt64(okayToAdd, name, 0, val); }
  status_t ReplaceBool(bool okayToAdd, const String &name, bool val) { return ReplaceBool(okayToAdd, name, 0, val); }
  status_t ReplaceFloat(bool okayToAdd, const String &name, float val) { return ReplaceFloat(okayToAdd, name, 0, val); }
  status_t ReplaceDouble(bool okayToAdd, const String &name, double val) { return ReplaceDouble(okayToAdd, name, 0, val); }
  status_t ReplacePointer(bool okayToAdd, const String &name, const void *ptr) { return ReplacePointer(okayToAdd, name, 0, ptr); }
  status_t ReplacePoint(bool okayToAdd, const String &name, const Point &p) { return ReplacePoint(okayToAdd, name, 0, p); }
  status_t ReplaceRect(bool okayToAdd, const String &name, const Rect &r) { return ReplaceRect(okayToAdd, name, 0, r); }
  status_t ReplaceTag(bool okayToAdd, const String &name, const Ref<RefCountable> &t) { return ReplaceTag(okayToAdd, name, 0, t); }
  status_t ReplaceMessage(bool okayToAdd, const String &name, const Ref<Message> &m) { return ReplaceMessage(okayToAdd, name, 0, m); }
  status_t ReplaceMessage(bool okayToAdd, const String &name, const Message &m) { return ReplaceMessage(okayToAdd, name, 0, m); }
  status_t ReplaceFlat(bool okayToAdd, const String &name, const Flattenable &f) { return ReplaceFlat(okayToAdd, name, 0, f); }
  status_t ReplaceFlat(bool okayToAdd, const String &name, const Ref<FlatCountable> &f) { return ReplaceFlat(okayToAdd, name, 0, f); }
  status_t ReplaceData(bool okayToAdd, const String &name, uint32 type, const void *data, uint32 numBytes) {
    return ReplaceData(okayToAdd, name, type, 0, data, numBytes);
  }

  // --- Removing, renaming, moving, copying -------------------------------------------------------
  status_t RemoveName(const String &name);
  status_t RemoveData(const String &name, uint32 index = 0);
  void Clear(bool releaseCachedBuffers = false);
  status_t Rename(const String &oldName, const String &newName);
  status_t MoveName(const String &name, Message &moveTo);
  status_t CopyName(const String &name, Message &copyTo) const;

  // --- Whole message ---------------------------------------------------------------------------
  bool FieldsAreSubsetOf(const Message &rhs, bool compareContents) const;
  void SwapContents(Message &swapWith);

  void AddToString(String &s, bool recurse = true, int32 indent = 0) const;
  String ToString(bool recurse = true, int32 indent = 0) const;
  void PrintToStream(bool recurse = true, int32 indent = 0) const;

  // --- Flattenable: the 'PM00' format --------------------------------------------------------------
  virtual bool IsFixedSize() const { return false; }
  virtual uint32 TypeCode() const { return B_MESSAGE_TYPE; }
  virtual uint32 FlattenedSize() const;
  virtual void Flatten(uint8 *buffer) const;
  // Length-checked rebuild from outside bytes: every announced length and count is compared with
  // the bytes that remain; 'PNTR' entries are skipped, 'MTAG' entries refused, nesting bounded.
  virtual status_t Unflatten(const uint8 *buffer, uint32 size);

  // A Message source is assigned; any other goes through its flattened bytes.
  virtual status_t CopyFromImplementation(const Flattenable &copyFrom);

  // The flattened bytes of this message in a pooled buffer that its readers must not modify
  // (null when out of memory). With keepForOthers, and when every field holds plain values,
  // the bytes are kept and handed to the next caller until the message changes, so that a
  // message sent to many connections is flattened once.
  ByteBufferRef GetFlattenedBytes(bool keepForOthers) const;
  // The kept flattened bytes without taking a reference, or NULL when none are kept: good
  // while the caller holds the message and nobody changes it.
  const ByteBuffer *PeekFlattenedBytes() const {
    return (_flatState.load(std::memory_order_acquire) == _FLAT_READY && _flatWhat == what) ? _flatBytes() : NULL;
  }

  // Gives the field arrays out for changing, so the kept flattened bytes are dropped.
  const FieldTable &GetFieldTable() const {
    NoteChange();
    return _entries;
  }

 private:
  // Called by everything that may change the fields: drops the kept flattened bytes.
  void NoteChange() const {
    _lookupHint.store(NULL, std::memory_order_relaxed);
    if (_flatState.load(std::memory_order_relaxed) != _FLAT_NONE) DropFlattenedBytes();
  }
  void DropFlattenedBytes() const;
  // True when every field holds plain values (no sub-message or byte buffer that could change
  // behind this message's back).
  bool HoldsOnlyValues() const;
  // One way of rebuilding from bytes: 0 done, -1 cut-short bytes, -2 a refused payload or no
  // memory, 1 (only with reuse, also for any failure) start over without reuse.
  int32 UnflattenAux(const uint8 *buffer, uint32 size, bool reuse);
  // The array of that name and code without giving it out for changing.
  AbstractDataArray *LookupArray(const String &name, uint32 type) const;
  // GetOrCreateArray; with takeName (the same text as name) a new field takes that string's
  // storage for its name.
  AbstractDataArray *GetOrCreateArrayAux(const String &name, String *takeName, uint32 type);

  friend class MessageFieldNameIterator;

  // Adds a prepared item to the field of that name and code (prepending when prepend is true).
  status_t AddItem(const String &name, uint32 type, const void *item, uint32 itemSize, bool prepend);
  status_t ReplaceItem(const String &name, uint32 type, uint32 index, const void *item, uint32 itemSize);
  status_t AddDataAux(const String &name, uint32 type, const void *data, uint32 numBytes, bool prepend);
  status_t AddFlatAux(const String &name, const Flattenable &flat, bool prepend);
  status_t AddFlatRefAux(const String &name, const Ref<FlatCountable> &flat, bool prepend);
  status_t FindDataAux(const String &name, uint32 type, uint32 index, const void **data,
                       uint32 *numBytes) const;
  const void *FindItem(const String &name, uint32 type, uint32 index) const;

  FieldTable _entries;

  // The field after the one looked up last: fields are mostly read in the order they are
  // held, so a lookup first compares its name with this entry's and hashes only when that
  // fails. Every change of the fields clears it (NoteChange), so it never outlives its entry;
  // readers on several threads may each set it, hence the atomic.
  mutable std::atomic<const FieldTable::HashtableEntry *> _lookupHint;

  // The kept flattened bytes: _flatState guards _flatBytes and _flatWhat (the what code they
  // were made with) against a second thread that reads the same message.
  enum : uint32 { _FLAT_NONE = 0, _FLAT_BUSY = 1, _FLAT_READY = 2 };
  mutable std::atomic<uint32> _flatState;
  mutable uint32 _flatWhat;
  mutable ByteBufferRef _flatBytes;
};

// Walks one message's field names in field order, yielding only the fields of one type code
// ('ANYT': every field).
class MessageFieldNameIterator {
 public:
  MessageFieldNameIterator();
  explicit MessageFieldNameIterator(const Message &msg, uint32 type = B_ANY_TYPE, uint32 flags = 0);
  MessageFieldNameIterator(const Message &msg, const String &startName, uint32 type, uint32 flags);

  // The next matching name (advancing past it), or NULL at the end.
  const String *GetNextFieldNameString();
  // The same, with the field's array: a walk that reads every field it meets needs no second
  // look-up by name.
  const String *GetNextFieldNameString(const AbstractDataArray *&array);
  // The next matching name without advancing past it, or NULL at the end.
  const String *PeekNextFieldNameString();
  status_t GetNextFieldName(String &name);
  status_t PeekNextFieldName(String &name);

 private:
  void SkipNonMatching();

  HashtableIterator<String, Ref<AbstractDataArray> > _iter;
  uint32 _typeCode;
};

// A message from the process-wide pool with the given what code (null when out of memory).
Ref<Message> GetMessageFromPool(uint32 what = 0);
// A pooled copy of the given message (sub-messages, raw buffers and tags shared).
Ref<Message> GetMessageFromPool(const Message &copyMe);
ObjectPool<Message> &GetMessagePool();
// The process-wide read-only empty message (what code 0, no fields).
const Message &GetEmptyMessage();
// Appends count blanks to s.
void DoIndents(uint32 count, String &s);

}  // namespace narwen

#endif
