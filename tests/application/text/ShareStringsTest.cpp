/*
 * Checks the string tables, the shortcut letters, the current-language setting and the language
 * picked from the locale. The current language is state shared by the whole process: SetLanguage
 * stores an index, and the one-argument str, shortcut and GetLanguageName with false then read it.
 * The fixture puts the old index back so that the order of the tests does not matter. The locale
 * test changes environment variables instead and restores those itself.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "application/text/ShareStrings.h"

using namespace kelvara;

namespace {

// Restores the current language after each test.
class ShareStringsTest : public ::testing::Test {
 protected:
  void SetUp() override { saved = GetLanguage(); }
  void TearDown() override { SetLanguage(saved); }
  int saved = 0;
};

// Indexed by language number, so the order must match both the tables and kNameTokens. Entry 8 is
// "Svenska", the language that SetLanguageIgnoresValuesOutOfRange sees as 8.
const char *const kOwnNames[20] = {
    "English",  "Español",  "Deutsch", "Nederlands",      "Português", "Français", "Italiano",
    "Русский",  "Svenska",  "Esperanto", "Norsk (nynorsk)", "Srpski",  "Български", "한국어",
    "Magyar",   "Romana",   "简体中文", "Türkçe",          "にほんご",  "Suomi"};

// For each language, the token under which its own name is stored. The tokens do not rise with the
// language number: language 8 uses 172 and language 9 uses 171.
const int kNameTokens[20] = {101, 102, 105, 109, 128, 129, 135, 164, 172, 171,
                             176, 177, 226, 255, 262, 287, 300, 301, 302, 309};

}  // namespace

TEST_F(ShareStringsTest, LookupEdges) {
  EXPECT_STREQ(str(5, 0), " (a.k.a. ");
  // 310 is NUM_STRING_TOKENS, the first token past the end; 21 below is the first language past
  // the end.
  EXPECT_EQ(str(310, 0), nullptr);
  EXPECT_EQ(str(-1, 0), nullptr);
  EXPECT_EQ(str(0, 21), nullptr);
  EXPECT_EQ(str(0, 1000), nullptr);
  // Language 20 swaps the wording but keeps the two-character prefix. The literal is split because
  // "\x011" would be read as one hex escape that swallows the digit.
  EXPECT_STREQ(str(34, 20), "\x01" "1Zorbulent");
  EXPECT_STREQ(str(37, 20), "\x01" "4Zorbulent");
  EXPECT_STREQ(str(33, 20), "Zorbulent");
  // Language 20 does not reject tokens out of range, unlike language 0, where 310 and -1 give
  // NULL.
  EXPECT_STREQ(str(999, 20), "Zorbulent");
  EXPECT_STREQ(str(-7, 20), "Zorbulent");
}

TEST_F(ShareStringsTest, EnglishTextsAndTokenNames) {
  struct Case {
    int token;
    const char *text;
  } cases[] = {
      {STR_ANONYMOUS, "Anonymous"},
      {STR_FILE_NAME, "\x01" "1File Name"},
      {STR_CONNECTION, "\x01" "4Connection"},
      {STR_MESSAGE, ", message \""},
      {STR_NOT_SENT, "\" not sent."},
      {STR_KELVARA_IS_LISTENING_ON_PORT_U,
       "Kelvara is listening on port %u.  Select Connect from the File menu to begin!"},
      {STR_SHARING_I_FILES, "(Sharing %i files)"},
      {STR_FILE_SHARING_ENABLED, "File Sharing Enabled"},
      {STR_TEXT_BACKGROUND, "Text Background"},
      {STR_PAUSED_UPLOAD_PROGRESS, "Paused Upload Progress"},
      {STR_FINNISH, "Finnish"},
  };
  for (const Case &c : cases) EXPECT_STREQ(str(c.token, 0), c.text) << c.token;
  // Tokens are indexes into the tables, so one inserted in the middle would shift those after it.
  // These fixed numbers catch that.
  EXPECT_EQ(STR_TEXT_BACKGROUND, 264);
  EXPECT_EQ(STR_PAUSED_UPLOAD_PROGRESS, 282);
  EXPECT_EQ(STR_FINNISH, 309);
  EXPECT_EQ(NUM_STRING_TOKENS, 310);
}

TEST_F(ShareStringsTest, EveryTableIsCompleteWithItsOwnName) {
  // Stops before language 20, which the kOwnNames array does not cover. For language 0 the
  // fallback check compares the table with itself, so only its name and the null check tell
  // anything there.
  for (int lang = 0; lang < 20; lang++) {
    for (int token = 0; token < NUM_STRING_TOKENS; token++) {
      const char *text = str(token, lang);
      ASSERT_NE(text, nullptr) << lang << "/" << token;
      if (token == kNameTokens[lang]) {
        EXPECT_STREQ(text, kOwnNames[lang]) << lang;
      } else {
        // Untranslated entries hold the English text; a Spanish lookup of such a token gives it.
        EXPECT_STREQ(text, str(token, 0)) << lang << "/" << token;
      }
    }
    EXPECT_STREQ(GetLanguageName(lang, true), kOwnNames[lang]) << lang;
  }
}

TEST_F(ShareStringsTest, LanguageNamesInTheCurrentLanguage) {
  SetLanguage(LANGUAGE_ENGLISH);
  // With false the name is looked up in the current language; with true the current language plays
  // no part.
  EXPECT_STREQ(GetLanguageName(LANGUAGE_SWEDISH, false), "Swedish");
  EXPECT_STREQ(GetLanguageName(LANGUAGE_SCHINESE, false), "Chinese (Simplified)");
  EXPECT_STREQ(GetLanguageName(LANGUAGE_ZORBULENT, false), "Zorbulent");
  EXPECT_STREQ(GetLanguageName(LANGUAGE_ZORBULENT, true), "Zorbulent");
  SetLanguage(LANGUAGE_GERMAN);
  EXPECT_STREQ(GetLanguageName(LANGUAGE_GERMAN, false), "Deutsch");
  SetLanguage(LANGUAGE_ZORBULENT);
  // Same call as two lines up, but the current language now turns the name into its one word.
  EXPECT_STREQ(GetLanguageName(LANGUAGE_GERMAN, false), "Zorbulent");
  EXPECT_STREQ(GetLanguageName(LANGUAGE_GERMAN, true), "Deutsch");
}

TEST_F(ShareStringsTest, SetLanguageIgnoresValuesOutOfRange) {
  SetLanguage(LANGUAGE_SWEDISH);
  EXPECT_EQ(GetLanguage(), 8);
  // A rejected value leaves the previous language in place instead of falling back to English.
  SetLanguage(21);
  EXPECT_EQ(GetLanguage(), 8);
  SetLanguage(-1);
  EXPECT_EQ(GetLanguage(), 8);
  EXPECT_STREQ(str(STR_SWEDISH), "Svenska");  // current language
  SetLanguage(LANGUAGE_ZORBULENT);
  EXPECT_STREQ(str(STR_QUIT), "Zorbulent");
  SetLanguage(LANGUAGE_ENGLISH);
  EXPECT_STREQ(str(STR_QUIT), "Quit");
}

TEST_F(ShareStringsTest, Shortcuts) {
  SetLanguage(LANGUAGE_ENGLISH);
  std::string english;
  // The letters are joined in shortcut order, so one comparison checks both the letters and their
  // positions.
  for (int i = 0; i < NUM_SHORTCUTS; i++) english += shortcut(i);
  EXPECT_EQ(english, "NBSDLRQUMPFEO");
  // There are 13 shortcuts, 0 to 12, and an index outside them gives a zero character.
  EXPECT_EQ(shortcut(13), 0);
  EXPECT_EQ(shortcut(-1), 0);
  struct Case {
    int language;
    const char *letters;
  } cases[] = {{LANGUAGE_SPANISH, "NEPDLRQUMIFSO"}, {LANGUAGE_GERMAN, "NTFDLZQKMPGEO"},
               {LANGUAGE_DUTCH, "NBGILHQZMPFEO"},   {LANGUAGE_FRENCH, "NBPTERQUMIFSO"},
               {LANGUAGE_SWEDISH, "NKSDLRAUOPFEG"}, {LANGUAGE_FINNISH, "NBSDLRQUMPFEO"},
               {LANGUAGE_ZORBULENT, "MMMMMMMMMMMMM"}};
  for (const Case &c : cases) {
    SetLanguage(c.language);
    std::string letters;
    for (int i = 0; i < NUM_SHORTCUTS; i++) letters += shortcut(i);
    EXPECT_EQ(letters, c.letters) << c.language;
  }
  SetLanguage(LANGUAGE_SWEDISH);
  EXPECT_EQ(shortcut(1), 'K');
  SetLanguage(LANGUAGE_ZORBULENT);
  // The range check also holds here, although the valid indexes all give 'M'.
  EXPECT_EQ(shortcut(13), 0);
}

TEST_F(ShareStringsTest, DefaultLanguageFromTheLocale) {
  // A non-empty LC_ALL wins over LC_MESSAGES: "fr_FR" with "de_DE" gives 5. An empty one counts as
  // unset, so "" with "de_DE.UTF-8" gives 2. An underscore may follow the language code but a
  // hyphen may not: "pt_BR.UTF-8" gives 4, "pt-BR" gives the default 0.
  struct Case {
    const char *lcAll;       // NULL: unset
    const char *lcMessages;  // NULL: unset
    int expected;
  } cases[] = {
      {NULL, NULL, 0},           {NULL, "sv_SE", 8},        {"eo", NULL, 9},
      {"", "de_DE.UTF-8", 2},    {"fr_FR", "de_DE", 5},     {"C.UTF-8", NULL, 0},
      {"EN", NULL, 0},           {"pt-BR", NULL, 0},        {"pt_BR.UTF-8", NULL, 4},
      {"C", NULL, 0},            {"ja_JP.UTF-8", NULL, 18}, {"fi", NULL, 19},
      {"", "", 0},               {"zh_CN", NULL, 16},       {"e", NULL, 0},
  };
  const char *oldAll = getenv("LC_ALL");
  const char *oldMessages = getenv("LC_MESSAGES");
  // Copied because setenv and unsetenv may invalidate what getenv returned. After the loop the old
  // pointers only tell whether the variable was set.
  std::string savedAll = oldAll ? oldAll : "", savedMessages = oldMessages ? oldMessages : "";
  for (const Case &c : cases) {
    if (c.lcAll) setenv("LC_ALL", c.lcAll, 1); else unsetenv("LC_ALL");
    if (c.lcMessages) setenv("LC_MESSAGES", c.lcMessages, 1); else unsetenv("LC_MESSAGES");
    EXPECT_EQ(GetDefaultLanguageForLocale(), c.expected)
        << (c.lcAll ? c.lcAll : "(unset)") << " / " << (c.lcMessages ? c.lcMessages : "(unset)");
  }
  if (oldAll) setenv("LC_ALL", savedAll.c_str(), 1); else unsetenv("LC_ALL");
  if (oldMessages) setenv("LC_MESSAGES", savedMessages.c_str(), 1); else unsetenv("LC_MESSAGES");
}

TEST(ShareStringsDeathTest, BadLanguageIsAProgrammingError) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  // Unlike str, which gives NULL for language 21, GetLanguageName ends the process. EXPECT_DEATH
  // runs the call in a child process, so the test program survives.
  EXPECT_DEATH(GetLanguageName(21, true), "");
  EXPECT_DEATH(GetLanguageName(-1, false), "");
}
