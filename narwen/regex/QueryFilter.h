// Query filters: reference-counted predicates over a Message, archivable as messages whose
// what code is the filter's type code ('qfl0' ... 'qfl@'). Value filters test one item of one
// field; composite filters combine child filters or apply one to a nested message.
#ifndef NARWEN_REGEX_QUERYFILTER_H
#define NARWEN_REGEX_QUERYFILTER_H

#include "narwen/message/Message.h"
#include "narwen/message/Point.h"
#include "narwen/message/Rect.h"
#include "narwen/util/ByteBuffer.h"
#include "narwen/util/Queue.h"
#include "narwen/util/RefCount.h"
#include "narwen/util/String.h"
#include "platform/support/TypeConstants.h"
#include "platform/support/SupportDefs.h"

namespace narwen {

class DataNode;  // a node of the messaging runtime's storage tree; filters never read it
class StringMatcher;

enum : uint32 {
  QUERY_FILTER_TYPE_WHATCODE = 0x71666C30,     // 'qfl0'
  QUERY_FILTER_TYPE_VALUEEXISTS = 0x71666C31,  // 'qfl1'
  QUERY_FILTER_TYPE_BOOL = 0x71666C32,         // 'qfl2'
  QUERY_FILTER_TYPE_DOUBLE = 0x71666C33,       // 'qfl3'
  QUERY_FILTER_TYPE_FLOAT = 0x71666C34,        // 'qfl4'
  QUERY_FILTER_TYPE_INT64 = 0x71666C35,        // 'qfl5'
  QUERY_FILTER_TYPE_INT32 = 0x71666C36,        // 'qfl6'
  QUERY_FILTER_TYPE_INT16 = 0x71666C37,        // 'qfl7'
  QUERY_FILTER_TYPE_INT8 = 0x71666C38,         // 'qfl8'
  QUERY_FILTER_TYPE_POINT = 0x71666C39,        // 'qfl9'
  QUERY_FILTER_TYPE_RECT = 0x71666C3A,         // 'qfl:'
  QUERY_FILTER_TYPE_STRING = 0x71666C3B,       // 'qfl;'
  QUERY_FILTER_TYPE_MESSAGE = 0x71666C3C,      // 'qfl<'
  QUERY_FILTER_TYPE_RAWDATA = 0x71666C3D,      // 'qfl='
  QUERY_FILTER_TYPE_NANDNOT = 0x71666C3E,      // 'qfl>'
  QUERY_FILTER_TYPE_ANDOR = 0x71666C3F,        // 'qfl?'
  QUERY_FILTER_TYPE_XOR = 0x71666C40,          // 'qfl@'
};

// Archive readers refuse filter trees nested deeper than this many archive levels.
enum { MAX_QUERY_FILTER_ARCHIVE_DEPTH = 100 };

class QueryFilter : public RefCountable {
 public:
  QueryFilter() {}
  virtual ~QueryFilter() {}

  // Sets the archive's what code to TypeCode(); subclasses add their fields.
  virtual status_t SaveToArchive(Message &archive) const;
  // 0 when AcceptsTypeCode accepts the archive's what code; subclasses read their fields.
  virtual status_t SetFromArchive(const Message &archive);
  virtual uint32 TypeCode() const = 0;
  // The node is passed on to child filters only; no filter of this library reads it.
  virtual bool Matches(const Message &msg, const DataNode *optNode) const = 0;
  virtual bool AcceptsTypeCode(uint32 tc) const { return tc == TypeCode(); }
};

// Matches messages whose what code lies in [min, max] (unsigned).
class WhatCodeQueryFilter : public QueryFilter {
 public:
  WhatCodeQueryFilter(uint32 what = 0) : _minWhatCode(what), _maxWhatCode(what) {}
  WhatCodeQueryFilter(uint32 minWhat, uint32 maxWhat) : _minWhatCode(minWhat), _maxWhatCode(maxWhat) {}

  virtual status_t SaveToArchive(Message &archive) const;
  virtual status_t SetFromArchive(const Message &archive);
  virtual uint32 TypeCode() const { return QUERY_FILTER_TYPE_WHATCODE; }
  virtual bool Matches(const Message &msg, const DataNode *optNode) const;

  uint32 GetMinWhatCode() const { return _minWhatCode; }
  uint32 GetMaxWhatCode() const { return _maxWhatCode; }
  void SetWhatCodes(uint32 minWhat, uint32 maxWhat) {
    _minWhatCode = minWhat;
    _maxWhatCode = maxWhat;
  }

 private:
  uint32 _minWhatCode;
  uint32 _maxWhatCode;
};

// Base of the filters that look at item `index` of one named field.
class ValueQueryFilter : public QueryFilter {
 public:
  ValueQueryFilter() : _index(0) {}
  ValueQueryFilter(const String &fieldName, uint32 index = 0) : _fieldName(fieldName), _index(index) {}

  virtual status_t SaveToArchive(Message &archive) const;
  virtual status_t SetFromArchive(const Message &archive);

  void SetFieldName(const String &fieldName) { _fieldName = fieldName; }
  const String &GetFieldName() const { return _fieldName; }
  void SetIndex(uint32 index) { _index = index; }
  uint32 GetIndex() const { return _index; }

 private:
  String _fieldName;
  uint32 _index;
};

// Matches when the field holds item `index` of the given type ('ANYT': any type).
class ValueExistsQueryFilter : public ValueQueryFilter {
 public:
  ValueExistsQueryFilter(uint32 typeCode = B_ANY_TYPE) : _typeCode(typeCode) {}
  ValueExistsQueryFilter(const String &fieldName, uint32 typeCode = B_ANY_TYPE, uint32 index = 0)
      : ValueQueryFilter(fieldName, index), _typeCode(typeCode) {}

  virtual status_t SaveToArchive(Message &archive) const;
  virtual status_t SetFromArchive(const Message &archive);
  virtual uint32 TypeCode() const { return QUERY_FILTER_TYPE_VALUEEXISTS; }
  virtual bool Matches(const Message &msg, const DataNode *optNode) const;

  void SetTypeCode(uint32 tc) { _typeCode = tc; }
  uint32 GetTypeCode() const { return _typeCode; }

 private:
  uint32 _typeCode;
};

// Comparison operators of the numeric filters.
enum {
  NQF_OP_EQUAL_TO = 0,
  NQF_OP_LESS_THAN,
  NQF_OP_GREATER_THAN,
  NQF_OP_LESS_OR_EQUAL_TO,
  NQF_OP_GREATER_OR_EQUAL_TO,
  NQF_OP_NOT_EQUAL_TO,
  NUM_NQF_OPS
};

// Compares item `index` of a field of type DataTypeCode with a value of type T.
template <class T, uint32 DataTypeCode, uint32 FilterTypeCode>
class NumericQueryFilter : public ValueQueryFilter {
 public:
  NumericQueryFilter() : _value(), _op(NQF_OP_EQUAL_TO) {}
  NumericQueryFilter(const String &fieldName, uint8 op, const T &value, uint32 index = 0)
      : ValueQueryFilter(fieldName, index), _value(value), _op(op) {}

  virtual status_t SaveToArchive(Message &archive) const;
  virtual status_t SetFromArchive(const Message &archive);
  virtual uint32 TypeCode() const { return FilterTypeCode; }
  virtual bool Matches(const Message &msg, const DataNode *optNode) const;

  void SetOperator(uint8 op) { _op = op; }
  uint8 GetOperator() const { return _op; }
  void SetValue(const T &value) { _value = value; }
  const T &GetValue() const { return _value; }

 private:
  T _value;
  uint8 _op;
};

typedef NumericQueryFilter<bool, B_BOOL_TYPE, QUERY_FILTER_TYPE_BOOL> BoolQueryFilter;
typedef NumericQueryFilter<double, B_DOUBLE_TYPE, QUERY_FILTER_TYPE_DOUBLE> DoubleQueryFilter;
typedef NumericQueryFilter<float, B_FLOAT_TYPE, QUERY_FILTER_TYPE_FLOAT> FloatQueryFilter;
typedef NumericQueryFilter<int64, B_INT64_TYPE, QUERY_FILTER_TYPE_INT64> Int64QueryFilter;
typedef NumericQueryFilter<int32, B_INT32_TYPE, QUERY_FILTER_TYPE_INT32> Int32QueryFilter;
typedef NumericQueryFilter<int16, B_INT16_TYPE, QUERY_FILTER_TYPE_INT16> Int16QueryFilter;
typedef NumericQueryFilter<int8, B_INT8_TYPE, QUERY_FILTER_TYPE_INT8> Int8QueryFilter;
typedef NumericQueryFilter<Point, B_POINT_TYPE, QUERY_FILTER_TYPE_POINT> PointQueryFilter;
typedef NumericQueryFilter<Rect, B_RECT_TYPE, QUERY_FILTER_TYPE_RECT> RectQueryFilter;

// Operators of the string filter; 12 to 23 are 0 to 11 on lower-case copies.
enum {
  SQF_OP_EQUAL_TO = 0,
  SQF_OP_LESS_THAN,
  SQF_OP_GREATER_THAN,
  SQF_OP_LESS_OR_EQUAL_TO,
  SQF_OP_GREATER_OR_EQUAL_TO,
  SQF_OP_NOT_EQUAL_TO,
  SQF_OP_STARTS_WITH,
  SQF_OP_ENDS_WITH,
  SQF_OP_CONTAINS,
  SQF_OP_START_OF,
  SQF_OP_END_OF,
  SQF_OP_SUBSTRING_OF,
  SQF_OP_EQUAL_TO_IGNORECASE,
  SQF_OP_LESS_THAN_IGNORECASE,
  SQF_OP_GREATER_THAN_IGNORECASE,
  SQF_OP_LESS_OR_EQUAL_TO_IGNORECASE,
  SQF_OP_GREATER_OR_EQUAL_TO_IGNORECASE,
  SQF_OP_NOT_EQUAL_TO_IGNORECASE,
  SQF_OP_STARTS_WITH_IGNORECASE,
  SQF_OP_ENDS_WITH_IGNORECASE,
  SQF_OP_CONTAINS_IGNORECASE,
  SQF_OP_START_OF_IGNORECASE,
  SQF_OP_END_OF_IGNORECASE,
  SQF_OP_SUBSTRING_OF_IGNORECASE,
  SQF_OP_SIMPLE_WILDCARD_MATCH,
  SQF_OP_REGEX_MATCH,
  NUM_SQF_OPS
};

class StringQueryFilter : public ValueQueryFilter {
 public:
  StringQueryFilter() : _op(SQF_OP_EQUAL_TO), _matcher(NULL) {}
  StringQueryFilter(const String &fieldName, uint8 op, const String &value, uint32 index = 0)
      : ValueQueryFilter(fieldName, index), _value(value), _op(op), _matcher(NULL) {}
  virtual ~StringQueryFilter();

  virtual status_t SaveToArchive(Message &archive) const;
  virtual status_t SetFromArchive(const Message &archive);
  virtual uint32 TypeCode() const { return QUERY_FILTER_TYPE_STRING; }
  virtual bool Matches(const Message &msg, const DataNode *optNode) const;

  void SetOperator(uint8 op);
  uint8 GetOperator() const { return _op; }
  void SetValue(const String &value);
  const String &GetValue() const { return _value; }
  void FreeMatcher() const;

  // The wildcard (24) or regular-expression (25) test of the string against the value; the
  // matcher is built on first use and kept until the operator or value changes.
  bool DoMatch(const String &s) const;

 private:
  StringQueryFilter(const StringQueryFilter &);
  StringQueryFilter &operator=(const StringQueryFilter &);

  String _value;
  uint8 _op;
  mutable StringMatcher *_matcher;
};

// Compares the bytes of item `index` of a field with a byte sequence.
class RawDataQueryFilter : public ValueQueryFilter {
 public:
  RawDataQueryFilter() : _op(NQF_OP_EQUAL_TO), _typeCode(B_ANY_TYPE) {}
  RawDataQueryFilter(const String &fieldName, uint8 op, const Ref<ByteBuffer> &value,
                     uint32 typeCode = B_ANY_TYPE, uint32 index = 0)
      : ValueQueryFilter(fieldName, index), _value(value), _op(op), _typeCode(typeCode) {}

  virtual status_t SaveToArchive(Message &archive) const;
  virtual status_t SetFromArchive(const Message &archive);
  virtual uint32 TypeCode() const { return QUERY_FILTER_TYPE_RAWDATA; }
  virtual bool Matches(const Message &msg, const DataNode *optNode) const;

  void SetOperator(uint8 op) { _op = op; }
  uint8 GetOperator() const { return _op; }
  void SetValue(const Ref<ByteBuffer> &value) { _value = value; }
  Ref<ByteBuffer> GetValue() const { return _value; }
  void SetTypeCode(uint32 tc) { _typeCode = tc; }
  uint32 GetTypeCode() const { return _typeCode; }

  // The first place where lookFor occurs in searchIn, or NULL. An empty lookFor is found at
  // the start; one longer than searchIn is not found.
  static const uint8 *Memmem(const uint8 *searchIn, uint32 searchInLen, const uint8 *lookFor,
                             uint32 lookForLen);

 private:
  Ref<ByteBuffer> _value;
  uint8 _op;
  uint32 _typeCode;
};

// Operators of the raw-data filter.
enum {
  RDQF_OP_EQUAL_TO = 0,
  RDQF_OP_LESS_THAN,
  RDQF_OP_GREATER_THAN,
  RDQF_OP_LESS_OR_EQUAL_TO,
  RDQF_OP_GREATER_OR_EQUAL_TO,
  RDQF_OP_NOT_EQUAL_TO,
  RDQF_OP_STARTS_WITH,
  RDQF_OP_ENDS_WITH,
  RDQF_OP_CONTAINS,
  RDQF_OP_START_OF,
  RDQF_OP_END_OF,
  RDQF_OP_SUBSTRING_OF,
  NUM_RDQF_OPS
};

// Base of the filters that combine child filters. A null child never matches and is not
// archived.
class MultiQueryFilter : public QueryFilter {
 public:
  MultiQueryFilter() : _children(3) {}

  virtual status_t SaveToArchive(Message &archive) const;
  virtual status_t SetFromArchive(const Message &archive);

  const Queue<Ref<QueryFilter> > &GetChildren() const { return _children; }
  Queue<Ref<QueryFilter> > &GetChildren() { return _children; }

 private:
  Queue<Ref<QueryFilter> > _children;
};

// True when at least min(minimum, children) children match; the default minimum 0xFFFFFFFF
// needs every child, and a result of 0 never matches.
class AndOrQueryFilter : public MultiQueryFilter {
 public:
  AndOrQueryFilter(uint32 minMatches = 0xFFFFFFFF) : _minMatches(minMatches) {}
  AndOrQueryFilter(const Ref<QueryFilter> &a, const Ref<QueryFilter> &b, bool isAnd);

  virtual status_t SaveToArchive(Message &archive) const;
  virtual status_t SetFromArchive(const Message &archive);
  virtual uint32 TypeCode() const { return QUERY_FILTER_TYPE_ANDOR; }
  virtual bool Matches(const Message &msg, const DataNode *optNode) const;

  void SetMinMatchCount(uint32 c) { _minMatches = c; }
  uint32 GetMinMatchCount() const { return _minMatches; }

 private:
  uint32 _minMatches;
};

// True when at most min(maximum, children) children match and not all of them do.
class NandNotQueryFilter : public MultiQueryFilter {
 public:
  NandNotQueryFilter(uint32 maxMatches = 0) : _maxMatches(maxMatches) {}
  explicit NandNotQueryFilter(const Ref<QueryFilter> &child);
  NandNotQueryFilter(const Ref<QueryFilter> &a, const Ref<QueryFilter> &b);

  virtual status_t SaveToArchive(Message &archive) const;
  virtual status_t SetFromArchive(const Message &archive);
  virtual uint32 TypeCode() const { return QUERY_FILTER_TYPE_NANDNOT; }
  virtual bool Matches(const Message &msg, const DataNode *optNode) const;

  void SetMaxMatchCount(uint32 c) { _maxMatches = c; }
  uint32 GetMaxMatchCount() const { return _maxMatches; }

 private:
  uint32 _maxMatches;
};

// True when an odd number of children match.
class XorQueryFilter : public MultiQueryFilter {
 public:
  XorQueryFilter() {}
  XorQueryFilter(const Ref<QueryFilter> &a, const Ref<QueryFilter> &b);

  virtual uint32 TypeCode() const { return QUERY_FILTER_TYPE_XOR; }
  virtual bool Matches(const Message &msg, const DataNode *optNode) const;
};

// Applies the child filter to sub-message `index` of the named field; without a child it
// matches every message that has that sub-message.
class MessageQueryFilter : public ValueQueryFilter {
 public:
  MessageQueryFilter() {}
  MessageQueryFilter(const Ref<QueryFilter> &childFilter, const String &fieldName, uint32 index = 0)
      : ValueQueryFilter(fieldName, index), _childFilter(childFilter) {}

  virtual status_t SaveToArchive(Message &archive) const;
  virtual status_t SetFromArchive(const Message &archive);
  virtual uint32 TypeCode() const { return QUERY_FILTER_TYPE_MESSAGE; }
  virtual bool Matches(const Message &msg, const DataNode *optNode) const;

  void SetChildFilter(const Ref<QueryFilter> &childFilter) { _childFilter = childFilter; }
  Ref<QueryFilter> GetChildFilter() const { return _childFilter; }

 private:
  Ref<QueryFilter> _childFilter;
};

}  // namespace narwen

#endif
