// The index's memory bound, made before building, against the most the build holds at any
// moment: the heap is counted here (every operator new and delete of this test program,
// each block as the allocator's usable size plus its 8 bytes of bookkeeping), and the
// peak between the start of a build and its end must not pass Skip_List::bytesBound. The
// bound refuses runs before they build, so one below the peak would let a run start that
// the machine cannot finish. Over rule sets of several shapes: real ClassBench sets beside
// the repository (and copies of them, as bench/scale-sets.py makes larger sets), generated
// access lists, wildcards, nested prefixes, coinciding and empty ranges, and one rule a key,
// where nearly every key adds a block of its own.
//
// And the update phase: the yardstick it builds after the updates must not be held beside the
// updated index.
//
// Its own program (with run_peak_test.cpp): it replaces the global operator new and delete
// (counting_heap.cpp), which the other tests need not share.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "driver/options.h"
#include "driver/phases.h"
#include "index/level_source.h"
#include "index/rule_sets.h"
#include "index/skip_list.h"
#include "index/trained_levels.h"
#include "input/rule_reader.h"
#include "rules/priority.h"
#include "support/fake_clock.h"
#include "support/memory_files.h"
#include "workload.h"
#include "counting_heap.h"

namespace skipclass {
namespace {

// The most the heap held above its level at the start, over a build as a research run makes
// it: the index made, every rule inserted field by field, then the sweep of the sets. The
// index is still held at the end, as the run keeps it.
std::uint64_t buildPeak(const RuleList& rules, std::size_t positions, SetFill fill, SetForm form,
                        const LevelScheme& levels = {}) {
  return heap::peakOf([&] {
    CrtRandom draws(1);
    Skip_List index(rules, draws, positions, fill, form, levels);
    index.build();
  });
}

// How far above what a build of sets in a store holds its bound may lie. The nodes are
// counted all but exactly; the store's room while it is made (pools that double, counted
// before any block is known to be shared) is up to five times what the build holds beyond
// the index, and since a node takes its level's bytes alone the store is most of the whole.
constexpr std::uint64_t kFarAbove = 3;

RuleList readText(const std::string& text) {
  std::istringstream in(text);
  RuleList rules = readRules(in, "rules", {RuleFileForm::Lines, ProtocolReading::Mask, 10000000});
  return rules;
}

// Copies of `rules` one after the other up to `count`, copy k with the first octet of both
// addresses XOR-ed with k within the prefix (as bench/scale-sets.py makes its sets).
RuleList copies(const RuleList& rules, std::size_t count) {
  RuleList out;
  for (std::size_t k = 0; out.size() < count && !rules.empty(); ++k) {
    for (const Rule& r : rules) {
      if (out.size() == count) break;
      Rule c = r;
      for (std::size_t f : {std::size_t{0}, std::size_t{1}}) {
        const std::int32_t length = f == 0 ? r.srcPrefixLen : r.dstPrefixLen;
        const std::uint32_t firstOctet = length <= 0 ? 0 : (0xFFU << (8 - std::min(length, 8))) & 0xFFU;
        const std::uint32_t x = (static_cast<std::uint32_t>(k) & firstOctet) << 24;
        c.field[f].lo ^= x;
        c.field[f].hi ^= x;
      }
      c.filePosition = out.size();
      out.push_back(c);
    }
  }
  return out;
}

struct Shape {
  std::string name;
  RuleList rules;
};

Rule ruleOf(std::array<KeyRange, kFieldCount> fields, std::size_t j) {
  Rule r;
  r.field = fields;
  r.filePosition = j;
  return r;
}

std::vector<Shape> shapes() {
  std::vector<Shape> out;
  for (const auto& [count, seed] :
       std::vector<std::pair<std::uint64_t, std::uint64_t>>{{100, 1}, {2000, 3}, {10000, 1}}) {
    workload::Rng rng = workload::ruleRng(seed);
    std::string text;
    workload::makeRules(rng, count, text);
    out.push_back({"generated " + std::to_string(count), readText(text)});
  }
  {
    Shape s{"wildcards", {}};
    for (std::size_t j = 0; j < 3000; ++j)
      s.rules.push_back(ruleOf({{{0, 0xFFFFFFFFU}, {0, 0xFFFFFFFFU}, {0, 65535}, {0, 65535}, {0, 255}}}, j));
    out.push_back(std::move(s));
  }
  {
    // Chains of nested prefixes, /8 down to /32, each inside the one before: the covering
    // sets come back to what they were as the keys leave each inner prefix.
    Shape s{"nested prefixes", {}};
    std::mt19937 rng(11);
    for (std::size_t j = 0; s.rules.size() < 4000; ++j) {
      const std::uint32_t base = rng();
      for (std::uint32_t length = 8; length <= 32 && s.rules.size() < 4000; length += 4) {
        const std::uint32_t mask = length == 32 ? 0xFFFFFFFFU : ~(0xFFFFFFFFU >> length);
        const KeyRange p{base & mask, (base & mask) | ~mask};
        s.rules.push_back(ruleOf({{p, p, {80, 80}, {0, 1023}, {6, 6}}}, s.rules.size()));
      }
    }
    out.push_back(std::move(s));
  }
  {
    // Narrow key domains: end points shared by many rules, some ranges empty (low above high).
    Shape s{"coinciding and empty ranges", {}};
    std::mt19937 rng(5);
    for (std::size_t j = 0; j < 3000; ++j) {
      std::array<KeyRange, kFieldCount> f{};
      for (KeyRange& r : f) r = {static_cast<std::uint32_t>(rng() % 40), static_cast<std::uint32_t>(rng() % 40)};
      s.rules.push_back(ruleOf(f, j));
    }
    out.push_back(std::move(s));
  }
  {
    // One rule a key in every field: each key lets one rule in and the one before out, so
    // nearly every key adds a new block.
    Shape s{"one rule a key", {}};
    for (std::uint32_t j = 0; j < 6000; ++j) {
      const KeyRange k{3 * j, 3 * j + 1};
      s.rules.push_back(ruleOf({{k, k, k, k, k}}, j));
    }
    out.push_back(std::move(s));
  }
  // The real ClassBench sets beside the repository, when they are there, and copies of the
  // 5K sets as the scale runs take them.
  const std::filesystem::path real =
      std::filesystem::path(SKIPCLASS_CASES_DIR) / "../../../shared/data/classbench";
  bool any = false;
  for (const char* name : {"acl1_1K", "fw1_1K", "ipc1_1K", "acl1_5K", "fw1_5K", "ipc1_5K"}) {
    std::ifstream in(real / name, std::ios::binary);
    if (!in) continue;
    any = true;
    std::ostringstream text;
    text << in.rdbuf();
    out.push_back({name, readText(text.str())});
    if (std::string(name).ends_with("_5K")) {
      out.push_back({std::string(name) + " copied to 20000", copies(out.back().rules, 20000)});
    }
  }
  if (!any) std::cerr << "no ClassBench sets in " << real << ": the other shapes only\n";
  return out;
}

TEST(BuildPeak, TheBoundBeforeBuildingIsNeverBelowWhatTheBuildHoldsNorFarAbove) {
  for (const Shape& s : shapes()) {
    // Sets as wide as the rules, and wider (room for rules added later, as --update-rules).
    for (std::size_t extra : {std::size_t{0}, std::size_t{700}}) {
      const std::size_t positions = std::max<std::size_t>(s.rules.size() + extra, 1);
      for (SetForm form : {SetForm::Dense, SetForm::Blocks}) {
        const std::uint64_t bound = Skip_List::bytesBound(s.rules, positions, SetFill::AfterInsertion, form);
        const std::uint64_t held = buildPeak(s.rules, positions, SetFill::AfterInsertion, form);
        const std::string what = s.name + ", " + std::to_string(s.rules.size()) + " rules, " +
                                 std::to_string(positions) + " positions, " +
                                 (form == SetForm::Dense ? "dense" : "blocks");
        EXPECT_GE(bound, held) << what;
        // And not far above it: a bound that counted a new block for every rule's end
        // point, or the pool's room twice over, would refuse runs that fit.
        EXPECT_LE(bound, kFarAbove * held) << what;
      }
    }
    // The nodes' own sets (the experiment's way, and rule updates'), on the smaller sets:
    // every insertion tests every rule.
    if (s.rules.size() <= 3000) {
      const std::size_t positions = std::max<std::size_t>(s.rules.size(), 1);
      EXPECT_GE(Skip_List::bytesBound(s.rules, positions, SetFill::AtInsertion, SetForm::Dense),
                buildPeak(s.rules, positions, SetFill::AtInsertion, SetForm::Dense))
          << s.name << ", sets in the nodes";
    }
  }
}

// Sets wider than a record's blocks (past 32,768 positions), as an index with room for many
// rules added later has: the pools of the nodes between the records and the blocks, one and
// two levels of them, are in the bound, and not counted so often that it is far above.
TEST(BuildPeak, TheBoundHoldsSetsOfSharedNodes) {
  for (const Shape& s : shapes()) {
    if (s.rules.size() < 2000 || s.rules.size() > 6000) continue;
    for (std::size_t extra : {std::size_t{40000}, std::size_t{300000}}) {
      const std::size_t positions = s.rules.size() + extra;
      const std::uint64_t bound =
          Skip_List::bytesBound(s.rules, positions, SetFill::AfterInsertion, SetForm::Blocks);
      const std::uint64_t held = buildPeak(s.rules, positions, SetFill::AfterInsertion, SetForm::Blocks);
      const std::string what = s.name + ", " + std::to_string(positions) + " positions";
      EXPECT_GE(bound, held) << what;
      EXPECT_LE(bound, kFarAbove * held) << what;
    }
  }
}

// Level schemes of taller nodes: every node's links are in the bound, and a bound that gave
// every node the most levels would be far above the build.
TEST(BuildPeak, TheBoundHoldsTheTallerNodesOfEveryLevelScheme) {
  RuleList rules;
  for (std::uint32_t j = 0; j < 6000; ++j) {
    const KeyRange k{3 * j, 3 * j + 1};
    rules.push_back(ruleOf({{k, k, k, k, k}}, j));
  }
  // Trained on searches that stop on seven keys: no taller than the perfect list (at most
  // 1 + log2 of the keys), and no more nodes above a level.
  std::vector<PacketKeys> training;
  for (std::uint32_t j = 0; j < 40000; ++j) {
    PacketKeys keys{};
    keys.fill(3 * (j % 7 * 811) + 2);
    training.push_back(keys);
  }
  LevelScheme trained{0.5, 32, LevelKind::Trained, 2};
  trained.trained = std::make_shared<const TrainedLevels>(rules, training, kIpv4FieldCount, 2);
  const LevelScheme schemes[] = {{0.5, 32, LevelKind::Random, 2},
                                 {0.9, 32, LevelKind::Random, 0},
                                 {0.5, 32, LevelKind::Perfect, 2},
                                 {0.25, 20, LevelKind::Random, 4},
                                 trained};
  for (const LevelScheme& levels : schemes) {
    const std::string what = "p " + std::to_string(levels.p) + ", cap " +
                             std::to_string(levels.maxLevel) + ", " +
                             choiceName(kLevelChoices, levels.kind);
    const std::uint64_t bound =
        Skip_List::bytesBound(rules, rules.size(), SetFill::AfterInsertion, SetForm::Dense, levels);
    const std::uint64_t held =
        buildPeak(rules, rules.size(), SetFill::AfterInsertion, SetForm::Dense, levels);
    EXPECT_GE(bound, held) << what;
    EXPECT_LE(bound, 2 * held) << what;
  }
}

// The update phase over an index of generated rules, deleting and inserting them again: the
// most the heap held over the phase beside the most it held while the index was built (both
// above the level before building). Building the yardstick while the updated index is still
// held adds a whole index; letting it go first leaves the phase near the build's peak. The
// index keeps room for the sets the updates add, as the run's does: growing the store inside
// an update would hold the old array beside the new.
TEST(UpdatePeak, HoldLessThanTheBuildAndAnIndexMore) {
  workload::Rng rng = workload::ruleRng(4);
  std::string text;
  workload::makeRules(rng, 3000, text);
  const RuleList rules = readText(text);
  for (const char* sets : {"dense", "blocks"}) {
    SCOPED_TRACE(sets);
    const std::vector<const char*> args = {"skipclass", "--updates", "1000", "--sets", sets,
                                           "--verify",    "--engine",  "walk"};
    const CommandLine line = parseCommandLine(static_cast<int>(args.size()), args.data());
    MemoryFiles files;
    std::ostringstream console, errors;
    const TextWriter writer(false);
    FakeClock clock;
    const RunContext run{line.config, files, console, errors, Clocks{clock, clock, clock}, writer};
    const RuleList added = loadAddedRules(run, rules.size());
    const std::uint64_t base = heap::live();
    heap::resetPeak();
    BuiltIndex built;
    built.draws = std::make_unique<CrtRandom>(line.config.seed);
    built.index = std::make_unique<Skip_List>(rules, *built.draws, rules.size() + added.size(),
                                              line.config.setFill, line.config.sets);
    // As the run builds it for updates: with room for the sets they may add.
    RuleList both = rules;
    both.insert(both.end(), added.begin(), added.end());
    built.index->keepRoomForSets(static_cast<std::size_t>(Skip_List::setsForUpdates(both)));
    built.index->build();
    Packets packets;
    for (const Rule& r : rules) {
      PacketKeys k{};
      for (Field f : kIpv4Fields) k[fieldPos(f)] = r.range(f).lo;
      packets.keys.push_back(k);
    }
    const std::uint64_t building = heap::peak() - base;
    heap::resetPeak();
    const UpdateOutcome outcome = applyUpdates(run, rules, added, built, packets, makeEngine);
    const std::uint64_t updating = heap::peak() - base;
    ASSERT_EQ(outcome.disagreements, 0U) << errors.str();
    // The phase's own figures and copies of the rules lie above the build's peak; a second
    // index beside the first is at least two thirds of that peak more.
    EXPECT_LE(updating, building + building / 2)
        << "the updates held " << updating << " bytes at most; the build " << building;
  }
}

}  // namespace
}  // namespace skipclass
