/*
 * Keeps a message as an ordered list of named, typed fields whose items are byte strings, and
 * converts it to and from a portable flattened form. Adders and replacers turn a value into bytes,
 * have _CheckItem vet them and store them through _Add or _Replace; finders go through _FindItem
 * and copy from, or point into, the stored bytes. A nested message is itself stored as flattened
 * bytes, so reading, checking and pointer stripping call each other recursively, bounded by the
 * nesting limit. Pointer fields live on in memory and in nested messages, but are dropped by
 * Flatten and Unflatten.
 */
#include "platform/app/Message.h"

#include <stdio.h>
#include <string.h>

#include <new>
#include <unordered_set>

#include "platform/storage/Entry.h"
#include "platform/support/DataIO.h"

// Flattened form, every integer little-endian:
//
//   header   4 bytes  magic "KMSG" (0x4B 0x4D 0x53 0x47)
//            uint32   format version (1)
//            uint32   total length in bytes, header included
//            uint32   what
//            uint32   field count
//   field    uint32   type code
//            uint32   flags (bit 0: fixed size; other bits 0)
//            uint32   name length (0..255), then the name's bytes without a NUL
//            uint32   item count (at least 1)
//            per item: uint32 byte count, then the item's bytes
//
// Item bytes: numbers, 'BPNT' (x, y) and 'RECT' (left, top, right, bottom) as little-endian
// values of their own size, 'BOOL' one byte, 'CSTR' the characters and their NUL, 'MSGG' a
// complete flattened message of exactly the item's size, 'RREF' as AddRef stores it, and any
// other code its bytes as they are. 'PNTR' fields are left out.

namespace {

const uint8 _MAGIC[4] = {'K', 'M', 'S', 'G'};
const uint32 _FORMAT_VERSION = 1;
// The magic plus four uint32 values: 4 + 4 * 4 = 20. The first field starts at this offset, so it
// must change together with what Write puts out.
const size_t _HEADER_SIZE = 20;
// Type code, flags, name length and item count of a field with an empty name: 4 * 4 = 16. Parse
// divides by it to bound the field count, and Size adds the name's length to it.
const size_t _FIELD_MIN_SIZE = 16;
const uint32 _FLAG_FIXED_SIZE = 0x1;

// The size of one item of a fixed-size type, 0 for types whose items vary.
size_t _FixedSize(type_code type) {
  switch (type) {
    case B_INT8_TYPE:
    case B_UINT8_TYPE:
    case B_CHAR_TYPE:
    case B_BOOL_TYPE:
      return 1;
    case B_INT16_TYPE:
    case B_UINT16_TYPE:
      return 2;
    case B_INT32_TYPE:
    case B_UINT32_TYPE:
    case B_FLOAT_TYPE:
      return 4;
    case B_INT64_TYPE:
    case B_UINT64_TYPE:
    case B_DOUBLE_TYPE:
    case B_POINT_TYPE:
      return 8;
    case B_RECT_TYPE:
      return 16;
    case B_POINTER_TYPE:
      return sizeof(void*);
    // Strings, nested messages, refs and unknown codes end here. The 0 makes _CheckItem skip its
    // size comparison and _SwapToFromLittleEndian leave the bytes alone.
    default:
      return 0;
  }
}

// Items are kept in host order; the flattened form is little-endian. On a big-endian host the
// elements of number-like items are reversed on the way in and out.
void _SwapToFromLittleEndian(type_code type, char* data, size_t size) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  size_t element = _FixedSize(type);
  // Points and rects are swapped one float at a time. Reversing the 8 bytes of a point as a whole
  // would also exchange x and y.
  if (type == B_POINT_TYPE || type == B_RECT_TYPE) element = 4;
  // Varying types have element 0 and must leave here, because the loop below would not advance
  // with a step of 0. Pointer items stay in host order in every form.
  if (element <= 1 || type == B_POINTER_TYPE) return;
  for (size_t off = 0; off + element <= size; off += element) {
    for (size_t i = 0; i < element / 2; i++) {
      char c = data[off + i];
      data[off + i] = data[off + element - 1 - i];
      data[off + element - 1 - i] = c;
    }
  }
#else
  (void)type;
  (void)data;
  (void)size;
#endif
}

// Shifts instead of copying memory, so the result does not depend on the host's byte order:
// 0x01020304 is appended as 04 03 02 01.
void _PutU32(std::string* out, uint32 v) {
  char b[4] = {(char)(v & 0xff), (char)((v >> 8) & 0xff), (char)((v >> 16) & 0xff),
               (char)((v >> 24) & 0xff)};
  out->append(b, 4);
}

// Low half first, which together with the order inside _PutU32 gives eight little-endian bytes.
// _GetU64 reads the halves back in the same order.
void _PutU64(std::string* out, uint64 v) {
  _PutU32(out, (uint32)(v & 0xffffffffu));
  _PutU32(out, (uint32)(v >> 32));
}

// The bytes are read as unsigned; through a signed char, a byte such as 0xff would be
// sign-extended and spoil the higher bits. Reading byte by byte also lets p have any alignment.
// The caller must have checked that four bytes are there.
uint32 _GetU32(const char* p) {
  const uint8* b = reinterpret_cast<const uint8*>(p);
  return (uint32)b[0] | ((uint32)b[1] << 8) | ((uint32)b[2] << 16) | ((uint32)b[3] << 24);
}

uint64 _GetU64(const char* p) { return (uint64)_GetU32(p) | ((uint64)_GetU32(p + 4) << 32); }

// An empty name is accepted; the limit counts bytes without the NUL, matching the name length
// check in Parse.
bool _ValidName(const char* name) {
  return name != NULL && strlen(name) <= B_MESSAGE_MAX_NAME_LENGTH;
}

// 'RREF' item: int32 device, int64 directory, uint32 name length, the name, uint32 path
// length, the path (no NULs).
std::string _RefToBytes(const entry_ref& ref) {
  std::string out;
  // A ref without a name is written with name length 0, so the flattened bytes do not tell a NULL
  // name from an empty one. The shortest item is 4 + 8 + 4 + 4 = 20 bytes.
  const char* name = ref.name ? ref.name : "";
  const char* path = ref.path();
  // The cast keeps the bit pattern, so a device of -1 is stored as 0xffffffff and becomes -1 again
  // in _RefFromBytes.
  _PutU32(&out, (uint32)ref.device);
  _PutU64(&out, (uint64)ref.directory);
  _PutU32(&out, (uint32)strlen(name));
  out.append(name);
  _PutU32(&out, (uint32)strlen(path));
  out.append(path);
  return out;
}

status_t _RefFromBytes(const std::string& bytes, entry_ref* ref) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  // Device, directory and name length take 4 + 8 + 4 = 16 bytes; fewer cannot be read.
  if (left < 16) return B_BAD_VALUE;
  int32 device = (int32)_GetU32(p);
  int64 directory = (int64)_GetU64(p + 4);
  uint32 nameLength = _GetU32(p + 12);
  p += 16;
  left -= 16;
  // The first test must come first: it guarantees that left - nameLength cannot wrap around. The
  // second leaves room for the path length. With 10 bytes left, a name of 6 passes and one of 7
  // fails.
  if (nameLength > left || left - nameLength < 4) return B_BAD_VALUE;
  std::string name(p, nameLength);
  p += nameLength;
  left -= nameLength;
  uint32 pathLength = _GetU32(p);
  p += 4;
  left -= 4;
  // The path has to fill the rest exactly, so both a cut-off path and extra bytes after it are
  // refused.
  if (pathLength != left) return B_BAD_VALUE;
  std::string path(p, pathLength);
  // Names and paths go on as C strings, where an embedded NUL would silently cut them short.
  if (name.find('\0') != std::string::npos || path.find('\0') != std::string::npos)
    return B_BAD_VALUE;

  // Everything is built in a local ref, and the caller's ref is assigned at the very end, so it
  // keeps its value on any error return.
  entry_ref result;
  status_t err = path.empty() ? result.set_name(name.empty() ? NULL : name.c_str())
                              : result.set_path(path.c_str());
  if (err != B_OK) return err;
  // Setting the path may leave a name that differs from the stored one; the stored name wins.
  if (!path.empty() && strcmp(result.name ? result.name : "", name.c_str()) != 0) {
    err = result.set_name(name.c_str());
    if (err != B_OK) return err;
  }
  // Assigned after the set_path and set_name calls, so the stored device and directory replace
  // whatever those calls left in the ref.
  result.device = device;
  result.directory = directory;
  *ref = result;
  return B_OK;
}

}  // namespace

// Declared ahead because the calls form a cycle: Parse checks each nested item with _CheckItem,
// which calls Parse one level deeper, and Parse without pointers also uses _StripPointers, which
// needs both the reader and the writer.
static status_t _CheckItem(type_code type, const char* data, size_t size, int32 level,
                           int32* childHeight);
static status_t _StripPointers(const char* nested, size_t size, std::string* out);

// Reads the flattened form; never trusts a length. With `out` NULL it only checks the bytes.
// `level` is the nesting level of the message being read (1 for the outermost); `height`
// receives how many levels this message spans (1 when it holds no nested message).
struct _BMessageReader {
  // With `pointers` (nested messages of this process) pointer fields are kept; without
  // (bytes from outside) they are dropped at every depth, so outside bytes can never make
  // the program follow a pointer.
  static status_t Parse(const char* data, size_t size, int32 level, BMessage* out,
                        size_t* consumed, int32* height, bool pointers = false) {
    if (data == NULL || size < _HEADER_SIZE) return B_BAD_VALUE;
    if (memcmp(data, _MAGIC, sizeof(_MAGIC)) != 0) return B_BAD_VALUE;
    if (_GetU32(data + 4) != _FORMAT_VERSION) return B_BAD_VALUE;
    uint32 total = _GetU32(data + 8);
    // The header's own length decides where the message ends. It may be smaller than size, and the
    // bytes behind it are then ignored; callers that need an exact fit compare consumed with size,
    // as _CheckItem does.
    if (total < _HEADER_SIZE || total > size || total > B_MESSAGE_MAX_FLATTENED_SIZE)
      return B_BAD_VALUE;
    uint32 what = _GetU32(data + 12);
    uint32 fieldCount = _GetU32(data + 16);
    const char* p = data + _HEADER_SIZE;
    size_t left = total - _HEADER_SIZE;
    // Refuses an impossible count before the loop starts. With 40 bytes after the header, 40 / 16
    // allows at most 2 fields. Dividing avoids the overflow that multiplying the count could
    // cause.
    if (fieldCount > left / _FIELD_MIN_SIZE) return B_BAD_VALUE;

    int32 maxChild = 0;
    // Fields are collected locally and swapped into out once all bytes have been accepted, so a
    // failure halfway leaves out as it was.
    std::unordered_set<std::string> names;
    std::vector<BMessage::Field> fields;
    for (uint32 f = 0; f < fieldCount; f++) {
      // Room for type, flags and name length. The item count comes after the name, so it gets its
      // own check once the name has been passed.
      if (left < 12) return B_BAD_VALUE;
      type_code type = _GetU32(p);
      uint32 flags = _GetU32(p + 4);
      uint32 nameLength = _GetU32(p + 8);
      p += 12;
      left -= 12;
      // Unknown flag bits are an error, not something to skip, so setting a new bit in the writer
      // makes this reader refuse the message.
      if ((flags & ~_FLAG_FIXED_SIZE) != 0) return B_BAD_VALUE;
      if (nameLength > B_MESSAGE_MAX_NAME_LENGTH || nameLength > left) return B_BAD_VALUE;
      std::string name(p, nameLength);
      if (name.find('\0') != std::string::npos) return B_BAD_VALUE;
      p += nameLength;
      left -= nameLength;
      if (left < 4) return B_BAD_VALUE;
      uint32 count = _GetU32(p);
      p += 4;
      left -= 4;
      // Every item needs at least its 4-byte size, so left / 4 is the most that can follow. This
      // also bounds the reserve below: 40 bytes left permit 10 items. An empty field is refused
      // because stored fields have at least one item.
      if (count == 0 || count > left / 4) return B_BAD_VALUE;
      // B_ANY_TYPE is the wildcard in lookups and cannot be a stored type. Duplicate names are
      // refused because _FindField stops at the first match and would hide the second. Names of
      // dropped pointer fields count here too.
      if (type == B_ANY_TYPE || !names.insert(name).second) return B_BAD_VALUE;

      BMessage::Field field;
      field.name = name;
      field.type = type;
      field.fixedSize = (flags & _FLAG_FIXED_SIZE) != 0;
      // Dropped fields and check-only runs still walk through all their items, since the position
      // of the next field depends on their sizes.
      const bool keep = out != NULL && (type != B_POINTER_TYPE || pointers);
      if (keep) field.items.reserve(count);
      for (uint32 i = 0; i < count; i++) {
        if (left < 4) return B_BAD_VALUE;
        uint32 itemSize = _GetU32(p);
        p += 4;
        left -= 4;
        if (itemSize > left) return B_BAD_VALUE;
        // A pointer entry from outside is skipped unread: its size is that of its writer's
        // host. One of our own has our size.
        if (type == B_POINTER_TYPE && keep && itemSize != sizeof(void*)) return B_BAD_VALUE;
        // Each nested message is validated here in full, including its depth, before it is
        // stripped or copied. For other types childHeight stays 0 and does not affect the height.
        if (type != B_POINTER_TYPE) {
          int32 childHeight = 0;
          status_t err = _CheckItem(type, p, itemSize, level, &childHeight);
          if (err != B_OK) return err;
          if (childHeight > maxChild) maxChild = childHeight;
        }
        // The stored item must already be free of pointer fields, because FindMessage later reads
        // items with pointers enabled and would hand them out.
        if (keep && type == B_MESSAGE_TYPE && !pointers) {
          std::string stripped;
          status_t err = _StripPointers(p, itemSize, &stripped);
          if (err != B_OK) return err;
          field.items.push_back(std::move(stripped));
        } else if (keep) {
          field.items.emplace_back(p, itemSize);
          _SwapToFromLittleEndian(type, &field.items.back()[0], itemSize);
        }
        p += itemSize;
        left -= itemSize;
      }
      if (keep) fields.push_back(std::move(field));
    }
    // The fields must use up the stated length exactly; leftover bytes inside it mean that the
    // counts and the length disagree.
    if (left != 0) return B_BAD_VALUE;
    if (out != NULL) {
      out->what = what;
      out->fFields.swap(fields);
    }
    if (consumed != NULL) *consumed = total;
    // Without nested messages this is 0 + 1 = 1; a message holding one plain message and one of
    // height 2 gets 2 + 1 = 3.
    if (height != NULL) *height = maxChild + 1;
    return B_OK;
  }
};

// Checks that `data` is a valid item of `type` in a message at nesting level `level`; for a
// nested message, `childHeight` receives how many levels it spans.
static status_t _CheckItem(type_code type, const char* data, size_t size, int32 level,
                           int32* childHeight) {
  // Refused here for both _Add and _Replace, so a replacement must name the real type even though
  // lookups accept the wildcard.
  if (type == B_ANY_TYPE) return B_BAD_TYPE;
  if (data == NULL && size > 0) return B_BAD_VALUE;
  size_t fixed = _FixedSize(type);
  if (fixed != 0 && size != fixed) return B_BAD_VALUE;
  // Finders hand out the stored characters as a C string, so the last byte has to be a NUL. An
  // empty string is therefore one byte long, and zero bytes are not a string. The size test also
  // protects the data[size - 1] access.
  if (type == B_STRING_TYPE && (size == 0 || data[size - 1] != '\0')) return B_BAD_VALUE;
  if (type == B_MESSAGE_TYPE) {
    // Tested before the recursive call, which is what limits the depth of the recursion. The
    // outermost message is level 1, so a message at the maximum level may not hold another one.
    if (level >= B_MESSAGE_MAX_NESTING) return B_BAD_VALUE;
    size_t used = 0;
    status_t err = _BMessageReader::Parse(data, size, level + 1, NULL, &used, childHeight);
    if (err != B_OK) return err;
    if (used != size) return B_BAD_VALUE;
  }
  return B_OK;
}

// Writes the flattened form. With `pointers` (a message nested in one of this process) pointer
// fields are written and nested messages copied as they are; without (bytes for outside)
// pointer fields are left out at every depth.
struct _BMessageWriter {
  // Must count exactly what Write emits, with the same fields skipped, because Write puts this
  // number into the header as the total length. A field "ab" with one int32 adds 16 + 2 + 4 + 4 =
  // 26 bytes.
  static size_t Size(const BMessage& message, bool pointers = false) {
    size_t size = _HEADER_SIZE;
    for (const BMessage::Field& field : message.fFields) {
      if (field.type == B_POINTER_TYPE && !pointers) continue;
      size += _FIELD_MIN_SIZE + field.name.size();
      for (const std::string& item : field.items) {
        std::string stripped;
        // If stripping fails, the unstripped size is counted, as this method cannot report errors.
        // Write strips the same item again and returns the error.
        if (field.type == B_MESSAGE_TYPE && !pointers &&
            _StripPointers(item.data(), item.size(), &stripped) == B_OK)
          size += 4 + stripped.size();
        else
          size += 4 + item.size();
      }
    }
    return size;
  }

  // The output is cleared first and may hold a partial message after an error, so callers use it
  // only when B_OK comes back.
  static status_t Write(const BMessage& message, std::string* out, bool pointers = false) {
    size_t size = Size(message, pointers);
    if (size > B_MESSAGE_MAX_FLATTENED_SIZE) return B_BAD_VALUE;
    out->clear();
    out->reserve(size);
    out->append(reinterpret_cast<const char*>(_MAGIC), sizeof(_MAGIC));
    _PutU32(out, _FORMAT_VERSION);
    _PutU32(out, (uint32)size);
    _PutU32(out, message.what);
    // The count precedes the fields, so it needs its own pass, and its condition has to match the
    // skip in the loop below or readers would expect a different number of fields.
    uint32 count = 0;
    for (const BMessage::Field& field : message.fFields)
      if (field.type != B_POINTER_TYPE || pointers) count++;
    _PutU32(out, count);
    for (const BMessage::Field& field : message.fFields) {
      if (field.type == B_POINTER_TYPE && !pointers) continue;
      _PutU32(out, field.type);
      _PutU32(out, field.fixedSize ? _FLAG_FIXED_SIZE : 0);
      _PutU32(out, (uint32)field.name.size());
      out->append(field.name);
      _PutU32(out, (uint32)field.items.size());
      for (const std::string& item : field.items) {
        if (field.type == B_MESSAGE_TYPE && !pointers) {
          std::string stripped;
          status_t err = _StripPointers(item.data(), item.size(), &stripped);
          if (err != B_OK) return err;
          _PutU32(out, (uint32)stripped.size());
          out->append(stripped);
          continue;
        }
        _PutU32(out, (uint32)item.size());
        // The item is appended in host order and then converted in place, which leaves the stored
        // item unchanged. Nested messages pass through unswapped, being little-endian already.
        size_t at = out->size();
        out->append(item);
        _SwapToFromLittleEndian(field.type, &(*out)[at], item.size());
      }
    }
    return B_OK;
  }
};

// Reading without pointers drops them at every depth, so writing the result back (nested
// messages as they now are) leaves none.
static status_t _StripPointers(const char* nested, size_t size, std::string* out) {
  // Parse without pointers calls back into this function for each nested message, so the deepest
  // ones are stripped first. The result is written with pointers set to true merely to copy those
  // stripped items instead of stripping them again.
  BMessage message;
  status_t err = _BMessageReader::Parse(nested, size, 1, &message, NULL, NULL, false);
  if (err != B_OK) return err;
  return _BMessageWriter::Write(message, out, true);
}

// --- Construction -------------------------------------------------------------------------

BMessage::BMessage() : what(0) {}

BMessage::BMessage(uint32 w) : what(w) {}

// The delivery state is not copied: a copy has the same contents but does not count as delivered,
// dropped or a reply because its source was.
BMessage::BMessage(const BMessage& other) : what(other.what), fFields(other.fFields) {}

BMessage& BMessage::operator=(const BMessage& other) {
  if (this != &other) {
    what = other.what;
    fFields = other.fFields;
    // Resets what this object knew about its own delivery, since that described the contents just
    // overwritten. Self-assignment skips this and keeps the state.
    fDelivery = DeliveryState();
  }
  return *this;
}

BMessage::~BMessage() {}

// --- Lookup -----------------------------------------------------------------------------

BMessage::Field* BMessage::_FindField(const char* name) {
  // A linear search in the order of adding. The pointer refers into the fFields vector, so adding
  // or removing a field can invalidate it.
  if (name == NULL) return NULL;
  for (Field& field : fFields)
    if (field.name == name) return &field;
  return NULL;
}

const BMessage::Field* BMessage::_FindField(const char* name) const {
  // The cast lets both versions share one search; the mutable one changes nothing itself.
  return const_cast<BMessage*>(this)->_FindField(name);
}

const std::string* BMessage::_FindItem(const char* name, type_code type, int32 index,
                                       status_t* error) const {
  // The checks run from general to specific, so the error names the first thing that fails: no
  // name, no such field, wrong type, then bad index. A missing field asked for with a bad index
  // gives B_NAME_NOT_FOUND. B_ANY_TYPE matches a field of any type. The returned item still
  // belongs to the message.
  const Field* field = _FindField(name);
  status_t err = B_OK;
  if (name == NULL) err = B_BAD_VALUE;
  else if (field == NULL) err = B_NAME_NOT_FOUND;
  else if (type != B_ANY_TYPE && field->type != type) err = B_BAD_TYPE;
  else if (index < 0 || (size_t)index >= field->items.size()) err = B_BAD_INDEX;
  if (error != NULL) *error = err;
  return err == B_OK ? &field->items[index] : NULL;
}

status_t BMessage::GetInfo(type_code type, int32 index, const char** nameFound,
                           type_code* typeFound, int32* countFound) const {
  // The index counts just the fields that match the type. With fields a (int32), b (string) and c
  // (int32), asking for B_INT32_TYPE and index 1 finds c.
  if (index < 0) return B_BAD_INDEX;
  int32 seen = 0;
  for (const Field& field : fFields) {
    if (type != B_ANY_TYPE && field.type != type) continue;
    if (seen++ == index) {
      // Points into the field's own name, so it stays usable only while that field is neither
      // renamed nor removed and the field list does not change.
      if (nameFound != NULL) *nameFound = field.name.c_str();
      if (typeFound != NULL) *typeFound = field.type;
      if (countFound != NULL) *countFound = (int32)field.items.size();
      return B_OK;
    }
  }
  // B_BAD_TYPE means that no field matched at all, which is also the answer for an empty message
  // and B_ANY_TYPE. B_BAD_INDEX means some matched but the index is past them, which lets a caller
  // loop until an error.
  return seen == 0 ? B_BAD_TYPE : B_BAD_INDEX;
}

status_t BMessage::GetInfo(type_code type, int32 index, char** nameFound, type_code* typeFound,
                           int32* countFound) const {
  const char* name = NULL;
  status_t err = GetInfo(type, index, &name, typeFound, countFound);
  // Only the const is cast away; the characters are still the message's own, and writing to them
  // would change the field's name.
  if (err == B_OK && nameFound != NULL) *nameFound = const_cast<char*>(name);
  return err;
}

status_t BMessage::GetInfo(const char* name, type_code* typeFound, int32* countFound,
                           bool* fixedSize) const {
  if (name == NULL) return B_BAD_VALUE;
  const Field* field = _FindField(name);
  if (field == NULL) return B_NAME_NOT_FOUND;
  if (typeFound != NULL) *typeFound = field->type;
  if (countFound != NULL) *countFound = (int32)field->items.size();
  if (fixedSize != NULL) *fixedSize = field->fixedSize;
  return B_OK;
}

status_t BMessage::GetInfo(const char* name, type_code* typeFound, int32* countFound) const {
  return GetInfo(name, typeFound, countFound, (bool*)NULL);
}

status_t BMessage::GetInfo(const char* name, type_code* typeFound, bool* fixedSize) const {
  return GetInfo(name, typeFound, (int32*)NULL, fixedSize);
}

// Counts fields, not items: a field with five strings adds 1.
int32 BMessage::CountNames(type_code type) const {
  int32 count = 0;
  for (const Field& field : fFields)
    if (type == B_ANY_TYPE || field.type == type) count++;
  return count;
}

bool BMessage::IsEmpty() const { return fFields.empty(); }

bool BMessage::HasName(const char* name) const { return _FindField(name) != NULL; }

static void _PrintValue(type_code type, const std::string& item, int indent) {
  // Values are copied out with memcpy because item bytes have no guaranteed alignment. The fixed
  // reads rely on the sizes that _CheckItem and Parse enforced when the item was stored.
  const char* d = item.data();
  switch (type) {
    case B_STRING_TYPE: printf("\"%s\"", d); break;
    case B_INT8_TYPE: printf("%d", (int)(int8)d[0]); break;
    case B_UINT8_TYPE: printf("%u", (unsigned)(uint8)d[0]); break;
    case B_BOOL_TYPE: printf("%s", d[0] ? "true" : "false"); break;
    case B_INT16_TYPE: { int16 v; memcpy(&v, d, 2); printf("%d", (int)v); break; }
    case B_UINT16_TYPE: { uint16 v; memcpy(&v, d, 2); printf("%u", (unsigned)v); break; }
    case B_INT32_TYPE: { int32 v; memcpy(&v, d, 4); printf("%d", (int)v); break; }
    case B_UINT32_TYPE: { uint32 v; memcpy(&v, d, 4); printf("%u", (unsigned)v); break; }
    case B_INT64_TYPE: { int64 v; memcpy(&v, d, 8); printf("%lld", (long long)v); break; }
    case B_UINT64_TYPE: { uint64 v; memcpy(&v, d, 8); printf("%llu", (unsigned long long)v); break; }
    case B_FLOAT_TYPE: { float v; memcpy(&v, d, 4); printf("%g", v); break; }
    case B_DOUBLE_TYPE: { double v; memcpy(&v, d, 8); printf("%g", v); break; }
    case B_POINT_TYPE: { float v[2]; memcpy(v, d, 8); printf("BPoint(%g, %g)", v[0], v[1]); break; }
    case B_RECT_TYPE: {
      float v[4];
      memcpy(v, d, 16);
      printf("BRect(%g, %g, %g, %g)", v[0], v[1], v[2], v[3]);
      break;
    }
    case B_POINTER_TYPE: { void* v; memcpy(&v, d, sizeof(v)); printf("%p", v); break; }
    case B_MESSAGE_TYPE: {
      BMessage nested;
      // Unflatten drops pointer fields, so a nested message is printed without them, while those
      // of the outer message are shown.
      if (nested.Unflatten(d, item.size()) == B_OK) {
        printf("\n%*s", indent, "");
        nested.PrintToStream();
      }
      break;
    }
    default: printf("(%zu bytes)", item.size()); break;
  }
}

void BMessage::PrintToStream() const {
  uint32 w = what;
  // The high byte comes first, so 0x41424344 reads as 'ABCD'.
  char code[5] = {(char)(w >> 24), (char)(w >> 16), (char)(w >> 8), (char)w, 0};
  bool printable = true;
  // One byte outside 0x20 to 0x7e switches the whole code to hexadecimal. Where char is signed,
  // bytes from 0x80 up are negative and fail the first comparison; where it is unsigned they fail
  // the second.
  for (int i = 0; i < 4; i++)
    if (code[i] < 0x20 || code[i] > 0x7e) printable = false;
  if (printable) printf("BMessage('%s') {\n", code);
  else printf("BMessage(0x%08x) {\n", (unsigned)w);
  for (const Field& field : fFields) {
    uint32 t = field.type;
    char tc[5] = {(char)(t >> 24), (char)(t >> 16), (char)(t >> 8), (char)t, 0};
    for (size_t i = 0; i < field.items.size(); i++) {
      printf("  %s[%zu], '%s': ", field.name.c_str(), i, tc);
      _PrintValue(field.type, field.items[i], 4);
      printf("\n");
    }
  }
  printf("}\n");
}

// --- Removing -----------------------------------------------------------------------------

status_t BMessage::Rename(const char* oldName, const char* newName) {
  if (oldName == NULL || !_ValidName(newName)) return B_BAD_VALUE;
  Field* field = _FindField(oldName);
  if (field == NULL) return B_NAME_NOT_FOUND;
  // Comes after the lookup, so renaming a missing field to itself still reports B_NAME_NOT_FOUND,
  // and before the duplicate test, which would otherwise find the field itself and refuse. A real
  // rename keeps the field's place, type and items.
  if (strcmp(oldName, newName) == 0) return B_OK;
  if (_FindField(newName) != NULL) return B_BAD_VALUE;
  field->name = newName;
  return B_OK;
}

status_t BMessage::RemoveName(const char* name) {
  if (name == NULL) return B_BAD_VALUE;
  for (size_t i = 0; i < fFields.size(); i++) {
    if (fFields[i].name == name) {
      fFields.erase(fFields.begin() + i);
      return B_OK;
    }
  }
  return B_NAME_NOT_FOUND;
}

status_t BMessage::RemoveData(const char* name, int32 index) {
  if (name == NULL) return B_BAD_VALUE;
  for (size_t i = 0; i < fFields.size(); i++) {
    Field& field = fFields[i];
    if (field.name != name) continue;
    if (index < 0 || (size_t)index >= field.items.size()) return B_BAD_INDEX;
    // Later items move down by one: after removing index 0, the former item 1 is item 0. A loop
    // that removes several should go from the highest index to the lowest.
    field.items.erase(field.items.begin() + index);
    // A field without items must not remain, since Parse refuses an item count of 0 and the
    // flattened message could not be read back. The erase invalidates the field reference, so
    // nothing may use it afterwards.
    if (field.items.empty()) fFields.erase(fFields.begin() + i);
    return B_OK;
  }
  return B_NAME_NOT_FOUND;
}

// Leaves what and the delivery state as they are, unlike a failed Unflatten, which also sets what
// to 0.
status_t BMessage::MakeEmpty() {
  fFields.clear();
  return B_OK;
}

// --- Delivery -----------------------------------------------------------------------------

bool BMessage::IsSourceRemote() const { return fDelivery.sourceRemote; }
bool BMessage::IsSourceWaiting() const { return fDelivery.sourceWaiting; }
bool BMessage::IsReply() const { return fDelivery.isReply; }
bool BMessage::WasDelivered() const { return fDelivery.wasDelivered; }
bool BMessage::WasDropped() const { return fDelivery.wasDropped; }

BPoint BMessage::DropPoint(BPoint* offset) const {
  if (offset != NULL) *offset = fDelivery.dropOffset;
  return fDelivery.dropPoint;
}

// --- Flattening -----------------------------------------------------------------------------

ssize_t BMessage::FlattenedSize() const { return (ssize_t)_BMessageWriter::Size(*this); }

// The buffer may be larger than needed; bytes past the message are left alone. Writing goes to a
// temporary string first, so the buffer is untouched if an error is returned.
status_t BMessage::Flatten(char* buffer, ssize_t size) const {
  if (buffer == NULL || size < 0) return B_BAD_VALUE;
  if ((size_t)size < _BMessageWriter::Size(*this)) return B_BAD_VALUE;
  std::string bytes;
  status_t err = _BMessageWriter::Write(*this, &bytes);
  if (err != B_OK) return err;
  memcpy(buffer, bytes.data(), bytes.size());
  return B_OK;
}

// The size is reported only after the whole message has been written; on an error it keeps the
// caller's value. Errors of the stream are passed on as they are.
status_t BMessage::Flatten(BDataIO* stream, ssize_t* size) const {
  if (stream == NULL) return B_BAD_VALUE;
  std::string bytes;
  status_t err = _BMessageWriter::Write(*this, &bytes);
  if (err != B_OK) return err;
  err = stream->WriteExactly(bytes.data(), bytes.size());
  if (err != B_OK) return err;
  if (size != NULL) *size = (ssize_t)bytes.size();
  return B_OK;
}

status_t BMessage::Unflatten(const char* flatData, size_t size) {
  // Bytes after the message are accepted, as consumed is not asked for. The delivery state is not
  // changed either way.
  status_t err = _BMessageReader::Parse(flatData, size, 1, this, NULL, NULL);
  if (err != B_OK) {
    // Parse leaves the old contents in place on failure; clearing them here keeps a caller who
    // ignores the error from reading the previous message as the new one.
    what = 0;
    fFields.clear();
  }
  return err;
}

status_t BMessage::Unflatten(const char* flatData) {
  // The caller vouches for the bytes: their header says how many there are.
  if (flatData == NULL) {
    Unflatten(NULL, 0);
    return B_BAD_VALUE;
  }
  if (memcmp(flatData, _MAGIC, sizeof(_MAGIC)) != 0 || _GetU32(flatData + 4) != _FORMAT_VERSION)
    return Unflatten(flatData, 0);
  // Parse reads the same length again, so its comparison with size cannot fail here and the
  // remaining checks are the ones that count. A foreign magic or version goes in with size 0
  // above, which fails and empties the message without using the length.
  return Unflatten(flatData, _GetU32(flatData + 8));
}

status_t BMessage::Unflatten(BDataIO* stream) {
  char header[_HEADER_SIZE];
  if (stream == NULL || stream->ReadExactly(header, sizeof(header)) != B_OK) {
    // Called for its side effect: it fails at once and resets the message, so each error path here
    // leaves it empty.
    Unflatten(NULL, 0);
    return B_BAD_VALUE;
  }
  // Checked before any memory is requested, so a wrong length in the header cannot ask for more
  // than the maximum message size.
  uint32 total = _GetU32(header + 8);
  if (memcmp(header, _MAGIC, sizeof(_MAGIC)) != 0 || _GetU32(header + 4) != _FORMAT_VERSION ||
      total < _HEADER_SIZE || total > B_MESSAGE_MAX_FLATTENED_SIZE) {
    Unflatten(NULL, 0);
    return B_BAD_VALUE;
  }
  std::string bytes;
  try {
    bytes.resize(total);
  } catch (const std::bad_alloc&) {
    Unflatten(NULL, 0);
    return B_NO_MEMORY;
  }
  // Parse expects one contiguous message, so the header already taken from the stream is put back
  // in front. Exactly total bytes are read on success, which leaves the stream at whatever follows
  // the message.
  memcpy(&bytes[0], header, sizeof(header));
  if (stream->ReadExactly(&bytes[sizeof(header)], total - sizeof(header)) != B_OK) {
    Unflatten(NULL, 0);
    return B_BAD_VALUE;
  }
  return Unflatten(bytes.data(), bytes.size());
}

// Gives the height in the sense of Parse: 1 without nested messages, 2 with a plain one inside.
// Each nested item is parsed from level 1 in check-only mode, so the result does not depend on
// where this message will be placed.
int32 BMessage::_Level() const {
  int32 maxChild = 0;
  for (const Field& field : fFields) {
    if (field.type != B_MESSAGE_TYPE) continue;
    for (const std::string& item : field.items) {
      int32 height = 0;
      if (_BMessageReader::Parse(item.data(), item.size(), 1, NULL, NULL, &height) == B_OK &&
          height > maxChild)
        maxChild = height;
    }
  }
  return maxChild + 1;
}

// --- Adding -------------------------------------------------------------------------------

status_t BMessage::_Add(const char* name, type_code type, const void* data, size_t size,
                        bool fixedSize) {
  // Name, item and type are all checked before anything changes, so a refused add leaves the
  // message alone. The total size is not checked here; Flatten and nesting refuse a message that
  // has grown too large.
  if (!_ValidName(name)) return B_BAD_VALUE;
  // Items are added to a message of level 1, so a nested one may span one level less.
  status_t err = _CheckItem(type, static_cast<const char*>(data), size, 1, NULL);
  if (err != B_OK) return err;
  Field* field = _FindField(name);
  if (field != NULL && field->type != type) return B_BAD_TYPE;
  try {
    // The bytes are copied before the field list is touched, so data may point into an item of
    // this same message.
    std::string item(static_cast<const char*>(data), size);
    if (field == NULL) {
      Field added;
      added.name = name;
      added.type = type;
      added.fixedSize = fixedSize;
      added.items.push_back(std::move(item));
      fFields.push_back(std::move(added));
    } else {
      // An existing field keeps the fixed-size flag from its first item; the argument counts only
      // when the field is created.
      field->items.push_back(std::move(item));
    }
  } catch (const std::bad_alloc&) {
    return B_NO_MEMORY;
  }
  return B_OK;
}

status_t BMessage::AddData(const char* name, type_code type, const void* data,
                           ssize_t numBytes, bool fixedSize, int32) {
  // Must precede the cast to size_t, which would turn -1 into a huge size. Number types are taken
  // in host order, and the unnamed last parameter has no effect.
  if (numBytes < 0) return B_BAD_VALUE;
  return _Add(name, type, data, (size_t)numBytes, fixedSize);
}

status_t BMessage::AddString(const char* name, const char* string) {
  if (string == NULL) return B_BAD_VALUE;
  // The NUL is stored as part of the item, so "abc" takes 4 bytes.
  return _Add(name, B_STRING_TYPE, string, strlen(string) + 1, false);
}

status_t BMessage::AddString(const char* name, const std::string& string) {
  // Goes through c_str, so a string with an embedded NUL is stored up to that NUL.
  return AddString(name, string.c_str());
}

// Generates adders, finders and replacers that store the value's raw bytes. sizeof(Type) has to
// equal _FixedSize(Code), otherwise _CheckItem refuses every add: BPoint must be 8 bytes and BRect
// 16. AddInt32, for example, becomes _Add(name, B_INT32_TYPE, &value, 4, true).
#define _KELVARA_FIXED_ACCESSORS(Name, Type, Code)                                    \
  status_t BMessage::Add##Name(const char* name, Type value) {                       \
    return _Add(name, Code, &value, sizeof(value), true);                            \
  }                                                                                  \
  status_t BMessage::Find##Name(const char* name, Type* value) const {               \
    return _FindFixed(name, Code, 0, value);                                         \
  }                                                                                  \
  status_t BMessage::Find##Name(const char* name, int32 index, Type* value) const {  \
    return _FindFixed(name, Code, index, value);                                     \
  }                                                                                  \
  status_t BMessage::Replace##Name(const char* name, Type value) {                   \
    return _Replace(name, Code, 0, &value, sizeof(value));                           \
  }                                                                                  \
  status_t BMessage::Replace##Name(const char* name, int32 index, Type value) {      \
    return _Replace(name, Code, index, &value, sizeof(value));                       \
  }

// Writes the value only on success; the Get methods depend on this to keep their default. The size
// comparison guards the memcpy, which would otherwise read past a shorter item.
template <typename T>
status_t BMessage::_FindFixed(const char* name, type_code type, int32 index, T* value) const {
  if (value == NULL) return B_BAD_VALUE;
  status_t err;
  const std::string* item = _FindItem(name, type, index, &err);
  if (item == NULL) return err;
  if (item->size() != sizeof(T)) return B_BAD_VALUE;
  memcpy(static_cast<void*>(value), item->data(), sizeof(T));
  return B_OK;
}

_KELVARA_FIXED_ACCESSORS(Int8, int8, B_INT8_TYPE)
_KELVARA_FIXED_ACCESSORS(UInt8, uint8, B_UINT8_TYPE)
_KELVARA_FIXED_ACCESSORS(Int16, int16, B_INT16_TYPE)
_KELVARA_FIXED_ACCESSORS(UInt16, uint16, B_UINT16_TYPE)
_KELVARA_FIXED_ACCESSORS(Int32, int32, B_INT32_TYPE)
_KELVARA_FIXED_ACCESSORS(UInt32, uint32, B_UINT32_TYPE)
_KELVARA_FIXED_ACCESSORS(Int64, int64, B_INT64_TYPE)
_KELVARA_FIXED_ACCESSORS(UInt64, uint64, B_UINT64_TYPE)
_KELVARA_FIXED_ACCESSORS(Float, float, B_FLOAT_TYPE)
_KELVARA_FIXED_ACCESSORS(Double, double, B_DOUBLE_TYPE)
_KELVARA_FIXED_ACCESSORS(Point, BPoint, B_POINT_TYPE)
_KELVARA_FIXED_ACCESSORS(Rect, BRect, B_RECT_TYPE)

#undef _KELVARA_FIXED_ACCESSORS

// Bools are one byte, whatever sizeof(bool) is; any non-zero byte reads as true.
status_t BMessage::AddBool(const char* name, bool value) {
  uint8 b = value ? 1 : 0;
  return _Add(name, B_BOOL_TYPE, &b, 1, true);
}

status_t BMessage::FindBool(const char* name, bool* value) const {
  return FindBool(name, 0, value);
}

status_t BMessage::FindBool(const char* name, int32 index, bool* value) const {
  if (value == NULL) return B_BAD_VALUE;
  uint8 b = 0;
  status_t err = _FindFixed(name, B_BOOL_TYPE, index, &b);
  // Goes through a uint8 because copying an arbitrary byte straight into a bool could produce an
  // invalid value.
  if (err == B_OK) *value = b != 0;
  return err;
}

status_t BMessage::ReplaceBool(const char* name, bool value) { return ReplaceBool(name, 0, value); }

status_t BMessage::ReplaceBool(const char* name, int32 index, bool value) {
  uint8 b = value ? 1 : 0;
  return _Replace(name, B_BOOL_TYPE, index, &b, 1);
}

status_t BMessage::AddPointer(const char* name, const void* pointer) {
  // The address of the parameter is passed, so the item holds the pointer itself and not what it
  // points to. The message does not own the target, which must outlive any use of the pointer
  // found later.
  return _Add(name, B_POINTER_TYPE, &pointer, sizeof(pointer), true);
}

status_t BMessage::FindPointer(const char* name, void** pointer) const {
  return _FindFixed(name, B_POINTER_TYPE, 0, pointer);
}

status_t BMessage::FindPointer(const char* name, int32 index, void** pointer) const {
  return _FindFixed(name, B_POINTER_TYPE, index, pointer);
}

status_t BMessage::ReplacePointer(const char* name, const void* pointer) {
  return _Replace(name, B_POINTER_TYPE, 0, &pointer, sizeof(pointer));
}

status_t BMessage::ReplacePointer(const char* name, int32 index, const void* pointer) {
  return _Replace(name, B_POINTER_TYPE, index, &pointer, sizeof(pointer));
}

// Flattens a message `height` levels deep for nesting; refuses one that would nest too deep.
static status_t _NestedBytes(const BMessage* message, int32 height, std::string* bytes) {
  if (message == NULL) return B_BAD_VALUE;
  // Nesting adds one level on top of the message's own height. This is the same limit that
  // _CheckItem applies from level 1, but found before any bytes are written.
  if (height + 1 > B_MESSAGE_MAX_NESTING) return B_BAD_VALUE;
  // Nested messages stay in this process, so their pointer fields ("be:originator-data"
  // of a drag lists rows by pointer) are kept.
  if (_BMessageWriter::Size(*message, true) > B_MESSAGE_MAX_FLATTENED_SIZE) return B_BAD_VALUE;
  try {
    return _BMessageWriter::Write(*message, bytes, true);
  } catch (const std::bad_alloc&) {
    return B_NO_MEMORY;
  }
}

status_t BMessage::AddMessage(const char* name, const BMessage* message) {
  if (message == NULL) return B_BAD_VALUE;
  std::string bytes;
  // The nested message is flattened before this one changes, so a message can be added to itself.
  // What is stored is a snapshot: later changes to the argument do not reach it.
  status_t err = _NestedBytes(message, message->_Level(), &bytes);
  if (err != B_OK) return err;
  return _Add(name, B_MESSAGE_TYPE, bytes.data(), bytes.size(), false);
}

status_t BMessage::FindMessage(const char* name, BMessage* message) const {
  return FindMessage(name, 0, message);
}

status_t BMessage::FindMessage(const char* name, int32 index, BMessage* message) const {
  if (message == NULL) return B_BAD_VALUE;
  status_t err;
  const std::string* item = _FindItem(name, B_MESSAGE_TYPE, index, &err);
  if (item == NULL) return err;
  BMessage result;
  // Reads with pointers enabled, so pointer fields put in with AddMessage come back. The caller
  // gets a separate copy; changes to it need ReplaceMessage to take effect here.
  err = _BMessageReader::Parse(item->data(), item->size(), 1, &result, NULL, NULL, true);
  if (err != B_OK) return err;
  // Just what and the fields are taken over, after the parse has succeeded; on an error the
  // caller's message keeps its contents, and its delivery state stays in either case.
  message->what = result.what;
  message->fFields.swap(result.fFields);
  return B_OK;
}

status_t BMessage::ReplaceMessage(const char* name, const BMessage* message) {
  return ReplaceMessage(name, 0, message);
}

status_t BMessage::ReplaceMessage(const char* name, int32 index, const BMessage* message) {
  if (message == NULL) return B_BAD_VALUE;
  std::string bytes;
  status_t err = _NestedBytes(message, message->_Level(), &bytes);
  if (err != B_OK) return err;
  // The new bytes may differ in length from the old ones. The item must already exist, since
  // _Replace does not add one.
  return _Replace(name, B_MESSAGE_TYPE, index, bytes.data(), bytes.size());
}

status_t BMessage::AddRef(const char* name, const entry_ref* ref) {
  if (ref == NULL) return B_BAD_VALUE;
  // _CheckItem knows no fixed size for refs and does not look inside them, so the layout is
  // verified when _RefFromBytes reads the item.
  std::string bytes = _RefToBytes(*ref);
  return _Add(name, B_REF_TYPE, bytes.data(), bytes.size(), false);
}

status_t BMessage::FindRef(const char* name, entry_ref* ref) const { return FindRef(name, 0, ref); }

status_t BMessage::FindRef(const char* name, int32 index, entry_ref* ref) const {
  if (ref == NULL) return B_BAD_VALUE;
  status_t err;
  const std::string* item = _FindItem(name, B_REF_TYPE, index, &err);
  if (item == NULL) return err;
  return _RefFromBytes(*item, ref);
}

status_t BMessage::ReplaceRef(const char* name, const entry_ref* ref) {
  return ReplaceRef(name, 0, ref);
}

status_t BMessage::ReplaceRef(const char* name, int32 index, const entry_ref* ref) {
  if (ref == NULL) return B_BAD_VALUE;
  std::string bytes = _RefToBytes(*ref);
  return _Replace(name, B_REF_TYPE, index, bytes.data(), bytes.size());
}

// --- Strings ------------------------------------------------------------------------------

status_t BMessage::FindString(const char* name, const char** string) const {
  return FindString(name, 0, string);
}

// The string belongs to the message and must not be freed. Replacing or removing the item ends its
// validity, and adding to the same field can too, because the items may move in memory. Callers
// who keep the text longer should use the std::string version, which copies it.
status_t BMessage::FindString(const char* name, int32 index, const char** string) const {
  if (string == NULL) return B_BAD_VALUE;
  status_t err;
  const std::string* item = _FindItem(name, B_STRING_TYPE, index, &err);
  if (item == NULL) return err;
  *string = item->c_str();
  return B_OK;
}

status_t BMessage::FindString(const char* name, std::string* string) const {
  return FindString(name, 0, string);
}

status_t BMessage::FindString(const char* name, int32 index, std::string* string) const {
  if (string == NULL) return B_BAD_VALUE;
  const char* s = NULL;
  status_t err = FindString(name, index, &s);
  // Copies up to the first NUL, and leaves the caller's string alone if nothing was found.
  if (err == B_OK) string->assign(s);
  return err;
}

status_t BMessage::ReplaceString(const char* name, const char* string) {
  return ReplaceString(name, 0, string);
}

status_t BMessage::ReplaceString(const char* name, int32 index, const char* string) {
  if (string == NULL) return B_BAD_VALUE;
  return _Replace(name, B_STRING_TYPE, index, string, strlen(string) + 1);
}

status_t BMessage::ReplaceString(const char* name, const std::string& string) {
  return ReplaceString(name, 0, string.c_str());
}

status_t BMessage::ReplaceString(const char* name, int32 index, const std::string& string) {
  return ReplaceString(name, index, string.c_str());
}

// --- Data -----------------------------------------------------------------------------------

status_t BMessage::FindData(const char* name, type_code type, const void** data,
                            ssize_t* numBytes) const {
  return FindData(name, type, 0, data, numBytes);
}

// Hands out the item as it is stored: numbers in host order, strings with their NUL (so "abc"
// reports 4 bytes), nested messages in flattened form. The pointer has the same limited lifetime
// as one from FindString.
status_t BMessage::FindData(const char* name, type_code type, int32 index, const void** data,
                            ssize_t* numBytes) const {
  if (data == NULL) return B_BAD_VALUE;
  status_t err;
  const std::string* item = _FindItem(name, type, index, &err);
  if (item == NULL) return err;
  *data = item->data();
  if (numBytes != NULL) *numBytes = (ssize_t)item->size();
  return B_OK;
}

status_t BMessage::_Replace(const char* name, type_code type, int32 index, const void* data,
                            size_t size) {
  // The new bytes are vetted before the lookup, so invalid data is reported even when the field is
  // missing. The item is overwritten in place; its index and the field's fixed-size flag stay.
  status_t err = _CheckItem(type, static_cast<const char*>(data), size, 1, NULL);
  if (err != B_OK) return err;
  const std::string* found = _FindItem(name, type, index, &err);
  if (found == NULL) return err;
  try {
    // _FindItem is const and returns a const item, but this method is not, so the item it points
    // to may be modified.
    const_cast<std::string*>(found)->assign(static_cast<const char*>(data), size);
  } catch (const std::bad_alloc&) {
    return B_NO_MEMORY;
  }
  return B_OK;
}

status_t BMessage::ReplaceData(const char* name, type_code type, const void* data,
                               ssize_t numBytes) {
  return ReplaceData(name, type, 0, data, numBytes);
}

status_t BMessage::ReplaceData(const char* name, type_code type, int32 index, const void* data,
                               ssize_t numBytes) {
  // As in AddData, a negative size must be caught before the conversion to an unsigned one.
  if (numBytes < 0) return B_BAD_VALUE;
  return _Replace(name, type, index, data, (size_t)numBytes);
}

// --- Has / Get ------------------------------------------------------------------------------

bool BMessage::HasData(const char* name, type_code type, int32 index) const {
  status_t err;
  // The reason for a miss is discarded: a missing field, another type and an index out of range
  // all give false. With B_ANY_TYPE this asks whether the field has an item at that index.
  return _FindItem(name, type, index, &err) != NULL;
}

bool BMessage::HasString(const char* n, int32 i) const { return HasData(n, B_STRING_TYPE, i); }
bool BMessage::HasInt8(const char* n, int32 i) const { return HasData(n, B_INT8_TYPE, i); }
bool BMessage::HasInt16(const char* n, int32 i) const { return HasData(n, B_INT16_TYPE, i); }
bool BMessage::HasInt32(const char* n, int32 i) const { return HasData(n, B_INT32_TYPE, i); }
bool BMessage::HasInt64(const char* n, int32 i) const { return HasData(n, B_INT64_TYPE, i); }
bool BMessage::HasBool(const char* n, int32 i) const { return HasData(n, B_BOOL_TYPE, i); }
bool BMessage::HasFloat(const char* n, int32 i) const { return HasData(n, B_FLOAT_TYPE, i); }
bool BMessage::HasDouble(const char* n, int32 i) const { return HasData(n, B_DOUBLE_TYPE, i); }
bool BMessage::HasPoint(const char* n, int32 i) const { return HasData(n, B_POINT_TYPE, i); }
bool BMessage::HasRect(const char* n, int32 i) const { return HasData(n, B_RECT_TYPE, i); }
bool BMessage::HasPointer(const char* n, int32 i) const { return HasData(n, B_POINTER_TYPE, i); }
bool BMessage::HasMessage(const char* n, int32 i) const { return HasData(n, B_MESSAGE_TYPE, i); }
bool BMessage::HasRef(const char* n, int32 i) const { return HasData(n, B_REF_TYPE, i); }
bool BMessage::HasMessenger(const char* n, int32 i) const {
  return HasData(n, B_MESSENGER_TYPE, i);
}

const char* BMessage::GetString(const char* name, const char* defaultValue) const {
  const char* s = NULL;
  // A stored empty string is returned as such and does not trigger the default. The result is
  // either the caller's own pointer or one into the message, with the lifetime described at
  // FindString.
  return FindString(name, &s) == B_OK ? s : defaultValue;
}

int32 BMessage::GetInt32(const char* name, int32 defaultValue) const {
  int32 v = defaultValue;
  // The status can be ignored because v is written on success alone. Types are not converted: an
  // int64 field read through GetInt32 gives the default, even if its value would fit.
  FindInt32(name, &v);
  return v;
}

int64 BMessage::GetInt64(const char* name, int64 defaultValue) const {
  int64 v = defaultValue;
  FindInt64(name, &v);
  return v;
}

bool BMessage::GetBool(const char* name, bool defaultValue) const {
  bool v = defaultValue;
  FindBool(name, &v);
  return v;
}

float BMessage::GetFloat(const char* name, float defaultValue) const {
  float v = defaultValue;
  // The same holds between float and double: a field added with AddDouble yields the default here.
  FindFloat(name, &v);
  return v;
}

double BMessage::GetDouble(const char* name, double defaultValue) const {
  double v = defaultValue;
  FindDouble(name, &v);
  return v;
}
