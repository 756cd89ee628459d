// Level schemes: the promotion probability and cap of random levels, perfect levels, nodes
// taller than a node's inline levels, the options that choose them and the cap a research
// run grows with its lists.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "driver/options.h"
#include "index/field_skip_list.h"
#include "index/index_updater.h"
#include "index/level_source.h"
#include "index/skip_list.h"
#include "support/fixed_draws.h"

namespace skipclass {
namespace {

// Rule j covers [2j + 1, 2j + 2] in every field: rules.size() * 2 keys a list, 1, 2, 3, ...
RuleList ladderRules(std::size_t count) {
  RuleList rules(count);
  for (std::size_t j = 0; j < count; ++j) {
    const auto lo = static_cast<std::uint32_t>(2 * j + 1);
    for (KeyRange& r : rules[j].field) r = {lo, lo + 1};
    rules[j].filePosition = j;
  }
  return rules;
}

void build(Skip_List& index, std::size_t rules) {
  for (std::size_t j = 0; j < rules; ++j) {
    for (Field f : kIpv4Fields) index.insertRule(f, j);
  }
}

// Draws at the edge of a promotion probability climb below it and stop at it, and the cap
// ends a climb after its own draw.
TEST(RandomLevels, TheDrawsAtTheEdgeOfPAndTheCap) {
  struct Case {
    double p;
    int cap;
    std::vector<int> draws;
    int level;
  };
  const Case cases[] = {
      {0.5, 15, {16383, 16384}, 2},     {0.25, 15, {8191, 8192}, 2},
      {0.25, 15, {8191, 8191, 9000}, 3}, {1.0 / 16, 15, {2047, 2048}, 2},
      {1.0 / 16, 15, {2048}, 1},         {0.9, 3, {0, 0, 0}, 3},
      {0.5, 1, {0}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("p " + std::to_string(c.p) + ", cap " + std::to_string(c.cap));
    FixedDraws draws{};
    for (int d : c.draws) draws.add(d);
    draws.add(12345);  // the next node's first draw
    const RuleList none;
    Skip_List index(none, draws, 1, SetFill::AtInsertion, SetForm::Dense,
                    LevelScheme{c.p, c.cap, LevelKind::Random, 0});
    EXPECT_EQ(index.randomLevel(), c.level);
    EXPECT_EQ(draws.remaining(), 1U) << "a node of level L takes exactly L draws";
  }
}

// A perfect list of 1/k over n keys has floor(n / k^(l-1)) nodes on level l - 1 and up,
// capped, and takes no draws (FixedDraws without draws throws on one).
TEST(PerfectLevels, EachLevelHoldsEveryKthNodeOfTheOneBelow) {
  struct Case {
    std::uint32_t k;
    std::size_t rules;
    int cap;
  };
  for (const Case& c : {Case{2, 300, 15}, Case{4, 300, 15}, Case{16, 600, 15}, Case{2, 300, 4},
                        Case{3, 100, 32}}) {
    SCOPED_TRACE("k " + std::to_string(c.k) + ", cap " + std::to_string(c.cap));
    const RuleList rules = ladderRules(c.rules);
    FixedDraws draws{};
    Skip_List index(rules, draws, rules.size(), SetFill::AtInsertion, SetForm::Dense,
                    LevelScheme{1.0 / c.k, c.cap, LevelKind::Perfect, c.k});
    build(index, rules.size());
    const std::size_t n = 2 * c.rules;
    for (Field f : kIpv4Fields) {
      const FieldSkipList& list = index.list(f);
      ASSERT_EQ(list.size(), n);
      ASSERT_TRUE(list.checkInvariants());
      std::size_t every = 1;
      for (int l = 0; l < c.cap; ++l, every *= c.k) {
        std::size_t onLevel = 0;
        for (const Skip_Node* x = list.head().link(l); x != &list.end(); x = x->link(l)) {
          ++onLevel;
          EXPECT_EQ(x->key % every, 0U) << "key " << x->key << " on level " << l;
        }
        EXPECT_EQ(onLevel, n / every) << "level " << l;
      }
    }
    EXPECT_EQ(index.nodesOffPerfect(), 0U);
  }
}

// Deleting the rule of the two lowest keys moves every other node two places down: of the
// levels 1 3 1 2 1 4 at places 3..8 only the first, third and fifth stay perfect at 1..6.
TEST(PerfectLevels, AnUpdateLeavesNodesOffTheirPerfectLevelAndNewNodesDraw) {
  RuleList rules = ladderRules(4);
  FixedDraws draws{};
  Skip_List index(rules, draws, rules.size() + 1, SetFill::AtInsertion, SetForm::Dense,
                  LevelScheme{0.5, 15, LevelKind::Perfect, 2});
  build(index, rules.size());
  rules.push_back(ladderRules(5)[4]);  // absent: keys 9 and 10
  IndexUpdater updater(index, rules, 4);
  updater.deleteRule(0);
  EXPECT_EQ(index.nodesOffPerfect(), 3U * kIpv4FieldCount);
  // A node made by an update draws its level: two draws (climb, stop) for each new key.
  for (int i = 0; i < 2 * static_cast<int>(kIpv4FieldCount); ++i) {
    draws.add(0);
    draws.add(32767);
  }
  updater.insertRule(4);
  EXPECT_EQ(draws.remaining(), 0U);
  for (Field f : kIpv4Fields) EXPECT_TRUE(index.list(f).checkInvariants());
}

// Nodes of every level up to 32 against std::set, with their links, their bytes (a 16-byte
// head, 8 a level, 8 a word of the set each holds) and their removal.
TEST(NodesOfEveryLevel, AListCappedAt32AgreesWithStdSetAndItsBytes) {
  FieldSkipList list(4294967295U, "h", "e", 100, 32, "n");  // two words a set
  std::mt19937 rng(3);
  std::set<std::uint32_t> want;
  for (int i = 0; i < 400; ++i) {
    const std::uint32_t key = rng() % 1000;
    const int level = 1 + static_cast<int>(rng() % 32);
    std::int32_t moves = 0;
    list.insert(key, "n", moves, [&] { return level; }, [](NodeSet& set) { set.set(99); });
    want.insert(key);
    if (i % 3 == 0) {
      const std::uint32_t gone = rng() % 1000;
      EXPECT_EQ(list.erase(gone), want.erase(gone) == 1);
    }
  }
  ASSERT_TRUE(list.checkInvariants());
  EXPECT_EQ(list.size(), want.size());
  std::size_t bytes = 2 * (16 + 32 * 8 + 2 * 8);  // the sentinels
  std::size_t tall = 0;
  auto it = want.begin();
  for (const Skip_Node* x = list.head().link(0); x != &list.end(); x = x->link(0), ++it) {
    ASSERT_EQ(x->key, *it);
    EXPECT_EQ(list.ownSet(*x)[1], std::uint64_t{1} << 35) << x->key;
    tall += x->level > 15 ? 1 : 0;
    bytes += 16 + 8 * static_cast<std::size_t>(x->level) + 2 * 8;
  }
  EXPECT_GT(tall, 0U);
  EXPECT_EQ(list.bytes(), bytes);
  for (std::uint32_t key = 0; key < 1000; ++key) {
    std::int32_t moves = 0;
    const Skip_Node* n = list.search(key, moves);
    EXPECT_EQ(n != nullptr, want.count(key) == 1) << key;
  }
}

CommandLine parse(std::vector<std::string> words) {
  std::vector<const char*> argv = {"skipclass"};
  for (const std::string& w : words) argv.push_back(w.c_str());
  return parseCommandLine(static_cast<int>(argv.size()), argv.data());
}

TEST(LevelOptions, ProbabilitiesAsFractionsOrDecimals) {
  struct Case {
    const char* text;
    double p;
    std::uint32_t k;
  };
  for (const Case& c : {Case{"1/2", 0.5, 2}, Case{"1/16", 1.0 / 16, 16}, Case{"2/8", 0.25, 4},
                        Case{"0.25", 0.25, 4}, Case{".125", 0.125, 8}, Case{"0.3", 0.3, 0},
                        Case{"2/3", 2.0 / 3, 0}, Case{"0.999", 0.999, 0}}) {
    const RunConfig config = parse({"--level-p", c.text}).config;
    EXPECT_DOUBLE_EQ(config.levelP, c.p) << c.text;
    EXPECT_EQ(config.levelK, c.k) << c.text;
    EXPECT_EQ(config.levelPText, c.text);
  }
  const RunConfig perfect = parse({"--levels", "perfect", "--level-p", "1/4"}).config;
  EXPECT_EQ(perfect.levels, LevelKind::Perfect);
  EXPECT_EQ(parse({"--max-level", "32"}).config.maxLevel, 32);
  EXPECT_FALSE(parse({"--quiet"}).config.maxLevel.has_value());
}

TEST(LevelOptions, BadValuesAreRefusedNamingTheOption) {
  struct Case {
    std::vector<std::string> words;
    const char* starts;
  };
  const Case cases[] = {
      {{"--level-p", "0"}, "--level-p: 0 is not"},     {{"--level-p", "1"}, "--level-p: 1 is not"},
      {{"--level-p", "1.5"}, "--level-p: 1.5 is not"}, {{"--level-p", "1/0"}, "--level-p: 1/0 is not"},
      {{"--level-p", "abc"}, "--level-p: abc is not"}, {{"--level-p", "nan"}, "--level-p: nan is not"},
      {{"--level-p", "-0.5"}, "--level-p: -0.5 is not"}, {{"--level-p", "3/2"}, "--level-p: 3/2 is not"},
      {{"--level-p", "1e-1"}, "--level-p: 1e-1 is not"}, {{"--level-p", "0/4"}, "--level-p: 0/4 is not"},
      {{"--level-p", "1/"}, "--level-p: 1/ is not"},
      {{"--max-level", "0"}, "--max-level: Value 0 not in range 1 to 32"},
      {{"--max-level", "33"}, "--max-level: Value 33 not in range 1 to 32"},
      {{"--max-level", "2.5"}, "--max-level: Value 2.5 is not an integer"},
      {{"--levels", "perfect", "--level-p", "0.3"}, "--levels perfect: needs --level-p 1/k"},
      {{"--levels", "perfect", "--level-p", "2/3"}, "--levels perfect: needs --level-p 1/k"},
      {{"--levels", "tall"}, "--levels: tall not in"},
  };
  for (const Case& c : cases) {
    try {
      parse(c.words);
      ADD_FAILURE() << c.words[0] << ' ' << c.words[1] << " accepted";
    } catch (const UsageError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.starts, 0), 0U) << e.what();
    }
  }
}

// The cap a research run grows: enough levels for its largest list at its p, never below
// 15 nor above 32; --max-level as given; the experiment's 15.
TEST(LevelOptions, TheResearchCapGrowsWithTheLargestList) {
  struct Case {
    std::size_t rules;  // 2 keys a rule in every list
    std::vector<std::string> words;
    int cap;
  };
  const Case cases[] = {
      {300, {"--quiet"}, 15},                              // 600 keys
      {20000, {"--quiet"}, 16},                            // 40,000 keys > 2^15
      {16384, {"--quiet"}, 15},                            // 32,768 keys = 2^15
      {16385, {"--quiet"}, 16},
      {20000, {"--level-p", "1/16"}, 15},
      {20000, {"--level-p", "0.99"}, 32},
      {20000, {"--max-level", "15"}, 15},
      {3, {"--max-level", "20"}, 20},
  };
  for (const Case& c : cases) {
    const RuleList rules = ladderRules(c.rules);
    const RunConfig config = parse(c.words).config;
    EXPECT_EQ(levelScheme(config, rules).maxLevel, c.cap) << c.rules << " rules, " << c.words[0];
  }
  EXPECT_EQ(levelScheme(RunConfig::experiment(), ladderRules(20000)).maxLevel, 15);
}

}  // namespace
}  // namespace skipclass
