// The field arrays of a Message: one class per item type, each holding its items in a Queue,
// reference counted, pooled per class, and able to flatten its items as one field's payload.
#ifndef NARWEN_MESSAGE_DATAARRAYS_H
#define NARWEN_MESSAGE_DATAARRAYS_H

#include <string.h>

#include <type_traits>

#include "narwen/message/Message.h"
#include "narwen/message/WireOrder.h"
#include "narwen/util/Queue.h"

namespace narwen {

// Appends printf-style text of any length to s.
void AppendFormattedText(String &s, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

template <class DataType>
class FixedSizeDataArray : public AbstractDataArray {
 public:
  FixedSizeDataArray() : _data(3) {}
  virtual ~FixedSizeDataArray() {}

  virtual status_t AddDataItem(const void *item, uint32 numBytes) {
    if (numBytes != sizeof(DataType)) return B_ERROR;
    return (item != NULL) ? _data.AddTail(ItemFrom(item)) : _data.AddTail(DataType());
  }

  virtual status_t PrependDataItem(const void *item, uint32 numBytes) {
    if (numBytes != sizeof(DataType)) return B_ERROR;
    return (item != NULL) ? _data.AddHead(ItemFrom(item)) : _data.AddHead(DataType());
  }

  virtual status_t RemoveDataItem(uint32 index) { return _data.RemoveItemAt(index); }

  virtual void Clear(bool releaseCachedBuffers) { _data.Clear(releaseCachedBuffers); }

  virtual status_t FindDataItem(uint32 index, const void **itemOut) const {
    if (index >= _data.GetNumItems()) return B_ERROR;
    *itemOut = _data.GetItemAt(index);
    return B_OK;
  }

  virtual status_t ReplaceDataItem(uint32 index, const void *item, uint32 numBytes) {
    if ((numBytes != sizeof(DataType)) || (item == NULL)) return B_ERROR;
    return _data.ReplaceItemAt(index, ItemFrom(item));
  }

  virtual uint32 GetItemSize(uint32) const { return sizeof(DataType); }
  virtual uint32 GetNumItems() const { return _data.GetNumItems(); }
  virtual bool ElementsAreFixedSize() const { return true; }
  virtual bool IsFlattenable() const { return true; }

  virtual bool AreContentsEqual(const AbstractDataArray *other) const {
    const FixedSizeDataArray<DataType> *t = dynamic_cast<const FixedSizeDataArray<DataType> *>(other);
    if (t == NULL) return false;
    for (int64 i = (int64)GetNumItems() - 1; i >= 0; i--) {
      if ((uint32)i >= t->GetNumItems()) return false;
      if (!(ItemAt((uint32)i) == t->ItemAt((uint32)i))) return false;
    }
    return true;
  }

  const DataType &ItemAt(uint32 i) const { return *_data.GetItemAt(i); }
  DataType &ItemAt(uint32 i) { return *_data.GetItemAt(i); }
  const Queue<DataType> &GetItems() const { return _data; }
  Queue<DataType> &GetItems() { return _data; }

  // Takes over another array's items (the Clone step); -1 when out of memory.
  status_t CopyItemsFrom(const FixedSizeDataArray<DataType> &from) {
    _data = from._data;
    return (_data.GetNumItems() == from._data.GetNumItems()) ? B_OK : B_ERROR;
  }

 protected:
  // Plain values may come from unaligned bytes (raw data of a platform message), so they are
  // copied byte-wise; objects are always real, aligned objects of the caller.
  static DataType ItemFrom(const void *item) {
    if constexpr (std::is_trivially_copyable<DataType>::value) {
      DataType v;
      memcpy(&v, item, sizeof(v));
      return v;
    } else {
      return *static_cast<const DataType *>(item);
    }
  }

  Queue<DataType> _data;
};

// Plain numbers, flags and pointers; flattened as consecutive little-endian items.
template <class DataType>
class PrimitiveTypeDataArray : public FixedSizeDataArray<DataType> {
 public:
  PrimitiveTypeDataArray() {}
  virtual ~PrimitiveTypeDataArray() {}

  virtual void ConvertToNetworkByteOrder(void *dst, const void *src) const {
    WireOrder::HostToWire(dst, src, sizeof(DataType));
  }
  virtual void ConvertFromNetworkByteOrder(void *dst, const void *src) const {
    WireOrder::WireToHost(dst, src, sizeof(DataType));
  }
  virtual const char *GetFormatString() const = 0;

  virtual uint32 FlattenedSize() const { return this->GetNumItems() * (uint32)sizeof(DataType); }

  virtual void Flatten(uint8 *buffer) const { (void)PrimitiveTypeDataArray<DataType>::FlattenPayload(buffer); }
  virtual uint32 FlattenPayload(uint8 *buffer) const {
    const uint32 n = this->GetNumItems();
    // The wire order directly, not through the virtual converters: one call per field, not per item.
    for (uint32 i = 0; i < n; i++) WireOrder::HostToWire(buffer + i * sizeof(DataType), this->_data.GetItemAt(i), sizeof(DataType));
    return n * (uint32)sizeof(DataType);
  }

  // The items are written over the ones held (the count set first), so that a message read
  // again from bytes of the same shape neither empties nor regrows its arrays.
  virtual status_t Unflatten(const uint8 *buffer, uint32 size) {
    // (A count that is already right, as when the same shape is read again, needs no resizing.)
    const uint32 count = size / (uint32)sizeof(DataType);
    if (((size % sizeof(DataType)) != 0) ||
        ((count != this->_data.GetNumItems()) && (this->_data.EnsureSize(count, true) != B_OK))) {
      this->_data.Clear(false);
      return B_ERROR;
    }
    const uint32 n = this->_data.GetNumItems();
    for (uint32 i = 0; i < n; i++) WireOrder::WireToHost(this->_data.GetItemAt(i), buffer + i * sizeof(DataType), sizeof(DataType));
    return B_OK;
  }

  virtual void AddToString(String &s, bool, int32 indent) const;
};

class Int8DataArray : public PrimitiveTypeDataArray<int8> {
 public:
  Int8DataArray() { this->SetArrayTypeCode(B_INT8_TYPE); }
  virtual const char *GetFormatString() const { return "%i"; }
  virtual Ref<AbstractDataArray> Clone() const;
};

class Int16DataArray : public PrimitiveTypeDataArray<int16> {
 public:
  Int16DataArray() { this->SetArrayTypeCode(B_INT16_TYPE); }
  virtual const char *GetFormatString() const { return "%i"; }
  virtual Ref<AbstractDataArray> Clone() const;
};

class Int32DataArray : public PrimitiveTypeDataArray<int32> {
 public:
  Int32DataArray() { this->SetArrayTypeCode(B_INT32_TYPE); }
  virtual const char *GetFormatString() const { return "%i"; }
  virtual Ref<AbstractDataArray> Clone() const;
};

class Int64DataArray : public PrimitiveTypeDataArray<int64> {
 public:
  Int64DataArray() { this->SetArrayTypeCode(B_INT64_TYPE); }
  virtual const char *GetFormatString() const { return "%lli"; }
  virtual Ref<AbstractDataArray> Clone() const;
};

class FloatDataArray : public PrimitiveTypeDataArray<float> {
 public:
  FloatDataArray() { this->SetArrayTypeCode(B_FLOAT_TYPE); }
  virtual const char *GetFormatString() const { return "%f"; }
  virtual Ref<AbstractDataArray> Clone() const;
};

class DoubleDataArray : public PrimitiveTypeDataArray<double> {
 public:
  DoubleDataArray() { this->SetArrayTypeCode(B_DOUBLE_TYPE); }
  virtual const char *GetFormatString() const { return "%lf"; }
  virtual Ref<AbstractDataArray> Clone() const;
};

// Booleans flatten as one byte each (1 or 0); any non-zero byte reads as true.
class BoolDataArray : public PrimitiveTypeDataArray<bool> {
 public:
  BoolDataArray() { this->SetArrayTypeCode(B_BOOL_TYPE); }
  virtual const char *GetFormatString() const { return "%i"; }
  virtual Ref<AbstractDataArray> Clone() const;
  // Never used: booleans flatten themselves.
  virtual void ConvertToNetworkByteOrder(void *, const void *) const;
  virtual void ConvertFromNetworkByteOrder(void *, const void *) const;
  virtual uint32 FlattenedSize() const { return GetNumItems(); }
  virtual void Flatten(uint8 *buffer) const;
  virtual uint32 FlattenPayload(uint8 *buffer) const {
    Flatten(buffer);
    return GetNumItems();
  }
  virtual status_t Unflatten(const uint8 *buffer, uint32 size);
};

// Addresses that mean something only inside this process: never flattened, never rebuilt
// from bytes.
class PointerDataArray : public PrimitiveTypeDataArray<void *> {
 public:
  PointerDataArray() { this->SetArrayTypeCode(B_POINTER_TYPE); }
  virtual const char *GetFormatString() const { return "%p"; }
  virtual Ref<AbstractDataArray> Clone() const;
  virtual bool IsFlattenable() const { return false; }
  virtual status_t Unflatten(const uint8 *, uint32) {
    Clear(false);
    return B_ERROR;
  }
};

// In-memory tag objects: never flattened; a flattened 'MTAG' entry is refused.
class TagDataArray : public FixedSizeDataArray<Ref<RefCountable> > {
 public:
  TagDataArray() { this->SetArrayTypeCode(B_TAG_TYPE); }
  virtual Ref<AbstractDataArray> Clone() const;
  virtual bool IsFlattenable() const { return false; }
  virtual uint32 FlattenedSize() const { return 0; }
  virtual void Flatten(uint8 *) const;
  virtual status_t Unflatten(const uint8 *, uint32) {
    Clear(false);
    return B_ERROR;
  }
  virtual void AddToString(String &s, bool, int32 indent) const;
};

// Fixed-size flattenable value objects (Point, Rect), flattened by their own Flatten.
template <class DataType>
class FixedSizeFlatObjectArray : public FixedSizeDataArray<DataType> {
 public:
  FixedSizeFlatObjectArray() {
    DataType d;
    this->SetArrayTypeCode(d.TypeCode());
    _flatItemSize = d.FlattenedSize();
  }
  virtual ~FixedSizeFlatObjectArray() {}

  virtual uint32 FlattenedSize() const { return this->GetNumItems() * _flatItemSize; }

  virtual void Flatten(uint8 *buffer) const {
    const uint32 n = this->GetNumItems();
    for (uint32 i = 0; i < n; i++) this->ItemAt(i).Flatten(buffer + i * _flatItemSize);
  }

  virtual status_t Unflatten(const uint8 *buffer, uint32 size) {
    this->_data.Clear(false);
    if ((_flatItemSize == 0) || ((size % _flatItemSize) != 0)) return B_ERROR;
    const uint32 n = size / _flatItemSize;
    if (this->_data.EnsureSize(n) != B_OK) return B_ERROR;
    for (uint32 i = 0; i < n; i++) {
      DataType d;
      if (d.Unflatten(buffer + i * _flatItemSize, _flatItemSize) != B_OK) return B_ERROR;
      if (this->_data.AddTail(d) != B_OK) return B_ERROR;
    }
    return B_OK;
  }

  virtual void AddItemToString(String &s, const DataType &item) const = 0;

  virtual void AddToString(String &s, bool, int32 indent) const {
    const uint32 n = this->GetNumItems();
    for (uint32 i = 0; i < n; i++) {
      DoIndents(indent, s);
      AppendFormattedText(s, "    %lu. ", (unsigned long)i);
      AddItemToString(s, this->ItemAt(i));
    }
  }

 public:
  void CopyFlatFieldsFrom(const FixedSizeFlatObjectArray<DataType> &from) {
    this->SetArrayTypeCode(from.TypeCode());
    _flatItemSize = from._flatItemSize;
  }

 private:
  uint32 _flatItemSize;
};

class PointDataArray : public FixedSizeFlatObjectArray<Point> {
 public:
  virtual Ref<AbstractDataArray> Clone() const;
  virtual void AddItemToString(String &s, const Point &p) const;
};

class RectDataArray : public FixedSizeFlatObjectArray<Rect> {
 public:
  virtual Ref<AbstractDataArray> Clone() const;
  virtual void AddItemToString(String &s, const Rect &r) const;
};

// Variable-size flattenable values (String): a count, then per item its length and bytes.
template <class DataType>
class VariableSizeFlatObjectArray : public FixedSizeDataArray<DataType> {
 public:
  virtual uint32 GetItemSize(uint32 index) const { return this->ItemAt(index).FlattenedSize(); }
  virtual bool ElementsAreFixedSize() const { return false; }

  virtual uint32 FlattenedSize() const {
    uint32 sum = sizeof(uint32);
    const uint32 n = this->GetNumItems();
    for (uint32 i = 0; i < n; i++) sum += sizeof(uint32) + ItemFlattenedSize(this->ItemAt(i));
    return sum;
  }

  virtual void Flatten(uint8 *buffer) const { (void)VariableSizeFlatObjectArray<DataType>::FlattenPayload(buffer); }
  virtual uint32 FlattenPayload(uint8 *buffer) const {
    const uint32 n = this->GetNumItems();
    WireOrder::WriteUint32(buffer, n);
    uint32 offset = sizeof(uint32);
    for (uint32 i = 0; i < n; i++) {
      const DataType &item = this->ItemAt(i);
      const uint32 fs = ItemFlattenedSize(item);
      WireOrder::WriteUint32(buffer + offset, fs);
      offset += sizeof(uint32);
      if constexpr (std::is_same<DataType, String>::value) memcpy(buffer + offset, item.Cstr(), fs);
      else item.Flatten(buffer + offset);
      offset += fs;
    }
    return offset;
  }

  // Strings are measured and copied directly: no virtual call per item.
  static uint32 ItemFlattenedSize(const DataType &item) {
    if constexpr (std::is_same<DataType, String>::value) return item.Length() + 1;
    else return item.FlattenedSize();
  }

  // The items already held are unflattened in place (their storage reused); surplus ones go.
  virtual status_t Unflatten(const uint8 *buffer, uint32 size) {
    status_t ret = UnflattenItems(buffer, size);
    if (ret != B_OK) this->_data.Clear(false);
    return ret;
  }

 private:
  status_t UnflattenItems(const uint8 *buffer, uint32 size) {
    if (size < sizeof(uint32)) return B_ERROR;
    const uint32 k = WireOrder::ReadUint32(buffer);
    // Every item needs at least its length word and one byte, so the bytes present bound k.
    if (k > (size - sizeof(uint32)) / (sizeof(uint32) + 1)) return B_ERROR;
    while (this->_data.GetNumItems() > k) (void)this->_data.RemoveTail();
    if ((k > this->_data.GetNumItems()) && (this->_data.EnsureSize(k) != B_OK)) return B_ERROR;
    uint32 offset = sizeof(uint32);
    for (uint32 i = 0; i < k; i++) {
      if (size - offset < sizeof(uint32)) return B_ERROR;
      const uint32 len = WireOrder::ReadUint32(buffer + offset);
      offset += sizeof(uint32);
      if ((len == 0) || (len > size - offset)) return B_ERROR;
      if (i >= this->GetNumItems() && this->_data.AddTail(DataType()) != B_OK) return B_ERROR;
      if (this->ItemAt(i).Unflatten(buffer + offset, len) != B_OK) return B_ERROR;
      offset += len;
    }
    return B_OK;
  }
};

class StringDataArray : public VariableSizeFlatObjectArray<String> {
 public:
  StringDataArray() { this->SetArrayTypeCode(B_STRING_TYPE); }
  virtual Ref<AbstractDataArray> Clone() const;
  virtual void AddToString(String &s, bool, int32 indent) const;
};

// Items that are references to flattenable objects: raw byte buffers and sub-messages.
template <class RefType>
class FlatCountableRefDataArray : public FixedSizeDataArray<RefType> {
 public:
  FlatCountableRefDataArray() {}
  explicit FlatCountableRefDataArray(uint32 typeCode) { this->SetArrayTypeCode(typeCode); }

  void SetTypeCode(uint32 tc) { this->SetArrayTypeCode(tc); }

  virtual uint32 GetItemSize(uint32 index) const {
    const RefType &r = this->ItemAt(index);
    return r() ? r()->FlattenedSize() : 0;
  }
  virtual bool ElementsAreFixedSize() const { return false; }
  virtual bool ShouldWriteNumItems() const { return true; }

  // Empty references (which the Message never stores) are left out of the count and items.
  virtual uint32 FlattenedSize() const {
    uint32 sum = ShouldWriteNumItems() ? sizeof(uint32) : 0;
    const uint32 n = this->GetNumItems();
    for (uint32 i = 0; i < n; i++) {
      const RefType &r = this->ItemAt(i);
      if (r()) sum += sizeof(uint32) + r()->FlattenedSize();
    }
    return sum;
  }

  virtual void Flatten(uint8 *buffer) const { (void)FlatCountableRefDataArray<RefType>::FlattenPayload(buffer); }
  virtual uint32 FlattenPayload(uint8 *buffer) const {
    uint32 offset = 0;
    const uint32 n = this->GetNumItems();
    if (ShouldWriteNumItems()) {
      uint32 count = 0;
      for (uint32 i = 0; i < n; i++)
        if (this->ItemAt(i)()) count++;
      WireOrder::WriteUint32(buffer, count);
      offset += sizeof(uint32);
    }
    for (uint32 i = 0; i < n; i++) {
      const RefType &r = this->ItemAt(i);
      if (r() == NULL) continue;
      const uint32 fs = r()->FlattenedSize();
      WireOrder::WriteUint32(buffer + offset, fs);
      offset += sizeof(uint32);
      r()->Flatten(buffer + offset);
      offset += fs;
    }
    return offset;
  }
};

class ByteBufferDataArray : public FlatCountableRefDataArray<Ref<FlatCountable> > {
 public:
  ByteBufferDataArray() {}
  explicit ByteBufferDataArray(uint32 typeCode) : FlatCountableRefDataArray<Ref<FlatCountable> >(typeCode) {}

  virtual Ref<AbstractDataArray> Clone() const;
  // Buffers that only this array holds are refilled in place.
  virtual status_t Unflatten(const uint8 *buffer, uint32 size);
  virtual bool AreContentsEqual(const AbstractDataArray *other) const;
  virtual void AddToString(String &s, bool, int32 indent) const;

 private:
  status_t UnflattenItems(const uint8 *buffer, uint32 size);
};

class MessageDataArray : public FlatCountableRefDataArray<Ref<Message> > {
 public:
  MessageDataArray() : FlatCountableRefDataArray<Ref<Message> >(B_MESSAGE_TYPE) {}

  virtual Ref<AbstractDataArray> Clone() const;
  virtual bool ShouldWriteNumItems() const { return false; }
  virtual status_t Unflatten(const uint8 *buffer, uint32 size);
  virtual bool AreContentsEqual(const AbstractDataArray *other) const;
  virtual void AddToString(String &s, bool recurse, int32 indent) const;
};

template <class DataType>
void PrimitiveTypeDataArray<DataType>::AddToString(String &s, bool, int32 indent) const {
  const uint32 n = this->GetNumItems();
  for (uint32 i = 0; i < n; i++) {
    DoIndents(indent, s);
    String itemText;
    AppendFormattedText(itemText, GetFormatString(), this->ItemAt(i));
    AppendFormattedText(s, "    %lu. [%s]\n", (unsigned long)i, itemText.Cstr());
  }
}

// Recycle callbacks of the array pools: an array that held more than 100 items gives its
// storage back, a smaller one keeps it for reuse.
void ClearTagDataArray(TagDataArray *a, void *);
void ClearPointDataArray(PointDataArray *a, void *);
void ClearRectDataArray(RectDataArray *a, void *);
void ClearInt8DataArray(Int8DataArray *a, void *);
void ClearBoolDataArray(BoolDataArray *a, void *);
void ClearInt16DataArray(Int16DataArray *a, void *);
void ClearInt32DataArray(Int32DataArray *a, void *);
void ClearInt64DataArray(Int64DataArray *a, void *);
void ClearFloatDataArray(FloatDataArray *a, void *);
void ClearDoubleDataArray(DoubleDataArray *a, void *);
void ClearPointerDataArray(PointerDataArray *a, void *);
void ClearByteBufferDataArray(ByteBufferDataArray *a, void *);
void ClearMessageDataArray(MessageDataArray *a, void *);
void ClearStringDataArray(StringDataArray *a, void *);

// The pool of each array class, for tests and for the Message.
ObjectPool<Int32DataArray> &GetInt32DataArrayPool();
ObjectPool<StringDataArray> &GetStringDataArrayPool();

}  // namespace narwen

#endif
