#include "index/rule_sets.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace skipclass {

namespace {

std::uint64_t hashBlock(const std::uint64_t* w) {
  std::uint64_t h = 0x9E3779B97F4A7C15ULL;
  for (std::size_t i = 0; i < RuleSets::kBlockWords; ++i) {
    h ^= w[i] + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
    h *= 0xBF58476D1CE4E5B9ULL;
  }
  return h ^ (h >> 31);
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
  for (std::size_t w = 0; w < RuleSets::kBlockWords; ++w) mask |= unsigned{block[w] != 0} << w;
  return static_cast<std::uint8_t>(mask);
}

}  // namespace

RuleSets::RuleSets(SetForm form, std::size_t positions)
    : form_(form),
      positions_(positions),
      words_((positions + 63) / 64),
      blocksPerSet_((positions + kBlockBits - 1) / kBlockBits),
      groups_((blocksPerSet_ + kGroupBlocks - 1) / kGroupBlocks),
      stride_(recordSlots(blocksPerSet_, groups_)) {
  if (form_ == SetForm::Dense) {
    dense_.assign(words_, 0);
  } else {
    records_.assign(stride_, 0);
    pool_.assign(kBlockWords, 0);
    table_.assign(64, 0);
    seen_.assign(blocksPerSet_, 0);
  }
}

void RuleSets::reserve(std::size_t sets) {
  if (form_ == SetForm::Dense) {
    dense_.reserve(sets * words_);
  } else {
    records_.reserve(sets * stride_);
  }
}

void RuleSets::seal() {
  dense_.shrink_to_fit();
  records_.shrink_to_fit();
  pool_.shrink_to_fit();
  std::vector<std::uint32_t>().swap(table_);
  std::vector<std::uint32_t>().swap(seen_);
  tableUsed_ = 0;
}

std::uint32_t RuleSets::add(std::span<const std::uint64_t> words) {
  if (form_ == SetForm::Dense) return add(words, 0, {});
  std::vector<std::uint32_t> all(words_);
  for (std::size_t w = 0; w < words_; ++w) all[w] = static_cast<std::uint32_t>(w);
  return add(words, 0, all);
}

std::uint32_t RuleSets::add(std::span<const std::uint64_t> words, std::uint32_t like,
                            std::span<const std::uint32_t> changed) {
  if (words.size() != words_ ||
      (words_ > 0 && positions_ % 64 != 0 && (words.back() >> (positions_ % 64)) != 0)) {
    throw std::invalid_argument("rule set words of another width");
  }
  if (like >= count_) throw std::out_of_range("rule set number out of range");
  if (count_ >= std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("too many rule sets");
  }
  const auto s = static_cast<std::uint32_t>(count_);
  if (form_ == SetForm::Dense) {
    dense_.insert(dense_.end(), words.begin(), words.end());
    ++count_;
    return s;
  }
  if (seen_.size() != blocksPerSet_) seen_.assign(blocksPerSet_, 0);
  if (table_.empty()) rebuildTable();
  records_.resize(records_.size() + stride_);
  std::uint32_t* mine = records_.data() + std::size_t{s} * stride_;
  std::copy_n(records_.data() + std::size_t{like} * stride_, stride_, mine);
  if (++stamp_ == 0) {  // the stamps wrapped: start them again
    std::fill(seen_.begin(), seen_.end(), 0);
    stamp_ = 1;
  }
  std::array<std::uint64_t, kBlockWords> block;
  for (std::uint32_t w : changed) {
    if (w >= words_) throw std::out_of_range("changed word out of range");
    const std::size_t b = w / kBlockWords;
    if (seen_[b] == stamp_) continue;
    seen_[b] = stamp_;
    const std::size_t first = b * kBlockWords;
    const std::size_t n = std::min(kBlockWords, words_ - first);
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

std::uint32_t RuleSets::intern(const std::uint64_t* block) {
  if (std::all_of(block, block + kBlockWords, [](std::uint64_t w) { return w == 0; })) return 0;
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

void RuleSets::rebuildTable() {
  std::size_t size = 64;
  const std::size_t blocks = pool_.size() / kBlockWords;
  while (size < 4 * blocks) size *= 2;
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

void RuleSets::growTable() {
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

RuleBits RuleSets::bits(std::uint32_t s) const {
  if (s >= count_) throw std::out_of_range("rule set number out of range");
  RuleBits out(positions_);
  std::vector<std::uint64_t> w(words_, 0);
  if (form_ == SetForm::Dense) {
    std::copy_n(dense(s), words_, w.begin());
  } else {
    for (std::size_t b = 0; b < blocksPerSet_; ++b) {
      const std::size_t first = b * kBlockWords;
      std::copy_n(block(blockNumber(s, b)), std::min(kBlockWords, words_ - first),
                  w.begin() + static_cast<std::ptrdiff_t>(first));
    }
  }
  out.assign(w);
  return out;
}

bool RuleSets::test(std::uint32_t s, std::size_t j) const {
  if (s >= count_ || j >= positions_) throw std::out_of_range("rule position out of range");
  const std::uint64_t word = form_ == SetForm::Dense
                                 ? dense(s)[j / 64]
                                 : block(blockNumber(s, j / kBlockBits))[(j % kBlockBits) / 64];
  return (word >> (j % 64)) & 1U;
}

std::size_t RuleSets::firstCommon(std::span<const std::uint32_t> ids, std::uint64_t& reads) const {
  if (ids.size() > kMaxSets) throw std::invalid_argument("more sets than one AND takes");
  return firstCommonOf<true, 0>(ids.data(), ids.size(), reads);
}

std::size_t RuleSets::bytes() const {
  return dense_.capacity() * sizeof(std::uint64_t) + records_.capacity() * sizeof(std::uint32_t) +
         pool_.capacity() * sizeof(std::uint64_t) +
         table_.capacity() * sizeof(std::uint32_t) + seen_.capacity() * sizeof(std::uint32_t);
}

std::uint64_t RuleSets::bytesBound(SetForm form, std::size_t positions, std::uint64_t sets,
                                   std::uint64_t endPoints, std::size_t lists) {
  const std::uint64_t words = (positions + 63) / 64;
  if (form == SetForm::Dense) return (sets + 1) * words * 8;
  const std::uint64_t perSet = (positions + kBlockBits - 1) / kBlockBits;
  // Each list's first set brings at most perSet new blocks, each end point after it at most
  // one; the pool grows by doubling (twice its blocks at worst) and the table keeps at
  // most half its slots in use after doubling (four slots a block).
  const std::uint64_t blocks = 1 + lists * perSet + endPoints;
  const std::uint64_t record = recordSlots(perSet, (perSet + kGroupBlocks - 1) / kGroupBlocks) * 4;
  return (sets + 1) * record + 2 * blocks * kBlockWords * 8 + 4 * blocks * 4 + perSet * 4;
}

}  // namespace skipclass
