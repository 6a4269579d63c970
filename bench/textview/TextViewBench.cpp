// Appending chat lines to one text view, as the chat window does all day: 100,000 styled
// lines (timestamp, bold name, ": ", text with a link-coloured word), timed per block of
// 1,000, and one redraw of the visible part at 1x, 10x and 100x the text. Prints the first and
// last block times, their ratio (the last must stay within 2x of the first), the redraw
// times and their ratio to the smallest text, and the peak RSS.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/interface/InterfaceTesting.h"
#include "platform/interface/ScrollView.h"
#include "platform/interface/TextView.h"
#include "platform/interface/Window.h"
#include "platform/kernel/OS.h"

namespace {

const int kLines = 100000;
const int kBlock = 1000;

struct Chat {
  BWindow* window;
  BTextView* view;
  int appended = 0;

  Chat() {
    platform::testing::SelectDisplay("headless");
    window = new BWindow(BRect(0, 0, 599, 399), "chat", B_TITLED_WINDOW, 0);
    view = new BTextView(BRect(0, 0, 580, 399), "chat", BRect(0, 0, 580, 399), B_FOLLOW_ALL,
                         B_WILL_DRAW);
    view->SetStylable(true);
    view->MakeEditable(false);
    window->AddChild(new BScrollView("scroll", view, B_FOLLOW_ALL, 0, false, true));
    window->Show();
    platform::testing::WaitUntilIdle(window);
  }
  ~Chat() {
    if (window->Lock()) window->Quit();
  }

  // One chat line in four runs, appended at the end (the caller holds the lock).
  void Append() {
    static const rgb_color grey = {0, 0, 0, 255}, green = {0, 128, 0, 255},
                           blue = {0, 0, 255, 255};
    char stamp[32], name[32], text[160];
    int n = appended++;
    snprintf(stamp, sizeof(stamp), "[12/20 %02d:%02d] ", (n / 60) % 24, n % 60);
    snprintf(name, sizeof(name), "user%d", n % 37);
    snprintf(text, sizeof(text),
             ": message %d about the files on the server, see http://example.com/%d now\n", n, n);
    std::string line = std::string(stamp) + name + text;
    text_run_array* runs = BTextView::AllocRunArray(4);
    int32 offsets[4] = {0, (int32)strlen(stamp), (int32)(strlen(stamp) + strlen(name)),
                        (int32)(line.find("http://"))};
    const rgb_color* colors[4] = {&grey, &green, &grey, &blue};
    for (int i = 0; i < 4; i++) {
      runs->runs[i].offset = offsets[i];
      runs->runs[i].font = i == 1 ? *be_bold_font : *be_plain_font;
      runs->runs[i].color = *colors[i];
    }
    view->Insert(view->TextLength(), line.data(), (int32)line.size(), runs);
    BTextView::FreeRunArray(runs);
  }

  // One redraw of what shows at the end of the text.
  double Redraw() {
    float max = std::max(0.0f, view->TextRect().bottom - view->Bounds().Height());
    view->ScrollTo(BPoint(0, max));
    window->UpdateIfNeeded();
    bigtime_t start = system_time();
    view->Invalidate();
    window->UpdateIfNeeded();
    return (system_time() - start) / 1000.0;
  }
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

long PeakRssKiB() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void BM_AppendChatLines(benchmark::State& state) {
  for (auto _ : state) {
    Chat chat;
    std::vector<double> blocks;  // ms per block of 1,000 lines
    std::vector<std::pair<int, double>> redraws;  // (lines, median ms)
    chat.window->Lock();
    for (int b = 0; b < kLines / kBlock; b++) {
      bigtime_t start = system_time();
      for (int i = 0; i < kBlock; i++) chat.Append();
      blocks.push_back((system_time() - start) / 1000.0);
      int lines = (b + 1) * kBlock;
      if (lines == 1000 || lines == 10000 || lines == 100000) {
        std::vector<double> times;
        for (int r = 0; r < 7; r++) times.push_back(chat.Redraw());
        redraws.push_back({lines, Median(times)});
      }
    }
    int64 laidOut = chat.view->LinesLaidOut();
    chat.window->Unlock();
    // The first and last five blocks, medians, so one slow block does not decide.
    std::vector<double> first(blocks.begin(), blocks.begin() + 5);
    std::vector<double> last(blocks.end() - 5, blocks.end());
    double f = Median(first), l = Median(last);
    printf("textview: %d lines appended in blocks of %d\n", kLines, kBlock);
    printf("textview: block 1 %.2f ms, block %d %.2f ms; median of first 5 %.2f ms, last 5 %.2f ms;"
           " last/first %.2f (limit 2.00)\n",
           blocks.front(), (int)blocks.size(), blocks.back(), f, l, l / f);
    for (size_t i = 0; i < blocks.size(); i += 10) printf("  block %3zu: %.2f ms\n", i + 1, blocks[i]);
    for (auto& r : redraws)
      printf("textview: redraw of the visible part at %6d lines: %.3f ms (%.2fx of 1,000 lines)\n",
             r.first, r.second, r.second / redraws[0].second);
    printf("textview: lines laid out %lld for %d appended; peak RSS %ld KiB\n", (long long)laidOut,
           kLines, PeakRssKiB());
    state.counters["last_over_first"] = l / f;
    state.counters["redraw_100x_over_1x"] = redraws.back().second / redraws[0].second;
  }
}
BENCHMARK(BM_AppendChatLines)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
