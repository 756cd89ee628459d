// The classifiers of a research run side by side, on one rule set and one trace:
//   BM_Walk        a timed pass of the walk engine: matchRule on each packet in turn;
//   BM_Batch       a timed pass of the batch engine (BatchEngine::classify);
//   BM_LinearScan  a plain first-match scan over the rules packed five ranges each;
//   BM_BuildIndex  building the index as a research run does;
//   BM_BuildImage  laying down the batch engine's image of the built index.
// Each classification iteration is one pass over every packet; ns_per_packet is its time
// over the packets, items_per_second packets per second, on one core. The last pass of each
// classifier is checked against a linear first-match scan made once beside the data; a
// classifier that answers any packet differently is reported as an error, without figures.
//
// The data is read with the program's own readers and ClassBench semantics (file order,
// range matching, protocol masks), the index built as a research run builds it, with the
// run's level draws (seed 1) and its rule sets in one store that the walk and the batch image
// share (SKIPCLASS_BENCH_SETS=dense, the default, or blocks), so that index_bytes and
// image_bytes count what the run's index.bytes and index.image_bytes count:
//   SKIPCLASS_BENCH_RULES=FILE SKIPCLASS_BENCH_TRACE=FILE   these two files: an IPv4 set, or an
//   IPv6 set (the family of its first rule line) with its IPv6 trace, indexed as a research
//   run indexes it (eleven fields, the address words) and checked against the scan of its
//   rules as written, each address one 128-bit value;
//   otherwise a generated workload (tools/workload.h, seed 7) of SKIPCLASS_BENCH_GEN_RULES
//   rules (default 485) and SKIPCLASS_BENCH_GEN_PACKETS packets (default 100000).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "driver/phases.h"
#include "engine/batch_engine.h"
#include "engine/linear_scan.h"
#include "engine/walk_engine.h"
#include "index/level_source.h"
#include "index/skip_list.h"
#include "input/rule_reader.h"
#include "input/trace6_reader.h"
#include "input/trace_reader.h"
#include "support/test_index.h"
#include "workload.h"

using namespace skipclass;

namespace {

std::size_t envNumber(const char* name, std::size_t fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::stoull(v) : fallback;
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "batch_bench: can not open " << path << "\n";
    std::exit(1);
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The first rule in file order whose ranges hold the packet in each of the index's fields,
// over the ranges packed one rule after the other.
struct PackedRule {
  std::array<KeyRange, kFieldCount> field;
};

std::uint32_t linearFirstMatch(const std::vector<PackedRule>& rules, const PacketKeys& k) {
  for (std::size_t j = 0; j < rules.size(); ++j) {
    const PackedRule& r = rules[j];
    if (r.field[0].contains(k[0]) && r.field[1].contains(k[1]) && r.field[2].contains(k[2]) &&
        r.field[3].contains(k[3]) && r.field[4].contains(k[4])) {
      return static_cast<std::uint32_t>(j);
    }
  }
  return kNoRule;
}

// The same over an IPv6 index's eleven fields (the address words).
std::uint32_t linearFirstMatch6(const std::vector<PackedRule>& rules, const PacketKeys& k) {
  for (std::size_t j = 0; j < rules.size(); ++j) {
    const PackedRule& r = rules[j];
    bool all = true;
    for (std::size_t f = 0; f < kIpv6FieldCount && all; ++f) all = r.field[f].contains(k[f]);
    if (all) return static_cast<std::uint32_t>(j);
  }
  return kNoRule;
}

struct Data {
  RuleList rules;
  std::vector<PacketKeys> packets;
  std::string source;
  std::size_t fields = kIpv4FieldCount;  // the index's: kIpv6FieldCount for an IPv6 set
  std::vector<PackedRule> packed;       // the rules for the linear scan
  // The answer of a scan for each packet: of the five fields, or of an IPv6 set's rules as
  // written (each address one 128-bit value, WideScan), so that the word split is checked too.
  std::vector<std::uint32_t> expected;
};

// An IPv6 set: its rules as the index holds them, the packets' keys, and the answers of the
// scan of whole addresses.
void readIpv6(Data& out, RuleLines&& lines, const std::string& traceText) {
  std::vector<WideRule> wide;
  for (const Rule6& six : lines.ipv6) {
    const WideRule w = wideRule(six);
    wide.push_back(w);
  }
  out.rules = indexRules(std::move(lines));
  out.fields = kIpv6FieldCount;
  std::vector<WidePacket> packets;
  std::istringstream traceIn(traceText);
  readTrace6(traceIn, "trace", TraceLabels{std::nullopt, out.rules.size()},
             static_cast<std::size_t>(-1), [&](const Packet6& p) {
               out.packets.push_back(packetKeys(p));
               packets.push_back({{p.src, p.dst}, p.srcPort, p.dstPort, p.protocol});
             });
  const WideScan scan(wide, out.rules, MatchMode::Range);
  for (std::size_t i = 0; i < packets.size(); ++i) {
    out.expected.push_back(ruleNumber(scan.firstMatch(packets[i], out.packets[i])));
  }
}

const Data& data() {
  static const Data d = [] {
    Data out;
    std::string ruleText, traceText;
    const char* rulesFile = std::getenv("SKIPCLASS_BENCH_RULES");
    const char* traceFile = std::getenv("SKIPCLASS_BENCH_TRACE");
    if (rulesFile != nullptr && traceFile != nullptr) {
      ruleText = readAll(rulesFile);
      traceText = readAll(traceFile);
      out.source = std::string(rulesFile) + ", " + traceFile;
    } else {
      const std::size_t rules = envNumber("SKIPCLASS_BENCH_GEN_RULES", 485);
      const std::size_t packets = envNumber("SKIPCLASS_BENCH_GEN_PACKETS", 100000);
      workload::Texts t = workload::generate(rules, packets, 7);
      ruleText = std::move(t.rules);
      traceText = std::move(t.trace);
      out.source = "generated, seed 7";
    }
    std::istringstream ruleIn(ruleText);
    const RuleFormat format{RuleFileForm::Lines, ProtocolReading::Mask,
                            static_cast<std::size_t>(-1), AddressFamily::Auto};
    RuleLines lines = readRuleLines(ruleIn, "rules", format);
    if (lines.family == AddressFamily::Ipv6) {
      readIpv6(out, std::move(lines), traceText);
      for (const Rule& r : out.rules) out.packed.push_back({r.field});
      return out;
    }
    out.rules = indexRules(std::move(lines));
    std::istringstream traceIn(traceText);
    const TraceData trace =
        readTraceFile(traceIn, "trace", TraceForm::Lines, std::nullopt,
                      static_cast<std::size_t>(-1), TraceLabels{std::nullopt, out.rules.size()});
    for (const packetHeaderbystamp& p : trace.packets) {
      out.packets.push_back({p.srcIp, p.dstIp, p.srcPort, p.dstPort, p.protocol});
    }
    for (const Rule& r : out.rules) out.packed.push_back({r.field});
    for (const PacketKeys& k : out.packets) out.expected.push_back(linearFirstMatch(out.packed, k));
    return out;
  }();
  return d;
}

// The form of the rule sets: SKIPCLASS_BENCH_SETS, dense (the default) or blocks.
SetForm setForm() {
  const char* v = std::getenv("SKIPCLASS_BENCH_SETS");
  if (v == nullptr || *v == '\0' || std::string(v) == "dense") return SetForm::Dense;
  if (std::string(v) == "blocks") return SetForm::Blocks;
  std::cerr << "batch_bench: SKIPCLASS_BENCH_SETS is dense or blocks, not " << v << "\n";
  std::exit(1);
}

// The index of a research run over `rules`: the insertions, then the sets in one sweep into
// the store that the walk and the batch image both read.
struct Index : TestIndex {
  explicit Index(const Data& d)
      : TestIndex(d.rules, IndexForm().withSets(setForm()).withFields(d.fields)) {}
};

void describe(benchmark::State& state, const Data& d, std::uint64_t matched) {
  const auto packets = static_cast<double>(d.packets.size());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(d.packets.size()));
  state.counters["rules"] = static_cast<double>(d.rules.size());
  state.counters["packets"] = packets;
  state.counters["ns_per_packet"] =
      benchmark::Counter(packets * static_cast<double>(state.iterations()) * 1e-9,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  if (state.iterations() != 0) {
    state.counters["matched%"] =
        100.0 * static_cast<double>(matched) / (packets * static_cast<double>(state.iterations()));
  }
}

// Marks the benchmark failed when any answer of its last pass is not the linear scan's, so
// that a figure is never reported for a classifier that answered wrongly.
void checkAnswers(benchmark::State& state, const Data& d,
                  const std::vector<std::uint32_t>& answers) {
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < answers.size(); ++i) wrong += answers[i] != d.expected[i];
  if (wrong != 0) {
    const std::string text = std::to_string(wrong) + " answers differ from the linear scan";
    state.SkipWithError(text.c_str());
  }
}

std::uint64_t countMatched(const std::vector<std::uint32_t>& answers) {
  std::uint64_t m = 0;
  for (std::uint32_t a : answers) m += a != kNoRule;
  return m;
}

void BM_Walk(benchmark::State& state) {
  const Data& d = data();
  Index built(d);
  const Skip_List& index = built.index;
  const WalkEngine walk(index, MatchMode::Range);
  std::vector<RuleNumber> answers(d.packets.size(), kNoRule);
  std::uint64_t matched = 0;
  for (auto _ : state) {
    walk.classify(d.packets, answers);
    benchmark::DoNotOptimize(answers.data());
    matched += countMatched(answers);
  }
  checkAnswers(state, d, answers);
  describe(state, d, matched);
  state.counters["index_bytes"] = static_cast<double>(index.bytes());
}
BENCHMARK(BM_Walk)->Unit(benchmark::kMillisecond);

// What the batch engine's schedule makes of this workload, from the moves of every search
// (counted once, outside the timed passes):
//   moves_per_packet   forward moves of the five searches;
//   steps_per_packet   lane-steps the searches need at least (a search of m moves takes
//                      m steps, the step onto its last node seeing that it ends there; a
//                      search of no moves one, which passes no level);
//   block_lane_steps   lane-steps the block schedule runs: the engine's lanes (12, or 24
//                      for a large image) walk the searches of BatchEngine::kLanePackets
//                      packets each back to back,
//                      and a block takes as many steps as its busiest lane (a model of the
//                      engine's schedule, the same lanes and blocks);
//   occupancy%         the first over the second;
//   and_words          words each of the ten sets the AND reads (it stops at the word of
//                      the first common rule; all of them when none).
void describeShape(benchmark::State& state, const Data& d, const BatchEngine& batch) {
  const std::size_t modelLanes = batch.lanes();
  const std::size_t block = modelLanes * BatchEngine::kLanePackets;
  const std::size_t n = d.packets.size();
  std::vector<std::uint32_t> answers(n);
  std::vector<PacketMoves> moves(n);
  const std::uint64_t total = batch.classify(d.packets, answers, moves);
  const std::size_t words = (d.rules.size() + 63) / 64;
  double steps = 0, laneSteps = 0, andWords = 0;
  std::array<double, kFieldCount> fieldMoves{};
  for (std::size_t base = 0; base < n; base += block) {
    const std::size_t count = std::min(block, n - base);
    const std::size_t per = (count + modelLanes - 1) / modelLanes;
    std::size_t busiest = 0;
    for (std::size_t g = 0; g < modelLanes; ++g) {
      std::size_t load = 0;
      for (std::size_t p = g * per; p < std::min(count, (g + 1) * per); ++p) {
        for (std::size_t f = 0; f < d.fields; ++f) {
          load += std::max<std::size_t>(moves[base + p][f], 1);
          fieldMoves[f] += moves[base + p][f];
        }
      }
      steps += static_cast<double>(load);
      busiest = std::max(busiest, load);
    }
    laneSteps += static_cast<double>(busiest * modelLanes);
  }
  for (std::uint32_t a : answers) andWords += a == kNoRule ? words : a / 64 + 1;
  const auto packets = static_cast<double>(n);
  state.counters["moves_per_packet"] = static_cast<double>(total) / packets;
  for (std::size_t f = 0; f < d.fields; ++f) {
    // The five fields by their letters, as the measured tables name them (an IPv6 address's
    // first word by its address's); any further one by its key.
    const std::string name = f < 5 ? std::string(1, "sdSDp"[f]) : std::string(kFieldTable[f].key);
    state.counters["moves_" + name] = fieldMoves[f] / packets;
  }
  state.counters["steps_per_packet"] = steps / packets;
  state.counters["block_lane_steps"] = laneSteps / packets;
  state.counters["occupancy%"] = 100.0 * steps / laneSteps;
  state.counters["and_words"] = andWords / packets;
  state.counters["set_words"] = static_cast<double>(words);
  state.counters["lanes"] = static_cast<double>(modelLanes);
}

void BM_Batch(benchmark::State& state) {
  const Data& d = data();
  // 1: the assembly, 0: the portable code (bench/peers.sh picks one of these two), 2: the
  // assembly's intrinsic form, the reference it is measured against.
  const BatchKernel kernel = state.range(0) == 1   ? BatchKernel::Avx512
                             : state.range(0) == 2 ? BatchKernel::Intrinsic
                                                   : BatchKernel::Portable;
  if (!BatchEngine::supported(kernel)) {
    state.SkipWithError("this build or processor has no AVX-512 code");
    return;
  }
  Index built(d);
  const BatchEngine batch(built.index, MatchMode::Range, kernel);
  std::vector<std::uint32_t> answers(d.packets.size(), kNoRule);
  std::uint64_t matched = 0;
  for (auto _ : state) {
    batch.classify(d.packets, answers);
    benchmark::DoNotOptimize(answers.data());
    matched += countMatched(answers);
  }
  checkAnswers(state, d, answers);
  describe(state, d, matched);
  describeShape(state, d, batch);
  state.counters["image_bytes"] = static_cast<double>(batch.bytes());
  state.counters["lane_steps_per_packet"] =
      static_cast<double>(batch.lastRun().laneSteps()) / static_cast<double>(d.packets.size());
  state.SetLabel(std::string(BatchEngine::kernelName(batch.lastRun().kernel)));
}
BENCHMARK(BM_Batch)->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_LinearScan(benchmark::State& state) {
  const Data& d = data();
  const std::vector<PackedRule>& rules = d.packed;
  std::vector<std::uint32_t> answers(d.packets.size(), kNoRule);
  std::uint64_t matched = 0;
  const bool six = d.fields > kIpv4FieldCount;
  for (auto _ : state) {
    for (std::size_t i = 0; i < d.packets.size(); ++i)
      answers[i] = six ? linearFirstMatch6(rules, d.packets[i]) : linearFirstMatch(rules, d.packets[i]);
    benchmark::DoNotOptimize(answers.data());
    matched += countMatched(answers);
  }
  checkAnswers(state, d, answers);
  describe(state, d, matched);
}
BENCHMARK(BM_LinearScan)->Unit(benchmark::kMillisecond);

void BM_BuildIndex(benchmark::State& state) {
  const Data& d = data();
  for (auto _ : state) {
    Index built(d);
    benchmark::DoNotOptimize(built.index.nodeCount());
  }
  state.counters["rules"] = static_cast<double>(d.rules.size());
}
BENCHMARK(BM_BuildIndex)->Unit(benchmark::kMillisecond);

void BM_BuildImage(benchmark::State& state) {
  const Data& d = data();
  Index built(d);
  for (auto _ : state) {
    const BatchEngine batch(built.index, MatchMode::Range);
    benchmark::DoNotOptimize(batch.bytes());
  }
  state.counters["rules"] = static_cast<double>(d.rules.size());
  state.counters["nodes"] = static_cast<double>(built.index.nodeCount());
}
BENCHMARK(BM_BuildImage)->Unit(benchmark::kMillisecond);

}  // namespace
