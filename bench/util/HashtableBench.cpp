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

// What the benchmarks do with each kind of table, so that one body measures both.
struct NarwenOps {
  typedef NarwenTable Table;
  static const std::vector<narwen::String> &KeysOf(const Keys &k, bool shuffled) {
    return shuffled ? k.narwenShuffled : k.narwen;
  }
  static void Put(Table &t, const narwen::String &key, int value) { t.Put(key, value); }
  static int Get(Table &t, const narwen::String &key) { return *t.GetValue(key); }
  static void Remove(Table &t, const narwen::String &key) { t.Remove(key); }
  static size_t Size(const Table &t) { return t.GetNumItems(); }
  // Frees the table's storage (outside the timed part).
  static void Drop(Table &t) {
    Table gone;
    gone.SwapContents(t);
  }
};

struct StdOps {
  typedef StdTable Table;
  static const std::vector<std::string> &KeysOf(const Keys &k, bool shuffled) {
    return shuffled ? k.stdShuffled : k.std;
  }
  static void Put(Table &t, const std::string &key, int value) { t[key] = value; }
  static int Get(Table &t, const std::string &key) { return t.find(key)->second; }
  static void Remove(Table &t, const std::string &key) { t.erase(key); }
  static size_t Size(const Table &t) { return t.size(); }
  static void Drop(Table &t) {
    Table gone;
    gone.swap(t);
  }
};

template <class Ops>
void Fill(typename Ops::Table &t) {
  const auto &keys = Ops::KeysOf(GetKeys(), false);
  for (int i = 0; i < NUM_KEYS; i++) Ops::Put(t, keys[i], i);
}

template <class Ops>
void BM_Put(benchmark::State &state) {
  GetKeys();
  for (auto _ : state) {
    typename Ops::Table t;
    Fill<Ops>(t);
    benchmark::DoNotOptimize(Ops::Size(t));
    state.PauseTiming();
    Ops::Drop(t);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * NUM_KEYS);
}

// Lookups in fill order, or (shuffled) in another order.
template <class Ops, bool SHUFFLED>
void BM_Lookup(benchmark::State &state) {
  const auto &keys = Ops::KeysOf(GetKeys(), SHUFFLED);
  typename Ops::Table t;
  Fill<Ops>(t);
  for (auto _ : state) {
    int64 sum = 0;
    for (int i = 0; i < NUM_KEYS; i++) sum += Ops::Get(t, keys[i]);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * NUM_KEYS);
}

template <class Ops>
void BM_Remove(benchmark::State &state) {
  const auto &keys = Ops::KeysOf(GetKeys(), false);
  for (auto _ : state) {
    state.PauseTiming();
    typename Ops::Table t;
    Fill<Ops>(t);
    state.ResumeTiming();
    for (int i = 0; i < NUM_KEYS; i++) Ops::Remove(t, keys[i]);
    benchmark::DoNotOptimize(Ops::Size(t));
    state.PauseTiming();
    Ops::Drop(t);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * NUM_KEYS);
}

// Registers each operation for both tables, one after the other, as "BM_<op>_Narwen" and
// "BM_<op>_Std" (the names the ratio lines pair up).
void RegisterBenchmarks() {
  typedef void (*Body)(benchmark::State &);
  const struct {
    const char *op;
    Body narwen, std;
  } ops[] = {
      {"Put", BM_Put<NarwenOps>, BM_Put<StdOps>},
      {"Lookup", BM_Lookup<NarwenOps, false>, BM_Lookup<StdOps, false>},
      {"LookupShuffled", BM_Lookup<NarwenOps, true>, BM_Lookup<StdOps, true>},
      {"Remove", BM_Remove<NarwenOps>, BM_Remove<StdOps>},
  };
  for (const auto &o : ops) {
    benchmark::RegisterBenchmark((std::string("BM_") + o.op + "_Narwen").c_str(), o.narwen)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("BM_") + o.op + "_Std").c_str(), o.std)
        ->Unit(benchmark::kMillisecond);
  }
}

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
  RegisterBenchmarks();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
