// RuleSets: every rule set of an index in one store, each set known by its number; set 0
// is the empty set (the sentinels', and a field that places no value). Made while the index
// is built and read by the walk and by the batch engine alike, so the sets exist once however
// many engines classify over them; rule updates then change sets in place, one position of one
// set at a time (change, addCommon, release), never a set through another that shares with it.
//
// Two forms, the same sets:
//   Dense   every set as wide as the rules, positions / 64 words, one set after another.
//           Its size is sets x rules / 8 bytes whatever the sets hold.
//   Blocks  every set cut into blocks of 512 positions (8 words, one cache line); the
//           distinct blocks are kept once in a pool (block 0 the all-zero block) and a set
//           is a record of its blocks' numbers. Neighbouring keys of a list are covered by
//           nearly the same rules, so their sets share all but a few blocks: the pool grows
//           with what changes from key to key, and a set costs about 5 bytes per 512
//           positions. Beside each block number the record keeps the block's word mask
//           (bit w set where word w of the block is not zero; block 0's mask is 0), so
//           that the AND finds the blocks, and the words in them, worth reading from the
//           masks' AND before it reads a block number or a block. A record is a row of
//           groups of 8 blocks, each group the 8 masks (one 64-bit word, block k in byte k)
//           and then the 8 block numbers, 40 bytes; the first group (the first 4,096
//           positions) starts the record's first cache line, so one fetch brings both the
//           masks and the numbers the AND reads first.
//
// Changing a set (Blocks): a block is never written while a set refers to it. Setting or
// clearing a position makes the changed block's content, finds it in the pool or adds it
// (block 0 when it is all zero), points the one set at it and drops the set's reference to
// the old block. Each block counts the references to it; a block no set refers to any more
// leaves the lookup table and its number goes on a free list that later blocks take first.
// So the pool holds the distinct blocks of the sets in use, as a fresh build's does, plus
// the free numbers; when those pass a thirty-second of the blocks in use (tidy), the pool is
// closed up: the blocks of the highest numbers move into the free numbers and the sets' numbers
// of them are rewritten. Released sets' numbers are reused the same way, and closeSetGaps()
// closes them up when they pass the same share, moving the sets of the highest numbers; the
// caller renumbers its nodes (renumbered()). Growing, the store's arrays take a thirty-second
// more room than they need, not twice as much, so that a long update run keeps the size near a
// fresh build's; an index that will be updated keeps room ahead for the sets its updates may
// add (keepRoom), and a close-up never gives room back, so that no update moves the whole
// store.
//
// firstCommon() is the intersection: the lowest position set in every one of the given
// sets, word by word from position 0 and stopped at the first non-zero word (in Blocks, a
// word any of the sets holds as zero, by its mask, is passed over without reading it, and
// a block with no such word left without reading its number). firstCommonInBlocks() walks
// the records the same way and leaves the AND inside a block to its caller, the AVX-512
// kernel's AND of whole blocks.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>
#include <stdexcept>
#include <vector>

#include "index/rule_bits.h"

namespace skipclass {

// The two forms; their names, for the options and the metrics, are in the option's table
// (kSetsChoices, driver/options.h).
enum class SetForm { Dense, Blocks };

// A std::allocator for 64-byte aligned storage, so that a block or a dense set's first
// words start a cache line.
template <class T>
struct LineAligned {
  using value_type = T;
  static constexpr std::align_val_t kAlign{64};
  LineAligned() = default;
  template <class U>
  LineAligned(const LineAligned<U>&) {}
  T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), kAlign)); }
  void deallocate(T* p, std::size_t) { ::operator delete(p, kAlign); }
  template <class U>
  friend bool operator==(const LineAligned&, const LineAligned<U>&) {
    return true;
  }
};

class RuleSets {
 public:
  static constexpr std::size_t kBlockWords = 8;
  static constexpr std::size_t kBlockBits = kBlockWords * 64;

  // An empty store of `form` for sets of `positions` positions, holding set 0 only.
  RuleSets(SetForm form, std::size_t positions);

  SetForm form() const { return form_; }
  std::size_t positions() const { return positions_; }
  // 64-bit words of a set (Dense), and blocks of a set (Blocks).
  std::size_t words() const { return words_; }
  std::size_t blocksPerSet() const { return blocksPerSet_; }
  // Sets held, set 0 included.
  std::size_t size() const { return count_; }
  // Distinct blocks in the pool, block 0 included (Blocks; 0 for Dense).
  std::size_t poolBlocks() const {
    return form_ == SetForm::Blocks ? pool_.size() / kBlockWords : 0;
  }

  // Room for `sets` sets in all, so that adding them does not move the store.
  void reserve(std::size_t sets);
  // The same, and the room is kept when adding ends (seal) and when the sets close up: room
  // for the sets rule updates may add, so that no update moves the whole store.
  void keepRoom(std::size_t sets);
  // Ends adding: drops what only adding needs (the table that finds a block already held)
  // and the room left unused (but what keepRoom asked for). A later add() works, only slower
  // at first.
  void seal();

  // Adds the set of `words` (words() of them, positions at and beyond positions() clear)
  // and returns its number. It may differ from set `like` only in the words listed in
  // `changed` (in any order, repeats allowed): Blocks re-reads only the blocks those fall
  // in and takes the others' numbers from `like`. `like` 0 with `changed` listing every
  // non-zero word is always right; a wrong list gives a wrong set.
  std::uint32_t add(std::span<const std::uint64_t> words, std::uint32_t like,
                    std::span<const std::uint32_t> changed);
  // The same with every word taken as changed.
  std::uint32_t add(std::span<const std::uint64_t> words);

  // Set `s` as a RuleBits of positions() positions, and one position of it.
  RuleBits bits(std::uint32_t s) const;
  bool test(std::uint32_t s, std::size_t j) const;

  // Sets one AND takes at most.
  static constexpr std::size_t kMaxSets = 16;

  // The lowest position common to every set of `ids` (at most kMaxSets), or RuleBits::npos.
  // Inline: the engines' loops call it once a packet.
  std::size_t firstCommon(std::span<const std::uint32_t> ids) const {
    if (ids.size() > kMaxSets) throw std::invalid_argument("more sets than one AND takes");
    AndReads none;
    return firstCommonOf<false, 0>(ids.data(), ids.size(), none);
  }
  // The same for a count of sets known when compiling, which the loops unroll.
  template <std::size_t N>
  std::size_t firstCommon(const std::array<std::uint32_t, N>& ids) const {
    static_assert(N >= 1 && N <= kMaxSets);
    AndReads none;
    return firstCommonOf<false, N>(ids.data(), N, none);
  }
  // The loads an AND makes: 64-bit words (set words under Dense; the groups' masks and block
  // words under Blocks) and 32-bit block numbers (Blocks).
  struct AndReads {
    std::uint64_t words = 0, numbers = 0;
    std::uint64_t loads() const { return words + numbers; }
    std::uint64_t bytes() const { return 8 * words + 4 * numbers; }
  };
  // The same, adding to `reads` the loads it made. For the measured figures; the timed
  // passes use firstCommon.
  std::size_t firstCommon(std::span<const std::uint32_t> ids, AndReads& reads) const;
  // The same, adding every load (words and block numbers) to `loads`.
  std::size_t firstCommon(std::span<const std::uint32_t> ids, std::uint64_t& loads) const {
    AndReads reads;
    const std::size_t at = firstCommon(ids, reads);
    loads += reads.loads();
    return at;
  }
  // The blocks of a candidate, one a set: what the AND inside a block reads.
  using BlockPointers = std::array<const std::uint64_t*, kMaxSets>;
  // The AND of word w of the blocks at[0] to at[n - 1] as firstCommon makes it: the lowest
  // position of the word (0 to 63) common to them, or RuleBits::npos.
  static std::size_t commonInWord(const BlockPointers& at, std::size_t n, std::size_t w) {
    AndReads none;
    return wordCommon<false>(at, n, w, none);
  }
  // Blocks: the same AND with the AND inside a block left to the caller (a kernel's vector
  // AND): group by group the sets' masks are ANDed, and for each block of which every set
  // holds some word non-zero, in increasing order, inBlock(at, words) is asked for the
  // lowest position common to the blocks at[0] to at[N - 1] (of set ids[i]; kBlockWords
  // words each, starting a cache line), `words` the masks' AND for the block (bit w: word w
  // held by every set). It returns that position (below kBlockBits) or RuleBits::npos; the
  // first block that holds one gives the answer.
  template <std::size_t N, class InBlock>
  [[gnu::always_inline]] std::size_t firstCommonInBlocks(const std::array<std::uint32_t, N>& ids,
                                                         InBlock&& inBlock) const {
    static_assert(N >= 1 && N <= kMaxSets);
    AndReads none;
    return blocksCommon<false, N>(ids.data(), N, none, inBlock);
  }

  // Asks the processor for the first line the AND will read of set `s`.
  void prefetch(std::uint32_t s) const {
    const void* first = form_ == SetForm::Dense ? static_cast<const void*>(dense(s))
                                                : static_cast<const void*>(record(s));
    __builtin_prefetch(first, 0, 3);
  }

  // Dense: the words of set s. Blocks: the number of block b of set s, the mask of the
  // words that block holds non-zero, and block r's words.
  const std::uint64_t* dense(std::uint32_t s) const { return dense_.data() + s * words_; }
  std::uint32_t blockNumber(std::uint32_t s, std::size_t b) const {
    return record(s)[numberSlot(b)];
  }
  std::uint8_t wordMask(std::uint32_t s, std::size_t b) const {
    return static_cast<std::uint8_t>(groupMasks(record(s), b / kGroupBlocks) >>
                                     (8 * (b % kGroupBlocks)));
  }
  const std::uint64_t* block(std::uint32_t r) const { return pool_.data() + r * kBlockWords; }

  // Every byte the store holds: the dense words, or the block numbers and the pool, and
  // what changing sets keeps (the lookup table, the reference counts, the free numbers).
  std::size_t bytes() const;

  // ---- Changing sets in place (rule updates) ----
  // Makes what changing needs (the reference counts and the lookup table, over every set and
  // block): the first change does it when it has not been done, so that an updater can do it
  // before its first update is timed.
  void prepareChanges();
  // A new set, the AND of sets a and b (either 0: the empty set), under a number a release
  // freed when there is one. Returns its number; adds to `written` the set words it wrote
  // (Dense: every word; Blocks: every block number, and 8 for each block added to the pool).
  std::uint32_t addCommon(std::uint32_t a, std::uint32_t b, std::uint64_t& written);
  // Sets (on) or clears position j of set s, not set 0 and not released. Returns the set
  // words written: 0 when the position was so already, else 1 (Dense: the word; Blocks: the
  // block number), plus 8 in Blocks when the changed block was added to the pool.
  std::uint32_t change(std::uint32_t s, std::size_t j, bool on);
  // Set s (not 0) is used no more: its blocks lose its references and its number is free.
  void release(std::uint32_t s);
  // Sets released and not yet reused, and pool blocks free (Blocks).
  std::size_t freeSets() const { return freeSets_.size(); }
  std::size_t freeBlocks() const { return freeBlocks_.size(); }
  // Closes up the pool when its free blocks pass a thirty-second of those in use: the blocks of
  // the highest numbers move into the free numbers below them, and the sets' numbers of those
  // blocks are rewritten (set numbers do not change). Cheap when not due. The arrays keep their
  // room: a close-up moves only the blocks it renumbers, never the whole store.
  void tidy();
  // Close-ups made so far: of the pool (tidy) and of the sets (closeSetGaps).
  std::uint64_t poolCloseUps() const { return poolCloseUps_; }
  std::uint64_t setCloseUps() const { return setCloseUps_; }
  // Whether the released sets pass a thirty-second of those in use.
  bool setGapsDue() const;
  // A set that a close-up moved: its number before and after.
  struct SetMove {
    std::uint32_t from = 0, to = 0;
  };
  // Closes up the released sets: the sets in use of the highest numbers move into the released
  // numbers below them, so that the sets in use take the numbers 0 to size() - 1 and only the
  // sets moved are copied. Returns the moves, in increasing order of `from`, for renumbered().
  std::vector<SetMove> closeSetGaps();
  // The new number of set `old` (in use) after closeSetGaps() returned `moved`.
  static std::uint32_t renumbered(std::uint32_t old, std::span<const SetMove> moved);

  // True when the store is consistent: each block's word mask marks its non-zero words, no
  // two blocks in use are equal, each block's count is the references to it, every block in
  // use is in the lookup table and nothing else is, free blocks and sets are referred to by
  // nothing. Walks the whole store; for tests.
  bool checkInvariants() const;

  // An upper bound on what the store holds at any moment while `sets` sets are added (after
  // reserve(sets)) and it is sealed, where each set is its predecessor with `changedBlocks`
  // blocks re-read in all (each at most one new block of the pool). For the memory estimate
  // before building.
  // What of that bound every set holds whatever the blocks (Dense: its words; Blocks: its
  // record), for `sets` sets and the empty one: the part a sealed store keeps at the least.
  static std::uint64_t setsBytes(SetForm form, std::size_t positions, std::uint64_t sets);
  static std::uint64_t bytesBound(SetForm form, std::size_t positions, std::uint64_t sets,
                                  std::uint64_t changedBlocks);

 private:
  // A record's group: the masks (two 32-bit slots) and the 8 block numbers.
  static constexpr std::size_t kGroupBlocks = 8;
  static constexpr std::size_t kGroupSlots = 2 + kGroupBlocks;
  // The slot of a record that holds block b's number.
  static constexpr std::size_t numberSlot(std::size_t b) {
    return b / kGroupBlocks * kGroupSlots + 2 + b % kGroupBlocks;
  }

  // Blocks: the record of set s, its slots of 32 bits, and the masks of its group g.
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
  // N is the count of sets when known at compile time, else 0 and n tells it.
  template <bool Count, std::size_t N>
  std::size_t firstCommonOf(const std::uint32_t* ids, std::size_t n, AndReads& reads) const;
  // The lowest position (0 to 63) common to word w of the blocks at[0] to at[n - 1], or
  // RuleBits::npos; with Count, the words read are added to reads.
  template <bool Count>
  static std::size_t wordCommon(const BlockPointers& at, std::size_t n, std::size_t w,
                                AndReads& reads);
  // Blocks: the walk over the groups' masks, inBlock for each block they leave; with Count,
  // the masks and block numbers read are added to reads (inBlock counts its own words).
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
  std::uint32_t newSetNumber();
  void compactPool();

  SetForm form_;
  std::size_t positions_;
  std::size_t words_;
  std::size_t blocksPerSet_;
  std::size_t groups_;  // Blocks: groups of a record
  std::size_t stride_;  // Blocks: 32-bit slots from one record to the next
  std::size_t count_ = 1;
  std::vector<std::uint64_t, LineAligned<std::uint64_t>> dense_;   // Dense
  std::vector<std::uint32_t, LineAligned<std::uint32_t>> records_;  // Blocks
  std::vector<std::uint64_t, LineAligned<std::uint64_t>> pool_;    // Blocks
  std::vector<std::uint32_t> table_;  // open addressing over pool blocks 1.., 0 = free
  std::size_t tableUsed_ = 0;
  std::vector<std::uint32_t> seen_;  // per block of a set, the add() that last read it
  std::uint32_t stamp_ = 0;
  // Changing sets.
  std::vector<std::uint32_t> refCount_;    // Blocks: references to each pool block (0 unused)
  std::vector<std::uint32_t> freeBlocks_;  // Blocks: pool blocks no set refers to
  std::vector<std::uint32_t> freeSets_;    // released set numbers
  // The last change of a block: block memoFrom_ with position memoBit_ flipped is block
  // memoTo_. Neighbouring nodes share blocks, so a rule's pass over them
  // finds the changed block here without hashing it; forgotten when either block is freed.
  std::uint32_t memoFrom_ = 0, memoTo_ = 0;
  std::size_t memoBit_ = ~std::size_t{0};
  std::uint64_t poolCloseUps_ = 0, setCloseUps_ = 0;
  bool keepRoom_ = false;  // keepRoom(): seal() leaves the sets' room
};

// The AND of n sets, words or blocks; with Count, the loads it makes are added to reads.
template <bool Count, std::size_t N>
inline std::size_t RuleSets::firstCommonOf(const std::uint32_t* ids, std::size_t count,
                                           AndReads& reads) const {
  const std::size_t n = N != 0 ? N : count;
  if (form_ == SetForm::Dense) {
    std::array<const std::uint64_t*, kMaxSets> at;
    for (std::size_t i = 0; i < n; ++i) at[i] = dense(ids[i]);
    for (std::size_t w = 0; w < words_; ++w) {
      std::uint64_t common = ~std::uint64_t{0};
      for (std::size_t i = 0; i < n; ++i) common &= at[i][w];
      if constexpr (Count) reads.words += n;
      if (common != 0) return w * 64 + static_cast<std::size_t>(std::countr_zero(common));
    }
    return RuleBits::npos;
  }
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
inline std::size_t RuleSets::wordCommon(const BlockPointers& at, std::size_t n, std::size_t w,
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
inline std::size_t RuleSets::blocksCommon(const std::uint32_t* ids, std::size_t count,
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
