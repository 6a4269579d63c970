// Fuzz target: peers send path patterns and regular-expression filters that the server runs
// against node names and field values. The first byte picks how the pattern is used, the rest
// is the pattern, a NUL, and a text that is repeated to 16 KB. CI runs this with a per-input
// time limit, so a pattern that makes matching slow fails the run as surely as a crash.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "narwen/message/Message.h"
#include "narwen/regex/PathMatcher.h"
#include "narwen/regex/QueryFilter.h"
#include "narwen/regex/StringMatcher.h"

using namespace narwen;

enum { TEXT_SIZE = 16 * 1024 };

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 64 * 1024) return 0;
  const uint8_t mode = data[0];
  const char *rest = (const char *)data + 1;
  const size_t restLen = size - 1;
  const char *nul = (const char *)memchr(rest, '\0', restLen);
  const String pattern(rest, (uint32)(nul ? (size_t)(nul - rest) : restLen));
  String unit;
  if (nul) unit.SetCstr(nul + 1, (uint32)(restLen - (size_t)(nul - rest) - 1));
  if (unit.Length() == 0) unit = "a";
  String text;
  (void)text.Prealloc(TEXT_SIZE + unit.Length());
  while (text.Length() < TEXT_SIZE) text += unit;

  switch (mode % 3) {
    case 0: {  // a simple pattern, as users and path clauses write them
      StringMatcher m(pattern, true);
      (void)m.Match(text.Cstr());
      (void)m.Match(unit.Cstr());
      break;
    }
    case 1: {  // a string filter's regular expression over a field value
      StringQueryFilter f("v", SQF_OP_REGEX_MATCH, pattern);
      Message msg(1);
      msg.AddString("v", text);
      (void)f.Matches(msg, NULL);
      break;
    }
    default: {  // a path of several clauses over a path of as many long names
      PathMatcher pm;
      if (pm.PutPathString(pattern, Ref<QueryFilter>()) != 0) break;
      const uint32 depth = 1 + pattern.GetNumInstancesOf('/');
      String path;
      for (uint32 i = 0; i < depth; i++) {
        if (i > 0) path += '/';
        path += String(text, 0, TEXT_SIZE / depth);
      }
      (void)pm.MatchesPath(path.Cstr());
      break;
    }
  }
  return 0;
}
