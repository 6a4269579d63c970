/*
 * Keeps a bounded set of matchers by key, making room by removing whichever entry iteration yields
 * first.
 */
#include "narwen/reflector/RouteMatcherCache.h"

namespace narwen {

RouteMatcherCache::RouteMatcherCache(uint32 maxEntries) : _maxEntries(maxEntries > 0 ? maxEntries : 1) {}

Ref<PathMatcher> RouteMatcherCache::Get(const String &key) const {
  const Ref<PathMatcher> *m = _matchers.GetValue(key);
  return m ? *m : Ref<PathMatcher>();
}

status_t RouteMatcherCache::Put(const String &key, const Ref<PathMatcher> &matcher) {
  // Replacing a present key adds no entry, so even a full table evicts nothing.
  if (!_matchers.ContainsKey(key)) {
    while (_matchers.GetNumItems() >= _maxEntries) {
      HashtableIterator<String, Ref<PathMatcher> > it(_matchers, ITERATOR_FLAG_UNREGISTERED);
      const String *oldest = it.GetNextKey();
      if (oldest == NULL) break;
      // Copied because the pointer refers to the key inside the entry being removed.
      const String victim(*oldest);
      (void)_matchers.Remove(victim);
    }
  }
  return _matchers.Put(key, matcher);
}

}  // namespace narwen
