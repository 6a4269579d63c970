/*
 * Keeps a NUL-terminated byte string in an array inside the object while it is short and in a
 * malloc'd block once it outgrows that, and searches, compares, hashes and formats that text.
 * _buffer is NULL before there is storage, then points at _smallBuffer or at the heap; _buffer,
 * _bufferLen and _length have to change together. Block assignment and appending go through
 * SetBytes and AppendBytes, which get room from EnsureBufferSizeAux, copy the bytes and then set
 * the terminator. Both first ask whether the source lies in the string's own storage, because
 * growing would move or free it. Const operations that produce text build and return a separate
 * String.
 */
#include "narwen/util/String.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "narwen/system/FailureReports.h"

namespace narwen {

// The failure reports name this file and the allocation sites by fixed lines, so that a log
// line reads the same whatever the build directory.
static const char *const _stringSource = "../narwen/util/String";
enum {
  _REALLOC_LINE = 541,
  _COPY_ALLOC_LINE = 551,
  _FRESH_ALLOC_LINE = 567,
  _INDEX_LINE = 631,
};

// The cast matters: tolower() is defined only for EOF and unsigned char values, and a plain char
// above 127 may be negative.
static inline char _Lower(char c) { return (char)tolower((unsigned char)c); }
static inline char _Upper(char c) { return (char)toupper((unsigned char)c); }

// Copies up to the first NUL or maxLen characters, whichever comes first. A NULL str leaves the
// object without storage, with _buffer still NULL.
String::String(const char *str, uint32 maxLen) : _buffer(NULL), _bufferLen(0), _length(0) {
  _smallBuffer[0] = '\0';
  if (str) (void)SetCstr(str, maxLen);
}

String::String(const String &other)
    : Flattenable(), _buffer(NULL), _bufferLen(0), _length(0) {
  // A constructor has no status to return, so a failed allocation shows only as an empty string.
  // Replace() compares lengths after copying for this reason.
  _smallBuffer[0] = '\0';
  (void)SetFromString(other, 0, ALL);
}

String::String(const String &other, uint32 begin, uint32 end)
    : Flattenable(), _buffer(NULL), _bufferLen(0), _length(0) {
  _smallBuffer[0] = '\0';
  (void)SetFromString(other, begin, end);
}

String::~String() {
  // The inline array is part of the object, so only a block from malloc or realloc is freed.
  if (_buffer && _buffer != _smallBuffer) free(_buffer);
}

// Gives the caller something to refer to when the index is bad and VerifyIndex returns. The spare
// character is per thread, so threads do not write over each other's, and it is zeroed on each
// call so that an earlier write through it is not read back.
char &String::BadIndex(uint32 index) const {
  VerifyIndex(index);
  static thread_local char scratch;
  scratch = '\0';
  return scratch;
}

void String::VerifyIndex(uint32 index) const {
  NARWEN_ASSERT_AT(index < _length, _stringSource, _INDEX_LINE, "Index Out Of Bounds Exception");
}

status_t String::EnsureBufferSize(uint32 size, bool keepContents) {
  return EnsureBufferSizeAux(size, keepContents);
}

// n counts characters; the extra byte is for the terminator. Widening before the addition keeps n
// = 0xFFFFFFFF from wrapping to a request for 0 bytes.
status_t String::Prealloc(uint32 n) { return EnsureBufferSizeAux((uint64)n + 1, true); }

// Sizes are computed in 64 bits, so that a request (or its doubling) beyond the uint32 range
// fails as an allocation would instead of wrapping to a small size.
status_t String::EnsureBufferSizeAux(uint64 size, bool keepContents) {
  // Storage that is already big enough is left alone, text included, even when keepContents is
  // false.
  if (size <= _bufferLen) return B_NO_ERROR;
  // The first small request is met by the array inside the object and needs no allocation.
  if (size <= INLINE_SIZE && _buffer == NULL) {
    _buffer = _smallBuffer;
    _bufferLen = INLINE_SIZE;
    _smallBuffer[0] = '\0';
    return B_NO_ERROR;
  }
  const bool hadStorage = (_buffer != NULL);
  const bool isHeap = hadStorage && (_buffer != _smallBuffer);
  // Growing existing storage asks for twice the need, so that a run of appends does not reallocate
  // each time; a first allocation is exact. With storage in place, a need of 100 bytes gets 200,
  // and a need of 0x80000000 doubles to 0x100000000 and is refused below.
  const uint64 newSize = hadStorage ? 2 * size : size;
  // Picks the line to report: contents dropped, a heap block resized with its contents, or
  // contents carried into a first heap block.
  const int failLine = !keepContents ? _FRESH_ALLOC_LINE : (isHeap ? _REALLOC_LINE : _COPY_ALLOC_LINE);
  if (newSize > 0xFFFFFFFFu) {
    NARWEN_WARN_OUT_OF_MEMORY_AT(_stringSource, failLine);
    return B_ERROR;
  }

  char *newBuf;
  // Only a heap block may be passed to realloc; text in the inline array has to be copied out by
  // hand. When realloc fails, the old block is still valid and still owned, so the string is
  // unchanged.
  if (keepContents && isHeap) {
    newBuf = (char *)realloc(_buffer, (size_t)newSize);
    if (newBuf == NULL) {
      NARWEN_WARN_OUT_OF_MEMORY_AT(_stringSource, failLine);
      return B_ERROR;
    }
  } else {
    newBuf = (char *)malloc((size_t)newSize);
    if (newBuf == NULL) {
      NARWEN_WARN_OUT_OF_MEMORY_AT(_stringSource, failLine);
      return B_ERROR;
    }
    if (keepContents) {
      // The extra byte carries the terminator along with the text.
      if (hadStorage) memcpy(newBuf, _buffer, _length + 1);
      else newBuf[0] = '\0';
    } else {
      // The old text is dropped: the string is empty until the caller writes the new one.
      newBuf[0] = '\0';
      _length = 0;
    }
    // The old block goes only after its text has been copied. The realloc branch has already
    // disposed of its own.
    if (isHeap) free(_buffer);
  }
  _buffer = newBuf;
  _bufferLen = (uint32)newSize;
  return B_NO_ERROR;
}

// Replaces the whole text with n bytes from src, which may be part of this string's current text.
// On B_ERROR the old text is still there, since the allocation fails before anything is dropped.
status_t String::SetBytes(const char *src, uint32 n) {
  if (n == 0) {
    Clear();
    return B_NO_ERROR;
  }
  // This test has to come before the call that makes room: growing without keeping the contents
  // frees the block src would point into.
  if (PointsIntoMe(src)) {
    // Never longer than the current text, so the storage already fits it.
    memmove(_buffer, src, n);
  } else {
    if (EnsureBufferSizeAux((uint64)n + 1, false) != B_NO_ERROR) return B_ERROR;
    memcpy(_buffer, src, n);
  }
  _buffer[n] = '\0';
  _length = n;
  return B_NO_ERROR;
}

status_t String::SetCstr(const char *str, uint32 maxLen) {
  if (str == NULL || maxLen == 0) {
    Clear();
    return B_NO_ERROR;
  }
  // strnlen stops at maxLen, so str needs no terminator within that many bytes.
  return SetBytes(str, (uint32)strnlen(str, maxLen));
}

// Takes the half-open range from begin to end, with end cut to the length of other: 1 to 100 of
// "hello" gives "ello". An empty or reversed range clears the string. other may be this string, as
// SetBytes handles overlap.
status_t String::SetFromString(const String &other, uint32 begin, uint32 end) {
  const uint32 e = (end < other._length) ? end : other._length;
  if (begin >= e) {
    Clear();
    return B_NO_ERROR;
  }
  return SetBytes(other._buffer + begin, e - begin);
}

String &String::operator=(char c) {
  // A NUL character means empty text, not a text of length 1.
  if (c == '\0') Clear();
  else (void)SetBytes(&c, 1);
  return *this;
}

// Exchanges the two texts without allocating, so it cannot fail. Heap blocks change owner by
// pointer, while inline text has to be copied.
void String::SwapContents(String &other) {
  if (&other == this) return;
  const bool meInline = (_buffer == _smallBuffer);
  const bool otherInline = (other._buffer == other._smallBuffer);
  char *myBuf = _buffer;
  char *otherBuf = other._buffer;
  char tmp[INLINE_SIZE];
  memcpy(tmp, _smallBuffer, INLINE_SIZE);
  memcpy(_smallBuffer, other._smallBuffer, INLINE_SIZE);
  memcpy(other._smallBuffer, tmp, INLINE_SIZE);
  // A pointer to an inline array must not cross over: it would refer to storage inside the other
  // object. Each side that receives inline text points at its own array instead, and heap or NULL
  // pointers are passed on as they are.
  _buffer = otherInline ? _smallBuffer : otherBuf;
  other._buffer = meInline ? other._smallBuffer : myBuf;
  const uint32 bl = _bufferLen;
  _bufferLen = other._bufferLen;
  other._bufferLen = bl;
  const uint32 len = _length;
  _length = other._length;
  other._length = len;
}

uint32 String::HashCode() const { return CStringHashFunc(Cstr()); }

uint32 String::GetNumInstancesOf(char c) const {
  uint32 n = 0;
  for (uint32 i = 0; i < _length; i++)
    if (_buffer[i] == c) n++;
  return n;
}

uint32 String::GetNumInstancesOf(const char *pattern) const {
  if (pattern == NULL || pattern[0] == '\0' || _length == 0) return 0;
  const size_t plen = strlen(pattern);
  uint32 n = 0;
  const char *p = _buffer;
  while ((p = strstr(p, pattern)) != NULL) {
    n++;
    // Stepping over the whole match counts without overlap: "aa" occurs 2 times in "aaaa", not 3.
    // Replace() steps the same way, so its size estimate agrees with its rewriting.
    p += plen;
  }
  return n;
}

uint32 String::GetNumInstancesOf(const String &pattern) const {
  return GetNumInstancesOf(pattern.Cstr());
}

// ---- building and changing ----

String &String::AppendBytes(const char *src, uint32 n) {
  // Returning here also keeps a NULL source from an empty String away from memcpy.
  if (n == 0) return *this;
  if (PointsIntoMe(src)) {
    // The operand would move if the storage grows: append a separate copy of it.
    String tmp;
    if (tmp.SetBytes(src, n) != B_NO_ERROR) return *this;
    return AppendBytes(tmp._buffer, n);
  }
  // The sum is taken in 64 bits. If no room can be had, the text stays as it was, and the caller
  // sees only an unchanged string.
  if (EnsureBufferSizeAux((uint64)_length + n + 1, true) != B_NO_ERROR) return *this;
  memcpy(_buffer + _length, src, n);
  _length += n;
  _buffer[_length] = '\0';
  return *this;
}

String &String::operator+=(const String &other) { return AppendBytes(other._buffer, other._length); }

String &String::operator+=(const char *str) {
  if (str == NULL) return *this;
  return AppendBytes(str, (uint32)strlen(str));
}

String &String::operator+=(char c) {
  // Two bytes beyond the text: the new character and the terminator.
  if (EnsureBufferSizeAux((uint64)_length + 2, true) != B_NO_ERROR) return *this;
  _buffer[_length++] = c;
  _buffer[_length] = '\0';
  return *this;
}

String &String::operator<<(int value) {
  char buf[32];
  snprintf(buf, sizeof(buf), "%d", value);
  return (*this) += buf;
}

String &String::operator<<(unsigned int value) {
  char buf[32];
  snprintf(buf, sizeof(buf), "%u", value);
  return (*this) += buf;
}

String &String::operator<<(long value) {
  char buf[32];
  snprintf(buf, sizeof(buf), "%ld", value);
  return (*this) += buf;
}

String &String::operator<<(unsigned long value) {
  char buf[32];
  snprintf(buf, sizeof(buf), "%lu", value);
  return (*this) += buf;
}

String &String::operator<<(long long value) {
  // The longest result, -9223372036854775808, takes 20 characters and a terminator, so 32 bytes
  // hold any 64-bit integer.
  char buf[32];
  snprintf(buf, sizeof(buf), "%lld", value);
  return (*this) += buf;
}

String &String::operator<<(unsigned long long value) {
  char buf[32];
  snprintf(buf, sizeof(buf), "%llu", value);
  return (*this) += buf;
}

String &String::operator<<(float value) { return (*this) << (double)value; }

String &String::operator<<(double value) {
  // Fixed notation writes out all digits: the largest double has 309 before the point, which with
  // sign, point, two decimals and terminator makes 314 bytes.
  char buf[512];
  snprintf(buf, sizeof(buf), "%.2f", value);
  return (*this) += buf;
}

String &String::operator<<(bool value) { return (*this) += (value ? "true" : "false"); }

// Removes the last occurrence only; without one the text is unchanged.
String &String::operator-=(char c) {
  for (uint32 i = _length; i > 0; i--) {
    if (_buffer[i - 1] == c) {
      // The count of _length - i + 1 includes the terminator, so the shortened text needs no new
      // one.
      memmove(_buffer + i - 1, _buffer + i, _length - i + 1);
      _length--;
      break;
    }
  }
  return *this;
}

String &String::operator-=(const String &other) {
  // Equal texts are cleared at once. This also covers other being this same object, so below here
  // other does not change while this text is edited.
  if (*this == other) {
    Clear();
    return *this;
  }
  const uint32 n = other._length;
  if (n == 0) return *this;
  const int32 i = LastIndexOf(other);
  if (i >= 0) {
    // Closes the gap by moving the tail and its terminator down: taking "lo" from "hello low"
    // finds index 6 and leaves "hello w".
    memmove(_buffer + i, _buffer + i + n, _length - (i + n) + 1);
    _length -= n;
  }
  return *this;
}

// count copies of the n bytes at str, behind the text (behind true) or in front of it.
String String::Repeat(const char *str, uint32 n, uint32 count, bool behind) const {
  if (n == 0 || count == 0) return *this;
  String r;
  // The size is exact, terminator included, and r has no storage yet, so it is not doubled: "ab"
  // with 3 copies of "xy" needs 2 + 3 * 2 + 1 = 9 bytes.
  const uint64 total = (uint64)_length + (uint64)count * n + 1;
  // A failed allocation returns r empty, not a copy of this text.
  if (r.EnsureBufferSizeAux(total, true) != B_NO_ERROR) return r;
  char *w = r._buffer;
  if (behind) {
    memcpy(w, Cstr(), _length);
    w += _length;
  }
  for (uint32 i = 0; i < count; i++) {
    memcpy(w, str, n);
    w += n;
  }
  if (!behind) {
    memcpy(w, Cstr(), _length);
    w += _length;
  }
  *w = '\0';
  // The length is set by hand because the bytes were written straight into the buffer; total
  // includes the terminator, hence the 1 taken off.
  r._length = (uint32)(total - 1);
  return r;
}

String String::Append(const String &str, uint32 count) const {
  return Repeat(str.Cstr(), str._length, count, true);
}

String String::Append(const char *str, uint32 count) const {
  return str ? Repeat(str, (uint32)strlen(str), count, true) : *this;
}

String String::Prepend(const String &str, uint32 count) const {
  return Repeat(str.Cstr(), str._length, count, false);
}

String String::Prepend(const char *str, uint32 count) const {
  return str ? Repeat(str, (uint32)strlen(str), count, false) : *this;
}

String String::Pad(uint32 minLength, bool padOnRight, char padChar) const {
  if (_length >= minLength) return *this;
  // The single character is passed by address as a text of length 1, so it needs no terminator.
  return Repeat(&padChar, 1, minLength - _length, padOnRight);
}

void String::Reverse() {
  // Without this, _length - 1 would wrap on an empty string.
  if (_length < 2) return;
  for (uint32 i = 0, j = _length - 1; i < j; i++, j--) {
    const char t = _buffer[i];
    _buffer[i] = _buffer[j];
    _buffer[j] = t;
  }
}

int32 String::Replace(char from, char to) {
  // Returns 0 when both characters are the same, even if they occur; the String form below counts
  // the matches in that case.
  if (from == to || _buffer == NULL) return 0;
  int32 n = 0;
  for (uint32 i = 0; i < _length; i++) {
    if (_buffer[i] == from) {
      _buffer[i] = to;
      n++;
    }
  }
  return n;
}

// Replaces non-overlapping matches from left to right and returns how many. Returns -1 for an
// empty from or when memory runs out, with the text unchanged in both cases.
int32 String::Replace(const String &from, const String &to) {
  if (from._length == 0) return -1;
  if (&from == &to || from == to) return (int32)GetNumInstancesOf(from);
  if (&from == this || &to == this) {
    // The operands must not change under the rewrite.
    const String f(from), t(to);
    // Copying reports failure only by coming out empty, so a changed length means memory ran out.
    if (f._length != from._length || t._length != to._length) return -1;
    return Replace(f, t);
  }
  if (_length == 0) return 0;

  const uint32 flen = from._length, tlen = to._length;
  const char *fs = from._buffer;
  const char *ts = to.Cstr();
  int32 count = 0;
  if (tlen > flen) {
    const uint32 matches = GetNumInstancesOf(from);
    if (matches == 0) return 0;
    String r;
    // Each match adds tlen - flen characters: "a-b-c" with "-" turned into "--" needs 2 * 1 + 5 +
    // 1 = 8 bytes, which is "a--b--c" and its terminator.
    const uint64 total = (uint64)matches * (tlen - flen) + _length + 1;
    if (r.EnsureBufferSizeAux(total, true) != B_NO_ERROR) return -1;
    uint32 rd = 0, wr = 0;
    const char *p;
    while ((p = strstr(_buffer + rd, fs)) != NULL) {
      const uint32 idx = (uint32)(p - _buffer);
      memcpy(r._buffer + wr, _buffer + rd, idx - rd);
      wr += idx - rd;
      memcpy(r._buffer + wr, ts, tlen);
      wr += tlen;
      rd = idx + flen;
      count++;
    }
    memcpy(r._buffer + wr, _buffer + rd, _length - rd);
    wr += _length - rd;
    r._buffer[wr] = '\0';
    r._length = wr;
    // r leaves with the old storage and its destructor frees it.
    SwapContents(r);
  } else {
    // Shrinking or equal: rewrite in place; the write position never passes the read one.
    uint32 rd = 0, wr = 0;
    const char *p;
    while ((p = strstr(_buffer + rd, fs)) != NULL) {
      const uint32 idx = (uint32)(p - _buffer);
      // The ranges can overlap, so memmove is needed; until a shorter replacement has opened a
      // gap, nothing has to move. In "xaaxaa" with "aa" turned into "b", the first match leaves wr
      // = 2 and rd = 3, the second wr = 4 and rd = 6, giving "xbxb".
      if (wr != rd) memmove(_buffer + wr, _buffer + rd, idx - rd);
      wr += idx - rd;
      memcpy(_buffer + wr, ts, tlen);
      wr += tlen;
      rd = idx + flen;
      count++;
    }
    if (wr != rd) memmove(_buffer + wr, _buffer + rd, _length - rd);
    wr += _length - rd;
    _buffer[wr] = '\0';
    _length = wr;
  }
  return count;
}

String String::ToLowerCase() const {
  String r(*this);
  // Loops over the length of r rather than of this string, because a failed copy leaves r empty.
  for (uint32 i = 0; i < r._length; i++) r._buffer[i] = _Lower(r._buffer[i]);
  return r;
}

String String::ToUpperCase() const {
  String r(*this);
  for (uint32 i = 0; i < r._length; i++) r._buffer[i] = _Upper(r._buffer[i]);
  return r;
}

String String::Trim() const {
  uint32 b = 0, e = _length;
  while (b < e && IsSpaceChar(_buffer[b])) b++;
  while (e > b && IsSpaceChar(_buffer[e - 1])) e--;
  // Text made of spaces alone ends with b equal to e, which yields an empty string.
  return String(*this, b, e);
}

// Returns what follows the last occurrence of marker, or the whole text if there is none: "a/b/c"
// with "/" gives "c".
String String::Substring(const String &marker) const {
  const int32 i = LastIndexOf(marker);
  return (i >= 0) ? Substring((uint32)i + marker._length) : *this;
}

String String::Substring(const char *marker) const { return Substring(String(marker)); }

// Returns the text from begin up to the next marker, or to the end if none follows.
String String::Substring(uint32 begin, const String &marker) const {
  const int32 i = IndexOf(marker, begin);
  return (i >= 0) ? Substring(begin, (uint32)i) : Substring(begin);
}

String String::Substring(uint32 begin, const char *marker) const {
  return Substring(begin, String(marker));
}

// ---- Arg ----

String String::ArgAux(const char *text) const {
  // Finds the lowest number after a '%' and puts text in place of that token, so chained calls
  // fill places by number, not position: "%2 of %1" given "a" becomes "%2 of a", and the next call
  // fills %2. Without a numbered place the text comes back as it is.
  bool found = false;
  uint64 lowest = 0;
  for (uint32 i = 0; i < _length; i++) {
    if (_buffer[i] == '%' && i + 1 < _length && isdigit((unsigned char)_buffer[i + 1])) {
      uint64 n = 0;
      uint32 j = i + 1;
      while (j < _length && isdigit((unsigned char)_buffer[j])) {
        // Stops accumulating once n passes 32 bits, so a long run of digits cannot overflow the
        // 64-bit value.
        if (n <= 0xFFFFFFFFull) n = n * 10 + (uint64)(_buffer[j] - '0');
        j++;
      }
      if (!found || n < lowest) lowest = n;
      found = true;
      // The loop's own increment then continues just after the digits.
      i = j - 1;
    }
  }
  if (!found) return *this;
  char token[32];
  snprintf(token, sizeof(token), "%%%llu", (unsigned long long)lowest);
  String r(*this);
  (void)r.Replace(String(token), String(text));
  return r;
}

String String::Arg(const String &value) const { return ArgAux(value.Cstr()); }
String String::Arg(const char *value) const { return ArgAux(value ? value : ""); }

// The value forms take a printf format from the calling code. Formats written for a 32-bit
// host ("%li" with an int32, "%lu" with a uint32) would read the wrong argument size on a
// 64-bit host, so the format is rebuilt around its one conversion: flags, width and precision
// are kept, the length modifier is replaced by one that matches what is passed, and the value
// is widened the way a 32-bit host would have printed it. A format with no conversion, more
// than one, '*' widths or a conversion that does not suit the value (%s, %n ...) falls back to
// the default format of the value's type.
static bool _RebuildFormat(const char *fmt, bool isFloat, char *out, size_t outSize, char *conv) {
  if (fmt == NULL) return false;
  size_t w = 0;
  int conversions = 0;
  for (const char *p = fmt; *p; p++) {
    // One conversion adds at most four characters, '%', two 'l' and the letter, and the terminator
    // follows. Keeping four bytes and one more free covers that; the flag loop repeats the test
    // because it can add many more.
    if (w + 4 >= outSize) return false;
    if (*p != '%') {
      out[w++] = *p;
      continue;
    }
    if (p[1] == '%') {
      out[w++] = '%';
      out[w++] = '%';
      p++;
      continue;
    }
    if (++conversions > 1) return false;
    out[w++] = *p++;
    while (*p && strchr("-+ #0123456789.", *p)) {
      if (w + 4 >= outSize) return false;
      out[w++] = *p++;
    }
    while (*p && strchr("hlLqjzt", *p)) p++;  // the length modifier is ours to choose
    if (*p == '\0') return false;
    const char c = *p;
    if (isFloat) {
      if (strchr("fFeEgGaA", c) == NULL) return false;
    } else {
      if (strchr("diuxXoc", c) == NULL) return false;
      // An integer conversion is always given a long long, so "%05li" becomes "%05lli". 'c' takes
      // an int and gets no modifier.
      if (c != 'c') {
        out[w++] = 'l';
        out[w++] = 'l';
      }
    }
    out[w++] = c;
    *conv = c;
  }
  out[w] = '\0';
  return conversions == 1;
}

static void _FormatInteger(char *buf, size_t bufSize, const char *fmt, const char *defaultFmt,
                           int64 asSigned, uint64 asUnsigned) {
  char f[128];
  char conv = 0;
  // The second attempt also overwrites whatever the first left in f and conv.
  if (!_RebuildFormat(fmt, false, f, sizeof(f), &conv) &&
      !_RebuildFormat(defaultFmt, false, f, sizeof(f), &conv)) {
    buf[0] = '\0';
    return;
  }
  // snprintf reads its argument by the conversion letter, so the type passed has to match the
  // format just built: int for 'c', long long for 'd' and 'i', unsigned long long for the rest.
  if (conv == 'c') snprintf(buf, bufSize, f, (int)asSigned);
  else if (conv == 'd' || conv == 'i') snprintf(buf, bufSize, f, (long long)asSigned);
  else snprintf(buf, bufSize, f, (unsigned long long)asUnsigned);
}

// Values of up to 32 bits print as on a 32-bit host: signed conversions see the value, unsigned
// ones its 32-bit pattern.
#define NARWEN_STRING_ARG_SMALL(type, defaultFmt)                                              \
  String String::Arg(type value, const char *fmt) const {                                    \
    char buf[256];                                                                           \
    const int32 v = (int32)value;                                                            \
    _FormatInteger(buf, sizeof(buf), fmt, defaultFmt, v, (uint64)(uint32)v);                 \
    return ArgAux(buf);                                                                      \
  }
// Going through int32 gives both views of the value: an int8 of -1 prints as -1 with "%i" and
// ffffffff with "%x", while a uint32 of 4000000000 prints in full with "%u" and as -294967296 with
// "%i".
NARWEN_STRING_ARG_SMALL(int8, "%i")
NARWEN_STRING_ARG_SMALL(uint8, "%u")
NARWEN_STRING_ARG_SMALL(int16, "%i")
NARWEN_STRING_ARG_SMALL(uint16, "%u")
NARWEN_STRING_ARG_SMALL(int32, "%i")
NARWEN_STRING_ARG_SMALL(uint32, "%u")
#undef NARWEN_STRING_ARG_SMALL

String String::Arg(int64 value, const char *fmt) const {
  char buf[256];
  _FormatInteger(buf, sizeof(buf), fmt, "%lli", value, (uint64)value);
  return ArgAux(buf);
}

String String::Arg(uint64 value, const char *fmt) const {
  char buf[256];
  _FormatInteger(buf, sizeof(buf), fmt, "%llu", (int64)value, value);
  return ArgAux(buf);
}

String String::Arg(double value, const char *fmt) const {
  char buf[256];
  char f[128];
  char conv = 0;
  // A missing format, or one for another type such as "%d", gives way to "%f", so a double is not
  // read as an integer.
  if (!_RebuildFormat(fmt, true, f, sizeof(f), &conv)) (void)_RebuildFormat("%f", true, f, sizeof(f), &conv);
  snprintf(buf, sizeof(buf), f, value);
  return ArgAux(buf);
}

// ---- searching ----

int32 String::IndexOf(char c, uint32 fromIndex) const {
  // Also covers a string without storage, whose length is 0, before _buffer is used.
  if (fromIndex >= _length) return -1;
  const char *p = (const char *)memchr(_buffer + fromIndex, c, _length - fromIndex);
  return p ? (int32)(p - _buffer) : -1;
}

int32 String::IndexOf(const char *pattern, uint32 fromIndex) const {
  if (fromIndex >= _length) return -1;
  // An empty or NULL pattern matches at the starting point itself.
  if (pattern == NULL || pattern[0] == '\0') return (int32)fromIndex;
  const char *p = strstr(_buffer + fromIndex, pattern);
  return p ? (int32)(p - _buffer) : -1;
}

int32 String::IndexOf(const String &pattern, uint32 fromIndex) const {
  return IndexOf(pattern.Cstr(), fromIndex);
}

// Here fromIndex is the lowest index examined: the scan runs from the end of the text down to it.
int32 String::LastIndexOf(char c, uint32 fromIndex) const {
  if (fromIndex >= _length) return -1;
  for (uint32 i = _length; i > fromIndex; i--)
    if (_buffer[i - 1] == c) return (int32)(i - 1);
  return -1;
}

// Here fromIndex is the highest place a match may start: the scan runs from it down to 0. An empty
// or NULL pattern yields _length - 1, which is -1 for an empty string.
int32 String::LastIndexOf(const char *pattern, uint32 fromIndex) const {
  const uint32 plen = pattern ? (uint32)strlen(pattern) : 0;
  if (plen == 0) return (int32)_length - 1;
  if (fromIndex >= _length) return -1;
  // p is one more than the index tested, so that the unsigned counter can reach index 0 and still
  // stop. strncmp ends at the terminator, so a start close to the end does not read past it.
  for (uint32 p = fromIndex + 1; p > 0; p--)
    if (strncmp(_buffer + p - 1, pattern, plen) == 0) return (int32)(p - 1);
  return -1;
}

int32 String::LastIndexOf(const String &pattern, uint32 fromIndex) const {
  return LastIndexOf(pattern.Cstr(), fromIndex);
}

int32 String::LastIndexOf(const char *pattern) const {
  const uint32 plen = pattern ? (uint32)strlen(pattern) : 0;
  // Checked first because the unsigned subtraction below would wrap. _length - plen is the last
  // place where the pattern still fits.
  if (plen > _length) return -1;
  return LastIndexOf(pattern, _length - plen);
}

int32 String::LastIndexOf(const String &pattern) const {
  if (pattern._length > _length) return -1;
  return LastIndexOf(pattern.Cstr(), _length - pattern._length);
}

// The IgnoreCase searches lower both sides and then search as usual. Lowering goes byte for byte,
// so an index in the copy is the same index in this text; each call pays for that copy.
int32 String::IndexOfIgnoreCase(char c) const { return ToLowerCase().IndexOf(_Lower(c), 0); }
int32 String::IndexOfIgnoreCase(char c, uint32 fromIndex) const {
  return ToLowerCase().IndexOf(_Lower(c), fromIndex);
}
int32 String::IndexOfIgnoreCase(const String &pattern) const {
  return ToLowerCase().IndexOf(pattern.ToLowerCase(), 0);
}
int32 String::IndexOfIgnoreCase(const String &pattern, uint32 fromIndex) const {
  return ToLowerCase().IndexOf(pattern.ToLowerCase(), fromIndex);
}
int32 String::LastIndexOfIgnoreCase(char c) const {
  return ToLowerCase().LastIndexOf(_Lower(c), 0);
}
int32 String::LastIndexOfIgnoreCase(char c, uint32 fromIndex) const {
  return ToLowerCase().LastIndexOf(_Lower(c), fromIndex);
}
int32 String::LastIndexOfIgnoreCase(const String &pattern) const {
  return ToLowerCase().LastIndexOf(pattern.ToLowerCase());
}
int32 String::LastIndexOfIgnoreCase(const String &pattern, uint32 fromIndex) const {
  return ToLowerCase().LastIndexOf(pattern.ToLowerCase(), fromIndex);
}

// ---- comparing ----

int32 String::CompareTo(const String &other) const { return strcmp(Cstr(), other.Cstr()); }
int32 String::CompareTo(const char *str) const { return strcmp(Cstr(), str ? str : ""); }

int32 String::CompareToIgnoreCase(const String &other) const {
  const unsigned char *a = (const unsigned char *)Cstr();
  const unsigned char *b = (const unsigned char *)other.Cstr();
  for (;; a++, b++) {
    const int ca = tolower(*a), cb = tolower(*b);
    // Stops at the first difference or when both texts end together. A shorter text meets its
    // terminator against a letter: "AB" against "abc" gives 0 - 99 = -99.
    if (ca != cb || ca == 0) return ca - cb;
  }
}

bool String::EqualsIgnoreCase(const String &other) const {
  // Equal lengths also make it valid to index both buffers in the loop.
  if (_length != other._length) return false;
  for (uint32 i = 0; i < _length; i++)
    if (_Lower(_buffer[i]) != _Lower(other._buffer[i])) return false;
  return true;
}

bool String::EqualsIgnoreCase(char c) const { return _length == 1 && _Lower(_buffer[0]) == _Lower(c); }

static bool _MatchAt(const char *text, uint32 textLen, uint64 offset, const char *pat, uint32 plen,
                     bool ignoreCase) {
  // offset is 64 bits wide so the sum cannot wrap: an offset of 0xFFFFFFFF with a 2-byte pattern
  // is 4294967297 and is rejected. An empty pattern matches at any offset up to and including
  // textLen.
  if (offset + plen > textLen) return false;
  text += offset;
  if (!ignoreCase) return memcmp(text, pat, plen) == 0;
  for (uint32 i = 0; i < plen; i++)
    if (_Lower(text[i]) != _Lower(pat[i])) return false;
  return true;
}

bool String::StartsWith(const String &prefix) const {
  return _MatchAt(Cstr(), _length, 0, prefix.Cstr(), prefix._length, false);
}
bool String::StartsWith(const char *prefix) const {
  if (prefix == NULL) return true;
  return _MatchAt(Cstr(), _length, 0, prefix, (uint32)strlen(prefix), false);
}
bool String::StartsWith(const String &prefix, uint32 offset) const {
  return _MatchAt(Cstr(), _length, offset, prefix.Cstr(), prefix._length, false);
}
bool String::StartsWith(const char *prefix, uint32 offset) const {
  // A NULL prefix counts as empty but the offset is still checked, so offset 5 in "abc" gives
  // false.
  if (prefix == NULL) prefix = "";
  return _MatchAt(Cstr(), _length, offset, prefix, (uint32)strlen(prefix), false);
}
bool String::EndsWith(const String &suffix) const {
  if (suffix._length > _length) return false;
  return _MatchAt(Cstr(), _length, _length - suffix._length, suffix.Cstr(), suffix._length, false);
}
bool String::EndsWith(const char *suffix) const {
  if (suffix == NULL) return true;
  const uint32 slen = (uint32)strlen(suffix);
  // Keeps the subtraction in the next line from wrapping for a suffix longer than the text.
  if (slen > _length) return false;
  return _MatchAt(Cstr(), _length, _length - slen, suffix, slen, false);
}
bool String::StartsWithIgnoreCase(char c) const {
  return _length > 0 && _Lower(_buffer[0]) == _Lower(c);
}
bool String::StartsWithIgnoreCase(const String &prefix) const {
  return _MatchAt(Cstr(), _length, 0, prefix.Cstr(), prefix._length, true);
}
bool String::StartsWithIgnoreCase(const String &prefix, uint32 offset) const {
  return _MatchAt(Cstr(), _length, offset, prefix.Cstr(), prefix._length, true);
}
bool String::EndsWithIgnoreCase(char c) const {
  return _length > 0 && _Lower(_buffer[_length - 1]) == _Lower(c);
}
bool String::EndsWithIgnoreCase(const String &suffix) const {
  if (suffix._length > _length) return false;
  return _MatchAt(Cstr(), _length, _length - suffix._length, suffix.Cstr(), suffix._length, true);
}

// ---- flattening ----

void String::Flatten(uint8 *buffer) const { memcpy(buffer, Cstr(), _length + 1); }

// size bounds the read, so a buffer with no terminator is taken up to size bytes. With a
// terminator the text ends there, and a size of 0 clears the string and succeeds.
status_t String::Unflatten(const uint8 *buffer, uint32 size) {
  return SetCstr((const char *)buffer, size);
}

// ---- functions ----

uint32 CStringHashFunc(const char *str) {
  uint32 h = 0;
  // Bytes are read as unsigned, so the hash does not depend on whether char is signed.
  for (const unsigned char *p = (const unsigned char *)str; *p; p++) {
    h = (h << 4) + *p;
    // The top four bits are folded back into the low part and then cleared, so the result stays
    // below 0x10000000. Short texts never reach them: "ab" is 97 * 16 + 98 = 1650.
    const uint32 g = h & 0xF0000000u;
    if (g) h ^= g >> 24;
    h &= ~g;
  }
  return h;
}

int CStringCompareFunc(const char *const &a, const char *const &b, void *) { return strcmp(a, b); }

int StringCompareFunc(const String &a, const String &b, void *) {
  if (&a == &b) return 0;
  const int r = strcmp(a.Cstr(), b.Cstr());
  // strcmp promises only a sign, so the result is reduced to exactly -1, 0 or 1.
  return (r < 0) ? -1 : ((r > 0) ? 1 : 0);
}

const String &GetEmptyString() {
  // Made on the first call (safely even when two threads make that call at once) and
  // destroyed at process exit.
  static const String _emptyString;
  return _emptyString;
}

}  // namespace narwen
