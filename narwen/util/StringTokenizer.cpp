/*
 * Cuts tokens in place: one heap block holds the separator set and the text copy, and a cursor
 * moves forward as NULs overwrite the separators that end tokens.
 */
#include "narwen/util/StringTokenizer.h"

#include <stdlib.h>
#include <string.h>

#include "narwen/system/FailureReports.h"

namespace narwen {

StringTokenizer::StringTokenizer(const char *text, const char *separators)
    : _block(NULL), _next(NULL) {
  if (text == NULL) text = "";
  if (separators == NULL) separators = "";
  const size_t slen = strlen(separators);
  const size_t tlen = strlen(text);
  // Separators "," and text "a,b" take 1 + 1 + 3 + 1 = 6 bytes.
  _block = (char *)malloc(slen + 1 + tlen + 1);
  if (_block == NULL) {
    NARWEN_WARN_OUT_OF_MEMORY_AT("../narwen/util/StringTokenizer", 38);
    return;
  }
  memcpy(_block, separators, slen + 1);
  _next = _block + slen + 1;
  memcpy(_next, text, tlen + 1);
}

StringTokenizer::~StringTokenizer() { free(_block); }

bool StringTokenizer::IsSeparator(char c) const {
  // The separator set is at the start of the block; c is never NUL here.
  return strchr(_block, c) != NULL;
}

void StringTokenizer::SkipSeparators() {
  while (*_next != '\0' && IsSeparator(*_next)) _next++;
}

char *StringTokenizer::NextToken() {
  if (_next == NULL) return NULL;
  SkipSeparators();
  if (*_next == '\0') return NULL;
  char *token = _next;
  while (*_next != '\0' && !IsSeparator(*_next)) _next++;
  // At the end of the text the cursor stays on the final NUL, so later calls return NULL.
  if (*_next != '\0') *_next++ = '\0';
  return token;
}

char *StringTokenizer::GetRemainderOfString() {
  if (_next == NULL) return NULL;
  SkipSeparators();
  // No NUL is written here: after "a" from "a,,b,c" this gives "b,c".
  return (*_next != '\0') ? _next : NULL;
}

}  // namespace narwen
