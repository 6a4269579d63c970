// StorageReflectSession::NodePathMatcher: matching nodes against path patterns and walking the
// parts of a subtree that the patterns can reach.
#include "narwen/reflector/StorageReflectSession.h"

namespace narwen {

typedef StorageReflectSession::NodePathMatcher NodePathMatcher;

bool NodePathMatcher::PathMatches(DataNode &node, const Message *optData,
                                  const PathMatcherEntry &entry, uint32 rootDepth) const {
  const StringMatcherQueue *q = entry.GetMatchers()();
  if (q == NULL) return false;
  const uint32 count = q->GetNumItems();
  if (node.GetDepth() < rootDepth || count != node.GetDepth() - rootDepth) return false;

  // Last clause against the node, the one before against its parent, and so on upwards.
  const DataNode *n = &node;
  for (int32 i = (int32)count - 1; i >= 0 && n; i--) {
    const StringMatcher *m = (*q)[(uint32)i]();
    if (m && !m->Match(n->GetNodeName().Cstr())) return false;
    n = n->GetParent();
  }
  const QueryFilter *f = entry.GetFilter()();
  return (f && optData) ? f->Matches(*optData, &node) : true;
}

bool NodePathMatcher::MatchesNode(DataNode &node, const Message *optData, uint32 rootDepth) const {
  HashtableIterator<String, PathMatcherEntry> it(GetEntries(), ITERATOR_FLAG_UNREGISTERED);
  for (const PathMatcherEntry *e; (e = it.GetNextValue()) != NULL;)
    if (PathMatches(node, optData, *e, rootDepth)) return true;
  return false;
}

uint32 NodePathMatcher::GetMatchCount(DataNode &node, const Message *optData,
                                      uint32 rootDepth) const {
  uint32 ret = 0;
  HashtableIterator<String, PathMatcherEntry> it(GetEntries(), ITERATOR_FLAG_UNREGISTERED);
  for (const PathMatcherEntry *e; (e = it.GetNextValue()) != NULL;)
    if (PathMatches(node, optData, *e, rootDepth)) ret++;
  return ret;
}

int32 NodePathMatcher::DoTraversal(PathMatchCallback cb, StorageReflectSession *This,
                                   DataNode &node, bool useFilters, void *userData) {
  TraversalContext ctx;
  ctx._cb = cb;
  ctx._This = This;
  ctx._useFilters = useFilters;
  ctx._userData = userData;
  ctx._rootDepth = node.GetDepth();
  return DoTraversalAux(ctx, node);
}

int32 NodePathMatcher::DoTraversalAux(const TraversalContext &ctx, DataNode &node) {
  int32 depth = (int32)node.GetDepth();
  const uint32 k = node.GetDepth() - ctx._rootDepth;  // the clause that applies to the children

  // Scan every child when some pattern that goes this deep has a wildcard clause here.
  bool scan = false;
  {
    HashtableIterator<String, PathMatcherEntry> it(GetEntries(), ITERATOR_FLAG_UNREGISTERED);
    for (const PathMatcherEntry *e; (e = it.GetNextValue()) != NULL;) {
      const StringMatcherQueue *q = e->GetMatchers()();
      if (q == NULL || q->GetNumItems() <= k) continue;
      const StringMatcher *m = (*q)[k]();
      if (m == NULL || !m->IsPatternUnique()) {
        scan = true;
        break;
      }
    }
  }

  if (scan) {
    // A registered iterator: the callback may add children to the node it was given.
    DataNodeChildIterator it = node.GetChildIterator();
    DataNodeRef child;
    while (it.GetNextValue(child) == B_NO_ERROR) {
      if (CheckChildForTraversal(ctx, child(), depth)) return depth;
    }
  } else {
    // A set, not a list: with many patterns a linear look-up per pattern would be quadratic.
    Hashtable<DataNode *, bool> handled;
    HashtableIterator<String, PathMatcherEntry> it(GetEntries(), ITERATOR_FLAG_UNREGISTERED);
    for (const PathMatcherEntry *e; (e = it.GetNextValue()) != NULL;) {
      const StringMatcherQueue *q = e->GetMatchers()();
      if (q == NULL || q->GetNumItems() <= k) continue;
      const StringMatcher *m = (*q)[k]();
      if (m == NULL) continue;
      DataNodeRef child;
      if (node.GetChild(m->GetPattern().Cstr(), child) != B_NO_ERROR) continue;
      if (handled.ContainsKey(child())) continue;
      if (CheckChildForTraversal(ctx, child(), depth)) return depth;
      (void)handled.Put(child(), true);
    }
  }
  return (int32)node.GetDepth();
}

bool NodePathMatcher::CheckChildForTraversal(const TraversalContext &ctx, DataNode *child,
                                             int32 &depth) {
  // The caller holds a reference to the child, so the callback cannot make it vanish here.
  if (child == NULL) return false;
  const int32 d = depth;
  const uint32 k = (uint32)d - ctx._rootDepth;
  const int32 childDepth = (int32)child->GetDepth();
  bool called = false;
  bool descended = false;

  HashtableIterator<String, PathMatcherEntry> it(GetEntries(), ITERATOR_FLAG_UNREGISTERED);
  for (const PathMatcherEntry *e; (e = it.GetNextValue()) != NULL;) {
    const StringMatcherQueue *q = e->GetMatchers()();
    if (q == NULL) continue;
    const uint32 count = q->GetNumItems();
    if (count <= k) continue;
    const StringMatcher *m = (*q)[k]();
    if (m && !m->Match(child->GetNodeName().Cstr())) continue;

    if ((uint32)d == count + ctx._rootDepth - 1) {
      // The child is at this pattern's last level.
      if (called) continue;
      // Whether this pattern (not just its clause here) matches: every pattern of the child's
      // length comes through this loop, so asking each in turn is asking whether any does,
      // without walking every pattern again for every child.
      bool matches;
      if (GetEntries().GetNumItems() == 1 && (!ctx._useFilters || e->GetFilter()() == NULL)) {
        matches = true;
      } else {
        matches = PathMatches(*child, ctx._useFilters ? child->GetDataPointer() : NULL, *e,
                              ctx._rootDepth);
      }
      if (matches) {
        const int32 r = ctx._cb(ctx._This, *child, ctx._userData);
        if (r < childDepth - 1) {
          depth = r;
          return true;
        }
        called = true;
        if (descended) return false;
      }
    } else {
      // The pattern goes deeper than the child.
      if (descended) continue;
      const int32 r = DoTraversalAux(ctx, *child);
      if (r < childDepth - 1) {
        depth = r;
        return true;
      }
      descended = true;
      if (called) return false;
    }
  }
  return false;
}

}  // namespace narwen
