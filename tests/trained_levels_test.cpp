// Trained levels: where a training trace's searches stop, the levels the weight-balanced rule
// gives the keys, their bounds, and what an index built with them does on a trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "index/index_updater.h"
#include "index/level_source.h"
#include "index/skip_list.h"
#include "index/trained_levels.h"
#include "support/fixed_draws.h"

namespace skipclass {
namespace {

// Rule j covers [10(j + 1), 10(j + 1) + 5] in every field: keys 10, 15, 20, 25, ...
RuleList ladderRules(std::size_t count) {
  RuleList rules(count);
  for (std::size_t j = 0; j < count; ++j) {
    const auto lo = static_cast<std::uint32_t>(10 * (j + 1));
    for (KeyRange& r : rules[j].field) r = {lo, lo + 5};
    rules[j].filePosition = j;
  }
  return rules;
}

PacketKeys alike(std::uint32_t value) {
  PacketKeys keys{};
  keys.fill(value);
  return keys;
}

// Searched alike, or not at all, every key gets the perfect list's level.
TEST(TrainedLevels, KeysSearchedAlikeGetThePerfectListsLevels) {
  for (std::uint32_t k : {2U, 3U, 4U, 16U}) {
    for (std::size_t n : {1UL, 2UL, 7UL, 64UL, 1000UL, 4096UL}) {
      for (std::uint64_t each : {0ULL, 1ULL, 37ULL}) {
        SCOPED_TRACE("k " + std::to_string(k) + ", " + std::to_string(n) + " keys, " +
                     std::to_string(each) + " searches each");
        const std::vector<std::uint64_t> hits(n, each);
        const std::vector<std::uint8_t> levels = weightBalancedLevels(hits, k);
        ASSERT_EQ(levels.size(), n);
        for (std::size_t i = 0; i < n; ++i) {
          ASSERT_EQ(levels[i], perfectLevel(i + 1, k, 64)) << "key " << i + 1;
        }
      }
    }
  }
}

// What the rule promises wherever the weight lies: on every level above the first at most
// k - 1 nodes of that level between two taller ones (the head and the end count as taller),
// on the first at most 2k - 1, and no more nodes above level l than n / k^l. Hot keys in one
// cluster, spread, a single hot key, and counts so large they are taken at a coarser grain.
TEST(TrainedLevels, EveryRunIsShortAndTheTallNodesNoMoreThanThePerfectLists) {
  struct Case {
    const char* name;
    std::uint32_t k;
    std::size_t n;
    std::function<std::uint64_t(std::size_t, std::mt19937&)> hit;
  };
  const Case cases[] = {
      {"one hot cluster", 2, 3000,
       [](std::size_t i, std::mt19937& rng) { return i >= 1000 && i < 1040 ? 5000 + rng() % 100 : 0; }},
      {"zipf-like", 4, 5000,
       [](std::size_t i, std::mt19937& rng) { return (rng() % 7 == 0) ? 100000 / (1 + (i * 7919) % 997) : 0; }},
      {"one key", 16, 4000, [](std::size_t i, std::mt19937&) { return i == 17 ? 1000000 : 0; }},
      {"uneven", 3, 2500, [](std::size_t, std::mt19937& rng) { return rng() % 1000 < 5 ? rng() % 100000 : rng() % 3; }},
      {"huge counts", 2, 2000,
       [](std::size_t i, std::mt19937&) { return i % 50 == 0 ? (std::uint64_t{1} << 60) : i; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(5);
    std::vector<std::uint64_t> hits(c.n);
    for (std::size_t i = 0; i < c.n; ++i) hits[i] = c.hit(i, rng);
    const std::vector<std::uint8_t> levels = weightBalancedLevels(hits, c.k);
    const int top = *std::max_element(levels.begin(), levels.end());
    for (int l = 1; l <= top; ++l) {
      std::size_t run = 0;
      std::size_t most = 0;
      std::size_t above = 0;
      for (std::uint8_t level : levels) {
        if (level > l) {
          ++above;
          run = 0;
        } else if (level == l) {
          most = std::max(most, ++run);
        }
      }
      EXPECT_LE(most, l == 1 ? 2 * c.k - 1 : c.k - 1) << "level " << l;
      EXPECT_LE(above, static_cast<std::size_t>(c.n / std::pow(c.k, l))) << "above level " << l;
    }
  }
}

// The hotter a key, the taller: a key with half the searches of a list of 1024 spans some
// 256 units and stands at least 8 levels above the first, with at most the two nodes a
// perfect list has above level 9 taller; the place it holds (301) is on level 1 of the
// perfect list.
TEST(TrainedLevels, AHotKeyStandsTaller) {
  std::vector<std::uint64_t> hits(1024, 1);
  hits[300] = 1024;  // half of the 2047 searches
  const std::vector<std::uint8_t> levels = weightBalancedLevels(hits, 2);
  EXPECT_GE(levels[300], 9);
  EXPECT_LE(std::count_if(levels.begin(), levels.end(), [&](int l) { return l > levels[300]; }), 2);
  EXPECT_EQ(perfectLevel(301, 2, 64), 1);
}

// A search stops on the last key below its value: a value below every key, on the head
// (counted nowhere); a value equal to a key, on the key before it; a value above every key,
// on the last. Only the index's fields are trained.
TEST(TrainedLevels, ASearchIsCountedOnTheNodeItStopsOn) {
  const RuleList rules = ladderRules(3);  // keys 10 15 20 25 30 35
  std::vector<PacketKeys> training;
  for (std::uint32_t v : {0U, 10U, 11U, 15U, 16U, 16U, 36U, 4000000000U}) training.push_back(alike(v));
  const TrainedLevels trained(rules, training, kIpv4FieldCount, 2);
  struct Case {
    std::uint32_t key;
    std::uint64_t hits;
  };
  for (Field f : kIpv4Fields) {
    for (const Case& c : {Case{10, 2}, Case{15, 2}, Case{20, 0}, Case{35, 2}, Case{12, 0}}) {
      EXPECT_EQ(trained.hitsOf(f, c.key), c.hits) << "key " << c.key;
    }
    EXPECT_EQ(trained.levelOf(f, 12), 0) << "not a key";
    EXPECT_GE(trained.levelOf(f, 10), 1);
  }
  EXPECT_EQ(trained.hitsOf(kFields[kIpv4FieldCount], 10), 0U) << "a field the index does not hold";
  EXPECT_EQ(trained.packets(), training.size());
}

// The index takes each key's trained level, capped, and draws nothing for them; a key an
// update brings draws its level as random levels do.
TEST(TrainedLevels, TheIndexTakesThemCappedAndANewKeyDraws) {
  RuleList rules = ladderRules(64);  // 128 keys
  std::vector<PacketKeys> training(500, alike(101));  // every search stops on key 100, the 19th
  auto trained = std::make_shared<const TrainedLevels>(rules, training, kIpv4FieldCount, 2);
  for (int cap : {3, 15}) {
    SCOPED_TRACE("cap " + std::to_string(cap));
    FixedDraws draws{};
    LevelScheme scheme{0.5, cap, LevelKind::Trained, 2};
    scheme.trained = trained;
    Skip_List index(rules, draws, rules.size() + 1, SetFill::AtInsertion, SetForm::Dense, scheme);
    index.build();
    for (Field f : kIpv4Fields) {
      const FieldSkipList& list = index.list(f);
      ASSERT_TRUE(list.checkInvariants());
      list.forEachNode([&](const Skip_Node& x) {
        EXPECT_EQ(x.level, std::min(trained->levelOf(f, x.key), cap)) << "key " << x.key;
      });
      // Its span (9u, 73.5u] holds 64u, 2^6 units.
      EXPECT_EQ(list.find(100)->level, std::min(cap, 7));
    }
    rules.push_back(ladderRules(65)[64]);  // keys 650 and 655, not trained
    IndexUpdater updater(index, rules, 64);
    for (int i = 0; i < 2 * static_cast<int>(kIpv4FieldCount); ++i) {
      draws.add(0);
      draws.add(32767);
    }
    updater.insertRule(64);
    EXPECT_EQ(draws.remaining(), 0U) << "two draws (climb, stop) for each new key";
    for (Field f : kIpv4Fields) EXPECT_EQ(index.list(f).find(650)->level, 2);
    rules.pop_back();
  }
}

// Measured on a trace apart from the training one but drawn alike: on a skewed trace the
// index trained on it moves far less than the perfect list; on an even one, no more than about
// a level's k - 1 moves above it.
TEST(TrainedLevels, MeasuredOnAnotherTraceTheyBeatThePerfectListWhereSearchesAreSkewed) {
  const RuleList rules = ladderRules(2000);  // 4000 keys a list
  const auto draw = [](std::mt19937& rng, bool skewed) {
    // Skewed: nine searches in ten among 40 keys spread over the list, the rest anywhere.
    const std::uint32_t place =
        skewed && rng() % 10 != 0 ? 97 * static_cast<std::uint32_t>(rng() % 40) : rng() % 4000;
    return alike(10 + 5 * place + 1 + rng() % 4);
  };
  for (std::uint32_t k : {2U, 4U, 16U}) {
    for (bool skewed : {true, false}) {
      SCOPED_TRACE("k " + std::to_string(k) + (skewed ? ", skewed" : ", even"));
      std::mt19937 rng(k);
      std::vector<PacketKeys> training(20000);
      std::vector<PacketKeys> measured(20000);
      for (PacketKeys& p : training) p = draw(rng, skewed);
      for (PacketKeys& p : measured) p = draw(rng, skewed);
      const double p = 1.0 / k;
      LevelScheme trainedScheme{p, 15, LevelKind::Trained, k};
      trainedScheme.trained = std::make_shared<const TrainedLevels>(rules, training, 1, k);
      const auto meanMoves = [&](const LevelScheme& scheme) {
        FixedDraws none{};
        Skip_List index(rules, none, rules.size(), SetFill::AtInsertion, SetForm::Dense, scheme, 1);
        index.build();
        std::uint64_t moves = 0;
        for (const PacketKeys& packet : measured) {
          moves += static_cast<std::uint64_t>(index.lookup(kFields[0], packet[0], MatchMode::Range).moves);
        }
        return static_cast<double>(moves) / static_cast<double>(measured.size());
      };
      const double trainedMoves = meanMoves(trainedScheme);
      const double perfectMoves = meanMoves(LevelScheme{p, 15, LevelKind::Perfect, k});
      if (skewed) {
        EXPECT_LT(trainedMoves, 0.75 * perfectMoves) << trainedMoves << " against " << perfectMoves;
      } else {
        EXPECT_LE(trainedMoves, perfectMoves + k - 1) << trainedMoves << " against " << perfectMoves;
      }
    }
  }
}

}  // namespace
}  // namespace skipclass
