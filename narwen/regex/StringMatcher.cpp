#include "narwen/regex/StringMatcher.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include <re2/re2.h>

namespace narwen {

static ObjectPool<StringMatcher> _stringMatcherPool(100);

ObjectPool<StringMatcher> &GetStringMatcherPool() { return _stringMatcherPool; }

Ref<StringMatcher> GetStringMatcherFromPool() {
  return Ref<StringMatcher>(_stringMatcherPool.ObtainObject());
}

// strtol in base 10, clamped to the int32 range and stored as uint32: a 32-bit long saturates
// there, so patterns and texts read the same numbers on every host.
static uint32 _ParseInt32(const char *s) {
  long v = strtol(s, NULL, 10);
  if (v > (long)INT32_MAX) v = INT32_MAX;
  if (v < (long)INT32_MIN) v = INT32_MIN;
  return (uint32)(int32)v;
}

StringMatcher::StringMatcher()
    : _negate(false), _hasRegexTokens(false), _literalMode(LITERAL_NONE), _literalOffset(0),
      _regExp(NULL), _rangeMin(0xFFFFFFFF), _rangeMax(0xFFFFFFFF) {}

StringMatcher::StringMatcher(const String &pattern, bool isSimple)
    : _negate(false), _hasRegexTokens(false), _literalMode(LITERAL_NONE), _literalOffset(0),
      _regExp(NULL), _rangeMin(0xFFFFFFFF), _rangeMax(0xFFFFFFFF) {
  (void)SetPattern(pattern, isSimple);
}

StringMatcher::~StringMatcher() { FreeExpression(); }

void StringMatcher::FreeExpression() {
  delete _regExp;
  _regExp = NULL;
}

// POSIX extended semantics on bytes: '.' and negated brackets match a newline, '^' and '$'
// only at the ends of the text, no sub-match bookkeeping, and a fixed memory budget.
static RE2::Options _LinearOptions() {
  RE2::Options o;
  o.set_posix_syntax(true);
  o.set_longest_match(true);
  o.set_encoding(RE2::Options::EncodingLatin1);
  o.set_dot_nl(true);
  o.set_one_line(true);
  o.set_never_capture(true);
  o.set_log_errors(false);
  o.set_max_mem(MAX_REGEX_MEMORY);
  return o;
}

status_t StringMatcher::SetPattern(const String &pattern, bool isSimple) {
  const String patternCopy(pattern);  // the argument may be our own _pattern
  _pattern = patternCopy;
  _hasRegexTokens = HasRegexTokens(_pattern.Cstr());
  _rangeMin = _rangeMax = 0xFFFFFFFF;
  _literalMode = LITERAL_NONE;

  String expression;
  const char *regex = _pattern.Cstr();
  if (isSimple) {
    const char *rest = _pattern.Cstr();
    if (rest[0] == '~') {
      _negate = true;
      rest++;
    } else {
      _negate = false;
    }

    if (rest[0] == '<' && _pattern.EndsWith('>')) {
      const char *divider = strchr(rest + 1, '-');
      if (divider) {
        _rangeMin = (rest[1] == '-') ? 0 : _ParseInt32(rest + 1);
        if (divider[1] == '>') _rangeMax = 0xFFFFFFFF;
        else if (divider[1] == '-') _rangeMax = 0;
        else _rangeMax = _ParseInt32(divider + 1);
        if (_rangeMin == 0xFFFFFFFF) _rangeMax = 0xFFFFFFFF;  // stays a pattern
      }
    }
    if (!IsRangeMode()) {
      expression = ConvertSimplePatternToRegex(String(rest));
      regex = expression.Cstr();
      if (!HasRegexTokens(rest)) {  // a plain name ('.' is literal in a simple pattern)
        _literalMode = LITERAL_WHOLE_TEXT;
        _literalOffset = (uint32)(rest - _pattern.Cstr());
      } else if (strcmp(rest, "*") == 0) {  // most path clauses: no automaton needed
        _literalMode = LITERAL_ANY;
      }
    }
  } else if (!_hasRegexTokens && strchr(regex, '.') == NULL) {
    _literalMode = LITERAL_SUBSTRING;
    _literalOffset = 0;
  }

  FreeExpression();
  // A literal costs one comparison or one substring search, however long it is.
  if (IsRangeMode() || _literalMode != LITERAL_NONE) return B_OK;

  const String portable = MakePortableRegex(regex);
  if (GetRegexExpansionEstimate(portable.Cstr()) > MAX_REGEX_EXPANSION) return B_ERROR;
  String linear;
  if (!MakeLinearRegex(portable.Cstr(), linear)) return B_ERROR;
  static const RE2::Options options = _LinearOptions();
  RE2 *re = new (std::nothrow) RE2(re2::StringPiece(linear.Cstr(), linear.Length()), options);
  if (re == NULL) {
    NARWEN_WARN_OUT_OF_MEMORY_AT("../narwen/regex/StringMatcher", 90);
    return B_ERROR;
  }
  // Text costs the engine at most a few nanoseconds per program step and character: a small
  // program keeps every match within about a millisecond per kilobyte of text.
  if (!re->ok() || re->ProgramSize() > MAX_REGEX_PROGRAM_SIZE) {
    delete re;
    return B_ERROR;
  }
  _regExp = re;
  return B_OK;
}

bool StringMatcher::Match(const char *text) const {
  if (text == NULL) text = "";
  bool ret;
  if (IsRangeMode()) {
    if (text[0] < '0' || text[0] > '9') ret = false;
    else {
      const uint32 v = _ParseInt32(text);
      ret = (v >= _rangeMin && v <= _rangeMax);
    }
  } else if (_literalMode == LITERAL_ANY) {
    ret = true;
  } else if (_literalMode == LITERAL_WHOLE_TEXT) {
    ret = (strcmp(text, _pattern.Cstr() + _literalOffset) == 0);
  } else if (_literalMode == LITERAL_SUBSTRING) {
    ret = (strstr(text, _pattern.Cstr()) != NULL);
  } else {
    ret = (_regExp != NULL) && RE2::PartialMatch(text, *_regExp);
  }
  return _negate ? !ret : ret;
}

String ConvertSimplePatternToRegex(const String &restIn) {
  const char *rest = restIn.Cstr();
  if (rest[0] == '\\' && rest[1] == '<') rest++;  // "\<5-10>" is the literal text "<5-10>"

  String ret;
  (void)ret.Prealloc(restIn.Length() * 2 + 5);
  ret += "^(";
  for (const char *p = rest; *p; p++) {
    const char c = *p;
    switch (c) {
      case '*': ret += ".*"; break;
      case '?': ret += '.'; break;
      case ',': ret += '|'; break;
      case '.': ret += "\\."; break;
      case '\\':
        ret += '\\';
        if (p[1]) ret += *(++p);
        else ret += '\\';  // a trailing backslash stands for itself
        break;
      default: ret += c; break;
    }
  }
  ret += ")$";
  return ret;
}

static const char *_SkipBracket(const char *p, bool *closed = NULL);

// Characters that a backslash escapes to themselves in POSIX extended syntax.
static bool _IsExtendedSpecial(char c) { return c != '\0' && strchr(".[]()*+?{}|^$\\", c) != NULL; }

String MakePortableRegex(const char *expr) {
  String ret;
  if (expr == NULL) return ret;
  (void)ret.Prealloc((uint32)strlen(expr));
  const char *p = expr;
  while (*p) {
    if (p[0] == '\\') {
      if (p[1] == '\0') {  // a lone trailing backslash: left for regcomp to refuse
        ret += '\\';
        p++;
      } else {
        if (_IsExtendedSpecial(p[1])) ret += '\\';
        ret += p[1];
        p += 2;
      }
    } else if (p[0] == '[') {
      // A bracket expression is copied as it is: a backslash is an ordinary character there.
      const char *q = _SkipBracket(p);
      while (p < q) ret += *p++;
    } else {
      ret += *p++;
    }
  }
  return ret;
}

// Skips a bracket expression that starts at p (p[0] == '['); returns the character behind it,
// or the terminating NUL when the expression is not closed (then *closed is false).
static const char *_SkipBracket(const char *p, bool *closed) {
  if (closed) *closed = false;
  const char *q = p + 1;
  if (*q == '^') q++;
  if (*q == ']') q++;  // a leading ']' is a member
  while (*q && *q != ']') {
    if (q[0] == '[' && (q[1] == ':' || q[1] == '.' || q[1] == '=')) {
      const char term = q[1];
      const char *r = q + 2;
      while (*r && !(r[0] == term && r[1] == ']')) r++;
      if (*r == '\0') return r;
      q = r + 2;
    } else {
      q++;
    }
  }
  if (*q != ']') return q;
  if (closed) *closed = true;
  return q + 1;
}

// Reads "{n}", "{n,}" or "{n,m}" at p; returns the largest count it allows to be copied (at
// least 1) and sets *end behind the '}', or returns 0 when p holds no interval.
static uint64 _ReadInterval(const char *p, const char **end) {
  if (*p != '{') return 0;
  const char *q = p + 1;
  uint64 n = 0, m = 0;
  bool haveN = false, haveM = false;
  while (*q >= '0' && *q <= '9') {
    if (n < 1000000) n = n * 10 + (uint64)(*q - '0');
    q++;
    haveN = true;
  }
  if (*q == ',') {
    q++;
    while (*q >= '0' && *q <= '9') {
      if (m < 1000000) m = m * 10 + (uint64)(*q - '0');
      q++;
      haveM = true;
    }
  }
  if (*q != '}' || (!haveN && !haveM)) return 0;
  *end = q + 1;
  const uint64 c = (m > n) ? m : n;
  return (c > 0) ? c + 1 : 1;
}

// A character inside a bracket of the linear syntax: a backslash makes punctuation literal
// there, while letters and digits after one would name classes.
static void _AppendBracketMember(char c, String &out) {
  const unsigned char u = (unsigned char)c;
  if (u < 0x80 && u > ' ' && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                               (c >= 'A' && c <= 'Z')))
    out += '\\';
  out += c;
}

// Rewrites the bracket expression [p, q) (q and closed as _SkipBracket gives them).
static bool _AppendLinearBracket(const char *p, const char *q, bool closed, String &out) {
  if (!closed) {  // left for the engine to refuse
    while (p < q) out += *p++;
    return true;
  }
  const char *end = q - 1;  // the closing ']'
  const char *r = p + 1;
  out += '[';
  if (*r == '^') out += *r++;
  if (*r == ']') _AppendBracketMember(*r++, out);
  while (r < end) {
    if (r[0] == '[' && (r[1] == ':' || r[1] == '.' || r[1] == '=')) {
      const char term = r[1];
      const char *t = r + 2;
      while (t < end && !(t[0] == term && t[1] == ']')) t++;
      if (term == ':') {
        while (r < t + 2) out += *r++;
      } else {
        if (t != r + 3) return false;  // only one-character elements exist in the C locale
        _AppendBracketMember(r[2], out);
        r = t + 2;
      }
    } else if (*r == '-') {
      out += *r++;  // a range, or a literal at either end: the same in both syntaxes
    } else {
      _AppendBracketMember(*r++, out);
    }
  }
  out += ']';
  return true;
}

bool MakeLinearRegex(const char *expr, String &out) {
  out.Clear();
  if (expr == NULL) return true;
  (void)out.Prealloc((uint32)strlen(expr) + 16);
  // A repetition of a repetition needs the first one grouped; each grouping copies the output
  // built so far, so only a few are allowed.
  enum { MAX_GROUPINGS = 16, MAX_DEPTH = 256 };
  uint32 groupStart[MAX_DEPTH];
  uint32 depth = 0, groupings = 0;
  int64 atomStart = -1;  // where the item a repetition would repeat begins in out
  bool afterRepeat = false;
  const char *p = expr;
  while (*p) {
    const char *end = NULL;
    const bool isInterval = (_ReadInterval(p, &end) != 0);
    if (isInterval || *p == '*' || *p == '+' || *p == '?') {
      if (!isInterval) end = p + 1;
      if (afterRepeat && atomStart >= 0) {
        if (++groupings > MAX_GROUPINGS) return false;
        String grouped(out, 0, (uint32)atomStart);
        grouped += '(';
        grouped += String(out, (uint32)atomStart);
        grouped += ')';
        out.SwapContents(grouped);
      }
      if (isInterval && p[1] == ',') {
        out += "{0";
        p++;
      }
      while (p < end) out += *p++;
      afterRepeat = true;
      continue;
    }
    afterRepeat = false;
    if (*p == '\\') {
      atomStart = out.Length();
      out += *p++;
      if (*p) out += *p++;
    } else if (*p == '[') {
      atomStart = out.Length();
      bool closed;
      const char *q = _SkipBracket(p, &closed);
      if (!_AppendLinearBracket(p, q, closed, out)) return false;
      p = q;
    } else if (*p == '(') {
      if (depth == MAX_DEPTH) return false;
      groupStart[depth++] = out.Length();
      atomStart = -1;
      out += *p++;
    } else if (*p == ')') {
      if (depth > 0) {
        atomStart = groupStart[--depth];
        out += ')';
      } else {
        atomStart = out.Length();
        out += "\\)";  // an unmatched ')' stands for itself
      }
      p++;
    } else if (*p == '|') {
      atomStart = -1;
      out += *p++;
    } else {
      atomStart = out.Length();
      out += *p++;
    }
  }
  return true;
}

uint64 GetRegexExpansionEstimate(const char *expr) {
  if (expr == NULL) return 0;
  // Per open group: the size of the sequence before the group began.
  enum { MAX_GROUPS = 256 };
  uint64 outer[MAX_GROUPS];
  uint32 depth = 0;
  uint64 cur = 0, last = 0;
  const uint64 cap = (uint64)MAX_REGEX_EXPANSION * 1000;
  const char *p = expr;
  while (*p) {
    const char *end;
    uint64 factor;
    if (*p == '\\') {
      last = 1;
      p += (p[1] ? 2 : 1);
      cur += last;
    } else if (*p == '[') {
      last = 1;
      p = _SkipBracket(p);
      cur += last;
    } else if (*p == '(') {
      if (depth == MAX_GROUPS) return cap;  // nothing sane nests this deep
      outer[depth++] = cur;
      cur = last = 0;
      p++;
    } else if (*p == ')' && depth > 0) {
      last = cur + 1;
      cur = outer[--depth] + last;
      p++;
    } else if ((factor = _ReadInterval(p, &end)) != 0) {
      // The engine copies the repeated item once per allowed repetition.
      cur -= last;
      last *= factor;
      if (last > cap) last = cap;
      cur += last;
      p = end;
    } else if (*p == '+') {
      cur += last;  // copied once
      last *= 2;
      p++;
    } else if (*p == '*' || *p == '?' || *p == '|') {
      p++;
    } else {
      last = 1;
      cur++;
      p++;
    }
    if (cur > cap) return cap;
  }
  while (depth > 0) cur += outer[--depth];
  return cur;
}

bool IsRegexToken(char c, bool isFirstCharacter) {
  switch (c) {
    case '$': case '(': case ')': case '*': case '+': case ',': case '-': case ':': case '=':
    case '?': case '[': case '\\': case ']': case '^': case '{': case '}': case '|':
      return true;
    case '<': case '~':
      return isFirstCharacter;
    default:
      return false;
  }
}

bool HasRegexTokens(const char *str) {
  if (str == NULL) return false;
  for (const char *p = str; *p; p++)
    if (IsRegexToken(*p, p == str)) return true;
  return false;
}

void EscapeRegexTokens(String &str, const char *tokens) {
  const char *s = str.Cstr();
  String ret;
  (void)ret.Prealloc(str.Length() * 2);
  for (const char *p = s; *p; p++) {
    const bool isToken = tokens ? (strchr(tokens, *p) != NULL) : IsRegexToken(*p, p == s);
    if (isToken) ret += '\\';
    ret += *p;
  }
  str.SwapContents(ret);
}

bool MakeRegexCaseInsensitive(String &str) {
  bool changed = false;
  String ret;
  for (const char *p = str.Cstr(); *p; p++) {
    const char c = *p;
    if (c >= 'A' && c <= 'Z') {
      const char buf[5] = {'[', c, (char)(c - 'A' + 'a'), ']', '\0'};
      ret += buf;
      changed = true;
    } else if (c >= 'a' && c <= 'z') {
      const char buf[5] = {'[', c, (char)(c - 'a' + 'A'), ']', '\0'};
      ret += buf;
      changed = true;
    } else {
      ret += c;
    }
  }
  if (changed) str.SwapContents(ret);
  return changed;
}

}  // namespace narwen
