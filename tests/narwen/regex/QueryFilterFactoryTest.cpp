/*
 * Exercises the filters that combine or wrap other filters, and the factories that rebuild filters
 * from archive messages. Fixed-answer children drive the match rules, then trees are saved,
 * restored through the global factory and compared by their settings and answers. Restoring is
 * recursive: a composite hands its "kid" archives to the global factory, so an installed factory
 * also decides what children can be restored. That factory is state shared by the whole process,
 * and the test that replaces it must put the default back. The last part bounds how deeply
 * archives may nest.
 */
#include <gtest/gtest.h>

#include <stdio.h>

#include <vector>

#include "narwen/regex/PathMatcher.h"
#include "narwen/regex/QueryFilter.h"
#include "narwen/regex/QueryFilterFactory.h"

using namespace narwen;

namespace {

// A filter whose answer is fixed, to drive the composite filters.
class FixedFilter : public QueryFilter {
 public:
  explicit FixedFilter(bool answer) : _answer(answer) {}
  // The default factory does not know this code, so an archive of this filter restores only while
  // ExtraFactory is installed.
  virtual uint32 TypeCode() const { return 0x66697864; }  // 'fixd'
  virtual bool Matches(const Message &, const DataNode *) const { return _answer; }

 private:
  bool _answer;
};

Ref<QueryFilter> Yes() { return Ref<QueryFilter>(new FixedFilter(true)); }
Ref<QueryFilter> No() { return Ref<QueryFilter>(new FixedFilter(false)); }
Ref<QueryFilter> Null() { return Ref<QueryFilter>(); }

// Children given as a string: 'y' matches, 'n' does not, '0' is a null child.
void AddKids(MultiQueryFilter &f, const char *kids) {
  // A null child is still appended, so it counts towards the number of children although it can
  // never match.
  for (const char *p = kids; *p; p++)
    f.GetChildren().AddTail(*p == 'y' ? Yes() : (*p == 'n' ? No() : Null()));
}

struct CompositeCase {
  char kind;  // 'a' and-or (count = minimum), 'n' nand-not (count = maximum), 'x' xor
  uint32 count;
  const char *kids;
  bool expected;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to describe the
// parameter of a failing case. Without it the struct would be dumped as raw bytes.
void PrintTo(const CompositeCase &c, std::ostream *os) {
  *os << c.kind << " count " << c.count << " kids \"" << c.kids << "\"";
}

class CompositeTable : public ::testing::TestWithParam<CompositeCase> {};

TEST_P(CompositeTable, Matches) {
  const CompositeCase &c = GetParam();
  Ref<MultiQueryFilter> f;
  if (c.kind == 'a') f = Ref<MultiQueryFilter>(new AndOrQueryFilter(c.count));
  else if (c.kind == 'n') f = Ref<MultiQueryFilter>(new NandNotQueryFilter(c.count));
  else f = Ref<MultiQueryFilter>(new XorQueryFilter());
  // The children are added after construction, so the thresholds have to be applied to the list as
  // it stands when Matches runs.
  AddKids(*f(), c.kids);
  EXPECT_EQ(c.expected, f()->Matches(Message(), NULL));
}

// As a minimum this means "every child", because the threshold is capped at the number of
// children.
const uint32 ALL = 0xFFFFFFFF;

// And-or needs min(count, children) matches, and answers false for a count of 0 or an empty list.
// Nand-not allows at most min(count, children - 1) matches: with count 9 and three children the
// limit is 2, so "yyn" passes and "yyy" does not. It is also false without children. Xor is true
// for an odd number of matches, so "yyy" passes and "yy" fails.
const CompositeCase kCompositeCases[] = {
    {'a', ALL, "yn", false}, {'a', ALL, "yy", true},   {'a', 1, "ny", true},
    {'a', 1, "nn", false},   {'a', 2, "yny", true},    {'a', 2, "ynn", false},
    {'a', ALL, "", false},   {'a', 0, "yy", false},    {'a', ALL, "y0", false},
    {'a', 1, "0y", true},    {'a', 5, "yy", true},     // min(5, 2) = 2
    {'n', 0, "n", true},     {'n', 0, "y", false},     {'n', 1, "yy", false},
    {'n', 1, "yn", true},    {'n', 1, "nn", true},     {'n', 0, "", false},
    {'n', 9, "yyy", false},  {'n', 9, "yyn", true},    {'n', 0, "0", true},
    {'n', 1, "y0", true},
    {'x', 0, "yyy", true},   {'x', 0, "yy", false},    {'x', 0, "", false},
    {'x', 0, "y0", true},    {'x', 0, "nyn", true},
};
INSTANTIATE_TEST_SUITE_P(Composite, CompositeTable, ::testing::ValuesIn(kCompositeCases));

// The bool selects "all" (minimum ALL) or "one is enough" (minimum 1). Nand-not with one child
// acts as NOT; with two it acts as NAND, where one match passes and two fail.
TEST(CompositeFilters, Constructors) {
  EXPECT_FALSE(AndOrQueryFilter(Yes(), No(), true).Matches(Message(), NULL));
  EXPECT_TRUE(AndOrQueryFilter(Yes(), Yes(), true).Matches(Message(), NULL));
  EXPECT_TRUE(AndOrQueryFilter(No(), Yes(), false).Matches(Message(), NULL));
  EXPECT_EQ(1u, AndOrQueryFilter(No(), Yes(), false).GetMinMatchCount());
  EXPECT_EQ(ALL, AndOrQueryFilter(No(), Yes(), true).GetMinMatchCount());

  EXPECT_TRUE(NandNotQueryFilter(No()).Matches(Message(), NULL));
  EXPECT_FALSE(NandNotQueryFilter(Yes()).Matches(Message(), NULL));
  EXPECT_FALSE(NandNotQueryFilter(Yes(), Yes()).Matches(Message(), NULL));
  EXPECT_TRUE(NandNotQueryFilter(Yes(), No()).Matches(Message(), NULL));
  EXPECT_EQ(1u, NandNotQueryFilter(Yes(), No()).GetMaxMatchCount());

  EXPECT_TRUE(XorQueryFilter(Yes(), No()).Matches(Message(), NULL));
  EXPECT_FALSE(XorQueryFilter(No(), No()).Matches(Message(), NULL));
}

Ref<QueryFilter> What(uint32 w) { return Ref<QueryFilter>(new WhatCodeQueryFilter(w)); }

// Each non-null child becomes one "kid" message, in list order, and the threshold is written only
// when it differs from the default. Readers must therefore supply the same defaults as writers
// omit.
TEST(CompositeFilters, ArchiveForm) {
  AndOrQueryFilter any(What(1), What(2), false);
  Message a;
  ASSERT_EQ(0, any.SaveToArchive(a));
  EXPECT_EQ(QUERY_FILTER_TYPE_ANDOR, a.what);
  ASSERT_EQ(2u, a.GetNumValuesInName("kid", B_MESSAGE_TYPE));
  Ref<Message> k0, k1;
  ASSERT_EQ(0, a.FindMessage("kid", 0, k0));
  ASSERT_EQ(0, a.FindMessage("kid", 1, k1));
  EXPECT_EQ(QUERY_FILTER_TYPE_WHATCODE, k0()->what);
  int32 v;
  // This "min" belongs to the child and is its lowest what code, 2. The parent's own "min", read
  // below, is the match threshold 1; the names do not clash because each filter has its own
  // message.
  ASSERT_EQ(0, k1()->FindInt32("min", &v));
  EXPECT_EQ(2, v);
  ASSERT_EQ(0, a.FindInt32("min", &v));
  EXPECT_EQ(1, v);

  // Restored through the factory: the same tree.
  Ref<QueryFilter> r = GetGlobalQueryFilterFactory()()->CreateQueryFilter(a);
  ASSERT_TRUE(r() != NULL);
  // The downcast relies on the factory choosing the class from the archive's what code, which was
  // checked above.
  const AndOrQueryFilter *ra = static_cast<const AndOrQueryFilter *>(r());
  EXPECT_EQ(1u, ra->GetMinMatchCount());
  ASSERT_EQ(2u, ra->GetChildren().GetNumItems());
  EXPECT_EQ(2u, static_cast<const WhatCodeQueryFilter *>(ra->GetChildren()[1]())->GetMinWhatCode());
  EXPECT_TRUE(r()->Matches(Message(2), NULL));
  EXPECT_FALSE(r()->Matches(Message(3), NULL));

  // The default minimum writes no "min"; null children add no "kid".
  AndOrQueryFilter all(What(1), Null(), true);
  Message b;
  ASSERT_EQ(0, all.SaveToArchive(b));
  EXPECT_FALSE(b.HasName("min"));
  // The null child is not archived, so the restored filter has one child where the saved one had
  // two.
  EXPECT_EQ(1u, b.GetNumValuesInName("kid"));
  Ref<QueryFilter> rb = GetGlobalQueryFilterFactory()()->CreateQueryFilter(b);
  ASSERT_TRUE(rb() != NULL);
  EXPECT_EQ(ALL, static_cast<const AndOrQueryFilter *>(rb())->GetMinMatchCount());

  NandNotQueryFilter nn(What(1));
  Message c;
  ASSERT_EQ(0, nn.SaveToArchive(c));
  EXPECT_EQ(QUERY_FILTER_TYPE_NANDNOT, c.what);
  EXPECT_FALSE(c.HasName("max"));
  NandNotQueryFilter nn2(What(1), What(2));
  Message d;
  ASSERT_EQ(0, nn2.SaveToArchive(d));
  ASSERT_EQ(0, d.FindInt32("max", &v));
  EXPECT_EQ(1, v);
  Ref<QueryFilter> rd = GetGlobalQueryFilterFactory()()->CreateQueryFilter(d);
  ASSERT_TRUE(rd() != NULL);
  EXPECT_EQ(1u, static_cast<const NandNotQueryFilter *>(rd())->GetMaxMatchCount());

  XorQueryFilter x(What(1), What(1));
  Message e;
  ASSERT_EQ(0, x.SaveToArchive(e));
  EXPECT_EQ(QUERY_FILTER_TYPE_XOR, e.what);
  Ref<QueryFilter> re = GetGlobalQueryFilterFactory()()->CreateQueryFilter(e);
  ASSERT_TRUE(re() != NULL);
  EXPECT_FALSE(re()->Matches(Message(1), NULL));  // two matches: even
}

// One child that cannot be restored fails the whole tree. Dropping it instead would change what
// the composite matches.
TEST(CompositeFilters, BadChildArchiveFails) {
  Message a(QUERY_FILTER_TYPE_ANDOR);
  Message good;
  ASSERT_EQ(0, WhatCodeQueryFilter(1).SaveToArchive(good));
  ASSERT_EQ(0, a.AddMessage("kid", good));
  ASSERT_EQ(0, a.AddMessage("kid", Message(0x61626364)));  // 'abcd'
  EXPECT_TRUE(GetGlobalQueryFilterFactory()()->CreateQueryFilter(a)() == NULL);

  AndOrQueryFilter f;
  EXPECT_EQ(-1, f.SetFromArchive(Message(QUERY_FILTER_TYPE_XOR)));  // another code
  EXPECT_EQ(0, f.SetFromArchive(Message(QUERY_FILTER_TYPE_ANDOR)));
  // An archive without "kid" is valid and gives an empty filter, which by the table above matches
  // nothing.
  EXPECT_EQ(0u, f.GetChildren().GetNumItems());
}

// The filter looks up a sub-message by field name and index and puts the child filter's question
// to it. A missing sub-message gives false before the child matters.
TEST(MessageQueryFilter, SubMessage) {
  Ref<QueryFilter> size100(new Int32QueryFilter("size", NQF_OP_GREATER_OR_EQUAL_TO, 100));
  MessageQueryFilter f(size100, "sub");

  Message m, sub;
  sub.AddInt32("size", 100);
  m.AddMessage("sub", sub);
  EXPECT_TRUE(f.Matches(m, NULL));

  Message small, smallSub;
  smallSub.AddInt32("size", 99);
  small.AddMessage("sub", smallSub);
  EXPECT_FALSE(f.Matches(small, NULL));
  EXPECT_FALSE(f.Matches(Message(), NULL));

  // With a null child only the presence of the sub-message counts, so the one holding 99 is
  // accepted. The index 1 case below fails because the field holds a single item.
  MessageQueryFilter any(Null(), "sub");
  EXPECT_TRUE(any.Matches(small, NULL));
  EXPECT_FALSE(any.Matches(Message(), NULL));
  EXPECT_FALSE(MessageQueryFilter(Null(), "sub", 1).Matches(small, NULL));

  Message a;
  ASSERT_EQ(0, f.SaveToArchive(a));
  EXPECT_EQ(QUERY_FILTER_TYPE_MESSAGE, a.what);
  EXPECT_EQ(1u, a.GetNumValuesInName("kid"));
  Ref<QueryFilter> r = GetGlobalQueryFilterFactory()()->CreateQueryFilter(a);
  ASSERT_TRUE(r() != NULL);
  EXPECT_TRUE(r()->Matches(m, NULL));
  EXPECT_FALSE(r()->Matches(small, NULL));

  Message b;
  ASSERT_EQ(0, any.SaveToArchive(b));
  EXPECT_FALSE(b.HasName("kid"));
  Ref<QueryFilter> rb = GetGlobalQueryFilterFactory()()->CreateQueryFilter(b);
  ASSERT_TRUE(rb() != NULL);
  EXPECT_TRUE(static_cast<const MessageQueryFilter *>(rb())->GetChildFilter()() == NULL);

  // A "kid" that is present but cannot be restored is an error, unlike an absent one, which means
  // "no child filter".
  Message bad;
  ASSERT_EQ(0, any.SaveToArchive(bad));
  bad.AddMessage("kid", Message(0x61626364));
  EXPECT_TRUE(GetGlobalQueryFilterFactory()()->CreateQueryFilter(bad)() == NULL);
}

TEST(NarwenQueryFilterFactory, CreatesEveryCode) {
  NarwenQueryFilterFactory factory;
  // The loop depends on the type codes being consecutive, with WHATCODE first and XOR last. A code
  // added after XOR would escape the loop and break the XOR + 1 check below.
  for (uint32 code = QUERY_FILTER_TYPE_WHATCODE; code <= QUERY_FILTER_TYPE_XOR; code++) {
    Ref<QueryFilter> f = factory.CreateQueryFilter(code);
    ASSERT_TRUE(f() != NULL) << code;
    EXPECT_EQ(code, f()->TypeCode());
  }
  EXPECT_TRUE(factory.CreateQueryFilter(0x61626364)() == NULL);
  EXPECT_TRUE(factory.CreateQueryFilter(QUERY_FILTER_TYPE_XOR + 1)() == NULL);

  // A filter made from a code alone starts with the values that archives leave out, here "type"
  // and "min", so a restore that finds no such field ends up right.
  Ref<QueryFilter> ve = factory.CreateQueryFilter(QUERY_FILTER_TYPE_VALUEEXISTS);
  EXPECT_EQ((uint32)B_ANY_TYPE, static_cast<const ValueExistsQueryFilter *>(ve())->GetTypeCode());
  Ref<QueryFilter> ao = factory.CreateQueryFilter(QUERY_FILTER_TYPE_ANDOR);
  EXPECT_EQ(ALL, static_cast<const AndOrQueryFilter *>(ao())->GetMinMatchCount());

  // An archive that does not restore gives a null reference.
  Message noVal(QUERY_FILTER_TYPE_INT32);
  EXPECT_TRUE(factory.CreateQueryFilter(noVal)() == NULL);
  EXPECT_TRUE(factory.CreateQueryFilter(Message(0x61626364))() == NULL);
}

// The default factory is handed out through a reference that keeps no count, so dropping the
// copies does not delete it.
TEST(NarwenQueryFilterFactory, DefaultIsNotCounted) {
  Ref<QueryFilterFactory> f = GetGlobalQueryFilterFactory();
  ASSERT_TRUE(f() != NULL);
  EXPECT_FALSE(f.IsRefCounting());
  EXPECT_EQ(f, GetGlobalQueryFilterFactory());
}

// A factory that also knows a filter of the application's own.
class ExtraFactory : public NarwenQueryFilterFactory {
 public:
  using NarwenQueryFilterFactory::CreateQueryFilter;
  // Overriding one overload hides the others in C++, so the using-declaration above keeps the
  // archive overload callable on this class. Codes not handled here go on to the base class.
  virtual Ref<QueryFilter> CreateQueryFilter(uint32 code) const {
    if (code == 0x66697864) return Ref<QueryFilter>(new FixedFilter(true));
    return NarwenQueryFilterFactory::CreateQueryFilter(code);
  }
};

TEST(GlobalQueryFilterFactory, CustomFactoryEverywhere) {
  Message fixed;
  ASSERT_EQ(0, FixedFilter(true).SaveToArchive(fixed));
  Message tree;
  ASSERT_EQ(0, NandNotQueryFilter(Ref<QueryFilter>(new FixedFilter(true))).SaveToArchive(tree));
  Message cmd;
  cmd.AddString("path", "a");
  cmd.AddMessage("filter", tree);

  // Baseline: under the default factory the same archive fails, so the successes below come from
  // the custom one.
  EXPECT_TRUE(GetGlobalQueryFilterFactory()()->CreateQueryFilter(fixed)() == NULL);

  Ref<QueryFilterFactory> custom(new ExtraFactory);
  SetGlobalQueryFilterFactory(custom);
  EXPECT_EQ(custom, GetGlobalQueryFilterFactory());
  EXPECT_TRUE(GetGlobalQueryFilterFactory()()->CreateQueryFilter(fixed)() != NULL);
  Ref<QueryFilter> t = GetGlobalQueryFilterFactory()()->CreateQueryFilter(tree);
  ASSERT_TRUE(t() != NULL);  // the child was restored by the custom factory too
  EXPECT_FALSE(t()->Matches(Message(), NULL));
  PathMatcher pm;
  // Filters inside a command message go through the global factory too, so the tree with the
  // custom child is restored here as well.
  EXPECT_EQ(0, pm.PutPathsFromMessage("path", "filter", cmd, NULL));
  EXPECT_EQ(1u, pm.GetNumFilters());

  // A null reference reinstates the default factory. Leaving the custom one installed would change
  // the results of tests that run later in the same process.
  SetGlobalQueryFilterFactory(Ref<QueryFilterFactory>());
  EXPECT_FALSE(GetGlobalQueryFilterFactory().IsRefCounting());
  EXPECT_TRUE(GetGlobalQueryFilterFactory()()->CreateQueryFilter(fixed)() == NULL);
  EXPECT_TRUE(GetGlobalQueryFilterFactory()()->CreateQueryFilter(tree)() == NULL);
}

TEST(GlobalQueryFilterFactory, UnknownCodeLogsNothing) {
  // Output still buffered from earlier would otherwise be flushed into the capture and make the
  // comparison with "" fail.
  fflush(stdout);
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(GetGlobalQueryFilterFactory()()->CreateQueryFilter(0x61626364)() == NULL);
  EXPECT_EQ("", ::testing::internal::GetCapturedStdout());
}

// Archives nest one level per composite filter; readers stop beyond 100 levels instead of
// recursing without bound on archives from outside.
Message NestedArchive(int levels) {
  Message leaf;
  WhatCodeQueryFilter(7).SaveToArchive(leaf);
  Ref<Message> cur = GetMessageFromPool(leaf);
  // The leaf is level 1, so the loop adds levels - 1 wrappers, from the inside out. Odd steps wrap
  // in nand-not and even ones in message filters: for 3 levels the outermost is a message filter.
  // Mixing them shows that both kinds count towards one shared bound.
  for (int i = 1; i < levels; i++) {
    Ref<Message> outer = GetMessageFromPool(i % 2 ? QUERY_FILTER_TYPE_NANDNOT : QUERY_FILTER_TYPE_MESSAGE);
    if (outer()->what == QUERY_FILTER_TYPE_MESSAGE) outer()->AddString("fn", "m");
    outer()->AddMessage("kid", cur);
    cur = outer;
  }
  return *cur();
}

TEST(FilterArchiveDepth, HundredLevelsRestoreMoreDoNot) {
  Ref<QueryFilterFactory> f = GetGlobalQueryFilterFactory();
  EXPECT_TRUE(f()->CreateQueryFilter(NestedArchive(2))() != NULL);
  EXPECT_TRUE(f()->CreateQueryFilter(NestedArchive(100))() != NULL);
  EXPECT_TRUE(f()->CreateQueryFilter(NestedArchive(101))() == NULL);
  EXPECT_TRUE(f()->CreateQueryFilter(NestedArchive(5000))() == NULL);

  // A failed deep restore leaves no count behind: shallow archives still restore.
  EXPECT_TRUE(f()->CreateQueryFilter(NestedArchive(100))() != NULL);

  // The same bound when the top filter restores itself directly.
  Message deep = NestedArchive(101);
  // Creating by code gives an unfilled filter, and the restore then starts in the filter and not
  // in the factory's archive overload. The top level has to be counted on this route too, so 101
  // levels fail and 100 succeed exactly as before.
  Ref<QueryFilter> top = NarwenQueryFilterFactory().CreateQueryFilter(deep.what);
  ASSERT_TRUE(top() != NULL);
  EXPECT_EQ(-1, top()->SetFromArchive(deep));
  Message ok = NestedArchive(100);
  Ref<QueryFilter> top2 = NarwenQueryFilterFactory().CreateQueryFilter(ok.what);
  EXPECT_EQ(0, top2()->SetFromArchive(ok));
}

}  // namespace
