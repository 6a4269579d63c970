// Hashtable against std::unordered_map on the same 1,000,000 string keys: put (with growth from
// the default size), lookup and remove. After the runs a line per operation prints the ratio of
// the narwen time to the standard map's time.
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "narwen/util/Hashtable.h"
#include "narwen/util/String.h"

namespace {

const int NUM_KEYS = 1000000;

struct Keys {
  std::vector<narwen::String> narwen;
  std::vector<std::string> std;
  // The same keys in another order (separate copies), for lookups that do not follow the
  // order in which the tables were filled.
  std::vector<narwen::String> narwenShuffled;
  std::vector<std::string> stdShuffled;
  Keys() {
    narwen.reserve(NUM_KEYS);
    std.reserve(NUM_KEYS);
    char buf[64];
    for (int i = 0; i < NUM_KEYS; i++) {
      // Paths as the node tree uses them, in a scattered order.
      const unsigned int n = (unsigned int)(((uint64)i * 2654435761u) % 1000003u);
      snprintf(buf, sizeof(buf), "user%u/files/item_%u", n % 977, n);
      narwen.push_back(narwen::String(buf));
      std.push_back(std::string(buf));
    }
    narwenShuffled.reserve(NUM_KEYS);
    stdShuffled.reserve(NUM_KEYS);
    for (int i = 0; i < NUM_KEYS; i++) {
      const int j = (int)(((uint64)i * 7919u) % NUM_KEYS);  // 7919 is prime to NUM_KEYS
      narwenShuffled.push_back(narwen[j]);
      stdShuffled.push_back(std[j]);
    }
  }
};

const Keys &GetKeys() {
  static const Keys keys;
  return keys;
}

typedef narwen::Hashtable<narwen::String, int> NarwenTable;
typedef std::unordered_map<std::string, int> StdTable;

void FillNarwen(NarwenTable &t) {
  const Keys &k = GetKeys();
  for (int i = 0; i < NUM_KEYS; i++) t.Put(k.narwen[i], i);
}

void FillStd(StdTable &t) {
  const Keys &k = GetKeys();
  for (int i = 0; i < NUM_KEYS; i++) t[k.std[i]] = i;
}

void BM_Put_Narwen(benchmark::State &state) {
  GetKeys();
  for (auto _ : state) {
    NarwenTable t;
    FillNarwen(t);
    benchmark::DoNotOptimize(t.GetNumItems());
    state.PauseTiming();
    {
      NarwenTable gone;
      gone.SwapContents(t);
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * NUM_KEYS);
}

void BM_Put_Std(benchmark::State &state) {
  GetKeys();
  for (auto _ : state) {
    StdTable t;
    FillStd(t);
    benchmark::DoNotOptimize(t.size());
    state.PauseTiming();
    {
      StdTable gone;
      gone.swap(t);
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * NUM_KEYS);
}

void BM_Lookup_Narwen(benchmark::State &state) {
  const Keys &k = GetKeys();
  NarwenTable t;
  FillNarwen(t);
  for (auto _ : state) {
    int64 sum = 0;
    for (int i = 0; i < NUM_KEYS; i++) sum += *t.GetValue(k.narwen[i]);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * NUM_KEYS);
}

void BM_Lookup_Std(benchmark::State &state) {
  const Keys &k = GetKeys();
  StdTable t;
  FillStd(t);
  for (auto _ : state) {
    int64 sum = 0;
    for (int i = 0; i < NUM_KEYS; i++) sum += t.find(k.std[i])->second;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * NUM_KEYS);
}

void BM_LookupShuffled_Narwen(benchmark::State &state) {
  const Keys &k = GetKeys();
  NarwenTable t;
  FillNarwen(t);
  for (auto _ : state) {
    int64 sum = 0;
    for (int i = 0; i < NUM_KEYS; i++) sum += *t.GetValue(k.narwenShuffled[i]);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * NUM_KEYS);
}

void BM_LookupShuffled_Std(benchmark::State &state) {
  const Keys &k = GetKeys();
  StdTable t;
  FillStd(t);
  for (auto _ : state) {
    int64 sum = 0;
    for (int i = 0; i < NUM_KEYS; i++) sum += t.find(k.stdShuffled[i])->second;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * NUM_KEYS);
}

void BM_Remove_Narwen(benchmark::State &state) {
  const Keys &k = GetKeys();
  for (auto _ : state) {
    state.PauseTiming();
    NarwenTable t;
    FillNarwen(t);
    state.ResumeTiming();
    for (int i = 0; i < NUM_KEYS; i++) t.Remove(k.narwen[i]);
    benchmark::DoNotOptimize(t.GetNumItems());
    state.PauseTiming();
    {
      NarwenTable gone;
      gone.SwapContents(t);
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * NUM_KEYS);
}

void BM_Remove_Std(benchmark::State &state) {
  const Keys &k = GetKeys();
  for (auto _ : state) {
    state.PauseTiming();
    StdTable t;
    FillStd(t);
    state.ResumeTiming();
    for (int i = 0; i < NUM_KEYS; i++) t.erase(k.std[i]);
    benchmark::DoNotOptimize(t.size());
    state.PauseTiming();
    {
      StdTable gone;
      gone.swap(t);
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * NUM_KEYS);
}

BENCHMARK(BM_Put_Narwen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Put_Std)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lookup_Narwen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lookup_Std)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookupShuffled_Narwen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookupShuffled_Std)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Remove_Narwen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Remove_Std)->Unit(benchmark::kMillisecond);

// Prints the usual table, then "ratio <op> narwen/std: x" for each pair that ran.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      _times[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const char *op : {"Put", "Lookup", "LookupShuffled", "Remove"}) {
      const std::string n = std::string("BM_") + op + "_Narwen", s = std::string("BM_") + op + "_Std";
      if (_times.count(n) && _times.count(s) && _times[s] > 0)
        printf("ratio %s narwen/std: %.2f\n", op, _times[n] / _times[s]);
    }
    fflush(stdout);
  }

 private:
  std::map<std::string, double> _times;
};

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
