// The batch kernels' AND alone (BatchEngine::firstCommonRules): for every packet's ten sets the
// rule that RuleSets::firstCommon and a plain scan of the positions find, in both forms of the
// sets, with every kernel this processor runs. Sets as wide as one position up to several
// groups of blocks, their ends on and off a 512-position block's end; random sets as a sweep
// makes them, sets shaped as real fields' sets (per field the same wildcard rules, a default
// rule last, so that many blocks hold a rule in every set but none in all ten), and the
// edge cases: set 0, sets whose blocks are the all-zero block 0, a match at the first or the
// last position.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/options.h"
#include "engine/batch_engine.h"
#include "index/block_sets.h"
#include "index/rule_sets.h"
#include "rules/rule.h"

namespace skipclass {
namespace {

using Words = std::vector<std::uint64_t>;
using PacketSets = BatchEngine::PacketSets;

Words emptyWords(std::size_t positions) { return Words((positions + 63) / 64, 0); }

void setBit(Words& w, std::size_t j) { w[j / 64] |= std::uint64_t{1} << (j % 64); }

bool hasBit(const Words& w, std::size_t j) { return ((w[j / 64] >> (j % 64)) & 1U) != 0; }

// Sets of `positions` positions and packets over them: sets[0] is the empty set, set 0 of
// the store.
struct AndCase {
  std::string what;
  std::size_t positions;
  std::vector<Words> sets;
  std::vector<PacketSets> packets;
};

RuleNumber plainRule(const AndCase& c, const PacketSets& ids) {
  for (std::size_t j = 0; j < c.positions; ++j) {
    if (std::all_of(ids.begin(), ids.end(),
                    [&](std::uint32_t s) { return hasBit(c.sets[s], j); })) {
      return ruleNumber(j);
    }
  }
  return kNoRule;
}

std::vector<BatchKernel> kernels() {
  std::vector<BatchKernel> all;
  for (const KernelRow& row : BatchEngine::kernelTable()) {
    if (BatchEngine::supported(row.kernel)) all.push_back(row.kernel);
  }
  return all;
}

// Every packet of `c` in both forms and by every kernel, in one call and packet by packet.
void expectTheSameRules(const AndCase& c) {
  std::vector<RuleNumber> want;
  for (const PacketSets& ids : c.packets) want.push_back(plainRule(c, ids));
  for (SetForm form : {SetForm::Dense, SetForm::Blocks}) {
    const std::unique_ptr<RuleSets> owned = RuleSets::make(form, c.positions);
    RuleSets& store = *owned;
    for (std::size_t s = 1; s < c.sets.size(); ++s) {
      ASSERT_EQ(store.add(c.sets[s]), s);
    }
    store.seal();
    for (BatchKernel kernel : kernels()) {
      SCOPED_TRACE(c.what + ", " + std::to_string(c.positions) + " positions, " +
                   choiceName(kSetsChoices, form) + ", " +
                   std::string(BatchEngine::kernelName(kernel)));
      std::vector<RuleNumber> answers(c.packets.size(), 12345);
      BatchEngine::firstCommonRules(kernel, store, c.packets, answers);
      std::size_t wrong = 0;
      for (std::size_t p = 0; p < c.packets.size() && wrong < 5; ++p) {
        const RuleNumber viaStore = ruleNumber(store.firstCommon(c.packets[p]));
        if (answers[p] != want[p] || viaStore != want[p]) {
          ++wrong;
          std::string ids;
          for (std::uint32_t s : c.packets[p]) ids += " " + std::to_string(s);
          ADD_FAILURE() << "packet " << p << " (sets" << ids << "): kernel's rule " << answers[p]
                        << ", firstCommon's " << viaStore << ", plain scan's " << want[p];
        }
      }
      // One packet a call: the prefetch ahead has nothing to fetch.
      for (std::size_t p = 0; p < std::min<std::size_t>(c.packets.size(), 20); ++p) {
        RuleNumber one = 12345;
        BatchEngine::firstCommonRules(kernel, store, std::span(&c.packets[p], 1),
                                      std::span(&one, 1));
        EXPECT_EQ(one, want[p]) << "packet " << p << " alone";
      }
    }
  }
}

// Sets made as a sweep makes them: each the one before with a few positions flipped, now and
// then a fresh random one, sparse or dense. Packets: ten sets, mostly neighbours, now and then
// the empty set.
AndCase sweepShaped(std::size_t positions, std::uint32_t seed) {
  std::mt19937 rng(seed);
  AndCase c{"sweep-shaped", positions, {emptyWords(positions)}, {}};
  Words cover = emptyWords(positions);
  for (int i = 0; i < 150; ++i) {
    if (rng() % 8 == 0) {
      const unsigned oneIn = rng() % 2 != 0 ? 2 : 40;
      cover = emptyWords(positions);
      for (std::size_t j = 0; j < positions; ++j) {
        if (rng() % oneIn == 0) setBit(cover, j);
      }
    } else {
      for (int flips = static_cast<int>(rng() % 6); flips > 0; --flips) {
        const std::size_t j = rng() % positions;
        cover[j / 64] ^= std::uint64_t{1} << (j % 64);
      }
    }
    c.sets.push_back(cover);
  }
  for (int p = 0; p < 400; ++p) {
    PacketSets ids;
    const std::size_t around = rng() % c.sets.size();
    for (std::uint32_t& s : ids) {
      s = static_cast<std::uint32_t>(rng() % 3 == 0 ? rng() % c.sets.size()
                                                    : (around + rng() % 4) % c.sets.size());
    }
    if (rng() % 25 == 0) ids[rng() % ids.size()] = 0;
    c.packets.push_back(ids);
  }
  return c;
}

// Sets shaped as a real index's: each field has its wildcard rules (every set of the field
// holds them; the address fields' few, the ports' and protocol's many), and each set holds
// besides them a run of neighbouring rules of its own; the last rule is the default rule,
// held by every set. A packet takes two sets of each field (its two neighbours' sets). The
// ten sets mostly hold some rule in the same blocks while their AND stays empty until the
// wildcards of all five fields meet, far along.
AndCase realShaped(std::size_t positions, std::uint32_t seed) {
  std::mt19937 rng(seed);
  AndCase c{"real-shaped", positions, {emptyWords(positions)}, {}};
  constexpr std::array<unsigned, kFieldCount> wildOneIn = {10, 8, 3, 3, 2};
  constexpr std::size_t kPerField = 24;
  for (std::size_t f = 0; f < kIpv4FieldCount; ++f) {
    Words wild = emptyWords(positions);
    for (std::size_t j = 0; j < positions; ++j) {
      if (rng() % wildOneIn[f] == 0) setBit(wild, j);
    }
    for (std::size_t i = 0; i < kPerField; ++i) {
      Words s = wild;
      const std::size_t from = rng() % positions;
      const std::size_t to = std::min(positions, from + 1 + rng() % 700);
      for (std::size_t j = from; j < to; ++j) {
        if (rng() % 3 == 0) setBit(s, j);
      }
      setBit(s, positions - 1);
      c.sets.push_back(s);
    }
  }
  for (int p = 0; p < 400; ++p) {
    PacketSets ids;
    for (std::size_t f = 0; f < kIpv4FieldCount; ++f) {
      const std::size_t i = rng() % kPerField;
      ids[2 * f] = static_cast<std::uint32_t>(1 + f * kPerField + i);
      ids[2 * f + 1] = static_cast<std::uint32_t>(1 + f * kPerField + (i + rng() % 2) % kPerField);
    }
    c.packets.push_back(ids);
  }
  return c;
}

// The widths: within a word, one block, ends on and off a block's end, one group of 8
// blocks (4,096 positions) and more.
constexpr std::size_t kWidths[] = {1, 63, 64, 100, 511, 512, 513, 1000, 1024, 4096, 4097, 5000, 9300};

TEST(BatchAnd, SameRuleAsFirstCommonOnSweepShapedSets) {
  for (std::size_t positions : kWidths) {
    expectTheSameRules(sweepShaped(positions, static_cast<std::uint32_t>(positions)));
  }
}

TEST(BatchAnd, SameRuleAsFirstCommonOnRealShapedSets) {
  for (std::size_t positions : kWidths) {
    if (positions < 64) continue;
    expectTheSameRules(realShaped(positions, static_cast<std::uint32_t>(positions) + 7));
  }
}

// Hand-made sets in which the position of the match, and the blocks before it, are known.
TEST(BatchAnd, FindsTheRuleInTheEdgeCases) {
  for (std::size_t positions : {513UL, 1024UL, 4097UL, 9300UL}) {
    const std::size_t last = positions - 1;
    Words full = emptyWords(positions);
    for (std::size_t j = 0; j < positions; ++j) setBit(full, j);
    Words lastOnly = emptyWords(positions);
    setBit(lastOnly, last);
    // A rule in the last word of every block.
    Words wordEnds = emptyWords(positions);
    for (std::size_t j = 511; j < last; j += 512) setBit(wordEnds, j);
    setBit(wordEnds, last);
    // Each block's first position only, and each block's second: the masks of both hold word
    // 0 of every block, their AND is empty in every block.
    Words firsts = emptyWords(positions), seconds = emptyWords(positions);
    for (std::size_t j = 0; j < positions; j += 512) setBit(firsts, j);
    for (std::size_t j = 1; j < positions; j += 512) setBit(seconds, j);
    setBit(seconds, last);
    setBit(firsts, last);
    AndCase c{"edge cases", positions,
              {emptyWords(positions), full, lastOnly, wordEnds, firsts, seconds,
               emptyWords(positions)},
              {}};
    auto packet = [&](std::initializer_list<std::uint32_t> mostly, std::uint32_t rest) {
      PacketSets ids;
      ids.fill(rest);
      std::copy(mostly.begin(), mostly.end(), ids.begin());
      c.packets.push_back(ids);
    };
    packet({}, 1);            // all ten full: position 0
    packet({0}, 1);           // set 0 among full sets: none
    packet({6}, 1);           // a set of words all zero (its blocks all block 0), not set 0
    packet({2}, 1);           // the last position: one set holds every earlier block as block 0
    packet({3}, 1);           // the last word of the first block
    packet({3, 2}, 1);        // every block's last word but the last block's: the last
    packet({4, 5}, 1);        // every block a candidate, every AND empty, the last position
    packet({1, 1, 1, 1, 1, 4, 5}, 1);  // the same pair in the later five sets
    packet({4}, 1);           // position 0
    packet({5, 5}, 3);        // the last position
    packet({}, 2);            // the last position in all ten
    expectTheSameRules(c);
  }
}

TEST(BatchAnd, RefusesAnswersOfAnotherCount) {
  const BlockSets store(100);
  const std::vector<PacketSets> packets(3, PacketSets{});
  std::vector<RuleNumber> answers(2);
  EXPECT_THROW(BatchEngine::firstCommonRules(BatchKernel::Portable, store, packets, answers),
               std::invalid_argument);
}

}  // namespace
}  // namespace skipclass
