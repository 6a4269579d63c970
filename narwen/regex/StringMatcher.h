// Wildcard and regular-expression matching of C strings. A simple pattern is the wildcard syntax
// users type and node paths are written in ("*.mp3", "file?txt", "a,b", "~x", "<5-10>"); it is
// turned into an anchored POSIX extended regular expression, or kept as a numeric range that
// costs no regular expression at all. A non-simple pattern is a regular expression used as
// given (unanchored).
//
// Patterns arrive from peers, so expressions run on an automaton engine whose cost grows
// linearly with the text and whose memory has a fixed bound per expression, never on a
// backtracking one: a hostile pattern can be refused, but never freeze the server.
#ifndef NARWEN_REGEX_STRINGMATCHER_H
#define NARWEN_REGEX_STRINGMATCHER_H

#include "narwen/util/ObjectPool.h"
#include "narwen/util/RefCount.h"
#include "narwen/util/String.h"
#include "platform/support/SupportDefs.h"

namespace re2 {
class RE2;
}

namespace narwen {

class StringMatcher : public RefCountable {
 public:
  // An empty matcher: no expression, so it matches nothing (unless negated).
  StringMatcher();
  // An empty matcher, then SetPattern; a pattern that does not compile leaves no expression.
  StringMatcher(const String &pattern, bool isSimple = true);
  virtual ~StringMatcher();

  // Stores and compiles the pattern. With isSimple a leading '~' sets the negation flag (and
  // its absence clears it) and "<min-max>" gives a numeric range; without it the negation flag
  // keeps its value. 0 on success, -1 when the expression does not compile.
  status_t SetPattern(const String &pattern, bool isSimple = true);

  // Whether the text matches (a null text counts as ""). Changes nothing in the matcher.
  bool Match(const char *text) const;

  const String &GetPattern() const { return _pattern; }

  // True when the pattern can match only itself: no negation, no regex token, no range.
  bool IsPatternUnique() const { return !_negate && !_hasRegexTokens && !IsRangeMode(); }

  void SetNegate(bool negate) { _negate = negate; }
  bool IsNegate() const { return _negate; }

  // The range bounds; GetRangeMin() is 0xFFFFFFFF when the matcher has no range.
  uint32 GetRangeMin() const { return _rangeMin; }
  uint32 GetRangeMax() const { return _rangeMax; }

 private:
  StringMatcher(const StringMatcher &);             // the compiled expression is not shared
  StringMatcher &operator=(const StringMatcher &);

  bool IsRangeMode() const { return _rangeMin != 0xFFFFFFFF; }
  void FreeExpression();

  enum { LITERAL_NONE, LITERAL_ANY, LITERAL_WHOLE_TEXT, LITERAL_SUBSTRING };

  bool _negate;
  bool _hasRegexTokens;
  uint8 _literalMode;      // a pattern without tokens is compared, not compiled
  uint32 _literalOffset;   // where the literal starts in _pattern (behind a '~')
  String _pattern;
  re2::RE2 *_regExp;  // null while no expression is held
  uint32 _rangeMin;
  uint32 _rangeMax;
};

// Whether c is a regular-expression token; '<' and '~' count only as the first character.
bool IsRegexToken(char c, bool isFirstCharacter);

// Whether any character of str is a token (the first tested as first).
bool HasRegexTokens(const char *str);
inline bool HasRegexTokens(const String &str) { return HasRegexTokens(str.Cstr()); }

// Puts a backslash before every token character: those in tokens, or with a null set those
// IsRegexToken reports (the first character tested as first), so that a name matches itself.
void EscapeRegexTokens(String &str, const char *tokens = NULL);

// Replaces every ASCII letter by a bracket pair of both cases, the given case first
// ("Ab1" -> "[Aa][bB]1"). True when anything changed; otherwise str is untouched.
bool MakeRegexCaseInsensitive(String &str);

// Builds the anchored extended regular expression for the expression part of a simple pattern
// (negation and range already taken off).
String ConvertSimplePatternToRegex(const String &rest);

// Normalises an extended regular expression: outside bracket expressions a backslash before a
// character that is not special in POSIX extended syntax is dropped, so that backslash operators
// some engines add (\w, \<, \b, \1 ...) match the literal character as the POSIX syntax has
// it. Everything else is copied unchanged.
String MakePortableRegex(const char *expression);

// Writes a normalised extended regular expression in the syntax of the linear-time engine,
// keeping its POSIX meaning: a backslash inside brackets is a member, a one-character
// collating element or equivalence class is that character, "{,m}" is "{0,m}", a repetition
// of a repetition repeats the whole, an unmatched ')' is literal. False when the expression
// has a form the engine cannot express (a collating element of several characters).
bool MakeLinearRegex(const char *expression, String &out);

// Repetition intervals copy the repeated item once per allowed repetition, so a short
// expression from outside ("((a{255}){255}){255}") would build a huge automaton. Expressions
// whose estimated expanded size is beyond this bound are refused as if they did not compile,
// before any work is spent on them; what passes is compiled and still refused when its
// automaton comes out larger than MAX_REGEX_PROGRAM_SIZE.
enum { MAX_REGEX_EXPANSION = 300 };

// The memory one compiled expression may use, its automaton and its match cache together, and
// the largest automaton accepted (in program steps): matching costs at most a few nanoseconds
// per step and character, so this bound keeps a match near a millisecond per kilobyte of text.
// A pattern without any token is compared as text and has no such bound.
enum { MAX_REGEX_MEMORY = 2 << 20, MAX_REGEX_PROGRAM_SIZE = 120 };

// The estimated number of items the engine builds for an extended regular expression.
uint64 GetRegexExpansionEstimate(const char *expression);

// The process-wide pool of matchers (at most 100 cached). A recycled matcher keeps its state
// until its next SetPattern, so every user of a pooled matcher sets a pattern first.
ObjectPool<StringMatcher> &GetStringMatcherPool();

// A matcher from the pool, in a counting reference; null when out of memory.
Ref<StringMatcher> GetStringMatcherFromPool();

}  // namespace narwen

#endif
