// Drives the text layout behind BTextView with arbitrary bytes and edits, as chat text from
// the network reaches it. After every edit the lines must cover the text in order, the runs
// must be sorted and inside it, the incremental layout must equal a fresh one, and character
// steps must agree in both directions.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "platform/interface/TextLayout.h"

namespace {

class Measurer : public platform::TextMeasurer {
 public:
  float MeasureWidth(int32 style, const char* text, int32 length) override {
    float w = 0;
    for (int32 i = 0; i < length; i++) w += ((unsigned char)text[i] % 5 + 3) + style;
    return w;
  }
  void MeasureHeight(int32 style, float* ascent, float* descent) override {
    *ascent = 9 + style;
    *descent = 3;
  }
};

void Check(const platform::TextLayout& layout, float width, Measurer* m) {
  int32 length = layout.Length();
  if (layout.CountLines() < 1 || layout.LineAt(0).start != 0) abort();
  for (int32 i = 1; i < layout.CountLines(); i++)
    if (layout.LineAt(i).start <= layout.LineAt(i - 1).start) abort();
  if (layout.LineAt(layout.CountLines() - 1).start > length) abort();
  const std::vector<platform::TextStyleRun>& runs = layout.Runs();
  for (size_t i = 0; i < runs.size(); i++) {
    if (runs[i].offset < 0 || runs[i].offset >= length) abort();
    if (i > 0 && runs[i].offset <= runs[i - 1].offset) abort();
  }
  if (length > 0 && (runs.empty() || runs[0].offset != 0)) abort();
  platform::TextLayout fresh(m);
  fresh.SetWidth(width);
  std::vector<platform::TextStyleRun> rel = runs;
  fresh.Insert(0, layout.Text().data(), length, rel.empty() ? NULL : &rel);
  if (fresh.CountLines() != layout.CountLines()) abort();
  for (int32 i = 0; i < layout.CountLines(); i++)
    if (fresh.LineAt(i).start != layout.LineAt(i).start || fresh.LineAt(i).top != layout.LineAt(i).top)
      abort();
  for (int32 o = 0; o < length;) {
    int32 next = layout.NextChar(o);
    if (next <= o || layout.PrevChar(next) != o) abort();
    o = next;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Measurer measurer;
  platform::TextLayout layout(&measurer);
  float width = 20 + data[0];
  layout.SetWidth(width);
  size_t pos = 1;
  while (pos + 3 <= size) {
    uint8_t op = data[pos], a = data[pos + 1], b = data[pos + 2];
    pos += 3;
    int32 length = layout.Length();
    int32 at = length > 0 ? a % (length + 1) : 0;
    switch (op % 3) {
      case 0: {
        size_t n = b % 40;
        if (n > size - pos) n = size - pos;
        std::vector<platform::TextStyleRun> runs{{0, op % 2}, {(int32)n / 2, (op / 2) % 2}};
        layout.Insert(at, (const char*)data + pos, (int32)n, op & 8 ? &runs : NULL);
        pos += n;
        break;
      }
      case 1:
        layout.Delete(at, at + b % 30);
        break;
      default:
        layout.SetStyle(at, at + b % 30, op % 2);
        break;
    }
    Check(layout, width, &measurer);
  }
  return 0;
}
