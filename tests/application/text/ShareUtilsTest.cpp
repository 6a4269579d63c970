/*
 * Checks the helpers that format sizes and times, keep colours in a BMessage and handle links in
 * text. The two formatters write into fixed-length buffers owned by the caller, while the colour
 * helpers append to and read from a named message field. IsLink judges a string by how it begins,
 * and SubstituteLabelledURLs rewrites a text that may hold several links. The time test changes
 * the TZ variable and has to put it back.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>

#include "application/text/ShareUtils.h"

using namespace kelvara;

TEST(ShareUtilsTest, ByteSizeStrings) {
  // A size must exceed a limit to move to the next unit: 10240 stays in bytes, 10241 becomes 10241
  // / 1024 = 10KB, and 1048576 is still 1024KB. The largest value is about 2^63 / 2^40 =
  // 8388608TB. Negative sizes stay in bytes, and the smallest gives the longest text here, 26
  // characters plus the terminator.
  struct Case {
    int64 size;
    const char *text;
  } cases[] = {
      {0, "0 bytes"},
      {-1, "-1 bytes"},
      {10240, "10240 bytes"},
      {10241, "10KB"},
      {1048576, "1024KB"},
      {1048577, "1.00MB"},
      {1073741824, "1024.00MB"},
      {1073741825, "1.00GB"},
      {1099511627776LL, "1024.00GB"},
      {1649267441664LL, "1.50TB"},
      {INT64_MAX, "8388608.00TB"},
      {INT64_MIN, "-9223372036854775808 bytes"},
  };
  for (const Case &c : cases) {
    char out[BYTE_SIZE_STRING_LENGTH];
    GetByteSizeString(c.size, out);
    EXPECT_STREQ(out, c.text) << c.size;
  }
}

TEST(ShareUtilsTest, TimeStringsInLocalTime) {
  const char *oldTz = getenv("TZ");
  std::string saved = oldTz ? oldTz : "";
  setenv("TZ", "UTC", 1);
  // localtime_r need not look at TZ again by itself, so each change is followed by tzset.
  tzset();
  char out[TIME_STRING_LENGTH];
  GetTimeString(1057341909, out);  // 2003-07-04 18:05:09 UTC
  EXPECT_STREQ(out, "07/04/2003 18:05:09");
  GetTimeString(0, out);
  EXPECT_STREQ(out, "01/01/1970 00:00:00");
  // POSIX counts offsets west of Greenwich as positive, hence the minus sign for a zone to the
  // east.
  setenv("TZ", "CET-1", 1);  // one hour east, no daylight saving
  tzset();
  GetTimeString(1057341909, out);
  EXPECT_STREQ(out, "07/04/2003 19:05:09");
  // A year of five digits would overrun the caller's 20 characters.
  char guarded[TIME_STRING_LENGTH + 8];
  // The filler shows any write past the allowed length. A four-digit year needs 19 characters and
  // the terminator, exactly 20; this time falls in a five-digit year and would need 21.
  memset(guarded, 'G', sizeof(guarded));
  GetTimeString((time_t)400000000000LL, guarded);
  EXPECT_LT(strlen(guarded), (size_t)TIME_STRING_LENGTH);
  EXPECT_EQ(guarded[TIME_STRING_LENGTH], 'G');
  if (oldTz) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}

TEST(ShareUtilsTest, ColoursInMessages) {
  BMessage msg;
  rgb_color c = {1, 2, 3, 255};
  ASSERT_EQ(SaveColorToMessage("color", c, msg), B_OK);
  int32 stored = 0;
  ASSERT_EQ(msg.FindInt32("color", &stored), B_OK);
  // Red is the top byte and alpha the lowest: 1 * 16777216 + 2 * 65536 + 3 * 256 + 255 = 16909311.
  EXPECT_EQ(stored, 16909311);

  rgb_color second = {255, 128, 0, 7};  // red in the top byte makes the int32 negative
  // Saving under a name already in use adds a second value and keeps the first.
  ASSERT_EQ(SaveColorToMessage("color", second, msg), B_OK);
  type_code type;
  int32 count = 0;
  ASSERT_EQ(msg.GetInfo("color", &type, &count), B_OK);
  EXPECT_EQ(count, 2);

  rgb_color out = {9, 9, 9, 9};
  ASSERT_EQ(RestoreColorFromMessage("color", out, msg), 0);
  EXPECT_EQ(out.red, 1);
  EXPECT_EQ(out.green, 2);
  EXPECT_EQ(out.blue, 3);
  EXPECT_EQ(out.alpha, 255);
  ASSERT_EQ(RestoreColorFromMessage("color", out, msg, 1), 0);
  EXPECT_EQ(out.red, 255);
  EXPECT_EQ(out.green, 128);
  EXPECT_EQ(out.blue, 0);
  EXPECT_EQ(out.alpha, 7);

  rgb_color untouched = {4, 5, 6, 7};
  // A failed restore returns -1 and leaves the caller's colour as it was, so a default can be set
  // beforehand.
  EXPECT_EQ(RestoreColorFromMessage("color", untouched, msg, 2), -1);
  EXPECT_EQ(RestoreColorFromMessage("missing", untouched, msg), -1);
  BMessage one;
  SaveColorToMessage("c", c, one);
  EXPECT_EQ(RestoreColorFromMessage("c", untouched, one, 1), -1);
  EXPECT_EQ(untouched.red, 4);
  EXPECT_EQ(untouched.alpha, 7);
}

TEST(ShareUtilsTest, LinkRecognition) {
  // The match is case-sensitive and starts at the first character, so a leading space is enough to
  // fail. The web forms need both slashes, while "kelvara:", "priv:" and "share:" do not.
  struct Case {
    const char *text;
    bool link;
  } cases[] = {
      {"file:///boot/home", true}, {"http://x.org", true},   {"https://x.org", true},
      {"mailto:a@b.c", true},      {"ftp://host", true},     {"audio://radio", true},
      {"kelvara://server", true},  {"kelvara:x", true},      {"priv:user7", true},
      {"share:*.mp3", true},       {"HTTP://x.org", false},  {"Priv:user7", false},
      {"http:/x", false},          {" http://x", false},     {"", false},
      {"www.x.org", false},
  };
  for (const Case &c : cases) EXPECT_EQ(IsLink(c.text), c.link) << c.text;
  EXPECT_FALSE(IsLink(NULL));
}

TEST(ShareUtilsTest, LabelledLinksBecomeTheirLabels) {
  struct Case {
    const char *in;
    const char *out;
  } cases[] = {
      {"see audio://radio [the station] now", "see the station now"},
      {"audio://radio is nice", "audio://radio is nice"},
      {"x:priv:user7 [y]", "x:priv:user7 [y]"},
      {"share:*.mp3 [songs]", "songs"},
      {"priv:user7 []", ""},
      {"priv:user7 [open", "priv:user7 [open"},
      {"http://a\t[tab]", "tab"},
      {"http://a  \t [x] and http://b [y]", "x and y"},
      {"http://a[b] [c]", "c"},
      {"a http://b", "a http://b"},
      {"http://b   ", "http://b   "},
      {"", ""},
      {"plain text", "plain text"},
      {"[not] http://x [y]z", "[not] yz"},
  };
  for (const Case &c : cases) {
    narwen::String result = SubstituteLabelledURLs(narwen::String(c.in));
    EXPECT_STREQ(result.Cstr(), c.out) << c.in;
  }
}
