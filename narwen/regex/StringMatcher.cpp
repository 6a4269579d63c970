#include "narwen/regex/StringMatcher.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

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
    : _regExpValid(false), _negate(false), _hasRegexTokens(false), _rangeMin(0xFFFFFFFF),
      _rangeMax(0xFFFFFFFF) {
  memset(&_regExp, 0, sizeof(_regExp));
}

StringMatcher::StringMatcher(const String &pattern, bool isSimple)
    : _regExpValid(false), _negate(false), _hasRegexTokens(false), _rangeMin(0xFFFFFFFF),
      _rangeMax(0xFFFFFFFF) {
  memset(&_regExp, 0, sizeof(_regExp));
  (void)SetPattern(pattern, isSimple);
}

StringMatcher::~StringMatcher() { FreeExpression(); }

void StringMatcher::FreeExpression() {
  if (_regExpValid) {
    regfree(&_regExp);
    _regExpValid = false;
  }
}

status_t StringMatcher::SetPattern(const String &pattern, bool isSimple) {
  const String patternCopy(pattern);  // the argument may be our own _pattern
  _pattern = patternCopy;
  _hasRegexTokens = HasRegexTokens(_pattern.Cstr());
  _rangeMin = _rangeMax = 0xFFFFFFFF;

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
    }
  }

  FreeExpression();
  if (IsRangeMode()) return B_OK;

  const String portable = MakePortableRegex(regex);
  if (GetRegexExpansionEstimate(portable.Cstr()) > MAX_REGEX_EXPANSION) return B_ERROR;
  if (regcomp(&_regExp, portable.Cstr(), REG_EXTENDED) != 0) return B_ERROR;
  _regExpValid = true;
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
  } else {
    ret = _regExpValid && (regexec(&_regExp, text, 0, NULL, 0) != REG_NOMATCH);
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

static const char *_SkipBracket(const char *p);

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
// or the terminating NUL when the expression is not closed.
static const char *_SkipBracket(const char *p) {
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
  return (*q == ']') ? q + 1 : q;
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
