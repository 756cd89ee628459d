// BlockSets: rule sets as trees of shared nodes over shared blocks of 512 positions.
//
// A set of P positions is cut into blocks of 512 positions (8 words, one cache line). The
// blocks are grouped eight at a time under nodes of level 1, those eight at a time under
// nodes of level 2, and so on; the set's own record, its root, holds up to 8 groups of 8
// children of the level below it, depth() (the least that spans every block of a set: 1 up
// to 32,768 positions, where a record holds its blocks' numbers as they are, 2 up to 262,144,
// 3 up to 2,097,152). Blocks and the nodes of each level are kept once each in a pool of
// their own (number 0 the all-zero block, and the empty node of each level), so two sets
// that differ in one block share every node but those on that block's path. Neighbouring
// keys of a list are covered by nearly the same rules, so each set costs its record and a
// few new blocks and nodes, whatever the count of rules: the memory grows with the rules,
// not with rules times sets.
//
// A record, drawn for one group (a record is a row of them, the first starting the record's
// first cache line, so one fetch brings both the masks and the numbers the AND reads first),
// and a node, which is one group:
//
//   | masks of children 0..7 (8 x 8 bits) | number 0 | number 1 | ... | number 7 |   40 bytes
//
//   1. Child k's mask, in byte k: for children that are blocks, bit w set where word w of the
//      block is not zero; for children that are nodes, bit j set where the node's child j is
//      not empty. Block 0 and the empty nodes have mask 0. So the AND of the sets' masks at a
//      level names the children, and their children, worth reading before any is read.
//   2. A group's masks and numbers past the set's last child, and a record's padding, stay 0.
//
// The AND (blocksCommon) starts at the records, ANDs their groups' masks and takes the
// candidate children in increasing order, going down into each until a block is reached,
// where the caller's inBlock ANDs the words the masks' AND leaves. The first block with a
// common position gives the answer, the lowest one.
//
// Changing a set: nothing a set shares is written. Setting or clearing a position makes the
// changed block's content and finds it in its pool or adds it, then each node on its path,
// bottom up, with one child changed; the record takes the new child and drops the old one.
//   3. Every block and node counts the parents (nodes, records) that refer to it; one left
//      without any leaves its lookup table, its number goes on a free list that later items
//      take first, and its children lose its reference in turn.
//   4. When a pool's free numbers pass a thirty-second of those in use (tidy), it is closed
//      up: the items of the highest numbers move into the free numbers, and the parents'
//      numbers of them are rewritten.
//   5. Growing while sets change, the arrays take a thirty-second more room than they need,
//      not twice as much, so that a long update run keeps the size near a fresh build's; an
//      index that will be updated keeps room ahead (keepRoom), and a close-up never gives
//      room back, so that no update moves the whole store.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "index/rule_sets.h"

namespace skipclass {

class BlockSets final : public RuleSets {
 public:
  static constexpr std::size_t kBlockWords = 8;
  static constexpr std::size_t kBlockBits = kBlockWords * 64;
  static constexpr std::size_t kFan = 8;       // children of a node
  static constexpr std::size_t kMaxDepth = 8;  // 8^8 blocks: more positions than rules can be
  // Groups of kFan children a root holds at most: up to 8 x 8 blocks (32,768 positions) the
  // roots hold the block numbers themselves, so the AND reads no node between a set's record
  // and its blocks.
  static constexpr std::size_t kRootGroups = 8;
  // A block of each set an AND takes (with wide sets, each field's pair and then the fields'
  // wide sets).
  using BlockPointers = std::array<const std::uint64_t*, kMaxWideSets>;

  explicit BlockSets(std::size_t positions);

  // Blocks of a set; levels of nodes from the blocks to a record (1: the records hold the
  // block numbers); items of the pool of level L (0: blocks), number 0 and free numbers
  // included.
  std::size_t blocksPerSet() const { return blocksPerSet_; }
  std::size_t depth() const { return depth_; }
  std::size_t poolItems(std::size_t level) const { return items(level); }
  std::size_t poolBlocks() const { return items(0); }
  // The number of block b of set s, the mask of the words that block holds non-zero, and
  // block r's words.
  std::uint32_t blockNumber(std::uint32_t s, std::size_t b) const;
  std::uint8_t wordMask(std::uint32_t s, std::size_t b) const;
  const std::uint64_t* block(std::uint32_t r) const;

  using RuleSets::firstCommon;
  // The lowest position common to the sets `ids`, for a count known when compiling, which the
  // engines' loops unroll. Inline: they call it once a packet.
  template <std::size_t N>
  std::size_t firstCommon(const std::array<std::uint32_t, N>& ids) const {
    static_assert(N >= 1 && N <= kMaxSets);
    AndReads none;
    return firstCommonOf<false, N>(ids.data(), N, none);
  }
  // The AND of word w of the blocks at[0] to at[n - 1] as firstCommon makes it: the lowest
  // position of the word (0 to 63) common to them, or RuleBits::npos.
  static std::size_t commonInWord(const BlockPointers& at, std::size_t n, std::size_t w) {
    AndReads none;
    return wordCommon<false>(at, n, w, none);
  }
  // The same AND with the AND inside a block left to the caller (a kernel's vector AND):
  // level by level the sets' masks are ANDed, and for each block of which every set holds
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
    return blocksCommon<false, N, false>(ids.data(), N, none, inBlock);
  }
  // fieldsCommon for F fields known when compiling, with the wide sets `wide` (wideSets<F>()):
  // nothing when a pair holds set 0.
  template <std::size_t F>
  std::size_t firstCommonWide(const std::array<std::uint32_t, 2 * F>& ids,
                              const std::array<std::uint32_t, F>& wide) const {
    static_assert(F >= 1 && F <= kFieldCount);
    AndReads none;
    const std::array<std::uint32_t, 3 * F> all = joined(ids, wide);
    if (!placed(ids)) return RuleBits::npos;
    return firstCommonOf<false, 2 * F, true>(all.data(), 2 * F, none);
  }
  // The word AND of commonInWord over `fields` fields with their wide sets: at[2f] and
  // at[2f + 1] field f's blocks, at[2 * fields + f] its wide set's.
  static std::size_t commonInWordWide(const BlockPointers& at, std::size_t fields, std::size_t w) {
    AndReads none;
    return wordCommon<false, true>(at, 2 * fields, w, none);
  }
  // firstCommonInBlocks with the wide sets: the masks are those of fieldsCommon, and inBlock
  // gets 3F blocks (the pairs', then the wide sets'); nothing when a pair holds set 0.
  template <std::size_t F, class InBlock>
  [[gnu::always_inline]] std::size_t firstCommonInBlocksWide(
      const std::array<std::uint32_t, 2 * F>& ids, const std::array<std::uint32_t, F>& wide,
      InBlock&& inBlock) const {
    static_assert(F >= 1 && F <= kFieldCount);
    if (!placed(ids)) return RuleBits::npos;
    AndReads none;
    const std::array<std::uint32_t, 3 * F> all = joined(ids, wide);
    return blocksCommon<false, 2 * F, true>(all.data(), 2 * F, none, inBlock);
  }
  // Asks the processor for the first line the AND will read of set `s`: its record.
  void prefetch(std::uint32_t s) const { __builtin_prefetch(record(s), 0, 3); }

  void reserve(std::size_t sets) override;
  // Drops the tables that find a block or node already held, as well as the room left unused.
  void seal() override;
  // Re-reads only the blocks the changed words fall in, and makes again only the nodes over
  // them; the rest comes from `like`.
  std::uint32_t add(std::span<const std::uint64_t> words, std::uint32_t like,
                    std::span<const std::uint32_t> changed) override;
  std::uint32_t add(std::span<const std::uint64_t> words) override;
  RuleBits bits(std::uint32_t s) const override;
  bool test(std::uint32_t s, std::size_t j) const override;
  // The records and the pools, and what changing sets keeps (the lookup tables, the
  // reference counts, the free numbers).
  std::size_t bytes() const override;

  // Makes the reference counts and the lookup tables, over every set, node and block.
  void prepareChanges() override;
  // Adds to `written` the record's numbers, 8 for each block added to its pool and 5 (a
  // node's 8 numbers and mask) for each node added.
  std::uint32_t addCommon(std::uint32_t a, std::uint32_t b, std::uint64_t& written) override;
  // Returns 0 when the position was so already, else 1 (the record's number) plus 8 when the
  // changed block was added to its pool and 5 for each node on its path added.
  std::uint32_t change(std::uint32_t s, std::size_t j, bool on) override;
  // Sets (on) or clears position j in each set of `ids` (none 0 or released, none twice), a
  // rule's pass over the nodes of its range: each distinct child of the records that the
  // position falls under (a block, or the node over it) is changed once, its new version made
  // as change() makes it, and every set of `ids` that held it takes the new one; a set then
  // costs the write of one number and mask. Returns the set words written: change()'s count,
  // the record's number once a set changed and the blocks and nodes added once.
  std::uint64_t changeAll(std::span<const std::uint32_t> ids, std::size_t j, bool on) override;
  // Its blocks and nodes lose its references, and its record is cleared.
  void release(std::uint32_t s) override;
  // Closes up each pool (the blocks, the nodes of each level) whose free numbers pass a
  // thirty-second of those in use: the items of the highest numbers move into the free
  // numbers below them, and their parents' numbers of them are rewritten (set numbers do not
  // change). The arrays keep their room.
  void tidy() override;
  // Pool items free (blocks, or nodes of one level), and close-ups of the pools made so far.
  std::size_t freeBlocks() const { return freeItems(0); }
  std::size_t freeItems(std::size_t level) const { return levels_[level].free.size(); }
  std::uint64_t poolCloseUps() const { return poolCloseUps_; }
  // Each node's and record's masks mark their children's non-zero parts, no two blocks or
  // nodes in use of a pool are equal, each one's count is the references to it, every one in
  // use is in its lookup table and nothing else is, free items and sets are referred to by
  // nothing.
  bool checkInvariants() const override;

  // Bytes of the records of `sets` sets and the empty one.
  static std::uint64_t setsBytes(std::size_t positions, std::uint64_t sets);
  // An upper bound on what the store holds at any moment while `sets` sets are added (after
  // reserve(sets)) and it is sealed, each set its predecessor with `changedBlocks` blocks
  // re-read in all (each at most one new block) and changedNodes[L - 1] nodes of level L
  // re-made (each at most one new node; where none are given, as many as the blocks).
  static std::uint64_t bytesBound(std::size_t positions, std::uint64_t sets,
                                  std::uint64_t changedBlocks,
                                  std::span<const std::uint64_t> changedNodes = {});

 private:
  bool changing() const { return !levels_[0].refs.empty(); }
  std::size_t common(std::span<const std::uint32_t> ids, AndReads* reads) const override;
  void appendSet() override;
  void copySet(std::uint32_t from, std::uint32_t to) override;
  void dropSetsFrom(std::size_t count) override;
  // N is the count of sets when known at compile time, else 0 and n tells it.
  // With Wide, ids holds n / 2 fields' pairs and then their n / 2 wide sets (3n / 2 in all),
  // and every AND below is fieldsCommon's: each pair's AND ORed with its wide set's.
  template <bool Count, std::size_t N, bool Wide = false>
  std::size_t firstCommonOf(const std::uint32_t* ids, std::size_t n, AndReads& reads) const;
  std::size_t commonWide(std::span<const std::uint32_t> pairs, AndReads* reads) const override;
  // Whether every set of a packet's pairs is one a node holds (not set 0).
  template <std::size_t M>
  static bool placed(const std::array<std::uint32_t, M>& ids) {
    bool all = true;
    for (std::uint32_t s : ids) all &= s != 0;
    return all;
  }
  template <std::size_t F>
  static std::array<std::uint32_t, 3 * F> joined(const std::array<std::uint32_t, 2 * F>& ids,
                                                 const std::array<std::uint32_t, F>& wide) {
    std::array<std::uint32_t, 3 * F> all;
    std::copy(ids.begin(), ids.end(), all.begin());
    std::copy(wide.begin(), wide.end(), all.begin() + 2 * F);
    return all;
  }
  // The sets' values v(0) .. v(n - 1) ANDed, or with Wide, those of n / 2 fields' pairs each
  // ORed with the field's wide set's value v(n + f).
  template <bool Wide, std::size_t N, class Value>
  [[gnu::always_inline]] static std::uint64_t fold(std::size_t count, Value&& v) {
    const std::size_t n = N != 0 ? N : count;
    std::uint64_t common = ~std::uint64_t{0};
    if constexpr (Wide) {
      for (std::size_t f = 0; f < n / 2; ++f) common &= (v(2 * f) & v(2 * f + 1)) | v(n + f);
    } else {
      for (std::size_t i = 0; i < n; ++i) common &= v(i);
    }
    return common;
  }
  // The entries an AND over n sets (pairs, with Wide) reads.
  template <bool Wide>
  static constexpr std::size_t entries(std::size_t n) {
    return Wide ? n + n / 2 : n;
  }
  // The lowest position (0 to 63) common to word w of the blocks at[0] to at[n - 1], or
  // RuleBits::npos; with Count, the words read are added to reads.
  template <bool Count, bool Wide = false>
  static std::size_t wordCommon(const BlockPointers& at, std::size_t n, std::size_t w,
                                AndReads& reads);
  // The walk from the records down, inBlock for each block the masks leave; with Count, the
  // masks and numbers read are added to reads (inBlock counts its own words).
  template <bool Count, std::size_t N, bool Wide, class InBlock>
  [[gnu::always_inline]] std::size_t blocksCommon(const std::uint32_t* ids, std::size_t n,
                                                  AndReads& reads, InBlock& inBlock) const;
  // A record is a row of groups, each two slots of masks (a 64-bit mask as of a node, for
  // the group's kFan children) and then the kFan children's numbers; the first group starts
  // the record's first cache line, so one fetch brings both the masks and the numbers the
  // AND reads first.
  static constexpr std::size_t kGroupSlots = 2 + kFan;
  static constexpr std::size_t kidSlot(std::size_t k) {
    return k / kFan * kGroupSlots + 2 + k % kFan;
  }

  // One pool: blocks (level 0) or the nodes of one level.
  struct Level {
    std::vector<std::uint64_t, LineAligned<std::uint64_t>> blocks;  // level 0: 8 words each
    std::vector<std::uint32_t, LineAligned<std::uint32_t>> kids;    // nodes: 8 numbers each
    std::vector<std::uint64_t> masks;                               // nodes: one each
    std::vector<std::uint32_t> table;  // open addressing over items 1.., 0 = free slot
    std::size_t tableUsed = 0;
    std::vector<std::uint32_t> refs;  // parents referring to each item (while changing)
    std::vector<std::uint32_t> free;  // items no parent refers to
  };

  const std::uint32_t* record(std::uint32_t s) const {
    return records_.data() + std::size_t{s} * stride_;
  }
  static std::uint64_t groupMasks(const std::uint32_t* group) {
    std::uint64_t masks;
    std::memcpy(&masks, group, sizeof masks);
    return masks;
  }
  std::uint64_t maskOf(std::size_t level, std::uint32_t r) const;  // level >= 1
  const std::uint32_t* kidsOf(std::size_t level, std::uint32_t r) const {
    return levels_[level].kids.data() + std::size_t{r} * kFan;
  }
  std::size_t items(std::size_t level) const {
    return level == 0 ? levels_[0].blocks.size() / kBlockWords : levels_[level].masks.size();
  }
  // The mask byte a parent keeps for child r of level `level`.
  std::uint8_t summary(std::size_t level, std::uint32_t r) const;
  std::uint64_t hashItem(std::size_t level, std::uint32_t r) const;
  static std::uint64_t hashContent(std::size_t level, const void* content);
  bool sameContent(std::size_t level, std::uint32_t r, const void* content) const;
  // The item of `content` (8 words for a block, 8 numbers for a node) found or added, with
  // one reference more for the caller while changing; 0 for empty content. `added` is set
  // when it was added (and its children then count its references). A node added takes
  // `mask` when given (the caller knows it from the node it replaces), else its children's.
  std::uint32_t take(std::size_t level, const void* content, bool& added,
                     const std::uint64_t* mask = nullptr);
  void drop(std::size_t level, std::uint32_t r);
  void listItem(std::size_t level, std::uint32_t r, std::uint64_t hash);
  void unlistItem(std::size_t level, std::uint32_t r);
  void rebuildTable(std::size_t level);
  void growTable(std::size_t level);
  void compact(std::size_t level);
  // The node of level `level` (below depth_) at index g of set s's tree.
  std::uint32_t nodeAt(std::uint32_t s, std::size_t level, std::size_t g) const;
  void setRootKid(std::uint32_t* record, std::size_t k, std::uint32_t r) const;
  std::uint32_t andOf(std::size_t level, std::uint32_t a, std::uint32_t b,
                      std::uint64_t& written);

  template <bool Count, std::size_t N, bool Wide, std::size_t L, class InBlock>
  [[gnu::always_inline]] std::size_t descend(
      const std::array<const std::uint32_t*, kMaxWideSets>& kids, std::size_t offset,
      std::size_t n, std::uint64_t candidates, AndReads& reads, InBlock& inBlock) const;
  template <bool Count, std::size_t N, bool Wide, std::size_t D, class InBlock>
  [[gnu::always_inline]] std::size_t fromRoots(const std::uint32_t* ids, std::size_t n,
                                               AndReads& reads, InBlock& inBlock) const;

  std::size_t blocksPerSet_;
  std::size_t depth_;
  std::size_t rootKids_;    // children a root has
  std::size_t rootGroups_;  // groups of them
  std::size_t stride_;    // 32-bit slots from one record to the next
  std::vector<std::uint32_t, LineAligned<std::uint32_t>> records_;
  std::array<Level, kMaxDepth> levels_;
  std::vector<std::uint32_t> seen_;  // per block of a set, the add() that last read it
  std::uint32_t stamp_ = 0;
  // The last change of each level: its item `from` with position `bit` flipped is item `to`.
  // Neighbouring nodes of a list share blocks and nodes, so a rule's pass over them finds the
  // changed item here without hashing it. Forgotten when either item is freed or moved.
  static constexpr std::size_t kNoMemo = ~std::size_t{0};
  struct Memo {
    std::uint32_t from = 0, to = 0;
    std::size_t bit = kNoMemo;
  };
  std::array<Memo, kMaxDepth> memos_{};
  std::uint64_t poolCloseUps_ = 0;
  // The item of level depth_ - 1 that `top` (a record's child over position j) becomes with
  // position j on or off, with one reference for the caller; `top` itself, with none, when
  // the position is so already. Adds to `written` the blocks and nodes it added.
  std::uint32_t changedTop(std::uint32_t top, std::size_t j, bool on, std::uint64_t& written);
  // The changes of one changeAll pass, by the record's child they change: `from` becomes
  // `to` (`to` == `from` where the position was so already). Open addressing over `from`; an
  // entry belongs to the pass whose stamp it carries, so a pass starts empty without clearing
  // the table.
  struct PassChange {
    std::uint32_t from = 0, to = 0, stamp = 0;
  };
  // The entry of `from` in this pass, or null; and a new one (which may move the table).
  const PassChange* passed(std::uint32_t from) const;
  void remember(std::uint32_t from, std::uint32_t to);
  std::vector<PassChange> pass_ = std::vector<PassChange>(64);
  std::size_t passUsed_ = 0;
  std::uint32_t passStamp_ = 1;  // entries of stamp 0 belong to no pass
};

inline const std::uint64_t* BlockSets::block(std::uint32_t r) const {
  return levels_[0].blocks.data() + std::size_t{r} * kBlockWords;
}

template <bool Count, std::size_t N, bool Wide, std::size_t L, class InBlock>
inline std::size_t BlockSets::descend(const std::array<const std::uint32_t*, kMaxWideSets>& kids,
                                      std::size_t offset, std::size_t count,
                                      std::uint64_t candidates, AndReads& reads,
                                      InBlock& inBlock) const {
  // kids[i] + offset: the children of set i's node of level L; candidates: the AND of those
  // nodes' masks. Child k's byte in the low byte of candidates, a zero byte skipped by a count of
  // zeros: the first child, when it is a candidate, is taken on a branch, so that the
  // processor reads its numbers while the masks are still being ANDed.
  const std::size_t n = N != 0 ? N : count;
  const std::size_t m = entries<Wide>(n);
  constexpr std::size_t span = [] {
    std::size_t s = kBlockBits;
    for (std::size_t l = 1; l < L; ++l) s *= kFan;
    return s;
  }();
  for (std::size_t k = 0; candidates != 0; ++k, candidates >>= 8) {
    if ((candidates & 0xFF) == 0) {
      const std::size_t skip = static_cast<std::size_t>(std::countr_zero(candidates)) / 8;
      k += skip;
      candidates >>= 8 * skip;
    }
    if constexpr (Count) reads.numbers += m;
    std::size_t in;
    if constexpr (L == 1) {
      BlockPointers at;
      for (std::size_t i = 0; i < m; ++i) at[i] = block(kids[i][offset + k]);
      in = inBlock(at, candidates & 0xFF);
    } else {
      const Level& below = levels_[L - 1];
      std::array<const std::uint32_t*, kMaxWideSets> next;
      for (std::size_t i = 0; i < m; ++i) {
        next[i] = below.kids.data() + std::size_t{kids[i][offset + k]} * kFan;
      }
      const std::uint64_t common =
          fold<Wide, N>(n, [&](std::size_t i) { return below.masks[kids[i][offset + k]]; });
      if constexpr (Count) reads.words += m;
      in = descend<Count, N, Wide, L - 1>(next, 0, n, common, reads, inBlock);
    }
    if (in != RuleBits::npos) return k * span + in;
  }
  return RuleBits::npos;
}

template <bool Count, std::size_t N, bool Wide, std::size_t D, class InBlock>
inline std::size_t BlockSets::fromRoots(const std::uint32_t* ids, std::size_t count,
                                        AndReads& reads, InBlock& inBlock) const {
  const std::size_t n = N != 0 ? N : count;
  const std::size_t m = entries<Wide>(n);
  constexpr std::size_t span = [] {
    std::size_t s = kBlockBits;
    for (std::size_t l = 0; l < D; ++l) s *= kFan;
    return s;
  }();
  std::array<const std::uint32_t*, kMaxWideSets> records;
  for (std::size_t i = 0; i < m; ++i) records[i] = record(ids[i]);
  for (std::size_t g = 0; g < rootGroups_; ++g) {
    const std::uint64_t candidates = fold<Wide, N>(
        n, [&](std::size_t i) { return groupMasks(records[i] + g * kGroupSlots); });
    if constexpr (Count) reads.words += m;
    const std::size_t in =
        descend<Count, N, Wide, D>(records, g * kGroupSlots + 2, n, candidates, reads, inBlock);
    if (in != RuleBits::npos) return g * span + in;
  }
  return RuleBits::npos;
}

template <bool Count, std::size_t N, bool Wide, class InBlock>
inline std::size_t BlockSets::blocksCommon(const std::uint32_t* ids, std::size_t n,
                                           AndReads& reads, InBlock& inBlock) const {
  if (rootKids_ == 0) return RuleBits::npos;  // sets of no positions
  switch (depth_) {
    case 1: return fromRoots<Count, N, Wide, 1>(ids, n, reads, inBlock);
    case 2: return fromRoots<Count, N, Wide, 2>(ids, n, reads, inBlock);
    case 3: return fromRoots<Count, N, Wide, 3>(ids, n, reads, inBlock);
    case 4: return fromRoots<Count, N, Wide, 4>(ids, n, reads, inBlock);
    case 5: return fromRoots<Count, N, Wide, 5>(ids, n, reads, inBlock);
    case 6: return fromRoots<Count, N, Wide, 6>(ids, n, reads, inBlock);
    case 7: return fromRoots<Count, N, Wide, 7>(ids, n, reads, inBlock);
    default: return fromRoots<Count, N, Wide, 8>(ids, n, reads, inBlock);
  }
}

template <bool Count, std::size_t N, bool Wide>
inline std::size_t BlockSets::firstCommonOf(const std::uint32_t* ids, std::size_t count,
                                            AndReads& reads) const {
  const std::size_t n = N != 0 ? N : count;
  auto inBlock = [&](const BlockPointers& at, std::uint64_t words) {
    for (; words != 0; words &= words - 1) {
      const std::size_t w = static_cast<std::size_t>(std::countr_zero(words));
      const std::size_t bit = wordCommon<Count, Wide>(at, n, w, reads);
      if (bit != RuleBits::npos) return w * 64 + bit;
    }
    return RuleBits::npos;
  };
  return blocksCommon<Count, N, Wide>(ids, n, reads, inBlock);
}

template <bool Count, bool Wide>
inline std::size_t BlockSets::wordCommon(const BlockPointers& at, std::size_t n, std::size_t w,
                                         AndReads& reads) {
  if constexpr (Wide) {
    const std::uint64_t common = fold<true, 0>(n, [&](std::size_t i) { return at[i][w]; });
    if constexpr (Count) reads.words += entries<true>(n);
    return common != 0 ? static_cast<std::size_t>(std::countr_zero(common)) : RuleBits::npos;
  }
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

}  // namespace skipclass
