/*
 * Turns an archived message back into a filter in two steps: the what code selects the class to
 * allocate, then the new object reads its own fields from the archive. A process-wide slot decides
 * which factory does this, falling back to a static built-in one while the slot is empty.
 */
#include "narwen/regex/QueryFilterFactory.h"

#include <new>

#include "narwen/system/FailureReports.h"

namespace narwen {

static NarwenQueryFilterFactory _defaultQueryFilterFactory;
static Ref<QueryFilterFactory> _customQueryFilterFactoryRef;

Ref<QueryFilterFactory> GetGlobalQueryFilterFactory() {
  if (_customQueryFilterFactoryRef()) return _customQueryFilterFactoryRef;
  // The built-in factory has static storage, so the reference must not count: a counted one could
  // try to delete the object when the last holder lets go.
  return Ref<QueryFilterFactory>(&_defaultQueryFilterFactory, false);
}

void SetGlobalQueryFilterFactory(const Ref<QueryFilterFactory> &factory) {
  _customQueryFilterFactoryRef = factory;
}

// The inner call is virtual, so a custom factory only has to map type codes to classes and gets
// restoring from here.
Ref<QueryFilter> QueryFilterFactory::CreateQueryFilter(const Message &archive) const {
  Ref<QueryFilter> ret = CreateQueryFilter(archive.what);
  // Resetting drops the reference to the partly filled filter, leaving callers a single null check
  // for both failures.
  if (ret() && ret()->SetFromArchive(archive) != B_OK) ret.Reset();
  return ret;
}

Ref<QueryFilter> NarwenQueryFilterFactory::CreateQueryFilter(uint32 typeCode) const {
  QueryFilter *f;
  switch (typeCode) {
    case QUERY_FILTER_TYPE_WHATCODE: f = new (std::nothrow) WhatCodeQueryFilter(0, 0); break;
    case QUERY_FILTER_TYPE_VALUEEXISTS: f = new (std::nothrow) ValueExistsQueryFilter(B_ANY_TYPE); break;
    case QUERY_FILTER_TYPE_BOOL: f = new (std::nothrow) BoolQueryFilter(); break;
    case QUERY_FILTER_TYPE_DOUBLE: f = new (std::nothrow) DoubleQueryFilter(); break;
    case QUERY_FILTER_TYPE_FLOAT: f = new (std::nothrow) FloatQueryFilter(); break;
    case QUERY_FILTER_TYPE_INT64: f = new (std::nothrow) Int64QueryFilter(); break;
    case QUERY_FILTER_TYPE_INT32: f = new (std::nothrow) Int32QueryFilter(); break;
    case QUERY_FILTER_TYPE_INT16: f = new (std::nothrow) Int16QueryFilter(); break;
    case QUERY_FILTER_TYPE_INT8: f = new (std::nothrow) Int8QueryFilter(); break;
    case QUERY_FILTER_TYPE_POINT: f = new (std::nothrow) PointQueryFilter(); break;
    case QUERY_FILTER_TYPE_RECT: f = new (std::nothrow) RectQueryFilter(); break;
    case QUERY_FILTER_TYPE_STRING: f = new (std::nothrow) StringQueryFilter(); break;
    case QUERY_FILTER_TYPE_MESSAGE: f = new (std::nothrow) MessageQueryFilter(); break;
    case QUERY_FILTER_TYPE_RAWDATA: f = new (std::nothrow) RawDataQueryFilter(); break;
    case QUERY_FILTER_TYPE_NANDNOT: f = new (std::nothrow) NandNotQueryFilter(0u); break;
    case QUERY_FILTER_TYPE_ANDOR: f = new (std::nothrow) AndOrQueryFilter(0xFFFFFFFF); break;
    case QUERY_FILTER_TYPE_XOR: f = new (std::nothrow) XorQueryFilter(); break;
    // Returns before the null test below, so an unknown code is not reported as memory exhaustion.
    default: return Ref<QueryFilter>();
  }
  if (f == NULL) NARWEN_WARN_OUT_OF_MEMORY_AT("../narwen/regex/QueryFilter", 407);
  return Ref<QueryFilter>(f);
}

}  // namespace narwen
