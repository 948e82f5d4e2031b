// Cost of building the variant table: two 9-base motifs with reverse
// complements at budgets 1, 2, 3 and 9; one 9-base motif alone at budget 9
// (all 262,144 neighbours); one 12-base motif at budget 4.
#include <benchmark/benchmark.h>

#include <string>

#include "motif/motif.h"

namespace {

Alphabet acgt() { return {'A', 'C', 'G', 'T'}; }

void run(benchmark::State& state, const MotifTable& motifs, bool rc) {
  const int budget = static_cast<int>(state.range(0));
  std::size_t entries = 0;
  for (auto _ : state) {
    VariantTable table = ExpandMotifs(motifs, budget, rc, acgt());
    entries = table.size();
    benchmark::DoNotOptimize(table);
  }
  state.counters["entries"] = static_cast<double>(entries);
}

void two_9mers_rc(benchmark::State& state) {
  run(state, {{"5ss", "CAGGTAAGT"}, {"u12", "GTATCCTTT"}}, true);
}
void one_9mer(benchmark::State& state) { run(state, {{"5ss", "CAGGTAAGT"}}, false); }
void one_12mer(benchmark::State& state) { run(state, {{"m12", "CAGGTAAGTATC"}}, false); }

}  // namespace

BENCHMARK(two_9mers_rc)->ArgName("budget")->Arg(1)->Arg(2)->Arg(3)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK(one_9mer)->ArgName("budget")->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK(one_12mer)->ArgName("budget")->Arg(4)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
