// Rule updates in a built index of real ClassBench rules, beside a full build of it:
//   BM_UpdateInsert  one rule inserted (IndexUpdater::insertRule), then deleted again
//                    outside the timing, so that every insert meets the same index;
//   BM_UpdateDelete  one present rule deleted, then inserted again outside the timing;
//   BM_FullBuild     the index of the same rules built as a research run builds it (the
//                    nodes, then the sets' sweep into the store), what a classifier that
//                    cannot change in place pays for any change.
// The sets are acl1, fw1 and ipc1 of 1k and 5k rules from the shared ClassBench folder
// (SKIPCLASS_BENCH_CLASSBENCH, default ../shared/data/classbench beside the repository),
// read with ClassBench semantics; the index holds the file's first 90% of rules and the
// rest are the rules inserts add, as an update file would give them. Each update's time is
// its own (manual time of a steady clock around the one call); the updates cycle through
// the rules of their kind. Both forms of the sets' store run: dense and blocks. The counter
// nodes_touched is the updates' average range width in nodes, the cost an update follows.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "driver/options.h"
#include "index/index_updater.h"
#include "index/level_source.h"
#include "index/skip_list.h"
#include "input/rule_reader.h"
#include "support/test_index.h"

using namespace skipclass;

namespace {

const char* const kSets[] = {"acl1_1K", "fw1_1K", "ipc1_1K", "acl1_5K", "fw1_5K", "ipc1_5K"};

// The rules of set `name`, or none when the file is not there.
RuleList realRules(const std::string& name) {
  const char* folder = std::getenv("SKIPCLASS_BENCH_CLASSBENCH");
  const std::string path =
      std::string(folder != nullptr && *folder != '\0' ? folder : SKIPCLASS_CLASSBENCH_DIR) + "/" +
      name;
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  std::istringstream lines(text.str());
  const RuleFormat format{RuleFileForm::Lines, ProtocolReading::Mask, static_cast<std::size_t>(-1)};
  return readRules(lines, name, format);
}

SetForm formOf(std::int64_t arg) { return arg == 0 ? SetForm::Dense : SetForm::Blocks; }

// The file's first 90% of `rules`: the rules an index holds at the start.
RuleList firstNinetyPercent(const RuleList& rules) {
  return RuleList(rules.begin(),
                  rules.begin() + static_cast<std::ptrdiff_t>(rules.size() * 9 / 10));
}

// An index of the first 90% of `rules`, sets wide enough for all of them, built as a
// research run builds it, and its updater.
struct Updatable {
  Updatable(const RuleList& rules, SetForm form)
      : all(rules),
        present(firstNinetyPercent(rules)),
        index(present, draws, rules.size(), SetFill::AfterInsertion, form) {
    index.build();
    updater = std::make_unique<IndexUpdater>(index, all, present.size());
  }
  const RuleList& all;
  RuleList present;
  CrtRandom draws;
  Skip_List index;
  std::unique_ptr<IndexUpdater> updater;
};

void label(benchmark::State& state, const std::string& name, SetForm form, std::size_t rules) {
  state.SetLabel(name + " " + std::string(choiceName(kSetsChoices, form)) + ", " +
                 std::to_string(rules) + " rules");
}

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

using Update = UpdateCost (IndexUpdater::*)(std::size_t);

// Times `timed` on rule after rule (the inserts: the rules past the present ones; the deletes:
// the present ones), each undone by `undo` outside the timing.
void timeUpdates(benchmark::State& state, Update timed, Update undo, bool inserts) {
  const std::string name = kSets[state.range(0)];
  const RuleList rules = realRules(name);
  if (rules.empty()) {
    state.SkipWithError(("no ClassBench set " + name).c_str());
    return;
  }
  const SetForm form = formOf(state.range(1));
  Updatable u(rules, form);
  const std::size_t first = inserts ? u.present.size() : 0;
  const std::size_t end = inserts ? rules.size() : u.present.size();
  std::size_t next = first;
  std::uint64_t touched = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const UpdateCost cost = (*u.updater.*timed)(next);
    const auto done = Clock::now();
    state.SetIterationTime(seconds(start, done));
    touched += cost.nodesTouched;
    (*u.updater.*undo)(next);
    if (++next == end) next = first;
  }
  state.counters["nodes_touched"] =
      static_cast<double>(touched) / static_cast<double>(state.iterations());
  label(state, name, form, u.present.size());
}

void BM_UpdateInsert(benchmark::State& state) {
  timeUpdates(state, &IndexUpdater::insertRule, &IndexUpdater::deleteRule, true);
}

void BM_UpdateDelete(benchmark::State& state) {
  timeUpdates(state, &IndexUpdater::deleteRule, &IndexUpdater::insertRule, false);
}

void BM_FullBuild(benchmark::State& state) {
  const std::string name = kSets[state.range(0)];
  const RuleList rules = realRules(name);
  if (rules.empty()) {
    state.SkipWithError(("no ClassBench set " + name).c_str());
    return;
  }
  const SetForm form = formOf(state.range(1));
  const RuleList present = firstNinetyPercent(rules);
  for (auto _ : state) {
    const auto start = Clock::now();
    auto built = std::make_unique<TestIndex>(
        present, IndexForm().withPositions(rules.size()).withSets(form));
    const auto done = Clock::now();
    benchmark::DoNotOptimize(built->index.nodeCount());
    state.SetIterationTime(seconds(start, done));
    built.reset();  // freeing is not timed
  }
  label(state, name, form, present.size());
}

void setsAndForms(benchmark::internal::Benchmark* b) {
  for (std::int64_t set = 0; set < static_cast<std::int64_t>(std::size(kSets)); ++set) {
    for (std::int64_t form : {0, 1}) b->Args({set, form});
  }
}

BENCHMARK(BM_UpdateInsert)->Apply(setsAndForms)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UpdateDelete)->Apply(setsAndForms)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FullBuild)->Apply(setsAndForms)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
