/*
 * Checks how slash-separated patterns are split into clauses, stored and matched against node
 * paths. The helpers are tested first as plain functions on text; the PathMatcher tests then put
 * patterns in, query MatchesPath, and inspect the entry table and filter count behind it. An entry
 * pairs a queue of clause matchers with an optional filter, and a path is accepted as soon as one
 * entry accepts it. Later tests fill a matcher from prefixed strings, message fields and another
 * matcher, and end with the reuse of pooled queues.
 */
#include <gtest/gtest.h>

#include <vector>

#include "narwen/regex/PathMatcher.h"
#include "narwen/regex/QueryFilterFactory.h"

using namespace narwen;

namespace {

// One leading '/' is skipped and a trailing '/' adds nothing, but an empty clause in between
// counts, so "a//b" is 3. "//" is 1: dropping the first slash leaves one empty clause, closed by
// the second.
TEST(PathHelpers, GetPathDepth) {
  struct {
    const char *path;
    int32 depth;
  } cases[] = {
      {"", 0}, {"/", 0}, {"a", 1}, {"/a", 1}, {"/a/b", 2}, {"a/b/", 2},
      {"/a/b/c", 3}, {"a//b", 3}, {"//", 1}, {"abc/def", 2},
  };
  for (const auto &c : cases) EXPECT_EQ(c.depth, GetPathDepth(c.path)) << "\"" << c.path << "\"";
}

// A clause's index is the number of slashes before it, so in "/a/b" index 0 is the empty text
// ahead of the leading '/' and "a" is index 1. The result points into the argument, which must
// outlive it, and is NULL past the last clause.
TEST(PathHelpers, GetPathClause) {
  const char *abs = "/a/b";
  EXPECT_EQ(abs + 1, GetPathClause(1, abs));
  EXPECT_STREQ("a/b", GetPathClause(1, abs));
  const char *rel = "a/b";
  EXPECT_EQ(rel, GetPathClause(0, rel));
  EXPECT_STREQ("b", GetPathClause(1, rel));
  EXPECT_EQ(NULL, GetPathClause(2, rel));

  // The string form stops at the next '/'. An index past the end and an empty clause both give "",
  // as {5, "/a"} and {0, "/a"} show, so the result alone cannot tell them apart.
  struct {
    int32 depth;
    const char *path, *clause;
  } cases[] = {
      {1, "/a/b/c", "a"}, {2, "/a/b/c", "b"}, {3, "/a/b/c", "c"}, {5, "/a", ""},
      {0, "x/y", "x"},    {1, "x/y", "y"},    {0, "/a", ""},
  };
  for (const auto &c : cases)
    EXPECT_STREQ(c.clause, GetPathClauseString(c.depth, c.path).Cstr()) << c.depth << " " << c.path;
}

// A leading '/' marks an absolute path: the slash is removed and the prefix ignored. Otherwise
// prefix and path are joined with '/', except that an empty path stays empty.
TEST(PathMatcher, AdjustStringPrefix) {
  struct {
    const char *path, *prefix, *out;
  } cases[] = {
      {"/a/b", "x", "a/b"}, {"a/b", "x/y", "x/y/a/b"}, {"a/b", NULL, "a/b"}, {"", "x", ""},
      {"/", NULL, ""},
  };
  PathMatcher pm;
  for (const auto &c : cases) {
    String s(c.path);
    pm.AdjustStringPrefix(s, c.prefix);
    EXPECT_STREQ(c.out, s.Cstr()) << c.path;
  }
}

struct PathCase {
  std::vector<const char *> patterns;
  const char *path;
  bool expected;
};

class PathMatcherTable : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathMatcherTable, MatchesPath) {
  const PathCase &c = GetParam();
  PathMatcher pm;
  for (const char *p : c.patterns) ASSERT_EQ(0, pm.PutPathString(p, Ref<QueryFilter>())) << p;
  EXPECT_EQ(c.expected, pm.MatchesPath(c.path)) << c.path;
}

const PathCase kPathCases[] = {
    {{"*/b"}, "a/b", true},
    {{"*/b"}, "/a/b", true},
    {{"*/b"}, "a/b/c", false},
    {{"*/b"}, "b", false},
    {{"*"}, "a", true},
    {{"*"}, "a/b", false},
    {{"*"}, "", false},
    {{"*"}, "/", false},
    {{"a/<1-9>"}, "a/5", true},
    {{"a/<1-9>"}, "a/10", false},
    {{"~x/*"}, "y/z", true},
    {{"~x/*"}, "x/z", false},
    {{"*/*/kelvara/name"}, "/host/17/kelvara/name", true},
    {{"*/*/kelvara/name"}, "/host/17/kelvara/names", false},
    {{"a*,b*/c?"}, "bob/cd", true},
    {{"a*,b*/c?"}, "bob/c", false},
    {{"x", "y/z"}, "y/z", true},
    {{"x", "y/z"}, "y", false},
    // An empty clause matches only an empty name, and node names are never empty.
    {{"a//b"}, "a//b", false},
    {{"a/*/b"}, "a//b", false},
};
INSTANTIATE_TEST_SUITE_P(Patterns, PathMatcherTable, ::testing::ValuesIn(kPathCases));

TEST(PathMatcher, FilterDecidesWhenAMessageIsGiven) {
  PathMatcher pm;
  Ref<QueryFilter> onlyFive(new WhatCodeQueryFilter(5));
  ASSERT_EQ(0, pm.PutPathString("a/*", onlyFive));
  EXPECT_EQ(1u, pm.GetNumFilters());

  Message six(6), five(5);
  EXPECT_FALSE(pm.MatchesPath("a/b", &six));
  EXPECT_TRUE(pm.MatchesPath("a/b", &five));
  EXPECT_TRUE(pm.MatchesPath("a/b"));  // no message: the filter is not asked

  ASSERT_EQ(0, pm.PutPathString("*/b", Ref<QueryFilter>()));
  EXPECT_TRUE(pm.MatchesPath("a/b", &six));
  EXPECT_EQ(1u, pm.GetNumFilters());
}

// The count must follow replacement as well as insertion and removal. Putting "a" again swaps the
// filter in the same entry, so the count stays 1, and a null filter takes it to 0.
TEST(PathMatcher, FilterCountStaysExact) {
  PathMatcher pm;
  Ref<QueryFilter> f1(new WhatCodeQueryFilter(1)), f2(new WhatCodeQueryFilter(2));
  ASSERT_EQ(0, pm.PutPathString("a", f1));
  ASSERT_EQ(0, pm.PutPathString("a", f2));
  EXPECT_EQ(1u, pm.GetEntries().GetNumItems());
  EXPECT_EQ(1u, pm.GetNumFilters());
  EXPECT_EQ(f2, pm.GetEntries().GetValue("a")->GetFilter());  // the second filter wins

  ASSERT_EQ(0, pm.PutPathString("a", Ref<QueryFilter>()));
  EXPECT_EQ(0u, pm.GetNumFilters());
  ASSERT_EQ(0, pm.PutPathString("a", f1));
  ASSERT_EQ(0, pm.PutPathString("b", f2));
  EXPECT_EQ(2u, pm.GetNumFilters());

  EXPECT_EQ(0, pm.RemovePathString("a"));
  EXPECT_EQ(1u, pm.GetNumFilters());
  EXPECT_EQ(-1, pm.RemovePathString("a"));
  EXPECT_EQ(-1, pm.RemovePathString("/b"));  // stored texts only, no prefix adjustment
  pm.Clear();
  EXPECT_EQ(0u, pm.GetNumFilters());
  EXPECT_EQ(0u, pm.GetEntries().GetNumItems());
}

// A pattern is stored whole or not at all: "ok/[" fails at its second clause, yet neither an entry
// nor its filter is left behind.
TEST(PathMatcher, BadPatterns) {
  PathMatcher pm;
  EXPECT_EQ(-1, pm.PutPathString("", Ref<QueryFilter>()));
  EXPECT_EQ(-1, pm.PutPathString("a/(", Ref<QueryFilter>()));
  EXPECT_EQ(-1, pm.PutPathString("ok/[", Ref<QueryFilter>(new WhatCodeQueryFilter(1))));
  EXPECT_EQ(0u, pm.GetEntries().GetNumItems());
  EXPECT_EQ(0u, pm.GetNumFilters());
}

// A clause that is just "*" is held as a null matcher reference, so code walking a queue must test
// for null before using an element.
TEST(PathMatcher, ClausesAndStarShortcut) {
  PathMatcher pm;
  ASSERT_EQ(0, pm.PutPathString("*/b/", Ref<QueryFilter>()));
  const PathMatcherEntry *e = pm.GetEntries().GetValue("*/b/");
  ASSERT_TRUE(e != NULL);
  const StringMatcherQueue *q = e->GetMatchers()();
  ASSERT_EQ(3u, q->GetNumItems());  // "*", "b" and the empty clause after the trailing '/'
  EXPECT_TRUE((*q)[0]() == NULL);
  EXPECT_STREQ("b", (*q)[1]()->GetPattern().Cstr());
  EXPECT_STREQ("", (*q)[2]()->GetPattern().Cstr());
}

TEST(PathMatcher, PutPathFromStringAppliesPrefix) {
  PathMatcher pm;
  ASSERT_EQ(0, pm.PutPathFromString("c/*", Ref<QueryFilter>(), "a/b"));
  ASSERT_EQ(0, pm.PutPathFromString("/x", Ref<QueryFilter>(), "a/b"));
  EXPECT_TRUE(pm.GetEntries().ContainsKey("a/b/c/*"));
  EXPECT_TRUE(pm.GetEntries().ContainsKey("x"));
  EXPECT_TRUE(pm.MatchesPath("/a/b/c/d"));
  EXPECT_TRUE(pm.MatchesPath("/x"));
  EXPECT_FALSE(pm.MatchesPath("c/d"));
}

// Paths and filters are paired by index. "a" gets the only archive, and "b" at index 1 finds none
// and is stored without a filter.
TEST(PathMatcher, PutPathsFromMessage) {
  Message cmd(1);
  ASSERT_EQ(0, cmd.AddString("path", "a"));
  ASSERT_EQ(0, cmd.AddString("path", "b"));
  Message archive;
  ASSERT_EQ(0, WhatCodeQueryFilter(7).SaveToArchive(archive));
  ASSERT_EQ(0, cmd.AddMessage("filter", archive));

  PathMatcher pm;
  ASSERT_EQ(0, pm.PutPathsFromMessage("path", "filter", cmd, NULL));
  ASSERT_EQ(2u, pm.GetEntries().GetNumItems());
  EXPECT_EQ(1u, pm.GetNumFilters());
  Ref<QueryFilter> fa = pm.GetEntries().GetValue("a")->GetFilter();
  ASSERT_TRUE(fa() != NULL);
  EXPECT_EQ(QUERY_FILTER_TYPE_WHATCODE, fa()->TypeCode());
  EXPECT_TRUE(pm.GetEntries().GetValue("b")->GetFilter()() == NULL);

  // A message without the path field stores nothing and succeeds.
  PathMatcher empty;
  EXPECT_EQ(0, empty.PutPathsFromMessage("nothere", NULL, cmd, NULL));
  EXPECT_EQ(0u, empty.GetEntries().GetNumItems());

  // A bad path fails the call but the others are stored; an archive that cannot be restored
  // leaves its path without a filter.
  Message mixed(1);
  ASSERT_EQ(0, mixed.AddString("path", "ok1"));
  ASSERT_EQ(0, mixed.AddString("path", "bad("));
  ASSERT_EQ(0, mixed.AddString("path", "ok2"));
  Message junk(0x61626364);  // 'abcd'
  ASSERT_EQ(0, mixed.AddMessage("filter", junk));
  PathMatcher pm2;
  // Returning -1 does not mean the matcher is unchanged: the loop goes on past "bad(" and stores
  // "p/ok2" as well.
  EXPECT_EQ(-1, pm2.PutPathsFromMessage("path", "filter", mixed, "p"));
  EXPECT_EQ(2u, pm2.GetEntries().GetNumItems());
  EXPECT_TRUE(pm2.GetEntries().ContainsKey("p/ok1"));
  EXPECT_TRUE(pm2.GetEntries().ContainsKey("p/ok2"));
  EXPECT_EQ(0u, pm2.GetNumFilters());
}

TEST(PathMatcher, PutPathsFromMatcherShares) {
  PathMatcher a, b;
  Ref<QueryFilter> f(new WhatCodeQueryFilter(1));
  ASSERT_EQ(0, a.PutPathString("x/*", f));
  ASSERT_EQ(0, a.PutPathString("y", Ref<QueryFilter>()));
  ASSERT_EQ(0, b.PutPathString("x/*", Ref<QueryFilter>()));
  ASSERT_EQ(0, b.PutPathsFromMatcher(a));
  EXPECT_EQ(2u, b.GetEntries().GetNumItems());
  EXPECT_EQ(1u, b.GetNumFilters());
  EXPECT_EQ(a.GetEntries().GetValue("x/*")->GetMatchers(), b.GetEntries().GetValue("x/*")->GetMatchers());
  EXPECT_EQ(f, b.GetEntries().GetValue("x/*")->GetFilter());
  // Insertion order is kept: the walk meets entries as they were put.
  HashtableIterator<String, PathMatcherEntry> it(b.GetEntries(), ITERATOR_FLAG_UNREGISTERED);
  EXPECT_STREQ("x/*", it.GetNextKey()->Cstr());
  EXPECT_STREQ("y", it.GetNextKey()->Cstr());
}

TEST(PathMatcher, RecycledQueuesComeBackEmpty) {
  StringMatcherQueue *first;
  {
    PathMatcher pm;
    ASSERT_EQ(0, pm.PutPathString("a/b/c", Ref<QueryFilter>()));
    // Kept as a bare address for comparison. A counted reference here would stop the queue from
    // returning to the pool when pm is destroyed.
    first = pm.GetEntries().GetValue("a/b/c")->GetMatchers()();
  }
  Ref<StringMatcherQueue> q(GetStringMatcherQueuePool().ObtainObject());
  // Without the same object in hand, the emptiness check below would say nothing about recycling.
  ASSERT_EQ(first, q());
  EXPECT_EQ(0u, q()->GetNumItems());
}

}  // namespace
