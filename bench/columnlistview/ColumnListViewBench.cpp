// The column list at result-list sizes: 100,000 rows of five text columns.
// - Sort by three keys through the list (SortItems) beside std::stable_sort of the same rows
//   with the same three-key comparison, in the same run: alternate rounds, median ratio.
// - One redraw of the visible rows with 1,000, 10,000 and 100,000 rows in the list: it must
//   not grow with the row count.
// After the Google Benchmark table the program prints the ratio, the redraw times and the
// peak resident set size.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "platform/columnlistview/CLVEasyItem.h"
#include "platform/columnlistview/ColumnListView.h"
#include "platform/interface/InterfaceTesting.h"
#include "platform/interface/Window.h"

namespace {

// Measures how long a column list takes to sort and to redraw, with a plain sort of row pointers
// as the yardstick. The rows and the window are built once, and each measurement works on a copied
// prefix of those rows. SortWithList, SortWithStd and Redraw do their set-up first and return only
// the seconds of the timed part. The registered benchmarks and the rounds in main both call these
// three functions.
const int32 ROWS = 100000;
const int32 COLUMNS = 5;
const int32 KEYS[3] = {2, 1, 0};
// Entry k goes with KEYS[k]: Kind ascending, then User descending, then File ascending.
const int32 MODES[3] = {CLV_SORT_ASCENDING, CLV_SORT_DESCENDING, CLV_SORT_ASCENDING};

// Both sorts end up here, the list through SetSortFunction and std::stable_sort through
// CompareKeys, so they order the text by the same rule. The casts are unchecked and hold because
// MakeRows creates only CLVEasyItem rows.
int CompareText(const CLVListItem* a, const CLVListItem* b, int32 column) {
  return strcmp(static_cast<const CLVEasyItem*>(a)->GetColumnContentText(column),
                static_cast<const CLVEasyItem*>(b)->GetColumnContentText(column));
}

// The same three keys, as the list applies them.
int CompareKeys(const CLVListItem* a, const CLVListItem* b) {
  for (int k = 0; k < 3; k++) {
    int r = CompareText(a, b, KEYS[k]);
    // The first key that differs decides. In the descending User column, user005 against user009
    // gives a negative strcmp result, which is negated, so user009 sorts first.
    if (r != 0) return MODES[k] == CLV_SORT_DESCENDING ? -r : r;
  }
  return 0;
}

std::vector<CLVListItem*> MakeRows(int32 count) {
  // The fixed seed gives the same rows in every run.
  std::mt19937 random(1234);
  std::vector<CLVListItem*> rows;
  rows.reserve((size_t)count);
  const char* kinds[] = {"audio/mpeg", "audio/x-wav", "image/png", "image/jpeg", "text/plain",
                         "video/mpeg", "application/zip", "application/pdf"};
  char buf[96];
  for (int32 i = 0; i < count; i++) {
    CLVEasyItem* row = new CLVEasyItem(0, false, false, 16);
    // One number feeds every column: 1234 gives user534, image/png, 334.4 MB and
    // /home/user534/shared/70. Kind and User depend only on r modulo 1400, so at 100,000 rows
    // about 71 share both and the comparison goes on to the file name.
    unsigned r = random();
    snprintf(buf, sizeof(buf), "track %08u of the shared music folder.mp3", r);
    row->SetColumnContent(0, buf);
    snprintf(buf, sizeof(buf), "user%03u", r % 700);
    row->SetColumnContent(1, buf);
    row->SetColumnContent(2, kinds[r % 8]);
    snprintf(buf, sizeof(buf), "%u.%u MB", r % 900, r % 10);
    row->SetColumnContent(3, buf, true, true);
    snprintf(buf, sizeof(buf), "/home/user%03u/shared/%u", r % 700, r % 97);
    row->SetColumnContent(4, buf);
    rows.push_back(row);
  }
  return rows;
}

// A shown headless window with a list of five columns.
struct Fixture {
  BWindow* window;
  ColumnListView* list;
  std::vector<CLVColumn*> columns;
  Fixture() {
    platform::testing::SelectDisplay("headless");
    window = new BWindow(BRect(0, 0, 799, 599), "bench", B_TITLED_WINDOW, 0);
    BView* container = NULL;
    list = new ColumnListView(BRect(5, 5, 780, 580), &container, "list", B_FOLLOW_ALL_SIDES,
                              B_WILL_DRAW | B_FRAME_EVENTS, B_MULTIPLE_SELECTION_LIST, false,
                              true, true, B_FANCY_BORDER, be_plain_font);
    const char* labels[COLUMNS] = {"File", "User", "Kind", "Size", "Path"};
    for (int32 c = 0; c < COLUMNS; c++) {
      columns.push_back(new CLVColumn(labels[c], 150, CLV_SORT_KEYABLE, 20));
      list->AddColumn(columns.back());
    }
    list->SetSortFunction(CompareText);
    window->AddChild(container);
    window->Show();
  }
  // The same item pointers are added again on later calls, so this relies on MakeEmpty leaving the
  // items alive. The lock is released on return, and callers take it again for their timed part.
  void Fill(const std::vector<CLVListItem*>& rows) {
    window->Lock();
    list->MakeEmpty();
    for (CLVListItem* row : rows) list->AddItem(row);
    window->Unlock();
  }
};

Fixture& GetFixture() {
  // Built on first use and never deleted, so no window is torn down at exit.
  static Fixture* fixture = new Fixture;
  return *fixture;
}

// Callers copy rows from the front, which leaves this order untouched for the next round; their
// count must not exceed ROWS.
const std::vector<CLVListItem*>& Shuffled() {
  static std::vector<CLVListItem*> rows = MakeRows(ROWS);
  return rows;
}

double SortWithList(int32 count = ROWS) {
  Fixture& f = GetFixture();
  f.Fill(std::vector<CLVListItem*>(Shuffled().begin(), Shuffled().begin() + count));
  f.window->Lock();
  // Clears the keys left by the previous call, so the timed call sets them anew.
  f.list->SetSorting(0, NULL, NULL);
  auto start = std::chrono::steady_clock::now();
  f.list->SetSorting(3, KEYS, MODES);
  auto end = std::chrono::steady_clock::now();
  f.window->Unlock();
  return std::chrono::duration<double>(end - start).count();
}

double SortWithStd(int32 count = ROWS) {
  std::vector<CLVListItem*> rows(Shuffled().begin(), Shuffled().begin() + count);
  auto start = std::chrono::steady_clock::now();
  std::stable_sort(rows.begin(), rows.end(),
                   [](const CLVListItem* a, const CLVListItem* b) { return CompareKeys(a, b) < 0; });
  auto end = std::chrono::steady_clock::now();
  // The sorted copy is not used afterwards; this keeps the compiler from dropping the work.
  benchmark::DoNotOptimize(rows.data());
  return std::chrono::duration<double>(end - start).count();
}

// One redraw of the visible rows, half way down a list of `count` rows.
double Redraw(int32 count) {
  Fixture& f = GetFixture();
  std::vector<CLVListItem*> rows(Shuffled().begin(), Shuffled().begin() + count);
  f.Fill(rows);
  f.window->Lock();
  f.list->ScrollTo(0, f.list->ItemFrame(count / 2).top);
  BRect bounds = f.list->Bounds();
  f.list->Draw(bounds);  // warm: cut texts are cached per cell
  auto start = std::chrono::steady_clock::now();
  f.list->Draw(bounds);
  auto end = std::chrono::steady_clock::now();
  f.window->Unlock();
  return std::chrono::duration<double>(end - start).count();
}

void BM_Sort3Keys_List(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(SortWithList());
  state.SetItemsProcessed(state.iterations() * ROWS);
}

void BM_Sort3Keys_StdStableSort(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(SortWithStd());
  state.SetItemsProcessed(state.iterations() * ROWS);
}

void BM_RedrawVisible(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(Redraw((int32)state.range(0)));
}

// Manual time counts only the seconds the function returns. The fixed iteration count bounds the
// run, since each iteration also refills the list off the clock.
BENCHMARK(BM_Sort3Keys_List)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Sort3Keys_StdStableSort)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RedrawVisible)->Arg(1000)->Arg(10000)->Arg(100000)->UseManualTime()
    ->Unit(benchmark::kMicrosecond)->Iterations(20);

// Sorts its own copy, so the caller's samples keep their order. Nine samples give index 4, fifteen
// give index 7; the vector must not be empty.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();

  // Same-run comparison: list and std::stable_sort rounds alternate.
  for (int32 count : {1000, 10000, 100000}) {
    std::vector<double> ratios, list, stdTimes;
    for (int round = 0; round < 9; round++) {
      double a = SortWithList(count), b = SortWithStd(count);
      list.push_back(a);
      stdTimes.push_back(b);
      // Above 1 the list is slower: 60 ms against 50 ms gives 1.2.
      ratios.push_back(a / b);
    }
    printf("sort %6d rows by 3 keys: list %8.2f ms, std::stable_sort %8.2f ms, ratio %.2f "
           "(medians of 9 alternating rounds)\n",
           count, Median(list) * 1e3, Median(stdTimes) * 1e3, Median(ratios));
  }
  for (int32 count : {1000, 10000, 100000}) {
    std::vector<double> times;
    for (int i = 0; i < 15; i++) times.push_back(Redraw(count));
    printf("redraw of the visible rows with %6d rows: %.3f ms (median of 15)\n", count,
           Median(times) * 1e3);
  }
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  // Linux reports ru_maxrss in KiB, so 204800 prints as 200 MiB.
  printf("peak RSS: %ld MiB\n", usage.ru_maxrss / 1024);
  fflush(stdout);
  benchmark::Shutdown();
  return 0;
}
