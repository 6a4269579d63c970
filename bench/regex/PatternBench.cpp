// Matching cost of patterns from peers: the linear-time engine behind StringMatcher against the
// C library's backtracking one (regcomp/regexec, what the matcher used before) on the same
// patterns and texts of 1, 10 and 100 KB. After the runs it prints the cost per kilobyte of
// each, the ratio of the two where both ran, and the peak memory.
#include <benchmark/benchmark.h>
#include <regex.h>
#include <stdio.h>
#include <sys/resource.h>

#include <map>
#include <string>

#include "narwen/regex/StringMatcher.h"

namespace {

struct Case {
  const char *name;
  const char *pattern;
  bool simple;
  const char *unit;         // the text is this, repeated (NULL: a random run of 'a' and 'b')
  int64_t maxBacktrackKB;   // longest text the C library's engine is given (it is quadratic)
};

const Case kCases[] = {
    // A string filter's unanchored search: quadratic for a backtracking engine.
    {"search", "(a|b)*c", false, "ab", 10},
    // A path clause with wildcards.
    {"clause", "*a*b*c*d", true, "abcabc", 100},
    // Near the largest automaton accepted, on text that keeps many states alive and never
    // repeats, so no cache of states helps.
    {"largest", "a[ab]{110}c", false, NULL, 100},
};

std::string Text(const Case &c, int64_t kb) {
  std::string t;
  uint32_t x = 12345;
  while ((int64_t)t.size() < kb * 1024) {
    if (c.unit) {
      t += c.unit;
    } else {
      x = x * 1103515245u + 12345u;
      t += ((x >> 16) & 1) ? 'a' : 'b';
    }
  }
  t.resize((size_t)(kb * 1024));
  return t;
}

void BM_Linear(benchmark::State &state, const Case *c) {
  const std::string text = Text(*c, state.range(0));
  narwen::StringMatcher m;
  if (m.SetPattern(c->pattern, c->simple) != 0) {
    state.SkipWithError("pattern refused");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(m.Match(text.c_str()));
  state.SetBytesProcessed(state.iterations() * (int64_t)text.size());
}

void BM_CLibrary(benchmark::State &state, const Case *c) {
  const std::string text = Text(*c, state.range(0));
  const std::string expr = c->simple ? narwen::ConvertSimplePatternToRegex(c->pattern).Cstr() : c->pattern;
  regex_t re;
  if (regcomp(&re, expr.c_str(), REG_EXTENDED) != 0) {
    state.SkipWithError("regcomp failed");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(regexec(&re, text.c_str(), 0, NULL, 0));
  regfree(&re);
  state.SetBytesProcessed(state.iterations() * (int64_t)text.size());
}

// Prints the usual table, then per case and length the cost per kilobyte and the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      _nsPerIter[r.benchmark_name()] = r.GetAdjustedRealTime();  // ns (the default unit)
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const Case &c : kCases) {
      for (int64_t kb : {1, 10, 100}) {
        const std::string suffix = std::string("/") + c.name + "/" + std::to_string(kb);
        auto l = _nsPerIter.find("BM_Linear" + suffix);
        if (l == _nsPerIter.end()) continue;
        printf("%-8s %4lld KB: linear %.4f ms/KB", c.name, (long long)kb, l->second / 1e6 / kb);
        auto b = _nsPerIter.find("BM_CLibrary" + suffix);
        if (b != _nsPerIter.end())
          printf(", C library %.4f ms/KB, ratio linear/C library %.4f", b->second / 1e6 / kb, l->second / b->second);
        printf("\n");
      }
    }
    struct rusage u;
    if (getrusage(RUSAGE_SELF, &u) == 0) printf("peak RSS %.1f MiB\n", u.ru_maxrss / 1024.0);
  }

 private:
  std::map<std::string, double> _nsPerIter;
};

}  // namespace

int main(int argc, char **argv) {
  for (const Case &c : kCases) {
    for (int64_t kb : {1, 10, 100}) {
      // Alternating the two engines per size keeps their figures from the same stretch of time.
      benchmark::RegisterBenchmark((std::string("BM_Linear/") + c.name).c_str(), BM_Linear, &c)->Arg(kb);
      if (kb <= c.maxBacktrackKB)
        benchmark::RegisterBenchmark((std::string("BM_CLibrary/") + c.name).c_str(), BM_CLibrary, &c)->Arg(kb);
    }
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  return 0;
}
