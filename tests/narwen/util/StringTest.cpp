/*
 * Tests a string class that holds up to 7 characters and their NUL inside the object and longer
 * text in a heap block. The storage tests compare buffer sizes and addresses as well as text,
 * since these show whether room was reused, handed over or copied. The other tests hold results of
 * building, filling in, searching, comparing and flattening against fixed values, with stress on
 * empty text, ends of ranges and operands that are part of the string being changed. Tokens drains
 * a StringTokenizer for the splitting test.
 */
#include "narwen/util/String.h"

#include <gtest/gtest.h>
#include <string.h>

#include <thread>
#include <vector>

#include "narwen/system/SetupSystem.h"
#include "narwen/util/StringTokenizer.h"

using narwen::String;

namespace {

// Failure reports write to the library log, which needs the setup object.
class StringReports : public ::testing::Test {
 protected:
  narwen::CompleteSetupSystem _css;
};

std::vector<std::string> Tokens(const char *text, const char *seps) {
  narwen::StringTokenizer tok(text, seps);
  // The tokens are copied into strings of their own, because the tokenizer ends with this
  // function.
  std::vector<std::string> r;
  const char *t;
  while ((t = tok.NextToken()) != NULL) r.push_back(t);
  EXPECT_EQ(tok.NextToken(), nullptr);  // and stays at the end
  return r;
}

}  // namespace

TEST(StringStorage, NewStringHasNoStorageAndEmptyTextsAllocateNothing) {
  String s;
  // Even without storage Cstr gives a readable empty text and not NULL.
  EXPECT_STREQ(s.Cstr(), "");
  EXPECT_EQ(s.Length(), 0u);
  EXPECT_EQ(s.GetBufferSize(), 0u);
  EXPECT_EQ(s.SetCstr(""), 0);
  EXPECT_EQ(s.SetCstr(NULL), 0);
  // The second argument limits the length, so with 0 nothing of the text is taken.
  EXPECT_EQ(s.SetCstr("abc", 0), 0);
  EXPECT_EQ(s.GetBufferSize(), 0u);
  EXPECT_STREQ(s(), "");
}

TEST(StringStorage, GrowthSequence) {
  // Seven characters and the NUL make 8 bytes, the most that fits inside the object.
  String s("1234567");
  EXPECT_TRUE(s.IsInline());
  EXPECT_EQ(s.GetBufferSize(), 8u);

  String t;
  t = "12345678";  // 8 bytes into an empty string: exactly 9
  EXPECT_FALSE(t.IsInline());
  EXPECT_EQ(t.GetBufferSize(), 9u);
  t += '9';  // needs 10, doubled
  EXPECT_EQ(t.GetBufferSize(), 20u);
  EXPECT_STREQ(t.Cstr(), "123456789");

  // Storage never shrinks.
  t = "x";
  EXPECT_EQ(t.GetBufferSize(), 20u);
  EXPECT_FALSE(t.IsInline());
  t.Clear();
  EXPECT_EQ(t.GetBufferSize(), 20u);
  EXPECT_STREQ(t.Cstr(), "");

  // Inline storage outgrown by appending.
  s += "8";
  EXPECT_EQ(s.GetBufferSize(), 18u);  // inline had storage: 2 * 9
  EXPECT_STREQ(s.Cstr(), "12345678");
}

TEST_F(StringReports, SizeComputationsDoNotWrap) {
  String s("abc");
  // n + 1 would wrap to 0 and report success without any room.
  testing::internal::CaptureStdout();
  EXPECT_EQ(s.Prealloc(0xFFFFFFFFu), -1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("ERROR--OUT OF MEMORY!  (../narwen/util/String:551)\n"), std::string::npos) << out;
  EXPECT_STREQ(s.Cstr(), "abc");
  // Doubling past the uint32 range fails instead of wrapping to a small block.
  EXPECT_EQ(s.EnsureBufferSize(0x80000001u, true), -1);
  EXPECT_STREQ(s.Cstr(), "abc");
  EXPECT_EQ(s.Length(), 3u);
  // Count * length beyond the range: the new string is empty, the receiver unchanged.
  String big = s.Append("abcd", 0x40000001u);
  // Four times 0x40000001 is 0x100000004. Wrapped to 4, it would pass for the room of a single
  // abcd.
  EXPECT_EQ(big.Length(), 0u);
  // Prealloc counts characters without the NUL, hence at least 101 bytes for 100.
  EXPECT_EQ(s.Prealloc(100), 0);
  EXPECT_GE(s.GetBufferSize(), 101u);
  EXPECT_STREQ(s.Cstr(), "abc");
}

TEST(StringStorage, SwapContents) {
  String a("inl"), b("a heap text here");
  const char *heap = b.Cstr();
  // One side is on the heap and the other inside its object. The block can change hands by its
  // pointer, but the inner bytes have to be copied across.
  a.SwapContents(b);
  EXPECT_STREQ(a.Cstr(), "a heap text here");
  EXPECT_EQ(a.Cstr(), heap);  // moved, not copied
  EXPECT_STREQ(b.Cstr(), "inl");
  EXPECT_TRUE(b.IsInline());
  a.SwapContents(a);
  EXPECT_STREQ(a.Cstr(), "a heap text here");
  String e;
  // Swapping with a string that has no storage must leave the other side empty and still readable.
  e.SwapContents(b);
  EXPECT_STREQ(e.Cstr(), "inl");
  EXPECT_STREQ(b.Cstr(), "");
}

TEST(StringStorage, MovesStealOnlyWhenTheTargetLacksRoom) {
  String a("a text longer than eight");
  const char *block = a.Cstr();
  String b(std::move(a));
  EXPECT_EQ(b.Cstr(), block);
  // The source has lost its block but remains a valid empty string.
  EXPECT_STREQ(a.Cstr(), "");

  String small;
  small = std::move(b);  // no room of its own: takes the block
  EXPECT_EQ(small.Cstr(), block);

  String roomy("another text longer than eight bytes");
  const char *own = roomy.Cstr();
  roomy = String();  // a reset to empty keeps the storage
  EXPECT_EQ(roomy.Cstr(), own);
  EXPECT_EQ(roomy.Length(), 0u);
  roomy = String("short heap text!");
  // The 16 characters fit into the room that roomy already has, so the bytes are copied and the
  // source's block is not taken.
  EXPECT_EQ(roomy.Cstr(), own);
  EXPECT_STREQ(roomy.Cstr(), "short heap text!");
  String &sameRoomy = roomy;  // self-move through an alias
  roomy = std::move(sameRoomy);
  EXPECT_STREQ(roomy.Cstr(), "short heap text!");
}

TEST(StringBuild, SelfReferencingOperands) {
  String s("ab");
  // The operand grows along with the target, so its length has to be fixed at 2 before anything is
  // appended.
  s += s;
  EXPECT_STREQ(s.Cstr(), "abab");
  s = "ab";
  s += s.Cstr();
  EXPECT_STREQ(s.Cstr(), "abab");
  s = "abcdefgh";  // heap
  // The operand is the end of s itself, and the first byte appended lands on the NUL that closes
  // it. The length of 3 must be known before copying starts.
  s += s.Cstr() + 5;
  EXPECT_STREQ(s.Cstr(), "abcdefghfgh");
  // Source bytes 3 to 6 overlap target bytes 0 to 3, so the copy has to cope with overlap.
  s.SetCstr(s.Cstr() + 3, 4);
  EXPECT_STREQ(s.Cstr(), "defg");
  // The end index is exclusive: 1 to 3 takes the characters at 1 and 2.
  s.SetFromString(s, 1, 3);
  EXPECT_STREQ(s.Cstr(), "ef");
  String c("hello world", 5);
  EXPECT_STREQ(c.Cstr(), "hello");
  // An end beyond the text is cut to its length, and a start past the end index, as in the next
  // case, gives an empty string.
  String sub(c, 1, 99);
  EXPECT_STREQ(sub.Cstr(), "ello");
  String empty(c, 4, 2);
  EXPECT_STREQ(empty.Cstr(), "");
}

TEST(StringBuild, Operators) {
  String s;
  s << "n=" << 42 << " f=" << 1.5f << " b=" << true << ' ';  // a char appends its number
  EXPECT_STREQ(s.Cstr(), "n=42 f=1.50 b=true32");
  String t;
  t = 'x';
  EXPECT_STREQ(t.Cstr(), "x");
  // Assigning a NUL gives an empty string, not one of length 1 that holds a NUL.
  t = '\0';
  EXPECT_STREQ(t.Cstr(), "");
  EXPECT_EQ(t.Length(), 0u);

  String r("a.b.c");
  // The operator takes out only the last match, so the first dot stays. Without a match nothing
  // changes.
  r -= '.';
  EXPECT_STREQ(r.Cstr(), "a.bc");
  r -= 'z';
  EXPECT_STREQ(r.Cstr(), "a.bc");
  String m("abc");
  m -= String("abc");
  EXPECT_STREQ(m.Cstr(), "");
  String n("xyxy");
  n -= String("xy");
  EXPECT_STREQ(n.Cstr(), "xy");
  n -= String("");
  EXPECT_STREQ(n.Cstr(), "xy");
}

TEST(StringBuild, AppendPrependPadReverseTrim) {
  String s("ab");
  // Append, Prepend and Pad return a new string and leave s alone, which is why s can serve all
  // the cases below.
  EXPECT_STREQ(s.Append("-", 3).Cstr(), "ab---");
  EXPECT_STREQ(s.Prepend(String("xy"), 2).Cstr(), "xyxyab");
  EXPECT_STREQ(s.Append("").Cstr(), "ab");
  EXPECT_STREQ(s.Cstr(), "ab");
  // With false the filling goes in front, with true behind. The number is a minimum length, so
  // Pad(1) does not cut the text.
  EXPECT_STREQ(s.Pad(5, false, '0').Cstr(), "000ab");
  EXPECT_STREQ(s.Pad(4, true).Cstr(), "ab  ");
  EXPECT_STREQ(s.Pad(1).Cstr(), "ab");
  String r("abcd");
  // Unlike the calls above, this one changes the string in place.
  r.Reverse();
  EXPECT_STREQ(r.Cstr(), "dcba");
  EXPECT_STREQ(String(" \t\r\n").Trim().Cstr(), "");
  EXPECT_STREQ(String("  a b  ").Trim().Cstr(), "a b");
  EXPECT_STREQ(String("MiXeD 1").ToLowerCase().Cstr(), "mixed 1");
  EXPECT_STREQ(String("MiXeD 1").ToUpperCase().Cstr(), "MIXED 1");
}

TEST(StringBuild, Replace) {
  struct Case {
    const char *text, *from, *to, *result;
    // What Replace returns: the number of replacements, 0 if the text is not found and -1 if the
    // search text is empty. Matches do not overlap, so aaa holds aa just once and its last letter
    // stays.
    int32 count;
  } cases[] = {
      {"abab", "ab", "x", "xx", 2},
      {"aaa", "a", "bb", "bbbbbb", 3},
      {"aaa", "aa", "b", "ba", 1},
      {"aa", "a", "a", "aa", 2},
      {"abc", "", "x", "abc", -1},
      {"abc", "z", "xyz", "abc", 0},
      {"a long heap text with text", "text", "TEXT!", "a long heap TEXT! with TEXT!", 2},
      {"", "a", "b", "", 0},
  };
  for (const Case &c : cases) {
    String s(c.text);
    EXPECT_EQ(s.Replace(String(c.from), String(c.to)), c.count) << c.text << " " << c.from;
    EXPECT_STREQ(s.Cstr(), c.result) << c.text << " " << c.from;
    // The length is kept apart from the text, so it is checked against the NUL as well.
    EXPECT_EQ(s.Length(), strlen(c.result));
  }
  String s("aXbX");
  EXPECT_EQ(s.Replace('X', 'Y'), 2);
  EXPECT_STREQ(s.Cstr(), "aYbY");
  // Replacing a character by itself counts as 0, whereas the text form above reports 2 for the
  // same kind of request.
  EXPECT_EQ(s.Replace('a', 'a'), 0);
  String none;
  EXPECT_EQ(none.Replace('a', 'b'), 0);
  String self("abc");
  // The search text is the very string being changed, so it must not be read again after the first
  // write.
  EXPECT_EQ(self.Replace(self, String("z")), 1);
  EXPECT_STREQ(self.Cstr(), "z");
}

TEST(StringArg, FillsLowestToken) {
  // The token with the lowest number is filled first, wherever it stands, so %1 goes before %2.
  // The result is a new string, and the next Arg call on it finds %2 as the lowest.
  String t("%2 and %1");
  String once = t.Arg("x");
  EXPECT_STREQ(once.Cstr(), "%2 and x");
  EXPECT_STREQ(once.Arg("y").Cstr(), "y and x");
  // A token has a single digit, so %10 reads as %1 followed by a 0. All places with the lowest
  // number are filled in one call.
  EXPECT_STREQ(String("%1 %10").Arg("x").Cstr(), "x x0");
  // A percent sign without a digit after it is ordinary text.
  EXPECT_STREQ(String("100% sure, %x").Arg("v").Cstr(), "100% sure, %x");
  EXPECT_STREQ(String("%1%").Arg((int32)-5).Cstr(), "-5%");
  EXPECT_STREQ(String("%1").Arg((uint32)4000000000u).Cstr(), "4000000000");
  EXPECT_STREQ(String("%1").Arg((int64)-1234567890123ll).Cstr(), "-1234567890123");
  EXPECT_STREQ(String("%1").Arg((uint64)18446744073709551615ull).Cstr(),
               "18446744073709551615");
  EXPECT_STREQ(String("%1").Arg((int8)-3).Cstr(), "-3");
  EXPECT_STREQ(String("%1").Arg((uint16)65535).Cstr(), "65535");
  EXPECT_STREQ(String("%1").Arg(2.5, "%.1f").Cstr(), "2.5");
  EXPECT_STREQ(String("[%1]").Arg((int32)7, "%03i").Cstr(), "[007]");
  // Formats written for 32-bit longs print the same text on this host.
  EXPECT_STREQ(String("%1").Arg((int32)-5, "%li").Cstr(), "-5");
  EXPECT_STREQ(String("%1").Arg((uint32)4000000000u, "%lu").Cstr(), "4000000000");
  // The value keeps its 32 bits, so -1 gives eight digits even where a long has 64 bits.
  EXPECT_STREQ(String("%1").Arg((int32)-1, "%lx").Cstr(), "ffffffff");
  // The h is not honoured: -2 is widened to 32 bits first, otherwise the text would be 65534.
  EXPECT_STREQ(String("%1").Arg((int16)-2, "%hu").Cstr(), "4294967294");
  EXPECT_STREQ(String("%1").Arg((int64)-1, "%llx").Cstr(), "ffffffffffffffff");
  EXPECT_STREQ(String("%1").Arg((uint8)65, "%c").Cstr(), "A");
  EXPECT_STREQ(String("%1").Arg((int32)42, "<%-5i>").Cstr(), "<42   >");
  // A doubled percent sign prints as one and takes no value, so this format still counts as having
  // a single conversion.
  EXPECT_STREQ(String("%1").Arg((int32)42, "%i%%").Cstr(), "42%");
  // The value is a double. Passed on as it stands, the L would make the formatter read a long
  // double.
  EXPECT_STREQ(String("%1").Arg(2.5, "%6.2Lf").Cstr(), "  2.50");
  // Formats that do not suit one value fall back to the default.
  EXPECT_STREQ(String("%1").Arg((int32)42, "%s").Cstr(), "42");
  // A %n stores through a pointer and prints nothing, so the number would be taken for an address.
  EXPECT_STREQ(String("%1").Arg((int32)42, "%n").Cstr(), "42");
  // The second conversion would read an argument that was not passed, and so would the star in the
  // next case.
  EXPECT_STREQ(String("%1").Arg((int32)42, "%i %i").Cstr(), "42");
  EXPECT_STREQ(String("%1").Arg((int32)42, "%*i").Cstr(), "42");
  EXPECT_STREQ(String("%1").Arg((int32)42, NULL).Cstr(), "42");
  // An integer conversion does not fit a double, so the default with six decimals is used.
  EXPECT_STREQ(String("%1").Arg(0.5, "%d").Cstr(), "0.500000");
  // Outside text is a value, never a format.
  EXPECT_STREQ(String("%1").Arg("%s%n%d").Cstr(), "%s%n%d");
  // NULL counts as an empty text, and the token is still removed.
  EXPECT_STREQ(String("%1").Arg((const char *)NULL).Cstr(), "");
  // A value beyond 255 bytes is cut at 255.
  EXPECT_EQ(String("%1").Arg(1e300, "%400.1f").Length(), 255u);
}

TEST(StringSearch, IndexOf) {
  String abc("abc"), empty;
  EXPECT_EQ(abc.IndexOf('b'), 1);
  EXPECT_EQ(abc.IndexOf('b', 2), -1);
  // The NUL that ends the buffer is not part of the text and is not found.
  EXPECT_EQ(abc.IndexOf('\0'), -1);
  EXPECT_EQ(abc.IndexOf("bc"), 1);
  EXPECT_EQ(abc.IndexOf(""), 0);
  // The start must lie inside the text even when the search text is empty. That is also why an
  // empty string yields -1 for it.
  EXPECT_EQ(abc.IndexOf("", 3), -1);
  EXPECT_EQ(abc.IndexOf(String("c"), 5), -1);
  EXPECT_EQ(empty.IndexOf(""), -1);

  String abca("abca");
  EXPECT_EQ(abca.LastIndexOf('a', 2), 3);  // from index 2 to the end
  EXPECT_EQ(abca.LastIndexOf("a", 2), 0);  // from index 2 down to 0
  // Index 4 is just past the last character, so no range is left to search.
  EXPECT_EQ(abca.LastIndexOf('a', 4), -1);
  EXPECT_EQ(abca.LastIndexOf("a"), 3);
  EXPECT_EQ(abca.LastIndexOf("abcab"), -1);
  EXPECT_EQ(abca.LastIndexOf("ab", 3), 0);
  EXPECT_EQ(abca.LastIndexOf(String("zz"), 1), -1);
  // The empty text is found at the last character, index 2, and not at the length.
  EXPECT_EQ(abc.LastIndexOf(""), 2);
  EXPECT_EQ(empty.LastIndexOf(""), -1);

  EXPECT_EQ(String("a.b.c").GetNumInstancesOf('.'), 2u);
  EXPECT_EQ(String("aaaa").GetNumInstancesOf("aa"), 2u);  // without overlap
  // An empty search text matches everywhere without moving on, so it is counted as 0.
  EXPECT_EQ(String("aaaa").GetNumInstancesOf(""), 0u);
}

TEST(StringSearch, SubstringForms) {
  String p("dir/sub/file.txt");
  EXPECT_STREQ(p.Substring(4).Cstr(), "sub/file.txt");
  EXPECT_STREQ(p.Substring(0).Cstr(), "dir/sub/file.txt");
  // The end index is exclusive, so 4 to 7 gives three characters.
  EXPECT_STREQ(p.Substring(4, 7).Cstr(), "sub");
  EXPECT_STREQ(p.Substring(40).Cstr(), "");
  // Given a text, Substring returns what follows its last occurrence, or the whole string if there
  // is none.
  EXPECT_STREQ(p.Substring("/").Cstr(), "file.txt");
  EXPECT_STREQ(p.Substring("#").Cstr(), "dir/sub/file.txt");
  // Given an index and a text, it runs from the index up to the next occurrence, or to the end if
  // there is none.
  EXPECT_STREQ(p.Substring(4, "/").Cstr(), "sub");
  EXPECT_STREQ(p.Substring(8, String("/")).Cstr(), "file.txt");
}

TEST(StringSearch, IgnoreCase) {
  String s("Hello World");
  EXPECT_EQ(s.IndexOfIgnoreCase('w'), 6);
  EXPECT_EQ(s.IndexOfIgnoreCase('L', 4), 9);
  EXPECT_EQ(s.IndexOfIgnoreCase(String("WORLD")), 6);
  EXPECT_EQ(s.IndexOfIgnoreCase(String("o"), 5), 7);
  EXPECT_EQ(s.LastIndexOfIgnoreCase('O'), 7);
  // For a character the index is again the lower limit of the search, and the only h is at 0.
  EXPECT_EQ(s.LastIndexOfIgnoreCase('h', 1), -1);
  EXPECT_EQ(s.LastIndexOfIgnoreCase(String("L")), 9);
  // For a text it is the upper limit: from 8 downwards the nearest l is at 3.
  EXPECT_EQ(s.LastIndexOfIgnoreCase(String("L"), 8), 3);
  EXPECT_TRUE(s.EqualsIgnoreCase(String("hello world")));
  EXPECT_FALSE(s.EqualsIgnoreCase(String("hello worl")));
  EXPECT_TRUE(String("Q").EqualsIgnoreCase('q'));
  EXPECT_EQ(s.CompareToIgnoreCase(String("HELLO WORLD")), 0);
  // With case taken into account the order would be reversed, since B is 66 and a is 97.
  EXPECT_LT(String("apple").CompareToIgnoreCase(String("BANANA")), 0);
  EXPECT_TRUE(s.StartsWithIgnoreCase('h'));
  EXPECT_TRUE(s.StartsWithIgnoreCase(String("HELLO")));
  EXPECT_TRUE(s.StartsWithIgnoreCase(String("WOR"), 6));
  EXPECT_TRUE(s.EndsWithIgnoreCase('D'));
  EXPECT_TRUE(s.EndsWithIgnoreCase(String("WORLD")));
  // A suffix longer than the text has to be refused before the lengths are subtracted, as the
  // unsigned difference would wrap.
  EXPECT_FALSE(s.EndsWithIgnoreCase(String("a longer text than s")));
}

TEST(StringCompare, EqualityAndOrder) {
  String a("abc"), b("abd"), empty;
  EXPECT_TRUE(a == "abc");
  EXPECT_TRUE("abc" == a);
  // A NULL pointer compares like an empty text.
  EXPECT_TRUE(empty == (const char *)NULL);
  EXPECT_TRUE(a != b);
  EXPECT_TRUE(a.Equals(String("abc")));
  EXPECT_TRUE(String("x").Equals('x'));
  EXPECT_FALSE(String("xx").Equals('x'));
  EXPECT_TRUE(a < b);
  EXPECT_TRUE(b > a);
  EXPECT_TRUE(a <= "abc");
  EXPECT_TRUE(a >= "abb");
  EXPECT_FALSE(a < a);
  EXPECT_FALSE(a > a);
  EXPECT_TRUE(a <= a);
  EXPECT_TRUE(a >= a);
  EXPECT_LT(a.CompareTo(b), 0);
  EXPECT_EQ(a.CompareTo("abc"), 0);
  // Bytes compare as unsigned values.
  EXPECT_TRUE(String("a") < String("\xC3\xA9"));
  EXPECT_TRUE(a.StartsWith('a'));
  EXPECT_FALSE(empty.EndsWith('a'));
  // An empty prefix fits any string, including an empty one.
  EXPECT_TRUE(empty.StartsWith(""));
  EXPECT_TRUE(a.StartsWith(String("")));
  EXPECT_TRUE(a.StartsWith("ab"));
  EXPECT_FALSE(a.StartsWith("abcd"));
  EXPECT_TRUE(a.StartsWith("bc", 1));
  // 0xFFFFFFFF plus the length of 2 leaves 1 in 32 bits, so a range check on that sum would accept
  // the offset.
  EXPECT_FALSE(a.StartsWith("bc", 0xFFFFFFFFu));
  EXPECT_TRUE(a.EndsWith("bc"));
  EXPECT_FALSE(a.EndsWith(String("zabc")));
  // This callback is held to exactly -1, 1 and 0, while for CompareTo only the sign is checked.
  EXPECT_EQ(narwen::StringCompareFunc(a, b, NULL), -1);
  EXPECT_EQ(narwen::StringCompareFunc(b, a, NULL), 1);
  EXPECT_EQ(narwen::StringCompareFunc(a, a, NULL), 0);
}

TEST(StringFlatten, RoundTripAndUnterminatedInput) {
  String s("abc");
  EXPECT_EQ(s.TypeCode(), 0x43535452u);
  EXPECT_FALSE(s.IsFixedSize());
  // Three characters and the NUL, which is written too, as the comparison over four bytes shows.
  EXPECT_EQ(s.FlattenedSize(), 4u);
  uint8 buf[4];
  s.Flatten(buf);
  EXPECT_EQ(memcmp(buf, "abc", 4), 0);

  String t;
  const uint8 withNul[5] = {'a', 'b', 0, 'c', 'd'};
  // Reading stops at the first NUL, so the bytes after it are ignored.
  EXPECT_EQ(t.Unflatten(withNul, 5), 0);
  EXPECT_STREQ(t.Cstr(), "ab");
  const uint8 noNul[3] = {'a', 'b', 'c'};
  // Without a NUL the size is the only limit, and all three bytes are taken.
  EXPECT_EQ(t.Unflatten(noNul, 3), 0);
  EXPECT_STREQ(t.Cstr(), "abc");
  // Zero bytes are valid input and empty the string; the old abc must not remain.
  EXPECT_EQ(t.Unflatten(noNul, 0), 0);
  EXPECT_STREQ(t.Cstr(), "");
}

TEST(StringFunctions, HashAndCompare) {
  EXPECT_EQ(narwen::CStringHashFunc(""), 0u);
  // The value works out as (97 * 16 + 98) * 16 + 99, from the codes of the three letters.
  EXPECT_EQ(narwen::CStringHashFunc("abc"), 26499u);
  EXPECT_EQ(String("abc").HashCode(), 26499u);
  EXPECT_EQ(String().HashCode(), 0u);
  // The top four bits are always clear, even for long texts of high bytes.
  EXPECT_LT(narwen::CStringHashFunc("\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff"), 0x10000000u);
  const char *a = "key", *b = "kez";
  // An array with an address of its own, so equality below means that the texts are compared and
  // not the pointers.
  char copy[] = "key";
  EXPECT_EQ(narwen::CStringCompareFunc(a, copy, NULL), 0);
  EXPECT_LT(narwen::CStringCompareFunc(a, b, NULL), 0);
}

TEST(StringFunctions, EmptyStringIsOneObjectAcrossThreads) {
  const String *seen[8];
  std::vector<std::thread> threads;
  // Each thread writes only its own slot, so no lock is needed, and i is captured by value because
  // the loop goes on changing it. The slots are read after the joins.
  for (int i = 0; i < 8; i++) threads.emplace_back([&seen, i] { seen[i] = &narwen::GetEmptyString(); });
  for (auto &t : threads) t.join();
  for (int i = 0; i < 8; i++) EXPECT_EQ(seen[i], &narwen::GetEmptyString());
  EXPECT_EQ(narwen::GetEmptyString().Length(), 0u);
}

TEST_F(StringReports, IndexOutOfBoundsStopsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  String s("ab");
  EXPECT_EQ(s[1], 'b');
  EXPECT_EQ(s.CharAt(0), 'a');
  s[0] = 'x';
  EXPECT_STREQ(s.Cstr(), "xb");
  // Index 2 is the place of the NUL and already counts as out of bounds.
  EXPECT_DEATH(s.CharAt(2), "");
  EXPECT_DEATH(s[5] = 'q', "");
}

TEST(StringTokenizer, SplitsAtRunsOfSeparators) {
  struct Case {
    // The separators are a set of single characters: with a space and a colon in it, either one
    // splits the text.
    const char *text, *seps;
    // Leading, trailing and repeated separators yield no empty tokens, so a text made of nothing
    // else gives an empty list.
    std::vector<std::string> tokens;
  } cases[] = {
      {",,a,,b,", ",", {"a", "b"}},
      {"", ",", {}},
      {",,,", ",", {}},
      {"host:2960", " :", {"host", "2960"}},
      {"one two\tthree", ", \t", {"one", "two", "three"}},
      {"/a/b//c/", "/", {"a", "b", "c"}},
      {"line1\r\nline2\n", "\r\n", {"line1", "line2"}},
  };
  for (const Case &c : cases) EXPECT_EQ(Tokens(c.text, c.seps), c.tokens) << c.text;
}

TEST(StringTokenizer, RestOfText) {
  char text[] = "/msg  bob hello there  ";
  narwen::StringTokenizer tok(text, " ");
  EXPECT_STREQ(tok.NextToken(), "/msg");
  EXPECT_STREQ(tok.NextToken(), "bob");
  // Separators in front of the rest are skipped, but those at its end are kept.
  EXPECT_STREQ(tok.GetRemainderOfString(), "hello there  ");
  // The rest is not consumed.
  EXPECT_STREQ(tok.NextToken(), "hello");
  EXPECT_STREQ(tok.NextToken(), "there");
  // Two spaces are left at this point. A rest made up of separators alone is reported as NULL and
  // not as blank text.
  EXPECT_EQ(tok.GetRemainderOfString(), nullptr);
  EXPECT_EQ(tok.NextToken(), nullptr);
  // The caller's text is untouched.
  EXPECT_STREQ(text, "/msg  bob hello there  ");

  narwen::StringTokenizer blank("   ", " ");
  EXPECT_EQ(blank.GetRemainderOfString(), nullptr);
}
