// BlockSets: the rule sets cut into blocks of 512 positions (8 words, one cache line); the
// distinct blocks are kept once in a pool (block 0 the all-zero block) and a set is a record
// of its blocks' numbers. Neighbouring keys of a list are covered by nearly the same rules,
// so their sets share all but a few blocks: the pool grows with what changes from key to key,
// and a set costs about 5 bytes per 512 positions.
//
// A record, drawn for one group (a record is a row of them, the first starting the record's
// first cache line, so one fetch brings both the masks and the numbers the AND reads first):
//
//   | masks of blocks 0..7 (8 x 8 bits) | number 0 | number 1 | ... | number 7 |   40 bytes
//
//   1. Block k's mask, in byte k, has bit w set where word w of the block is not zero (block
//      0's mask is 0), so that the AND finds the blocks, and the words in them, worth reading
//      from the masks' AND before it reads a block number or a block.
//   2. A group's masks and numbers past the set's last block, and a record's padding, stay 0.
//
// Changing a set: a block is never written while a set refers to it. Setting or clearing a
// position makes the changed block's content, finds it in the pool or adds it (block 0 when it
// is all zero), points the one set at it and drops the set's reference to the old block.
//   3. Each block counts the references to it; a block no set refers to any more leaves the
//      lookup table and its number goes on a free list that later blocks take first.
//   4. So the pool holds the distinct blocks of the sets in use, as a fresh build's does, plus
//      the free numbers; when those pass a thirty-second of the blocks in use (tidy), the pool
//      is closed up: the blocks of the highest numbers move into the free numbers and the sets'
//      numbers of them are rewritten.
//   5. Growing, the arrays take a thirty-second more room than they need, not twice as much,
//      so that a long update run keeps the size near a fresh build's; an index that will be
//      updated keeps room ahead (keepRoom), and a close-up never gives room back, so that no
//      update moves the whole store.
//
// The AND: a word any of the sets holds as zero, by its mask, is passed over without reading
// it, and a block with no such word left without reading its number. firstCommonInBlocks()
// walks the records the same way and leaves the AND inside a block to its caller (the AVX-512
// kernel's AND of whole blocks).
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <vector>

#include "index/rule_sets.h"

namespace skipclass {

class BlockSets final : public RuleSets {
 public:
  static constexpr std::size_t kBlockWords = 8;
  static constexpr std::size_t kBlockBits = kBlockWords * 64;

  explicit BlockSets(std::size_t positions);

  // Blocks of a set, and distinct blocks in the pool, block 0 and free ones included.
  std::size_t blocksPerSet() const { return blocksPerSet_; }
  std::size_t poolBlocks() const { return pool_.size() / kBlockWords; }
  // The number of block b of set s, the mask of the words that block holds non-zero, and
  // block r's words.
  std::uint32_t blockNumber(std::uint32_t s, std::size_t b) const {
    return record(s)[numberSlot(b)];
  }
  std::uint8_t wordMask(std::uint32_t s, std::size_t b) const {
    return static_cast<std::uint8_t>(groupMasks(record(s), b / kGroupBlocks) >>
                                     (8 * (b % kGroupBlocks)));
  }
  const std::uint64_t* block(std::uint32_t r) const { return pool_.data() + r * kBlockWords; }

  using RuleSets::firstCommon;
  // The lowest position common to the sets `ids`, for a count known when compiling, which the
  // engines' loops unroll. Inline: they call it once a packet.
  template <std::size_t N>
  std::size_t firstCommon(const std::array<std::uint32_t, N>& ids) const {
    static_assert(N >= 1 && N <= kMaxSets);
    AndReads none;
    return firstCommonOf<false, N>(ids.data(), N, none);
  }

  // The blocks of a candidate, one a set: what the AND inside a block reads.
  using BlockPointers = std::array<const std::uint64_t*, kMaxSets>;
  // The AND of word w of the blocks at[0] to at[n - 1] as firstCommon makes it: the lowest
  // position of the word (0 to 63) common to them, or RuleBits::npos.
  static std::size_t commonInWord(const BlockPointers& at, std::size_t n, std::size_t w) {
    AndReads none;
    return wordCommon<false>(at, n, w, none);
  }
  // The same AND with the AND inside a block left to the caller (a kernel's vector AND):
  // group by group the sets' masks are ANDed, and for each block of which every set holds
  // some word non-zero, in increasing order, inBlock(at, words) is asked for the lowest
  // position common to the blocks at[0] to at[N - 1] (of set ids[i]; kBlockWords words each,
  // starting a cache line), `words` the masks' AND for the block (bit w: word w held by every
  // set). It returns that position (below kBlockBits) or RuleBits::npos; the first block that
  // holds one gives the answer.
  template <std::size_t N, class InBlock>
  [[gnu::always_inline]] std::size_t firstCommonInBlocks(const std::array<std::uint32_t, N>& ids,
                                                         InBlock&& inBlock) const {
    static_assert(N >= 1 && N <= kMaxSets);
    AndReads none;
    return blocksCommon<false, N>(ids.data(), N, none, inBlock);
  }
  // Asks the processor for the first line the AND will read of set `s`: its record.
  void prefetch(std::uint32_t s) const { __builtin_prefetch(record(s), 0, 3); }

  void reserve(std::size_t sets) override;
  // Drops the table that finds a block already held, as well as the room left unused.
  void seal() override;
  // Re-reads only the blocks the changed words fall in; the others' numbers come from `like`.
  std::uint32_t add(std::span<const std::uint64_t> words, std::uint32_t like,
                    std::span<const std::uint32_t> changed) override;
  std::uint32_t add(std::span<const std::uint64_t> words) override;
  RuleBits bits(std::uint32_t s) const override;
  bool test(std::uint32_t s, std::size_t j) const override;
  // The records and the pool, and what changing sets keeps (the lookup table, the reference
  // counts, the free numbers).
  std::size_t bytes() const override;

  // Makes the reference counts and the lookup table, over every set and block.
  void prepareChanges() override;
  std::uint32_t addCommon(std::uint32_t a, std::uint32_t b, std::uint64_t& written) override;
  std::uint32_t change(std::uint32_t s, std::size_t j, bool on) override;
  // Its blocks lose its references, and its record is cleared.
  void release(std::uint32_t s) override;
  // Closes up the pool when its free blocks pass a thirty-second of those in use: the blocks of
  // the highest numbers move into the free numbers below them, and the sets' numbers of those
  // blocks are rewritten (set numbers do not change). The arrays keep their room.
  void tidy() override;
  // Pool blocks free, and close-ups of the pool made so far.
  std::size_t freeBlocks() const { return freeBlocks_.size(); }
  std::uint64_t poolCloseUps() const { return poolCloseUps_; }
  // Each block's word mask marks its non-zero words, no two blocks in use are equal, each
  // block's count is the references to it, every block in use is in the lookup table and
  // nothing else is, free blocks and sets are referred to by nothing.
  bool checkInvariants() const override;

  static std::uint64_t setsBytes(std::size_t positions, std::uint64_t sets);
  static std::uint64_t bytesBound(std::size_t positions, std::uint64_t sets,
                                  std::uint64_t changedBlocks);

 private:
  // A record's group: the masks (two 32-bit slots) and the 8 block numbers.
  static constexpr std::size_t kGroupBlocks = 8;
  static constexpr std::size_t kGroupSlots = 2 + kGroupBlocks;
  // The slot of a record that holds block b's number.
  static constexpr std::size_t numberSlot(std::size_t b) {
    return b / kGroupBlocks * kGroupSlots + 2 + b % kGroupBlocks;
  }

  // The record of set s, its slots of 32 bits, and the masks of its group g.
  const std::uint32_t* record(std::uint32_t s) const {
    return records_.data() + std::size_t{s} * stride_;
  }
  static std::uint64_t groupMasks(const std::uint32_t* record, std::size_t g) {
    std::uint64_t masks;
    std::memcpy(&masks, record + g * kGroupSlots, sizeof masks);
    return masks;
  }
  // Makes block b of set s block r, with r's word mask beside its number.
  void setBlock(std::uint32_t s, std::size_t b, std::uint32_t r);
  std::size_t common(std::span<const std::uint32_t> ids, AndReads* reads) const override;
  void appendSet() override;
  void copySet(std::uint32_t from, std::uint32_t to) override;
  void dropSetsFrom(std::size_t count) override;
  // N is the count of sets when known at compile time, else 0 and n tells it.
  template <bool Count, std::size_t N>
  std::size_t firstCommonOf(const std::uint32_t* ids, std::size_t n, AndReads& reads) const;
  // The lowest position (0 to 63) common to word w of the blocks at[0] to at[n - 1], or
  // RuleBits::npos; with Count, the words read are added to reads.
  template <bool Count>
  static std::size_t wordCommon(const BlockPointers& at, std::size_t n, std::size_t w,
                                AndReads& reads);
  // The walk over the groups' masks, inBlock for each block they leave; with Count, the
  // masks and block numbers read are added to reads (inBlock counts its own words).
  template <bool Count, std::size_t N, class InBlock>
  [[gnu::always_inline]] std::size_t blocksCommon(const std::uint32_t* ids, std::size_t n,
                                                  AndReads& reads, InBlock& inBlock) const;
  std::uint32_t intern(const std::uint64_t* block);
  void growTable();
  void rebuildTable();
  // The pool block holding `content`, found or added, with one reference more; 0 for the
  // all-zero block. `added` is set when it was added.
  std::uint32_t takeBlock(const std::uint64_t* content, bool& added);
  // One reference fewer to block r; a block left without any is freed.
  void dropBlock(std::uint32_t r);
  void unlistBlock(std::uint32_t r);
  void listBlock(std::uint32_t r, std::uint64_t hash);
  void compactPool();

  std::size_t blocksPerSet_;
  std::size_t groups_;  // groups of a record
  std::size_t stride_;  // 32-bit slots from one record to the next
  std::vector<std::uint32_t, LineAligned<std::uint32_t>> records_;
  std::vector<std::uint64_t, LineAligned<std::uint64_t>> pool_;
  std::vector<std::uint32_t> table_;  // open addressing over pool blocks 1.., 0 = free
  std::size_t tableUsed_ = 0;
  std::vector<std::uint32_t> seen_;  // per block of a set, the add() that last read it
  std::uint32_t stamp_ = 0;
  // Changing sets.
  std::vector<std::uint32_t> refCount_;    // references to each pool block (0 unused)
  std::vector<std::uint32_t> freeBlocks_;  // pool blocks no set refers to
  // The last change of a block: block memoFrom_ with position memoBit_ flipped is block
  // memoTo_. Neighbouring nodes share blocks, so a rule's pass over them finds the changed
  // block here without hashing it; forgotten when either block is freed.
  std::uint32_t memoFrom_ = 0, memoTo_ = 0;
  std::size_t memoBit_ = ~std::size_t{0};
  std::uint64_t poolCloseUps_ = 0;
};

template <bool Count, std::size_t N>
inline std::size_t BlockSets::firstCommonOf(const std::uint32_t* ids, std::size_t count,
                                            AndReads& reads) const {
  const std::size_t n = N != 0 ? N : count;
  auto inBlock = [&](const BlockPointers& at, std::uint64_t words) {
    for (; words != 0; words &= words - 1) {
      const std::size_t w = static_cast<std::size_t>(std::countr_zero(words));
      const std::size_t bit = wordCommon<Count>(at, n, w, reads);
      if (bit != RuleBits::npos) return w * 64 + bit;
    }
    return RuleBits::npos;
  };
  return blocksCommon<Count, N>(ids, n, reads, inBlock);
}

template <bool Count>
inline std::size_t BlockSets::wordCommon(const BlockPointers& at, std::size_t n, std::size_t w,
                                         AndReads& reads) {
  // The later sets first (a packet's port and protocol sets: few lists' nodes, whose blocks
  // stay in the cache), the earlier ones (its address sets, spread over a large pool) only
  // where the later ones leave a bit.
  const std::size_t half = n / 2;
  std::uint64_t common = ~std::uint64_t{0};
  for (std::size_t i = half; i < n; ++i) common &= at[i][w];
  if constexpr (Count) reads.words += n - half;
  if (common == 0) return RuleBits::npos;
  for (std::size_t i = 0; i < half; ++i) common &= at[i][w];
  if constexpr (Count) reads.words += half;
  return common != 0 ? static_cast<std::size_t>(std::countr_zero(common)) : RuleBits::npos;
}

template <bool Count, std::size_t N, class InBlock>
inline std::size_t BlockSets::blocksCommon(const std::uint32_t* ids, std::size_t count,
                                           AndReads& reads, InBlock& inBlock) const {
  const std::size_t n = N != 0 ? N : count;
  std::array<const std::uint32_t*, kMaxSets> records;
  for (std::size_t i = 0; i < n; ++i) records[i] = record(ids[i]);
  BlockPointers at;
  for (std::size_t g = 0; g < groups_; ++g) {
    // The words that no set holds zero, in 8 blocks of 8 words.
    std::uint64_t candidates = ~std::uint64_t{0};
    for (std::size_t i = 0; i < n; ++i) candidates &= groupMasks(records[i], g);
    if constexpr (Count) reads.words += n;
    // Block k of the group in the low byte of candidates, a zero byte skipped by a count of
    // zeros. So the group's first block, when it is a candidate, is taken on a branch, not at
    // a place computed from the masks' AND: following the predicted branch, the processor
    // reads its block numbers and blocks while the masks are still being ANDed.
    for (std::size_t k = 0; candidates != 0; ++k, candidates >>= 8) {
      if ((candidates & 0xFF) == 0) {
        const std::size_t skip = static_cast<std::size_t>(std::countr_zero(candidates)) / 8;
        k += skip;
        candidates >>= 8 * skip;
      }
      const std::uint64_t words = candidates & 0xFF;
      for (std::size_t i = 0; i < n; ++i) {
        at[i] = block(records[i][numberSlot(g * kGroupBlocks + k)]);
      }
      if constexpr (Count) reads.numbers += n;
      const std::size_t in = inBlock(at, words);
      if (in != RuleBits::npos) return (g * kGroupBlocks + k) * kBlockBits + in;
    }
  }
  return RuleBits::npos;
}

}  // namespace skipclass
