// The rule set stores of both forms (DenseSets, BlockSets) behind RuleSets: every set reads back as it was added, the AND gives the lowest
// common position as a plain scan finds it, blocks are shared between sets, a block held as
// block 0 by any set (or a word a set's mask holds zero) is passed over, and the loads the
// AND reports are the ones it made; sets changed in place (one position, new sets as ANDs,
// releases, close-ups) stay right and never change through a block another set shares.
#include "driver/options.h"
#include "index/rule_sets.h"
#include "index/set_forms.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <array>
#include <initializer_list>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace skipclass {
namespace {

using Words = std::vector<std::uint64_t>;

std::size_t lowestCommon(const std::vector<Words>& sets, std::size_t positions) {
  for (std::size_t w = 0; w * 64 < positions; ++w) {
    std::uint64_t all = ~std::uint64_t{0};
    for (const Words& s : sets) all &= s[w];
    if (all != 0) return w * 64 + static_cast<std::size_t>(std::countr_zero(all));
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
  // Up to 32,768 positions a record holds its blocks' numbers; 40,000 and 300,000 put one
  // and two levels of shared nodes between a record and its blocks.
  const std::size_t widths[] = {1, 63, 64, 65, 511, 512, 513, 1500, 5000, 32768, 40000, 300000};
  for (std::size_t positions : widths) {
    const Sequence seq = makeSequence(positions, 120, static_cast<std::uint32_t>(positions));
    for (SetForm form : {SetForm::Dense, SetForm::Blocks}) {
      const std::string what = std::string(choiceName(kSetsChoices, form)) + ", " +
                               std::to_string(positions) + " positions";
      const std::unique_ptr<RuleSets> owned = RuleSets::make(form, positions);
      RuleSets& store = *owned;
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
  constexpr std::size_t positions = 8 * BlockSets::kBlockBits;
  DenseSets dense(positions);
  BlockSets blocks(positions);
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
  BlockSets again(positions);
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
  constexpr std::size_t positions = 3 * BlockSets::kBlockBits;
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
      const std::unique_ptr<RuleSets> owned = RuleSets::make(form, positions);
      RuleSets& store = *owned;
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
    const std::unique_ptr<RuleSets> owned = RuleSets::make(form, 70);
    RuleSets& store = *owned;
    EXPECT_THROW(store.add(Words(1, 0)), std::invalid_argument);
    EXPECT_THROW(store.add(Words{0, std::uint64_t{1} << 6}), std::invalid_argument);  // position 70
    EXPECT_NO_THROW(store.add(Words{0, std::uint64_t{1} << 5}));                      // position 69
    const std::vector<std::uint32_t> none;
    EXPECT_THROW(store.add(Words{0, 0}, 5, none), std::out_of_range);
    EXPECT_THROW(store.bits(2), std::out_of_range);
    EXPECT_TRUE(store.test(1, 69));
    EXPECT_THROW(store.test(1, 70), std::out_of_range);
    // Once a set is released its number waits for reuse: adding by words would skip it.
    store.release(1);
    EXPECT_THROW(store.add(Words{0, 0}), std::logic_error);
  }
}

// ---- Changing sets in place ------------------------------------------------------------------

// Random changes, new sets as ANDs, releases and close-ups against a model of plain words:
// every set in use reads back as the model has it after each step, and the store keeps its
// consistency (block counts, summaries, lookup table, free lists) throughout.
TEST(RuleSets, ChangesInPlaceMatchAModel) {
  // Three blocks, the last one partly used; and sets one and two levels of nodes deep, where
  // a change makes a new node of each level on the block's path.
  for (const std::size_t positions : {std::size_t{1100}, std::size_t{40000}, std::size_t{300000}})
  for (SetForm form : {SetForm::Dense, SetForm::Blocks}) {
    SCOPED_TRACE(std::string(choiceName(kSetsChoices, form)) + ", " + std::to_string(positions) +
                 " positions");
    const Sequence seq = makeSequence(positions, 40, 3);
    const std::unique_ptr<RuleSets> owned = RuleSets::make(form, positions);
    RuleSets& sets = *owned;
    std::vector<std::uint32_t> ids;
    std::vector<Words> model;
    std::uint32_t like = 0;
    for (std::size_t i = 0; i < seq.sets.size(); ++i) {
      like = seq.fresh[i] ? sets.add(seq.sets[i]) : sets.add(seq.sets[i], like, seq.changed[i]);
      ids.push_back(like);
      model.push_back(seq.sets[i]);
    }
    sets.seal();
    std::mt19937 rng(9);
    std::uint64_t written = 0;
    for (int step = 0; step < 3000; ++step) {
      const std::size_t i = rng() % ids.size();
      const unsigned what = rng() % 20;
      if (what < 12) {
        // Runs of one position over neighbouring sets, as a rule's pass over a list does: set by
        // set, or all in one changeAll (here also over sets far apart).
        const std::size_t j = rng() % positions;
        const bool on = rng() % 2 == 0;
        const bool oneByOne = rng() % 2 == 0;
        std::vector<std::uint32_t> run;
        std::uint64_t changedSets = 0;
        for (std::size_t k = i; k < ids.size() && k < i + 6; ++k) {
          const bool was = (model[k][j / 64] >> (j % 64)) & 1U;
          if (oneByOne) {
            const std::uint32_t w = sets.change(ids[k], j, on);
            EXPECT_EQ(w == 0, was == on);
          }
          run.push_back(ids[k]);
          changedSets += was != on;
          const std::uint64_t bit = std::uint64_t{1} << (j % 64);
          model[k][j / 64] = on ? (model[k][j / 64] | bit) : (model[k][j / 64] & ~bit);
        }
        if (!oneByOne) {
          if (rng() % 2 == 0 && ids.size() > run.size() + 6) {
            const std::size_t far = (i + 6 + rng() % (ids.size() - run.size() - 6)) % ids.size();
            if (far < i || far >= i + 6) {
              const bool was = (model[far][j / 64] >> (j % 64)) & 1U;
              run.push_back(ids[far]);
              changedSets += was != on;
              const std::uint64_t bit = std::uint64_t{1} << (j % 64);
              model[far][j / 64] = on ? (model[far][j / 64] | bit) : (model[far][j / 64] & ~bit);
            }
          }
          const std::uint64_t w = sets.changeAll(run, j, on);
          // A word (Dense) or a record's number (Blocks) for each set changed, and in Blocks
          // what the pass added to the pools.
          if (form == SetForm::Dense) {
            EXPECT_EQ(w, changedSets);
          } else {
            EXPECT_GE(w, changedSets);
            EXPECT_EQ(w == 0, changedSets == 0);
          }
        }
      } else if (what < 15 || ids.size() < 4) {
        const std::size_t k = rng() % ids.size();
        ids.push_back(sets.addCommon(ids[i], ids[k], written));
        Words both(model[i].size());
        for (std::size_t w = 0; w < both.size(); ++w) both[w] = model[i][w] & model[k][w];
        model.push_back(both);
      } else {
        sets.release(ids[i]);
        ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(i));
        model.erase(model.begin() + static_cast<std::ptrdiff_t>(i));
      }
      sets.tidy();
      if (sets.setGapsDue()) {
        const std::vector<RuleSets::SetMove> moved = sets.closeSetGaps();
        for (std::uint32_t& id : ids) id = RuleSets::renumbered(id, moved);
      }
      if (step % 50 == 0 || step == 2999) {
        ASSERT_TRUE(sets.checkInvariants()) << "step " << step;
        for (std::size_t k = 0; k < ids.size(); ++k) {
          const RuleBits got = sets.bits(ids[k]);
          ASSERT_EQ(Words(got.words().begin(), got.words().end()), model[k])
              << "set " << k << " at step " << step;
        }
      }
    }
    EXPECT_GT(written, 0U);
    // More releases than new sets: the sets closed up, and the pool with them.
    EXPECT_GT(sets.setCloseUps(), 0U);
    if (form == SetForm::Blocks) {
      EXPECT_GT(asBlocks(&sets)->poolCloseUps(), 0U);
    }
  }
}

// Two sets that share a block: a change of one leaves the other as it was, the changed block
// goes back to the one block 0 when it empties, and a block both sets end up with is kept once.
TEST(RuleSets, ASharedBlockChangesForOneSetOnly) {
  BlockSets sets(1024);
  Words w(16, 0);
  w[0] = 0b1010;
  w[9] = 1;
  const std::uint32_t a = sets.add(w);
  const std::uint32_t b = sets.add(w);
  sets.seal();
  ASSERT_EQ(sets.blockNumber(a, 0), sets.blockNumber(b, 0));
  const std::size_t before = sets.poolBlocks();

  EXPECT_EQ(sets.change(a, 0, true), 1U + BlockSets::kBlockWords);  // a new block
  EXPECT_TRUE(sets.test(a, 0));
  EXPECT_FALSE(sets.test(b, 0));
  EXPECT_NE(sets.blockNumber(a, 0), sets.blockNumber(b, 0));
  EXPECT_EQ(sets.change(b, 0, true), 1U);  // the same content: a's block, found
  EXPECT_EQ(sets.blockNumber(a, 0), sets.blockNumber(b, 0));
  EXPECT_EQ(sets.poolBlocks(), before + 1);
  EXPECT_EQ(sets.freeBlocks(), 1U);  // the old shared block, no set left on it
  EXPECT_TRUE(sets.checkInvariants());

  // Clearing the second block's one position: back to block 0, its word mask 0.
  EXPECT_EQ(sets.change(a, 576, false), 1U);
  EXPECT_EQ(sets.blockNumber(a, 1), 0U);
  EXPECT_EQ(sets.wordMask(a, 1), 0U);
  EXPECT_EQ(sets.wordMask(a, 0), 0b1U);
  EXPECT_EQ(sets.wordMask(b, 1), 0b10U);
  EXPECT_NE(sets.blockNumber(b, 1), 0U);
  EXPECT_TRUE(sets.test(b, 576));
  EXPECT_EQ(sets.change(a, 576, false), 0U);  // cleared already: nothing written
  EXPECT_TRUE(sets.checkInvariants());
  // Set 0 (the empty set every sentinel reads), an unknown set, a position past the width.
  EXPECT_THROW(sets.change(0, 3, true), std::out_of_range);
  EXPECT_THROW(sets.change(7, 3, true), std::out_of_range);
  EXPECT_THROW(sets.change(a, 1024, true), std::out_of_range);
  // Adding by words after changes is refused: the counts would not follow.
  EXPECT_THROW(sets.add(w), std::logic_error);
}

// One pass over many sets that share a few blocks changes each distinct block once: sets that
// held the same block hold one new block after it, the old blocks are freed, and a change
// whose result is a block already held (a set that has the position so already) takes it.
TEST(RuleSets, APassChangesEachDistinctBlockOnce) {
  BlockSets sets(1024);
  // Blocks 0 of A = {1}, B = {2}, C = {1, 9} over 30 sets in turn (A, B, C, A, B, C, ...),
  // block 1 the same {600} in all.
  const std::array<std::vector<std::size_t>, 3> kinds = {{{1}, {2}, {1, 9}}};
  std::vector<std::uint32_t> ids;
  for (std::size_t i = 0; i < 30; ++i) {
    Words w(16, 0);
    for (std::size_t j : kinds[i % 3]) w[j / 64] |= std::uint64_t{1} << (j % 64);
    w[600 / 64] |= std::uint64_t{1} << (600 % 64);
    ids.push_back(sets.add(w));
  }
  sets.seal();
  ASSERT_EQ(sets.poolBlocks(), 1U + 3U + 1U);
  // Position 9 on: A becomes C's content (C is held already), C is so already, B becomes a new
  // block {2, 9}. Written: a number for each of the 20 A and B sets, and one block added.
  EXPECT_EQ(sets.changeAll(ids, 9, true), 20U + BlockSets::kBlockWords);
  EXPECT_EQ(sets.poolBlocks(), 1U + 3U + 1U + 1U);
  EXPECT_EQ(sets.freeBlocks(), 2U);  // A's and B's blocks, no set left on them
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_TRUE(sets.test(ids[i], 9)) << "set " << i;
    EXPECT_EQ(sets.test(ids[i], 2), i % 3 == 1) << "set " << i;
    EXPECT_EQ(sets.blockNumber(ids[i], 0), sets.blockNumber(ids[i % 3 == 1 ? 1 : 0], 0));
  }
  EXPECT_NE(sets.blockNumber(ids[0], 0), sets.blockNumber(ids[1], 0));
  // Position 600 off in every other set: the shared block 1 splits into itself and block 0.
  std::vector<std::uint32_t> half;
  for (std::size_t i = 0; i < ids.size(); i += 2) half.push_back(ids[i]);
  EXPECT_EQ(sets.changeAll(half, 600, false), half.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(sets.test(ids[i], 600), i % 2 == 1) << "set " << i;
    EXPECT_EQ(sets.wordMask(ids[i], 1), i % 2 == 1 ? 0b10U : 0U) << "set " << i;  // word 9
  }
  EXPECT_TRUE(sets.checkInvariants());
  // Set 0 and a position past the width are refused.
  EXPECT_THROW(sets.changeAll(std::vector<std::uint32_t>{ids[0], 0}, 3, true), std::out_of_range);
  EXPECT_THROW(sets.changeAll(ids, 1024, true), std::out_of_range);
}

// The last change is remembered so that the next set of the same block finds the changed
// block at once; a block freed and taken again for other content must not be taken for it.
TEST(RuleSets, TheLastChangeIsForgottenWhenItsBlockIsFreed) {
  BlockSets sets(512);
  Words w(8, 0);
  w[0] = 1;
  const std::uint32_t a = sets.add(w);
  const std::uint32_t b = sets.add(w);
  sets.seal();
  sets.change(a, 5, true);        // block {0} -> {0,5}, remembered
  const std::uint32_t changed = sets.blockNumber(a, 0);
  sets.change(a, 5, false);       // {0,5} freed: a is back on {0}
  EXPECT_EQ(sets.freeBlocks(), 1U);
  sets.change(a, 7, true);        // {0,7} takes the freed number
  EXPECT_EQ(sets.blockNumber(a, 0), changed);
  sets.change(b, 5, true);        // {0} with 5 set: {0,5}, not the number remembered before
  EXPECT_TRUE(sets.test(b, 5));
  EXPECT_FALSE(sets.test(b, 7));
  EXPECT_TRUE(sets.test(a, 7));
  EXPECT_FALSE(sets.test(a, 5));
  EXPECT_TRUE(sets.checkInvariants());
}

// The memo of the last change names blocks by number. A close-up of the pool renumbers them:
// after it, the block the memo names as the change's result is gone (moved to a lower
// number), and a change of another set of the remembered block, at the remembered position,
// must find the changed block again, as a dense store of the same sets reads.
TEST(RuleSets, TheLastChangeIsForgottenWhenThePoolClosesUp) {
  BlockSets sets(512);
  DenseSets dense(512);
  Words w(8, 0);
  w[0] = 1;
  // a and b share block {0}, number 1; ten sets of a block each follow it, to be let go.
  const std::uint32_t a = sets.add(w);
  const std::uint32_t b = sets.add(w);
  dense.add(w);
  dense.add(w);
  std::vector<std::uint32_t> gone;
  for (std::size_t k = 0; k < 10; ++k) {
    Words other(8, 0);
    other[1 + k % 7] = std::uint64_t{1} << k;
    gone.push_back(sets.add(other));
    dense.add(other);
  }
  sets.seal();
  sets.change(a, 1, true);  // {0} -> {0,1}: a new block of the highest number, remembered
  dense.change(a, 1, true);
  const std::uint32_t remembered = sets.blockNumber(a, 0);
  for (std::uint32_t s : gone) {
    sets.release(s);
    dense.release(s);
  }
  sets.tidy();  // ten free blocks: the pool closes up, {0,1} moves below `remembered`
  ASSERT_EQ(sets.poolCloseUps(), 1U);
  ASSERT_LT(sets.blockNumber(a, 0), remembered);
  ASSERT_EQ(sets.blockNumber(b, 0), 1U);
  sets.change(b, 1, true);  // {0} at position 1 again: the block a holds, not the old number
  dense.change(b, 1, true);
  EXPECT_TRUE(sets.checkInvariants());
  EXPECT_EQ(sets.blockNumber(b, 0), sets.blockNumber(a, 0));
  for (std::uint32_t s : {a, b}) EXPECT_EQ(sets.bits(s), dense.bits(s)) << "set " << s;
}

// The close-ups come once what is free passes 4 and a thirty-second of what is in use, not
// before: at the bound nothing moves, one past it the pool (or the sets) close up.
TEST(RuleSets, CloseUpsComeJustPastTheirBound) {
  struct Case {
    std::size_t inUse, free;
    bool due;
  };
  const std::vector<Case> cases = {
      {1, 4, false}, {1, 5, true}, {31, 4, false}, {31, 5, true},
      {32, 5, false}, {32, 6, true}, {64, 6, false}, {64, 7, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.inUse) + " in use, " + std::to_string(c.free) + " free");
    BlockSets sets(4096);
    std::vector<std::uint32_t> ids;
    // One distinct block a set: its number in word 0 of its one non-zero block.
    for (std::size_t k = 0; k < c.inUse + c.free; ++k) {
      Words w(64, 0);
      w[0] = k + 1;
      ids.push_back(sets.add(w));
    }
    sets.seal();
    for (std::size_t k = 0; k < c.free; ++k) sets.release(ids[k]);
    ASSERT_EQ(sets.freeBlocks(), c.free);
    ASSERT_EQ(sets.freeSets(), c.free);
    EXPECT_EQ(sets.setGapsDue(), c.due);
    sets.tidy();
    EXPECT_EQ(sets.poolCloseUps(), c.due ? 1U : 0U);
    EXPECT_EQ(sets.freeBlocks(), c.due ? 0U : c.free);
    EXPECT_EQ(sets.poolBlocks(), 1 + c.inUse + (c.due ? 0 : c.free));
    if (c.due) {
      const std::vector<RuleSets::SetMove> moved = sets.closeSetGaps();
      EXPECT_EQ(sets.size(), 1 + c.inUse);
      for (std::uint32_t& id : ids) id = RuleSets::renumbered(id, moved);
    }
    EXPECT_TRUE(sets.checkInvariants());
    for (std::size_t k = c.free; k < ids.size(); ++k) {
      const RuleBits got = sets.bits(ids[k]);
      ASSERT_EQ(got.words()[0], k + 1) << "set " << k;
    }
  }
}

// Sets wider than a record's blocks: the AND reads the record's groups, then the nodes the
// masks leave, then the blocks. 40,000 positions are 79 blocks, under 10 nodes of 8 blocks
// (the record's two groups: nodes 0 to 7, then 8 and 9). A holds one position, in block 70
// (node 8, its block 6); B holds every position. The loads: both records' masks of group 0
// (A's are zero: nothing more there) and of group 1, both sets' numbers of node 8 and its
// masks, both sets' numbers of block 6 there, and in it B's word and A's.
TEST(RuleSets, TheAndGoesDownOnlyIntoTheNodesTheMasksLeave) {
  constexpr std::size_t positions = 40000;
  const std::size_t at = 70 * BlockSets::kBlockBits + 3 * 64 + 17;
  Words a((positions + 63) / 64, 0), b((positions + 63) / 64, 0);
  a[at / 64] |= std::uint64_t{1} << (at % 64);
  for (std::size_t j = 0; j < positions; ++j) b[j / 64] |= std::uint64_t{1} << (j % 64);
  BlockSets store(positions);
  const std::vector<std::uint32_t> ids = {store.add(a), store.add(b)};
  RuleSets::AndReads reads;
  EXPECT_EQ(store.firstCommon(ids, reads), at);
  EXPECT_EQ(reads.words, 2U + 2U + 2U + 2U);  // masks of groups 0 and 1, of node 8, words
  EXPECT_EQ(reads.numbers, 2U + 2U);           // numbers of node 8 and of its block 6
  // The same sets with A's one position moved to block 78 (node 9): still one node read.
  Words c(a.size(), 0);
  const std::size_t later = 78 * BlockSets::kBlockBits + 5;
  c[later / 64] |= std::uint64_t{1} << (later % 64);
  const std::vector<std::uint32_t> other = {store.add(c), ids[1]};
  RuleSets::AndReads again;
  EXPECT_EQ(store.firstCommon(other, again), later);
  EXPECT_EQ(again.loads(), reads.loads());
}

// A long run of sets each one position away from the one before, as a list's neighbouring
// keys are, over sets of 300,000 positions: each set costs its record, and at most one block
// and one node of each level for the one block it changes, whatever the width.
TEST(RuleSets, WideSetsCostWhatChangesFromSetToSet) {
  constexpr std::size_t positions = 300000;
  constexpr std::size_t sets = 400;
  BlockSets store(positions);
  store.reserve(sets + 1);
  std::mt19937 rng(17);
  Words cover((positions + 63) / 64, 0);
  for (std::size_t j = 0; j < positions; j += 1 + rng() % 200) cover[j / 64] |= std::uint64_t{1} << (j % 64);
  std::uint32_t like = store.add(cover);
  const std::size_t first = store.bytes();
  for (std::size_t i = 1; i < sets; ++i) {
    const std::size_t j = rng() % positions;
    cover[j / 64] ^= std::uint64_t{1} << (j % 64);
    const std::vector<std::uint32_t> changed = {static_cast<std::uint32_t>(j / 64)};
    like = store.add(cover, like, changed);
  }
  store.seal();
  ASSERT_TRUE(store.checkInvariants());
  const RuleBits last = store.bits(like);
  EXPECT_EQ(Words(last.words().begin(), last.words().end()), cover);
  // A record of 2 groups (64 bytes), a block (64), a node of each of two levels (40 each).
  const std::size_t perSet = 64 + 64 + 2 * 40;
  EXPECT_LE(store.bytes(), first + sets * perSet);
  // Where the old layout, every block's number in every record, took 2,816 bytes a set.
  EXPECT_LT(store.bytes(), sets * 2816 / 8);
}

}  // namespace
}  // namespace skipclass
