// Rule updates in research runs (--updates, --update-rules, --update-every).
//
// The phase on its own, with scripted clocks: each update's time is the interval of its own
// readings and the interleaved pass's packets those of theirs, so a reading moved across an
// update, or an update's work moved out of its window, changes a figure the test knows.
// Whole runs in memory: the figures add up (kinds, rules present, nodes), the index figures
// stay those of the built index, a wrong walk between or after the updates is caught by
// --verify (status 3) and named on standard error, and bad options or files are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "../tools/workload.h"
#include "driver/options.h"
#include "driver/phases.h"
#include "driver/run.h"
#include "engine/engine.h"
#include "engine/linear_scan.h"
#include "index/index_updater.h"
#include "index/update_plan.h"
#include "rules/run_fault.h"
#include "input/rule_reader.h"
#include "support/fake_clock.h"
#include "support/memory_files.h"

namespace skipclass {
namespace {

// A clock whose readings are given in advance, in nanoseconds; reading past the end is a
// test error.
class ScriptedClock final : public Clock {
 public:
  explicit ScriptedClock(std::vector<std::int64_t> readings)
      : readings_(readings.begin(), readings.end()) {}
  std::int64_t now() override {
    if (readings_.empty()) throw std::logic_error("ScriptedClock: no readings left");
    const std::int64_t v = readings_.front();
    readings_.pop_front();
    return v;
  }
  std::int64_t ticksPerSecond() const override { return 1'000'000'000; }
  std::size_t left() const { return readings_.size(); }

 private:
  std::deque<std::int64_t> readings_;
};

RuleList readLines(const std::string& text) {
  std::istringstream in(text);
  RuleFormat format;
  format.form = RuleFileForm::Lines;
  format.protocol = ProtocolReading::Mask;
  format.maxRules = 1000000;
  return readRules(in, "rules", format);
}

// The generator's rules and trace, split: the first `base` rules are the rule file, the
// rest the update file.
struct Workload {
  std::string rules, added, trace;
};
Workload workloadOf(std::size_t total, std::size_t base, std::size_t packets, std::uint64_t seed,
                    bool labels = false) {
  const workload::Texts t = workload::generate(total, packets, seed);
  Workload w;
  std::istringstream lines(t.rules);
  std::string line;
  for (std::size_t n = 0; std::getline(lines, line); ++n)
    (n < base ? w.rules : w.added) += line + "\n";
  // Five columns, no labels: the labels name rules of both files, which a run without the
  // update file refuses.
  std::istringstream traceLines(t.trace);
  for (std::string l; std::getline(traceLines, l);) {
    std::istringstream v(l);
    std::string cell, five;
    for (int c = 0; c < (labels ? 7 : 5) && v >> cell; ++c) five += (c == 0 ? "" : "\t") + cell;
    w.trace += five + "\n";
  }
  return w;
}

// ---- The phase, with scripted clocks --------------------------------------------------------

struct PhaseRun {
  RuleList rules, added;
  Packets packets;
  UpdateOutcome outcome;
  std::string console, errors;
};

// Builds the index of `w`'s rules as a research run does and applies the updates of
// `args` (a research run's options) with the cycle clock `cycles`.
PhaseRun runPhase(const Workload& w, std::vector<const char*> args, Clock& cycles,
                  const EngineMaker& maker = makeEngine,
                  const std::function<void(const Skip_List&)>& onBuilt = {}) {
  args.insert(args.begin(), "skipclass");
  const CommandLine line = parseCommandLine(static_cast<int>(args.size()), args.data());
  MemoryFiles files;
  files.setInput("added.rules", w.added);
  std::ostringstream console, errors;
  const TextWriter writer(false);
  FakeClock wall;
  const RunContext run{line.config, files, console, errors, Clocks{wall, wall, cycles}, writer};
  PhaseRun r;
  r.rules = readLines(w.rules);
  r.added = loadAddedRules(run, r.rules.size());
  BuiltIndex built;
  built.draws = std::make_unique<CrtRandom>(line.config.seed);
  built.index = std::make_unique<Skip_List>(r.rules, *built.draws, r.rules.size() + r.added.size(),
                                            line.config.setFill);
  built.index->build();
  std::istringstream trace(w.trace);
  for (std::string l; std::getline(trace, l);) {
    std::istringstream v(l);
    PacketKeys k{};
    for (auto& x : k) v >> x;
    r.packets.keys.push_back(k);
  }
  if (onBuilt) onBuilt(*built.index);
  r.outcome = applyUpdates(run, r.rules, r.added, built, r.packets, maker);
  r.console = console.str();
  r.errors = errors.str();
  return r;
}

// The index a research run builds for updates keeps room for every set they may add: however
// many rules of the update file go in (and file rules out and in again), the store never
// moves, as moving it would copy every set inside one update.
TEST(UpdatePhase, TheBuiltStoreHasRoomForEverySetTheUpdatesAdd) {
  const Workload w = workloadOf(600, 300, 10, 5);
  const std::vector<const char*> args = {"skipclass", "--updates",     "1",    "--sets",
                                         "dense",     "--update-rules", "added.rules"};
  const CommandLine line = parseCommandLine(static_cast<int>(args.size()), args.data());
  MemoryFiles files;
  files.setInput("added.rules", w.added);
  files.setInput(line.config.rulesFile, w.rules);
  std::ostringstream console, errors;
  const TextWriter writer(false);
  FakeClock wall;
  const RunContext run{line.config, files, console, errors, Clocks{wall, wall, wall}, writer};
  const RuleList rules = readLines(w.rules);
  const RuleList added = loadAddedRules(run, rules.size());
  RunOutputs outputs = openOutputs(run);
  BuiltIndex built = buildIndex(run, rules, outputs, added);
  RuleList all = rules;
  all.insert(all.end(), added.begin(), added.end());
  IndexUpdater updater(*built.index, all, rules.size());
  const DenseSets& sets = *asDense(built.index->ruleSets());
  const std::uint64_t* const store = sets.setWords(0);
  for (std::size_t j = rules.size(); j < all.size(); ++j) updater.insertRule(j);
  for (std::size_t j = 0; j < rules.size(); j += 2) updater.deleteRule(j);
  for (std::size_t j = 0; j < rules.size(); j += 2) updater.insertRule(j);
  EXPECT_EQ(sets.setWords(0), store);
  EXPECT_TRUE(sets.checkInvariants());
}

// A cycle clock one tick a reading that a test can also move on.
class SteppedClock final : public Clock {
 public:
  std::int64_t now() override { return t_++; }
  std::int64_t ticksPerSecond() const override { return 1'000'000'000; }
  void advance(std::int64_t ns) { t_ += ns; }

 private:
  std::int64_t t_ = 0;
};

// An engine whose following of an update takes `ns` of the clock, whatever it does there.
class SlowFollower final : public Engine {
 public:
  SlowFollower(std::unique_ptr<Engine> real, SteppedClock& clock, std::int64_t ns)
      : real_(std::move(real)), clock_(clock), ns_(ns) {}
  std::uint64_t classify(std::span<const PacketKeys> packets, std::span<RuleNumber> answers,
                         std::span<PacketMoves> moves) const override {
    return real_->classify(packets, answers, moves);
  }
  EngineKind kind() const override { return real_->kind(); }
  bool follow(const UpdateCost& cost) override {
    clock_.advance(ns_);
    return real_->follow(cost);
  }

 private:
  std::unique_ptr<Engine> real_;
  SteppedClock& clock_;
  std::int64_t ns_;
};

// With --engine batch the interleaved pass classifies with the batch engine, its image
// following each update (the lists that changed laid down again, or the image made anew)
// inside that update's window: each following moves the clock on by far more than any update
// or packet takes, so every update took that long, and the packets' time holds none of it.
// --verify checks every answer given between the updates against a linear scan.
TEST(UpdatePhase, TheBatchImageFollowsEachUpdateInsideItsWindow) {
  constexpr std::int64_t kFollowNs = 5'000'000;
  for (const char* sets : {"dense", "blocks"}) {
    SCOPED_TRACE(sets);
    const Workload w = workloadOf(400, 300, 200, 12);
    SteppedClock cycles;
    const EngineMaker maker = [&](EngineKind k, const Skip_List& index, const RuleList& rules,
                                  MatchMode mode, KernelChoice kernel) -> std::unique_ptr<Engine> {
      return std::make_unique<SlowFollower>(makeEngine(k, index, rules, mode, kernel), cycles,
                                            kFollowNs);
    };
    const PhaseRun r = runPhase(w,
                                {"--updates", "300", "--update-every", "7", "--engine", "batch",
                                 "--verify", "--sets", sets, "--update-rules", "added.rules"},
                                cycles, maker);
    EXPECT_EQ(r.outcome.disagreements, 0U) << r.errors;
    const UpdateMetrics& m = r.outcome.metrics;
    ASSERT_TRUE(m.verifiedPackets.has_value());
    EXPECT_EQ(*m.verifiedPackets, 300U * 7 + 200);
    std::uint64_t slow = 0;
    for (const Distribution* d : {&m.insertNs, &m.deleteNs}) {
      for (const auto& [ns, count] : d->histogram) {
        if (ns >= static_cast<std::uint64_t>(kFollowNs)) slow += count;
      }
    }
    EXPECT_EQ(slow, 300U);
    EXPECT_GT(m.nodesCreated + m.nodesRemoved, 0U);
    EXPECT_LT(m.interleavedNsPerPacket * static_cast<double>(m.interleavedPackets),
              static_cast<double>(kFollowNs));
  }
}

// Readings 0, 1000, 1000 + 2000, ...: interval i (from 0) lasts (i + 1) x 1000 ns, so each
// interval names its place in the sequence.
std::vector<std::int64_t> risingIntervals(std::size_t readings) {
  std::vector<std::int64_t> v{0};
  for (std::size_t i = 1; i < readings; ++i)
    v.push_back(v.back() + static_cast<std::int64_t>(i) * 1000);
  return v;
}

TEST(UpdatePhase, EachUpdateIsTimedByItsOwnReadings) {
  const Workload w = workloadOf(60, 40, 20, 3);
  const std::size_t n = 9;
  ScriptedClock cycles(risingIntervals(n + 1));  // one reading before the first, one after each
  const PhaseRun r = runPhase(w, {"--updates", "9", "--update-rules", "added.rules"}, cycles);
  EXPECT_EQ(cycles.left(), 0U);
  // Update u lasted (u + 1) x 1000 ns; the plan says which were inserts.
  UpdatePlan plan(r.rules.size() + r.added.size(), r.rules.size(), 1);
  std::vector<std::uint32_t> inserts, deletes;
  for (std::size_t u = 0; u < n; ++u) {
    (plan.next().kind == UpdateKind::Insert ? inserts : deletes)
        .push_back(static_cast<std::uint32_t>((u + 1) * 1000));
  }
  const UpdateMetrics& m = r.outcome.metrics;
  ASSERT_EQ(m.inserts, inserts.size());
  ASSERT_EQ(m.deletes, deletes.size());
  ASSERT_FALSE(inserts.empty());
  ASSERT_FALSE(deletes.empty());
  EXPECT_EQ(m.insertNs.max, inserts.back());
  EXPECT_EQ(m.deleteNs.max, deletes.back());
  EXPECT_EQ(m.insertNs.p50, distributionOf(inserts).p50);
  EXPECT_EQ(m.deleteNs.p50, distributionOf(deletes).p50);
  EXPECT_EQ(deletes.front(), 1000U) << "the first update is a delete";
  EXPECT_FALSE(m.every.has_value());
}

TEST(UpdatePhase, TheInterleavedPassTimesPacketsApartFromUpdates) {
  // 3 updates, 4 packets between two, over a trace of 5 packets (read again from its
  // start). Readings: one at the start, one after the yardstick's calls (the same 12 packets
  // with no update between), then per update one after its packets and one after the update.
  const Workload w = workloadOf(30, 20, 5, 4);
  ScriptedClock cycles(risingIntervals(2 + 2 * 3));
  const PhaseRun r = runPhase(
      w, {"--updates", "3", "--update-every", "4", "--update-rules", "added.rules"}, cycles);
  EXPECT_EQ(cycles.left(), 0U);
  const UpdateMetrics& m = r.outcome.metrics;
  ASSERT_TRUE(m.every.has_value());
  EXPECT_EQ(*m.every, 4U);
  EXPECT_EQ(m.interleavedPackets, 12U);
  // The yardstick in interval 0 (1000 ns over 12 packets); packets in intervals 1, 3, 5
  // (2000 + 4000 + 6000 ns over 12 packets); updates in 2, 4, 6.
  EXPECT_DOUBLE_EQ(m.interleavedCallsNsPerPacket, 1000.0 / 12.0);
  EXPECT_DOUBLE_EQ(m.interleavedNsPerPacket, 12000.0 / 12.0);
  UpdatePlan plan(r.rules.size() + r.added.size(), r.rules.size(), 1);
  std::vector<std::uint32_t> inserts, deletes;
  for (std::uint32_t ns : {3000U, 5000U, 7000U}) {
    (plan.next().kind == UpdateKind::Insert ? inserts : deletes).push_back(ns);
  }
  EXPECT_EQ(m.inserts, inserts.size());
  EXPECT_EQ(m.deletes, deletes.size());
  EXPECT_EQ(m.deleteNs.p50, distributionOf(deletes).p50);
  EXPECT_EQ(m.deleteNs.max, deletes.back());
  if (!inserts.empty()) {
    EXPECT_EQ(m.insertNs.max, inserts.back());
  }
}

// A clock that sees the work: every reading adds one tick, 1000 ticks for each packet the
// engines classified since the reading before, and 1,000,000 for each rule bit of the index
// that changed (set or cleared, the sets of new and freed nodes included). With it an
// update's time holds its own set writes and nothing else, and the packets' time their own
// classifications: work that falls into another window shows in the figures.
class WorkClock final : public Clock {
 public:
  std::int64_t now() override {
    const std::uint64_t packets = packets_;
    const std::int64_t bits = index_ ? bitsOf(*index_) : 0;
    ticks_ += 1 + 1000 * static_cast<std::int64_t>(packets - lastPackets_) +
              1'000'000 * std::abs(bits - lastBits_);
    lastPackets_ = packets;
    lastBits_ = bits;
    return ticks_;
  }
  std::int64_t ticksPerSecond() const override { return 1'000'000'000; }
  void watch(const Skip_List& index) {
    index_ = &index;
    lastBits_ = bitsOf(index);
  }
  void classified(std::size_t packets) { packets_ += packets; }

 private:
  static std::int64_t bitsOf(const Skip_List& index) {
    std::int64_t bits = 0;
    for (Field f : kIpv4Fields) {
      const FieldSkipList& list = index.list(f);
      for (const Skip_Node* x = list.head().link(0); x != &list.end(); x = x->link(0)) {
        const RuleBits set = index.setOf(f, *x);  // kept: words() views it
        for (std::uint64_t word : set.words()) bits += std::popcount(word);
      }
    }
    return bits;
  }

  const Skip_List* index_ = nullptr;
  std::int64_t ticks_ = 0;
  std::int64_t lastBits_ = 0;
  std::uint64_t packets_ = 0, lastPackets_ = 0;
};

// An engine that tells the clock how many packets it classified.
class CountedEngine final : public Engine {
 public:
  CountedEngine(std::unique_ptr<Engine> real, WorkClock& clock)
      : real_(std::move(real)), clock_(clock) {}
  std::uint64_t classify(std::span<const PacketKeys> packets, std::span<RuleNumber> answers,
                         std::span<PacketMoves> moves) const override {
    clock_.classified(packets.size());
    return real_->classify(packets, answers, moves);
  }
  EngineKind kind() const override { return real_->kind(); }
  bool follow(const UpdateCost& cost) override { return real_->follow(cost); }
  void prepareForUpdates() override { real_->prepareForUpdates(); }

 private:
  std::unique_ptr<Engine> real_;
  WorkClock& clock_;
};

TEST(UpdatePhase, UpdatesAndPacketsFallInTheirOwnWindows) {
  const Workload w = workloadOf(120, 80, 7, 12);
  for (const char* every : {"", "5"}) {
    SCOPED_TRACE(std::string("--update-every ") + every);
    WorkClock clock;
    const EngineMaker maker = [&](EngineKind k, const Skip_List& index, const RuleList& rules,
                                  MatchMode mode, KernelChoice kernel) -> std::unique_ptr<Engine> {
      return std::make_unique<CountedEngine>(makeEngine(k, index, rules, mode, kernel), clock);
    };
    std::vector<const char*> args = {"--updates",   "40",       "--update-rules",
                                     "added.rules", "--engine", "walk"};
    if (*every != 0) {
      args.push_back("--update-every");
      args.push_back(every);
    }
    const PhaseRun r =
        runPhase(w, args, clock, maker, [&](const Skip_List& index) { clock.watch(index); });
    const UpdateMetrics& m = r.outcome.metrics;
    ASSERT_GT(m.inserts, 0U);
    ASSERT_GT(m.deletes, 0U);
    // Every update writes at least one bit in each of the five fields, each a million ticks.
    EXPECT_GE(std::min(m.insertNs.histogram.front().first, m.deleteNs.histogram.front().first),
              5'000'000U);
    // And holds no packet: its ticks are whole millions, plus its one reading.
    for (const Distribution* d : {&m.insertNs, &m.deleteNs}) {
      EXPECT_EQ(d->max % 1'000'000, 1U);
      EXPECT_EQ(d->p50 % 1'000'000, 1U);
    }
    if (*every != 0) {
      // 200 packets at 1000 ticks each and one reading per five packets: no set write among them.
      EXPECT_EQ(m.interleavedPackets, 200U);
      EXPECT_NEAR(m.interleavedNsPerPacket, 1000.0 + 1.0 / 5.0, 1e-9);
      // The yardstick: the same 200 packets, with no update between their calls.
      EXPECT_NEAR(m.interleavedCallsNsPerPacket, 1000.0, 0.1);
    }
  }
}

TEST(UpdatePhase, VerifyChecksEveryInterleavedAnswerAndTheTraceAfterTheLastUpdate) {
  const Workload w = workloadOf(300, 200, 150, 5);
  FakeClock cycles;
  const PhaseRun r = runPhase(w,
                              {"--updates", "60", "--update-every", "7", "--update-rules",
                               "added.rules", "--verify", "--match", "range"},
                              cycles);
  const UpdateMetrics& m = r.outcome.metrics;
  ASSERT_TRUE(m.verifiedPackets.has_value());
  EXPECT_EQ(*m.verifiedPackets, 60U * 7U + 150U);
  EXPECT_EQ(r.outcome.disagreements, 0U) << r.errors;
  EXPECT_EQ(m.presentAtEnd, 200U + m.inserts - m.deletes);
  EXPECT_EQ(m.rulesAdded, 100U);
  // The update file's rules are numbered after the rule file's, as messages name them.
  ASSERT_EQ(r.added.size(), 100U);
  for (std::size_t k = 0; k < r.added.size(); ++k) EXPECT_EQ(r.added[k].filePosition, 200U + k);
  EXPECT_NE(r.console.find("verify: 0 disagreements with a linear scan over 570 packets classified "
                           "between and after the updates"),
            std::string::npos)
      << r.console;
}

// ---- Whole runs -----------------------------------------------------------------------------

struct RunResult {
  int status = 0;
  std::string console, errors;
  nlohmann::json metrics;
  std::string csv;
};

// A research run in memory over `w` (rules.txt, trace.txt, added.rules), metrics JSON and
// CSV on, with `args` added; `maker` makes its engines.
RunResult runWhole(const Workload& w, const std::vector<std::string>& args,
                   const EngineMaker& maker = makeEngine) {
  MemoryFiles files;
  files.setInput("rules.txt", w.rules);
  files.setInput("trace.txt", w.trace);
  files.setInput("added.rules", w.added);
  std::vector<std::string> all = {
      "skipclass", "--rules", "rules.txt",     "--trace", "trace.txt", "--quiet", "--no-reports",
      "--metrics", "m.json",  "--metrics-csv", "m.csv",   "--repeat",  "1"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<const char*> argv;
  for (const std::string& a : all) argv.push_back(a.c_str());
  RunResult r;
  std::ostringstream console, errors;
  try {
    const CommandLine line = parseCommandLine(static_cast<int>(argv.size()), argv.data());
    FakeClock clock;
    r.status =
        runConfigured(line.config, files, console, errors, Clocks{clock, clock, clock}, maker);
  } catch (const UsageError& e) {
    r.status = kStatusUsage;
    errors << e.what();
  }
  r.console = console.str();
  r.errors = errors.str();
  if (const auto json = files.output("m.json"); json && !json->empty())
    r.metrics = nlohmann::json::parse(*json);
  r.csv = files.appended("m.csv").value_or("");
  return r;
}

TEST(UpdateRun, FiguresAddUpAndTheIndexFiguresAreTheBuiltIndexs) {
  const Workload w = workloadOf(400, 300, 500, 9);
  const RunResult plain = runWhole(w, {});
  ASSERT_EQ(plain.status, 0) << plain.errors;
  EXPECT_FALSE(plain.metrics.contains("updates"));
  for (const char* engine : {"walk", "batch"}) {
    SCOPED_TRACE(engine);
    const RunResult r = runWhole(
        w, {"--updates", "500", "--update-rules", "added.rules", "--verify", "--engine", engine});
    ASSERT_EQ(r.status, 0) << r.errors;
    const auto& u = r.metrics["updates"];
    EXPECT_EQ(u["applied"], 500);
    EXPECT_EQ(u["inserts"].get<int>() + u["deletes"].get<int>(), 500);
    EXPECT_EQ(u["rules_added"], 100);
    EXPECT_EQ(u["present_at_end"].get<int>(),
              300 + u["inserts"].get<int>() - u["deletes"].get<int>());
    EXPECT_EQ(u["verify"]["disagreements"], 0);
    EXPECT_EQ(u["verify"]["packets"], 500);
    EXPECT_EQ(u["image_rebuild_ns"].is_null(), std::string(engine) == "walk");
    // The index's bytes after the updates beside a fresh build's, and the figures kept: one
    // packed entry an update at least.
    EXPECT_GT(u["index_bytes"].get<std::uint64_t>(), 0U);
    EXPECT_GT(u["fresh_index_bytes"].get<std::uint64_t>(), 0U);
    EXPECT_GE(u["figures_bytes"].get<std::uint64_t>(), 500U * 4);
    // The reports and the index figures describe the index the timed passes searched.
    EXPECT_EQ(r.metrics["index"]["nodes"], plain.metrics["index"]["nodes"]);
    EXPECT_EQ(r.metrics["index"]["bytes_charged"], plain.metrics["index"]["bytes_charged"]);
    EXPECT_EQ(r.metrics["options"]["updates"], 500);
    EXPECT_EQ(r.metrics["options"]["update_rules"], "added.rules");
    // One CSV row, its update columns filled.
    ASSERT_EQ(std::count(r.csv.begin(), r.csv.end(), '\n'), 2) << r.csv;
    const std::string row = r.csv.substr(r.csv.find('\n') + 1);
    // Every update column filled but the interleaved pass's two, which need --update-every.
    auto cells = [](const std::string& text) {
      std::vector<std::string> out(1);
      for (char ch : text.substr(0, text.find('\n'))) {
        if (ch == ',') {
          out.emplace_back();
        } else {
          out.back() += ch;
        }
      }
      return out;
    };
    const std::vector<std::string> names = cells(r.csv);
    const std::vector<std::string> values = cells(row);
    ASSERT_EQ(names.size(), values.size());
    auto value = [&](const std::string& name) {
      const auto at = std::find(names.begin(), names.end(), name);
      return at == names.end() ? std::string("?") : values[static_cast<std::size_t>(at - names.begin())];
    };
    std::size_t updateColumns = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i].rfind("updates.", 0) != 0) continue;
      ++updateColumns;
      // Empty: the interleaved pass's figures without --update-every, and the mean of wide
      // (or of narrow) updates where there were none.
      bool empty = names[i] == "updates.interleaved.ns_per_packet" ||
                   names[i] == "updates.plain.ns_per_packet" ||
                   names[i] == "updates.calls.ns_per_packet" ||
                   names[i] == "updates.interleaved.engine" || names[i] == "updates.plain.engine";
      if (names[i] == "updates.wide.ns_avg") empty = value("updates.wide.updates") == "0";
      if (names[i] == "updates.narrow.ns_avg") {
        empty = value("updates.wide.updates") ==
                std::to_string(std::stoull(value("updates.inserts")) +
                               std::stoull(value("updates.deletes")));
      }
      EXPECT_EQ(values[i].empty(), empty) << names[i] << " = " << values[i];
    }
    EXPECT_EQ(updateColumns, 32U);
  }
}

TEST(UpdateRun, BothSetFormsAndBothMatchModesAgreeWithTheScan) {
  const Workload w = workloadOf(300, 200, 300, 8);
  for (const char* sets : {"dense", "blocks"}) {
    for (const char* match : {"range", "exact"}) {
      SCOPED_TRACE(std::string(sets) + " " + match);
      const RunResult r =
          runWhole(w, {"--updates", "200", "--update-every", "3", "--update-rules", "added.rules",
                       "--verify", "--sets", sets, "--match", match});
      ASSERT_EQ(r.status, 0) << r.errors;
      EXPECT_EQ(r.metrics["updates"]["verify"]["disagreements"], 0);
      EXPECT_EQ(r.metrics["updates"]["verify"]["packets"], 200 * 3 + 300);
    }
  }
}

TEST(UpdateRun, TraceLabelsMayNameTheUpdateFilesRules) {
  // The generator labels each packet with the rule it was made from, of either file; the
  // timed passes' check counts a label of an absent rule as not matching.
  const Workload w = workloadOf(200, 100, 400, 13, true);
  const RunResult r = runWhole(
      w, {"--updates", "50", "--update-rules", "added.rules", "--verify", "--label-base", "0"});
  ASSERT_EQ(r.status, 0) << r.errors;
  const auto& v = r.metrics["verify"];
  EXPECT_EQ(v["label_first_match"].get<int>() + v["label_shadowed"].get<int>() +
                v["label_not_matching"].get<int>(),
            400);
  EXPECT_GT(v["label_not_matching"].get<int>(), 100) << "about half the packets name an added rule";
}

TEST(UpdateRun, TheSameSeedUpdatesTheSameRulesAndAnotherSeedOthers) {
  const Workload w = workloadOf(200, 150, 100, 2);
  auto shape = [&](const char* seed) {
    const RunResult r = runWhole(w, {"--updates", "300", "--update-rules", "added.rules", "--seed",
                                     seed, "--engine", "walk"});
    EXPECT_EQ(r.status, 0) << r.errors;
    const auto& u = r.metrics["updates"];
    return std::vector<std::int64_t>{u["inserts"], u["nodes_created"], u["nodes_removed"],
                                     u["present_at_end"]};
  };
  EXPECT_EQ(shape("4"), shape("4"));
  EXPECT_NE(shape("4"), shape("5"));
}

// The walk of the update phase answering wrongly for some packets: the engine the timed
// passes use stays right, the walk the updates are served by is wrong for every packet whose
// keys are in `wrong`.
class WrongWalk final : public Engine {
 public:
  WrongWalk(std::unique_ptr<Engine> real, std::set<PacketKeys> wrong)
      : real_(std::move(real)), wrong_(std::move(wrong)) {}
  std::uint64_t classify(std::span<const PacketKeys> packets, std::span<RuleNumber> answers,
                         std::span<PacketMoves> moves) const override {
    const std::uint64_t total = real_->classify(packets, answers, moves);
    for (std::size_t i = 0; i < packets.size(); ++i) {
      if (wrong_.contains(packets[i])) answers[i] = answers[i] == 7 ? 8 : 7;
    }
    return total;
  }
  EngineKind kind() const override { return real_->kind(); }
  bool follow(const UpdateCost& cost) override { return real_->follow(cost); }
  void prepareForUpdates() override { real_->prepareForUpdates(); }

 private:
  std::unique_ptr<Engine> real_;
  std::set<PacketKeys> wrong_;
};

TEST(UpdateRun, AWrongAnswerBetweenOrAfterTheUpdatesEndsWithStatusThree) {
  const Workload w = workloadOf(100, 80, 40, 6);
  std::vector<PacketKeys> trace;
  {
    std::istringstream in(w.trace);
    for (std::string l; std::getline(in, l);) {
      std::istringstream v(l);
      PacketKeys k{};
      for (auto& x : k) v >> x;
      trace.push_back(k);
    }
  }
  const std::set<PacketKeys> wrong = {trace[3]};
  // Only the update phase's engines are wrong: the timed passes make the first batch engine,
  // the update phase every later one.
  int made = 0;
  const EngineMaker maker = [&](EngineKind k, const Skip_List& index, const RuleList& rules,
                                MatchMode mode, KernelChoice kernel) -> std::unique_ptr<Engine> {
    std::unique_ptr<Engine> real = makeEngine(k, index, rules, mode, kernel);
    if (k == EngineKind::Batch && made++ == 0) return real;
    return std::make_unique<WrongWalk>(std::move(real), wrong);
  };
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::uint64_t disagreements;  // packet 4 once per reading of the trace, and once after
  };
  const Case cases[] = {
      {"after_the_updates", {"--updates", "10"}, 1},
      {"interleaved", {"--updates", "10", "--update-every", "20"}, 10 * 20 / 40 + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    made = 0;
    std::vector<std::string> args = c.args;
    for (const char* a : {"--update-rules", "added.rules", "--verify", "--engine", "batch"})
      args.push_back(a);
    const RunResult r = runWhole(w, args, maker);
    EXPECT_EQ(r.status, kStatusDisagreement) << r.errors;
    EXPECT_EQ(r.metrics["updates"]["verify"]["disagreements"], c.disagreements);
    EXPECT_EQ(r.metrics["verify"]["disagreements"], 0) << "the timed passes were right";
    EXPECT_NE(r.errors.find(", packet 4: the index gives rule "), std::string::npos) << r.errors;
    EXPECT_NE(r.errors.find("verify: after 10 updates, packet 4: "), std::string::npos) << r.errors;
  }
  // Without --verify nothing is checked: status 0.
  made = 0;
  const RunResult unchecked =
      runWhole(w, {"--updates", "10", "--update-rules", "added.rules", "--engine", "batch"}, maker);
  EXPECT_EQ(unchecked.status, 0) << unchecked.errors;
}

TEST(UpdateRun, BadOptionsAndFilesAreRefused) {
  Workload w = workloadOf(50, 40, 10, 1);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {"rules_without_updates", {"--update-rules", "added.rules"}, kStatusUsage, "--updates"},
      {"every_without_updates", {"--update-every", "3"}, kStatusUsage, "--updates"},
      {"no_updates", {"--updates", "0"}, kStatusUsage, "--updates"},
      {"not_a_number", {"--updates", "ten"}, kStatusUsage, "not an integer"},
      {"too_many", {"--updates", "100000001"}, kStatusUsage, "--updates"},
      {"every_zero", {"--updates", "3", "--update-every", "0"}, kStatusUsage, "--update-every"},
      {"update_rules_missing",
       {"--updates", "3", "--update-rules", "nope.rules"},
       kStatusBadInput,
       "nope.rules: can not open this input file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = runWhole(w, c.args);
    EXPECT_EQ(r.status, c.status) << r.errors;
    EXPECT_NE(r.errors.find(c.says), std::string::npos) << r.errors;
  }
  // The update file is an input: no output may name it.
  {
    const char* argv[] = {"skipclass", "--updates", "3",        "--update-rules",
                          "u.rules",   "--metrics", "./u.rules"};
    const CommandLine line = parseCommandLine(7, argv);
    EXPECT_THROW(checkOutputNames(line.config), UsageError);
  }
  w.added = "@1.2.3.4/32 0.0.0.0/0 0 : 65535 0 : 65535 0x06/0xFF\nnot a rule\n";
  const RunResult bad = runWhole(w, {"--updates", "3", "--update-rules", "added.rules"});
  EXPECT_EQ(bad.status, kStatusBadInput);
  EXPECT_NE(bad.errors.find("added.rules"), std::string::npos) << bad.errors;
  EXPECT_NE(bad.errors.find("line 2"), std::string::npos) << bad.errors;

  Workload empty = workloadOf(50, 40, 0, 1);
  const RunResult none = runWhole(empty, {"--updates", "3", "--update-every", "2"});
  EXPECT_EQ(none.status, kStatusBadInput);
  EXPECT_NE(none.errors.find("no packets to classify between the updates"), std::string::npos)
      << none.errors;
  // Without interleaving, updates need no packets.
  EXPECT_EQ(runWhole(empty, {"--updates", "3"}).status, 0);
}

}  // namespace
}  // namespace skipclass
