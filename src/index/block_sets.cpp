#include "index/block_sets.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace skipclass {

namespace {

// Eight products, one a word, each by its own odd constant and independent of the others
// (the processor overlaps them), summed and mixed once: a block's changed bit reaches every
// bit of the hash. Rule updates hash a block for each set they change, so the chain of
// eight dependent rounds this replaces was most of an update's cost.
std::uint64_t hashBlock(const std::uint64_t* w) {
  constexpr std::uint64_t kOdd[BlockSets::kBlockWords] = {
      0x9E3779B97F4A7C15ULL, 0xBF58476D1CE4E5B9ULL, 0x94D049BB133111EBULL, 0xD6E8FEB86659FD93ULL,
      0xA0761D6478BD642FULL, 0xE7037ED1A0B428DBULL, 0x8EBC6AF09C88C6E3ULL, 0x589965CC75374CC3ULL};
  std::uint64_t h = 0;
  for (std::size_t i = 0; i < BlockSets::kBlockWords; ++i) {
    const std::uint64_t x = (w[i] ^ (w[i] >> 29)) * kOdd[i];
    h += x ^ (x >> 32);
  }
  h ^= h >> 31;
  h *= 0xBF58476D1CE4E5B9ULL;
  return h ^ (h >> 29);
}

// 32-bit slots of a record of `blocks` blocks: its groups' masks and numbers, rounded so
// that a record of up to 64 bytes takes a power of two (and never straddles a cache line)
// and a longer one whole cache lines.
std::size_t recordSlots(std::size_t blocks, std::size_t groups) {
  const std::size_t bytes = (2 * groups + blocks) * 4;
  if (bytes == 0) return 0;
  const std::size_t stride = bytes <= 64 ? std::bit_ceil(bytes) : (bytes + 63) / 64 * 64;
  return stride / 4;
}

std::uint8_t maskOf(const std::uint64_t* block) {
  unsigned mask = 0;
  for (std::size_t w = 0; w < BlockSets::kBlockWords; ++w) mask |= unsigned{block[w] != 0} << w;
  return static_cast<std::uint8_t>(mask);
}

bool allZero(const std::uint64_t* block) {
  return std::all_of(block, block + BlockSets::kBlockWords,
                     [](std::uint64_t w) { return w == 0; });
}

std::size_t blocksFor(std::size_t positions) {
  return (positions + BlockSets::kBlockBits - 1) / BlockSets::kBlockBits;
}

}  // namespace

BlockSets::BlockSets(std::size_t positions)
    : RuleSets(SetForm::Blocks, positions),
      blocksPerSet_(blocksFor(positions)),
      groups_((blocksPerSet_ + kGroupBlocks - 1) / kGroupBlocks),
      stride_(recordSlots(blocksPerSet_, groups_)) {
  records_.assign(stride_, 0);
  pool_.assign(kBlockWords, 0);
  table_.assign(64, 0);
  seen_.assign(blocksPerSet_, 0);
}

void BlockSets::reserve(std::size_t sets) { records_.reserve(sets * stride_); }

void BlockSets::seal() {
  if (!keepsRoom()) records_.shrink_to_fit();
  pool_.shrink_to_fit();
  std::vector<std::uint32_t>().swap(table_);
  std::vector<std::uint32_t>().swap(seen_);
  tableUsed_ = 0;
}

std::uint32_t BlockSets::add(std::span<const std::uint64_t> words) {
  std::vector<std::uint32_t> all(this->words());
  for (std::size_t w = 0; w < all.size(); ++w) all[w] = static_cast<std::uint32_t>(w);
  return add(words, 0, all);
}

std::uint32_t BlockSets::add(std::span<const std::uint64_t> words, std::uint32_t like,
                             std::span<const std::uint32_t> changed) {
  checkAdd(words, like, !refCount_.empty());
  const auto s = static_cast<std::uint32_t>(count_);
  if (seen_.size() != blocksPerSet_) seen_.assign(blocksPerSet_, 0);
  if (table_.empty()) rebuildTable();
  records_.resize(records_.size() + stride_);
  std::uint32_t* mine = records_.data() + std::size_t{s} * stride_;
  std::copy_n(records_.data() + std::size_t{like} * stride_, stride_, mine);
  if (++stamp_ == 0) {  // the stamps wrapped: start them again
    std::fill(seen_.begin(), seen_.end(), 0);
    stamp_ = 1;
  }
  const std::size_t setWords = this->words();
  std::array<std::uint64_t, kBlockWords> block;
  for (std::uint32_t w : changed) {
    if (w >= setWords) throw std::out_of_range("changed word out of range");
    const std::size_t b = w / kBlockWords;
    if (seen_[b] == stamp_) continue;
    seen_[b] = stamp_;
    const std::size_t first = b * kBlockWords;
    const std::size_t n = std::min(kBlockWords, setWords - first);
    block.fill(0);
    std::copy_n(words.begin() + static_cast<std::ptrdiff_t>(first), n, block.begin());
    std::uint32_t* group = mine + b / kGroupBlocks * kGroupSlots;
    group[2 + b % kGroupBlocks] = intern(block.data());
    std::uint64_t masks = groupMasks(group, 0);
    const unsigned shift = 8 * (b % kGroupBlocks);
    masks = (masks & ~(std::uint64_t{0xFF} << shift)) |
            (std::uint64_t{maskOf(block.data())} << shift);
    std::memcpy(group, &masks, sizeof masks);
  }
  ++count_;
  return s;
}

std::uint32_t BlockSets::intern(const std::uint64_t* block) {
  if (allZero(block)) return 0;
  const std::size_t mask = table_.size() - 1;
  for (std::size_t i = hashBlock(block) & mask;; i = (i + 1) & mask) {
    const std::uint32_t r = table_[i];
    if (r == 0) break;
    if (std::memcmp(this->block(r), block, kBlockWords * sizeof(std::uint64_t)) == 0) return r;
  }
  const std::size_t blocks = pool_.size() / kBlockWords;
  if (blocks >= std::numeric_limits<std::uint32_t>::max())
    throw std::length_error("too many blocks");
  pool_.insert(pool_.end(), block, block + kBlockWords);
  const auto r = static_cast<std::uint32_t>(blocks);
  if (2 * (tableUsed_ + 1) > table_.size()) growTable();
  const std::size_t m = table_.size() - 1;
  std::size_t i = hashBlock(block) & m;
  while (table_[i] != 0) i = (i + 1) & m;
  table_[i] = r;
  ++tableUsed_;
  return r;
}

void BlockSets::rebuildTable() {
  std::size_t size = 64;
  const std::size_t blocks = pool_.size() / kBlockWords;
  // Four slots a block while building (the table is dropped then), two while changing sets
  // (it stays): at most half the slots in use either way.
  const std::size_t slots = refCount_.empty() ? 4 : 2;
  while (size < slots * blocks) size *= 2;
  table_.assign(size, 0);
  tableUsed_ = 0;
  const std::size_t mask = size - 1;
  for (std::uint32_t r = 1; r < blocks; ++r) {
    std::size_t i = hashBlock(block(r)) & mask;
    while (table_[i] != 0) i = (i + 1) & mask;
    table_[i] = r;
    ++tableUsed_;
  }
}

void BlockSets::growTable() {
  std::vector<std::uint32_t> bigger(table_.size() * 2, 0);
  const std::size_t mask = bigger.size() - 1;
  for (std::uint32_t r : table_) {
    if (r == 0) continue;
    std::size_t i = hashBlock(block(r)) & mask;
    while (bigger[i] != 0) i = (i + 1) & mask;
    bigger[i] = r;
  }
  table_.swap(bigger);
}

RuleBits BlockSets::bits(std::uint32_t s) const {
  if (s >= count_) throw std::out_of_range("rule set number out of range");
  RuleBits out(positions());
  const std::size_t setWords = words();
  std::vector<std::uint64_t> w(setWords, 0);
  for (std::size_t b = 0; b < blocksPerSet_; ++b) {
    const std::size_t first = b * kBlockWords;
    std::copy_n(block(blockNumber(s, b)), std::min(kBlockWords, setWords - first),
                w.begin() + static_cast<std::ptrdiff_t>(first));
  }
  out.assign(w);
  return out;
}

bool BlockSets::test(std::uint32_t s, std::size_t j) const {
  if (s >= count_ || j >= positions()) throw std::out_of_range("rule position out of range");
  const std::uint64_t word = block(blockNumber(s, j / kBlockBits))[(j % kBlockBits) / 64];
  return (word >> (j % 64)) & 1U;
}

std::size_t BlockSets::common(std::span<const std::uint32_t> ids, AndReads* reads) const {
  if (reads != nullptr) return firstCommonOf<true, 0>(ids.data(), ids.size(), *reads);
  AndReads none;
  return firstCommonOf<false, 0>(ids.data(), ids.size(), none);
}

std::size_t BlockSets::bytes() const {
  return records_.capacity() * sizeof(std::uint32_t) + pool_.capacity() * sizeof(std::uint64_t) +
         table_.capacity() * sizeof(std::uint32_t) + seen_.capacity() * sizeof(std::uint32_t) +
         refCount_.capacity() * sizeof(std::uint32_t) +
         freeBlocks_.capacity() * sizeof(std::uint32_t) + freeSetBytes();
}

// ---- Changing sets in place ----------------------------------------------------------------

void BlockSets::setBlock(std::uint32_t s, std::size_t b, std::uint32_t r) {
  std::uint32_t* group =
      records_.data() + std::size_t{s} * stride_ + b / kGroupBlocks * kGroupSlots;
  group[2 + b % kGroupBlocks] = r;
  std::uint64_t masks = groupMasks(group, 0);
  const unsigned shift = 8 * (b % kGroupBlocks);
  masks = (masks & ~(std::uint64_t{0xFF} << shift)) | (std::uint64_t{maskOf(block(r))} << shift);
  std::memcpy(group, &masks, sizeof masks);
}

void BlockSets::prepareChanges() {
  if (!refCount_.empty()) return;
  const std::size_t blocks = pool_.size() / kBlockWords;
  refCount_.assign(blocks, 0);
  for (std::size_t s = 1; s < count_; ++s) {
    for (std::size_t b = 0; b < blocksPerSet_; ++b) {
      ++refCount_[blockNumber(static_cast<std::uint32_t>(s), b)];
    }
  }
  refCount_[0] = 0;  // block 0 is never freed; its references are not counted
  std::vector<std::uint32_t>().swap(seen_);
  rebuildTable();
}

std::uint32_t BlockSets::takeBlock(const std::uint64_t* content, bool& added) {
  added = false;
  if (allZero(content)) return 0;
  const std::size_t mask = table_.size() - 1;
  const std::uint64_t h = hashBlock(content);
  for (std::size_t i = h & mask;; i = (i + 1) & mask) {
    const std::uint32_t r = table_[i];
    if (r == 0) break;
    if (std::memcmp(block(r), content, kBlockWords * sizeof(std::uint64_t)) == 0) {
      ++refCount_[r];
      return r;
    }
  }
  std::uint32_t r = 0;
  if (!freeBlocks_.empty()) {
    r = freeBlocks_.back();
    freeBlocks_.pop_back();
    std::copy_n(content, kBlockWords, pool_.data() + std::size_t{r} * kBlockWords);
  } else {
    const std::size_t blocks = pool_.size() / kBlockWords;
    if (blocks >= std::numeric_limits<std::uint32_t>::max())
      throw std::length_error("too many blocks");
    roomFor(pool_, pool_.size() + kBlockWords);
    pool_.insert(pool_.end(), content, content + kBlockWords);
    roomFor(refCount_, blocks + 1);
    refCount_.push_back(0);
    r = static_cast<std::uint32_t>(blocks);
  }
  refCount_[r] = 1;
  listBlock(r, h);
  added = true;
  return r;
}

void BlockSets::listBlock(std::uint32_t r, std::uint64_t hash) {
  if (2 * (tableUsed_ + 1) > table_.size()) growTable();
  const std::size_t m = table_.size() - 1;
  std::size_t i = hash & m;
  while (table_[i] != 0) i = (i + 1) & m;
  table_[i] = r;
  ++tableUsed_;
}

void BlockSets::unlistBlock(std::uint32_t r) {
  const std::size_t mask = table_.size() - 1;
  std::size_t i = hashBlock(block(r)) & mask;
  while (table_[i] != r) i = (i + 1) & mask;
  // Linear probing's deletion: each later entry of the run that would no longer be found
  // from its home slot moves back into the gap.
  for (std::size_t j = (i + 1) & mask; table_[j] != 0; j = (j + 1) & mask) {
    const std::size_t home = hashBlock(block(table_[j])) & mask;
    const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
    if (!stays) {
      table_[i] = table_[j];
      i = j;
    }
  }
  table_[i] = 0;
  --tableUsed_;
}

void BlockSets::dropBlock(std::uint32_t r) {
  if (r == 0 || --refCount_[r] != 0) return;
  unlistBlock(r);
  roomFor(freeBlocks_, freeBlocks_.size() + 1);
  freeBlocks_.push_back(r);
  if (r == memoFrom_ || r == memoTo_) memoBit_ = ~std::size_t{0};
}

void BlockSets::appendSet() {
  roomFor(records_, (count_ + 1) * stride_);
  records_.resize((count_ + 1) * stride_, 0);
}

void BlockSets::copySet(std::uint32_t from, std::uint32_t to) {
  std::copy_n(records_.data() + std::size_t{from} * stride_, stride_,
              records_.data() + std::size_t{to} * stride_);
}

void BlockSets::dropSetsFrom(std::size_t count) {
  // The room stays; a record past the end starts all zero again when it is taken.
  records_.resize(count * stride_);
}

std::uint32_t BlockSets::addCommon(std::uint32_t a, std::uint32_t b, std::uint64_t& written) {
  if (a >= count_ || b >= count_) throw std::out_of_range("rule set number out of range");
  prepareChanges();
  const std::uint32_t s = newSetNumber();
  // A released number's record is all zero (release clears it), as is a new one.
  std::array<std::uint64_t, kBlockWords> common;
  for (std::size_t k = 0; k < blocksPerSet_; ++k) {
    const std::uint32_t ra = blockNumber(a, k);
    const std::uint32_t rb = blockNumber(b, k);
    std::uint32_t to = 0;
    if (ra != 0 && rb != 0) {
      if (ra == rb) {
        to = ra;
        ++refCount_[to];
      } else {
        for (std::size_t w = 0; w < kBlockWords; ++w) common[w] = block(ra)[w] & block(rb)[w];
        bool added = false;
        to = takeBlock(common.data(), added);
        if (added) written += kBlockWords;
      }
    }
    setBlock(s, k, to);
  }
  written += blocksPerSet_;
  return s;
}

std::uint32_t BlockSets::change(std::uint32_t s, std::size_t j, bool on) {
  if (s == 0 || s >= count_ || j >= positions())
    throw std::out_of_range("rule set change out of range");
  const std::uint64_t bit = std::uint64_t{1} << (j % 64);
  prepareChanges();
  const std::size_t k = j / kBlockBits;
  const std::size_t w = (j % kBlockBits) / 64;
  const std::uint32_t from = blockNumber(s, k);
  if (((block(from)[w] & bit) != 0) == on) return 0;
  std::uint32_t to = 0;
  bool added = false;
  // Block `from` decides whether position j goes on or off, so the memo need not say which.
  if (memoBit_ == j && memoFrom_ == from) {
    to = memoTo_;
    if (to != 0) ++refCount_[to];
  } else {
    std::array<std::uint64_t, kBlockWords> content;
    std::copy_n(block(from), kBlockWords, content.begin());
    content[w] ^= bit;
    to = takeBlock(content.data(), added);
    memoFrom_ = from;
    memoTo_ = to;
    memoBit_ = j;
  }
  setBlock(s, k, to);
  dropBlock(from);
  return added ? 1 + kBlockWords : 1;
}

void BlockSets::release(std::uint32_t s) {
  if (s == 0 || s >= count_) throw std::out_of_range("rule set number out of range");
  prepareChanges();
  for (std::size_t k = 0; k < blocksPerSet_; ++k) dropBlock(blockNumber(s, k));
  std::fill_n(records_.data() + std::size_t{s} * stride_, stride_, 0);
  RuleSets::release(s);
}

void BlockSets::tidy() {
  if (refCount_.empty()) return;
  const std::size_t inUse = pool_.size() / kBlockWords - 1 - freeBlocks_.size();
  if (gapsDue(freeBlocks_.size(), inUse)) compactPool();
}

void BlockSets::compactPool() {
  std::vector<std::uint32_t> gone;
  gone.swap(freeBlocks_);
  std::sort(gone.begin(), gone.end());
  const std::size_t blocks = pool_.size() / kBlockWords;
  const std::size_t kept = blocks - gone.size();
  // The blocks in use of the highest numbers move into the free numbers below `kept`: each
  // leaves the lookup table under its old number and enters it under its new one. The masks
  // stay: the blocks keep their contents.
  std::vector<SetMove> moved;
  closeUp(blocks, gone, [&](std::uint32_t from, std::uint32_t to) {
    unlistBlock(from);
    std::copy_n(pool_.data() + std::size_t{from} * kBlockWords, kBlockWords,
                pool_.data() + std::size_t{to} * kBlockWords);
    refCount_[to] = refCount_[from];
    listBlock(to, hashBlock(block(to)));
    moved.push_back({from, to});
  });
  pool_.resize(kept * kBlockWords);
  refCount_.resize(kept);
  if (!moved.empty()) {
    const auto bound = static_cast<std::uint32_t>(kept);
    for (std::size_t s = 0; s < count_; ++s) {
      std::uint32_t* record = records_.data() + s * stride_;
      for (std::size_t k = 0; k < blocksPerSet_; ++k) {
        std::uint32_t& number = record[numberSlot(k)];
        if (number >= bound) number = renumbered(number, moved);
      }
    }
  }
  // The memo names blocks by number, and the numbers have changed.
  memoBit_ = ~std::size_t{0};
  ++poolCloseUps_;
}

bool BlockSets::checkInvariants() const {
  std::vector<std::uint8_t> freeSet(count_, 0);
  if (!markFreeSets(freeSet)) return false;
  const std::size_t tail = positions() % 64;
  const std::size_t blocks = pool_.size() / kBlockWords;
  if (blocks == 0 || !allZero(block(0))) return false;
  std::vector<std::uint64_t> counted(blocks, 0);
  for (std::size_t s = 0; s < count_; ++s) {
    const auto n = static_cast<std::uint32_t>(s);
    // Slots past the last block (a group's unused numbers and masks, the record's padding)
    // stay zero.
    std::vector<std::uint8_t> used(stride_, 0);
    for (std::size_t k = 0; k < blocksPerSet_; ++k) {
      const std::uint32_t r = blockNumber(n, k);
      if (r >= blocks) return false;
      if (freeSet[s] != 0 && r != 0) return false;
      ++counted[r];
      if (wordMask(n, k) != maskOf(block(r))) return false;
      used[numberSlot(k)] = 1;
    }
    for (std::size_t g = 0; g < groups_; ++g) {
      const std::size_t inGroup = std::min(kGroupBlocks, blocksPerSet_ - g * kGroupBlocks);
      if (inGroup < kGroupBlocks && (groupMasks(record(n), g) >> (8 * inGroup)) != 0) return false;
      used[g * kGroupSlots] = used[g * kGroupSlots + 1] = 1;
    }
    for (std::size_t i = 0; i < stride_; ++i) {
      if (used[i] == 0 && record(n)[i] != 0) return false;
    }
    // Positions beyond the last rule stay clear in the last block.
    if (blocksPerSet_ > 0) {
      const std::size_t last = words() - (blocksPerSet_ - 1) * kBlockWords;  // words used there
      const std::uint64_t* lastBlock = block(blockNumber(n, blocksPerSet_ - 1));
      for (std::size_t w = last; w < kBlockWords; ++w) {
        if (lastBlock[w] != 0) return false;
      }
      if (tail != 0 && (lastBlock[last - 1] >> tail) != 0) return false;
    }
  }
  std::vector<std::uint8_t> freeBlock(blocks, 0);
  for (std::uint32_t r : freeBlocks_) {
    if (r == 0 || r >= blocks || freeBlock[r] != 0 || counted[r] != 0) return false;
    freeBlock[r] = 1;
  }
  // Blocks in use: distinct and not all zero.
  std::vector<std::array<std::uint64_t, kBlockWords>> contents;
  for (std::uint32_t r = 1; r < blocks; ++r) {
    if (freeBlock[r] != 0) continue;
    if (allZero(block(r))) return false;
    std::array<std::uint64_t, kBlockWords> c;
    std::copy_n(block(r), kBlockWords, c.begin());
    contents.push_back(c);
  }
  std::sort(contents.begin(), contents.end());
  if (std::adjacent_find(contents.begin(), contents.end()) != contents.end()) return false;
  if (refCount_.empty()) return freeBlocks_.empty();  // not changed since it was built
  if (refCount_.size() != blocks) return false;
  std::size_t listed = 0;
  for (std::uint32_t r : table_) {
    if (r == 0) continue;
    if (r >= blocks || freeBlock[r] != 0) return false;
    ++listed;
  }
  if (listed != tableUsed_ || listed != contents.size()) return false;
  const std::size_t mask = table_.size() - 1;
  for (std::uint32_t r = 1; r < blocks; ++r) {
    if (freeBlock[r] != 0) {
      if (refCount_[r] != 0) return false;
      continue;
    }
    // In use: counted right, referred to, and found from its home slot.
    if (refCount_[r] != counted[r] || counted[r] == 0) return false;
    std::size_t i = hashBlock(block(r)) & mask;
    while (table_[i] != 0 && table_[i] != r) i = (i + 1) & mask;
    if (table_[i] != r) return false;
  }
  return true;
}

std::uint64_t BlockSets::setsBytes(std::size_t positions, std::uint64_t sets) {
  const std::uint64_t perSet = blocksFor(positions);
  return (sets + 1) * recordSlots(perSet, (perSet + kGroupBlocks - 1) / kGroupBlocks) * 4;
}

std::uint64_t BlockSets::bytesBound(std::size_t positions, std::uint64_t sets,
                                    std::uint64_t changedBlocks) {
  const std::uint64_t perSet = blocksFor(positions);
  // The pool holds block 0 and at most one block for each block re-read: P <= B blocks. It
  // grows by doubling, to a power of two of blocks, at most C = bit_ceil(B); while it moves,
  // the old array is held beside the new (1.5 C), and when seal() fits it, the full one
  // beside the fitted one (C + P). The lookup table (block 0 not in it) keeps at most half
  // of its slots in use, 64 slots at least: at most T = bit_ceil(2 B) slots, and 1.5 T
  // while it grows, the old beside the new. The records are reserved; seen_ is a slot a
  // block of a set.
  const std::uint64_t blocks = 1 + changedBlocks;
  const std::uint64_t record = recordSlots(perSet, (perSet + kGroupBlocks - 1) / kGroupBlocks) * 4;
  const std::uint64_t pool = (std::bit_ceil(blocks) + blocks) * kBlockWords * 8;
  const std::uint64_t table = std::max<std::uint64_t>(64, std::bit_ceil(2 * blocks)) * 3 / 2 * 4;
  return (sets + 1) * record + pool + table + perSet * 4;
}

}  // namespace skipclass
