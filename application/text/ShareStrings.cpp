/*
 * Looks up UI texts, shortcut letters and language names by number in constant tables built at
 * compile time. ShareStrings.def is included again for each language table with other macro values
 * in force, so the tables share their rows and differ in the entry for the language's own name.
 * One atomic holds the current language: SetLanguage writes it and the lookups read it. The
 * language number indexes the text, name token and shortcut tables alike, so their orders must
 * agree. GetDefaultLanguageForLocale only returns a number, which takes effect once a caller
 * passes it to SetLanguage.
 */
#include "application/text/ShareStrings.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "narwen/system/FailureReports.h"

namespace kelvara {

// The token numbers in ShareStrings.def must run 0, 1, 2 ... in order.
#define STR_TOKEN(number, name, text) static_assert((number) == (name), #name " is out of order");
#include "application/text/ShareStrings.def"
#undef STR_TOKEN
// The build stops when this number and NUM_STRING_TOKENS differ, so both have to change together
// when a token is added or removed.
static_assert(NUM_STRING_TOKENS == 310, "there are 310 UI text tokens");

namespace {

// Relaxed order is enough for this value: the tables it selects are constant, so no other data has
// to become visible along with it.
std::atomic<int> _language(LANGUAGE_ENGLISH);

// Each table below holds the English texts, except that the language's own name token holds
// the name in that language. OWN_NAME_TOKEN and OWN_NAME_TEXT select that entry.
#define STR_TOKEN(number, name, text) ((number) == (OWN_NAME_TOKEN) ? (OWN_NAME_TEXT) : (text)),
// STR_TOKEN names these two macros in its body, and they are expanded where a row is used, not
// where STR_TOKEN is defined. One STR_TOKEN therefore serves every table below.
#define OWN_NAME_TOKEN STR_ENGLISH
#define OWN_NAME_TEXT "English"
const char *const _englishStrings[NUM_STRING_TOKENS] = {
#include "application/text/ShareStrings.def"
};
#undef OWN_NAME_TOKEN
#undef OWN_NAME_TEXT
// The earlier pair must be undefined first, since a macro may not be redefined with a different
// value.
#define OWN_NAME_TOKEN STR_SPANISH
#define OWN_NAME_TEXT "Español"
// Worked case: the row numbered STR_SPANISH yields "Español", while the row numbered STR_GERMAN
// fails the comparison and keeps its text from the .def file. Rows land in file order, and the
// asserts above make that order equal the token number, so a token can be used directly as the
// index.
const char *const _spanishStrings[NUM_STRING_TOKENS] = {
#include "application/text/ShareStrings.def"
};
#undef OWN_NAME_TOKEN
#undef OWN_NAME_TEXT
#define OWN_NAME_TOKEN STR_GERMAN
#define OWN_NAME_TEXT "Deutsch"
const char *const _germanStrings[NUM_STRING_TOKENS] = {
#include "application/text/ShareStrings.def"
};
#undef OWN_NAME_TOKEN
#undef OWN_NAME_TEXT
#define OWN_NAME_TOKEN STR_DUTCH
#define OWN_NAME_TEXT "Nederlands"
const char *const _dutchStrings[NUM_STRING_TOKENS] = {
#include "application/text/ShareStrings.def"
};
#undef OWN_NAME_TOKEN
#undef OWN_NAME_TEXT
#define OWN_NAME_TOKEN STR_PORTUGUESE
#define OWN_NAME_TEXT "Português"
const char *const _portugueseStrings[NUM_STRING_TOKENS] = {
#include "application/text/ShareStrings.def"
};
#undef OWN_NAME_TOKEN
#undef OWN_NAME_TEXT
#define OWN_NAME_TOKEN STR_FRENCH
#define OWN_NAME_TEXT "Français"
const char *const _frenchStrings[NUM_STRING_TOKENS] = {
#include "application/text/ShareStrings.def"
};
#undef OWN_NAME_TOKEN
#undef OWN_NAME_TEXT
#define OWN_NAME_TOKEN STR_ITALIAN
#define OWN_NAME_TEXT "Italiano"
const char *const _italianStrings[NUM_STRING_TOKENS] = {
#include "application/text/ShareStrings.def"
};
#undef OWN_NAME_TOKEN
#undef OWN_NAME_TEXT
#define OWN_NAME_TOKEN STR_RUSSIAN
#define OWN_NAME_TEXT "Русский"
const char *const _russianStrings[NUM_STRING_TOKENS] = {
#include "application/text/ShareStrings.def"
};
#undef OWN_NAME_TOKEN
#undef OWN_NAME_TEXT
#define OWN_NAME_TOKEN STR_SWEDISH
#define OWN_NAME_TEXT "Svenska"
const char *const _swedishStrings[NUM_STRING_TOKENS] = {
#include "application/text/ShareStrings.def"
};
#undef OWN_NAME_TOKEN
#undef OWN_NAME_TEXT
#define OWN_NAME_TOKEN STR_ESPERANTO
#define OWN_NAME_TEXT "Esperanto"
const char *const _esperantoStrings[NUM_STRING_TOKENS] = {
#include "application/text/ShareStrings.def"
};
#undef OWN_NAME_TOKEN
#undef OWN_NAME_TEXT
#define OWN_NAME_TOKEN STR_NORWEGIAN
#define OWN_NAME_TEXT "Norsk (nynorsk)"
const char *const _norwegianStrings[NUM_STRING_TOKENS] = {
#include "application/text/ShareStrings.def"
};
#undef OWN_NAME_TOKEN
#undef OWN_NAME_TEXT
#define OWN_NAME_TOKEN STR_SERBIAN
#define OWN_NAME_TEXT "Srpski"
const char *const _serbianStrings[NUM_STRING_TOKENS] = {
#include "application/text/ShareStrings.def"
};
#undef OWN_NAME_TOKEN
#undef OWN_NAME_TEXT
#define OWN_NAME_TOKEN STR_BULGARIAN
#define OWN_NAME_TEXT "Български"
const char *const _bulgarianStrings[NUM_STRING_TOKENS] = {
#include "application/text/ShareStrings.def"
};
#undef OWN_NAME_TOKEN
#undef OWN_NAME_TEXT
#define OWN_NAME_TOKEN STR_KOREAN
#define OWN_NAME_TEXT "한국어"
const char *const _koreanStrings[NUM_STRING_TOKENS] = {
#include "application/text/ShareStrings.def"
};
#undef OWN_NAME_TOKEN
#undef OWN_NAME_TEXT
#define OWN_NAME_TOKEN STR_HUNGARIAN
#define OWN_NAME_TEXT "Magyar"
const char *const _hungarianStrings[NUM_STRING_TOKENS] = {
#include "application/text/ShareStrings.def"
};
#undef OWN_NAME_TOKEN
#undef OWN_NAME_TEXT
#define OWN_NAME_TOKEN STR_ROMANIAN
#define OWN_NAME_TEXT "Romana"
const char *const _romanianStrings[NUM_STRING_TOKENS] = {
#include "application/text/ShareStrings.def"
};
#undef OWN_NAME_TOKEN
#undef OWN_NAME_TEXT
#define OWN_NAME_TOKEN STR_CHINESE_SIMPLIFIED
#define OWN_NAME_TEXT "简体中文"
const char *const _schineseStrings[NUM_STRING_TOKENS] = {
#include "application/text/ShareStrings.def"
};
#undef OWN_NAME_TOKEN
#undef OWN_NAME_TEXT
#define OWN_NAME_TOKEN STR_TURKISH
#define OWN_NAME_TEXT "Türkçe"
const char *const _turkishStrings[NUM_STRING_TOKENS] = {
#include "application/text/ShareStrings.def"
};
#undef OWN_NAME_TOKEN
#undef OWN_NAME_TEXT
#define OWN_NAME_TOKEN STR_JAPANESE
#define OWN_NAME_TEXT "にほんご"
const char *const _japaneseStrings[NUM_STRING_TOKENS] = {
#include "application/text/ShareStrings.def"
};
#undef OWN_NAME_TOKEN
#undef OWN_NAME_TEXT
#define OWN_NAME_TOKEN STR_FINNISH
#define OWN_NAME_TEXT "Suomi"
const char *const _finnishStrings[NUM_STRING_TOKENS] = {
#include "application/text/ShareStrings.def"
};
#undef OWN_NAME_TOKEN
#undef OWN_NAME_TEXT
#undef STR_TOKEN

// The position is the language number, so German, number 2, must stay third. LANGUAGE_ZORBULENT is
// the size because that language has no table. A list that is too short would still compile and
// leave null pointers at its end.
const char *const *const _tables[LANGUAGE_ZORBULENT] = {
    _englishStrings,
    _spanishStrings,
    _germanStrings,
    _dutchStrings,
    _portugueseStrings,
    _frenchStrings,
    _italianStrings,
    _russianStrings,
    _swedishStrings,
    _esperantoStrings,
    _norwegianStrings,
    _serbianStrings,
    _bulgarianStrings,
    _koreanStrings,
    _hungarianStrings,
    _romanianStrings,
    _schineseStrings,
    _turkishStrings,
    _japaneseStrings,
    _finnishStrings,
};

// The language's own name token, by language number.
const int _nameTokens[LANGUAGE_ZORBULENT] = {
    STR_ENGLISH,
    STR_SPANISH,
    STR_GERMAN,
    STR_DUTCH,
    STR_PORTUGUESE,
    STR_FRENCH,
    STR_ITALIAN,
    STR_RUSSIAN,
    STR_SWEDISH,
    STR_ESPERANTO,
    STR_NORWEGIAN,
    STR_SERBIAN,
    STR_BULGARIAN,
    STR_KOREAN,
    STR_HUNGARIAN,
    STR_ROMANIAN,
    STR_CHINESE_SIMPLIFIED,
    STR_TURKISH,
    STR_JAPANESE,
    STR_FINNISH,
};

// Shortcut letters, 13 per language, no terminator.
const char _englishShortcuts[NUM_SHORTCUTS] = {'N', 'B', 'S', 'D', 'L', 'R', 'Q', 'U', 'M', 'P', 'F', 'E', 'O'};
// The position selects the shortcut, so letters can't be reordered. Within each table the 13
// letters differ, which an edit should preserve: here E is used at index 1, so index 11, E in
// English, becomes S, and P at index 2 moves index 9 to I.
const char _spanishShortcuts[NUM_SHORTCUTS] = {'N', 'E', 'P', 'D', 'L', 'R', 'Q', 'U', 'M', 'I', 'F', 'S', 'O'};
const char _germanShortcuts[NUM_SHORTCUTS] = {'N', 'T', 'F', 'D', 'L', 'Z', 'Q', 'K', 'M', 'P', 'G', 'E', 'O'};
const char _dutchShortcuts[NUM_SHORTCUTS] = {'N', 'B', 'G', 'I', 'L', 'H', 'Q', 'Z', 'M', 'P', 'F', 'E', 'O'};
const char _portugueseShortcuts[NUM_SHORTCUTS] = {'N', 'B', 'S', 'D', 'L', 'R', 'Q', 'U', 'M', 'P', 'F', 'E', 'O'};
const char _frenchShortcuts[NUM_SHORTCUTS] = {'N', 'B', 'P', 'T', 'E', 'R', 'Q', 'U', 'M', 'I', 'F', 'S', 'O'};
const char _italianShortcuts[NUM_SHORTCUTS] = {'N', 'B', 'S', 'D', 'L', 'R', 'Q', 'U', 'M', 'I', 'F', 'E', 'O'};
const char _russianShortcuts[NUM_SHORTCUTS] = {'N', 'B', 'S', 'D', 'L', 'R', 'Q', 'U', 'M', 'I', 'F', 'E', 'O'};
// O is taken at index 8 here, so index 12, which is O in English, uses G.
const char _swedishShortcuts[NUM_SHORTCUTS] = {'N', 'K', 'S', 'D', 'L', 'R', 'A', 'U', 'O', 'P', 'F', 'E', 'G'};
const char _esperantoShortcuts[NUM_SHORTCUTS] = {'N', 'B', 'S', 'D', 'L', 'R', 'Q', 'U', 'M', 'P', 'F', 'E', 'O'};
const char _norwegianShortcuts[NUM_SHORTCUTS] = {'N', 'B', 'S', 'D', 'L', 'R', 'Q', 'U', 'M', 'P', 'F', 'E', 'O'};
const char _serbianShortcuts[NUM_SHORTCUTS] = {'N', 'B', 'S', 'D', 'L', 'R', 'Q', 'U', 'M', 'P', 'F', 'E', 'O'};
const char _bulgarianShortcuts[NUM_SHORTCUTS] = {'N', 'B', 'S', 'D', 'L', 'R', 'Q', 'U', 'M', 'P', 'F', 'E', 'O'};
const char _koreanShortcuts[NUM_SHORTCUTS] = {'N', 'B', 'S', 'D', 'L', 'R', 'Q', 'U', 'M', 'P', 'F', 'E', 'O'};
const char _hungarianShortcuts[NUM_SHORTCUTS] = {'N', 'B', 'S', 'D', 'L', 'R', 'Q', 'U', 'M', 'P', 'F', 'E', 'O'};
const char _romanianShortcuts[NUM_SHORTCUTS] = {'N', 'B', 'S', 'D', 'L', 'R', 'Q', 'U', 'M', 'P', 'F', 'E', 'O'};
const char _schineseShortcuts[NUM_SHORTCUTS] = {'N', 'B', 'S', 'D', 'L', 'R', 'Q', 'U', 'M', 'P', 'F', 'E', 'O'};
const char _turkishShortcuts[NUM_SHORTCUTS] = {'N', 'B', 'S', 'D', 'L', 'R', 'Q', 'U', 'M', 'P', 'F', 'E', 'O'};
const char _japaneseShortcuts[NUM_SHORTCUTS] = {'N', 'B', 'S', 'D', 'L', 'R', 'Q', 'U', 'M', 'P', 'F', 'E', 'O'};
const char _finnishShortcuts[NUM_SHORTCUTS] = {'N', 'B', 'S', 'D', 'L', 'R', 'Q', 'U', 'M', 'P', 'F', 'E', 'O'};

// Same order as _tables, because shortcut() uses the same language number as its index.
const char *const _shortcuts[LANGUAGE_ZORBULENT] = {
    _englishShortcuts,
    _spanishShortcuts,
    _germanShortcuts,
    _dutchShortcuts,
    _portugueseShortcuts,
    _frenchShortcuts,
    _italianShortcuts,
    _russianShortcuts,
    _swedishShortcuts,
    _esperantoShortcuts,
    _norwegianShortcuts,
    _serbianShortcuts,
    _bulgarianShortcuts,
    _koreanShortcuts,
    _hungarianShortcuts,
    _romanianShortcuts,
    _schineseShortcuts,
    _turkishShortcuts,
    _japaneseShortcuts,
    _finnishShortcuts,
};

const char _zorbulent[] = "Zorbulent";
// Each literal is split after "\x01" because a hex escape takes in every hex digit that follows:
// "\x011" would be read as one escape and lose the digit 1 as a character.
const char *const _zorbulentColumns[4] = {"\x01" "1Zorbulent", "\x01" "2Zorbulent",
                                          "\x01" "3Zorbulent", "\x01" "4Zorbulent"};

// Pairs the part of a locale name before the underscore with a language number. The numbers are
// written out, so they must follow the order of _tables; "C" and "en" both give English.
struct LocaleCode {
  const char *code;
  int language;
};

// Searched in this order.
const LocaleCode _localeTable[] = {
    {"C", 0},
    {"en", 0},
    {"es", 1},
    {"de", 2},
    {"nl", 3},
    {"pt", 4},
    {"fr", 5},
    {"it", 6},
    {"ru", 7},
    {"sv", 8},
    {"eo", 9},
    {"no", 10},
    {"sr", 11},
    {"bg", 12},
    {"ko", 13},
    {"hu", 14},
    {"ro", 15},
    {"zh", 16},
    {"tr", 17},
    {"ja", 18},
    {"fi", 19},
};

}  // namespace

// Any negative language means the current one. The result points to constant program data: the
// caller must not free it, and a pointer obtained earlier keeps its old text after SetLanguage, so
// shown texts have to be fetched again.
const char *str(int token, int language) {
  if (language < 0) language = _language.load(std::memory_order_relaxed);
  // Handled before the range checks, since this language has no entry in _tables. The token isn't
  // checked either: -1 still gives "Zorbulent".
  if (language == LANGUAGE_ZORBULENT) {
    // The four entries bound this token range: STR_FILE_NAME + 2, for example, gives the entry
    // with the digit 3.
    if (token >= STR_FILE_NAME && token <= STR_CONNECTION) return _zorbulentColumns[token - STR_FILE_NAME];
    return _zorbulent;
  }
  // Zorbulent has already returned, so the lookup in _tables relies on it being the highest
  // language number.
  if (language >= NUM_LANGUAGES) return NULL;
  if (token < 0 || token >= NUM_STRING_TOKENS) return NULL;
  return _tables[language][token];
}

// Returns 0 for an index outside the table, which callers can tell from a letter.
char shortcut(int index) {
  if (index < 0 || index >= NUM_SHORTCUTS) return 0;
  // Needs no range check, because SetLanguage stores only numbers from 0 to below NUM_LANGUAGES.
  int language = _language.load(std::memory_order_relaxed);
  // Every valid index gets the same letter in this language, so the shortcuts can't be told apart
  // by it.
  if (language == LANGUAGE_ZORBULENT) return 'M';
  return _shortcuts[language][index];
}

int GetLanguage() { return _language.load(std::memory_order_relaxed); }

// A number out of range is ignored without notice and the current language stays; GetLanguage
// shows whether the change was made.
void SetLanguage(int language) {
  if (language >= 0 && language < NUM_LANGUAGES) _language.store(language, std::memory_order_relaxed);
}

// With inItsOwnLanguage the name comes from that language's own table, otherwise from the current
// one. For German, the first gives "Deutsch"; the second, while French is current, gives the text
// of STR_GERMAN from the .def file.
const char *GetLanguageName(int language, bool inItsOwnLanguage) {
  if (language == LANGUAGE_ZORBULENT) return _zorbulent;
  if (language < 0 || language >= LANGUAGE_ZORBULENT) {
    NARWEN_ASSERT(false, "Bad language token!");
    // Keeps a bad number from reaching _nameTokens if the assert lets the program continue.
    return NULL;
  }
  // Passing -1 makes str() use the current language, so while Zorbulent is current the names go
  // through its special case too.
  return str(_nameTokens[language], inItsOwnLanguage ? language : -1);
}

// Picks a language from the environment without changing the current one; unset variables and
// unknown codes give English.
int GetDefaultLanguageForLocale() {
  const char *value = getenv("LC_ALL");
  // An empty LC_ALL counts as unset, so LC_MESSAGES is then consulted.
  if (!value || !value[0]) value = getenv("LC_MESSAGES");
  if (!value || !value[0]) return LANGUAGE_ENGLISH;
  // For "pt_BR" the length is 2, which leaves "pt" and gives language 4. Without an underscore the
  // whole value is compared.
  size_t len = strcspn(value, "_");
  for (const LocaleCode &entry : _localeTable) {
    // The lengths must be equal as well, since strncmp over len characters alone would let a value
    // of "e" match "en". The comparison is case-sensitive.
    if (strlen(entry.code) == len && strncmp(entry.code, value, len) == 0) return entry.language;
  }
  return LANGUAGE_ENGLISH;
}

}  // namespace kelvara
