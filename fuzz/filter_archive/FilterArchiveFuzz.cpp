// Fuzz target: filter archives arrive from peers as flattened messages. Unflatten the bytes,
// rebuild a filter through the global factory, and test it against a sample message; a filter
// that restored must also save and restore again.
#include <stddef.h>
#include <stdint.h>

#include "narwen/message/Message.h"
#include "narwen/regex/QueryFilter.h"
#include "narwen/regex/QueryFilterFactory.h"

using namespace narwen;

static const Message &SampleMessage() {
  static Message *m = NULL;
  if (m == NULL) {
    m = new Message(0x71666C36);
    m->AddString("name", "song.mp3");
    m->AddString("name", "");
    m->AddInt32("size", 100);
    m->AddInt64("big", -5);
    m->AddInt16("s", 7);
    m->AddInt8("b", -1);
    m->AddBool("flag", true);
    m->AddFloat("f", 1.5f);
    m->AddDouble("d", -2.25);
    m->AddPoint("p", Point(1, 2));
    m->AddRect("r", Rect(0, 0, 10, 10));
    m->AddData("raw", B_RAW_TYPE, "aaab", 4);
    m->AddPointer("ptr", m);
    Message sub(1);
    sub.AddInt32("size", 100);
    sub.AddString("name", "inner");
    m->AddMessage("sub", sub);
  }
  return *m;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 1024 * 1024) return 0;
  const Message &sample = SampleMessage();
  Message archive;
  if (archive.Unflatten(data, (uint32)size) != 0) return 0;

  Ref<QueryFilter> f = GetGlobalQueryFilterFactory()()->CreateQueryFilter(archive);
  if (f() == NULL) return 0;
  (void)f()->Matches(sample, NULL);
  (void)f()->Matches(archive, NULL);

  Message again;
  if (f()->SaveToArchive(again) == 0) {
    Ref<QueryFilter> g = GetGlobalQueryFilterFactory()()->CreateQueryFilter(again);
    if (g() == NULL || g()->Matches(sample, NULL) != f()->Matches(sample, NULL)) __builtin_trap();
  }
  return 0;
}
