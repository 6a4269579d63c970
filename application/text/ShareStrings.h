// UI texts of every language, looked up by token number, and the menu shortcut letters.
//
// Languages 0 to 19 have a table each; an entry without a translation holds the English text,
// so every table is complete. Language 20 is the joke language "Zorbulent", in which every
// text is that word. The language is chosen once at start-up and not changed afterwards.
#ifndef APPLICATION_TEXT_SHARESTRINGS_H
#define APPLICATION_TEXT_SHARESTRINGS_H

namespace kelvara {

// Token numbers: STR_ANONYMOUS 0 ... STR_FINNISH 309, from ShareStrings.def.
enum {
#define STR_TOKEN(number, name, text) name,
#include "application/text/ShareStrings.def"
#undef STR_TOKEN
  NUM_STRING_TOKENS
};

// Language numbers; settings files store them, so they never change.
enum {
  LANGUAGE_ENGLISH = 0,
  LANGUAGE_SPANISH = 1,
  LANGUAGE_GERMAN = 2,
  LANGUAGE_DUTCH = 3,
  LANGUAGE_PORTUGUESE = 4,
  LANGUAGE_FRENCH = 5,
  LANGUAGE_ITALIAN = 6,
  LANGUAGE_RUSSIAN = 7,
  LANGUAGE_SWEDISH = 8,
  LANGUAGE_ESPERANTO = 9,
  LANGUAGE_NORWEGIAN = 10,
  LANGUAGE_SERBIAN = 11,
  LANGUAGE_BULGARIAN = 12,
  LANGUAGE_KOREAN = 13,
  LANGUAGE_HUNGARIAN = 14,
  LANGUAGE_ROMANIAN = 15,
  LANGUAGE_SCHINESE = 16,
  LANGUAGE_TURKISH = 17,
  LANGUAGE_JAPANESE = 18,
  LANGUAGE_FINNISH = 19,
  LANGUAGE_ZORBULENT = 20,
  NUM_LANGUAGES = 21
};

// Menu shortcut indices 0 to 12.
enum { NUM_SHORTCUTS = 13 };

// The text of a token in a language (a negative language: the current one). Null for a
// language outside 0 to 20, and in languages 0 to 19 for a token outside 0 to 309. In the joke
// language every token, valid or not, gives "Zorbulent", except the column titles 34 to 37,
// which keep their leading byte 0x01 and digit.
const char *str(int token, int language = -1);

// The shortcut letter of the current language for index 0 to 12, else 0.
char shortcut(int index);

int GetLanguage();
// Sets the current language when it is 0 to 20; other values are ignored.
void SetLanguage(int language);

// The name of a language 0 to 19, in that language's own table or in the current language;
// "Zorbulent" for 20. Any other value is a programming error (an assertion failure).
const char *GetLanguageName(int language, bool inItsOwnLanguage);

// The language named by LC_ALL, else LC_MESSAGES (the part before the first "_"), compared
// exactly with the locale codes; 0 (English) when none matches.
int GetDefaultLanguageForLocale();

}  // namespace kelvara

#endif
