// Splits a text into tokens at any byte of a separator set. Works on its own copy of the text,
// so the caller's text is never changed; a token is never empty.
#ifndef NARWEN_UTIL_STRINGTOKENIZER_H
#define NARWEN_UTIL_STRINGTOKENIZER_H

#include "platform/support/SupportDefs.h"

namespace narwen {

class StringTokenizer {
 public:
  // Both arguments must be non-null C strings. When the copy cannot be allocated the
  // out-of-memory report is made and the tokenizer yields nothing.
  StringTokenizer(const char *text, const char *separators);
  ~StringTokenizer();

  // The next token, or NULL when none is left (and on every later call). Tokens point into
  // the tokenizer's copy and live as long as the tokenizer.
  char *NextToken();

  // The rest of the text behind the separators that follow the last token, or NULL when
  // nothing is left. The rest is not consumed: NextToken goes on from the same place.
  char *GetRemainderOfString();

 private:
  StringTokenizer(const StringTokenizer &) = delete;
  StringTokenizer &operator=(const StringTokenizer &) = delete;

  bool IsSeparator(char c) const;
  void SkipSeparators();

  char *_block;  // the separators and their NUL, then the text and its NUL
  char *_next;   // cursor into the copy of the text
};

}  // namespace narwen

#endif
