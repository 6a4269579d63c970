/*
 * Tests messages against filters that can be nested, saved into a Message archive and restored
 * from one. Value filters look up one item of a named field and do not match when it cannot be
 * found; the combining filters count how many children match. Saving and restoring run the base
 * class step first, which writes or checks the type code, and values equal to a default are mostly
 * left out and filled in again on reading. Children travel as "kid" messages and are rebuilt
 * through the process-wide factory, with a per-thread count limiting the nesting.
 */
#include "narwen/regex/QueryFilter.h"

#include <new>
#include <string.h>

#include "narwen/regex/QueryFilterFactory.h"
#include "narwen/regex/StringMatcher.h"
#include "narwen/system/FailureReports.h"

namespace narwen {

// The archive level being restored on this thread (the top archive is level 1). Filter trees
// from outside are rebuilt recursively, so their depth is bounded before the stack is.
static thread_local uint32 _archiveDepth = 0;

namespace {
// Counts a level for as long as it lives, so every early return of a SetFromArchive restores the
// count. A top filter raises it from 0 to 1, and a nested one restored within that call raises it
// to 2.
class ArchiveDepthGuard {
 public:
  ArchiveDepthGuard() { _archiveDepth++; }
  ~ArchiveDepthGuard() { _archiveDepth--; }
  // Whether one more level of child archives may still be read.
  bool MayDescend() const { return _archiveDepth < MAX_QUERY_FILTER_ARCHIVE_DEPTH; }
};
}  // namespace

// Rebuilds a child filter from its archive with the process-wide factory.
static Ref<QueryFilter> _RestoreChild(const Message &childArchive) {
  // Without a factory the result is a null reference, which the callers report as a failed
  // restore.
  Ref<QueryFilterFactory> f = GetGlobalQueryFilterFactory();
  return f() ? f()->CreateQueryFilter(childArchive) : Ref<QueryFilter>();
}

// Saves a child into a new pooled archive and adds that under "kid".
static status_t _SaveChild(const QueryFilter &child, Message &archive) {
  // The child is written completely before it is added, so a child that fails to save leaves no
  // half-filled "kid" behind.
  Ref<Message> sub = GetMessageFromPool(0);
  if (sub() == NULL) return B_ERROR;
  if (child.SaveToArchive(*sub()) != B_OK) return B_ERROR;
  return archive.AddMessage("kid", sub);
}

// ---- QueryFilter ----

status_t QueryFilter::SaveToArchive(Message &archive) const {
  // The type code is what SetFromArchive later checks, so subclasses must call this before or
  // along with writing their own fields.
  archive.what = TypeCode();
  return B_OK;
}

status_t QueryFilter::SetFromArchive(const Message &archive) {
  return AcceptsTypeCode(archive.what) ? B_OK : B_ERROR;
}

// ---- WhatCodeQueryFilter ----

status_t WhatCodeQueryFilter::SaveToArchive(Message &archive) const {
  if (QueryFilter::SaveToArchive(archive) != B_OK) return B_ERROR;
  if (archive.AddInt32("min", (int32)_minWhatCode) != B_OK) return B_ERROR;
  // A range of a single code stores just "min"; SetFromArchive then takes the maximum from the
  // minimum. The casts to int32 and back keep the bits of codes above 0x7FFFFFFF.
  if (_maxWhatCode != _minWhatCode && archive.AddInt32("max", (int32)_maxWhatCode) != B_OK) return B_ERROR;
  return B_OK;
}

status_t WhatCodeQueryFilter::SetFromArchive(const Message &archive) {
  if (QueryFilter::SetFromArchive(archive) != B_OK) return B_ERROR;
  int32 minW, maxW;
  if (archive.FindInt32("min", &minW) != B_OK) return B_ERROR;
  if (archive.FindInt32("max", &maxW) != B_OK) maxW = minW;
  _minWhatCode = (uint32)minW;
  _maxWhatCode = (uint32)maxW;
  return B_OK;
}

// Both ends belong to the range, so 5 to 7 accepts 5, 6 and 7. A minimum above the maximum accepts
// nothing.
bool WhatCodeQueryFilter::Matches(const Message &msg, const DataNode *) const {
  return msg.what >= _minWhatCode && msg.what <= _maxWhatCode;
}

// ---- ValueQueryFilter ----

status_t ValueQueryFilter::SaveToArchive(Message &archive) const {
  if (QueryFilter::SaveToArchive(archive) != B_OK) return B_ERROR;
  if (archive.AddString("fn", _fieldName) != B_OK) return B_ERROR;
  // Index 0 is the default and is left out; SetFromArchive reads a missing "idx" as 0.
  if (_index != 0 && archive.AddInt32("idx", (int32)_index) != B_OK) return B_ERROR;
  return B_OK;
}

status_t ValueQueryFilter::SetFromArchive(const Message &archive) {
  if (QueryFilter::SetFromArchive(archive) != B_OK) return B_ERROR;
  // Read into a local first, so a missing "fn" leaves the current field name and index as they
  // were.
  String fn;
  if (archive.FindString("fn", fn) != B_OK) return B_ERROR;
  int32 idx;
  if (archive.FindInt32("idx", &idx) != B_OK) idx = 0;
  _fieldName.SwapContents(fn);
  _index = (uint32)idx;
  return B_OK;
}

// ---- ValueExistsQueryFilter ----

status_t ValueExistsQueryFilter::SaveToArchive(Message &archive) const {
  if (ValueQueryFilter::SaveToArchive(archive) != B_OK) return B_ERROR;
  // A missing "type" is restored as B_ANY_TYPE, so that default need not be written.
  if (_typeCode != B_ANY_TYPE && archive.AddInt32("type", (int32)_typeCode) != B_OK) return B_ERROR;
  return B_OK;
}

status_t ValueExistsQueryFilter::SetFromArchive(const Message &archive) {
  if (ValueQueryFilter::SetFromArchive(archive) != B_OK) return B_ERROR;
  int32 tc;
  if (archive.FindInt32("type", &tc) != B_OK) tc = (int32)B_ANY_TYPE;
  _typeCode = (uint32)tc;
  return B_OK;
}

bool ValueExistsQueryFilter::Matches(const Message &msg, const DataNode *) const {
  const void *junk;
  // Only the status counts: the item's address goes into junk and its size is not asked for.
  return msg.FindData(GetFieldName(), _typeCode, GetIndex(), &junk, NULL) == B_OK;
}

// ---- NumericQueryFilter ----

static status_t _AddValue(Message &m, const char *n, bool v) { return m.AddBool(n, v); }
// These overloads let the one SaveToArchive template store a value under its own type; the
// _FindValue overloads below read it back the same way.
static status_t _AddValue(Message &m, const char *n, double v) { return m.AddDouble(n, v); }
static status_t _AddValue(Message &m, const char *n, float v) { return m.AddFloat(n, v); }
static status_t _AddValue(Message &m, const char *n, int64 v) { return m.AddInt64(n, v); }
static status_t _AddValue(Message &m, const char *n, int32 v) { return m.AddInt32(n, v); }
static status_t _AddValue(Message &m, const char *n, int16 v) { return m.AddInt16(n, v); }
static status_t _AddValue(Message &m, const char *n, int8 v) { return m.AddInt8(n, v); }
static status_t _AddValue(Message &m, const char *n, const Point &v) { return m.AddPoint(n, v); }
static status_t _AddValue(Message &m, const char *n, const Rect &v) { return m.AddRect(n, v); }

// The type of the output argument picks the typed find call, so a filter looks for its own type
// and there is no conversion between number widths here.
static status_t _FindValue(const Message &m, const String &n, uint32 i, bool &v) { return m.FindBool(n, i, &v); }
static status_t _FindValue(const Message &m, const String &n, uint32 i, double &v) { return m.FindDouble(n, i, &v); }
static status_t _FindValue(const Message &m, const String &n, uint32 i, float &v) { return m.FindFloat(n, i, &v); }
static status_t _FindValue(const Message &m, const String &n, uint32 i, int64 &v) { return m.FindInt64(n, i, &v); }
static status_t _FindValue(const Message &m, const String &n, uint32 i, int32 &v) { return m.FindInt32(n, i, &v); }
static status_t _FindValue(const Message &m, const String &n, uint32 i, int16 &v) { return m.FindInt16(n, i, &v); }
static status_t _FindValue(const Message &m, const String &n, uint32 i, int8 &v) { return m.FindInt8(n, i, &v); }
static status_t _FindValue(const Message &m, const String &n, uint32 i, Point &v) { return m.FindPoint(n, i, v); }
static status_t _FindValue(const Message &m, const String &n, uint32 i, Rect &v) { return m.FindRect(n, i, v); }

// An operator code outside the six cases matches nothing, which matters because restored codes are
// not checked. With a NaN on either side, only NQF_OP_NOT_EQUAL_TO holds.
template <class T>
static bool _CompareScalar(const T &item, const T &value, uint8 op) {
  switch (op) {
    case NQF_OP_EQUAL_TO: return item == value;
    case NQF_OP_LESS_THAN: return item < value;
    case NQF_OP_GREATER_THAN: return item > value;
    case NQF_OP_LESS_OR_EQUAL_TO: return item <= value;
    case NQF_OP_GREATER_OR_EQUAL_TO: return item >= value;
    case NQF_OP_NOT_EQUAL_TO: return item != value;
    default: return false;
  }
}

// Component-wise comparison of points and rectangles: the first component that is smaller or
// greater decides < and >; equal or unordered components are passed over.
template <int N>
static bool _CompareTuple(const Tuple<N, float> &item, const Tuple<N, float> &value, uint8 op) {
  // Equality looks at all components, while order stops at the first that differs: (1, 5) against
  // (2, 3) is less because 1 < 2, and the 5 is never compared with the 3.
  bool equal = true, less = false, greater = false;
  for (int i = 0; i < N; i++) {
    if (!(item[i] == value[i])) equal = false;
  }
  for (int i = 0; i < N; i++) {
    if (item[i] < value[i]) { less = true; break; }
    if (item[i] > value[i]) { greater = true; break; }
  }
  // "Less or equal" is built as not greater and "greater or equal" as not less. Tuples that differ
  // only by a NaN component therefore pass both, and also "not equal", unlike a single float.
  switch (op) {
    case NQF_OP_EQUAL_TO: return equal;
    case NQF_OP_LESS_THAN: return less;
    case NQF_OP_GREATER_THAN: return greater;
    case NQF_OP_LESS_OR_EQUAL_TO: return !greater;
    case NQF_OP_GREATER_OR_EQUAL_TO: return !less;
    case NQF_OP_NOT_EQUAL_TO: return !equal;
    default: return false;
  }
}

// Compared as the numbers 0 and 1, so false is less than true.
static bool _Compare(bool a, bool b, uint8 op) { return _CompareScalar<uint8>((uint8)a, (uint8)b, op); }
static bool _Compare(double a, double b, uint8 op) { return _CompareScalar(a, b, op); }
static bool _Compare(float a, float b, uint8 op) { return _CompareScalar(a, b, op); }
static bool _Compare(int64 a, int64 b, uint8 op) { return _CompareScalar(a, b, op); }
static bool _Compare(int32 a, int32 b, uint8 op) { return _CompareScalar(a, b, op); }
static bool _Compare(int16 a, int16 b, uint8 op) { return _CompareScalar(a, b, op); }
static bool _Compare(int8 a, int8 b, uint8 op) { return _CompareScalar(a, b, op); }
// Points and rectangles need the tuple comparison with 2 and 4 components; the scalar one is used
// for the plain number types.
static bool _Compare(const Point &a, const Point &b, uint8 op) { return _CompareTuple<2>(a, b, op); }
static bool _Compare(const Rect &a, const Rect &b, uint8 op) { return _CompareTuple<4>(a, b, op); }

// "val" is written even when it is zero, since SetFromArchive has no default for it and fails
// without one.
template <class T, uint32 DataTypeCode, uint32 FilterTypeCode>
status_t NumericQueryFilter<T, DataTypeCode, FilterTypeCode>::SaveToArchive(Message &archive) const {
  if (ValueQueryFilter::SaveToArchive(archive) != B_OK) return B_ERROR;
  if (archive.AddInt8("op", (int8)_op) != B_OK) return B_ERROR;
  return _AddValue(archive, "val", _value);
}

// The operator and value change only once both have been found. The base class has by then
// replaced the field name and index, so after a failure the filter can hold a mix of old and new
// settings.
template <class T, uint32 DataTypeCode, uint32 FilterTypeCode>
status_t NumericQueryFilter<T, DataTypeCode, FilterTypeCode>::SetFromArchive(const Message &archive) {
  if (ValueQueryFilter::SetFromArchive(archive) != B_OK) return B_ERROR;
  int8 op;
  if (archive.FindInt8("op", &op) != B_OK) return B_ERROR;
  T v;
  if (_FindValue(archive, "val", 0, v) != B_OK) return B_ERROR;  // only a "val" of type T
  _op = (uint8)op;
  _value = v;
  return B_OK;
}

template <class T, uint32 DataTypeCode, uint32 FilterTypeCode>
bool NumericQueryFilter<T, DataTypeCode, FilterTypeCode>::Matches(const Message &msg,
                                                                  const DataNode *) const {
  T item;
  // A missing item, or one that is not of type T, fails every operator, including
  // NQF_OP_NOT_EQUAL_TO.
  if (_FindValue(msg, GetFieldName(), GetIndex(), item) != B_OK) return false;
  return _Compare(item, _value, _op);
}

// The template bodies are in this source file, so other sources can link only against the types
// instantiated here. A further type needs a line here and its own _AddValue, _FindValue and
// _Compare overloads.
template class NumericQueryFilter<bool, B_BOOL_TYPE, QUERY_FILTER_TYPE_BOOL>;
template class NumericQueryFilter<double, B_DOUBLE_TYPE, QUERY_FILTER_TYPE_DOUBLE>;
template class NumericQueryFilter<float, B_FLOAT_TYPE, QUERY_FILTER_TYPE_FLOAT>;
template class NumericQueryFilter<int64, B_INT64_TYPE, QUERY_FILTER_TYPE_INT64>;
template class NumericQueryFilter<int32, B_INT32_TYPE, QUERY_FILTER_TYPE_INT32>;
template class NumericQueryFilter<int16, B_INT16_TYPE, QUERY_FILTER_TYPE_INT16>;
template class NumericQueryFilter<int8, B_INT8_TYPE, QUERY_FILTER_TYPE_INT8>;
template class NumericQueryFilter<Point, B_POINT_TYPE, QUERY_FILTER_TYPE_POINT>;
template class NumericQueryFilter<Rect, B_RECT_TYPE, QUERY_FILTER_TYPE_RECT>;

// ---- StringQueryFilter ----

StringQueryFilter::~StringQueryFilter() { FreeMatcher(); }

// Drops the compiled pattern; DoMatch builds a new one when it next needs it. The pointer must be
// nulled because DoMatch and the destructor both go by it.
void StringQueryFilter::FreeMatcher() const {
  delete _matcher;
  _matcher = NULL;
}

void StringQueryFilter::SetOperator(uint8 op) {
  // Setting the same operator again keeps the compiled matcher. A real change has to drop it,
  // since the operator decides between wildcard and regex syntax.
  if (op != _op) {
    _op = op;
    FreeMatcher();
  }
}

void StringQueryFilter::SetValue(const String &value) {
  // Equal lengths are established first, so memcmp stays within both texts. An unchanged value
  // keeps the compiled matcher.
  if (value.Length() != _value.Length() || memcmp(value.Cstr(), _value.Cstr(), _value.Length()) != 0) {
    _value = value;
    FreeMatcher();
  }
}

status_t StringQueryFilter::SaveToArchive(Message &archive) const {
  if (ValueQueryFilter::SaveToArchive(archive) != B_OK) return B_ERROR;
  if (archive.AddString("val", _value) != B_OK) return B_ERROR;
  return archive.AddInt8("op", (int8)_op);
}

status_t StringQueryFilter::SetFromArchive(const Message &archive) {
  // Done before anything can fail: a matcher compiled from the old pattern must not survive new
  // settings. If the restore fails, the only cost is compiling again.
  FreeMatcher();
  if (ValueQueryFilter::SetFromArchive(archive) != B_OK) return B_ERROR;
  String v;
  int8 op;
  if (archive.FindString("val", v) != B_OK) return B_ERROR;
  if (archive.FindInt8("op", &op) != B_OK) return B_ERROR;
  _value.SwapContents(v);
  _op = (uint8)op;
  return B_OK;
}

// Compiles the pattern on first use and keeps it for later messages, so only the first match pays
// for it. When memory runs out the string counts as not matching, and as _matcher is still null
// the next call tries again.
bool StringQueryFilter::DoMatch(const String &s) const {
  if (_matcher == NULL) {
    switch (_op) {
      case SQF_OP_SIMPLE_WILDCARD_MATCH:
        // The second argument selects the syntax: true for simple wildcards, false below for a
        // regular expression.
        _matcher = new (std::nothrow) StringMatcher(_value, true);
        if (_matcher == NULL) {
          NARWEN_WARN_OUT_OF_MEMORY_AT("../narwen/regex/QueryFilter", 259);
          return false;
        }
        break;
      case SQF_OP_REGEX_MATCH:
        _matcher = new (std::nothrow) StringMatcher(_value, false);
        if (_matcher == NULL) {
          NARWEN_WARN_OUT_OF_MEMORY_AT("../narwen/regex/QueryFilter", 264);
          return false;
        }
        break;
      default:
        return false;
    }
  }
  return _matcher->Match(s.Cstr());
}

// Returns false for a missing string whatever the operator is. Otherwise the case-insensitive
// operators are turned into their plain counterparts on lower-cased copies, so a single switch
// serves both groups.
bool StringQueryFilter::Matches(const Message &msg, const DataNode *) const {
  const char *sp;
  if (msg.FindString(GetFieldName(), GetIndex(), &sp) != B_OK) return false;

  uint8 op = _op;
  // Declared out here because s and v may point into them until the end of the method.
  String lowS, lowV;
  const char *s = sp, *v = _value.Cstr();
  if (op >= SQF_OP_EQUAL_TO_IGNORECASE && op <= SQF_OP_SUBSTRING_OF_IGNORECASE) {
    lowS = String(sp).ToLowerCase();
    lowV = _value.ToLowerCase();
    s = lowS.Cstr();
    v = lowV.Cstr();
    // This works only while the plain operators start at 0 with SQF_OP_EQUAL_TO and both groups
    // have the same order. A new operator has to be added to both at the same place.
    op -= SQF_OP_EQUAL_TO_IGNORECASE;
  }
  const size_t sLen = strlen(s), vLen = strlen(v);
  switch (op) {
    case SQF_OP_EQUAL_TO: return sLen == vLen && strcmp(s, v) == 0;
    case SQF_OP_LESS_THAN: return strcmp(s, v) < 0;
    case SQF_OP_GREATER_THAN: return strcmp(s, v) > 0;
    case SQF_OP_LESS_OR_EQUAL_TO: return strcmp(s, v) <= 0;
    case SQF_OP_GREATER_OR_EQUAL_TO: return strcmp(s, v) >= 0;
    case SQF_OP_NOT_EQUAL_TO: return !(sLen == vLen && strcmp(s, v) == 0);
    case SQF_OP_STARTS_WITH: return vLen <= sLen && memcmp(s, v, vLen) == 0;
    // The length test must come first, or the start address could lie before the text. For
    // "report.txt" and ".txt" the comparison starts at 10 - 4 = 6.
    case SQF_OP_ENDS_WITH: return vLen <= sLen && memcmp(s + sLen - vLen, v, vLen) == 0;
    // An empty string contains nothing, not even an empty value, while a non-empty string contains
    // the empty value because strstr then finds it at the start.
    case SQF_OP_CONTAINS: return sLen > 0 && strstr(s, v) != NULL;
    // From here the roles are reversed: the message's string is looked for in the filter's value.
    // The item "ab" is the start of the value "abc".
    case SQF_OP_START_OF: return sLen <= vLen && memcmp(v, s, sLen) == 0;
    case SQF_OP_END_OF: return sLen <= vLen && memcmp(v + vLen - sLen, s, sLen) == 0;
    case SQF_OP_SUBSTRING_OF: return vLen > 0 && strstr(v, s) != NULL;
    case SQF_OP_SIMPLE_WILDCARD_MATCH:
    case SQF_OP_REGEX_MATCH:
      // Patterns are given the text as it stands in the message, never a lower-cased copy.
      return DoMatch(String(sp));
    default: return false;
  }
}

// ---- RawDataQueryFilter ----

const uint8 *RawDataQueryFilter::Memmem(const uint8 *searchIn, uint32 searchInLen,
                                        const uint8 *lookFor, uint32 lookForLen) {
  // An empty search is found at the very start, so the result is non-null only if searchIn is.
  // Matches relies on this and passes a real address even for an empty value.
  if (lookForLen == 0) return searchIn;
  if (lookForLen > searchInLen) return NULL;
  // The last start tried is searchInLen - lookForLen: with 5 bytes and 2 to look for, i runs from
  // 0 to 3.
  for (uint32 i = 0; i + lookForLen <= searchInLen; i++)
    if (memcmp(searchIn + i, lookFor, lookForLen) == 0) return searchIn + i;
  return NULL;
}

status_t RawDataQueryFilter::SaveToArchive(Message &archive) const {
  if (ValueQueryFilter::SaveToArchive(archive) != B_OK) return B_ERROR;
  if (archive.AddInt8("op", (int8)_op) != B_OK) return B_ERROR;
  if (_typeCode != B_ANY_TYPE && archive.AddInt32("type", (int32)_typeCode) != B_OK) return B_ERROR;
  // An empty buffer is left out like an absent one; Matches treats both as a value of no bytes.
  if (_value() && _value()->GetNumBytes() > 0 &&
      archive.AddData("val", B_RAW_TYPE, _value()->GetBuffer(), _value()->GetNumBytes()) != B_OK)
    return B_ERROR;
  return B_OK;
}

status_t RawDataQueryFilter::SetFromArchive(const Message &archive) {
  if (ValueQueryFilter::SetFromArchive(archive) != B_OK) return B_ERROR;
  int8 op;
  if (archive.FindInt8("op", &op) != B_OK) return B_ERROR;
  int32 tc;
  if (archive.FindInt32("type", &tc) != B_OK) tc = (int32)B_ANY_TYPE;
  _op = (uint8)op;
  _typeCode = (uint32)tc;
  // Cleared first, because an archive without "val" stands for an empty value and the old bytes
  // must not remain.
  _value.Reset();
  const void *data;
  uint32 numBytes;
  if (archive.FindData("val", B_RAW_TYPE, 0, &data, &numBytes) == B_OK) {
    _value = GetByteBufferFromPool(numBytes, (const uint8 *)data);
    // The archive did hold a value, so going on without a buffer would turn it into an empty one
    // and change what matches.
    if (_value() == NULL) return B_ERROR;
  }
  return B_OK;
}

bool RawDataQueryFilter::Matches(const Message &msg, const DataNode *) const {
  const String &fn = GetFieldName();
  uint32 fieldType;
  if (msg.GetInfo(fn, &fieldType) != B_OK) return false;
  // The field's own type is compared with the wanted one here, and that type then decides how the
  // bytes are obtained.
  if (_typeCode != B_ANY_TYPE && _typeCode != fieldType) return false;

  // Points, rectangles and messages are compared in their flattened form: their in-memory
  // bytes hold pointers and padding and mean nothing to a peer.
  uint8 smallBuf[16];
  // Declared outside the switch, as m points into this buffer until the final comparison.
  Ref<ByteBuffer> flatBuf;
  const uint8 *m = NULL;
  uint32 mLen = 0;
  switch (fieldType) {
    case B_POINT_TYPE: {
      Point p;
      if (msg.FindPoint(fn, GetIndex(), p) != B_OK) return false;
      p.Flatten(smallBuf);
      m = smallBuf;
      mLen = p.FlattenedSize();
    } break;
    case B_RECT_TYPE: {
      Rect r;
      if (msg.FindRect(fn, GetIndex(), r) != B_OK) return false;
      // Four floats of 4 bytes fill the 16 bytes of smallBuf; a larger type would need a larger
      // buffer.
      r.Flatten(smallBuf);
      m = smallBuf;
      mLen = r.FlattenedSize();
    } break;
    case B_MESSAGE_TYPE: {
      Ref<Message> sub;
      if (msg.FindMessage(fn, GetIndex(), sub) != B_OK || sub() == NULL) return false;
      flatBuf = sub()->FlattenToByteBuffer();
      if (flatBuf() == NULL) return false;
      m = flatBuf()->GetBuffer();
      mLen = flatBuf()->GetNumBytes();
    } break;
    case B_POINTER_TYPE:
    case B_TAG_TYPE:
      return false;  // in-memory only: no bytes that could mean anything
    default: {
      const void *d;
      if (msg.FindData(fn, fieldType, GetIndex(), &d, &mLen) != B_OK) return false;
      m = (const uint8 *)d;
    } break;
  }

  // Gives an absent value a valid address for memcmp and Memmem. Without it, looking for an empty
  // item in an absent value would return null and be taken for "not found".
  static const uint8 emptyBytes[1] = {0};
  const uint8 *v = (_value() && _value()->GetBuffer()) ? _value()->GetBuffer() : emptyBytes;
  const uint32 vLen = _value() ? _value()->GetNumBytes() : 0;

  // Orders by the shared bytes first and then by length: "ab" against "abc" agrees in 2 bytes, and
  // 2 < 3 makes it less. A result of 0 therefore means equal bytes and equal length.
  const uint32 common = (mLen < vLen) ? mLen : vLen;
  int cmp = (common > 0) ? memcmp(m, v, common) : 0;
  if (cmp == 0) cmp = (mLen < vLen) ? -1 : ((mLen > vLen) ? 1 : 0);

  switch (_op) {
    case RDQF_OP_EQUAL_TO: return cmp == 0;
    case RDQF_OP_LESS_THAN: return cmp < 0;
    case RDQF_OP_GREATER_THAN: return cmp > 0;
    case RDQF_OP_LESS_OR_EQUAL_TO: return cmp <= 0;
    case RDQF_OP_GREATER_OR_EQUAL_TO: return cmp >= 0;
    case RDQF_OP_NOT_EQUAL_TO: return cmp != 0;
    case RDQF_OP_STARTS_WITH: return vLen <= mLen && memcmp(m, v, vLen) == 0;
    case RDQF_OP_ENDS_WITH: return vLen <= mLen && memcmp(m + mLen - vLen, v, vLen) == 0;
    case RDQF_OP_CONTAINS: return Memmem(m, mLen, v, vLen) != NULL;
    // As with strings, these three look for the message's bytes in the filter's value.
    case RDQF_OP_START_OF: return mLen <= vLen && memcmp(v, m, mLen) == 0;
    case RDQF_OP_END_OF: return mLen <= vLen && memcmp(v + vLen - mLen, m, mLen) == 0;
    case RDQF_OP_SUBSTRING_OF: return Memmem(v, vLen, m, mLen) != NULL;
    default: return false;
  }
}

// ---- MultiQueryFilter and its subclasses ----

status_t MultiQueryFilter::SaveToArchive(Message &archive) const {
  if (QueryFilter::SaveToArchive(archive) != B_OK) return B_ERROR;
  for (uint32 i = 0; i < _children.GetNumItems(); i++) {
    const Ref<QueryFilter> &kid = _children[i];
    // Null children are passed over; the others are added under the same name and keep their
    // order.
    if (kid() && _SaveChild(*kid(), archive) != B_OK) return B_ERROR;
  }
  return B_OK;
}

status_t MultiQueryFilter::SetFromArchive(const Message &archive) {
  if (QueryFilter::SetFromArchive(archive) != B_OK) return B_ERROR;
  // Taken before the children are read, so this filter's own level is counted while they are
  // restored.
  ArchiveDepthGuard depth;
  _children.Clear();
  Ref<Message> sub;
  for (uint32 i = 0; archive.FindMessage("kid", i, sub) == B_OK; i++) {
    // The depth is checked only when there is a child to read, so a filter at the deepest
    // permitted level is still restored if it has none.
    if (!depth.MayDescend() || sub() == NULL) return B_ERROR;
    Ref<QueryFilter> kid = _RestoreChild(*sub());
    // One child that cannot be restored fails the whole filter. Leaving it out would change the
    // result, for example by making an "and" easier to pass.
    if (kid() == NULL || _children.AddTail(kid) != B_OK) return B_ERROR;
  }
  return B_OK;
}

// 0xFFFFFFFF means every child, however many there are, because Matches lowers it to the number of
// children. The value 1 makes an "or".
AndOrQueryFilter::AndOrQueryFilter(const Ref<QueryFilter> &a, const Ref<QueryFilter> &b, bool isAnd)
    : _minMatches(isAnd ? 0xFFFFFFFF : 1) {
  (void)GetChildren().AddTail(a);
  (void)GetChildren().AddTail(b);
}

status_t AndOrQueryFilter::SaveToArchive(Message &archive) const {
  if (MultiQueryFilter::SaveToArchive(archive) != B_OK) return B_ERROR;
  if (_minMatches != 0xFFFFFFFF && archive.AddInt32("min", (int32)_minMatches) != B_OK) return B_ERROR;
  return B_OK;
}

status_t AndOrQueryFilter::SetFromArchive(const Message &archive) {
  if (MultiQueryFilter::SetFromArchive(archive) != B_OK) return B_ERROR;
  int32 v;
  _minMatches = (archive.FindInt32("min", &v) == B_OK) ? (uint32)v : 0xFFFFFFFF;
  return B_OK;
}

// True as soon as k children match. With _minMatches 2 and three children answering yes, no, yes,
// the third one decides; with 0xFFFFFFFF, k is 3 and the result is false.
bool AndOrQueryFilter::Matches(const Message &msg, const DataNode *optNode) const {
  const Queue<Ref<QueryFilter> > &kids = GetChildren();
  const uint32 n = kids.GetNumItems();
  const uint32 k = (_minMatches < n) ? _minMatches : n;
  // No children, or a minimum of 0, gives false.
  if (k == 0) return false;
  uint32 count = 0;
  for (uint32 i = 0; i < n; i++) {
    // A null child still counts in n but can never match, so an "and" holding one is always false.
    const QueryFilter *kid = kids[i]();
    if (kid && kid->Matches(msg, optNode) && ++count == k) return true;
  }
  return false;
}

// With no match permitted, a single child is negated.
NandNotQueryFilter::NandNotQueryFilter(const Ref<QueryFilter> &child) : _maxMatches(0) {
  (void)GetChildren().AddTail(child);
}

// One match is permitted out of two, so the result is false only when both children match.
NandNotQueryFilter::NandNotQueryFilter(const Ref<QueryFilter> &a, const Ref<QueryFilter> &b)
    : _maxMatches(1) {
  (void)GetChildren().AddTail(a);
  (void)GetChildren().AddTail(b);
}

status_t NandNotQueryFilter::SaveToArchive(Message &archive) const {
  if (MultiQueryFilter::SaveToArchive(archive) != B_OK) return B_ERROR;
  // 0 is the default that SetFromArchive puts in for a missing "max".
  if (_maxMatches != 0 && archive.AddInt32("max", (int32)_maxMatches) != B_OK) return B_ERROR;
  return B_OK;
}

status_t NandNotQueryFilter::SetFromArchive(const Message &archive) {
  if (MultiQueryFilter::SetFromArchive(archive) != B_OK) return B_ERROR;
  int32 v;
  _maxMatches = (archive.FindInt32("max", &v) == B_OK) ? (uint32)v : 0;
  return B_OK;
}

bool NandNotQueryFilter::Matches(const Message &msg, const DataNode *optNode) const {
  const Queue<Ref<QueryFilter> > &kids = GetChildren();
  const uint32 n = kids.GetNumItems();
  const uint32 k = (_maxMatches < n) ? _maxMatches : n;
  uint32 count = 0;
  for (uint32 i = 0; i < n; i++) {
    const QueryFilter *kid = kids[i]();
    // Stops once the permitted number is exceeded, as later children cannot make the result true
    // again.
    if (kid && kid->Matches(msg, optNode) && ++count > k) return false;
  }
  // Having every child match is false even if _maxMatches would permit it: with a maximum of 5 and
  // two matching children, count and n are both 2. Without children 0 < 0 is false too.
  return count < n;
}

XorQueryFilter::XorQueryFilter(const Ref<QueryFilter> &a, const Ref<QueryFilter> &b) {
  (void)GetChildren().AddTail(a);
  (void)GetChildren().AddTail(b);
}

// True for an odd number of matches: 1 or 3 pass, 0 or 2 do not. Each further match flips the
// result, so there is no early return.
bool XorQueryFilter::Matches(const Message &msg, const DataNode *optNode) const {
  const Queue<Ref<QueryFilter> > &kids = GetChildren();
  uint32 count = 0;
  for (uint32 i = 0; i < kids.GetNumItems(); i++) {
    const QueryFilter *kid = kids[i]();
    if (kid && kid->Matches(msg, optNode)) count++;
  }
  return (count % 2) != 0;
}

// ---- MessageQueryFilter ----

status_t MessageQueryFilter::SaveToArchive(Message &archive) const {
  if (ValueQueryFilter::SaveToArchive(archive) != B_OK) return B_ERROR;
  // The child is optional; without one no "kid" is written.
  if (_childFilter() && _SaveChild(*_childFilter(), archive) != B_OK) return B_ERROR;
  return B_OK;
}

status_t MessageQueryFilter::SetFromArchive(const Message &archive) {
  if (ValueQueryFilter::SetFromArchive(archive) != B_OK) return B_ERROR;
  ArchiveDepthGuard depth;
  _childFilter.Reset();
  Ref<Message> sub;
  // An archive without a child is valid: the filter then only asks whether the field holds a
  // message.
  if (archive.FindMessage("kid", 0, sub) != B_OK) return B_OK;
  if (!depth.MayDescend() || sub() == NULL) return B_ERROR;
  _childFilter = _RestoreChild(*sub());
  // A child that is present but cannot be restored is an error, since dropping it would leave the
  // mere existence test.
  return _childFilter() ? B_OK : B_ERROR;
}

bool MessageQueryFilter::Matches(const Message &msg, const DataNode *optNode) const {
  Ref<Message> sub;
  if (msg.FindMessage(GetFieldName(), GetIndex(), sub) != B_OK || sub() == NULL) return false;
  // The child sees the inner message in place of the outer one, so its field names refer to the
  // inner message; the node is passed on unchanged.
  return _childFilter() ? _childFilter()->Matches(*sub(), optNode) : true;
}

}  // namespace narwen
