// The two ways of filling the rule sets give the same index: built by insertions that test
// every rule at each new node, and built by insertions that only make the nodes followed by
// one sweep per list, the lists hold the same keys at the same levels with the same sets,
// node by node, and the counters and counted moves agree. Over random rules (narrow key
// domains so that end points coincide, the extreme keys, empty ranges) and over
// access-list-shaped rules read in ClassBench's and the experiment's semantics. CoverSweep's
// own contract is checked alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/options.h"
#include "index/cover_sweep.h"
#include "index/level_source.h"
#include "index/skip_list.h"
#include "input/rule_reader.h"
#include "rules/priority.h"
#include "rules/rule.h"
#include "support/counting_skip_list.h"
#include "workload.h"

namespace skipclass {
namespace {

// Both builds of one rule list with the run's level draws (same seed, so the same levels),
// the second with its sets in a store of `form`.
struct BuiltPair {
  BuiltPair(const RuleList& rules, std::uint32_t seed, std::size_t positions, SetForm form,
            bool wide = false)
      : atDraws(seed),
        afterDraws(seed),
        atInsertion(rules, atDraws, positions, SetFill::AtInsertion),
        afterInsertion(rules, afterDraws, positions, SetFill::AfterInsertion, form) {
    atInsertion.build();
    afterInsertion.keepWideApart(wide);
    afterInsertion.build();
  }
  CrtRandom atDraws;
  CrtRandom afterDraws;
  CountingSkipList atInsertion;
  CountingSkipList afterInsertion;
};

// Every node of every list the same (key, level, links by key, set), and the counters.
void expectSameIndex(const CountingSkipList& want, const CountingSkipList& got,
                     const std::string& what) {
  ASSERT_EQ(want.nodeCount(), got.nodeCount()) << what;
  EXPECT_EQ(want.accessCount(), got.accessCount()) << what;
  for (Field f : kIpv4Fields) {
    const FieldSkipList& a = want.list(f);
    const FieldSkipList& b = got.list(f);
    ASSERT_EQ(a.size(), b.size()) << what << ", field " << fieldPos(f);
    EXPECT_EQ(want.mem(f), got.mem(f)) << what;
    EXPECT_EQ(a.startLevel(), b.startLevel()) << what;
    EXPECT_TRUE(b.checkInvariants()) << what;
    const Skip_Node* x = a.head().link(0);
    const Skip_Node* y = b.head().link(0);
    std::size_t at = 0;
    for (; x != &a.end() && y != &b.end(); x = x->link(0), y = y->link(0), ++at) {
      ASSERT_EQ(x->key, y->key) << what << ", field " << fieldPos(f) << ", node " << at;
      ASSERT_EQ(x->level, y->level) << what << ", key " << x->key;
      for (int l = 0; l < x->level; ++l) {
        const bool xEnd = x->link(l) == &a.end();
        ASSERT_EQ(xEnd, y->link(l) == &b.end()) << what << ", key " << x->key;
        if (!xEnd) {
          ASSERT_EQ(x->link(l)->key, y->link(l)->key) << what << ", key " << x->key;
        }
      }
      ASSERT_TRUE(want.setOf(f, *x) == got.setOf(f, *y))
          << what << ", field " << fieldPos(f) << ", node " << at << " (key " << x->key << ")";
    }
    EXPECT_EQ(x, &a.end()) << what;
    EXPECT_EQ(y, &b.end()) << what;
  }
}

// Random rules whose end points fall on few values, so that keys are shared by many rules,
// with the extreme keys of every list and some ranges whose low end lies above the high.
RuleList randomRules(std::size_t count, std::uint32_t seed) {
  std::mt19937 rng(seed);
  const std::vector<std::uint32_t> special = {0U,          1U,          2147483646U, 2147483647U,
                                              2147483648U, 4294967294U, 4294967295U};
  auto value = [&](std::uint32_t domain) -> std::uint32_t {
    switch (rng() % 4) {
      case 0:
        return special[rng() % special.size()];
      case 1:
        return static_cast<std::uint32_t>(rng() % 16);
      case 2:
        return rng() % domain;
      default:
        return static_cast<std::uint32_t>(rng());
    }
  };
  RuleList rules(count);
  for (std::size_t j = 0; j < count; ++j) {
    for (std::size_t f = 0; f < kIpv4FieldCount; ++f) {
      std::uint32_t lo = value(f < 2 ? 4096U : 256U);
      std::uint32_t hi = value(f < 2 ? 4096U : 256U);
      if (rng() % 8 != 0 && lo > hi) std::swap(lo, hi);  // a few stay empty
      if (rng() % 5 == 0) hi = lo;                       // single values
      rules[j].field[f] = {lo, hi};
    }
    rules[j].filePosition = j;
  }
  return rules;
}

// Rules in ClassBench lines with protocol masks of every kind the readers accept.
constexpr const char* kMaskRules =
    "@10.0.0.0/8\t192.168.0.0/16\t0 : 65535\t80 : 80\t0x06/0xFF\t0x0000/0x0000\n"
    "@10.1.0.0/16\t0.0.0.0/0\t1024 : 65535\t0 : 65535\t0x00/0x00\t0x0000/0x0000\n"
    "@0.0.0.0/0\t192.168.1.0/24\t53 : 53\t53 : 53\t0x11/0xFF\t0x0000/0x0000\n"
    "@10.1.2.3/32\t192.168.1.7/32\t0 : 65535\t0 : 1023\t0x10/0xF0\t0x0000/0x0000\n"
    "@127.0.0.0/8\t255.255.255.255/32\t0 : 0\t65535 : 65535\t0x01/0xFF\t0x0000/0x0000\n"
    "@128.0.0.0/1\t0.0.0.0/1\t443 : 443\t1 : 65534\t0x2f/0xFF\t0x0000/0x0000\n"
    "@0.0.0.0/0\t0.0.0.0/0\t0 : 65535\t0 : 65535\t0x00/0x00\t0x0000/0x0000\n";

RuleList readText(const std::string& text, ProtocolReading protocol, RuleOrder order) {
  std::istringstream in(text);
  RuleList rules = readRules(in, "rules", {RuleFileForm::Lines, protocol, 1000000});
  if (order == RuleOrder::Length) sortRules(rules);
  return rules;
}

TEST(SetFill, SweepGivesTheSetsOfTheInsertionsOnRandomRules) {
  struct Case {
    std::size_t rules;
    std::uint32_t ruleSeed;
    std::uint32_t levelSeed;
    std::size_t extraPositions;  // sets wider than the rules, as in the experiment's 485
  };
  const Case cases[] = {{0, 1, 1, 1},   {1, 2, 1, 0},    {2, 3, 7, 0},   {63, 4, 1, 0},
                        {64, 5, 2, 0},  {65, 6, 3, 0},   {130, 7, 1, 0}, {300, 8, 1, 185},
                        {700, 9, 5, 0}, {1500, 10, 1, 3}};
  for (const Case& c : cases) {
    const RuleList rules = randomRules(c.rules, c.ruleSeed);
    for (const auto& [form, wide] : {std::pair{SetForm::Dense, false}, {SetForm::Blocks, false},
                                     {SetForm::Dense, true}, {SetForm::Blocks, true}}) {
      BuiltPair built(rules, c.levelSeed, c.rules + c.extraPositions, form, wide);
      const std::string what = "random " + std::to_string(c.rules) + " rules, seed " +
                               std::to_string(c.ruleSeed) + ", " + choiceName(kSetsChoices, form) +
                               (wide ? ", wide rules apart" : "");
      expectSameIndex(built.atInsertion, built.afterInsertion, what);
      // The sets moved back into the nodes (for changing them in place) are the same sets.
      built.afterInsertion.holdSetsInNodes();
      EXPECT_EQ(built.afterInsertion.ruleSets(), nullptr);
      expectSameIndex(built.atInsertion, built.afterInsertion, what + ", held in the nodes");
    }
  }
}

TEST(SetFill, SweepGivesTheSetsOfTheInsertionsOnAccessListRulesInEverySemantics) {
  struct Source {
    std::string name;
    std::string text;
  };
  std::vector<Source> sources = {{"masks", kMaskRules}};
  // The real ClassBench sets beside the repository, when they are there.
  const std::filesystem::path real =
      std::filesystem::path(SKIPCLASS_CASES_DIR) / "../../../shared/data/classbench";
  for (const char* name : {"acl1_1K", "fw1_1K", "ipc1_1K"}) {
    std::ifstream in(real / name, std::ios::binary);
    if (!in) continue;
    std::ostringstream text;
    text << in.rdbuf();
    sources.push_back({name, text.str()});
  }
  if (sources.size() == 1)
    std::cerr << "no ClassBench sets in " << real << ": generated sets only\n";
  for (const auto& [count, seed] :
       std::vector<std::pair<std::uint64_t, std::uint64_t>>{{100, 1}, {485, 7}, {2000, 3}}) {
    workload::Rng rng = workload::ruleRng(seed);
    std::string text;
    workload::makeRules(rng, count, text);
    sources.push_back({"generated " + std::to_string(count), text});
  }
  for (const Source& s : sources) {
    for (ProtocolReading protocol : {ProtocolReading::Mask, ProtocolReading::Value}) {
      for (RuleOrder order : {RuleOrder::File, RuleOrder::Length}) {
        for (SetForm form : {SetForm::Dense, SetForm::Blocks}) {
          const RuleList rules = readText(s.text, protocol, order);
          const BuiltPair built(rules, 1, std::max<std::size_t>(rules.size(), 1), form);
          const std::string what = s.name +
                                   (protocol == ProtocolReading::Mask ? ", mask" : ", value") +
                                   (order == RuleOrder::File ? ", file order" : ", length order") +
                                   ", " + std::string(choiceName(kSetsChoices, form));
          expectSameIndex(built.atInsertion, built.afterInsertion, what);
          // The estimate made before building bounds what the index took, both ways.
          for (const CountingSkipList* index : {&built.atInsertion, &built.afterInsertion}) {
            std::uint64_t took = index->ruleSets() != nullptr ? index->ruleSets()->bytes() : 0;
            for (Field f : kIpv4Fields) took += index->list(f).bytes();
            EXPECT_GE(Skip_List::bytesBound(rules, index->positions(), index->setFill(), form),
                      took)
                << what;
          }
          // And the answers of both indexes, in both match modes, on every key combination
          // the rules' end points and their neighbours give.
          CountingSkipList& a = const_cast<CountingSkipList&>(built.atInsertion);
          CountingSkipList& b = const_cast<CountingSkipList&>(built.afterInsertion);
          std::mt19937 rng(5);
          for (int p = 0; p < 2000 && !rules.empty(); ++p) {
            std::array<std::uint32_t, kFieldCount> keys{};
            for (std::size_t f = 0; f < kIpv4FieldCount; ++f) {
              const KeyRange& r = rules[rng() % rules.size()].field[f];
              keys[f] = (rng() % 2 ? r.lo : r.hi) + static_cast<std::uint32_t>(rng() % 3) - 1U;
            }
            for (MatchMode mode : {MatchMode::Exact, MatchMode::Range}) {
              std::array<std::size_t, 2> rule{};
              for (CountingSkipList* index : {&a, &b}) {
                std::array<FieldHit, kFieldCount> hits;
                for (Field f : kIpv4Fields)
                  hits[fieldPos(f)] = index->lookup(f, keys[fieldPos(f)], mode);
                rule[index == &a ? 0 : 1] = index->intersect(hits);
              }
              ASSERT_EQ(rule[0], rule[1]) << what << ", packet " << p;
              ASSERT_EQ(a.takeAccessCount(), b.takeAccessCount()) << what << ", packet " << p;
            }
          }
        }
      }
    }
  }
}

// What a set holds, as positions.
std::vector<std::size_t> positionsOf(std::span<const std::uint64_t> words) {
  std::vector<std::size_t> out;
  for (std::size_t w = 0; w < words.size(); ++w) {
    for (std::size_t b = 0; b < 64; ++b) {
      if ((words[w] >> b) & 1U) out.push_back(w * 64 + b);
    }
  }
  return out;
}

TEST(CoverSweep, ARuleCoversItsEndsAndWhatLiesBetweenOnly) {
  const std::vector<KeyRange> ranges = {{10, 20}, {20, 20},         {5, 9},
                                        {30, 25}, {0, 4294967295U}, {21, 4294967295U}};
  CoverSweep sweep(ranges, 130);
  EXPECT_EQ(sweep.words(), 3U);
  struct Step {
    std::uint32_t key;
    std::vector<std::size_t> covered;
  };
  const Step steps[] = {{0, {4}},     {5, {2, 4}},          {9, {2, 4}},  {10, {0, 4}},
                        {10, {0, 4}}, {20, {0, 1, 4}},      {21, {4, 5}}, {25, {4, 5}},
                        {30, {4, 5}}, {4294967295U, {4, 5}}};
  for (const Step& s : steps) {
    EXPECT_EQ(positionsOf(sweep.at(s.key)), s.covered) << "key " << s.key;
  }
  EXPECT_THROW(sweep.at(7), std::invalid_argument);
}

TEST(CoverSweep, KeysSkippedOverStillEndTheirRules) {
  // A rule that starts and ends between two asked keys is never in a set.
  CoverSweep sweep(std::vector<KeyRange>{{3, 4}, {1, 100}, {50, 60}}, 64);
  EXPECT_EQ(positionsOf(sweep.at(2)), (std::vector<std::size_t>{1}));
  EXPECT_EQ(positionsOf(sweep.at(70)), (std::vector<std::size_t>{1}));
  EXPECT_EQ(positionsOf(sweep.at(101)), (std::vector<std::size_t>{}));
}

TEST(CoverSweep, ARuleBeyondThePositionsIsRefusedWhenItWouldEnter) {
  CoverSweep sweep(std::vector<KeyRange>{{0, 1}, {5, 6}}, 1);
  EXPECT_EQ(positionsOf(sweep.at(0)), (std::vector<std::size_t>{0}));
  EXPECT_THROW(sweep.at(5), std::out_of_range);
}

// The count made before building is what the sweep then does: over a list's keys, the
// blocks the sweep re-reads that are not left empty (each may add one block to the store),
// and the most rules entering or leaving at one key. Blocks of 64 and of 512 positions,
// over rules whose end points coincide, with empty ranges, rules ending at the last key and
// wildcards.
TEST(SweepBound, CountsTheBlocksTheSweepReReadsAndLeavesHolding) {
  std::mt19937 rng(9);
  std::vector<std::pair<std::string, RuleList>> sets;
  for (std::uint32_t domain : {6U, 60U, 100000U}) {
    RuleList rules(1500);
    for (std::size_t j = 0; j < rules.size(); ++j) {
      for (KeyRange& r : rules[j].field) {
        r = {static_cast<std::uint32_t>(rng() % domain),
             static_cast<std::uint32_t>(rng() % domain)};
        if (rng() % 4 != 0 && r.lo > r.hi) std::swap(r.lo, r.hi);  // a quarter stay empty
        if (rng() % 50 == 0) r = {0, 4294967295U};
      }
    }
    sets.push_back({"domain " + std::to_string(domain), std::move(rules)});
  }
  {
    workload::Rng gen = workload::ruleRng(4);
    std::string text;
    workload::makeRules(gen, 1200, text);
    sets.push_back({"generated", readText(text, ProtocolReading::Mask, RuleOrder::File)});
  }
  // Counted here from first principles: each key's covering set by testing every rule,
  // against the set of the key before (the empty set before the first key).
  for (const auto& [name, rules] : sets) {
    for (Field f : kIpv4Fields) {
      const std::vector<std::uint32_t> keys = endPoints(rules, f);
      const std::size_t words = (rules.size() + 63) / 64;
      std::vector<std::vector<std::uint64_t>> covers;
      std::uint64_t most = 0;
      for (std::size_t k = 0; k < keys.size(); ++k) {
        std::vector<std::uint64_t> cover(words, 0);
        std::uint64_t events = 0;
        for (std::size_t j = 0; j < rules.size(); ++j) {
          const KeyRange& r = rules[j].range(f);
          if (r.lo > r.hi) continue;
          if (r.lo <= keys[k] && keys[k] <= r.hi) cover[j / 64] |= std::uint64_t{1} << (j % 64);
          events += r.lo == keys[k] || (k > 0 && r.hi == keys[k - 1]);
        }
        most = std::max(most, events);
        covers.push_back(std::move(cover));
      }
      for (std::size_t blockBits : {std::size_t{64}, std::size_t{512}}) {
        const std::size_t blockWords = blockBits / 64;
        std::uint64_t reRead = 0;
        const std::vector<std::uint64_t> none(words, 0);
        for (std::size_t k = 0; k < keys.size(); ++k) {
          const std::vector<std::uint64_t>& before = k > 0 ? covers[k - 1] : none;
          for (std::size_t b = 0; b * blockWords < words; ++b) {
            bool changed = false, held = false;
            for (std::size_t w = b * blockWords; w < std::min(words, (b + 1) * blockWords); ++w) {
              changed = changed || covers[k][w] != before[w];
              held = held || covers[k][w] != 0;
            }
            reRead += changed && held;
          }
        }
        const SweepBound bound = Skip_List::sweepBound(rules, f, blockBits);
        const std::string what = name + ", blocks of " + std::to_string(blockBits) + ", field " +
                                 std::to_string(fieldPos(f));
        EXPECT_EQ(bound.keys, keys.size()) << what;
        EXPECT_EQ(bound.changedBlocks, reRead) << what;
        EXPECT_EQ(bound.mostEvents, most) << what;
      }
    }
  }
}

}  // namespace
}  // namespace skipclass
