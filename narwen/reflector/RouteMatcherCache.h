// The path matchers a session built for the routing paths its client names, kept by path so
// that a stream of messages to the same paths compiles them once. Bounded: the oldest matcher
// goes when a new path would exceed the limit.
#ifndef NARWEN_REFLECTOR_ROUTEMATCHERCACHE_H
#define NARWEN_REFLECTOR_ROUTEMATCHERCACHE_H

#include "narwen/regex/PathMatcher.h"
#include "narwen/util/Hashtable.h"
#include "narwen/util/String.h"

namespace narwen {

class RouteMatcherCache {
 public:
  enum { DEFAULT_MAX_ENTRIES = 32 };

  explicit RouteMatcherCache(uint32 maxEntries = DEFAULT_MAX_ENTRIES);

  // The matcher kept under the key, or a null reference.
  Ref<PathMatcher> Get(const String &key) const;
  // Keeps the matcher under the key, letting the oldest ones go to stay within the limit; -1
  // when out of memory (nothing is kept then, which only costs a later rebuild).
  status_t Put(const String &key, const Ref<PathMatcher> &matcher);
  void Clear() { _matchers.Clear(); }

  uint32 GetNumEntries() const { return _matchers.GetNumItems(); }
  uint32 GetMaxEntries() const { return _maxEntries; }

 private:
  Hashtable<String, Ref<PathMatcher> > _matchers;  // in insertion order: oldest first
  uint32 _maxEntries;
};

}  // namespace narwen

#endif
