// The Message container: fields, pools, copying, comparing, the debug text and the 'PM00'
// flattened format.

// The field walks below use unregistered table iterators on the stack; g++ cannot see that the
// table never keeps their address and warns falsely.
#if defined(__GNUC__) && !defined(__clang__) && (__GNUC__ >= 12)
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif

#include "narwen/message/Message.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <typeinfo>

#include "narwen/message/DataArrays.h"
#include "narwen/message/WireOrder.h"
#include "narwen/system/FailureReports.h"

namespace narwen {

// Keeps each field as one reference-counted array of same-typed values, held in a hash table under
// the field's name. Adding goes through GetOrCreateArrayAux, which takes an array for the type
// code from that class's pool; reading goes through LookupArray, which remembers where the next
// field is likely to be. Copying clones the arrays, while flattening walks the table in order and
// Unflatten rebuilds it, refilling the held arrays where it can. Methods that change the table
// call NoteChange first, because flattened bytes may be kept in the message and shared between
// threads under _flatState.
static const char *const _msgSource = "../narwen/message/Message";

// Process-wide objects, built in this order before main() and destroyed in reverse.
static Message _emptyMessage;
static ObjectPool<Message> _messagePool(100, ClearMsgFunc);
static ObjectPool<TagDataArray> _poolTagDataArray(100, ClearTagDataArray);
static ObjectPool<PointDataArray> _poolPointDataArray(100, ClearPointDataArray);
static ObjectPool<RectDataArray> _poolRectDataArray(100, ClearRectDataArray);
static ObjectPool<Int8DataArray> _poolInt8DataArray(100, ClearInt8DataArray);
static ObjectPool<BoolDataArray> _poolBoolDataArray(100, ClearBoolDataArray);
static ObjectPool<Int16DataArray> _poolInt16DataArray(100, ClearInt16DataArray);
static ObjectPool<Int32DataArray> _poolInt32DataArray(100, ClearInt32DataArray);
static ObjectPool<Int64DataArray> _poolInt64DataArray(100, ClearInt64DataArray);
static ObjectPool<FloatDataArray> _poolFloatDataArray(100, ClearFloatDataArray);
static ObjectPool<DoubleDataArray> _poolDoubleDataArray(100, ClearDoubleDataArray);
static ObjectPool<PointerDataArray> _poolPointerDataArray(100, ClearPointerDataArray);
static ObjectPool<ByteBufferDataArray> _poolByteBufferDataArray(100, ClearByteBufferDataArray);
static ObjectPool<MessageDataArray> _poolMessageDataArray(100, ClearMessageDataArray);
static ObjectPool<StringDataArray> _poolStringDataArray(100, ClearStringDataArray);

// How many Message::Unflatten calls are active on this thread (nesting of 'MSGG' payloads).
static thread_local uint32 _unflattenDepth = 0;

ObjectPool<Int32DataArray> &GetInt32DataArrayPool() { return _poolInt32DataArray; }
ObjectPool<StringDataArray> &GetStringDataArrayPool() { return _poolStringDataArray; }

// ---------------------------------------------------------------------------------------------
// Helpers

void AppendFormattedText(String &s, const char *fmt, ...) {
  // Text of up to 255 characters is formatted on the stack. vsnprintf returns the length the whole
  // text needs without its terminator, so a result of 255 still fits here, while 256 goes on to
  // the heap block below.
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  const int n = vsnprintf(buf, sizeof(buf), fmt, ap);
  va_end(ap);
  // A negative result is a formatting error; the string is then left as it was.
  if (n < 0) return;
  if ((size_t)n < sizeof(buf)) {
    s += buf;
    return;
  }
  char *big = static_cast<char *>(malloc((size_t)n + 1));
  if (big == NULL) {
    NARWEN_WARN_OUT_OF_MEMORY;
    return;
  }
  // The first vsnprintf used up the argument list, so it has to be started again before the second
  // pass.
  va_start(ap, fmt);
  vsnprintf(big, (size_t)n + 1, fmt, ap);
  va_end(ap);
  s += big;
  free(big);
}

void DoIndents(uint32 count, String &s) {
  for (uint32 i = 0; i < count; i++) s += ' ';
}

// The four characters of a type or what code, most significant first; a zero byte ends them.
static void TypeCodeToChars(uint32 code, char out[5]) {
  // Taking the bytes by shifting gives the same text on machines of either byte order: 0x504D3030
  // becomes "PM00". A small code such as 1 starts with a zero byte and gives an empty text, so the
  // callers print the number next to it.
  out[0] = (char)(code >> 24);
  out[1] = (char)(code >> 16);
  out[2] = (char)(code >> 8);
  out[3] = (char)code;
  out[4] = '\0';
}

// dynamic_cast<T *>(p), with the exact class (nearly always the case) found without the walk
// over the class tree.
template <class T, class S>
static inline T *_CastTo(S *p) {
  // The null test must come first, since typeid on a dereferenced null pointer throws. The
  // exact-class test allows a plain static_cast; a class derived from T fails that test and is
  // still found by the dynamic_cast.
  if (p == NULL) return NULL;
  if (typeid(*p) == typeid(T)) return static_cast<T *>(p);
  return dynamic_cast<T *>(p);
}

// Hands out a bare pointer, or null. The caller has to put it in a Ref before it can return early,
// as GetOrCreateArrayAux and PreparedMessageField::SetTo do, or the array would not find its way
// back.
template <class T>
static T *ObtainArray(ObjectPool<T> &pool) {
  return pool.ObtainObject();  // the pool reports running out of memory itself
}

// Shared body of the Clone methods. It copies the items and nothing else, so a class with further
// state adds that afterwards. The Ref is taken before the copying starts, so an array whose copy
// fails is released on return, and the caller gets a null reference rather than a partial clone.
template <class T>
static Ref<AbstractDataArray> CloneArrayItems(const T &src, ObjectPool<T> &pool) {
  T *n = pool.ObtainObject();
  if (n == NULL) return Ref<AbstractDataArray>();
  Ref<AbstractDataArray> ret(n);
  if (n->CopyItemsFrom(src) != B_OK) return Ref<AbstractDataArray>();
  return ret;
}

// ---------------------------------------------------------------------------------------------
// Field arrays: clones, callbacks and the per-class operations that are not templates

Ref<AbstractDataArray> Int8DataArray::Clone() const { return CloneArrayItems(*this, _poolInt8DataArray); }
Ref<AbstractDataArray> Int16DataArray::Clone() const { return CloneArrayItems(*this, _poolInt16DataArray); }
Ref<AbstractDataArray> Int32DataArray::Clone() const { return CloneArrayItems(*this, _poolInt32DataArray); }
Ref<AbstractDataArray> Int64DataArray::Clone() const { return CloneArrayItems(*this, _poolInt64DataArray); }
Ref<AbstractDataArray> FloatDataArray::Clone() const { return CloneArrayItems(*this, _poolFloatDataArray); }
Ref<AbstractDataArray> DoubleDataArray::Clone() const { return CloneArrayItems(*this, _poolDoubleDataArray); }
Ref<AbstractDataArray> BoolDataArray::Clone() const { return CloneArrayItems(*this, _poolBoolDataArray); }
Ref<AbstractDataArray> PointerDataArray::Clone() const { return CloneArrayItems(*this, _poolPointerDataArray); }
Ref<AbstractDataArray> TagDataArray::Clone() const { return CloneArrayItems(*this, _poolTagDataArray); }
Ref<AbstractDataArray> StringDataArray::Clone() const { return CloneArrayItems(*this, _poolStringDataArray); }

// CloneArrayItems brings over the items alone, so the flat fields need this second step, which is
// skipped when the clone failed. The static_cast holds because the clone came from the pool of
// this very class.
Ref<AbstractDataArray> PointDataArray::Clone() const {
  Ref<AbstractDataArray> r = CloneArrayItems(*this, _poolPointDataArray);
  if (r()) static_cast<PointDataArray *>(r())->CopyFlatFieldsFrom(*this);
  return r;
}

Ref<AbstractDataArray> RectDataArray::Clone() const {
  Ref<AbstractDataArray> r = CloneArrayItems(*this, _poolRectDataArray);
  if (r()) static_cast<RectDataArray *>(r())->CopyFlatFieldsFrom(*this);
  return r;
}

// This class serves the type codes that have no array class of their own, so the code is data of
// the array and not fixed by the class. Without setting it, the clone could not be looked up under
// the type of the original.
Ref<AbstractDataArray> ByteBufferDataArray::Clone() const {
  Ref<AbstractDataArray> r = CloneArrayItems(*this, _poolByteBufferDataArray);
  if (r()) static_cast<ByteBufferDataArray *>(r())->SetTypeCode(TypeCode());
  return r;
}

Ref<AbstractDataArray> MessageDataArray::Clone() const {
  Ref<AbstractDataArray> r = CloneArrayItems(*this, _poolMessageDataArray);
  if (r()) static_cast<MessageDataArray *>(r())->SetTypeCode(TypeCode());
  return r;
}

// The argument is worked out before Clear runs and so sees the old item count: an array that held
// 101 items is cleared with true, one that held 100 with false.
template <class T>
static void ClearArrayForReuse(T *a) {
  a->Clear(a->GetNumItems() > 100);
}

void ClearTagDataArray(TagDataArray *a, void *) { ClearArrayForReuse(a); }
void ClearPointDataArray(PointDataArray *a, void *) { ClearArrayForReuse(a); }
void ClearRectDataArray(RectDataArray *a, void *) { ClearArrayForReuse(a); }
void ClearInt8DataArray(Int8DataArray *a, void *) { ClearArrayForReuse(a); }
void ClearBoolDataArray(BoolDataArray *a, void *) { ClearArrayForReuse(a); }
void ClearInt16DataArray(Int16DataArray *a, void *) { ClearArrayForReuse(a); }
void ClearInt32DataArray(Int32DataArray *a, void *) { ClearArrayForReuse(a); }
void ClearInt64DataArray(Int64DataArray *a, void *) { ClearArrayForReuse(a); }
void ClearFloatDataArray(FloatDataArray *a, void *) { ClearArrayForReuse(a); }
void ClearDoubleDataArray(DoubleDataArray *a, void *) { ClearArrayForReuse(a); }
void ClearPointerDataArray(PointerDataArray *a, void *) { ClearArrayForReuse(a); }
void ClearByteBufferDataArray(ByteBufferDataArray *a, void *) { ClearArrayForReuse(a); }
void ClearMessageDataArray(MessageDataArray *a, void *) { ClearArrayForReuse(a); }
void ClearStringDataArray(StringDataArray *a, void *) { ClearArrayForReuse(a); }

// Bools have no byte order to convert: Flatten and Unflatten below write and read them as single
// bytes, without going through these two methods.
void BoolDataArray::ConvertToNetworkByteOrder(void *, const void *) const {
  NARWEN_ASSERT_AT(false, _msgSource, 437, "BoolDataArray::ConvertToNetworkByteOrder should never be called");
}

void BoolDataArray::ConvertFromNetworkByteOrder(void *, const void *) const {
  NARWEN_ASSERT_AT(false, _msgSource, 442, "BoolDataArray::ConvertToNetworkByteOrder should never be called");
}

// Writes one byte per value, 1 or 0, so the result does not depend on how the compiler stores a
// bool. The buffer needs room for GetNumItems() bytes.
void BoolDataArray::Flatten(uint8 *buffer) const {
  const uint32 n = GetNumItems();
  for (uint32 i = 0; i < n; i++) buffer[i] = ItemAt(i) ? 1 : 0;
}

// The payload has no count; its size is the number of values. Any byte other than zero reads as
// true, so 0, 1, 7 gives false, true, true. The old values go first, and a failure part way leaves
// the values read so far.
status_t BoolDataArray::Unflatten(const uint8 *buffer, uint32 size) {
  _data.Clear(false);
  if (_data.EnsureSize(size) != B_OK) return B_ERROR;
  for (uint32 i = 0; i < size; i++)
    if (_data.AddTail(buffer[i] != 0) != B_OK) return B_ERROR;
  return B_OK;
}

// Message::Flatten and FlattenedSize pass over fields with the tag type code, so a tag array is
// not asked for its bytes there.
void TagDataArray::Flatten(uint8 *) const {
  NARWEN_ASSERT_AT(false, _msgSource, 185, "Message::TagDataArray:Flatten()  This method should never be called!");
}

// A tag is known here only as a reference-counted object, so its address is all there is to print.
void TagDataArray::AddToString(String &s, bool, int32 indent) const {
  const uint32 n = GetNumItems();
  for (uint32 i = 0; i < n; i++) {
    DoIndents(indent, s);
    AppendFormattedText(s, "    %lu. %p\n", (unsigned long)i, (const void *)ItemAt(i)());
  }
}

void PointDataArray::AddItemToString(String &s, const Point &p) const {
  AppendFormattedText(s, "Point: %f %f\n", p.x(), p.y());
}

void RectDataArray::AddItemToString(String &s, const Rect &r) const {
  AppendFormattedText(s, "Rect: leftTop=(%f,%f) rightBottom=(%f,%f)\n", r.left(), r.top(), r.right(),
                      r.bottom());
}

void StringDataArray::AddToString(String &s, bool, int32 indent) const {
  const uint32 n = GetNumItems();
  for (uint32 i = 0; i < n; i++) {
    DoIndents(indent, s);
    AppendFormattedText(s, "    %lu. [", (unsigned long)i);
    // The text is appended directly rather than through the format, so a long string needs no
    // formatting buffer.
    s += ItemAt(i);
    s += "]\n";
  }
}

// UnflattenItems overwrites the held items as it goes. Emptying the array on failure keeps a
// caller from finding a mixture of new items and old ones.
status_t ByteBufferDataArray::Unflatten(const uint8 *buffer, uint32 size) {
  status_t ret = UnflattenItems(buffer, size);
  if (ret != B_OK) _data.Clear(false);
  return ret;
}

// Reads a count, then for each item a length and its bytes: one item of 3 bytes takes 4 + 4 + 3 =
// 11 bytes. Items already held are overwritten slot by slot instead of being cleared first, which
// lets their buffers be used again.
status_t ByteBufferDataArray::UnflattenItems(const uint8 *buffer, uint32 size) {
  if (size < sizeof(uint32)) return B_ERROR;
  const uint32 k = WireOrder::ReadUint32(buffer);
  uint32 offset = sizeof(uint32);
  uint32 i = 0;
  for (; i < k; i++) {
    // The checks subtract from size because offset never exceeds it, so the difference cannot
    // wrap. A sum could: with offset 8 and a length of 0xFFFFFFFF, offset + len would come out as
    // 7 and pass.
    if (size - offset < sizeof(uint32)) return B_ERROR;
    const uint32 len = WireOrder::ReadUint32(buffer + offset);
    offset += sizeof(uint32);
    if (len > size - offset) return B_ERROR;
    // A buffer held by this array alone is refilled in place; one shared with anything else
    // is let go and replaced.
    FlatCountable *old = (i < _data.GetNumItems()) ? ItemAt(i)() : NULL;
    // A count of one is not enough by itself: a Ref that does not count may point to an object
    // whose single reference belongs to somebody else. An item that is some other flattenable
    // class gives null here and is replaced by a new buffer.
    ByteBuffer *reuse = (old && old->GetRefCount() == 1 && ItemAt(i).IsRefCounting())
                            ? _CastTo<ByteBuffer>(old)
                            : NULL;
    if (reuse) {
      if (reuse->SetBuffer(len, buffer + offset) != B_OK) return B_ERROR;
    } else {
      Ref<FlatCountable> item(GetByteBufferFromPool(len, buffer + offset));
      if (item() == NULL) return B_ERROR;
      // Each earlier pass filled or added its slot, so i is at most the item count: either slot i
      // exists and is assigned, or the new item belongs exactly at the end.
      if (i < _data.GetNumItems()) ItemAt(i) = item;
      else if (AddDataItem(&item, sizeof(item)) != B_OK) return B_ERROR;
    }
    offset += len;
  }
  while (_data.GetNumItems() > i) (void)_data.RemoveTail();
  // The loop above has dropped what an earlier, longer content left behind, so the array now holds
  // exactly the k items that arrived.
  return B_OK;
}

// The bytes of a raw item: a byte buffer's own bytes, or another flattenable object's flattened
// bytes in tmp. Returns false when there are none to show (empty reference, no memory).
static bool GetRawItemBytes(const FlatCountable *item, Ref<ByteBuffer> &tmp, const uint8 **bytes, uint32 *len) {
  if (item == NULL) return false;
  // A byte buffer is read in place without copying. The returned pointer then leads into the item
  // itself and lasts only as long as the item keeps its bytes.
  const ByteBuffer *bb = dynamic_cast<const ByteBuffer *>(item);
  if (bb) {
    *bytes = bb->GetBuffer();
    *len = bb->GetNumBytes();
    return true;
  }
  // Any other object is flattened into tmp, which belongs to the caller because the returned
  // pointer leads into it: tmp has to outlive the use of the bytes.
  const uint32 fs = item->FlattenedSize();
  // Nothing to show for an object that flattens to zero bytes. An empty byte buffer differs: it
  // returned true above, with a length of 0.
  if (fs == 0) return false;
  tmp = GetByteBufferFromPool(fs);
  if (tmp() == NULL) return false;
  item->Flatten(tmp()->GetBuffer());
  *bytes = tmp()->GetBuffer();
  *len = fs;
  return true;
}

// Looks only at the items this array has, so a longer array that begins with the same items would
// pass. The caller has to compare the item counts first, as FieldsAreSubsetOf does.
bool ByteBufferDataArray::AreContentsEqual(const AbstractDataArray *other) const {
  const ByteBufferDataArray *t = dynamic_cast<const ByteBufferDataArray *>(other);
  if (t == NULL) return false;
  // The index is a signed 64-bit number so that it can go below zero: an empty array starts at -1
  // and skips the loop, where an unsigned index would wrap round.
  for (int64 i = (int64)GetNumItems() - 1; i >= 0; i--) {
    if ((uint32)i >= t->GetNumItems()) return false;
    const FlatCountable *a = ItemAt((uint32)i)();
    const FlatCountable *b = t->ItemAt((uint32)i)();
    // The same object on both sides, or null on both, needs no look at the bytes.
    if (a == b) continue;
    if ((a == NULL) || (b == NULL)) return false;
    Ref<ByteBuffer> ta, tb;
    const uint8 *ba = NULL, *bbytes = NULL;
    uint32 la = 0, lb = 0;
    const bool hasA = GetRawItemBytes(a, ta, &ba, &la);
    const bool hasB = GetRawItemBytes(b, tb, &bbytes, &lb);
    // Items are compared by their bytes and not by their class, so a byte buffer equals another
    // kind of object that flattens to the same bytes.
    if ((hasA != hasB) || (la != lb)) return false;
    if ((la > 0) && (memcmp(ba, bbytes, la) != 0)) return false;
  }
  return true;
}

void ByteBufferDataArray::AddToString(String &s, bool, int32 indent) const {
  const uint32 n = GetNumItems();
  for (uint32 i = 0; i < n; i++) {
    DoIndents(indent, s);
    AppendFormattedText(s, "    %lu. ", (unsigned long)i);
    Ref<ByteBuffer> tmp;
    const uint8 *bytes = NULL;
    uint32 len = 0;
    // "[NULL]" stands for every case without bytes: an empty reference, an object that flattens to
    // nothing, and a temporary buffer that could not be had.
    if (GetRawItemBytes(ItemAt(i)(), tmp, &bytes, &len) == false) {
      s += "[NULL]";
    } else {
      AppendFormattedText(s, "[flattenedSize=%lu] ", (unsigned long)len);
      if (len > 0) {
        s += "[";
        // At most ten bytes are printed: an item of 12 bytes shows ten hex pairs followed by dots,
        // while its full size stands in front.
        const uint32 show = (len < 10) ? len : 10;
        for (uint32 j = 0; j < show; j++) AppendFormattedText(s, (j > 0) ? " %02x" : "%02x", bytes[j]);
        if (len > 10) s += " ...";
        s += "]";
      }
    }
    s += "\n";
  }
}

// Unlike the byte-buffer payload this one has no count: pairs of length and message follow one
// another up to the end. Two empty messages of 12 bytes each take 2 * (4 + 12) = 32 bytes. On
// failure the messages read so far stay in the array, and Message::Unflatten clears the whole
// message for it.
status_t MessageDataArray::Unflatten(const uint8 *buffer, uint32 size) {
  _data.Clear(false);
  uint32 offset = 0;
  while (offset < size) {
    if (size - offset < sizeof(uint32)) return B_ERROR;
    const uint32 len = WireOrder::ReadUint32(buffer + offset);
    offset += sizeof(uint32);
    if (len > size - offset) return B_ERROR;
    Ref<Message> msg = GetMessageFromPool(0);
    if (msg() == NULL) return B_ERROR;
    // Goes back into Message::Unflatten, which counts the nesting depth. Passing len rather than
    // the bytes remaining keeps the inner message from reading into its neighbour.
    if (msg()->Unflatten(buffer + offset, len) != B_OK) return B_ERROR;
    if (_data.AddTail(std::move(msg)) != B_OK) return B_ERROR;
    offset += len;
  }
  return B_OK;
}

// As with byte buffers, the caller has to compare the item counts beforehand. Two null references
// count as equal, a null and a message do not, and two messages are compared by content, which
// goes down through nested ones.
bool MessageDataArray::AreContentsEqual(const AbstractDataArray *other) const {
  const MessageDataArray *t = dynamic_cast<const MessageDataArray *>(other);
  if (t == NULL) return false;
  for (int64 i = (int64)GetNumItems() - 1; i >= 0; i--) {
    if ((uint32)i >= t->GetNumItems()) return false;
    const Message *a = ItemAt((uint32)i)();
    const Message *b = t->ItemAt((uint32)i)();
    if ((a == NULL) && (b == NULL)) continue;
    if ((a == NULL) || (b == NULL)) return false;
    if (*a != *b) return false;
  }
  return true;
}

void MessageDataArray::AddToString(String &s, bool recurse, int32 indent) const {
  const uint32 n = GetNumItems();
  for (uint32 i = 0; i < n; i++) {
    DoIndents(indent, s);
    AppendFormattedText(s, "    %lu. ", (unsigned long)i);
    const uint32 fs = GetItemSize(i);
    const void *item = NULL;
    if (FindDataItem(i, &item) != B_OK) {
      s += "[<Error!>]\n";
      continue;
    }
    const Message *msg = (*static_cast<const Ref<Message> *>(item))();
    if (msg == NULL) {
      s += "[NULL]\n";
      continue;
    }
    char w[5];
    TypeCodeToChars(msg->what, w);
    AppendFormattedText(s, "[what='%s' (%li/0x%lx), flattenedSize=%lu, numFields=%lu]\n", w,
                        (long)(int32)msg->what, (unsigned long)msg->what, (unsigned long)fs,
                        (unsigned long)msg->CountNames(B_ANY_TYPE));
    // Each level of nesting moves the text three columns to the right, so a message two levels
    // down starts six columns in. Without recurse the summary line above is all that appears.
    if (recurse) msg->AddToString(s, recurse, indent + 3);
  }
}

// ---------------------------------------------------------------------------------------------
// Pools and process-wide helpers

void ClearMsgFunc(Message *msg, void *) {
  // Message::Clear leaves the what code alone, so it is reset here. Otherwise a message taken from
  // the pool could still carry the code of its former use.
  msg->what = 0;
  msg->Clear(false);
}

Ref<Message> GetMessageFromPool(uint32 what) {
  Message *m = _messagePool.ObtainObject();
  if (m == NULL) return Ref<Message>();
  Ref<Message> ret(m);
  m->what = what;
  return ret;
}

// The fields are copied through operator=, so the new message has its own arrays. The result is
// null only when the pool gives no object.
Ref<Message> GetMessageFromPool(const Message &copyMe) {
  Message *m = _messagePool.ObtainObject();
  if (m == NULL) return Ref<Message>();
  Ref<Message> ret(m);
  *m = copyMe;
  return ret;
}

ObjectPool<Message> &GetMessagePool() { return _messagePool; }

const Message &GetEmptyMessage() { return _emptyMessage; }

// ---------------------------------------------------------------------------------------------
// Construction, assignment, comparison

Message::Message() : what(0), _entries(7), _lookupHint(NULL), _flatState(_FLAT_NONE), _flatWhat(0) {}

Message::Message(uint32 w) : what(w), _entries(7), _lookupHint(NULL), _flatState(_FLAT_NONE), _flatWhat(0) {}

// The base is built afresh instead of being copied, since a reference count belongs to one object
// and not to its contents. The flattened bytes kept by copyMe are not taken over either; the new
// message makes its own when asked.
Message::Message(const Message &copyMe)
    : FlatCountable(), what(0), _entries(7), _lookupHint(NULL), _flatState(_FLAT_NONE), _flatWhat(0) {
  *this = copyMe;
}

Message::~Message() {}

// Clones every array, so that adding to or removing from one message does not alter the fields of
// the other. An assignment has no status to return: a field whose clone fails is left out of the
// copy.
Message &Message::operator=(const Message &rhs) {
  // Without this test Clear would empty the source before it could be read.
  if (this == &rhs) return *this;
  Clear(false);  // notes the change
  what = rhs.what;
  HashtableIterator<String, Ref<AbstractDataArray> > it(rhs._entries, ITERATOR_FLAG_UNREGISTERED);
  const String *name;
  Ref<AbstractDataArray> *arr;
  while (it.GetNextKeyAndValue(name, arr) == B_OK) {
    Ref<AbstractDataArray> clone = (*arr)()->Clone();
    if (clone()) (void)_entries.Put(*name, clone);
  }
  return *this;
}

// With equal field counts, finding each field of one message in the other is enough, because names
// are unique within a table. The order of the fields does not matter.
bool Message::operator==(const Message &rhs) const {
  if (this == &rhs) return true;
  return (what == rhs.what) && (CountNames(B_ANY_TYPE) == rhs.CountNames(B_ANY_TYPE)) &&
         FieldsAreSubsetOf(rhs, true);
}

// Checks that rhs has each field of this message with the same type and number of items; rhs may
// have more fields. With compareContents false the values are not looked at. The item counts must
// be compared before the contents, because some AreContentsEqual methods rely on it.
bool Message::FieldsAreSubsetOf(const Message &rhs, bool compareContents) const {
  HashtableIterator<String, Ref<AbstractDataArray> > it(_entries, ITERATOR_FLAG_UNREGISTERED);
  const String *name;
  Ref<AbstractDataArray> *arr;
  while (it.GetNextKeyAndValue(name, arr) == B_OK) {
    const Ref<AbstractDataArray> *o = rhs._entries.GetValue(*name);
    if (o == NULL) return false;
    const AbstractDataArray *a = (*arr)();
    const AbstractDataArray *b = (*o)();
    if ((a->TypeCode() != b->TypeCode()) || (a->GetNumItems() != b->GetNumItems())) return false;
    if (compareContents && !a->AreContentsEqual(b)) return false;
  }
  return true;
}

// Only the what code and the table change places, so no array is copied. Flattened bytes kept by
// either message describe its old contents, hence the NoteChange call on both sides first.
void Message::SwapContents(Message &swapWith) {
  if (&swapWith == this) return;
  NoteChange();
  swapWith.NoteChange();
  const uint32 t = what;
  what = swapWith.what;
  swapWith.what = t;
  _entries.SwapContents(swapWith._entries);
}

// Copying message to message by assignment keeps pointer and tag fields, which the flattened form
// leaves out. Any other source is left to the base class.
status_t Message::CopyFromImplementation(const Flattenable &copyFrom) {
  const Message *m = dynamic_cast<const Message *>(&copyFrom);
  if (m) {
    *this = *m;
    return B_OK;
  }
  return Flattenable::CopyFromImplementation(copyFrom);
}

// ---------------------------------------------------------------------------------------------
// Field inspection

AbstractDataArray *Message::GetArray(const String &name, uint32 type) const {
  NoteChange();  // the caller may change the array
  return LookupArray(name, type);
}

// The hint is the table entry after the one found last. With fields a, b, c read in that order,
// finding a stores the entry of b, so the next lookup costs one comparison and no hashing. It is
// only a guess: the key is compared, and a mismatch falls back to the hash. As it points into the
// table, it must not outlive a change to the entries.
AbstractDataArray *Message::LookupArray(const String &name, uint32 type) const {
  const FieldTable::HashtableEntry *e = _lookupHint.load(std::memory_order_relaxed);
  if ((e == NULL) || !(e->_key == name)) {
    if (_entries.IsEmpty()) return NULL;
    e = _entries.GetEntry(FieldTable::ComputeHash(name), name);
    if (e == NULL) return NULL;
  }
  // Const lookups may come from several threads, so the hint is atomic. Relaxed order is enough
  // because whichever entry a thread picks up is checked against the name before it is used.
  _lookupHint.store(e->_iterNext, std::memory_order_relaxed);
  AbstractDataArray *a = e->_value();
  return ((type == B_ANY_TYPE) || (a->TypeCode() == type)) ? a : NULL;
}

// The caller shares the array with the message, so later changes to it show in both. While that
// reference is held, UnflattenAux does not refill the array in place, since it requires a
// reference count of one.
Ref<AbstractDataArray> Message::GetArrayRef(const String &name, uint32 type) const {
  NoteChange();
  const Ref<AbstractDataArray> *r = _entries.GetValue(name);
  if ((r == NULL) || ((type != B_ANY_TYPE) && ((*r)()->TypeCode() != type))) return Ref<AbstractDataArray>();
  return *r;
}

AbstractDataArray *Message::GetOrCreateArray(const String &name, uint32 type) {
  return GetOrCreateArrayAux(name, NULL, type);
}

// Finds the field or makes an empty one. A name holds a single type, so an existing field of
// another type gives null and stays as it is. If takeName is given, its text may be moved into the
// table, but only when a field is added. The hash is computed once, ahead of that move, and serves
// both the search and the insertion.
AbstractDataArray *Message::GetOrCreateArrayAux(const String &name, String *takeName, uint32 type) {
  NoteChange();
  const uint32 hash = _entries.ComputeHash(name);
  const Ref<AbstractDataArray> *r = _entries.GetValueWithHash(hash, name);
  if (r) {
    AbstractDataArray *a = (*r)();
    return ((type == B_ANY_TYPE) || (a->TypeCode() == type)) ? a : NULL;
  }
  AbstractDataArray *a = NULL;
  switch (type) {
    case B_BOOL_TYPE: a = ObtainArray(_poolBoolDataArray); break;
    case B_POINT_TYPE: a = ObtainArray(_poolPointDataArray); break;
    case B_INT8_TYPE: a = ObtainArray(_poolInt8DataArray); break;
    case B_STRING_TYPE: a = ObtainArray(_poolStringDataArray); break;
    case B_DOUBLE_TYPE: a = ObtainArray(_poolDoubleDataArray); break;
    case B_FLOAT_TYPE: a = ObtainArray(_poolFloatDataArray); break;
    case B_INT64_TYPE: a = ObtainArray(_poolInt64DataArray); break;
    case B_INT32_TYPE: a = ObtainArray(_poolInt32DataArray); break;
    case B_MESSAGE_TYPE: a = ObtainArray(_poolMessageDataArray); break;
    case B_TAG_TYPE: a = ObtainArray(_poolTagDataArray); break;
    case B_POINTER_TYPE: a = ObtainArray(_poolPointerDataArray); break;
    case B_RECT_TYPE: a = ObtainArray(_poolRectDataArray); break;
    case B_INT16_TYPE: a = ObtainArray(_poolInt16DataArray); break;
    // Type codes without an array class of their own share the byte-buffer array, which therefore
    // has to be told its code.
    default: {
      ByteBufferDataArray *b = ObtainArray(_poolByteBufferDataArray);
      if (b) b->SetTypeCode(type);
      a = b;
    } break;
  }
  if (a == NULL) return NULL;
  // From here on the array has an owner, so the early return below does not lose it.
  Ref<AbstractDataArray> ref(a);
  // On failure ref hands the array back to its pool.
  if ((takeName ? _entries.PutMovingKeyWithHash(hash, std::move(*takeName), std::move(ref))
                : _entries.Put(name, ref)) != B_OK)
    return NULL;
  // The table now holds a reference of its own, so the bare pointer stays good after ref is gone,
  // until the field is removed or replaced.
  return a;
}

// Gives the size of an item in memory, not in the flattened form; for a message that is the size
// of the reference. AddDataAux and ReplaceData use it to cut a block into items. A result of 0
// means that the type has no fixed item size.
uint32 Message::GetElementSize(uint32 type) {
  switch (type) {
    case B_BOOL_TYPE: return sizeof(bool);
    case B_INT8_TYPE: return sizeof(int8);
    case B_INT16_TYPE: return sizeof(int16);
    case B_INT32_TYPE: return sizeof(int32);
    case B_INT64_TYPE: return sizeof(int64);
    case B_FLOAT_TYPE: return sizeof(float);
    case B_DOUBLE_TYPE: return sizeof(double);
    case B_POINTER_TYPE: return sizeof(void *);
    case B_POINT_TYPE: return sizeof(Point);
    case B_RECT_TYPE: return sizeof(Rect);
    case B_STRING_TYPE: return sizeof(String);
    case B_MESSAGE_TYPE: return sizeof(Ref<Message>);
    default: return 0;
  }
}

uint32 Message::GetNumValuesInName(const String &name, uint32 type) const {
  const AbstractDataArray *a = LookupArray(name, type);
  return a ? a->GetNumItems() : 0;
}

// Each of the three results may be skipped by passing null. They are left untouched when there is
// no such field.
status_t Message::GetInfo(const String &name, uint32 *type, uint32 *count, bool *fixedSize) const {
  const AbstractDataArray *a = LookupArray(name, B_ANY_TYPE);
  if (a == NULL) return B_ERROR;
  if (type) *type = a->TypeCode();
  if (count) *count = a->GetNumItems();
  if (fixedSize) *fixedSize = a->ElementsAreFixedSize();
  return B_OK;
}

// Without a type filter this is the table's own count; with one, every field is visited.
uint32 Message::CountNames(uint32 type) const {
  if (type == B_ANY_TYPE) return _entries.GetNumItems();
  uint32 ret = 0;
  HashtableIterator<String, Ref<AbstractDataArray> > it(_entries, ITERATOR_FLAG_UNREGISTERED);
  Ref<AbstractDataArray> *arr;
  while ((arr = it.GetNextValue()) != NULL)
    if ((*arr)()->TypeCode() == type) ret++;
  return ret;
}

MessageFieldNameIterator Message::GetFieldNameIterator(uint32 type, uint32 flags) const {
  return MessageFieldNameIterator(*this, type, flags);
}

MessageFieldNameIterator Message::GetFieldNameIteratorAt(const String &startName, uint32 type,
                                                         uint32 flags) const {
  return MessageFieldNameIterator(*this, startName, type, flags);
}

// ---------------------------------------------------------------------------------------------
// Adding and prepending

status_t Message::AddItem(const String &name, uint32 type, const void *item, uint32 itemSize, bool prepend) {
  // The item travels as an untyped pointer, so it must point to exactly the item type that the
  // array for this code stores. A field of the same name but another type gives B_ERROR.
  AbstractDataArray *a = GetOrCreateArray(name, type);
  if (a == NULL) return B_ERROR;
  return prepend ? a->PrependDataItem(item, itemSize) : a->AddDataItem(item, itemSize);
}

// Stores a raw item (a reference to a flattenable object) in a raw-buffer or tag field.
static status_t StoreRawItem(AbstractDataArray *a, const Ref<FlatCountable> &item, bool prepend) {
  ByteBufferDataArray *b = dynamic_cast<ByteBufferDataArray *>(a);
  if (b) return prepend ? b->PrependDataItem(&item, sizeof(item)) : b->AddDataItem(&item, sizeof(item));
  TagDataArray *t = dynamic_cast<TagDataArray *>(a);
  if (t) {
    // A tag array stores Ref<RefCountable> and reads the item through an untyped pointer, so the
    // reference is converted to that type first.
    Ref<RefCountable> tag(item);
    return prepend ? t->PrependDataItem(&tag, sizeof(tag)) : t->AddDataItem(&tag, sizeof(tag));
  }
  return B_ERROR;
}

static status_t ReplaceRawItem(AbstractDataArray *a, uint32 index, const Ref<FlatCountable> &item) {
  ByteBufferDataArray *b = dynamic_cast<ByteBufferDataArray *>(a);
  if (b) return b->ReplaceDataItem(index, &item, sizeof(item));
  TagDataArray *t = dynamic_cast<TagDataArray *>(a);
  if (t) {
    Ref<RefCountable> tag(item);
    return t->ReplaceDataItem(index, &tag, sizeof(tag));
  }
  return B_ERROR;
}

// Each use defines an Add and a Prepend method for one plain value type. CType must be the item
// type of the array class that GetOrCreateArrayAux picks for the code, because AddItem passes on
// only an address and a size.
#define NARWEN_DEFINE_ADD(Kind, CType, code)                                      \
  status_t Message::Add##Kind(const String &name, CType val) {                     \
    return AddItem(name, code, &val, sizeof(val), false);                          \
  }                                                                                \
  status_t Message::Prepend##Kind(const String &name, CType val) {                 \
    return AddItem(name, code, &val, sizeof(val), true);                           \
  }

NARWEN_DEFINE_ADD(Int8, int8, B_INT8_TYPE)
NARWEN_DEFINE_ADD(Int16, int16, B_INT16_TYPE)
NARWEN_DEFINE_ADD(Int32, int32, B_INT32_TYPE)
NARWEN_DEFINE_ADD(Int64, int64, B_INT64_TYPE)
NARWEN_DEFINE_ADD(Bool, bool, B_BOOL_TYPE)
NARWEN_DEFINE_ADD(Float, float, B_FLOAT_TYPE)
NARWEN_DEFINE_ADD(Double, double, B_DOUBLE_TYPE)
#undef NARWEN_DEFINE_ADD

status_t Message::AddString(const String &name, const String &val) {
  return AddItem(name, B_STRING_TYPE, &val, sizeof(String), false);
}
status_t Message::PrependString(const String &name, const String &val) {
  return AddItem(name, B_STRING_TYPE, &val, sizeof(String), true);
}
// The item is the address itself, so a pointer to the local variable is passed. What it points to
// is neither copied nor owned by the message, and the field is left out when the message is
// flattened.
status_t Message::AddPointer(const String &name, const void *ptr) {
  void *p = const_cast<void *>(ptr);
  return AddItem(name, B_POINTER_TYPE, &p, sizeof(p), false);
}
status_t Message::PrependPointer(const String &name, const void *ptr) {
  void *p = const_cast<void *>(ptr);
  return AddItem(name, B_POINTER_TYPE, &p, sizeof(p), true);
}
status_t Message::AddPoint(const String &name, const Point &point) {
  return AddItem(name, B_POINT_TYPE, &point, sizeof(Point), false);
}
status_t Message::PrependPoint(const String &name, const Point &point) {
  return AddItem(name, B_POINT_TYPE, &point, sizeof(Point), true);
}
status_t Message::AddRect(const String &name, const Rect &rect) {
  return AddItem(name, B_RECT_TYPE, &rect, sizeof(Rect), false);
}
status_t Message::PrependRect(const String &name, const Rect &rect) {
  return AddItem(name, B_RECT_TYPE, &rect, sizeof(Rect), true);
}
// An empty reference is refused before AddItem, so a failed call does not create the field.
status_t Message::AddTag(const String &name, const Ref<RefCountable> &tag) {
  return tag() ? AddItem(name, B_TAG_TYPE, &tag, sizeof(tag), false) : B_ERROR;
}
status_t Message::PrependTag(const String &name, const Ref<RefCountable> &tag) {
  return tag() ? AddItem(name, B_TAG_TYPE, &tag, sizeof(tag), true) : B_ERROR;
}
// Stores the reference and not a copy: the field and the caller share the message, and later
// changes to it show here. The overload taking a const Message copies it first.
status_t Message::AddMessage(const String &name, const Ref<Message> &msg) {
  return msg() ? AddItem(name, B_MESSAGE_TYPE, &msg, sizeof(msg), false) : B_ERROR;
}
status_t Message::PrependMessage(const String &name, const Ref<Message> &msg) {
  return msg() ? AddItem(name, B_MESSAGE_TYPE, &msg, sizeof(msg), true) : B_ERROR;
}
status_t Message::AddMessage(const String &name, const Message &msg) {
  Ref<Message> copy = GetMessageFromPool(msg);
  return copy() ? AddMessage(name, copy) : B_ERROR;
}
status_t Message::PrependMessage(const String &name, const Message &msg) {
  Ref<Message> copy = GetMessageFromPool(msg);
  return copy() ? PrependMessage(name, copy) : B_ERROR;
}

// Does the costly part of adding a message field ahead of time: the one-item array, the copy of
// the name and its hash. _array is set last, so after any failure it is still null and
// AddPreparedField refuses the field.
status_t PreparedMessageField::SetTo(const String &name, const Ref<Message> &msg) {
  Reset();
  if (msg() == NULL) return B_ERROR;
  MessageDataArray *a = ObtainArray(_poolMessageDataArray);
  if (a == NULL) return B_ERROR;
  Ref<AbstractDataArray> array(a);
  if (a->AddDataItem(&msg, sizeof(msg)) != B_OK) return B_ERROR;
  _name = name;
  // An assignment returns no status, so a copy of a different length is how a failed one is
  // noticed.
  if (_name.Length() != name.Length()) return B_ERROR;
  _hash = Message::FieldTable::ComputeHash(_name);
  _array = array;
  return B_OK;
}

void PreparedMessageField::Reset() {
  _array.Reset();
  _name.Clear();
  _hash = 0;
}

// Puts the prepared array into the table with the hash SetTo computed. If the name is taken by a
// message field, the prepared message is appended to it instead; a field of another type gives
// B_ERROR. Only success resets the prepared field.
status_t Message::AddPreparedField(PreparedMessageField &field) {
  if (field._array() == NULL) return B_ERROR;
  NoteChange();
  const Ref<AbstractDataArray> *r = _entries.GetValueWithHash(field._hash, field._name);
  if (r != NULL) {
    AbstractDataArray *a = (*r)();
    const Ref<Message> *item = NULL;
    if (a->TypeCode() != B_MESSAGE_TYPE || field._array()->FindDataItem(0, (const void **)&item) != B_OK ||
        a->AddDataItem(item, sizeof(*item)) != B_OK)
      return B_ERROR;
    // item points into the prepared array, so the reset has to wait until AddDataItem is done with
    // it.
    field.Reset();
    return B_OK;
  }
  if (_entries.PutMovingKeyWithHash(field._hash, std::move(field._name), field._array) != B_OK) return B_ERROR;
  field.Reset();
  return B_OK;
}

// A new pooled byte buffer holding the object's flattened bytes; null on failure.
static Ref<FlatCountable> FlattenIntoNewBuffer(const Flattenable &flat) {
  Ref<ByteBuffer> buf = GetByteBufferFromPool(flat.FlattenedSize());
  if (buf() == NULL) return Ref<FlatCountable>();
  if (buf()->CopyFrom(flat) != B_OK) return Ref<FlatCountable>();
  return Ref<FlatCountable>(buf);
}

// Strings and messages go to their own typed arrays, so that FindString and FindMessage can read
// them. Other objects are flattened on the spot, and later changes to flat do not reach the field.
status_t Message::AddFlatAux(const String &name, const Flattenable &flat, bool prepend) {
  const uint32 tc = flat.TypeCode();
  if (tc == B_STRING_TYPE) {
    const String *s = dynamic_cast<const String *>(&flat);
    if (s == NULL) return B_ERROR;
    return prepend ? PrependString(name, *s) : AddString(name, *s);
  }
  if (tc == B_MESSAGE_TYPE) {
    const Message *m = dynamic_cast<const Message *>(&flat);
    if (m == NULL) return B_ERROR;
    return prepend ? PrependMessage(name, *m) : AddMessage(name, *m);
  }
  // Flattening comes before the field is looked up or made, so running out of memory here does not
  // leave a new, empty field behind.
  Ref<FlatCountable> buf = FlattenIntoNewBuffer(flat);
  if (buf() == NULL) return B_ERROR;
  AbstractDataArray *a = GetOrCreateArray(name, tc);
  return a ? StoreRawItem(a, buf, prepend) : B_ERROR;
}

// Keeps a reference to the object itself instead of flattening it, so the object stays shared with
// the caller. Strings are refused, because a string field holds String values and not references.
status_t Message::AddFlatRefAux(const String &name, const Ref<FlatCountable> &flat, bool prepend) {
  if (flat() == NULL) return B_ERROR;
  const uint32 tc = flat()->TypeCode();
  if (tc == B_STRING_TYPE) return B_ERROR;
  if (tc == B_MESSAGE_TYPE) {
    Message *m = dynamic_cast<Message *>(flat());
    if (m == NULL) return B_ERROR;
    // The new reference counts only if the given one does. Counting on an object that is not
    // managed by references could release it while its owner still uses it.
    Ref<Message> mr(m, flat.IsRefCounting());
    return prepend ? PrependMessage(name, mr) : AddMessage(name, mr);
  }
  AbstractDataArray *a = GetOrCreateArray(name, tc);
  return a ? StoreRawItem(a, flat, prepend) : B_ERROR;
}

status_t Message::AddFlat(const String &name, const Flattenable &flat) { return AddFlatAux(name, flat, false); }
status_t Message::PrependFlat(const String &name, const Flattenable &flat) { return AddFlatAux(name, flat, true); }
status_t Message::AddFlat(const String &name, const Ref<FlatCountable> &flat) { return AddFlatRefAux(name, flat, false); }
status_t Message::PrependFlat(const String &name, const Ref<FlatCountable> &flat) {
  return AddFlatRefAux(name, flat, true);
}

// Cuts a block of memory into items. Types of fixed size are split by that size: 12 bytes for an
// int32 field are three values, and 10 bytes are refused. For other types the whole block is one
// item. Prepending takes the items in order, one by one, so the values 1, 2, 3 end up in front as
// 3, 2, 1.
status_t Message::AddDataAux(const String &name, uint32 type, const void *data, uint32 numBytes, bool prepend) {
  if (numBytes == 0) return B_ERROR;
  if (type == B_STRING_TYPE) {
    String s(static_cast<const char *>(data));
    return prepend ? PrependString(name, s) : AddString(name, s);
  }
  const uint32 elementSize = GetElementSize(type);
  const uint32 itemSize = (elementSize > 0) ? elementSize : numBytes;
  if ((numBytes % itemSize) != 0) return B_ERROR;
  AbstractDataArray *a = GetOrCreateArray(name, type);
  if (a == NULL) return B_ERROR;
  const uint8 *bytes = static_cast<const uint8 *>(data);
  const uint32 n = numBytes / itemSize;
  for (uint32 k = 0; k < n; k++) {
    const uint8 *src = bytes ? (bytes + k * itemSize) : NULL;
    status_t r;
    if (elementSize > 0) {
      // For messages the block holds Ref<Message> objects as they lie in memory, not flattened
      // messages. Each one is checked, so that an empty reference does not get into the field.
      if ((type == B_MESSAGE_TYPE) && ((src == NULL) || ((*reinterpret_cast<const Ref<Message> *>(src))() == NULL)))
        return B_ERROR;
      r = prepend ? a->PrependDataItem(src, itemSize) : a->AddDataItem(src, itemSize);
    } else {
      Ref<ByteBuffer> buf = GetByteBufferFromPool(itemSize, src);
      if (buf() == NULL) {
        NARWEN_WARN_OUT_OF_MEMORY_AT(_msgSource, 1492);
        return B_ERROR;
      }
      r = StoreRawItem(a, Ref<FlatCountable>(buf), prepend);
    }
    // Items stored before the failing one stay in the field.
    if (r != B_OK) return B_ERROR;
  }
  return B_OK;
}

status_t Message::AddData(const String &name, uint32 type, const void *data, uint32 numBytes) {
  return AddDataAux(name, type, data, numBytes, false);
}

status_t Message::PrependData(const String &name, uint32 type, const void *data, uint32 numBytes) {
  return AddDataAux(name, type, data, numBytes, true);
}

// ---------------------------------------------------------------------------------------------
// Finding

const void *Message::FindItem(const String &name, uint32 type, uint32 index) const {
  // Gives null for a missing name, another type or an index past the end, which the Find methods
  // all report as B_ERROR. The pointer leads into the array and is good only until the field
  // changes.
  const AbstractDataArray *a = LookupArray(name, type);
  const void *item = NULL;
  if ((a == NULL) || (a->FindDataItem(index, &item) != B_OK)) return NULL;
  return item;
}

// The typedef matters for void *: written out as text, "const void * *" would point to pointers to
// const data, whereas const on the typedef applies to the stored pointer itself. On failure *val
// keeps its value.
#define NARWEN_DEFINE_FIND(Kind, CType, code)                                          \
  status_t Message::Find##Kind(const String &name, uint32 index, CType *val) const {    \
    const void *item = FindItem(name, code, index);                                     \
    if (item == NULL) return B_ERROR;                                                   \
    typedef CType ItemType;                                                             \
    *val = *static_cast<const ItemType *>(item);                                        \
    return B_OK;                                                                        \
  }

NARWEN_DEFINE_FIND(Int8, int8, B_INT8_TYPE)
NARWEN_DEFINE_FIND(Int16, int16, B_INT16_TYPE)
NARWEN_DEFINE_FIND(Int32, int32, B_INT32_TYPE)
NARWEN_DEFINE_FIND(Int64, int64, B_INT64_TYPE)
NARWEN_DEFINE_FIND(Bool, bool, B_BOOL_TYPE)
NARWEN_DEFINE_FIND(Float, float, B_FLOAT_TYPE)
NARWEN_DEFINE_FIND(Double, double, B_DOUBLE_TYPE)
NARWEN_DEFINE_FIND(Pointer, void *, B_POINTER_TYPE)
#undef NARWEN_DEFINE_FIND

status_t Message::FindString(const String &name, uint32 index, const char **str) const {
  // The characters handed out belong to the stored string, so the pointer is good only until that
  // item is replaced or removed. The overload with a String result makes a copy instead.
  const void *item = FindItem(name, B_STRING_TYPE, index);
  if (item == NULL) return B_ERROR;
  *str = static_cast<const String *>(item)->Cstr();
  return B_OK;
}

status_t Message::FindString(const String &name, uint32 index, String &str) const {
  const void *item = FindItem(name, B_STRING_TYPE, index);
  if (item == NULL) return B_ERROR;
  str = *static_cast<const String *>(item);
  return B_OK;
}

status_t Message::FindPoint(const String &name, uint32 index, Point &point) const {
  const void *item = FindItem(name, B_POINT_TYPE, index);
  if (item == NULL) return B_ERROR;
  point = *static_cast<const Point *>(item);
  return B_OK;
}

status_t Message::FindRect(const String &name, uint32 index, Rect &rect) const {
  const void *item = FindItem(name, B_RECT_TYPE, index);
  if (item == NULL) return B_ERROR;
  rect = *static_cast<const Rect *>(item);
  return B_OK;
}

status_t Message::FindTag(const String &name, uint32 index, Ref<RefCountable> &tag) const {
  const void *item = FindItem(name, B_TAG_TYPE, index);
  if (item == NULL) return B_ERROR;
  tag = *static_cast<const Ref<RefCountable> *>(item);
  return B_OK;
}

// The caller gets a reference to the message in the field, not a copy, so changes made through it
// show in this message. The overload that fills a Message copies.
status_t Message::FindMessage(const String &name, uint32 index, Ref<Message> &msg) const {
  const void *item = FindItem(name, B_MESSAGE_TYPE, index);
  if (item == NULL) return B_ERROR;
  msg = *static_cast<const Ref<Message> *>(item);
  return B_OK;
}

status_t Message::FindMessage(const String &name, uint32 index, Message &msg) const {
  const void *item = FindItem(name, B_MESSAGE_TYPE, index);
  if (item == NULL) return B_ERROR;
  const Message *m = (*static_cast<const Ref<Message> *>(item))();
  if (m == NULL) return B_ERROR;
  msg = *m;
  return B_OK;
}

// Works for fields whose items are references to flattenable objects: byte buffers and messages.
// Other fields hold plain values or tags, so there is no such reference to share, and B_ERROR is
// returned.
status_t Message::FindFlat(const String &name, uint32 index, Ref<FlatCountable> &flat) const {
  const AbstractDataArray *a = LookupArray(name, B_ANY_TYPE);
  const void *item = NULL;
  if ((a == NULL) || (a->FindDataItem(index, &item) != B_OK)) return B_ERROR;
  if (dynamic_cast<const ByteBufferDataArray *>(a)) {
    const Ref<FlatCountable> &r = *static_cast<const Ref<FlatCountable> *>(item);
    if (r() == NULL) return B_ERROR;
    flat = r;
    return B_OK;
  }
  if (dynamic_cast<const MessageDataArray *>(a)) {
    const Ref<Message> &r = *static_cast<const Ref<Message> *>(item);
    if (r() == NULL) return B_ERROR;
    flat = r;
    return B_OK;
  }
  return B_ERROR;
}

// Fills flat in one of three ways: by copying from the stored object for strings, messages and raw
// items, from the flattened form for points and rects, and from the bytes in memory for plain
// values. flat has to accept the field's type code in each case.
status_t Message::FindFlat(const String &name, uint32 index, Flattenable &flat) const {
  const AbstractDataArray *a = LookupArray(name, B_ANY_TYPE);
  const void *item = NULL;
  if ((a == NULL) || (a->FindDataItem(index, &item) != B_OK) || !flat.AllowsTypeCode(a->TypeCode()))
    return B_ERROR;

  const Flattenable *obj = NULL;
  if (dynamic_cast<const StringDataArray *>(a)) {
    obj = static_cast<const String *>(item);
  } else if (dynamic_cast<const MessageDataArray *>(a)) {
    obj = (*static_cast<const Ref<Message> *>(item))();
    if (obj == NULL) return B_ERROR;
  } else if (dynamic_cast<const ByteBufferDataArray *>(a)) {
    obj = (*static_cast<const Ref<FlatCountable> *>(item))();
    if (obj == NULL) return B_ERROR;
  }
  if (obj) {
    if (obj == &flat) return B_OK;
    // The stored object is asked for its own type code as well, because a raw field has a code of
    // its own while its items may be plain byte buffers.
    return flat.AllowsTypeCode(obj->TypeCode()) ? flat.CopyFromImplementation(*obj) : B_ERROR;
  }

  // Points and rects hand over their flattened form, plain values their in-memory bytes.
  const uint32 tc = a->TypeCode();
  if ((tc == B_POINT_TYPE) || (tc == B_RECT_TYPE)) {
    uint8 tmp[16];
    const Flattenable *f = (tc == B_POINT_TYPE) ? static_cast<const Flattenable *>(static_cast<const Point *>(item))
                                                : static_cast<const Flattenable *>(static_cast<const Rect *>(item));
    // Point and Rect write their flattened form first because flat expects that form, which need
    // not match how the objects lie in memory.
    f->Flatten(tmp);
    return flat.Unflatten(tmp, f->FlattenedSize());
  }
  if (tc == B_TAG_TYPE) return B_ERROR;
  return flat.Unflatten(static_cast<const uint8 *>(item), a->GetItemSize(index));
}

// Hands out a pointer to the bytes where they lie in the message, without copying, so it is good
// only until the field changes.
status_t Message::FindDataAux(const String &name, uint32 type, uint32 index, const void **data,
                              uint32 *numBytes) const {
  const AbstractDataArray *a = LookupArray(name, type);
  const void *item = NULL;
  if ((a == NULL) || (a->FindDataItem(index, &item) != B_OK)) return B_ERROR;
  const uint32 code = (type == B_ANY_TYPE) ? a->TypeCode() : type;
  if (code == B_STRING_TYPE) {
    const String *s = static_cast<const String *>(item);
    *data = s->Cstr();
    // The size counts the terminating zero byte: "abc" reports 4.
    if (numBytes) *numBytes = s->Length() + 1;
    return B_OK;
  }
  const uint32 es = GetElementSize(code);
  if (es > 0) {
    *data = item;
    if (numBytes) *numBytes = es;
    return B_OK;
  }
  const RefCountable *obj = NULL;
  // The array's class decides as which kind of reference the untyped item may be read. Reading it
  // as the wrong kind would misinterpret the pointer.
  if (_CastTo<const ByteBufferDataArray>(a)) obj = (*static_cast<const Ref<FlatCountable> *>(item))();
  else if (dynamic_cast<const TagDataArray *>(a)) obj = (*static_cast<const Ref<RefCountable> *>(item))();
  const ByteBuffer *bb = _CastTo<const ByteBuffer>(obj);
  // Only a byte buffer has bytes to point to. Another flattenable object would have to be
  // flattened first, and nothing here could own the result, so that is an error.
  if ((bb == NULL) || (bb->GetBuffer() == NULL)) return B_ERROR;
  *data = bb->GetBuffer();
  if (numBytes) *numBytes = bb->GetNumBytes();
  return B_OK;
}

status_t Message::FindData(const String &name, uint32 type, uint32 index, const void **data,
                           uint32 *numBytes) const {
  return FindDataAux(name, type, index, data, numBytes);
}

status_t Message::FindDataPointer(const String &name, uint32 type, uint32 index, void **data,
                                  uint32 *numBytes) const {
  const void *d = NULL;
  if (FindDataAux(name, type, index, &d, numBytes) != B_OK) return B_ERROR;
  NoteChange();  // the caller may write through the pointer
  *data = const_cast<void *>(d);
  return B_OK;
}

// ---------------------------------------------------------------------------------------------
// Replacing

status_t Message::ReplaceItem(const String &name, uint32 type, uint32 index, const void *item, uint32 itemSize) {
  // Fetched through GetArray and not LookupArray, because the message is about to change.
  AbstractDataArray *a = GetArray(name, type);
  return a ? a->ReplaceDataItem(index, item, itemSize) : B_ERROR;
}

// With okayToAdd, a missing field or an index at or past the end appends instead.
#define NARWEN_REPLACE_OR_ADD(code, addCall, itemPtr, itemSize)                  \
  do {                                                                           \
    if (okayToAdd) {                                                             \
      const AbstractDataArray *a_ = LookupArray(name, code);                     \
      if ((a_ == NULL) || (index >= a_->GetNumItems())) return addCall;          \
    }                                                                            \
    return ReplaceItem(name, code, index, itemPtr, itemSize);                    \
  } while (0)

// The macro returns on every path, so nothing follows it in these methods. With okayToAdd, index 5
// in a field of three items appends the value as item 3. A field of another type looks like a
// missing one, but the add then refuses it, so the result is still B_ERROR.
status_t Message::ReplaceString(bool okayToAdd, const String &name, uint32 index, const String &val) {
  NARWEN_REPLACE_OR_ADD(B_STRING_TYPE, AddString(name, val), &val, sizeof(String));
}
status_t Message::ReplaceInt8(bool okayToAdd, const String &name, uint32 index, int8 val) {
  NARWEN_REPLACE_OR_ADD(B_INT8_TYPE, AddInt8(name, val), &val, sizeof(val));
}
status_t Message::ReplaceInt16(bool okayToAdd, const String &name, uint32 index, int16 val) {
  NARWEN_REPLACE_OR_ADD(B_INT16_TYPE, AddInt16(name, val), &val, sizeof(val));
}
status_t Message::ReplaceInt32(bool okayToAdd, const String &name, uint32 index, int32 val) {
  NARWEN_REPLACE_OR_ADD(B_INT32_TYPE, AddInt32(name, val), &val, sizeof(val));
}
status_t Message::ReplaceInt64(bool okayToAdd, const String &name, uint32 index, int64 val) {
  NARWEN_REPLACE_OR_ADD(B_INT64_TYPE, AddInt64(name, val), &val, sizeof(val));
}
status_t Message::ReplaceBool(bool okayToAdd, const String &name, uint32 index, bool val) {
  NARWEN_REPLACE_OR_ADD(B_BOOL_TYPE, AddBool(name, val), &val, sizeof(val));
}
status_t Message::ReplaceFloat(bool okayToAdd, const String &name, uint32 index, float val) {
  NARWEN_REPLACE_OR_ADD(B_FLOAT_TYPE, AddFloat(name, val), &val, sizeof(val));
}
status_t Message::ReplaceDouble(bool okayToAdd, const String &name, uint32 index, double val) {
  NARWEN_REPLACE_OR_ADD(B_DOUBLE_TYPE, AddDouble(name, val), &val, sizeof(val));
}
status_t Message::ReplacePointer(bool okayToAdd, const String &name, uint32 index, const void *ptr) {
  void *p = const_cast<void *>(ptr);
  NARWEN_REPLACE_OR_ADD(B_POINTER_TYPE, AddPointer(name, ptr), &p, sizeof(p));
}
status_t Message::ReplacePoint(bool okayToAdd, const String &name, uint32 index, const Point &point) {
  NARWEN_REPLACE_OR_ADD(B_POINT_TYPE, AddPoint(name, point), &point, sizeof(Point));
}
status_t Message::ReplaceRect(bool okayToAdd, const String &name, uint32 index, const Rect &rect) {
  NARWEN_REPLACE_OR_ADD(B_RECT_TYPE, AddRect(name, rect), &rect, sizeof(Rect));
}
status_t Message::ReplaceTag(bool okayToAdd, const String &name, uint32 index, const Ref<RefCountable> &tag) {
  if (tag() == NULL) return B_ERROR;
  NARWEN_REPLACE_OR_ADD(B_TAG_TYPE, AddTag(name, tag), &tag, sizeof(tag));
}
status_t Message::ReplaceMessage(bool okayToAdd, const String &name, uint32 index, const Ref<Message> &msg) {
  if (msg() == NULL) return B_ERROR;
  NARWEN_REPLACE_OR_ADD(B_MESSAGE_TYPE, AddMessage(name, msg), &msg, sizeof(msg));
}
status_t Message::ReplaceMessage(bool okayToAdd, const String &name, uint32 index, const Message &msg) {
  Ref<Message> copy = GetMessageFromPool(msg);
  return copy() ? ReplaceMessage(okayToAdd, name, index, copy) : B_ERROR;
}
#undef NARWEN_REPLACE_OR_ADD

// Types with an array class for objects go to their own Replace method, with a cast that makes
// sure the object really is what its type code says. The rest are stored as a buffer of flattened
// bytes, as AddFlatAux does.
status_t Message::ReplaceFlat(bool okayToAdd, const String &name, uint32 index, const Flattenable &flat) {
  const uint32 tc = flat.TypeCode();
  switch (tc) {
    case B_POINT_TYPE: {
      const Point *p = dynamic_cast<const Point *>(&flat);
      return p ? ReplacePoint(okayToAdd, name, index, *p) : B_ERROR;
    }
    case B_RECT_TYPE: {
      const Rect *r = dynamic_cast<const Rect *>(&flat);
      return r ? ReplaceRect(okayToAdd, name, index, *r) : B_ERROR;
    }
    case B_STRING_TYPE: {
      const String *s = dynamic_cast<const String *>(&flat);
      return s ? ReplaceString(okayToAdd, name, index, *s) : B_ERROR;
    }
    case B_MESSAGE_TYPE: {
      const Message *m = dynamic_cast<const Message *>(&flat);
      return m ? ReplaceMessage(okayToAdd, name, index, *m) : B_ERROR;
    }
    default: break;
  }
  Ref<FlatCountable> buf = FlattenIntoNewBuffer(flat);
  if (buf() == NULL) return B_ERROR;
  AbstractDataArray *a = GetArray(name, tc);
  if (okayToAdd && ((a == NULL) || (index >= a->GetNumItems()))) {
    AbstractDataArray *c = GetOrCreateArray(name, tc);
    return c ? StoreRawItem(c, buf, false) : B_ERROR;
  }
  return a ? ReplaceRawItem(a, index, buf) : B_ERROR;
}

// Puts the reference itself into the field, so the object stays shared. That works for message
// fields and raw byte-buffer fields; when replacing in a field of any other kind the result is
// B_ERROR.
status_t Message::ReplaceFlat(bool okayToAdd, const String &name, uint32 index, const Ref<FlatCountable> &flat) {
  if (flat() == NULL) return B_ERROR;
  const uint32 tc = flat()->TypeCode();
  AbstractDataArray *a = GetArray(name, tc);
  if (okayToAdd && ((a == NULL) || (index >= a->GetNumItems()))) return AddFlat(name, flat);
  if (a == NULL) return B_ERROR;
  if (tc == B_MESSAGE_TYPE) {
    Message *m = dynamic_cast<Message *>(flat());
    if (m == NULL) return B_ERROR;
    Ref<Message> mr(m, flat.IsRefCounting());
    return a->ReplaceDataItem(index, &mr, sizeof(mr));
  }
  if ((GetElementSize(tc) == 0) && dynamic_cast<ByteBufferDataArray *>(a)) return ReplaceRawItem(a, index, flat);
  return B_ERROR;
}

// Overwrites consecutive items from index on, cutting the block as AddDataAux does. Whether to
// append is decided by the first index alone: three int32 values put at index 2 of a three-item
// field all go to ReplaceDataItem, for indexes 2, 3 and 4, and none is appended.
status_t Message::ReplaceData(bool okayToAdd, const String &name, uint32 type, uint32 index, const void *data,
                              uint32 numBytes) {
  if (type == B_STRING_TYPE) return ReplaceString(okayToAdd, name, index, String(static_cast<const char *>(data)));
  AbstractDataArray *a = GetArray(name, type);
  if (okayToAdd && ((a == NULL) || (index >= a->GetNumItems()))) return AddData(name, type, data, numBytes);
  if (a == NULL) return B_ERROR;
  const uint32 elementSize = GetElementSize(type);
  // Without a fixed size, itemSize would become 0 here and the remainder below would divide by
  // zero. With a fixed size, zero bytes make no items, and the call succeeds without changing a
  // value.
  if ((elementSize == 0) && (numBytes == 0)) return B_ERROR;
  const uint32 itemSize = (elementSize > 0) ? elementSize : numBytes;
  if ((numBytes % itemSize) != 0) return B_ERROR;
  const uint32 n = numBytes / itemSize;
  const uint8 *bytes = static_cast<const uint8 *>(data);
  for (uint32 k = 0; k < n; k++) {
    const uint8 *src = bytes ? (bytes + k * itemSize) : NULL;
    status_t r;
    if (elementSize > 0) {
      if (type == B_MESSAGE_TYPE) {
        if ((src == NULL) || ((*reinterpret_cast<const Ref<Message> *>(src))() == NULL)) return B_ERROR;
        r = a->ReplaceDataItem(index + k, src, itemSize);
      } else if (src) {
        r = a->ReplaceDataItem(index + k, src, itemSize);
      } else if (type == B_POINT_TYPE) {
        Point p;
        r = a->ReplaceDataItem(index + k, &p, sizeof(p));
      } else if (type == B_RECT_TYPE) {
        Rect rc;
        r = a->ReplaceDataItem(index + k, &rc, sizeof(rc));
      } else {
        const uint64 zero[2] = {0, 0};  // the default of every plain value type
        r = a->ReplaceDataItem(index + k, zero, itemSize);
      }
    } else {
      Ref<ByteBuffer> buf = GetByteBufferFromPool(itemSize, src);
      if (buf() == NULL) {
        NARWEN_WARN_OUT_OF_MEMORY_AT(_msgSource, 1906);
        return B_ERROR;
      }
      r = ReplaceRawItem(a, index + k, Ref<FlatCountable>(buf));
    }
    // Items replaced before the failing one keep their new values.
    if (r != B_OK) return B_ERROR;
  }
  return B_OK;
}

// ---------------------------------------------------------------------------------------------
// Removing, renaming, moving, copying

status_t Message::RemoveName(const String &name) {
  NoteChange();
  return _entries.Remove(name);
}

// A field does not stay behind without items: removing the only value of a field removes its name
// too, and the result is then that of RemoveName.
status_t Message::RemoveData(const String &name, uint32 index) {
  AbstractDataArray *a = GetArray(name, B_ANY_TYPE);
  if (a == NULL) return B_ERROR;
  const status_t r = a->RemoveDataItem(index);
  return (a->GetNumItems() == 0) ? RemoveName(name) : r;
}

// Empties the table but leaves the what code as it is; ClearMsgFunc and operator= set that
// themselves.
void Message::Clear(bool releaseCachedBuffers) {
  NoteChange();
  _entries.Clear(releaseCachedBuffers);
}

status_t Message::Rename(const String &oldName, const String &newName) {
  NoteChange();
  // This reference keeps the array alive while both names are out of the table. A field already
  // stored under the new name is dropped. If both names are the same, the first Remove takes the
  // field out and Put brings it back.
  Ref<AbstractDataArray> arr;
  if (_entries.GetValue(oldName, arr) != B_OK) return B_ERROR;
  const String keepNewName(newName);  // newName may refer to a key that is about to go
  (void)_entries.Remove(keepNewName);
  (void)_entries.Remove(oldName);
  return _entries.Put(keepNewName, arr);
}

// Hands over the array itself, so no item is copied. A field of the same name in moveTo is
// replaced. The search comes first, so an unknown name leaves the fields of both messages as they
// were.
status_t Message::MoveName(const String &name, Message &moveTo) {
  NoteChange();
  moveTo.NoteChange();
  Ref<AbstractDataArray> arr;
  if (_entries.GetValue(name, arr) != B_OK) return B_ERROR;
  // name may refer to a key in one of the two tables, which the removals below would destroy.
  const String keepName(name);
  (void)moveTo._entries.Remove(keepName);
  (void)_entries.Remove(keepName);
  return moveTo._entries.Put(keepName, arr);
}

// The clone is made before the old field is removed from copyTo, so a failed copy leaves the
// fields there as they were.
status_t Message::CopyName(const String &name, Message &copyTo) const {
  copyTo.NoteChange();
  const Ref<AbstractDataArray> *arr = _entries.GetValue(name);
  if (arr == NULL) return B_ERROR;
  Ref<AbstractDataArray> clone = (*arr)()->Clone();
  if (clone() == NULL) return B_ERROR;
  const String keepName(name);
  (void)copyTo._entries.Remove(keepName);
  return copyTo._entries.Put(keepName, clone);
}

// ---------------------------------------------------------------------------------------------
// Debug text

void Message::AddToString(String &s, bool recurse, int32 indent) const {
  char w[5];
  TypeCodeToChars(what, w);
  DoIndents(indent, s);
  // The two numbers cover different things: the entry count includes pointer and tag fields, while
  // the flattened size leaves them out.
  AppendFormattedText(s, "Message:  this=%p, what='%s' (%li/0x%lx), entryCount=%li, flatSize=%lu\n",
                      (const void *)this, w, (long)(int32)what, (unsigned long)what,
                      (long)CountNames(B_ANY_TYPE), (unsigned long)FlattenedSize());
  HashtableIterator<String, Ref<AbstractDataArray> > it(_entries, ITERATOR_FLAG_UNREGISTERED);
  const String *name;
  Ref<AbstractDataArray> *arr;
  while (it.GetNextKeyAndValue(name, arr) == B_OK) {
    const AbstractDataArray *a = (*arr)();
    char tc[5];
    TypeCodeToChars(a->TypeCode(), tc);
    DoIndents(indent, s);
    s += "  Entry: Name=[";
    s += *name;
    AppendFormattedText(s, "], GetNumItems()=%li, TypeCode()='%s' (%li) flatSize=%lu\n", (long)a->GetNumItems(), tc,
                        (long)(int32)a->TypeCode(), (unsigned long)a->FlattenedSize());
    a->AddToString(s, recurse, indent);
  }
}

String Message::ToString(bool recurse, int32 indent) const {
  String s;
  AddToString(s, recurse, indent);
  return s;
}

void Message::PrintToStream(bool recurse, int32 indent) const {
  // The text is an argument and not the format, so a percent sign in a field name or value is
  // printed as it stands.
  printf("%s", ToString(recurse, indent).Cstr());
}

// ---------------------------------------------------------------------------------------------
// The flattened form

// Whether a field of this type code goes into the flattened form. Addresses and tags mean
// something only in this process: the pointer and tag arrays, the only arrays that are not
// flattenable, are also the only ones with these codes. Asked of the code the flattening
// needs anyway, rather than of the array, to save a call per field.
static inline bool _IsFlattenedType(uint32 tc) { return (tc != B_POINTER_TYPE) && (tc != B_TAG_TYPE); }

uint32 Message::FlattenedSize() const {
  // Kept bytes know their size: a message queued for many connections is sized once, not once
  // per queue. They stay as they are while the message is unchanged, and changing a message
  // that another thread reads is not allowed, so a plain look suffices here.
  if (_flatState.load(std::memory_order_acquire) == _FLAT_READY && _flatWhat == what) {
    const ByteBuffer *kept = _flatBytes();
    if (kept) return kept->GetNumBytes();
  }
  // The header has three words: version, what code and field count, so an empty message takes 12
  // bytes. A field adds the name's length, type code and payload length, then the name with its
  // zero byte and the payload. A field "id" with 4 payload bytes gives 12 + 12 + 3 + 4 = 31.
  uint32 sum = 3 * sizeof(uint32);
  HashtableIterator<String, Ref<AbstractDataArray> > it(_entries, ITERATOR_FLAG_UNREGISTERED);
  const String *name;
  Ref<AbstractDataArray> *arr;
  while (it.GetNextKeyAndValue(name, arr) == B_OK) {
    const AbstractDataArray *a = (*arr)();
    if (_IsFlattenedType(a->TypeCode())) sum += 3 * sizeof(uint32) + name->Length() + 1 + a->FlattenedSize();
  }
  return sum;
}

// The buffer needs FlattenedSize() bytes; nothing is checked here. Both methods must pass over the
// same fields and count the same parts, so a change to the format has to be made in both, and in
// UnflattenAux.
void Message::Flatten(uint8 *buffer) const {
  WireOrder::WriteUint32(buffer, MESSAGE_FLATTENED_VERSION);
  WireOrder::WriteUint32(buffer + 4, what);
  uint32 count = 0;
  uint32 offset = 12;
  HashtableIterator<String, Ref<AbstractDataArray> > it(_entries, ITERATOR_FLAG_UNREGISTERED);
  const String *name;
  Ref<AbstractDataArray> *arr;
  while (it.GetNextKeyAndValue(name, arr) == B_OK) {
    const AbstractDataArray *a = (*arr)();
    const uint32 tc = a->TypeCode();
    if (!_IsFlattenedType(tc)) continue;
    count++;
    // The name goes out with its terminating zero byte, and the length counts it. UnflattenAux
    // relies on this when it compares a name it holds with one that arrives.
    const uint32 nameLen = name->Length() + 1;
    WireOrder::WriteUint32(buffer + offset, nameLen);
    offset += 4;
    memcpy(buffer + offset, name->Cstr(), nameLen);
    offset += nameLen;
    WireOrder::WriteUint32(buffer + offset, tc);
    // The payload's length goes in front of it once it is written.
    const uint32 payload = a->FlattenPayload(buffer + offset + 8);
    WireOrder::WriteUint32(buffer + offset + 4, payload);
    offset += 8 + payload;
  }
  // Written last because pointer and tag fields are passed over, so the number of fields in the
  // output is known only after the walk.
  WireOrder::WriteUint32(buffer + 8, count);
}

// Message and byte-buffer fields refer to objects that others may hold and change without this
// message noticing, so bytes kept for them could go out of date. Tags are references too, but they
// do not appear in the flattened form.
bool Message::HoldsOnlyValues() const {
  HashtableIterator<String, Ref<AbstractDataArray> > it(_entries, ITERATOR_FLAG_UNREGISTERED);
  const String *name;
  Ref<AbstractDataArray> *arr;
  while (it.GetNextKeyAndValue(name, arr) == B_OK) {
    const AbstractDataArray *a = (*arr)();
    if (dynamic_cast<const MessageDataArray *>(a) || dynamic_cast<const ByteBufferDataArray *>(a)) return false;
  }
  return true;
}

// Moving the state from ready to busy gives one thread the sole right to replace _flatBytes. The
// weak exchange may fail without cause, which the loop takes care of, and it also waits while
// another thread has the state busy.
void Message::DropFlattenedBytes() const {
  while (true) {
    uint32 s = _flatState.load(std::memory_order_acquire);
    if (s == _FLAT_NONE) return;
    if (s == _FLAT_READY && _flatState.compare_exchange_weak(s, _FLAT_BUSY, std::memory_order_acquire)) {
      _flatBytes.Reset();
      _flatState.store(_FLAT_NONE, std::memory_order_release);
      return;
    }
    // Another thread is reading or filling the kept bytes: it is done within a few steps.
  }
}

// Returns a buffer that other callers may hold too, so it must not be written to. Null means that
// no buffer could be had. With keepForOthers the bytes also stay in the message, so that the next
// call can return them without flattening.
ByteBufferRef Message::GetFlattenedBytes(bool keepForOthers) const {
  // Readers of kept bytes leave them as they are, so they need not take turns: only a changed
  // what code (handled below, under the busy state) or a change to the message, which no other
  // thread may make while this one reads, replaces them.
  if (_flatState.load(std::memory_order_acquire) == _FLAT_READY && _flatWhat == what) {
    ByteBufferRef kept = _flatBytes;
    if (kept()) return kept;
  }
  uint32 s = _FLAT_READY;
  // Reached with kept bytes mainly when the what code has changed since they were made. If another
  // thread holds the busy state, the exchange fails and this call simply flattens for itself
  // instead of waiting.
  if (_flatState.compare_exchange_strong(s, _FLAT_BUSY, std::memory_order_acquire)) {
    ByteBufferRef kept;
    if (_flatWhat == what) kept = _flatBytes;  // the what code is a plain field: compared here
    else _flatBytes.Reset();
    _flatState.store(kept() ? _FLAT_READY : _FLAT_NONE, std::memory_order_release);
    if (kept()) return kept;
  }
  ByteBufferRef ret = GetByteBufferFromPool(FlattenedSize());
  if (ret() == NULL) return ret;
  Flatten(ret()->GetBuffer());
  if (keepForOthers && HoldsOnlyValues()) {
    s = _FLAT_NONE;
    // Only an empty slot is filled. If another thread got there first, its bytes stay, and the
    // buffer made here serves this caller alone.
    if (_flatState.compare_exchange_strong(s, _FLAT_BUSY, std::memory_order_acquire)) {
      _flatBytes = ret;
      // what can be assigned directly, without a NoteChange call, so the code that went into the
      // bytes is kept for comparison.
      _flatWhat = what;
      // The release here pairs with the acquire loads above: a thread that sees the ready state
      // also sees the buffer and the what code stored before it.
      _flatState.store(_FLAT_READY, std::memory_order_release);
    }
  }
  return ret;
}

status_t Message::Unflatten(const uint8 *buffer, uint32 size) {
  NoteChange();
  // Each nested 'MSGG' payload re-enters here; bound the depth so that hostile input cannot
  // exhaust the stack.
  if (_unflattenDepth >= MAX_MESSAGE_NESTING_DEPTH) {
    Clear(false);
    return B_ERROR;
  }
  _unflattenDepth++;
  // A message read again and again from bytes of the same shape keeps its field arrays: the
  // fields are refilled in place while they arrive in the order, with the names and types, of
  // the ones held. At the first difference it starts over the ordinary way.
  int32 r = _entries.IsEmpty() ? 1 : UnflattenAux(buffer, size, true);
  // UnflattenAux returns 0 for success, 1 when refilling in place did not work out, -1 for bytes
  // that are cut short or malformed, and -2 for a refused payload. Only 1 leads to this second,
  // ordinary run over the same bytes; an empty message has nothing to refill and starts here.
  if (r > 0) r = UnflattenAux(buffer, size, false);
  // Cut-short bytes leave the fields read before the cut; a field whose payload is refused
  // leaves none.
  if (r == -2) Clear(false);
  // Undoes the increment above. There must be no return between the two, or this thread's depth
  // would stay too high and later messages would be refused early.
  _unflattenDepth--;
  return (r == 0) ? B_OK : B_ERROR;
}

// memcmp(a, b, n) == 0, without a library call for the short field names: two overlapping
// word loads cover 4 to 16 bytes.
static inline bool _SameBytes(const char *a, const uint8 *b, uint32 n) {
  if (n > 16) return memcmp(a, b, n) == 0;
  // The second load ends at the last byte and overlaps the first: for 11 bytes they cover 0 to 7
  // and 3 to 10. The same holds below with four-byte words, where 5 bytes are covered as 0 to 3
  // and 1 to 4.
  if (n >= 8)
    return LoadUnalignedWord<uint64>(a) == LoadUnalignedWord<uint64>(b) &&
           LoadUnalignedWord<uint64>(a + n - 8) == LoadUnalignedWord<uint64>(b + n - 8);
  if (n >= 4)
    return LoadUnalignedWord<uint32>(a) == LoadUnalignedWord<uint32>(b) &&
           LoadUnalignedWord<uint32>(a + n - 4) == LoadUnalignedWord<uint32>(b + n - 4);
  for (uint32 i = 0; i < n; i++)
    if ((uint8)a[i] != b[i]) return false;
  return true;
}

int32 Message::UnflattenAux(const uint8 *buffer, uint32 size, bool reuse) {
  // In place, any failure starts over the ordinary way, which leaves exactly what it leaves.
  const int32 bad = reuse ? 1 : -1;
  // This also throws away fields that an abandoned run in place had already refilled.
  if (!reuse) Clear(false);
  if ((size < 4) || (WireOrder::ReadUint32(buffer) != MESSAGE_FLATTENED_VERSION)) return bad;
  if (size < 8) return bad;
  // The code is taken over before the rest is checked, so input of 8 to 11 bytes sets it although
  // the call fails.
  what = WireOrder::ReadUint32(buffer + 4);
  if (size < 12) return bad;
  const uint32 numEntries = WireOrder::ReadUint32(buffer + 8);
  uint32 offset = 12;
  // Room for the fields at once rather than growing the table step by step, and no more than
  // that for a message made fresh (a node with four fields is a table of five, not of the
  // default seven); every field takes at least 12 bytes, which bounds what an announced count
  // can ask for.
  if (!reuse) {
    // The least a field can take is its three length and type words. Input of 100 bytes that
    // announces a million fields gets room for (100 - 12) / 12 = 7. For 4 wanted fields, a table
    // of more than 24 slots is given up first.
    const uint32 wanted = std::min(numEntries, (size - offset) / 12);
    // A pooled message that last held many fields would keep a table sized for them: a small
    // message kept for long (a query result) gets one of its own size instead.
    if (_entries.GetTableSize() > 2 * wanted + 16) Clear(true);
    (void)_entries.EnsureSizeForCount(wanted);
  }
  // Moves through the held fields in step with the input when refilling in place; the ordinary run
  // makes no use of it.
  HashtableIterator<String, Ref<AbstractDataArray> > held(_entries, ITERATOR_FLAG_UNREGISTERED);
  // One name for every field: a table slot that already has room for a name copies it and
  // leaves this block to the next field (a pooled message read again with new field names
  // makes no heap block per field); a slot without room takes the block over.
  String fieldName;
  // Every entry takes at least 12 bytes, and every step below checks what remains, so a huge
  // announced count only makes the loop fail at the end of the bytes.
  for (uint32 i = 0; i < numEntries; i++) {
    if (size - offset < 4) return bad;
    const uint32 nameLen = WireOrder::ReadUint32(buffer + offset);
    offset += 4;
    // Again the remaining bytes are compared rather than a sum, which a huge length could make
    // wrap round.
    if (nameLen > size - offset) return bad;
    const uint8 *nameBytes = buffer + offset;
    offset += nameLen;
    if (size - offset < 4) return bad;
    const uint32 tc = WireOrder::ReadUint32(buffer + offset);
    offset += 4;
    if (size - offset < 4) return bad;
    const uint32 payload = WireOrder::ReadUint32(buffer + offset);
    offset += 4;
    if (payload > size - offset) return bad;
    // An address from another process means nothing here and must never be dereferenced.
    if (tc != B_POINTER_TYPE) {
      AbstractDataArray *a = NULL;
      if (reuse) {
        const String *name;
        Ref<AbstractDataArray> *arr;
        // More fields arrived than are held, so the ordinary run has to take over.
        if (held.GetNextKeyAndValue(name, arr) != B_OK) return 1;
        a = (*arr)();
        // Only an array that no other message shares may be refilled.
        if ((name->Length() + 1 != nameLen) || !_SameBytes(name->Cstr(), nameBytes, nameLen) ||
            (a->TypeCode() != tc) || !arr->IsRefCounting() || (a->GetRefCount() != 1))
          return 1;
      } else {
        if (fieldName.Unflatten(nameBytes, nameLen) != B_OK) return bad;
        // A name that comes twice with the same type finds the array of the first and unflattens
        // into it again. With another type the result is null and the reading ends. fieldName may
        // lose its text to the table here and is filled anew for the next field.
        a = GetOrCreateArrayAux(fieldName, &fieldName, tc);
        if (a == NULL) return bad;
      }
      if (a->Unflatten(buffer + offset, payload) != B_OK) return reuse ? 1 : -2;
    }
    // Also steps over the payload of a pointer field, which is not stored.
    offset += payload;
  }
  if (reuse && held.GetNextKey() != NULL) return 1;  // more fields held than arrived
  return 0;
}

// ---------------------------------------------------------------------------------------------
// MessageFieldNameIterator

MessageFieldNameIterator::MessageFieldNameIterator() : _typeCode(B_ANY_TYPE) {}

MessageFieldNameIterator::MessageFieldNameIterator(const Message &msg, uint32 type, uint32 flags)
    : _iter(msg._entries, flags), _typeCode(type) {}

MessageFieldNameIterator::MessageFieldNameIterator(const Message &msg, const String &startName, uint32 type,
                                                   uint32 flags)
    : _iter(msg._entries, startName, flags), _typeCode(type) {}

// Moves the iterator to the next field of the wanted type, or to the end. Key and value are taken
// together at each step, because the iterator hands them out by separate calls; taking just one
// would pair names with the arrays of other fields.
void MessageFieldNameIterator::SkipNonMatching() {
  if (_typeCode == B_ANY_TYPE) return;
  while (true) {
    const Ref<AbstractDataArray> *v = _iter.PeekNextValue();
    if ((v == NULL) || ((*v)()->TypeCode() == _typeCode)) return;
    (void)_iter.GetNextKey();
    (void)_iter.GetNextValue();
  }
}

// Returns a pointer to the key in the table, or null at the end, so it is good only while the
// field stays there. The value is taken and dropped to keep it level with the key.
const String *MessageFieldNameIterator::GetNextFieldNameString() {
  SkipNonMatching();
  const String *k = _iter.GetNextKey();
  if (k) (void)_iter.GetNextValue();
  return k;
}

// At the end both the result and array are null, so a caller may test either.
const String *MessageFieldNameIterator::GetNextFieldNameString(const AbstractDataArray *&array) {
  SkipNonMatching();
  const String *k = _iter.GetNextKey();
  const Ref<AbstractDataArray> *v = k ? _iter.GetNextValue() : NULL;
  array = v ? (*v)() : NULL;
  return k;
}

// Leaves the field it returns for the next call, but fields of other types in front of it are
// passed for good.
const String *MessageFieldNameIterator::PeekNextFieldNameString() {
  SkipNonMatching();
  return _iter.PeekNextKey();
}

status_t MessageFieldNameIterator::GetNextFieldName(String &name) {
  const String *s = GetNextFieldNameString();
  if (s == NULL) return B_ERROR;
  name = *s;
  return B_OK;
}

status_t MessageFieldNameIterator::PeekNextFieldName(String &name) {
  const String *s = PeekNextFieldNameString();
  if (s == NULL) return B_ERROR;
  name = *s;
  return B_OK;
}

}  // namespace narwen
