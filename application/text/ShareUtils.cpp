/*
 * Turns byte counts and file times into short texts, packs a colour into one integer and back, and
 * finds and replaces links in chat text. The functions share no state; the label replacement
 * relies on the prefix test to find where a link begins. Size and time texts go into buffers the
 * caller owns, which must have the lengths the header gives.
 */
#include "application/text/ShareUtils.h"

#include <stdio.h>
#include <string.h>

namespace kelvara {

namespace {

const char *const _linkPrefixes[] = {"file://", "http://", "https://", "mailto:", "ftp://",
                                     "audio://", "kelvara:", "priv:", "share:"};

bool _IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// The comparisons are strict, so a size equal to a threshold stays in the smaller unit: 1048576
// gives "1024KB", 1048577 gives "1.00MB". Kilobytes are cut, not rounded: 20479 gives "19KB".
void GetByteSizeString(int64 size, char *out) {
  const int64 KB = 1024;
  const int64 MB = KB * 1024;
  const int64 GB = MB * 1024;
  const int64 TB = GB * 1024;
  if (size > TB) {
    snprintf(out, BYTE_SIZE_STRING_LENGTH, "%.2fTB", (double)size / (double)TB);
  } else if (size > GB) {
    snprintf(out, BYTE_SIZE_STRING_LENGTH, "%.2fGB", (double)size / (double)GB);
  } else if (size > MB) {
    snprintf(out, BYTE_SIZE_STRING_LENGTH, "%.2fMB", (double)size / (double)MB);
  } else if (size > 10 * KB) {
    snprintf(out, BYTE_SIZE_STRING_LENGTH, "%lliKB", (long long)(size / KB));
  } else {
    snprintf(out, BYTE_SIZE_STRING_LENGTH, "%lli bytes", (long long)size);
  }
}

void GetTimeString(time_t when, char *out) {
  struct tm lt;
  // Years beyond four digits would not fit the caller's 20 characters: no text for them.
  if (!localtime_r(&when, &lt) || lt.tm_year + 1900 < 0 || lt.tm_year + 1900 > 9999) {
    out[0] = '\0';
    return;
  }
  char buf[80];
  int n = snprintf(buf, sizeof(buf), "%02i/%02i/%04i %02i:%02i:%02i", lt.tm_mon + 1, lt.tm_mday,
                   lt.tm_year + 1900, lt.tm_hour, lt.tm_min, lt.tm_sec);
  if (n < 0) n = 0;
  // The normal text is 19 characters, which with the terminator fills out exactly; the cap keeps
  // the copy inside it.
  if (n > TIME_STRING_LENGTH - 1) n = TIME_STRING_LENGTH - 1;
  memcpy(out, buf, (size_t)n);
  out[n] = '\0';
}

status_t SaveColorToMessage(const char *fieldName, const rgb_color &color, BMessage &message) {
  // Widening to uint32 first keeps a red of 128 or more out of an int's sign bit. Red 1, green 2,
  // blue 3, alpha 4 gives 0x01020304.
  uint32 value = ((uint32)color.red << 24) | ((uint32)color.green << 16) |
                 ((uint32)color.blue << 8) | (uint32)color.alpha;
  return message.AddInt32(fieldName, (int32)value);
}

status_t RestoreColorFromMessage(const char *fieldName, rgb_color &color, const BMessage &message,
                                 int32 index) {
  int32 value;
  if (message.FindInt32(fieldName, index, &value) != B_OK) return -1;
  uint32 v = (uint32)value;
  color.red = (uint8)(v >> 24);
  color.green = (uint8)(v >> 16);
  color.blue = (uint8)(v >> 8);
  color.alpha = (uint8)v;
  return 0;
}

bool IsLink(const char *text) {
  if (!text) return false;
  for (const char *prefix : _linkPrefixes) {
    if (strncmp(text, prefix, strlen(prefix)) == 0) return true;
  }
  return false;
}

narwen::String SubstituteLabelledURLs(const narwen::String &text) {
  enum { OUTSIDE, LINK_WORD, AFTER_WORD, LABEL } state = OUTSIDE;
  narwen::String result;
  narwen::String pending;  // link text not yet known to be replaced
  narwen::String label;
  bool prevBlank = true;
  const char *s = text.Cstr();
  uint32 len = text.Length();
  for (uint32 i = 0; i < len; i++) {
    char c = s[i];
    switch (state) {
      case OUTSIDE:
        if (prevBlank && IsLink(s + i)) {
          state = LINK_WORD;
          pending = "";
          pending += c;
        } else {
          result += c;
        }
        prevBlank = _IsBlank(c);
        break;
      case LINK_WORD:
        pending += c;
        if (_IsBlank(c)) state = AFTER_WORD;
        break;
      case AFTER_WORD:
        if (_IsBlank(c)) {
          pending += c;
        } else if (c == '[') {
          pending += c;
          label = "";
          state = LABEL;
        } else {
          result += pending;
          result += c;
          pending = "";
          state = OUTSIDE;
          prevBlank = false;
        }
        break;
      case LABEL:
        if (c == ']') {
          result += label;
          pending = "";
          label = "";
          state = OUTSIDE;
          prevBlank = false;
        } else {
          pending += c;
          label += c;
        }
        break;
    }
  }
  result += pending;
  return result;
}

}  // namespace kelvara
