/*
 * Tests the leaf filters, which look at a message's what code, at the presence of a field, or at
 * one item of a field compared with a stored value. Most cases are table rows: a row fills a
 * message, builds a filter, and expects the same answer from the filter and from a copy that went
 * through SaveToArchive and the global factory. Separate tests look at the archive fields, at
 * defaults that are left out, and at archives that must be refused. A rule common to the field
 * filters is that a missing item, or one of the wrong type, never matches, even for "not equal".
 */
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <functional>

#include "narwen/regex/QueryFilter.h"
#include "narwen/regex/QueryFilterFactory.h"

using namespace narwen;

namespace {

// The length comes from strlen, so the terminating NUL is not part of the buffer. That matters
// when comparing with string items, whose bytes include it.
Ref<ByteBuffer> Bytes(const char *s) {
  return GetByteBufferFromPool((uint32)strlen(s), (const uint8 *)s);
}

// Saves a filter and restores it through the global factory.
Ref<QueryFilter> RoundTrip(const QueryFilter &f) {
  Message archive;
  // A failed save and a failed restore both come back as a null reference, so callers assert on
  // the result before using it.
  if (f.SaveToArchive(archive) != 0) return Ref<QueryFilter>();
  return GetGlobalQueryFilterFactory()()->CreateQueryFilter(archive);
}

// ---- what codes and existence ----

TEST(WhatCodeQueryFilter, RangeAndArchive) {
  // Both ends of the range are included; the loop runs from 3 to 9 to cover two codes on either
  // side.
  WhatCodeQueryFilter f(5, 7);
  for (uint32 w = 3; w <= 9; w++) EXPECT_EQ(w >= 5 && w <= 7, f.Matches(Message(w), NULL)) << w;

  // A range of a single code writes "min" alone, and a reader that finds no "max" takes it to be
  // equal to "min".
  Message a;
  ASSERT_EQ(0, WhatCodeQueryFilter(6).SaveToArchive(a));
  EXPECT_EQ(QUERY_FILTER_TYPE_WHATCODE, a.what);
  EXPECT_TRUE(a.HasName("min", B_INT32_TYPE));
  EXPECT_FALSE(a.HasName("max"));
  Ref<QueryFilter> r = GetGlobalQueryFilterFactory()()->CreateQueryFilter(a);
  ASSERT_TRUE(r() != NULL);
  const WhatCodeQueryFilter *w = static_cast<const WhatCodeQueryFilter *>(r());
  EXPECT_EQ(6u, w->GetMinWhatCode());
  EXPECT_EQ(6u, w->GetMaxWhatCode());

  // Unsigned comparison: codes with the top bit set are large.
  WhatCodeQueryFilter big(0x80000000, 0xFFFFFFFF);
  EXPECT_TRUE(big.Matches(Message(0xFFFFFFF0), NULL));
  EXPECT_FALSE(big.Matches(Message(1), NULL));
  // The codes travel in int32 fields, so 0xFFFFFFFF is carried as -1 and has to come back as the
  // same unsigned value.
  Ref<QueryFilter> rb = RoundTrip(big);
  ASSERT_TRUE(rb() != NULL);
  EXPECT_EQ(0xFFFFFFFFu, static_cast<const WhatCodeQueryFilter *>(rb())->GetMaxWhatCode());

  // "min" has no default, so an archive without it is refused.
  Message noMin(QUERY_FILTER_TYPE_WHATCODE);
  EXPECT_TRUE(GetGlobalQueryFilterFactory()()->CreateQueryFilter(noMin)() == NULL);
}

// "x" holds two items, so indexes 0 and 1 exist and 2 does not. B_ANY_TYPE accepts a field of
// whatever type, while a specific code must equal the field's own.
TEST(ValueExistsQueryFilter, TypesAndIndex) {
  Message m;
  ASSERT_EQ(0, m.AddInt32("x", 1));
  ASSERT_EQ(0, m.AddInt32("x", 2));
  EXPECT_TRUE(ValueExistsQueryFilter("x").Matches(m, NULL));
  EXPECT_TRUE(ValueExistsQueryFilter("x", B_ANY_TYPE, 1).Matches(m, NULL));
  EXPECT_FALSE(ValueExistsQueryFilter("x", B_ANY_TYPE, 2).Matches(m, NULL));
  EXPECT_TRUE(ValueExistsQueryFilter("x", B_INT32_TYPE).Matches(m, NULL));
  EXPECT_FALSE(ValueExistsQueryFilter("x", B_STRING_TYPE).Matches(m, NULL));
  EXPECT_FALSE(ValueExistsQueryFilter("y").Matches(m, NULL));

  Message a;
  ASSERT_EQ(0, ValueExistsQueryFilter("x").SaveToArchive(a));
  // Defaults are left out of the archive: no "type" stands for B_ANY_TYPE and no "idx" for item 0.
  // The round trip below uses other values for both, to show that they are written when needed.
  EXPECT_FALSE(a.HasName("type"));
  EXPECT_FALSE(a.HasName("idx"));
  Ref<QueryFilter> r = RoundTrip(ValueExistsQueryFilter("x", B_STRING_TYPE, 3));
  ASSERT_TRUE(r() != NULL);
  const ValueExistsQueryFilter *v = static_cast<const ValueExistsQueryFilter *>(r());
  EXPECT_STREQ("x", v->GetFieldName().Cstr());
  EXPECT_EQ((uint32)B_STRING_TYPE, v->GetTypeCode());
  EXPECT_EQ(3u, v->GetIndex());

  Message noName(QUERY_FILTER_TYPE_VALUEEXISTS);  // "fn" is required
  EXPECT_TRUE(GetGlobalQueryFilterFactory()()->CreateQueryFilter(noName)() == NULL);
}

// ---- numeric filters ----

struct NumericCase {
  const char *name;
  // Holds a maker instead of a filter, so initialising the static table builds no filters and each
  // test gets a fresh one.
  std::function<Ref<QueryFilter>()> make;
  // Adds the fields the filter will look at; the test passes in an empty message.
  std::function<void(Message &)> fill;
  bool expected;
};

void PrintTo(const NumericCase &c, std::ostream *os) { *os << c.name; }

class NumericTable : public ::testing::TestWithParam<NumericCase> {};

TEST_P(NumericTable, Matches) {
  const NumericCase &c = GetParam();
  Message m;
  c.fill(m);
  // The filter keeps no link to the message, so the restored copy can be asked about the same one.
  Ref<QueryFilter> f = c.make();
  EXPECT_EQ(c.expected, f()->Matches(m, NULL));
  // The same answer after a trip through the archive form.
  Ref<QueryFilter> r = RoundTrip(*f());
  ASSERT_TRUE(r() != NULL);
  EXPECT_EQ(c.expected, r()->Matches(m, NULL));
}

// The filter class F is given explicitly and T is deduced from the value, which is why the table
// casts its integer literals to the exact type.
template <class F, class T>
std::function<Ref<QueryFilter>()> Num(const char *field, uint8 op, T value, uint32 index = 0) {
  // Captures by value because the lambda outlives this call. The field name is captured as a
  // pointer, which suits the string literals used in the table.
  return [=]() { return Ref<QueryFilter>(new F(field, op, value, index)); };
}

const float kNaN = NAN;

// The field type must be exact, so an int16 holding 5 does not equal int32 5, and an unknown
// operator such as 6 matches nothing. With NaN only "!=" is true, so "<=" and ">=" cannot be
// computed by negating ">" and "<". Points and rectangles are ordered by the first component that
// differs: (1,5) < (2,0) because 1 < 2. A NaN component is neither less nor greater, so the next
// one decides, and (NaN,5) < (1,9) holds through 5 < 9.
const NumericCase kNumericCases[] = {
    {"int32 100 >= 100", Num<Int32QueryFilter>("size", NQF_OP_GREATER_OR_EQUAL_TO, (int32)100),
     [](Message &m) { m.AddInt32("size", 100); }, true},
    {"int32 99 >= 100", Num<Int32QueryFilter>("size", NQF_OP_GREATER_OR_EQUAL_TO, (int32)100),
     [](Message &m) { m.AddInt32("size", 99); }, false},
    {"int32 item 1", Num<Int32QueryFilter>("size", NQF_OP_GREATER_OR_EQUAL_TO, (int32)100, 1),
     [](Message &m) { m.AddInt32("size", 1); m.AddInt32("size", 500); }, true},
    {"int32 item 1 missing", Num<Int32QueryFilter>("size", NQF_OP_GREATER_OR_EQUAL_TO, (int32)100, 1),
     [](Message &m) { m.AddInt32("size", 500); }, false},
    {"int32 on an int16 field", Num<Int32QueryFilter>("size", NQF_OP_EQUAL_TO, (int32)5),
     [](Message &m) { m.AddInt16("size", 5); }, false},
    {"int32 negative < ", Num<Int32QueryFilter>("v", NQF_OP_LESS_THAN, (int32)0),
     [](Message &m) { m.AddInt32("v", -1); }, true},
    {"int32 operator 6", Num<Int32QueryFilter>("v", 6, (int32)0),
     [](Message &m) { m.AddInt32("v", 0); }, false},
    {"int8 signed", Num<Int8QueryFilter>("v", NQF_OP_LESS_THAN, (int8)1),
     [](Message &m) { m.AddInt8("v", (int8)-128); }, true},
    {"int16 !=", Num<Int16QueryFilter>("v", NQF_OP_NOT_EQUAL_TO, (int16)7),
     [](Message &m) { m.AddInt16("v", 8); }, true},
    {"int64 large", Num<Int64QueryFilter>("v", NQF_OP_GREATER_THAN, (int64)0x100000000LL),
     [](Message &m) { m.AddInt64("v", 0x100000001LL); }, true},
    {"bool false < true", Num<BoolQueryFilter>("v", NQF_OP_LESS_THAN, true),
     [](Message &m) { m.AddBool("v", false); }, true},
    {"bool true <= false", Num<BoolQueryFilter>("v", NQF_OP_LESS_OR_EQUAL_TO, false),
     [](Message &m) { m.AddBool("v", true); }, false},
    {"double ==", Num<DoubleQueryFilter>("v", NQF_OP_EQUAL_TO, 2.5),
     [](Message &m) { m.AddDouble("v", 2.5); }, true},
    {"float NaN !=", Num<FloatQueryFilter>("v", NQF_OP_NOT_EQUAL_TO, 1.0f),
     [](Message &m) { m.AddFloat("v", kNaN); }, true},
    {"float NaN ==", Num<FloatQueryFilter>("v", NQF_OP_EQUAL_TO, 1.0f),
     [](Message &m) { m.AddFloat("v", kNaN); }, false},
    {"float NaN <", Num<FloatQueryFilter>("v", NQF_OP_LESS_THAN, 1.0f),
     [](Message &m) { m.AddFloat("v", kNaN); }, false},
    {"float NaN >", Num<FloatQueryFilter>("v", NQF_OP_GREATER_THAN, 1.0f),
     [](Message &m) { m.AddFloat("v", kNaN); }, false},
    {"float NaN <=", Num<FloatQueryFilter>("v", NQF_OP_LESS_OR_EQUAL_TO, 1.0f),
     [](Message &m) { m.AddFloat("v", kNaN); }, false},
    {"float NaN >=", Num<FloatQueryFilter>("v", NQF_OP_GREATER_OR_EQUAL_TO, 1.0f),
     [](Message &m) { m.AddFloat("v", kNaN); }, false},
    {"point (1,5) < (2,0)", Num<PointQueryFilter>("p", NQF_OP_LESS_THAN, Point(2, 0)),
     [](Message &m) { m.AddPoint("p", Point(1, 5)); }, true},
    {"point (1,5) > (1,4)", Num<PointQueryFilter>("p", NQF_OP_GREATER_THAN, Point(1, 4)),
     [](Message &m) { m.AddPoint("p", Point(1, 5)); }, true},
    {"point equal is not <", Num<PointQueryFilter>("p", NQF_OP_LESS_THAN, Point(1, 5)),
     [](Message &m) { m.AddPoint("p", Point(1, 5)); }, false},
    {"point equal <=", Num<PointQueryFilter>("p", NQF_OP_LESS_OR_EQUAL_TO, Point(1, 5)),
     [](Message &m) { m.AddPoint("p", Point(1, 5)); }, true},
    {"point NaN passed over", Num<PointQueryFilter>("p", NQF_OP_LESS_THAN, Point(1, 9)),
     [](Message &m) { m.AddPoint("p", Point(kNaN, 5)); }, true},
    {"rect last component decides", Num<RectQueryFilter>("r", NQF_OP_GREATER_THAN, Rect(1, 2, 3, 4)),
     [](Message &m) { m.AddRect("r", Rect(1, 2, 3, 5)); }, true},
    {"rect == all four", Num<RectQueryFilter>("r", NQF_OP_EQUAL_TO, Rect(1, 2, 3, 4)),
     [](Message &m) { m.AddRect("r", Rect(1, 2, 3, 5)); }, false},
    {"rect !=", Num<RectQueryFilter>("r", NQF_OP_NOT_EQUAL_TO, Rect(1, 2, 3, 4)),
     [](Message &m) { m.AddRect("r", Rect(1, 2, 3, 5)); }, true},
    {"rect >= when less", Num<RectQueryFilter>("r", NQF_OP_GREATER_OR_EQUAL_TO, Rect(1, 2, 3, 4)),
     [](Message &m) { m.AddRect("r", Rect(0, 9, 9, 9)); }, false},
};
INSTANTIATE_TEST_SUITE_P(Numeric, NumericTable, ::testing::ValuesIn(kNumericCases));

// The archive of a numeric filter carries the field name in "fn", the operator as an int8 in "op",
// and the operand in "val" with the filter's own value type.
TEST(NumericQueryFilter, Archive) {
  Message a;
  ASSERT_EQ(0, Int32QueryFilter("size", NQF_OP_GREATER_OR_EQUAL_TO, 100).SaveToArchive(a));
  EXPECT_EQ(QUERY_FILTER_TYPE_INT32, a.what);
  const char *fn;
  ASSERT_EQ(0, a.FindString("fn", &fn));
  EXPECT_STREQ("size", fn);
  int8 op;
  ASSERT_EQ(0, a.FindInt8("op", &op));
  EXPECT_EQ(NQF_OP_GREATER_OR_EQUAL_TO, op);
  int32 v;
  ASSERT_EQ(0, a.FindInt32("val", &v));
  EXPECT_EQ(100, v);

  // A "val" of another type does not restore.
  Message wrong(QUERY_FILTER_TYPE_INT32);
  wrong.AddString("fn", "size");
  wrong.AddInt8("op", 0);
  wrong.AddInt16("val", 100);
  EXPECT_TRUE(GetGlobalQueryFilterFactory()()->CreateQueryFilter(wrong)() == NULL);
  Message noVal(QUERY_FILTER_TYPE_INT32);
  noVal.AddString("fn", "size");
  noVal.AddInt8("op", 0);
  EXPECT_TRUE(GetGlobalQueryFilterFactory()()->CreateQueryFilter(noVal)() == NULL);

  // A string filter's archive is refused by a numeric filter.
  Message sa;
  ASSERT_EQ(0, StringQueryFilter("x", SQF_OP_EQUAL_TO, "y").SaveToArchive(sa));
  // SetFromArchive is called directly here, so it is the filter itself that compares the what code
  // and returns -1; no factory has chosen the class.
  Int32QueryFilter i;
  EXPECT_EQ(-1, i.SetFromArchive(sa));

  // 2.5 and -1 are exact in binary floating point, so the restored point can be compared for
  // equality.
  Ref<QueryFilter> pr = RoundTrip(PointQueryFilter("p", NQF_OP_LESS_THAN, Point(2.5f, -1)));
  ASSERT_TRUE(pr() != NULL);
  EXPECT_EQ(Point(2.5f, -1), static_cast<const PointQueryFilter *>(pr())->GetValue());
}

// ---- string filter ----

struct StringCase {
  // The item is the left operand and the filter's value the right one: SQF_OP_LESS_THAN asks
  // whether item < value.
  uint8 op;
  const char *value, *item;
  bool expected;
};

void PrintTo(const StringCase &c, std::ostream *os) {
  *os << "op " << (int)c.op << " v=\"" << c.value << "\" s=\"" << c.item << "\"";
}

class StringTable : public ::testing::TestWithParam<StringCase> {};

// The message is asked twice before the round trip, because the pattern operators build a matcher
// on first use and keep it for later calls.
TEST_P(StringTable, Matches) {
  const StringCase &c = GetParam();
  Message m;
  ASSERT_EQ(0, m.AddString("name", c.item));
  StringQueryFilter f("name", c.op, c.value);
  EXPECT_EQ(c.expected, f.Matches(m, NULL));
  EXPECT_EQ(c.expected, f.Matches(m, NULL));  // again, with the matcher already built
  Ref<QueryFilter> r = RoundTrip(f);
  ASSERT_TRUE(r() != NULL);
  EXPECT_EQ(c.expected, r()->Matches(m, NULL));
}

// STARTS_WITH asks whether the item starts with the value; START_OF turns this round, so the item
// "song" is a start of the value "song.mp3". CONTAINS and SUBSTRING_OF are mirrored in the same
// way. A wildcard must cover the whole item, while a regex is searched for, so "mp" is found
// inside "ampere" and "^mp" is not. A pattern that does not compile matches nothing, and a leading
// '~' then reverses that into a match. Operators outside the known range give false.
const StringCase kStringCases[] = {
    {SQF_OP_EQUAL_TO, "abc", "abc", true},
    {SQF_OP_EQUAL_TO, "abc", "abcd", false},
    {SQF_OP_LESS_THAN, "b", "a", true},
    {SQF_OP_GREATER_THAN, "b", "a", false},
    {SQF_OP_LESS_OR_EQUAL_TO, "a", "a", true},
    {SQF_OP_GREATER_OR_EQUAL_TO, "a", "a", true},
    {SQF_OP_GREATER_THAN, "a", "\xe9", true},  // bytes compare unsigned
    {SQF_OP_NOT_EQUAL_TO, "a", "b", true},
    {SQF_OP_STARTS_WITH, "so", "song", true},
    {SQF_OP_STARTS_WITH, "songs", "song", false},
    {SQF_OP_ENDS_WITH, ".mp3", "song.mp3", true},
    {SQF_OP_ENDS_WITH, "x.mp3", ".mp3", false},
    {SQF_OP_CONTAINS, "mp3", "song.mp3", true},
    {SQF_OP_CONTAINS, "", "", false},  // an empty s contains nothing
    {SQF_OP_CONTAINS, "", "a", true},
    {SQF_OP_START_OF, "song.mp3", "song", true},
    {SQF_OP_END_OF, "song.mp3", "mp3", true},
    {SQF_OP_END_OF, "mp3", "song.mp3", false},
    {SQF_OP_SUBSTRING_OF, "a song.mp3 file", "song", true},
    {SQF_OP_SUBSTRING_OF, "", "", false},  // an empty v contains nothing
    {SQF_OP_EQUAL_TO_IGNORECASE, "ABC", "abc", true},
    {SQF_OP_CONTAINS_IGNORECASE, "MP3", "song.mp3", true},
    {SQF_OP_SUBSTRING_OF_IGNORECASE, "A SONG.MP3 FILE", "song.mp3", true},
    {SQF_OP_STARTS_WITH_IGNORECASE, "SO", "sOng", true},
    {SQF_OP_LESS_THAN_IGNORECASE, "B", "a", true},
    {SQF_OP_SIMPLE_WILDCARD_MATCH, "*.mp3", "a.mp3", true},
    {SQF_OP_SIMPLE_WILDCARD_MATCH, "*.mp3", "a.mp4", false},
    {SQF_OP_SIMPLE_WILDCARD_MATCH, "~*.mp3", "a.mp3", false},
    {SQF_OP_SIMPLE_WILDCARD_MATCH, "~*.mp3", "a.mp4", true},
    {SQF_OP_SIMPLE_WILDCARD_MATCH, "~a(", "x", true},  // does not compile, negated
    {SQF_OP_REGEX_MATCH, "mp", "ampere", true},
    {SQF_OP_REGEX_MATCH, "^mp", "ampere", false},
    {SQF_OP_REGEX_MATCH, "a(", "a(", false},  // does not compile
    {26, "a", "a", false},
    {255, "a", "a", false},
};
INSTANTIATE_TEST_SUITE_P(String, StringTable, ::testing::ValuesIn(kStringCases));

// The compiled matcher is cached between calls, so each change of operator or value must discard
// it. Every step below changes one or both after a match has been made, and a stale matcher would
// give the previous answer.
TEST(StringQueryFilter, MatcherFollowsOperatorAndValue) {
  Message m;
  m.AddString("n", "a.mp3");
  StringQueryFilter f("n", SQF_OP_SIMPLE_WILDCARD_MATCH, "*.mp3");
  EXPECT_TRUE(f.Matches(m, NULL));
  f.SetValue("*.ogg");
  EXPECT_FALSE(f.Matches(m, NULL));
  // Both settings change before the next match, so the new matcher is built from the pair: regex
  // "mp3$", which finds the end of "a.mp3".
  f.SetOperator(SQF_OP_REGEX_MATCH);
  f.SetValue("mp3$");
  EXPECT_TRUE(f.Matches(m, NULL));
  f.SetOperator(SQF_OP_SIMPLE_WILDCARD_MATCH);  // "mp3$" as a wildcard: no match
  EXPECT_FALSE(f.Matches(m, NULL));
  // DoMatch takes the text directly, without a message or a field lookup.
  EXPECT_FALSE(f.DoMatch("x"));
  f.SetOperator(SQF_OP_EQUAL_TO);
  EXPECT_FALSE(f.DoMatch("mp3$"));  // DoMatch knows only the two pattern operators

  // A restore drops the matcher built for the old value.
  StringQueryFilter g("n", SQF_OP_SIMPLE_WILDCARD_MATCH, "*.ogg");
  // This call is needed to get a matcher for "*.ogg" built. Without it the restore below would
  // have nothing to drop, and the test would prove nothing.
  EXPECT_FALSE(g.Matches(m, NULL));
  Message a;
  ASSERT_EQ(0, StringQueryFilter("n", SQF_OP_SIMPLE_WILDCARD_MATCH, "a.*").SaveToArchive(a));
  ASSERT_EQ(0, g.SetFromArchive(a));
  EXPECT_TRUE(g.Matches(m, NULL));
}

TEST(StringQueryFilter, ArchiveFieldsAndMissingItem) {
  Message a;
  // Index 2 is not the default, so "idx" has to appear in the archive.
  ASSERT_EQ(0, StringQueryFilter("n", 8, "x", 2).SaveToArchive(a));
  EXPECT_EQ(QUERY_FILTER_TYPE_STRING, a.what);
  int32 idx;
  ASSERT_EQ(0, a.FindInt32("idx", &idx));
  EXPECT_EQ(2, idx);
  // "val" is required: a missing one is refused instead of being read as an empty string.
  Message noVal(QUERY_FILTER_TYPE_STRING);
  noVal.AddString("fn", "n");
  noVal.AddInt8("op", 0);
  EXPECT_TRUE(GetGlobalQueryFilterFactory()()->CreateQueryFilter(noVal)() == NULL);

  Message m;
  m.AddInt32("n", 1);  // not a string
  // No string item is found, so the answer is false although the operator is "not equal". The
  // lookup has to succeed before the operator is applied.
  EXPECT_FALSE(StringQueryFilter("n", SQF_OP_NOT_EQUAL_TO, "x").Matches(m, NULL));
}

// ---- raw-data filter ----

struct RawCase {
  uint8 op;
  const char *value;  // NULL: no value
  const char *item;
  bool expected;
};

// Streaming a null char pointer is undefined behaviour, so a row without a value prints "(none)".
void PrintTo(const RawCase &c, std::ostream *os) {
  *os << "op " << (int)c.op << " V=\"" << (c.value ? c.value : "(none)") << "\" M=\"" << c.item << "\"";
}

class RawTable : public ::testing::TestWithParam<RawCase> {};

TEST_P(RawTable, Matches) {
  const RawCase &c = GetParam();
  Message m;
  // The length excludes the terminating NUL, which makes the item exactly the bytes shown in the
  // row.
  ASSERT_EQ(0, m.AddData("raw", B_RAW_TYPE, c.item, (uint32)strlen(c.item)));
  RawDataQueryFilter f("raw", c.op, c.value ? Bytes(c.value) : Ref<ByteBuffer>());
  EXPECT_EQ(c.expected, f.Matches(m, NULL));
  Ref<QueryFilter> r = RoundTrip(f);
  ASSERT_TRUE(r() != NULL);
  EXPECT_EQ(c.expected, r()->Matches(m, NULL));
}

// Bytes compare as unsigned, and when one sequence is the beginning of the other the shorter sorts
// first: "abc" <= "ab" is false. As with strings, the item is on the left, and the "_OF" operators
// ask whether the item is part of the value. An absent value acts as an empty sequence, so it is
// contained in "abc" but is not equal to "a". It is left out of the archive, and the restored
// filter must still give the same answers.
const RawCase kRawCases[] = {
    {RDQF_OP_LESS_OR_EQUAL_TO, "ab", "abc", false},
    {RDQF_OP_LESS_OR_EQUAL_TO, "ab", "ab", true},
    {RDQF_OP_LESS_THAN, "abc", "ab", true},  // the shorter sorts first
    {RDQF_OP_GREATER_THAN, "ab", "b", true},
    {RDQF_OP_GREATER_THAN, "a", "\xff", true},  // unsigned bytes
    {RDQF_OP_GREATER_OR_EQUAL_TO, "ab", "ab", true},
    {RDQF_OP_EQUAL_TO, "ab", "ab", true},
    {RDQF_OP_NOT_EQUAL_TO, "ab", "ac", true},
    {RDQF_OP_CONTAINS, "aab", "aaab", true},
    {RDQF_OP_CONTAINS, "abc", "abc", true},
    {RDQF_OP_CONTAINS, "abd", "abc", false},
    {RDQF_OP_CONTAINS, "abcd", "abc", false},
    {RDQF_OP_CONTAINS, NULL, "abc", true},  // no value: the empty sequence
    {RDQF_OP_STARTS_WITH, "ab", "abc", true},
    {RDQF_OP_ENDS_WITH, "bc", "abc", true},
    {RDQF_OP_ENDS_WITH, "abcd", "abc", false},
    {RDQF_OP_START_OF, "abcd", "abc", true},
    {RDQF_OP_END_OF, "xabc", "abc", true},
    {RDQF_OP_SUBSTRING_OF, "xxabcxx", "abc", true},
    {RDQF_OP_SUBSTRING_OF, "xxabxx", "abc", false},
    {RDQF_OP_EQUAL_TO, NULL, "a", false},
    {12, "a", "a", false},
};
INSTANTIATE_TEST_SUITE_P(Raw, RawTable, ::testing::ValuesIn(kRawCases));

// The result is the first position in the searched bytes, or NULL. "aab" is found at offset 1 of
// "aaab": the try at offset 0 fails on its third byte, and the search must resume one byte on, not
// after the bytes already compared. An empty needle is found at the start, and one longer than the
// searched bytes is never found.
TEST(RawDataQueryFilter, Memmem) {
  const uint8 *hay = (const uint8 *)"aaab";
  EXPECT_EQ(hay + 1, RawDataQueryFilter::Memmem(hay, 4, (const uint8 *)"aab", 3));
  EXPECT_EQ(hay, RawDataQueryFilter::Memmem(hay, 4, (const uint8 *)"", 0));
  EXPECT_EQ(NULL, RawDataQueryFilter::Memmem(hay, 4, (const uint8 *)"aaabb", 5));
  EXPECT_EQ(hay, RawDataQueryFilter::Memmem(hay, 4, (const uint8 *)"aaab", 4));
  EXPECT_EQ(NULL, RawDataQueryFilter::Memmem(hay, 4, (const uint8 *)"aaac", 4));
  EXPECT_EQ(hay + 3, RawDataQueryFilter::Memmem(hay, 4, (const uint8 *)"b", 1));
}

TEST(RawDataQueryFilter, TypedFieldsAndStrings) {
  Message m;
  m.AddString("s", "hi");
  m.AddInt32("i", 0x01020304);
  // A string item is its bytes with the terminating NUL.
  EXPECT_TRUE(RawDataQueryFilter("s", RDQF_OP_EQUAL_TO, GetByteBufferFromPool(3, (const uint8 *)"hi")).Matches(m, NULL));
  // Two bytes against the three that the item has, so the comparison for equality fails on length.
  EXPECT_FALSE(RawDataQueryFilter("s", RDQF_OP_EQUAL_TO, Bytes("hi")).Matches(m, NULL));
  // A number is its in-memory bytes; the type code restricts the field type.
  const int32 v = 0x01020304;
  // Taken from a variable in memory, so the expected bytes have the machine's own order and the
  // test does not depend on endianness.
  Ref<ByteBuffer> vb = GetByteBufferFromPool(4, (const uint8 *)&v);
  EXPECT_TRUE(RawDataQueryFilter("i", RDQF_OP_EQUAL_TO, vb).Matches(m, NULL));
  EXPECT_TRUE(RawDataQueryFilter("i", RDQF_OP_EQUAL_TO, vb, B_INT32_TYPE).Matches(m, NULL));
  // The bytes are equal, but the type restriction rules the field out before they are compared.
  EXPECT_FALSE(RawDataQueryFilter("i", RDQF_OP_EQUAL_TO, vb, B_RAW_TYPE).Matches(m, NULL));
  EXPECT_FALSE(RawDataQueryFilter("none", RDQF_OP_NOT_EQUAL_TO, vb).Matches(m, NULL));
  EXPECT_FALSE(RawDataQueryFilter("i", RDQF_OP_EQUAL_TO, vb, B_ANY_TYPE, 1).Matches(m, NULL));

  Message a;
  ASSERT_EQ(0, RawDataQueryFilter("i", 0, vb, B_INT32_TYPE, 0).SaveToArchive(a));
  // B_INT32_TYPE here is the storage type of the "type" field itself, which holds a type code as
  // an integer. It would be the same for a filter restricted to another type.
  EXPECT_TRUE(a.HasName("type", B_INT32_TYPE));
  EXPECT_TRUE(a.HasName("val", B_RAW_TYPE));
  Message b;
  ASSERT_EQ(0, RawDataQueryFilter("i", 0, Ref<ByteBuffer>()).SaveToArchive(b));
  // Neither a missing value nor the default B_ANY_TYPE is written, so the reader has to take their
  // absence for exactly these settings.
  EXPECT_FALSE(b.HasName("val"));
  EXPECT_FALSE(b.HasName("type"));
}

// Points, rectangles and messages compare in their flattened form.
TEST(RawDataQueryFilter, FlattenedFormOfObjects) {
  Message m;
  m.AddPoint("p", Point(1.0f, 2.0f));
  m.AddRect("r", Rect(1, 2, 3, 4));
  Message sub(0x12345678);
  sub.AddInt32("a", 5);
  m.AddMessage("m", sub);

  // The expected bytes come from the object's own Flatten, two floats in 8 bytes, so the test
  // follows the flattened layout without spelling it out.
  Point p(1.0f, 2.0f);
  uint8 pb[8];
  p.Flatten(pb);
  Ref<ByteBuffer> pv = GetByteBufferFromPool(8, pb);
  EXPECT_TRUE(RawDataQueryFilter("p", RDQF_OP_EQUAL_TO, pv).Matches(m, NULL));
  EXPECT_TRUE(RawDataQueryFilter("p", RDQF_OP_EQUAL_TO, pv, B_POINT_TYPE).Matches(m, NULL));

  Rect r(1, 2, 3, 4);
  uint8 rb[16];
  r.Flatten(rb);
  EXPECT_TRUE(RawDataQueryFilter("r", RDQF_OP_EQUAL_TO, GetByteBufferFromPool(16, rb)).Matches(m, NULL));
  // The rectangle's flattened form begins with its first two components, 1 and 2, which are the
  // same 8 bytes as the point (1, 2).
  EXPECT_TRUE(RawDataQueryFilter("r", RDQF_OP_STARTS_WITH, GetByteBufferFromPool(8, pb)).Matches(m, NULL));

  Ref<ByteBuffer> flat = sub.FlattenToByteBuffer();
  ASSERT_TRUE(flat() != NULL);
  EXPECT_TRUE(RawDataQueryFilter("m", RDQF_OP_EQUAL_TO, flat).Matches(m, NULL));
  // The second text is the first one reversed, so the check accepts the leading four bytes in
  // either byte order.
  EXPECT_TRUE(RawDataQueryFilter("m", RDQF_OP_STARTS_WITH, Bytes("PM00")).Matches(m, NULL) ||
              RawDataQueryFilter("m", RDQF_OP_STARTS_WITH, Bytes("00MP")).Matches(m, NULL));

  // In-memory-only items have no bytes to compare.
  Message t;
  // The pointer only has to be some address, and the message's own serves; it is not followed
  // here.
  t.AddPointer("ptr", &t);
  EXPECT_FALSE(RawDataQueryFilter("ptr", RDQF_OP_NOT_EQUAL_TO, Bytes("x")).Matches(t, NULL));
  // CONTAINS without a value matches an item that has bytes, as the table shows. False here
  // therefore means that the item offers no bytes, not that a comparison failed.
  EXPECT_FALSE(RawDataQueryFilter("ptr", RDQF_OP_CONTAINS, Ref<ByteBuffer>()).Matches(t, NULL));
}

}  // namespace
