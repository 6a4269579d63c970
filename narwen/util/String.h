// The library's byte string: a short text lives inside the object, a longer one in a heap
// block that only grows. Nothing throws; an allocation that fails is reported and leaves the
// string as it was.
#ifndef NARWEN_UTIL_STRING_H
#define NARWEN_UTIL_STRING_H

#include <string.h>

#include "narwen/util/Flattenable.h"
#include "platform/support/SupportDefs.h"

namespace narwen {

// 'CSTR': the type code of a flattened string.
enum : uint32 { NARWEN_STRING_TYPE_CODE = 0x43535452 };

// A word read from any address, aligned or not (the copy keeps the read defined); text and
// name comparisons load short runs of bytes with it.
template <class W>
inline W LoadUnalignedWord(const void *p) {
  W w;
  memcpy(&w, p, sizeof(w));
  return w;
}

class String : public Flattenable {
 public:
  // Used as "no limit" for maximum lengths and end indices.
  static const uint32 ALL = 0xFFFFFFFF;
  // Bytes held inside the object, the terminating NUL included.
  static const uint32 INLINE_SIZE = 8;

  String(const char *str = NULL, uint32 maxLen = ALL);
  String(const String &other);
  String(const String &other, uint32 begin, uint32 end = ALL);
  // Takes other's heap block instead of copying it; other is left empty.
  String(String &&other) : Flattenable(), _buffer(NULL), _bufferLen(0), _length(0) {
    _smallBuffer[0] = '\0';
    SwapContents(other);
  }
  virtual ~String();

  status_t SetCstr(const char *str, uint32 maxLen = ALL);
  status_t SetFromString(const String &other, uint32 begin = 0, uint32 end = ALL);

  String &operator=(const String &other) {
    (void)SetFromString(other, 0, ALL);
    return *this;
  }
  // Takes other's heap block when this string's own storage could not hold the text; otherwise
  // copies, so that a string that already has room (such as a table slot being reset to an
  // empty string) keeps its storage.
  String &operator=(String &&other) {
    const bool otherHeap = other._buffer != NULL && other._buffer != other._smallBuffer;
    if (otherHeap && other._length + 1 > _bufferLen) SwapContents(other);
    else (void)SetFromString(other, 0, ALL);
    return *this;
  }
  String &operator=(const char *str) {
    (void)SetCstr(str, ALL);
    return *this;
  }
  String &operator=(char c);

  void Clear() {
    _length = 0;
    if (_buffer) _buffer[0] = '\0';
  }
  // Room for n bytes of text and the NUL; -1 when that cannot be had (also when n + 1 does
  // not fit a uint32).
  status_t Prealloc(uint32 n);
  status_t EnsureBufferSize(uint32 size, bool keepContents);
  void SwapContents(String &other);

  // Access.
  const char *Cstr() const { return _buffer ? _buffer : ""; }
  const char *operator()() const { return Cstr(); }
  uint32 Length() const { return _length; }
  // Bytes usable at the current storage: 0 without storage, 8 inline.
  uint32 GetBufferSize() const { return _bufferLen; }
  bool IsInline() const { return _buffer == _smallBuffer; }
  char operator[](uint32 index) const {
    if (index >= _length) return BadIndex(index);
    return _buffer[index];
  }
  char &operator[](uint32 index) {
    if (index >= _length) return BadIndex(index);
    return _buffer[index];
  }
  char CharAt(uint32 index) const { return (*this)[index]; }
  void VerifyIndex(uint32 index) const;
  uint32 HashCode() const;
  static bool IsSpaceChar(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
  uint32 GetNumInstancesOf(char c) const;
  uint32 GetNumInstancesOf(const String &pattern) const;
  uint32 GetNumInstancesOf(const char *pattern) const;

  // Building and changing.
  String &operator+=(const String &other);
  String &operator+=(const char *str);
  String &operator+=(char c);
  String &operator<<(const String &other) { return (*this) += other; }
  String &operator<<(const char *str) { return (*this) += str; }
  String &operator<<(int value);
  String &operator<<(unsigned int value);
  String &operator<<(long value);
  String &operator<<(unsigned long value);
  String &operator<<(long long value);
  String &operator<<(unsigned long long value);
  String &operator<<(float value);
  String &operator<<(double value);
  String &operator<<(bool value);
  String &operator-=(char c);
  String &operator-=(const String &other);

  String Append(const String &str, uint32 count = 1) const;
  String Append(const char *str, uint32 count = 1) const;
  String Prepend(const String &str, uint32 count = 1) const;
  String Prepend(const char *str, uint32 count = 1) const;
  String Pad(uint32 minLength, bool padOnRight = false, char padChar = ' ') const;
  void Reverse();
  int32 Replace(char from, char to);
  int32 Replace(const String &from, const String &to);
  String ToLowerCase() const;
  String ToUpperCase() const;
  String Trim() const;
  String Substring(uint32 begin) const { return Substring(begin, ALL); }
  // So that Substring(0) does not read as a null marker.
  String Substring(int begin) const { return Substring((uint32)begin, ALL); }
  String Substring(uint32 begin, uint32 end) const { return String(*this, begin, end); }
  String Substring(const String &marker) const;
  String Substring(const char *marker) const;
  String Substring(uint32 begin, const String &marker) const;
  String Substring(uint32 begin, const char *marker) const;

  // Fill the lowest-numbered %N token with the value, formatted with a caller-given printf
  // format of one conversion (a constant of the calling code, never outside text). Its length
  // modifier is ignored ("%li" and "%i" print an int32 alike); a format that does not suit the
  // value falls back to the type's default. Values are cut at 255 bytes.
  String Arg(int8 value, const char *fmt = "%i") const;
  String Arg(uint8 value, const char *fmt = "%u") const;
  String Arg(int16 value, const char *fmt = "%i") const;
  String Arg(uint16 value, const char *fmt = "%u") const;
  String Arg(int32 value, const char *fmt = "%i") const;
  String Arg(uint32 value, const char *fmt = "%u") const;
  String Arg(int64 value, const char *fmt = "%lli") const;
  String Arg(uint64 value, const char *fmt = "%llu") const;
  String Arg(double value, const char *fmt = "%f") const;
  String Arg(const String &value) const;
  String Arg(const char *value) const;

  // Searching; results are indices or -1.
  int32 IndexOf(char c, uint32 fromIndex = 0) const;
  int32 IndexOf(const String &pattern, uint32 fromIndex = 0) const;
  int32 IndexOf(const char *pattern, uint32 fromIndex = 0) const;
  // Looks from fromIndex to the end of the text.
  int32 LastIndexOf(char c, uint32 fromIndex = 0) const;
  // Look downwards from fromIndex to 0.
  int32 LastIndexOf(const String &pattern, uint32 fromIndex) const;
  int32 LastIndexOf(const char *pattern, uint32 fromIndex) const;
  int32 LastIndexOf(const String &pattern) const;
  int32 LastIndexOf(const char *pattern) const;
  int32 IndexOfIgnoreCase(char c) const;
  int32 IndexOfIgnoreCase(char c, uint32 fromIndex) const;
  int32 IndexOfIgnoreCase(const String &pattern) const;
  int32 IndexOfIgnoreCase(const String &pattern, uint32 fromIndex) const;
  int32 LastIndexOfIgnoreCase(char c) const;
  int32 LastIndexOfIgnoreCase(char c, uint32 fromIndex) const;
  int32 LastIndexOfIgnoreCase(const String &pattern) const;
  int32 LastIndexOfIgnoreCase(const String &pattern, uint32 fromIndex) const;

  // Comparing (bytes ordered as unsigned values, as strcmp orders them).
  bool operator==(const String &other) const {
    return this == &other || (_length == other._length && SameText(Cstr(), other.Cstr(), _length));
  }
  bool operator==(const char *str) const { return strcmp(Cstr(), str ? str : "") == 0; }
  bool operator!=(const String &other) const { return !(*this == other); }
  bool operator!=(const char *str) const { return !(*this == str); }
  bool operator<(const String &other) const { return this != &other && CompareTo(other) < 0; }
  bool operator>(const String &other) const { return this != &other && CompareTo(other) > 0; }
  bool operator<=(const String &other) const { return this == &other || CompareTo(other) <= 0; }
  bool operator>=(const String &other) const { return this == &other || CompareTo(other) >= 0; }
  bool operator<(const char *str) const { return CompareTo(str) < 0; }
  bool operator>(const char *str) const { return CompareTo(str) > 0; }
  bool operator<=(const char *str) const { return CompareTo(str) <= 0; }
  bool operator>=(const char *str) const { return CompareTo(str) >= 0; }
  bool Equals(const String &other) const { return *this == other; }
  bool Equals(const char *str) const { return *this == str; }
  bool Equals(char c) const { return _length == 1 && _buffer[0] == c; }
  int32 CompareTo(const String &other) const;
  int32 CompareTo(const char *str) const;
  int32 CompareToIgnoreCase(const String &other) const;
  bool EqualsIgnoreCase(const String &other) const;
  bool EqualsIgnoreCase(char c) const;
  bool StartsWith(char c) const { return _length > 0 && _buffer[0] == c; }
  bool EndsWith(char c) const { return _length > 0 && _buffer[_length - 1] == c; }
  bool StartsWith(const String &prefix) const;
  bool StartsWith(const char *prefix) const;
  bool StartsWith(const String &prefix, uint32 offset) const;
  bool StartsWith(const char *prefix, uint32 offset) const;
  bool EndsWith(const String &suffix) const;
  bool EndsWith(const char *suffix) const;
  bool StartsWithIgnoreCase(char c) const;
  bool StartsWithIgnoreCase(const String &prefix) const;
  bool StartsWithIgnoreCase(const String &prefix, uint32 offset) const;
  bool EndsWithIgnoreCase(char c) const;
  bool EndsWithIgnoreCase(const String &suffix) const;

  // Flattenable.
  virtual bool IsFixedSize() const { return false; }
  virtual uint32 TypeCode() const { return NARWEN_STRING_TYPE_CODE; }
  virtual uint32 FlattenedSize() const { return _length + 1; }
  virtual void Flatten(uint8 *buffer) const;
  virtual status_t Unflatten(const uint8 *buffer, uint32 size);

 private:
  // Reports the bad index; if the thread is let go on, the caller gets a scratch byte.
  char &BadIndex(uint32 index) const;
  status_t EnsureBufferSizeAux(uint64 size, bool keepContents);
  status_t SetBytes(const char *src, uint32 n);
  String &AppendBytes(const char *src, uint32 n);
  // strcmp(a, b) == 0 for two texts of length n each: short ones (field names, table keys)
  // are compared here without a library call. Equal bytes are equal texts, and two overlapping
  // word loads cover 4 to 16 bytes (both texts hold n bytes and their NUL); only texts that
  // differ somewhere are walked a byte at a time, up to the first NUL as strcmp would.
  static bool SameText(const char *a, const char *b, uint32 n) {
    if (n > 16) return strcmp(a, b) == 0;
    if (n >= 8) {
      if (LoadUnalignedWord<uint64>(a) == LoadUnalignedWord<uint64>(b) &&
          LoadUnalignedWord<uint64>(a + n - 8) == LoadUnalignedWord<uint64>(b + n - 8))
        return true;
    } else if (n >= 4) {
      if (LoadUnalignedWord<uint32>(a) == LoadUnalignedWord<uint32>(b) &&
          LoadUnalignedWord<uint32>(a + n - 4) == LoadUnalignedWord<uint32>(b + n - 4))
        return true;
    }
    for (uint32 i = 0; i < n; i++) {
      if (a[i] != b[i]) return false;
      if (a[i] == '\0') return true;
    }
    return true;
  }
  bool PointsIntoMe(const char *str) const {
    return _buffer != NULL && str >= _buffer && str <= _buffer + _length;
  }
  String ArgAux(const char *text) const;
  String Repeat(const char *str, uint32 n, uint32 count, bool behind) const;

  char _smallBuffer[INLINE_SIZE];
  char *_buffer;
  uint32 _bufferLen;
  uint32 _length;
};

inline String operator+(const String &a, const String &b) {
  String r(a);
  r += b;
  return r;
}
inline String operator+(const String &a, const char *b) {
  String r(a);
  r += b;
  return r;
}
inline String operator+(const char *a, const String &b) {
  String r(a);
  r += b;
  return r;
}
inline bool operator==(const char *a, const String &b) { return b == a; }
inline bool operator!=(const char *a, const String &b) { return b != a; }

// The ELF hash of a C string's bytes; str must not be null. Every string-keyed table uses it.
uint32 CStringHashFunc(const char *str);
// strcmp of two C strings; tables keyed by const char * install it to compare keys by text.
int CStringCompareFunc(const char *const &a, const char *const &b, void *cookie);
// -1, 0 or 1 by strcmp order of two strings.
int StringCompareFunc(const String &a, const String &b, void *cookie);
// One process-wide empty string.
const String &GetEmptyString();

}  // namespace narwen

#endif
