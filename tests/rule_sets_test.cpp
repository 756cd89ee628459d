// RuleSets in both forms: every set reads back as it was added, the AND gives the lowest
// common position as a plain scan finds it, blocks are shared between sets, a block held as
// block 0 by any set (or a word a set's mask holds zero) is passed over, and the loads the
// AND reports are the ones it made.
#include "driver/options.h"
#include "index/rule_sets.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace skipclass {
namespace {

using Words = std::vector<std::uint64_t>;

std::size_t lowestCommon(const std::vector<Words>& sets, std::size_t positions) {
  for (std::size_t j = 0; j < positions; ++j) {
    bool all = true;
    for (const Words& s : sets) all = all && ((s[j / 64] >> (j % 64)) & 1U);
    if (all) return j;
  }
  return RuleBits::npos;
}

// A sequence of sets as a sweep makes them: each from the one before by a few flipped
// positions (the changed words listed), now and then a fresh random set (changed: all),
// dense or sparse (so that many words are zero and flips empty and fill them).
struct Sequence {
  std::vector<Words> sets;
  std::vector<std::vector<std::uint32_t>> changed;
  std::vector<bool> fresh;
};

Sequence makeSequence(std::size_t positions, std::size_t count, std::uint32_t seed) {
  std::mt19937 rng(seed);
  const std::size_t words = (positions + 63) / 64;
  Sequence s;
  Words cover(words, 0);
  for (std::size_t i = 0; i < count; ++i) {
    std::vector<std::uint32_t> changed;
    const bool fresh = rng() % 10 == 0;
    if (fresh) {
      const unsigned oneIn = rng() % 2 ? 3 : 150;
      for (std::size_t j = 0; j < positions; ++j) {
        const std::uint64_t bit = std::uint64_t{1} << (j % 64);
        cover[j / 64] = (rng() % oneIn == 0) ? (cover[j / 64] | bit) : (cover[j / 64] & ~bit);
      }
    } else {
      for (int flips = static_cast<int>(rng() % 6); flips > 0 && positions > 0; --flips) {
        const std::size_t j = rng() % positions;
        cover[j / 64] ^= std::uint64_t{1} << (j % 64);
        changed.push_back(static_cast<std::uint32_t>(j / 64));
      }
    }
    s.sets.push_back(cover);
    s.changed.push_back(changed);
    s.fresh.push_back(fresh);
  }
  return s;
}

TEST(RuleSets, EverySetReadsBackAndTheAndFindsTheLowestCommonRule) {
  const std::size_t widths[] = {1, 63, 64, 65, 511, 512, 513, 1500, 5000};
  for (std::size_t positions : widths) {
    const Sequence seq = makeSequence(positions, 120, static_cast<std::uint32_t>(positions));
    for (SetForm form : {SetForm::Dense, SetForm::Blocks}) {
      const std::string what = std::string(choiceName(kSetsChoices, form)) + ", " +
                               std::to_string(positions) + " positions";
      RuleSets store(form, positions);
      std::vector<std::uint32_t> ids;
      std::uint32_t previous = 0;
      for (std::size_t i = 0; i < seq.sets.size(); ++i) {
        previous = seq.fresh[i] ? store.add(seq.sets[i])
                                : store.add(seq.sets[i], previous, seq.changed[i]);
        ids.push_back(previous);
      }
      ASSERT_EQ(store.size(), seq.sets.size() + 1) << what;
      EXPECT_TRUE(store.bits(0) == RuleBits(positions)) << what;
      for (std::size_t i = 0; i < ids.size(); ++i) {
        const RuleBits got = store.bits(ids[i]);
        ASSERT_EQ(Words(got.words().begin(), got.words().end()), seq.sets[i])
            << what << ", set " << i;
      }
      std::mt19937 rng(3);
      for (int t = 0; t < 300; ++t) {
        const std::size_t n = 1 + rng() % 10;
        std::vector<std::uint32_t> pick;
        std::vector<Words> picked;
        for (std::size_t k = 0; k < n; ++k) {
          // Mostly neighbours in the sequence, as a packet's two range neighbours are.
          const std::size_t i =
              k > 0 && rng() % 2 ? (pick.size() + rng() % 3) % ids.size() : rng() % ids.size();
          pick.push_back(ids[i]);
          picked.push_back(seq.sets[i]);
        }
        const std::size_t want = lowestCommon(picked, positions);
        std::uint64_t reads = 0;
        ASSERT_EQ(store.firstCommon(pick), want) << what << ", AND " << t;
        ASSERT_EQ(store.firstCommon(pick, reads), want) << what << ", AND " << t;
        EXPECT_GT(reads, 0U) << what;
        for (std::size_t j = 0; j < positions; j += 1 + positions / 7) {
          ASSERT_EQ(store.test(pick[0], j), ((picked[0][j / 64] >> (j % 64)) & 1U) != 0) << what;
        }
      }
      // The empty set empties any AND.
      std::vector<std::uint32_t> withEmpty = {ids[0], 0, ids[1]};
      EXPECT_EQ(store.firstCommon(withEmpty), RuleBits::npos) << what;
    }
  }
}

TEST(RuleSets, BlocksKeepEachDistinctBlockOnce) {
  // 8 blocks a set; every set differs from the one before in one word.
  constexpr std::size_t positions = 8 * RuleSets::kBlockBits;
  RuleSets dense(SetForm::Dense, positions);
  RuleSets blocks(SetForm::Blocks, positions);
  Words cover(positions / 64, ~std::uint64_t{0});
  std::uint32_t previous = blocks.add(cover);
  dense.add(cover);
  for (std::uint32_t i = 0; i < 200; ++i) {
    const std::uint32_t w = (i * 7) % cover.size();
    cover[w] ^= std::uint64_t{1} << (i % 64);
    const std::vector<std::uint32_t> changed = {w, w};  // repeats are allowed
    previous = blocks.add(cover, previous, changed);
    dense.add(cover);
  }
  // The all-ones block, then at most one new block a set, and block 0.
  EXPECT_LE(blocks.poolBlocks(), 1U + 1U + 200U);
  EXPECT_EQ(blocks.size(), dense.size());
  EXPECT_LT(blocks.bytes() * 4, dense.bytes());
  // Going back to an earlier content finds the block already held.
  RuleSets again(SetForm::Blocks, positions);
  const Words ones(positions / 64, ~std::uint64_t{0});
  again.add(ones);
  again.add(ones);
  EXPECT_EQ(again.poolBlocks(), 2U);
  EXPECT_EQ(again.blockNumber(1, 3), again.blockNumber(2, 3));
  EXPECT_EQ(again.blockNumber(1, 0), again.blockNumber(1, 7));
  // Sealed, the store drops its lookup table; adding again still finds the blocks it holds.
  const std::size_t before = again.bytes();
  again.seal();
  EXPECT_LT(again.bytes(), before);
  Words other = ones;
  other[3] = 0;  // block 0 changes
  const std::uint32_t s = again.add(other);
  EXPECT_EQ(again.poolBlocks(), 3U);
  EXPECT_EQ(again.blockNumber(s, 7), again.blockNumber(1, 7));
  EXPECT_EQ(again.add(other, s, std::vector<std::uint32_t>{3}), s + 1);
  EXPECT_EQ(again.poolBlocks(), 3U);
  EXPECT_EQ(again.blockNumber(s + 1, 0), again.blockNumber(s, 0));
}

TEST(RuleSets, TheAndPassesOverBlocksAndWordsThatASetHoldsEmpty) {
  // Two sets of 3 blocks (words 0 to 7, 8 to 15 and 16 to 23), B holding every position
  // unless a case says otherwise. The loads: Dense, every word position up to the match's,
  // in both sets. Blocks: the masks of each group (one group of 3 blocks here) in both
  // sets, the numbers of each block whose masks' AND is not zero, and, in those blocks,
  // each word both masks hold: B's word first (the later half), A's where B's is not zero.
  constexpr std::size_t positions = 3 * RuleSets::kBlockBits;
  const Words ones(positions / 64, ~std::uint64_t{0});
  auto only = [&](std::initializer_list<std::size_t> at) {
    Words w(positions / 64, 0);
    for (std::size_t j : at) w[j / 64] |= std::uint64_t{1} << (j % 64);
    return w;
  };
  struct Case {
    const char* what;
    Words a, b;
    std::size_t want;
    std::uint64_t denseReads, blocksReads;
  };
  const Case cases[] = {
      // A holds blocks 0 and 1 as block 0: one block's numbers and one word read.
      {"first word of block 2", only({1030}), ones, 1030, 17 * 2, 2 + 2 + 2},
      // A holds words 1 and 3 of block 0, B words 0 and 3: only word 3 is read.
      {"common word of block 0", only({64 + 5, 3 * 64 + 9}), only({2, 3 * 64 + 9}), 3 * 64 + 9,
       4 * 2, 2 + 2 + 2},
      // Every block held by both, no word held by both: no block number read.
      {"no common word", only({0, 8 * 64 + 1, 16 * 64 + 2}), only({64, 9 * 64, 17 * 64}),
       RuleBits::npos, 24 * 2, 2},
      // A common word whose AND is empty, then a match in the next block.
      {"empty word then block 1", only({7 * 64 + 1, 8 * 64 + 4}), only({7 * 64 + 2, 8 * 64 + 4}),
       8 * 64 + 4, 9 * 2, 2 + 2 + 2 + 2 + 2},
  };
  for (const Case& c : cases) {
    for (SetForm form : {SetForm::Dense, SetForm::Blocks}) {
      // Each set made from the all-ones set, so that the masks of the words it empties
      // have to be cleared.
      RuleSets store(form, positions);
      const std::uint32_t full = store.add(ones);
      std::vector<std::uint32_t> every(positions / 64);
      for (std::size_t w = 0; w < every.size(); ++w) every[w] = static_cast<std::uint32_t>(w);
      const std::uint32_t sa = store.add(c.a, full, every);
      const std::uint32_t sb = store.add(c.b, full, every);
      std::uint64_t reads = 0;
      const std::vector<std::uint32_t> ids = {sa, sb};
      const std::string what = std::string(c.what) + ", " + choiceName(kSetsChoices, form);
      EXPECT_EQ(store.firstCommon(ids, reads), c.want) << what;
      EXPECT_EQ(store.firstCommon(ids), c.want) << what;
      EXPECT_EQ(reads, form == SetForm::Dense ? c.denseReads : c.blocksReads) << what;
    }
  }
}

TEST(RuleSets, RefusesWordsOfAnotherWidthAndUnknownSets) {
  for (SetForm form : {SetForm::Dense, SetForm::Blocks}) {
    RuleSets store(form, 70);
    EXPECT_THROW(store.add(Words(1, 0)), std::invalid_argument);
    EXPECT_THROW(store.add(Words{0, std::uint64_t{1} << 6}), std::invalid_argument);  // position 70
    EXPECT_NO_THROW(store.add(Words{0, std::uint64_t{1} << 5}));                      // position 69
    const std::vector<std::uint32_t> none;
    EXPECT_THROW(store.add(Words{0, 0}, 5, none), std::out_of_range);
    EXPECT_THROW(store.bits(2), std::out_of_range);
    EXPECT_TRUE(store.test(1, 69));
    EXPECT_THROW(store.test(1, 70), std::out_of_range);
  }
}

}  // namespace
}  // namespace skipclass
