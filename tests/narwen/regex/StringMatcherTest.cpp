#include <gtest/gtest.h>
#include <regex.h>

#include "narwen/regex/StringMatcher.h"

using namespace narwen;

namespace {

struct MatchCase {
  const char *pattern;
  bool simple;
  const char *text;
  bool expected;
};

void PrintTo(const MatchCase &c, std::ostream *os) {
  *os << "pattern \"" << c.pattern << "\" (" << (c.simple ? "simple" : "regex") << ") on \""
      << c.text << "\"";
}

class StringMatcherTable : public ::testing::TestWithParam<MatchCase> {};

TEST_P(StringMatcherTable, Match) {
  const MatchCase &c = GetParam();
  StringMatcher m(c.pattern, c.simple);
  EXPECT_EQ(c.expected, m.Match(c.text));
}

const MatchCase kWildcards[] = {
    // "*" matches everything, the empty simple pattern only the empty text.
    {"*", true, "", true},
    {"*", true, "anything at all", true},
    {"", true, "", true},
    {"", true, "x", false},
    // '*', '?' and '.' in file names.
    {"*.mp3", true, "song.mp3", true},
    {"*.mp3", true, "song.mp3x", false},
    {"*.mp3", true, "songxmp3", false},
    {"file?txt", true, "file.txt", true},
    {"file?txt", true, "fileXtxt", true},
    {"file?txt", true, "filetxt", false},
    {"file.txt", true, "file.txt", true},
    {"file.txt", true, "fileXtxt", false},
    {"file.txt", true, "afile.txt", false},
    // ',' separates alternatives; other regex characters keep their meaning.
    {"a,b", true, "a", true},
    {"a,b", true, "b", true},
    {"a,b", true, "ab", false},
    {"a,b", true, "", false},
    {"a+b", true, "aab", true},
    {"a+b", true, "a+b", false},
    {"[ab]x", true, "bx", true},
    {"[ab]x", true, "cx", false},
    // Negation.
    {"~*.mp3", true, "song.ogg", true},
    {"~*.mp3", true, "song.mp3", false},
    {"~*.mp3", true, "", true},
    // Backslash escapes.
    {"\\*x", true, "*x", true},
    {"\\*x", true, "ax", false},
    {"a\\", true, "a\\", true},
    {"a\\", true, "a", false},
    {"\\<5-10>", true, "<5-10>", true},
    {"\\<5-10>", true, "7", false},
    // Not ranges: they match only themselves.
    {"<5-10", true, "<5-10", true},
    {"<5-10", true, "7", false},
    {"<abc", true, "<abc", true},
    // A regular expression used as given, unanchored.
    {"b", false, "abc", true},
    {"^b", false, "abc", false},
    {"mp", false, "ampere", true},
    // Case matters; a newline is an ordinary character.
    {"ABC", true, "abc", false},
    {"a*", true, "a\nb", true},
};
INSTANTIATE_TEST_SUITE_P(Wildcards, StringMatcherTable, ::testing::ValuesIn(kWildcards));

const MatchCase kRanges[] = {
    {"<5-10>", true, "5", true},
    {"<5-10>", true, "10", true},
    {"<5-10>", true, "7abc", true},
    {"<5-10>", true, "4", false},
    {"<5-10>", true, "11", false},
    {"<5-10>", true, "x7", false},
    {"<5-10>", true, " 7", false},
    {"<5-10>", true, "", false},
    {"<5->", true, "5", true},
    {"<5->", true, "123456", true},
    {"<5->", true, "4", false},
    {"<5->", true, "x", false},
    {"<-10>", true, "0", true},
    {"<-10>", true, "10", true},
    {"<-10>", true, "11", false},
    {"<->", true, "0", true},
    {"<->", true, "99999", true},
    {"<->", true, "a1", false},
    {"<5--3>", true, "0", false},
    {"<5--3>", true, "5", false},
    {"~<5-10>", true, "11", true},
    {"~<5-10>", true, "abc", true},
    {"~<5-10>", true, "7", false},
    // Numbers beyond the int32 range read as its limits, on every host.
    {"<0-99999999999>", true, "2147483647", true},
    {"<0-99999999999>", true, "2147483648", true},   // the text clamps to 2147483647 too
    {"<2147483647->", true, "99999999999", true},
    {"<2147483648-2147483648>", true, "2147483647", true},
};
INSTANTIATE_TEST_SUITE_P(Ranges, StringMatcherTable, ::testing::ValuesIn(kRanges));

// glibc reads some backslash sequences as operators of its own; a pattern means the same here
// as in POSIX extended syntax, where the escaped character stands for itself.
const MatchCase kBackslashes[] = {
    {"\\w", true, "w", true},
    {"\\w", true, "a", false},
    {"\\W", true, "W", true},
    {"\\W", true, "-", false},
    {"\\s", true, "s", true},
    {"\\s", true, " ", false},
    {"\\S", true, "S", true},
    {"a\\b", true, "ab", true},
    {"\\Bx", true, "Bx", true},
    {"x\\<", true, "x<", true},
    {"\\<x", true, "<x", true},  // the leading "\<" rule
    {"x\\>", true, "x>", true},
    {"\\`x", true, "`x", true},
    {"x\\'", true, "x'", true},
    {"(a)\\1", true, "a1", true},
    {"(a)\\1", true, "aa", false},
    {"\\n", true, "n", true},
    {"\\.", true, ".", true},
    {"\\.", true, "x", false},
    {"\\(x\\)", true, "(x)", true},
    {"a\\|b", true, "a|b", true},
    {"a\\|b", true, "a", false},
    {"\\\\", true, "\\", true},
    // Raw regular expressions get the same treatment outside brackets ...
    {"\\w+", false, "ww", true},
    {"\\w+", false, "ab", false},
    {"x\\b", false, "xb", true},
    // ... while inside a bracket expression a backslash is an ordinary member.
    {"^[\\w]$", false, "\\", true},
    {"^[\\w]$", false, "w", true},
    {"^[\\w]$", false, "a", false},
    {"^[]\\w]$", false, "]", true},
    {"^[[:digit:]\\s]+$", false, "1s\\", true},
    {"^[^\\]$", false, "\\", false},
    {"^[^\\]$", false, "q", true},
};
INSTANTIATE_TEST_SUITE_P(Backslashes, StringMatcherTable, ::testing::ValuesIn(kBackslashes));

TEST(StringMatcher, NewMatcherMatchesNothing) {
  StringMatcher m;
  EXPECT_FALSE(m.Match(""));
  EXPECT_FALSE(m.Match("x"));
  m.SetNegate(true);
  EXPECT_TRUE(m.Match("x"));
}

TEST(StringMatcher, BadExpression) {
  StringMatcher m;
  EXPECT_EQ(-1, m.SetPattern("a(", true));
  EXPECT_FALSE(m.Match("a("));
  EXPECT_FALSE(m.Match("a"));
  EXPECT_STREQ("a(", m.GetPattern().Cstr());

  EXPECT_EQ(-1, m.SetPattern("~a(", true));
  EXPECT_TRUE(m.IsNegate());
  EXPECT_TRUE(m.Match("a("));
  EXPECT_TRUE(m.Match(""));

  EXPECT_EQ(-1, m.SetPattern("x\\", false));  // a lone trailing backslash
  EXPECT_EQ(0, m.SetPattern("x", false));
}

TEST(StringMatcher, NegationFlag) {
  StringMatcher m;
  EXPECT_EQ(0, m.SetPattern("~x", true));
  EXPECT_TRUE(m.IsNegate());
  EXPECT_EQ(0, m.SetPattern("x", true));  // a simple pattern without '~' clears it
  EXPECT_FALSE(m.IsNegate());

  m.SetNegate(true);
  EXPECT_EQ(0, m.SetPattern("b", false));  // a regex keeps the flag
  EXPECT_TRUE(m.IsNegate());
  EXPECT_FALSE(m.Match("abc"));
  EXPECT_TRUE(m.Match("xyz"));
}

TEST(StringMatcher, ResetOnNewPattern) {
  StringMatcher m("<1-5>", true);
  EXPECT_EQ(1u, m.GetRangeMin());
  EXPECT_EQ(5u, m.GetRangeMax());
  EXPECT_TRUE(m.Match("3"));
  EXPECT_EQ(0, m.SetPattern("abc", true));
  EXPECT_EQ(0xFFFFFFFFu, m.GetRangeMin());
  EXPECT_FALSE(m.Match("3"));
  EXPECT_TRUE(m.Match("abc"));
  // The pattern is kept as given, '~' and range form included.
  EXPECT_EQ(0, m.SetPattern("~<1-2>", true));
  EXPECT_STREQ("~<1-2>", m.GetPattern().Cstr());
  // Setting the matcher's own pattern again works.
  EXPECT_EQ(0, m.SetPattern(m.GetPattern(), true));
  EXPECT_STREQ("~<1-2>", m.GetPattern().Cstr());
}

TEST(StringMatcher, RangeBounds) {
  struct {
    const char *pattern;
    uint32 min, max;
  } cases[] = {
      {"<5-10>", 5, 10},
      {"<5->", 5, 0xFFFFFFFF},
      {"<-10>", 0, 10},
      {"<->", 0, 0xFFFFFFFF},
      {"<5--3>", 5, 0},
      {"<99999999999-99999999999>", 0x7FFFFFFF, 0x7FFFFFFF},
      {"<0--99999999999>", 0, 0},  // the second '-' means "maximum 0"
      {"<0- -99999999999>", 0, 0x80000000},
      {"< -1-5>", 0xFFFFFFFF, 0xFFFFFFFF},  // a minimum of all ones is no range
      {"<x-5>", 0, 5},
  };
  for (const auto &c : cases) {
    StringMatcher m(c.pattern, true);
    EXPECT_EQ(c.min, m.GetRangeMin()) << c.pattern;
    EXPECT_EQ(c.max, m.GetRangeMax()) << c.pattern;
  }
}

TEST(StringMatcher, IsPatternUnique) {
  EXPECT_TRUE(StringMatcher("file.txt", true).IsPatternUnique());
  EXPECT_FALSE(StringMatcher("file?txt", true).IsPatternUnique());
  EXPECT_FALSE(StringMatcher("~file", true).IsPatternUnique());
  EXPECT_FALSE(StringMatcher("<1-2>", true).IsPatternUnique());
}

TEST(RegexHelpers, IsRegexToken) {
  for (const char *p = "$()*+,-:=?[\\]^{}|"; *p; p++) {
    EXPECT_TRUE(IsRegexToken(*p, false)) << *p;
    EXPECT_TRUE(IsRegexToken(*p, true)) << *p;
  }
  EXPECT_TRUE(IsRegexToken('<', true));
  EXPECT_FALSE(IsRegexToken('<', false));
  EXPECT_TRUE(IsRegexToken('~', true));
  EXPECT_FALSE(IsRegexToken('~', false));
  for (const char *p = ".>! aZ09"; *p; p++) EXPECT_FALSE(IsRegexToken(*p, true)) << *p;
}

TEST(RegexHelpers, HasRegexTokens) {
  EXPECT_TRUE(HasRegexTokens("~x"));
  EXPECT_TRUE(HasRegexTokens("<x"));
  EXPECT_FALSE(HasRegexTokens("x~"));
  EXPECT_FALSE(HasRegexTokens("x<"));
  EXPECT_FALSE(HasRegexTokens("a.b"));
  EXPECT_FALSE(HasRegexTokens(""));
  EXPECT_TRUE(HasRegexTokens("a*"));
}

TEST(RegexHelpers, EscapeRegexTokens) {
  struct {
    const char *in, *out;
  } cases[] = {
      {"a*b?", "a\\*b\\?"},
      {"<x<", "\\<x<"},
      {"~x~", "\\~x~"},
      {"plain.name", "plain.name"},
      {"", ""},
  };
  for (const auto &c : cases) {
    String s(c.in);
    EscapeRegexTokens(s);
    EXPECT_STREQ(c.out, s.Cstr()) << c.in;
  }
  String s("a*b-c");
  EscapeRegexTokens(s, "-");
  EXPECT_STREQ("a*b\\-c", s.Cstr());

  // An escaped name matches itself literally as a simple pattern.
  String name("[x]*~(y).mp3");
  EscapeRegexTokens(name);
  StringMatcher m(name, true);
  EXPECT_TRUE(m.Match("[x]*~(y).mp3"));
  EXPECT_FALSE(m.Match("x~y.mp3"));
}

TEST(RegexHelpers, MakeRegexCaseInsensitive) {
  String s("Ab1");
  EXPECT_TRUE(MakeRegexCaseInsensitive(s));
  EXPECT_STREQ("[Aa][bB]1", s.Cstr());

  String n("1-2 .");
  EXPECT_FALSE(MakeRegexCaseInsensitive(n));
  EXPECT_STREQ("1-2 .", n.Cstr());

  String p("*.MP3");
  EXPECT_TRUE(MakeRegexCaseInsensitive(p));
  StringMatcher m(p, true);
  EXPECT_TRUE(m.Match("song.mp3"));
  EXPECT_TRUE(m.Match("SONG.Mp3"));
  EXPECT_FALSE(m.Match("song.mp4"));
}

TEST(StringMatcherPool, RecycledMatcherKeepsItsState) {
  StringMatcher *first;
  {
    Ref<StringMatcher> m = GetStringMatcherFromPool();
    ASSERT_TRUE(m() != NULL);
    first = m();
    EXPECT_EQ(0, m()->SetPattern("~abc", true));
  }
  Ref<StringMatcher> again = GetStringMatcherFromPool();
  ASSERT_EQ(first, again());  // last in, first out
  EXPECT_TRUE(again()->IsNegate());
  EXPECT_STREQ("~abc", again()->GetPattern().Cstr());
  EXPECT_EQ(0, again()->SetPattern("abc", true));
  EXPECT_TRUE(again()->Match("abc"));
}

}  // namespace

namespace {

// Nested repetition counts multiply inside the C library's engine; such expressions from
// outside are refused before they are compiled.
TEST(StringMatcher, RefusesExplosiveRepetition) {
  StringMatcher m;
  EXPECT_EQ(-1, m.SetPattern("((a{255}){255}){255}", false));
  EXPECT_FALSE(m.Match("a"));
  EXPECT_EQ(-1, m.SetPattern("(((a{30}){30}){30}){30}", true));
  EXPECT_EQ(-1, m.SetPattern("x{1000}{1000}", false));
  EXPECT_EQ(-1, m.SetPattern("((a+)+){60000}", false));

  // Ordinary repetitions still work.
  EXPECT_EQ(0, m.SetPattern("a{3}", false));
  EXPECT_TRUE(m.Match("aaa"));
  EXPECT_EQ(0, m.SetPattern("(ab){3}", true));  // in a simple pattern ',' is an alternative
  EXPECT_TRUE(m.Match("ababab"));
  EXPECT_FALSE(m.Match("ab"));
  EXPECT_EQ(0, m.SetPattern("(a{5}){20}", false));
  EXPECT_EQ(0, m.SetPattern("^[{]{1,50}$", false));
  EXPECT_TRUE(m.Match("{{{"));
  // Counts that make the automaton too big to run in bounded time are refused, however small
  // the estimate.
  EXPECT_EQ(-1, m.SetPattern("(a{255}){255}", false));
  EXPECT_EQ(-1, m.SetPattern("^[{]{1,1000}$", false));
  EXPECT_EQ(-1, m.SetPattern("a.{999}b", false));
  EXPECT_EQ(-1, m.SetPattern("((?{1\\,300}){1\\,300})", true));  // a path clause's escaped commas
  EXPECT_FALSE(m.Match("a"));

  EXPECT_EQ(3u, GetRegexExpansionEstimate("abc"));
  EXPECT_EQ(1u, GetRegexExpansionEstimate("[a{999}]"));  // braces inside brackets are members
  EXPECT_GT(GetRegexExpansionEstimate("(a{10}){10}"), 100u);
}

}  // namespace

namespace {

// Expressions of POSIX extended syntax keep the meaning the C library's engine gives them;
// each is run there too, so a case that disagrees names the expression.
struct RegexCase {
  const char *expression;
  const char *text;
};

const RegexCase kPosixCases[] = {
    {"^a$", "a\nb"},         {"a$", "b\na"},       {"^b", "a\nb"},     {"a.b", "a\nb"},
    {"a[^x]b", "a\nb"},      {"^[.a.]$", "a"},      {"^[[.a.]]$", "a"},  {"^[[=b=]]+$", "bbb"},
    {"^[[.-.]a]$", "-"},      {"^a{,2}$", "aa"},     {"^a{,2}$", "aaa"},  {"^a**$", "aaa"},
    {"^(ab)+*$", "abab"},     {"^a?+$", "aa"},       {"^a{2}{2}$", "aaaa"}, {"^a{2}*$", "aaa"},
    {"a)", "a)"},             {"^[]-a]$", "-"},      {"^[a-]$", "-"},     {"^[]]$", "]"},
    {"^[\\]]$", "\\]"},        {"^[[]$", "["},        {"^[*.+]+$", "+.*"}, {"\xe9", "\xe9"},
    {"^.$", "\xe9"},          {"^[\xe0-\xef]$", "\xe9"}, {"[[:upper:]][[:digit:]]", "xA1"},
    {"(a|b)*c", "ababx"},     {"(a|ab)(c|bcd)(d*)", "abcd"}, {"^()$", ""}, {"^(|a)$", "a"},
};

TEST(StringMatcher, KeepsPosixMeaning) {
  for (const RegexCase &c : kPosixCases) {
    regex_t re;
    ASSERT_EQ(0, regcomp(&re, c.expression, REG_EXTENDED)) << c.expression;
    const bool expected = (regexec(&re, c.text, 0, NULL, 0) == 0);
    regfree(&re);
    StringMatcher m;
    ASSERT_EQ(0, m.SetPattern(c.expression, false)) << c.expression;
    EXPECT_EQ(expected, m.Match(c.text)) << c.expression << " on " << c.text;
  }
}

// What neither engine accepts is refused here too; what only a backtracking engine could
// run in bounded time is refused as well.
TEST(StringMatcher, RefusedExpressions) {
  const char *refused[] = {"a(", "(a", "*a", "a|*b", "[a", "[[:nope:]]", "^[[.ab.]]$", "x\\"};
  for (const char *e : refused) {
    StringMatcher m;
    EXPECT_EQ(-1, m.SetPattern(e, false)) << e;
  }
}

// A long text costs the engine one pass, whatever the expression; the result is what it was.
TEST(StringMatcher, LongTexts) {
  String text;
  for (int i = 0; i < 50000; i++) text += "ab";
  StringMatcher search("(a|b)*c", false);
  EXPECT_FALSE(search.Match(text.Cstr()));
  text += 'c';
  EXPECT_TRUE(search.Match(text.Cstr()));
  StringMatcher clause("*(?" "?){30}c", true);
  EXPECT_TRUE(clause.Match(text.Cstr()));
}

}  // namespace
