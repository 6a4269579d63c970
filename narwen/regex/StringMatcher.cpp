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
      const char *q = p + 1;
      if (*q == '^') q++;
      if (*q == ']') q++;  // a leading ']' is a member
      while (*q && *q != ']') {
        if (q[0] == '[' && (q[1] == ':' || q[1] == '.' || q[1] == '=')) {
          const char term = q[1];
          const char *r = q + 2;
          while (*r && !(r[0] == term && r[1] == ']')) r++;
          if (*r == '\0') {
            q = r;
            break;
          }
          q = r + 2;
        } else {
          q++;
        }
      }
      if (*q == ']') q++;
      while (p < q) ret += *p++;
    } else {
      ret += *p++;
    }
  }
  return ret;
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
