// Classification benchmarks over 485 generated rules and 100,000 generated packets:
//   - one exact-key search in one field's list (five benchmarks, one per field);
//   - one packet classified by matchRule: five lookups and the intersection
//     (firstCommonRule: the AND word by word, stopped at the first common rule), no clock
//     and no output, under exact and under range matching, with the sets where the
//     experiment keeps them (each in its node) and where research runs do (one store, dense
//     or in blocks): the walk that a slowdown of the index or of the sets' store shows in;
//   - the intersection alone, over the five fields' hits of each packet found beforehand;
//   - the same packets classified by a plain linear scan over the rules, the classifier a
//     user would otherwise write: over the run's rule records, and over a packed copy.
// Each iteration takes the next packet of the trace, round and round, so the searches see
// the trace's mix of keys. items_per_second is searches (or packets) per second on one core.
#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bench_data.h"
#include "engine/walk_engine.h"
#include "index/rule_bits.h"
#include "rules/field.h"
#include "rules/rule.h"
#include "support/shortcuts.h"

using namespace skipclass;

namespace {

std::vector<PacketKeys> headerKeys(const bench::Workload& w) {
  std::vector<PacketKeys> keys;
  keys.reserve(w.packets.size());
  for (const packetHeaderbystamp& p : w.packets) {
    keys.push_back({p.srcIp, p.dstIp, p.srcPort, p.dstPort, p.protocol});
  }
  return keys;
}

// The data size of a benchmark; nodes 0 for a benchmark without an index.
void describe(benchmark::State& state, const bench::Workload& w, std::size_t nodes) {
  state.counters["rules"] = static_cast<double>(w.rules.size());
  state.counters["packets"] = static_cast<double>(w.packets.size());
  if (nodes != 0) state.counters["nodes"] = static_cast<double>(nodes);
  state.SetItemsProcessed(state.iterations());
}

void BM_SearchField(benchmark::State& state) {
  const Field f = kIpv4Fields[static_cast<std::size_t>(state.range(0))];
  const bench::Workload w = bench::makeWorkload();
  bench::BuiltIndex built(w);
  const std::vector<PacketKeys> packets = headerKeys(w);
  std::vector<std::uint32_t> keys;
  for (const PacketKeys& k : packets) keys.push_back(k[fieldPos(f)]);

  std::int64_t moves = 0;
  std::int64_t found = 0;
  std::size_t i = 0;
  std::int32_t counted = 0;
  for (auto _ : state) {
    const Skip_Node* node = built.index.search(f, keys[i], counted);
    benchmark::DoNotOptimize(node);
    found += node != nullptr;
    if (++i == keys.size()) {
      i = 0;
      moves += std::exchange(counted, 0);
    }
  }
  moves += counted;
  describe(state, w, built.index.list(f).size());
  const auto n = static_cast<double>(state.iterations());
  state.counters["moves/search"] = static_cast<double>(moves) / n;
  state.counters["found%"] = 100.0 * static_cast<double>(found) / n;
  state.SetLabel(std::string(info(f).name));
}
BENCHMARK(BM_SearchField)->DenseRange(0, kIpv4FieldCount - 1);

// Where the sets of BM_ClassifySkipLists lie, by its second argument.
struct SetPlace {
  const char* name;
  SetFill fill;
  SetForm form;
};
constexpr std::array<SetPlace, 3> kSetPlaces = {{{"nodes", SetFill::AtInsertion, SetForm::Dense},
                                                 {"dense", SetFill::AfterInsertion, SetForm::Dense},
                                                 {"blocks", SetFill::AfterInsertion, SetForm::Blocks}}};

void BM_ClassifySkipLists(benchmark::State& state) {
  const MatchMode mode = state.range(0) == 0 ? MatchMode::Exact : MatchMode::Range;
  const SetPlace& sets = kSetPlaces[static_cast<std::size_t>(state.range(1))];
  const bench::Workload w = bench::makeWorkload();
  bench::BuiltIndex built(w, sets.fill, sets.form);
  const std::vector<PacketKeys> packets = headerKeys(w);

  std::int64_t moves = 0;
  std::int64_t matched = 0;
  std::size_t i = 0;
  PacketMoves each{};
  for (auto _ : state) {
    const std::size_t rule = matchRule(built.index, packets[i], mode, &each);
    benchmark::DoNotOptimize(rule);
    matched += rule != RuleBits::npos;
    for (std::uint32_t m : each) moves += m;
    if (++i == packets.size()) i = 0;
  }
  describe(state, w, static_cast<std::size_t>(built.index.nodeCount()));
  const auto n = static_cast<double>(state.iterations());
  state.counters["moves/packet"] = static_cast<double>(moves) / n;
  state.counters["matched%"] = 100.0 * static_cast<double>(matched) / n;
  state.SetLabel(std::string(mode == MatchMode::Exact ? "exact" : "range") + ", sets in " +
                 sets.name);
}
BENCHMARK(BM_ClassifySkipLists)->ArgsProduct({{0, 1}, {0, 1, 2}});

// The intersection of a packet's five hits, looked up before the timing starts, so that
// only firstCommonRule is measured; rule% is where in the priority order the match lies.
void BM_Intersect(benchmark::State& state) {
  const bench::Workload w = bench::makeWorkload();
  bench::BuiltIndex built(w);
  std::vector<std::array<FieldHit, kFieldCount>> hits;
  for (const PacketKeys& keys : headerKeys(w)) {
    std::array<FieldHit, kFieldCount>& h = hits.emplace_back();
    for (Field f : kIpv4Fields)
      h[fieldPos(f)] = built.index.lookup(f, keys[fieldPos(f)], MatchMode::Exact);
  }

  const std::size_t words = built.index.words();
  std::int64_t matched = 0;
  double position = 0;
  std::size_t i = 0;
  for (auto _ : state) {
    const std::size_t rule = intersect(hits[i], words);
    benchmark::DoNotOptimize(rule);
    if (rule != RuleBits::npos) {
      ++matched;
      position += static_cast<double>(rule);
    }
    if (++i == hits.size()) i = 0;
  }
  describe(state, w, static_cast<std::size_t>(built.index.nodeCount()));
  state.counters["matched%"] =
      100.0 * static_cast<double>(matched) / static_cast<double>(state.iterations());
  if (matched != 0) {
    state.counters["rule%"] =
        100.0 * position / static_cast<double>(matched) / static_cast<double>(w.rules.size());
  }
}
BENCHMARK(BM_Intersect);

// The baseline: the first rule in priority order whose five ranges all hold the packet's
// values (ranges inclusive), read straight from the run's rule records, as a user of the
// program would write it.
std::size_t linearScan(const RuleList& rules, const PacketKeys& keys) {
  for (std::size_t j = 0; j < rules.size(); ++j) {
    const Rule& r = rules[j];
    if (r.range(Field::SrcIp).contains(keys[0]) && r.range(Field::DstIp).contains(keys[1]) &&
        r.range(Field::SrcPort).contains(keys[2]) && r.range(Field::DstPort).contains(keys[3]) &&
        r.range(Field::Protocol).contains(keys[4])) {
      return j;
    }
  }
  return RuleBits::npos;
}

// The same scan over a packed copy of the ranges (40 bytes a rule instead of the 56-byte
// record with its prefix lengths and file position): a tuned baseline.
struct PackedRule {
  std::array<KeyRange, kFieldCount> fields;
};

std::size_t linearScanPacked(const std::vector<PackedRule>& rules, const PacketKeys& keys) {
  for (std::size_t j = 0; j < rules.size(); ++j) {
    const PackedRule& r = rules[j];
    if (r.fields[0].contains(keys[0]) && r.fields[1].contains(keys[1]) &&
        r.fields[2].contains(keys[2]) && r.fields[3].contains(keys[3]) &&
        r.fields[4].contains(keys[4])) {
      return j;
    }
  }
  return RuleBits::npos;
}

template <class Scan>
void runScan(benchmark::State& state, const bench::Workload& w, Scan&& scan) {
  const std::vector<PacketKeys> packets = headerKeys(w);
  std::int64_t matched = 0;
  std::size_t i = 0;
  for (auto _ : state) {
    const std::size_t rule = scan(packets[i]);
    benchmark::DoNotOptimize(rule);
    matched += rule != RuleBits::npos;
    if (++i == packets.size()) i = 0;
  }
  describe(state, w, 0);
  state.counters["matched%"] =
      100.0 * static_cast<double>(matched) / static_cast<double>(state.iterations());
}

void BM_ClassifyLinearScan(benchmark::State& state) {
  const bench::Workload w = bench::makeWorkload();
  runScan(state, w, [&w](const PacketKeys& k) { return linearScan(w.rules, k); });
}
BENCHMARK(BM_ClassifyLinearScan);

void BM_ClassifyLinearScanPacked(benchmark::State& state) {
  const bench::Workload w = bench::makeWorkload();
  std::vector<PackedRule> rules;
  for (const Rule& rule : w.rules) rules.push_back({rule.field});
  runScan(state, w, [&rules](const PacketKeys& k) { return linearScanPacked(rules, k); });
}
BENCHMARK(BM_ClassifyLinearScanPacked);

}  // namespace
