// Building the index: every rule's end points inserted into the five lists, in the order
// of a run (rule by rule in priority order, field by field, low end first), with the level
// draws of a run and the console text of the insertions sent to a null stream. The clock
// readings of a run are left out. Freeing the index is not timed.
#include <benchmark/benchmark.h>

#include <memory>

#include "bench_data.h"

using namespace skipclass;

namespace {

void BM_BuildIndex(benchmark::State& state) {
  const bench::Workload w = bench::makeWorkload(static_cast<std::size_t>(state.range(0)), 0);
  std::int32_t nodes = 0;
  for (auto _ : state) {
    auto built = std::make_unique<bench::BuiltIndex>(w);
    nodes = built->index.nodeCount();
    benchmark::DoNotOptimize(nodes);
    state.PauseTiming();
    built.reset();
    state.ResumeTiming();
  }
  state.counters["rules"] = static_cast<double>(w.rules.size());
  state.counters["nodes"] = static_cast<double>(nodes);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(w.rules.size()));
  state.SetLabel("items = rules inserted");
}
BENCHMARK(BM_BuildIndex)->Arg(485)->Unit(benchmark::kMicrosecond);

}  // namespace
