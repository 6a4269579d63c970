// Node paths and path patterns. A node path is the node names from the root down joined by
// '/'; a path pattern has a simple wildcard pattern per clause ("*/*/kelvara/name") and an
// optional query filter that the node's data message must pass. A PathMatcher holds a set of
// such patterns and tells whether a path (and message) matches any of them.
#ifndef NARWEN_REGEX_PATHMATCHER_H
#define NARWEN_REGEX_PATHMATCHER_H

#include "narwen/message/Message.h"
#include "narwen/regex/QueryFilter.h"
#include "narwen/regex/StringMatcher.h"
#include "narwen/util/Hashtable.h"
#include "narwen/util/ObjectPool.h"
#include "narwen/util/Queue.h"
#include "narwen/util/RefCount.h"
#include "narwen/util/String.h"

namespace narwen {

class DataNode;

// The number of clauses of a path: one leading '/' is skipped, every clause that begins with a
// character other than the final NUL counts ("" and "/" have depth 0, "a/b/" has 2).
int32 GetPathDepth(const char *path);

// A pointer just behind the depth-th '/' of the path (a leading '/' is the first); depth 0 gives
// the path itself; null when the path has fewer slashes.
const char *GetPathClause(int32 depth, const char *path);

// The text of GetPathClause up to the next '/'; "" when GetPathClause gives null.
String GetPathClauseString(int32 depth, const char *path);

// One matcher per clause of a pattern; a null reference stands for the clause "*".
class StringMatcherQueue : public Queue<Ref<StringMatcher> >, public RefCountable {
 public:
  StringMatcherQueue() : Queue<Ref<StringMatcher> >(3) {}
  virtual ~StringMatcherQueue() {}
};

// Empties a recycled queue (releasing its matchers) and keeps its storage.
void ResetMatcherQueueFunc(StringMatcherQueue *q, void *cookie);

// The process-wide pool of matcher queues (at most 100 cached).
ObjectPool<StringMatcherQueue> &GetStringMatcherQueuePool();

// The value stored for one pattern: its compiled clauses and its optional filter.
class PathMatcherEntry {
 public:
  PathMatcherEntry() {}
  PathMatcherEntry(const Ref<StringMatcherQueue> &matchers, const Ref<QueryFilter> &filter)
      : _matchers(matchers), _filter(filter) {}
  PathMatcherEntry(const PathMatcherEntry &rhs) : _matchers(rhs._matchers), _filter(rhs._filter) {}
  ~PathMatcherEntry() {
    _filter.Reset();
    _matchers.Reset();
  }
  PathMatcherEntry &operator=(const PathMatcherEntry &rhs) {
    if (this != &rhs) {
      _matchers = rhs._matchers;
      _filter = rhs._filter;
    }
    return *this;
  }
  bool operator==(const PathMatcherEntry &rhs) const {
    return _matchers == rhs._matchers && _filter == rhs._filter;
  }
  bool operator!=(const PathMatcherEntry &rhs) const { return !(*this == rhs); }

  // By reference: the node walks ask for these once per node and pattern, and a copy would
  // cost two reference-count changes each time.
  const Ref<StringMatcherQueue> &GetMatchers() const { return _matchers; }
  const Ref<QueryFilter> &GetFilter() const { return _filter; }

 private:
  Ref<StringMatcherQueue> _matchers;
  Ref<QueryFilter> _filter;
};

class PathMatcher : public RefCountable {
 public:
  PathMatcher() : _entries(7), _numFilters(0) {}
  virtual ~PathMatcher() {}

  // Compiles the pattern and stores it under its text with the filter, replacing an entry of
  // the same text. -1 for an empty pattern, a clause that does not compile or out of memory.
  status_t PutPathString(const String &pattern, const Ref<QueryFilter> &filter);

  // AdjustStringPrefix with the prefix, then PutPathString.
  status_t PutPathFromString(const String &pattern, const Ref<QueryFilter> &filter,
                             const char *optPrefix = NULL);

  // Stores every string of the path field, each with the filter archived at the same index of
  // the filter field (when given and restorable). Every path that can be stored is; -1 when
  // any one failed.
  status_t PutPathsFromMessage(const char *pathFieldName, const char *optFilterFieldName,
                               const Message &msg, const char *optPrefix = NULL);

  // Stores every entry of the other matcher, sharing its matcher queues and filters.
  status_t PutPathsFromMatcher(const PathMatcher &other);

  // Removes the entry stored under exactly that text; -1 when there is none.
  status_t RemovePathString(const String &pattern);

  // "" stays ""; a leading '/' is dropped; a relative path gets "prefix/" in front when a
  // prefix is given.
  void AdjustStringPrefix(String &path, const char *optPrefix) const;

  // Whether any entry matches the path (and, when a message is given, its filter passes it).
  bool MatchesPath(const char *path, const Message *optMessage = NULL,
                   const DataNode *optNode = NULL) const;

  void Clear() {
    _entries.Clear();
    _numFilters = 0;
  }

  const Hashtable<String, PathMatcherEntry> &GetEntries() const { return _entries; }
  uint32 GetNumFilters() const { return _numFilters; }

 private:
  status_t PutEntry(const String &key, const PathMatcherEntry &entry);

  Hashtable<String, PathMatcherEntry> _entries;
  uint32 _numFilters;
};

}  // namespace narwen

#endif
