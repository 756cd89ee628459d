// Every engine against the one-at-a-time walk of the index's own lookups: for every packet
// the same rule, and for each of its five searches the same number of forward moves (the
// linear scan walks no lists: the same rules only), in both match modes, with every batch
// kernel this processor runs, over random indexes and packets and over the smallest ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "driver/options.h"
#include "engine/batch_image.h"
#include "engine/batch_engine.h"
#include "engine/engine.h"
#include "engine/linear_scan.h"
#include "engine/walk_engine.h"
#include "index/level_source.h"
#include "index/skip_list.h"
#include "index/trained_levels.h"
#include "input/rule_reader.h"
#include "rules/rule.h"
#include "support/fixed_draws.h"
#include "support/test_index.h"
#include "support/shortcuts.h"
#include "workload.h"

namespace skipclass {
namespace {

// An index built as a research run builds it: rule by rule, field by field, with the run's
// level draws (or those given), over rule sets as wide as the rules (at least one position).
// With `form`, the sets are filled after the insertions into a RuleSets of that form, as a
// research run fills them; without, each node holds its own.
struct Built {
  explicit Built(RuleList ruleList, std::uint32_t seed = 1,
                 std::optional<SetForm> form = std::nullopt, LevelScheme levels = {})
      : Built(std::move(ruleList), std::make_unique<CrtRandom>(seed), form, levels) {}
  Built(RuleList ruleList, std::unique_ptr<LevelDraws> levelDraws,
        std::optional<SetForm> form = std::nullopt, LevelScheme levels = {}, bool wide = false)
      : rules(std::move(ruleList)),
        built(rules, IndexForm().withSets(form).withLevels(levels).withWideApart(wide),
              std::move(levelDraws)),
        index(built.index) {}
  RuleList rules;
  TestIndex built;
  Skip_List& index;
};

// What the walk gives a packet: its rule (kNoRule for none) and each search's moves.
struct WalkResult {
  std::uint32_t rule = kNoRule;
  PacketMoves moves{};
};

WalkResult walk(const Skip_List& index, const PacketKeys& keys, MatchMode mode) {
  WalkResult r;
  std::array<FieldHit, kFieldCount> hits;
  for (Field f : kIpv4Fields) {
    hits[fieldPos(f)] = index.lookup(f, keys[fieldPos(f)], mode);
    r.moves[fieldPos(f)] = static_cast<std::uint32_t>(hits[fieldPos(f)].moves);
  }
  const std::size_t rule = intersect(hits, index.words());
  r.rule = ruleNumber(rule);
  return r;
}

// One engine under test: how to make it, and whether its moves are the walk's.
struct EngineCase {
  std::string name;
  std::function<std::unique_ptr<Engine>(const Built&, MatchMode)> make;
  bool walksTheLists = true;
};

// The walk engine, the batch engine in both image forms with every kernel this processor
// runs in both lane counts, the factory's batch engine and the linear scan.
std::vector<EngineCase> engines() {
  std::vector<EngineCase> all;
  all.push_back({"walk", [](const Built& b, MatchMode m) {
                   return std::make_unique<WalkEngine>(b.index, m);
                 }});
  for (const KernelRow& row : BatchEngine::kernelTable()) {
    const BatchKernel k = row.kernel;
    if (!BatchEngine::supported(k)) continue;
    for (BatchForm form : {BatchForm::Nodes, BatchForm::LevelRuns}) {
      for (std::size_t lanes : {BatchEngine::kLanes, BatchEngine::kWideLanes}) {
        all.push_back({"batch " + std::string(row.name) + ", " +
                           std::string(BatchEngine::formName(form)) + ", " +
                           std::to_string(lanes) + " lanes",
                       [k, lanes, form](const Built& b, MatchMode m) {
                         return std::make_unique<BatchEngine>(b.index, m, k, lanes, form);
                       }});
      }
    }
  }
  all.push_back({"factory's batch", [](const Built& b, MatchMode m) {
                   return makeEngine(EngineKind::Batch, b.index, b.rules, m);
                 }});
  all.push_back({"linear scan",
                 [](const Built& b, MatchMode m) {
                   return makeEngine(EngineKind::Scan, b.index, b.rules, m);
                 },
                 false});
  return all;
}

const char* modeName(MatchMode m) { return m == MatchMode::Range ? "range" : "exact"; }

// Checks every packet of `packets`, classified in one call, against the walk (over the
// index of `reference`, one whose nodes hold their sets, when given).
void expectSameAsWalk(Built& built, const std::vector<PacketKeys>& packets,
                      const Built* reference = nullptr) {
  const Skip_List& oracle = reference != nullptr ? reference->index : built.index;
  for (MatchMode mode : {MatchMode::Exact, MatchMode::Range}) {
    std::vector<WalkResult> expected;
    for (const PacketKeys& p : packets) expected.push_back(walk(oracle, p, mode));
    for (const EngineCase& engine : engines()) {
      SCOPED_TRACE(engine.name + ", " + modeName(mode) + ", " + std::to_string(packets.size()) +
                   " packets");
      const std::unique_ptr<Engine> batch = engine.make(built, mode);
      std::vector<RuleNumber> answers(packets.size(), 12345);
      std::vector<PacketMoves> moves(packets.size(), PacketMoves{9, 9, 9, 9, 9});
      const std::uint64_t total = batch->classify(packets, answers, moves);
      std::size_t wrong = 0;
      for (std::size_t i = 0; i < packets.size() && wrong < 5; ++i) {
        const PacketKeys& k = packets[i];
        const std::string values = std::to_string(k[0]) + " " + std::to_string(k[1]) + " " +
                                   std::to_string(k[2]) + " " + std::to_string(k[3]) + " " +
                                   std::to_string(k[4]);
        if (answers[i] != expected[i].rule) {
          ++wrong;
          ADD_FAILURE() << "packet " << i << " (" << values << "): engine's rule " << answers[i]
                        << ", walk rule " << expected[i].rule;
        }
        for (std::size_t f = 0; f < kIpv4FieldCount; ++f) {
          const std::uint32_t want = engine.walksTheLists ? expected[i].moves[f] : 0U;
          if (moves[i][f] != want) {
            ++wrong;
            ADD_FAILURE() << "packet " << i << " (" << values << "), field " << f
                          << ": engine's moves " << moves[i][f] << ", expected " << want;
          }
        }
      }
      // Without move records: the same answers and the same total of moves.
      std::uint64_t walked = 0;
      for (const WalkResult& w : expected) {
        for (std::uint32_t m : w.moves) walked += m;
      }
      if (!engine.walksTheLists) walked = 0;
      EXPECT_EQ(total, walked);
      std::vector<RuleNumber> again(packets.size(), 12345);
      EXPECT_EQ(batch->classify(packets, again), walked);
      EXPECT_EQ(again, answers);
    }
  }
}

constexpr std::uint32_t kTop = 4294967295U;

// A random rule: address prefixes (some /0, some host, some reaching 4294967295), port
// ranges, a protocol or any; now and then an arbitrary range in any field.
Rule randomRule(std::mt19937& rng, std::size_t position) {
  auto draw = [&rng](std::uint32_t lo, std::uint32_t hi) {
    return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng);
  };
  Rule r;
  r.filePosition = position;
  for (std::size_t f = 0; f < 2; ++f) {
    const std::uint32_t len = draw(0, 32);
    const std::uint32_t mask = len == 0 ? 0U : kTop << (32 - len);
    std::uint32_t addr = draw(0, kTop) & mask;
    if (draw(0, 9) == 0) addr = mask;  // the highest prefix, up to 4294967295
    r.field[f] = {addr, addr | ~mask};
  }
  for (std::size_t f = 2; f < 4; ++f) {
    const std::uint32_t kind = draw(0, 3);
    const std::uint32_t port = draw(0, 65535);
    if (kind == 0) r.field[f] = {0, 65535};
    if (kind == 1) r.field[f] = {port, port};
    if (kind >= 2)
      r.field[f] = {std::min(port, 65535U - 100), std::min(port, 65535U - 100) + draw(1, 100)};
  }
  r.field[4] = draw(0, 3) == 0 ? KeyRange{0, 255} : KeyRange{draw(0, 20), 0};
  r.field[4].hi = std::max(r.field[4].hi, r.field[4].lo);
  if (draw(0, 7) == 0) {
    const std::size_t f = draw(0, 4);
    const std::uint32_t a = draw(0, kTop), b = draw(0, kTop);
    r.field[f] = {std::min(a, b), std::max(a, b)};
  }
  r.srcPrefixLen = 0;
  r.dstPrefixLen = 0;
  return r;
}

// Packets whose values are rule end points, values inside a rule's range, values next to
// end points, values outside every rule, 0 and 4294967295, mixed field by field.
std::vector<PacketKeys> randomPackets(std::mt19937& rng, const RuleList& rules, std::size_t count) {
  auto draw = [&rng](std::uint64_t lo, std::uint64_t hi) {
    return std::uniform_int_distribution<std::uint64_t>(lo, hi)(rng);
  };
  auto outside = [&rules](std::size_t f, std::uint32_t v) {
    return std::none_of(rules.begin(), rules.end(),
                        [&](const Rule& r) { return r.field[f].contains(v); });
  };
  std::vector<PacketKeys> packets;
  for (std::size_t i = 0; i < count; ++i) {
    PacketKeys k{};
    const Rule* r = rules.empty() ? nullptr : &rules[draw(0, rules.size() - 1)];
    for (std::size_t f = 0; f < kIpv4FieldCount; ++f) {
      const std::uint64_t kind = draw(0, 9);
      const KeyRange range = r != nullptr ? r->field[f] : KeyRange{0, kTop};
      std::uint32_t v = 0;
      if (kind <= 3) {
        v = draw(0, 1) != 0 ? range.hi : range.lo;  // an end point
      } else if (kind <= 5) {
        v = static_cast<std::uint32_t>(draw(range.lo, range.hi));  // inside
      } else if (kind == 6) {
        v = static_cast<std::uint32_t>(draw(0, 1) != 0 ? std::uint64_t{range.hi} + 1
                                                       : std::uint64_t{range.lo} - 1);
      } else if (kind == 7) {
        v = static_cast<std::uint32_t>(draw(0, kTop));
        for (int tries = 0; tries < 20 && !outside(f, v); ++tries)
          v = static_cast<std::uint32_t>(draw(0, kTop));
      } else {
        v = kind == 8 ? 0U : kTop;
      }
      k[f] = v;
    }
    packets.push_back(k);
  }
  return packets;
}

TEST(Engines, MatchesTheWalkOnRandomIndexes) {
  // Rule counts from one to 2000; packet counts that end on a full group of 16, on a
  // partial one, or are smaller than one group.
  const std::array<std::pair<std::size_t, std::size_t>, 7> cases{
      {{1, 5}, {2, 16}, {7, 33}, {60, 200}, {485, 1001}, {1200, 517}, {2000, 600}}};
  std::uint32_t seed = 1;
  for (const auto& [ruleCount, packetCount] : cases) {
    SCOPED_TRACE(std::to_string(ruleCount) + " rules");
    std::mt19937 rng(seed);
    RuleList rules;
    for (std::size_t j = 0; j < ruleCount; ++j) rules.push_back(randomRule(rng, j));
    auto built = std::make_unique<Built>(std::move(rules), seed++);
    expectSameAsWalk(*built, randomPackets(rng, built->rules, packetCount));
  }
}

// Every engine over sets held once in a RuleSets, dense or in shared blocks (the batch image
// reads them, it does not copy them), against the walk over the same index with the sets in
// its nodes: the same rules and the same moves. Up to 2000 rules, four blocks a set.
TEST(Engines, MatchTheWalkOverSetsHeldInAStore) {
  const std::array<std::pair<std::size_t, std::size_t>, 4> cases{
      {{1, 40}, {60, 200}, {700, 500}, {2000, 600}}};
  std::uint32_t seed = 40;
  for (const auto& [ruleCount, packetCount] : cases) {
    std::mt19937 rng(seed);
    RuleList rules;
    for (std::size_t j = 0; j < ruleCount; ++j) rules.push_back(randomRule(rng, j));
    // The same rules within their fields' widths, as a rule file's are: a field whose rules
    // all lie within it keeps the rules that cover it whole apart.
    RuleList inWidth = rules;
    for (Rule& r : inWidth) {
      for (Field f : kIpv4Fields) {
        KeyRange& k = r.field[fieldPos(f)];
        k = {std::min(k.lo, Skip_List::fieldTop(f)), std::min(k.hi, Skip_List::fieldTop(f))};
      }
    }
    const Built reference(rules, seed);
    const Built referenceInWidth(inWidth, seed);
    const std::vector<PacketKeys> packets = randomPackets(rng, rules, packetCount);
    for (SetForm form : {SetForm::Dense, SetForm::Blocks}) {
      // With the rules that cover a whole field kept apart too: every engine's AND takes the
      // fields' wide sets in (a quarter of the ports, a quarter of the protocols and the /0
      // prefixes cover their whole field here). Rules beyond a field's width keep that
      // field's in the nodes.
      const std::pair<bool, const Built*> variants[] = {
          {false, &reference}, {true, &reference}, {true, &referenceInWidth}};
      for (const auto& [wide, ref] : variants) {
        if (wide && ref == &reference && ruleCount > 60) continue;
        SCOPED_TRACE(std::to_string(ruleCount) + " rules, " + choiceName(kSetsChoices, form) +
                     (wide ? ", wide rules apart" : ""));
        Built stored(ref->rules, std::make_unique<CrtRandom>(seed), form, {}, wide);
        ASSERT_NE(stored.index.ruleSets(), nullptr);
        ASSERT_EQ(stored.index.keepsWideApart(), wide);
        if (wide && ruleCount > 1 && ref == &referenceInWidth) {
          for (Field f : kIpv4Fields) EXPECT_GT(stored.index.wideRules(f), 0U) << fieldPos(f);
        }
        EXPECT_TRUE(BatchImage(stored.index).sharesSets());
        expectSameAsWalk(stored, packets, ref);
      }
    }
    ++seed;
  }
}

TEST(Engines, EveryBatchLengthUpToThreeGroups) {
  std::mt19937 rng(99);
  RuleList rules;
  for (std::size_t j = 0; j < 300; ++j) rules.push_back(randomRule(rng, j));
  Built built(std::move(rules));
  const std::vector<PacketKeys> all = randomPackets(rng, built.rules, 49);
  for (std::size_t n = 0; n <= all.size(); ++n) {
    expectSameAsWalk(built, std::vector<PacketKeys>(all.begin(), all.begin() + n));
  }
}

// Whole blocks and a short last one in both schedules (kLanes and kWideLanes lanes of
// kLanePackets packets): one packet short of a block, a block, one more, and some blocks.
TEST(Engines, BlocksOfBothSchedules) {
  std::mt19937 rng(17);
  RuleList rules;
  for (std::size_t j = 0; j < 400; ++j) rules.push_back(randomRule(rng, j));
  Built built(std::move(rules));
  const std::vector<PacketKeys> all = randomPackets(rng, built.rules, 2400);
  for (std::size_t lanes : {BatchEngine::kLanes, BatchEngine::kWideLanes}) {
    const std::size_t block = lanes * BatchEngine::kLanePackets;
    for (std::size_t n : {block - 1, block, block + 1, 3 * block - 7}) {
      ASSERT_LE(n, all.size());
      expectSameAsWalk(built, std::vector<PacketKeys>(all.begin(), all.begin() + n));
    }
  }
}

// The schedule follows the size of the image's lists: the wide one only beyond
// kWideImageBytes; a lane count of neither schedule is refused.
TEST(Engines, TheBatchScheduleFollowsTheImageSize) {
  EXPECT_EQ(BatchEngine::lanesFor(0), BatchEngine::kLanes);
  EXPECT_EQ(BatchEngine::lanesFor(BatchEngine::kWideImageBytes), BatchEngine::kLanes);
  EXPECT_EQ(BatchEngine::lanesFor(BatchEngine::kWideImageBytes + 1), BatchEngine::kWideLanes);
  Built built(RuleList{});
  EXPECT_EQ(BatchEngine(built.index, MatchMode::Range).lanes(), BatchEngine::kLanes);
  for (std::size_t lanes : {std::size_t{0}, std::size_t{1}, std::size_t{13}, std::size_t{48}}) {
    EXPECT_THROW(BatchEngine(built.index, MatchMode::Range, BatchKernel::Portable, lanes),
                 std::invalid_argument);
  }
}

// Nodes at the level cap: the head's every level leads to data nodes, and the walk starts
// on the fifteenth level; tall nodes stand among short ones.
TEST(Engines, NodesAtTheLevelCap) {
  std::mt19937 rng(5);
  RuleList rules;
  for (std::size_t j = 0; j < 150; ++j) rules.push_back(randomRule(rng, j));
  Built built(std::move(rules), std::make_unique<PatternDraws>(std::vector<int>{
                                    15, 1, 2, 1, 15, 3, 1, 1, 14, 2, 1, 8, 1, 15, 4, 1, 2}));
  for (Field f : kIpv4Fields) {
    if (built.index.list(f).size() > 2) {
      EXPECT_EQ(built.index.list(f).startLevel(), 15);
    }
  }
  expectSameAsWalk(built, randomPackets(rng, built.rules, 300));
}

// The scheme of `kind` at p = 1/k under `cap`; trained levels from packets of a dozen of the
// rules, a skewed trace that stands some keys far taller than a perfect list would.
LevelScheme schemeOf(LevelKind kind, std::uint32_t k, int cap, const RuleList& rules,
                     std::mt19937& rng) {
  LevelScheme s{1.0 / k, cap, kind, k};
  if (kind == LevelKind::Trained) {
    const RuleList few(rules.begin(), rules.begin() + std::min<std::ptrdiff_t>(12, std::ssize(rules)));
    s.trained = std::make_shared<const TrainedLevels>(rules, randomPackets(rng, few, 400),
                                                      kIpv4FieldCount, k);
  }
  return s;
}

// Every level scheme: promotion probabilities 1/2, 1/4 and 1/16, random, perfect and trained levels,
// sets in the nodes and in a store, on random rules and on dense ones (many rules sharing
// few end points, many on one list).
TEST(Engines, MatchTheWalkUnderEveryLevelScheme) {
  struct Scheme {
    double p;
    std::uint32_t k;
  };
  const Scheme schemes[] = {{0.5, 2}, {0.25, 4}, {1.0 / 16, 16}};
  std::uint32_t seed = 70;
  for (const Scheme& sc : schemes) {
    for (LevelKind kind : {LevelKind::Random, LevelKind::Perfect, LevelKind::Trained}) {
      SCOPED_TRACE("p " + std::to_string(sc.p) + ", " + choiceName(kLevelChoices, kind));
      std::mt19937 rng(seed);
      RuleList rules;
      for (std::size_t j = 0; j < 600; ++j) rules.push_back(randomRule(rng, j));
      const LevelScheme levels = schemeOf(kind, sc.k, 15, rules, rng);
      Built inNodes(rules, seed, std::nullopt, levels);
      Built inBlocks(rules, seed, SetForm::Blocks, levels);
      ++seed;
      const std::vector<PacketKeys> packets = randomPackets(rng, inNodes.rules, 500);
      expectSameAsWalk(inNodes, packets);
      expectSameAsWalk(inBlocks, packets, &inNodes);
    }
  }
}

// The same on rule sets of real shape: generated ones (tools/workload.h, the model behind
// skipclass-gen) and the real ClassBench sets beside the repository when they are there,
// at p = 1/2, 1/4 and 1/16 with random, perfect and trained levels.
TEST(Engines, MatchTheWalkOnGeneratedAndRealSetsUnderEveryLevelScheme) {
  struct Source {
    std::string name;
    std::string text;
  };
  std::vector<Source> sources;
  for (const auto& [count, seed] :
       std::vector<std::pair<std::uint64_t, std::uint64_t>>{{300, 3}, {1500, 7}}) {
    sources.push_back({"generated " + std::to_string(count), workload::generate(count, 0, seed).rules});
  }
  const std::filesystem::path real =
      std::filesystem::path(SKIPCLASS_CASES_DIR) / "../../../shared/data/classbench";
  for (const char* name : {"acl1_1K", "fw1_1K", "ipc1_1K"}) {
    std::ifstream in(real / name, std::ios::binary);
    if (!in) continue;
    std::ostringstream text;
    text << in.rdbuf();
    sources.push_back({name, text.str()});
  }
  if (sources.size() == 2) std::cerr << "no ClassBench sets in " << real << ": generated sets only\n";
  struct Scheme {
    double p;
    std::uint32_t k;
  };
  std::uint32_t seed = 80;
  for (const Source& source : sources) {
    std::istringstream in(source.text);
    const RuleList rules =
        readRules(in, "rules", {RuleFileForm::Lines, ProtocolReading::Mask, 1000000});
    std::mt19937 rng(seed);
    const std::vector<PacketKeys> packets = randomPackets(rng, rules, 250);
    for (const Scheme& sc : {Scheme{0.5, 2}, Scheme{0.25, 4}, Scheme{1.0 / 16, 16}}) {
      for (LevelKind kind : {LevelKind::Random, LevelKind::Perfect, LevelKind::Trained}) {
        SCOPED_TRACE(source.name + ", p " + std::to_string(sc.p) + ", " +
                     choiceName(kLevelChoices, kind));
        Built built(rules, seed++, std::nullopt, schemeOf(kind, sc.k, 15, rules, rng));
        expectSameAsWalk(built, packets);
      }
    }
  }
}

// Nodes above the levels one step of the batch engine tests (BatchImage::kTestedLevels):
// a cap of 32, the head and some nodes at it, others between 16 and 31.
TEST(Engines, NodesAboveTheLevelsOneStepTests) {
  std::mt19937 rng(6);
  RuleList rules;
  for (std::size_t j = 0; j < 150; ++j) rules.push_back(randomRule(rng, j));
  const LevelScheme levels{0.5, 32, LevelKind::Random, 2};
  Built built(std::move(rules),
              std::make_unique<PatternDraws>(
                  std::vector<int>{32, 1, 2, 1, 17, 3, 1, 1, 16, 2, 1, 8, 1, 31, 4, 1, 2, 20}, 32),
              std::nullopt, levels);
  for (Field f : kIpv4Fields) {
    ASSERT_TRUE(built.index.list(f).checkInvariants());
    if (built.index.list(f).size() > 2) {
      EXPECT_EQ(built.index.list(f).startLevel(), 32);
    }
  }
  expectSameAsWalk(built, randomPackets(rng, built.rules, 400));
}

TEST(Engines, IndexWithoutRules) {
  Built built(RuleList{});
  expectSameAsWalk(built, {{0, 0, 0, 0, 0}, {kTop, kTop, kTop, kTop, kTop}, {5, 6, 7, 8, 9}});
}

TEST(Engines, IndexOfOneRule) {
  Rule r;
  r.field = {KeyRange{10, 20}, KeyRange{0, kTop}, KeyRange{80, 80}, KeyRange{0, 65535},
             KeyRange{6, 6}};
  Built built(RuleList{r});
  std::vector<PacketKeys> packets;
  for (std::uint32_t a : {0U, 9U, 10U, 15U, 20U, 21U, kTop}) {
    for (std::uint32_t port : {79U, 80U, 81U}) packets.push_back({a, kTop, port, 0, 6});
  }
  packets.push_back({10, 0, 80, 65535, 6});
  packets.push_back({10, 0, 80, 65536, 6});
  packets.push_back({10, 0, 80, 100, 7});
  expectSameAsWalk(built, packets);
}

TEST(Engines, WrongSizesAreRefused) {
  Built built(RuleList{});
  for (const EngineCase& engine : engines()) {
    SCOPED_TRACE(engine.name);
    const std::unique_ptr<Engine> e = engine.make(built, MatchMode::Range);
    const std::vector<PacketKeys> packets(3);
    std::vector<RuleNumber> answers(2);
    EXPECT_THROW(e->classify(packets, answers), std::invalid_argument);
    std::vector<RuleNumber> enough(3);
    std::vector<PacketMoves> moves(1);
    EXPECT_THROW(e->classify(packets, enough, moves), std::invalid_argument);
  }
}

// What the batch engine ran is what it was asked to run, as the kernel that ran reports it:
// every kernel this build and processor run, in both schedules, with and without the moves
// and for no packets; the default takes the first of the table that runs here; a kernel
// that does not run here is refused, not run.
TEST(Engines, TheBatchEngineRunsTheKernelAndScheduleAsked) {
  std::mt19937 rng(11);
  RuleList rules;
  for (std::size_t j = 0; j < 40; ++j) rules.push_back(randomRule(rng, j));
  Built built(std::move(rules), 1, SetForm::Dense);
  const std::vector<PacketKeys> packets = randomPackets(rng, built.rules, 50);
  std::vector<RuleNumber> answers(packets.size());
  std::vector<PacketMoves> moves(packets.size());
  std::size_t ran = 0;
  for (const KernelRow& row : BatchEngine::kernelTable()) {
    if (!BatchEngine::supported(row.kernel)) {
      EXPECT_THROW(BatchEngine(built.index, MatchMode::Range, row.kernel), std::invalid_argument)
          << row.name;
      continue;
    }
    for (std::size_t lanes : {BatchEngine::kLanes, BatchEngine::kWideLanes}) {
      SCOPED_TRACE(std::string(row.name) + ", " + std::to_string(lanes) + " lanes");
      const BatchEngine batch(built.index, MatchMode::Range, row.kernel, lanes);
      for (int withMoves = 0; withMoves < 2; ++withMoves) {
        batch.classify(packets, answers, withMoves != 0 ? std::span(moves) : std::span<PacketMoves>());
        EXPECT_EQ(batch.lastRun().kernel, row.kernel);
        EXPECT_EQ(batch.lastRun().lanes, lanes);
        EXPECT_GT(batch.lastRun().steps, 0U);
        const std::optional<KernelRun> named = batch.kernelRun();
        ASSERT_TRUE(named.has_value());
        EXPECT_EQ(named->kernel, row.name);
        EXPECT_EQ(named->lanes, lanes);
      }
      batch.classify({}, {});
      EXPECT_EQ(batch.lastRun().kernel, row.kernel);
      EXPECT_EQ(batch.lastRun().lanes, lanes);
      EXPECT_EQ(batch.lastRun().steps, 0U);
      ++ran;
    }
  }
  EXPECT_GE(ran, 2U);  // the portable kernel runs everywhere
  const BatchEngine chosen(built.index, MatchMode::Range);
  chosen.classify(packets, answers);
  EXPECT_EQ(chosen.lastRun().kernel, *BatchEngine::preferred([](BatchKernel) { return true; }));
  EXPECT_EQ(chosen.lastRun().lanes, BatchEngine::kLanes);
  const std::unique_ptr<Engine> walk = makeEngine(EngineKind::Walk, built.index, built.rules,
                                                  MatchMode::Range);
  EXPECT_FALSE(walk->kernelRun().has_value());
}

// The steps of the lane schedule over `n` packets in `lanes` lanes, as a model of it: each
// block of lanes x kLanePackets packets is split among the lanes, ceil(count / lanes) packets
// a lane, a lane short of packets searching the key 0 in every field, and a block takes as
// many steps as its busiest lane's searches. packetSteps(i) gives the steps of packet i's
// searches, idleSteps those of a slot past the block's packets.
template <class PacketSteps>
std::uint64_t laneScheduleSteps(std::size_t n, std::size_t lanes, PacketSteps packetSteps,
                                std::uint64_t idleSteps) {
  const std::size_t block = lanes * BatchEngine::kLanePackets;
  std::uint64_t steps = 0;
  for (std::size_t base = 0; base < n; base += block) {
    const std::size_t count = std::min(block, n - base);
    const std::size_t per = (count + lanes - 1) / lanes;
    std::uint64_t busiest = 0;
    for (std::size_t g = 0; g < lanes; ++g) {
      std::uint64_t load = 0;
      for (std::size_t p = g * per; p < (g + 1) * per; ++p) {
        load += p < count ? packetSteps(base + p) : idleSteps;
      }
      busiest = std::max(busiest, load);
    }
    steps += busiest;
  }
  return steps;
}

// Every search of m moves takes m steps of its lane (the step onto its last node ends it), and
// one step when it moves nowhere. So a block takes as many steps as its busiest lane's
// searches, counted here from the walk's moves and the schedule's split of a block's packets
// among the lanes: one packet (one busy lane), a lane of several, a block and a bit, on a
// small index of hand-written rules and its end points, values between them and beyond.
TEST(Engines, EachSearchTakesAsManyStepsAsItMoves) {
  RuleList rules(4);
  rules[0].field = {KeyRange{10, 20}, KeyRange{0, kTop}, KeyRange{80, 80}, KeyRange{0, 65535},
                    KeyRange{6, 6}};
  rules[1].field = {KeyRange{15, 40}, KeyRange{100, 200}, KeyRange{0, 1023},
                    KeyRange{443, 443}, KeyRange{17, 17}};
  rules[2].field = {KeyRange{0, 5}, KeyRange{150, 150}, KeyRange{22, 25}, KeyRange{53, 80},
                    KeyRange{0, 255}};
  rules[3].field = {KeyRange{30, 30}, KeyRange{7, 9000}, KeyRange{100, 200}, KeyRange{1, 2},
                    KeyRange{1, 1}};
  for (std::size_t j = 0; j < rules.size(); ++j) rules[j].filePosition = j;
  Built built(rules, 3, SetForm::Dense);
  std::vector<PacketKeys> all;
  const std::array<std::uint32_t, 8> values = {0, 5, 10, 15, 20, 30, 40, kTop};
  for (std::uint32_t i = 0; i < 700; ++i) {
    all.push_back({values[i % 8], values[(i / 8) % 8] * 5, (i * 37) % 1100, (i * 11) % 500,
                   (i * 3) % 20});
  }
  for (const KernelRow& row : BatchEngine::kernelTable()) {
    if (!BatchEngine::supported(row.kernel)) continue;
    for (std::size_t lanes : {BatchEngine::kLanes, BatchEngine::kWideLanes}) {
      const std::size_t block = lanes * BatchEngine::kLanePackets;
      for (std::size_t n : {std::size_t{1}, lanes + 3, block + 5}) {
        SCOPED_TRACE(std::string(row.name) + ", " + std::to_string(lanes) + " lanes, " +
                     std::to_string(n) + " packets");
        const std::vector<PacketKeys> packets(all.begin(), all.begin() + n);
        // A lane short of packets searches the key 0, one step that ends at the head.
        const std::uint64_t expected = laneScheduleSteps(
            n, lanes,
            [&](std::size_t i) {
              const WalkResult w = walk(built.index, packets[i], MatchMode::Range);
              std::uint64_t steps = 0;
              for (std::size_t f = 0; f < kIpv4FieldCount; ++f) {
                steps += std::max<std::uint32_t>(w.moves[f], 1);
              }
              return steps;
            },
            kIpv4FieldCount);
        const BatchEngine batch(built.index, MatchMode::Range, row.kernel, lanes,
                                BatchForm::Nodes);
        std::vector<RuleNumber> answers(n);
        batch.classify(packets, answers);
        EXPECT_EQ(batch.lastRun().steps, expected);
        EXPECT_EQ(batch.kernelRun()->laneSteps, expected * lanes);
      }
    }
  }
}

// The steps of one search over a level-run image, from the walk's trace of it: the levels
// laid down are those from 0 up to the lowest that holds at most 16 data nodes (counted
// here from the nodes' levels); on that one a search compares its keys once (twice when all
// 16 are below the key), and on each level below it takes 1 + m / 16 steps for the walk's
// m moves there (a compare of 16 keys all below goes on along the level).
struct LevelRunSteps {
  explicit LevelRunSteps(const FieldSkipList& l) : list(l) {
    std::array<std::uint32_t, FieldSkipList::kMaxLevels + 1> reach{};
    for (const Skip_Node* x = list.head().link(0); x != &list.end(); x = x->link(0)) {
      for (int v = 0; v < x->level; ++v) ++reach[static_cast<std::size_t>(v)];
    }
    while (top + 1 < list.startLevel() && reach[static_cast<std::size_t>(top)] > 16) ++top;
    for (const Skip_Node* x = list.head().link(0); x != &list.end(); x = x->link(0)) {
      if (x->level > top) topKeys.push_back(x->key);
    }
  }
  std::uint64_t operator()(std::uint32_t key) const {
    std::array<std::uint32_t, FieldSkipList::kMaxLevels> moves{};
    for (const FieldSkipList::SearchStep& s : list.trace(key).steps) {
      if (s.kind == FieldSkipList::SearchStep::Kind::Move) ++moves[static_cast<std::size_t>(s.level)];
    }
    // On the top level laid down, every key of its run below the key is passed.
    const auto onTop =
        static_cast<std::uint32_t>(std::count_if(topKeys.begin(), topKeys.end(),
                                                 [key](std::uint32_t k) { return k < key; }));
    std::uint64_t steps = 1 + onTop / 16;
    for (int v = top - 1; v >= 0; --v) steps += 1 + moves[static_cast<std::size_t>(v)] / 16;
    return steps;
  }
  const FieldSkipList& list;
  int top = 0;
  std::vector<std::uint32_t> topKeys;
};

// A level-run search takes all of a level's moves in one step, up to 16: a block takes as
// many steps as its busiest lane's searches by the count above, at p = 1/2 (many levels, few
// moves on each, the sparse top ones passed over) and 1/16 (few levels, runs beyond 16
// moves; random, perfect and trained), in both lane counts.
TEST(Engines, ALevelRunStepTakesAllTheMovesItFindsOnALevel) {
  std::uint32_t seed = 90;
  struct Scheme {
    LevelKind kind;
    std::uint32_t k;
    int cap;
  };
  for (const Scheme& sc : {Scheme{LevelKind::Random, 2, 15}, Scheme{LevelKind::Random, 16, 8},
                           Scheme{LevelKind::Perfect, 16, 8}, Scheme{LevelKind::Trained, 16, 8}}) {
    std::mt19937 rng(seed);
    RuleList rules;
    for (std::size_t j = 0; j < 700; ++j) rules.push_back(randomRule(rng, j));
    const LevelScheme levels = schemeOf(sc.kind, sc.k, sc.cap, rules, rng);
    Built built(std::move(rules), seed++, SetForm::Dense, levels);
    const std::vector<PacketKeys> packets = randomPackets(rng, built.rules, 900);
    const std::array<LevelRunSteps, kIpv4FieldCount> model = {
        LevelRunSteps(built.index.list(kFields[0])), LevelRunSteps(built.index.list(kFields[1])),
        LevelRunSteps(built.index.list(kFields[2])), LevelRunSteps(built.index.list(kFields[3])),
        LevelRunSteps(built.index.list(kFields[4]))};
    for (const KernelRow& row : BatchEngine::kernelTable()) {
      if (!BatchEngine::supported(row.kernel)) continue;
      for (std::size_t lanes : {BatchEngine::kLanes, BatchEngine::kWideLanes}) {
        SCOPED_TRACE("p " + std::to_string(levels.p) + ", " + std::string(row.name) + ", " +
                     std::to_string(lanes) + " lanes");
        const std::size_t n = packets.size();
        auto searchSteps = [&](const PacketKeys& keys) {
          std::uint64_t steps = 0;
          for (Field f : kIpv4Fields) steps += model[fieldPos(f)](keys[fieldPos(f)]);
          return steps;
        };
        const std::uint64_t expected = laneScheduleSteps(
            n, lanes, [&](std::size_t i) { return searchSteps(packets[i]); }, searchSteps({}));
        std::uint64_t moved = 0;
        for (const PacketKeys& keys : packets) {
          for (std::uint32_t m : walk(built.index, keys, MatchMode::Range).moves) moved += m;
        }
        const BatchEngine batch(built.index, MatchMode::Range, row.kernel, lanes,
                                BatchForm::LevelRuns);
        std::vector<RuleNumber> answers(n);
        EXPECT_EQ(batch.classify(packets, answers), moved);
        EXPECT_EQ(batch.lastRun().steps, expected);
        // Fewer steps than moves: most steps take more than one.
        EXPECT_LT(batch.lastRun().steps * lanes, moved);
      }
    }
  }
}

TEST(Engines, TheFactoryMakesTheKindAsked) {
  Built built(RuleList{});
  for (EngineKind kind : {EngineKind::Walk, EngineKind::Batch, EngineKind::Scan}) {
    EXPECT_EQ(makeEngine(kind, built.index, built.rules, MatchMode::Exact)->kind(), kind);
  }
}

}  // namespace
}  // namespace skipclass
