/*
 * Compiles slash-separated wildcard patterns into one matcher per clause and tests node paths, and
 * optionally their messages, against the stored set. Patterns from text or message fields get
 * their prefix adjusted, are compiled by PutPathString and end in PutEntry; entries of another
 * matcher go straight to PutEntry, so compiled clauses are shared. PutEntry and RemovePathString
 * keep _numFilters equal to the number of stored entries with a filter, so changes to _entries
 * must go through them. MatchesPath cuts the path once, then compares clause count, clauses and
 * filter.
 */
#include "narwen/regex/PathMatcher.h"

#include <string.h>

#include "narwen/regex/QueryFilterFactory.h"
#include "narwen/util/StringTokenizer.h"

namespace narwen {

// PutPathString only appends to the queue it obtains, so a recycled queue has to come back empty
// or old clauses would stand before the new ones.
void ResetMatcherQueueFunc(StringMatcherQueue *q, void *) {
  if (q) q->Clear();
}

static ObjectPool<StringMatcherQueue> _stringMatcherQueuePool(100, ResetMatcherQueueFunc);

ObjectPool<StringMatcherQueue> &GetStringMatcherQueuePool() { return _stringMatcherQueuePool; }

// ---- path helpers ----

int32 GetPathDepth(const char *path) {
  if (path == NULL) return 0;
  if (*path == '/') path++;
  int32 depth = 0;
  while (true) {
    // For "a//b" this counts "a", then "/b" (an empty clause, but not at the end), then "b": depth
    // 3.
    if (*path) depth++;  // a clause that begins with a real character (or is empty mid-path)
    path = strchr(path, '/');
    if (path == NULL) break;
    path++;
  }
  return depth;
}

// Unlike GetPathDepth, this does not skip a leading '/': depth 1 gives "b" for "a/b" but "a/b" for
// "/a/b".
const char *GetPathClause(int32 depth, const char *path) {
  if (path == NULL) return NULL;
  for (int32 i = 0; i < depth; i++) {
    path = strchr(path, '/');
    if (path == NULL) return NULL;
    path++;
  }
  return path;
}

String GetPathClauseString(int32 depth, const char *path) {
  const char *clause = GetPathClause(depth, path);
  if (clause == NULL) return String();
  const char *slash = strchr(clause, '/');
  return slash ? String(clause, (uint32)(slash - clause)) : String(clause);
}

// ---- PathMatcher ----

status_t PathMatcher::PutEntry(const String &key, const PathMatcherEntry &entry) {
  // The old entry has to be examined before Put, which may overwrite what this pointer refers to.
  const PathMatcherEntry *old = _entries.GetValue(key);
  const bool oldHadFilter = (old != NULL && old->GetFilter()() != NULL);
  if (_entries.Put(key, entry) != B_OK) return B_ERROR;
  // The counter moves only after Put has succeeded. Replacing a filtered entry by another filtered
  // one takes one off and adds one.
  if (oldHadFilter) _numFilters--;
  if (entry.GetFilter()()) _numFilters++;
  return B_OK;
}

status_t PathMatcher::PutPathString(const String &pattern, const Ref<QueryFilter> &filter) {
  if (pattern.Length() == 0) return B_ERROR;

  Ref<StringMatcherQueue> q(_stringMatcherQueuePool.ObtainObject());
  if (q() == NULL) return B_ERROR;

  // Clauses are cut at every '/': empty clauses stand before a leading '/', between two slashes
  // and after a trailing '/'.
  const char *p = pattern.Cstr();
  while (true) {
    const char *slash = strchr(p, '/');
    const String clause = slash ? String(p, (uint32)(slash - p)) : String(p);
    Ref<StringMatcher> m;
    if (clause != "*") {
      m = GetStringMatcherFromPool();
      if (m() == NULL || m()->SetPattern(clause, true) != B_OK) return B_ERROR;
    }
    if (q()->AddTail(m) != B_OK) return B_ERROR;
    if (slash == NULL) break;
    p = slash + 1;
  }
  return PutEntry(pattern, PathMatcherEntry(q, filter));
}

// Patterns with a leading '/' should come this way: PutPathString alone would make two clauses of
// "/a", while GetPathDepth gives that path depth 1.
status_t PathMatcher::PutPathFromString(const String &pattern, const Ref<QueryFilter> &filter,
                                        const char *optPrefix) {
  String s(pattern);
  AdjustStringPrefix(s, optPrefix);
  return PutPathString(s, filter);
}

status_t PathMatcher::PutPathsFromMessage(const char *pathFieldName, const char *optFilterFieldName,
                                          const Message &msg, const char *optPrefix) {
  status_t ret = B_OK;
  const String pathField(pathFieldName);
  const String filterField(optFilterFieldName);
  String path;
  for (uint32 i = 0; msg.FindString(pathField, i, path) == B_OK; i++) {
    // Declared inside the loop so that a path without an archived filter does not inherit the one
    // before it.
    Ref<QueryFilter> filter;
    Ref<Message> archive;
    if (optFilterFieldName && msg.FindMessage(filterField, i, archive) == B_OK && archive()) {
      Ref<QueryFilterFactory> factory = GetGlobalQueryFilterFactory();
      if (factory()) filter = factory()->CreateQueryFilter(*archive());
    }
    if (PutPathFromString(path, filter, optPrefix) != B_OK) ret = B_ERROR;
  }
  return ret;
}

status_t PathMatcher::PutPathsFromMatcher(const PathMatcher &other) {
  // Adding a matcher to itself would change nothing, yet would write to the table being walked.
  if (&other == this) return B_OK;
  HashtableIterator<String, PathMatcherEntry> iter(other._entries, ITERATOR_FLAG_UNREGISTERED);
  const String *key;
  const PathMatcherEntry *value;
  while (iter.GetNextKeyAndValue(key, value) == B_OK)
    if (PutEntry(*key, *value) != B_OK) return B_ERROR;
  return B_OK;
}

status_t PathMatcher::RemovePathString(const String &pattern) {
  PathMatcherEntry old;
  if (_entries.Remove(pattern, old) != B_OK) return B_ERROR;
  if (old.GetFilter()()) _numFilters--;
  return B_OK;
}

void PathMatcher::AdjustStringPrefix(String &path, const char *optPrefix) const {
  if (path.Length() == 0) return;
  if (path[0] == '/') path = path.Substring(1);
  else if (optPrefix) {
    String s(optPrefix);
    s += '/';
    s += path;
    path.SwapContents(s);
  }
}

bool PathMatcher::MatchesPath(const char *path, const Message *optMessage,
                              const DataNode *optNode) const {
  if (path == NULL) path = "";
  const uint32 depth = (uint32)GetPathDepth(path);
  if (depth == 0) return false;  // every entry has at least one clause

  // The node names, cut once: one leading '/' skipped, never an empty name.
  StringTokenizer tok((path[0] == '/') ? path + 1 : path, "/");
  // The queue holds the tokenizer's pointers, not copies, so tok has to outlive its use.
  Queue<const char *> names(3);
  for (const char *n; names.GetNumItems() < depth && (n = tok.NextToken()) != NULL;)
    if (names.AddTail(n) != B_OK) return false;

  HashtableIterator<String, PathMatcherEntry> iter(_entries, ITERATOR_FLAG_UNREGISTERED);
  for (const PathMatcherEntry *ep; (ep = iter.GetNextValue()) != NULL;) {
    const PathMatcherEntry &e = *ep;
    const StringMatcherQueue *q = e.GetMatchers()();
    if (q == NULL || q->GetNumItems() != depth) continue;
    // This also keeps names[i] below within the queue, as the loop runs to depth.
    if (names.GetNumItems() < depth) continue;  // a name is missing ("a//b")

    bool clausesMatch = true;
    for (uint32 i = 0; i < depth; i++) {
      const StringMatcher *m = (*q)[i]();
      if (m && !m->Match(names[i])) {
        clausesMatch = false;
        break;
      }
    }
    if (!clausesMatch) continue;

    const QueryFilter *f = e.GetFilter()();
    // Without a message the filter is not asked, and the path alone decides.
    if (f == NULL || optMessage == NULL || f->Matches(*optMessage, optNode)) return true;
  }
  return false;
}

}  // namespace narwen
