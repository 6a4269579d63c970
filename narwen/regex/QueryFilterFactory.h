// Filter factories turn archives back into filters of the right class. Every place that
// rebuilds a filter from an archive goes through GetGlobalQueryFilterFactory(), which a program
// may replace with its own factory (before any thread rebuilds filters).
#ifndef NARWEN_REGEX_QUERYFILTERFACTORY_H
#define NARWEN_REGEX_QUERYFILTERFACTORY_H

#include "narwen/regex/QueryFilter.h"

namespace narwen {

class QueryFilterFactory : public RefCountable {
 public:
  QueryFilterFactory() {}
  virtual ~QueryFilterFactory() {}

  // A new default filter of the class of the type code; null for an unknown code.
  virtual Ref<QueryFilter> CreateQueryFilter(uint32 typeCode) const = 0;

  // A filter restored from the archive: created by the archive's what code, then
  // SetFromArchive. Null when the code is unknown or the archive does not restore, so no
  // half-restored filter leaves the factory.
  Ref<QueryFilter> CreateQueryFilter(const Message &archive) const;
};

// Knows every filter class of this library ('qfl0' ... 'qfl@').
class NarwenQueryFilterFactory : public QueryFilterFactory {
 public:
  NarwenQueryFilterFactory() {}
  using QueryFilterFactory::CreateQueryFilter;
  virtual Ref<QueryFilter> CreateQueryFilter(uint32 typeCode) const;
};

// The installed factory, else the built-in one (in a reference that does not count).
Ref<QueryFilterFactory> GetGlobalQueryFilterFactory();

// Installs a factory; a null reference brings back the built-in one.
void SetGlobalQueryFilterFactory(const Ref<QueryFilterFactory> &factory);

}  // namespace narwen

#endif
