#include "index/block_sets.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace skipclass {

namespace {

constexpr std::uint64_t kOdd[8] = {0x9E3779B97F4A7C15ULL, 0xBF58476D1CE4E5B9ULL,
                                   0x94D049BB133111EBULL, 0xD6E8FEB86659FD93ULL,
                                   0xA0761D6478BD642FULL, 0xE7037ED1A0B428DBULL,
                                   0x8EBC6AF09C88C6E3ULL, 0x589965CC75374CC3ULL};

// Products, one a word, each by its own odd constant and independent of the others (the
// processor overlaps them), summed and mixed once: one changed bit reaches every bit of the
// hash. Rule updates hash an item for each set they change.
std::uint64_t hashWords(const std::uint64_t* w, std::size_t n) {
  std::uint64_t h = n;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t x = (w[i] ^ (w[i] >> 29)) * kOdd[i];
    h += x ^ (x >> 32);
  }
  h ^= h >> 31;
  h *= 0xBF58476D1CE4E5B9ULL;
  return h ^ (h >> 29);
}

std::uint8_t wordMaskOf(const std::uint64_t* block) {
  unsigned mask = 0;
  for (std::size_t w = 0; w < BlockSets::kBlockWords; ++w) mask |= unsigned{block[w] != 0} << w;
  return static_cast<std::uint8_t>(mask);
}

// Bit k set where byte k of m is not zero.
std::uint8_t nonZeroBytes(std::uint64_t m) {
  unsigned out = 0;
  for (unsigned k = 0; k < 8; ++k) out |= unsigned{((m >> (8 * k)) & 0xFF) != 0} << k;
  return static_cast<std::uint8_t>(out);
}

// m with byte k replaced by `byte`.
std::uint64_t withByte(std::uint64_t m, std::size_t k, std::uint8_t byte) {
  const unsigned shift = static_cast<unsigned>(8 * k);
  return (m & ~(std::uint64_t{0xFF} << shift)) | (std::uint64_t{byte} << shift);
}

bool allZero(const void* content, std::size_t bytes) {
  const auto* c = static_cast<const unsigned char*>(content);
  return std::all_of(c, c + bytes, [](unsigned char x) { return x == 0; });
}

// 32-bit slots of a record of a root with `kids` children: its groups' masks and the
// children's numbers, rounded so that a record of up to 64 bytes takes a power of two (and
// never straddles a cache line) and a longer one whole cache lines.
std::size_t recordSlots(std::size_t kids) {
  const std::size_t groups = (kids + BlockSets::kFan - 1) / BlockSets::kFan;
  const std::size_t bytes = (2 * groups + kids) * 4;
  if (bytes == 0) return 0;
  return (bytes <= 64 ? std::bit_ceil(bytes) : (bytes + 63) / 64 * 64) / 4;
}

// The least depth at which a root of at most kRootGroups groups spans `blocks` blocks.
std::size_t depthFor(std::size_t blocks) {
  std::size_t depth = 1;
  for (std::size_t span = BlockSets::kFan * BlockSets::kRootGroups; span < blocks;
       span *= BlockSets::kFan) {
    ++depth;
  }
  return depth;
}

std::size_t rootKidsFor(std::size_t blocks, std::size_t depth) {
  std::size_t below = 1;  // blocks under one child of a root
  for (std::size_t l = 1; l < depth; ++l) below *= BlockSets::kFan;
  return (blocks + below - 1) / below;
}

constexpr std::size_t contentBytes(std::size_t level) {
  return level == 0 ? BlockSets::kBlockWords * 8 : BlockSets::kFan * 4;
}

}  // namespace

BlockSets::BlockSets(std::size_t positions)
    : RuleSets(SetForm::Blocks, positions),
      blocksPerSet_((positions + kBlockBits - 1) / kBlockBits),
      depth_(depthFor(blocksPerSet_)),
      rootKids_(rootKidsFor(blocksPerSet_, depth_)),
      rootGroups_((rootKids_ + kFan - 1) / kFan),
      stride_(recordSlots(rootKids_)) {
  if (depth_ > kMaxDepth) throw std::length_error("rule sets too wide");
  records_.assign(stride_, 0);
  levels_[0].blocks.assign(kBlockWords, 0);
  for (std::size_t l = 1; l < depth_; ++l) {
    levels_[l].kids.assign(kFan, 0);
    levels_[l].masks.assign(1, 0);
  }
  for (std::size_t l = 0; l < depth_; ++l) levels_[l].table.assign(64, 0);
  seen_.assign(blocksPerSet_, 0);
}

void BlockSets::reserve(std::size_t sets) { records_.reserve(sets * stride_); }

void BlockSets::seal() {
  if (!keepsRoom()) records_.shrink_to_fit();
  for (std::size_t l = 0; l < depth_; ++l) {
    Level& level = levels_[l];
    level.blocks.shrink_to_fit();
    level.kids.shrink_to_fit();
    level.masks.shrink_to_fit();
    std::vector<std::uint32_t>().swap(level.table);
    level.tableUsed = 0;
  }
  std::vector<std::uint32_t>().swap(seen_);
}

std::uint64_t BlockSets::maskOf(std::size_t level, std::uint32_t r) const {
  return levels_[level].masks[r];
}

std::uint8_t BlockSets::summary(std::size_t level, std::uint32_t r) const {
  return level == 0 ? wordMaskOf(block(r)) : nonZeroBytes(maskOf(level, r));
}

std::uint64_t BlockSets::hashContent(std::size_t level, const void* content) {
  std::array<std::uint64_t, kBlockWords> w{};
  std::memcpy(w.data(), content, contentBytes(level));
  return hashWords(w.data(), contentBytes(level) / 8);
}

std::uint64_t BlockSets::hashItem(std::size_t level, std::uint32_t r) const {
  return level == 0 ? hashContent(0, block(r)) : hashContent(level, kidsOf(level, r));
}

bool BlockSets::sameContent(std::size_t level, std::uint32_t r, const void* content) const {
  const void* mine = level == 0 ? static_cast<const void*>(block(r))
                                : static_cast<const void*>(kidsOf(level, r));
  return std::memcmp(mine, content, contentBytes(level)) == 0;
}

void BlockSets::listItem(std::size_t l, std::uint32_t r, std::uint64_t hash) {
  Level& level = levels_[l];
  if (level.table.empty()) rebuildTable(l);
  if (2 * (level.tableUsed + 1) > level.table.size()) growTable(l);
  const std::size_t m = level.table.size() - 1;
  std::size_t i = hash & m;
  while (level.table[i] != 0) i = (i + 1) & m;
  level.table[i] = r;
  ++level.tableUsed;
}

void BlockSets::unlistItem(std::size_t l, std::uint32_t r) {
  Level& level = levels_[l];
  std::vector<std::uint32_t>& table = level.table;
  const std::size_t mask = table.size() - 1;
  std::size_t i = hashItem(l, r) & mask;
  while (table[i] != r) i = (i + 1) & mask;
  // Linear probing's deletion: each later entry of the run that would no longer be found
  // from its home slot moves back into the gap.
  for (std::size_t j = (i + 1) & mask; table[j] != 0; j = (j + 1) & mask) {
    const std::size_t home = hashItem(l, table[j]) & mask;
    const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
    if (!stays) {
      table[i] = table[j];
      i = j;
    }
  }
  table[i] = 0;
  --level.tableUsed;
}

void BlockSets::rebuildTable(std::size_t l) {
  Level& level = levels_[l];
  const std::size_t n = items(l);
  std::size_t size = 64;
  while (size < 2 * n) size *= 2;
  level.table.assign(size, 0);
  level.tableUsed = 0;
  std::vector<std::uint8_t> isFree(n, 0);
  for (std::uint32_t r : level.free) isFree[r] = 1;
  const std::size_t mask = size - 1;
  for (std::uint32_t r = 1; r < n; ++r) {
    if (isFree[r] != 0) continue;
    std::size_t i = hashItem(l, r) & mask;
    while (level.table[i] != 0) i = (i + 1) & mask;
    level.table[i] = r;
    ++level.tableUsed;
  }
}

void BlockSets::growTable(std::size_t l) {
  Level& level = levels_[l];
  std::vector<std::uint32_t> bigger(level.table.size() * 2, 0);
  const std::size_t mask = bigger.size() - 1;
  for (std::uint32_t r : level.table) {
    if (r == 0) continue;
    std::size_t i = hashItem(l, r) & mask;
    while (bigger[i] != 0) i = (i + 1) & mask;
    bigger[i] = r;
  }
  level.table.swap(bigger);
}

std::uint32_t BlockSets::take(std::size_t l, const void* content, bool& added,
                              const std::uint64_t* givenMask) {
  added = false;
  if (allZero(content, contentBytes(l))) return 0;
  Level& level = levels_[l];
  if (level.table.empty()) rebuildTable(l);
  const bool counting = changing();
  const std::uint64_t h = hashContent(l, content);
  const std::size_t mask = level.table.size() - 1;
  for (std::size_t i = h & mask;; i = (i + 1) & mask) {
    const std::uint32_t r = level.table[i];
    if (r == 0) break;
    if (sameContent(l, r, content)) {
      if (counting) ++level.refs[r];
      return r;
    }
  }
  std::uint32_t r = 0;
  if (counting && !level.free.empty()) {
    r = level.free.back();
    level.free.pop_back();
  } else {
    const std::size_t n = items(l);
    if (n >= std::numeric_limits<std::uint32_t>::max()) throw std::length_error("too many blocks");
    r = static_cast<std::uint32_t>(n);
    // Building, the pools double as they grow; changing, they take a thirty-second more
    // room than they need, so that a long update run keeps them near a fresh build's size.
    if (l == 0) {
      if (counting) roomFor(level.blocks, level.blocks.size() + kBlockWords);
      level.blocks.resize(level.blocks.size() + kBlockWords);
    } else {
      if (counting) roomFor(level.kids, level.kids.size() + kFan);
      level.kids.resize(level.kids.size() + kFan);
      if (counting) roomFor(level.masks, level.masks.size() + 1);
      level.masks.push_back(0);
    }
    if (counting) {
      roomFor(level.refs, n + 1);
      level.refs.push_back(0);
    }
  }
  if (l == 0) {
    std::memcpy(level.blocks.data() + std::size_t{r} * kBlockWords, content, contentBytes(0));
  } else {
    std::uint32_t* kids = level.kids.data() + std::size_t{r} * kFan;
    std::memcpy(kids, content, contentBytes(l));
    std::uint64_t mask64 = 0;
    for (std::size_t k = 0; k < kFan; ++k) {
      if (givenMask == nullptr) mask64 |= std::uint64_t{summary(l - 1, kids[k])} << (8 * k);
      if (counting && kids[k] != 0) ++levels_[l - 1].refs[kids[k]];
    }
    level.masks[r] = givenMask != nullptr ? *givenMask : mask64;
  }
  if (counting) level.refs[r] = 1;
  listItem(l, r, h);
  added = true;
  return r;
}

void BlockSets::drop(std::size_t l, std::uint32_t r) {
  if (r == 0) return;
  Level& level = levels_[l];
  if (--level.refs[r] != 0) return;
  unlistItem(l, r);
  roomFor(level.free, level.free.size() + 1);
  level.free.push_back(r);
  Memo& memo = memos_[l];
  if (r == memo.from || r == memo.to) memo.bit = kNoMemo;
  if (l == 0) return;
  for (std::size_t k = 0; k < kFan; ++k) drop(l - 1, kidsOf(l, r)[k]);
}

std::uint32_t BlockSets::nodeAt(std::uint32_t s, std::size_t level, std::size_t g) const {
  // From the root (level depth_) down to `level`: at level l the child index is g's digit
  // l - 1 - level in base kFan.
  std::size_t shift = 3 * (depth_ - 1 - level);
  std::uint32_t r = record(s)[kidSlot(g >> shift)];
  for (std::size_t l = depth_ - 1; l > level; --l) {
    shift -= 3;
    r = kidsOf(l, r)[(g >> shift) & (kFan - 1)];
  }
  return r;
}

std::uint32_t BlockSets::blockNumber(std::uint32_t s, std::size_t b) const {
  return nodeAt(s, 0, b);
}

std::uint8_t BlockSets::wordMask(std::uint32_t s, std::size_t b) const {
  return wordMaskOf(block(blockNumber(s, b)));
}

void BlockSets::setRootKid(std::uint32_t* rec, std::size_t k, std::uint32_t r) const {
  rec[kidSlot(k)] = r;
  std::uint32_t* group = rec + k / kFan * kGroupSlots;
  std::uint64_t masks = groupMasks(group);
  const unsigned shift = static_cast<unsigned>(8 * (k % kFan));
  masks = (masks & ~(std::uint64_t{0xFF} << shift)) |
          (std::uint64_t{summary(depth_ - 1, r)} << shift);
  std::memcpy(group, &masks, sizeof masks);
}

std::uint32_t BlockSets::add(std::span<const std::uint64_t> words) {
  std::vector<std::uint32_t> all(this->words());
  for (std::size_t w = 0; w < all.size(); ++w) all[w] = static_cast<std::uint32_t>(w);
  return add(words, 0, all);
}

std::uint32_t BlockSets::add(std::span<const std::uint64_t> words, std::uint32_t like,
                             std::span<const std::uint32_t> changed) {
  checkAdd(words, like, changing());
  const std::size_t setWords = this->words();
  const auto s = static_cast<std::uint32_t>(count_);
  if (seen_.size() != blocksPerSet_) seen_.assign(blocksPerSet_, 0);
  records_.resize(records_.size() + stride_);
  std::copy_n(records_.data() + std::size_t{like} * stride_, stride_,
              records_.data() + std::size_t{s} * stride_);
  if (++stamp_ == 0) {  // the stamps wrapped: start them again
    std::fill(seen_.begin(), seen_.end(), 0);
    stamp_ = 1;
  }
  // The changed blocks, each with its new number; then level by level, the changed nodes
  // (index, new number), each made from `like`'s node with its changed children replaced.
  std::vector<std::pair<std::size_t, std::uint32_t>> changes;
  std::array<std::uint64_t, kBlockWords> content;
  for (std::uint32_t w : changed) {
    if (w >= setWords) throw std::out_of_range("changed word out of range");
    const std::size_t b = w / kBlockWords;
    if (seen_[b] == stamp_) continue;
    seen_[b] = stamp_;
    const std::size_t first = b * kBlockWords;
    content.fill(0);
    std::copy_n(words.begin() + static_cast<std::ptrdiff_t>(first),
                std::min(kBlockWords, setWords - first), content.begin());
    bool added = false;
    changes.emplace_back(b, take(0, content.data(), added));
  }
  std::sort(changes.begin(), changes.end());
  std::vector<std::pair<std::size_t, std::uint32_t>> above;
  for (std::size_t l = 1; l < depth_; ++l) {
    above.clear();
    for (std::size_t i = 0; i < changes.size();) {
      const std::size_t g = changes[i].first / kFan;
      const std::uint32_t old = nodeAt(like, l, g);
      std::array<std::uint32_t, kFan> kids;
      std::copy_n(kidsOf(l, old), kFan, kids.begin());
      std::uint64_t mask = maskOf(l, old);
      for (; i < changes.size() && changes[i].first / kFan == g; ++i) {
        kids[changes[i].first % kFan] = changes[i].second;
        mask = withByte(mask, changes[i].first % kFan, summary(l - 1, changes[i].second));
      }
      bool added = false;
      above.emplace_back(g, take(l, kids.data(), added, &mask));
    }
    changes.swap(above);
  }
  std::uint32_t* mine = records_.data() + std::size_t{s} * stride_;
  for (const auto& [k, r] : changes) setRootKid(mine, k, r);
  ++count_;
  return s;
}

RuleBits BlockSets::bits(std::uint32_t s) const {
  if (s >= count_) throw std::out_of_range("rule set number out of range");
  const std::size_t setWords = words();
  RuleBits out(positions());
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

std::size_t BlockSets::commonWide(std::span<const std::uint32_t> pairs, AndReads* reads) const {
  std::array<std::uint32_t, kMaxWideSets> all;
  const std::size_t n = pairs.size();
  std::copy(pairs.begin(), pairs.end(), all.begin());
  for (std::size_t f = 0; f < n / 2; ++f) all[n + f] = wide(f);
  if (reads != nullptr) return firstCommonOf<true, 0, true>(all.data(), n, *reads);
  AndReads none;
  return firstCommonOf<false, 0, true>(all.data(), n, none);
}

std::size_t BlockSets::bytes() const {
  std::size_t total = records_.capacity() * sizeof(std::uint32_t) +
                      seen_.capacity() * sizeof(std::uint32_t) + freeSetBytes();
  for (const Level& level : levels_) {
    total += level.blocks.capacity() * sizeof(std::uint64_t) +
             level.kids.capacity() * sizeof(std::uint32_t) +
             level.masks.capacity() * sizeof(std::uint64_t) +
             (level.table.capacity() + level.refs.capacity() + level.free.capacity()) *
                 sizeof(std::uint32_t);
  }
  return total;
}

// ---- Changing sets in place ----------------------------------------------------------------

void BlockSets::prepareChanges() {
  if (changing()) return;
  for (std::size_t l = 0; l < depth_; ++l) levels_[l].refs.assign(items(l), 0);
  for (std::size_t s = 1; s < count_; ++s) {
    const std::uint32_t* rec = record(static_cast<std::uint32_t>(s));
    for (std::size_t k = 0; k < rootKids_; ++k) ++levels_[depth_ - 1].refs[rec[kidSlot(k)]];
  }
  for (std::size_t l = 1; l < depth_; ++l) {
    for (std::uint32_t r = 1; r < items(l); ++r) {
      for (std::size_t k = 0; k < kFan; ++k) ++levels_[l - 1].refs[kidsOf(l, r)[k]];
    }
  }
  // Item 0 of each level is never freed; its references are not counted.
  for (std::size_t l = 0; l < depth_; ++l) levels_[l].refs[0] = 0;
  std::vector<std::uint32_t>().swap(seen_);
  for (std::size_t l = 0; l < depth_; ++l) rebuildTable(l);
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

std::uint32_t BlockSets::andOf(std::size_t l, std::uint32_t a, std::uint32_t b,
                               std::uint64_t& written) {
  // Returns the AND of items a and b of level l with one reference for the caller.
  if (a == 0 || b == 0) return 0;
  Level& level = levels_[l];
  if (a == b) {
    ++level.refs[a];
    return a;
  }
  bool added = false;
  std::uint32_t r = 0;
  if (l == 0) {
    std::array<std::uint64_t, kBlockWords> common;
    for (std::size_t w = 0; w < kBlockWords; ++w) common[w] = block(a)[w] & block(b)[w];
    r = take(0, common.data(), added);
    if (added) written += kBlockWords;
    return r;
  }
  std::array<std::uint32_t, kFan> kids;
  for (std::size_t k = 0; k < kFan; ++k) {
    kids[k] = andOf(l - 1, kidsOf(l, a)[k], kidsOf(l, b)[k], written);
  }
  r = take(l, kids.data(), added);
  if (added) written += kFan / 2 + 1;
  // The new node (or the one found equal to it) holds each child now.
  for (std::size_t k = 0; k < kFan; ++k) drop(l - 1, kids[k]);
  return r;
}

std::uint32_t BlockSets::addCommon(std::uint32_t a, std::uint32_t b, std::uint64_t& written) {
  if (a >= count_ || b >= count_) throw std::out_of_range("rule set number out of range");
  prepareChanges();
  const std::uint32_t s = newSetNumber();
  // A released number's record is all zero (release clears it), as is a new one.
  for (std::size_t k = 0; k < rootKids_; ++k) {
    const std::uint32_t ka = record(a)[kidSlot(k)];
    const std::uint32_t kb = record(b)[kidSlot(k)];
    const std::uint32_t r = andOf(depth_ - 1, ka, kb, written);
    setRootKid(records_.data() + std::size_t{s} * stride_, k, r);
  }
  written += rootKids_;
  return s;
}

std::uint32_t BlockSets::changedTop(std::uint32_t top, std::size_t j, bool on,
                                    std::uint64_t& written) {
  const std::size_t b = j / kBlockBits;
  const std::size_t w = (j % kBlockBits) / 64;
  const std::uint64_t bit = std::uint64_t{1} << (j % 64);
  // The path from the root's child down to the block: path[l] the item of level l.
  std::array<std::uint32_t, kMaxDepth> path{};
  std::size_t shift = 3 * (depth_ - 1);
  path[depth_ - 1] = top;
  for (std::size_t l = depth_ - 1; l > 0; --l) {
    shift -= 3;
    path[l - 1] = kidsOf(l, path[l])[(b >> shift) & (kFan - 1)];
  }
  const std::uint32_t from = path[0];
  if (((block(from)[w] & bit) != 0) == on) return top;
  std::uint32_t to = 0;
  bool added = false;
  // Each item of the path, from the block up, made again with position j flipped, or found
  // in its level's memo of the last change: the item decides whether position j goes on or
  // off, so the memo need not say which. The caller's reference to the new child is handed
  // to the new node.
  for (std::size_t l = 0; l < depth_; ++l) {
    const std::uint32_t child = to;
    Memo& memo = memos_[l];
    if (memo.bit == j && memo.from == path[l]) {
      to = memo.to;
      if (to != 0) ++levels_[l].refs[to];
    } else if (l == 0) {
      std::array<std::uint64_t, kBlockWords> content;
      std::copy_n(block(from), kBlockWords, content.begin());
      content[w] ^= bit;
      to = take(0, content.data(), added);
      if (added) written += kBlockWords;
      memo = {from, to, j};
    } else {
      std::array<std::uint32_t, kFan> kids;
      std::copy_n(kidsOf(l, path[l]), kFan, kids.begin());
      const std::size_t k = (b >> (3 * (l - 1))) & (kFan - 1);
      kids[k] = child;
      const std::uint64_t mask = withByte(maskOf(l, path[l]), k, summary(l - 1, child));
      to = take(l, kids.data(), added, &mask);
      if (added) written += kFan / 2 + 1;
      memo = {path[l], to, j};
    }
    if (l > 0) drop(l - 1, child);
  }
  return to;
}

std::uint32_t BlockSets::change(std::uint32_t s, std::size_t j, bool on) {
  return static_cast<std::uint32_t>(changeAll(std::span(&s, 1), j, on));
}

namespace {

std::size_t passSlot(std::uint32_t from, std::size_t mask) {
  return static_cast<std::size_t>((std::uint64_t{from} * 0x9E3779B97F4A7C15ULL) >> 40) & mask;
}

}  // namespace

const BlockSets::PassChange* BlockSets::passed(std::uint32_t from) const {
  const std::size_t mask = pass_.size() - 1;
  for (std::size_t i = passSlot(from, mask);; i = (i + 1) & mask) {
    const PassChange& c = pass_[i];
    if (c.stamp != passStamp_) return nullptr;
    if (c.from == from) return &c;
  }
}

void BlockSets::remember(std::uint32_t from, std::uint32_t to) {
  if (2 * (passUsed_ + 1) > pass_.size()) {
    // Twice the room, the pass's entries placed again.
    std::vector<PassChange> bigger(pass_.size() * 2);
    const std::size_t m = bigger.size() - 1;
    for (const PassChange& c : pass_) {
      if (c.stamp != passStamp_) continue;
      std::size_t i = passSlot(c.from, m);
      while (bigger[i].stamp == passStamp_) i = (i + 1) & m;
      bigger[i] = c;
    }
    pass_.swap(bigger);
  }
  const std::size_t m = pass_.size() - 1;
  std::size_t i = passSlot(from, m);
  while (pass_[i].stamp == passStamp_) i = (i + 1) & m;
  pass_[i] = PassChange{from, to, passStamp_};
  ++passUsed_;
}

std::uint64_t BlockSets::changeAll(std::span<const std::uint32_t> ids, std::size_t j, bool on) {
  if (j >= positions()) throw std::out_of_range("rule set change out of range");
  prepareChanges();
  if (++passStamp_ == 0) {  // the stamps wrapped: start them again
    std::fill(pass_.begin(), pass_.end(), PassChange{});
    passStamp_ = 1;
  }
  passUsed_ = 0;
  const std::size_t slot = (j / kBlockBits) >> (3 * (depth_ - 1));  // the root's child
  std::uint64_t written = 0;
  // The last entry taken: neighbouring nodes mostly share the subtree, so most sets find its
  // change here without looking it up. A subtree a set of `ids` still holds is never freed
  // during the pass, so an entry is never found for a number taken again for other content.
  PassChange last{~std::uint32_t{0}, 0, 0};
  for (const std::uint32_t s : ids) {
    if (s == 0 || s >= count_) throw std::out_of_range("rule set change out of range");
    std::uint32_t* rec = records_.data() + std::size_t{s} * stride_;
    const std::uint32_t from = rec[kidSlot(slot)];
    std::uint32_t to = 0;
    const PassChange* c = from == last.from ? &last : passed(from);
    if (c != nullptr) {
      last = *c;
      if (last.to == from) continue;  // the position was so already
      to = last.to;
      if (to != 0) ++levels_[depth_ - 1].refs[to];
    } else {
      to = changedTop(from, j, on, written);
      remember(from, to);
      last = PassChange{from, to, passStamp_};
      if (to == from) continue;
    }
    setRootKid(rec, slot, to);
    drop(depth_ - 1, from);
    ++written;
  }
  return written;
}

void BlockSets::release(std::uint32_t s) {
  if (s == 0 || s >= count_) throw std::out_of_range("rule set number out of range");
  prepareChanges();
  for (std::size_t k = 0; k < rootKids_; ++k) drop(depth_ - 1, record(s)[kidSlot(k)]);
  std::fill_n(records_.data() + std::size_t{s} * stride_, stride_, 0);
  RuleSets::release(s);
}

void BlockSets::tidy() {
  if (!changing()) return;
  for (std::size_t l = 0; l < depth_; ++l) {
    const Level& level = levels_[l];
    if (gapsDue(level.free.size(), items(l) - 1 - level.free.size())) compact(l);
  }
}

void BlockSets::compact(std::size_t l) {
  Level& level = levels_[l];
  std::vector<std::uint32_t> gone;
  gone.swap(level.free);
  std::sort(gone.begin(), gone.end());
  const std::size_t n = items(l);
  const std::size_t kept = n - gone.size();
  // The items in use of the highest numbers move into the free numbers below `kept`; their
  // contents and masks move with them.
  std::vector<SetMove> moved;
  closeUp(n, gone, [&](std::uint32_t from, std::uint32_t to) {
    unlistItem(l, from);
    if (l == 0) {
      std::copy_n(level.blocks.data() + std::size_t{from} * kBlockWords, kBlockWords,
                  level.blocks.data() + std::size_t{to} * kBlockWords);
    } else {
      std::copy_n(level.kids.data() + std::size_t{from} * kFan, kFan,
                  level.kids.data() + std::size_t{to} * kFan);
      level.masks[to] = level.masks[from];
    }
    level.refs[to] = level.refs[from];
    listItem(l, to, hashItem(l, to));
    moved.push_back({from, to});
  });
  if (l == 0) {
    level.blocks.resize(kept * kBlockWords);
  } else {
    level.kids.resize(kept * kFan);
    level.masks.resize(kept);
  }
  level.refs.resize(kept);
  if (!moved.empty()) {
    const auto bound = static_cast<std::uint32_t>(kept);
    auto rewrite = [&](std::uint32_t& kid) {
      if (kid >= bound) kid = renumbered(kid, moved);
    };
    if (l + 1 == depth_) {
      for (std::size_t s = 0; s < count_; ++s) {
        for (std::size_t k = 0; k < rootKids_; ++k) rewrite(records_[s * stride_ + kidSlot(k)]);
      }
    } else {
      // The parents' contents change, so their places in their table do too.
      Level& parents = levels_[l + 1];
      std::vector<std::uint8_t> isFree(items(l + 1), 0);
      for (std::uint32_t r : parents.free) isFree[r] = 1;
      for (std::uint32_t r = 1; r < items(l + 1); ++r) {
        if (isFree[r] != 0) continue;
        for (std::size_t k = 0; k < kFan; ++k) rewrite(parents.kids[std::size_t{r} * kFan + k]);
      }
      rebuildTable(l + 1);
    }
  }
  // The memos name items by number, and the numbers have changed.
  for (Memo& memo : memos_) memo.bit = kNoMemo;
  ++poolCloseUps_;
}

bool BlockSets::checkInvariants() const {
  std::vector<std::uint8_t> freeSet(count_, 0);
  if (!markFreeSets(freeSet)) return false;
  const std::size_t setWords = words();
  if (!allZero(block(0), contentBytes(0))) return false;
  // Free items of each level, and the references counted from the parents in use.
  std::array<std::vector<std::uint8_t>, kMaxDepth> isFree;
  std::array<std::vector<std::uint64_t>, kMaxDepth> counted;
  for (std::size_t l = 0; l < depth_; ++l) {
    isFree[l].assign(items(l), 0);
    counted[l].assign(items(l), 0);
    for (std::uint32_t r : levels_[l].free) {
      if (r == 0 || r >= items(l) || isFree[l][r] != 0) return false;
      isFree[l][r] = 1;
    }
    if (!changing() && !levels_[l].free.empty()) return false;
  }
  for (std::size_t s = 0; s < count_; ++s) {
    const std::uint32_t* rec = record(static_cast<std::uint32_t>(s));
    // Slots past the last child (a group's unused numbers, the record's padding) stay zero.
    std::vector<std::uint8_t> used(stride_, 0);
    std::vector<std::uint64_t> masks((rootKids_ + kFan - 1) / kFan, 0);
    for (std::size_t k = 0; k < rootKids_; ++k) {
      const std::uint32_t r = rec[kidSlot(k)];
      if (r >= items(depth_ - 1) || isFree[depth_ - 1][r] != 0) return false;
      if (freeSet[s] != 0 && r != 0) return false;
      ++counted[depth_ - 1][r];
      masks[k / kFan] |= std::uint64_t{summary(depth_ - 1, r)} << (8 * (k % kFan));
      used[kidSlot(k)] = 1;
    }
    for (std::size_t g = 0; g < masks.size(); ++g) {
      if (groupMasks(rec + g * kGroupSlots) != masks[g]) return false;
      used[g * kGroupSlots] = used[g * kGroupSlots + 1] = 1;
    }
    for (std::size_t i = 0; i < stride_; ++i) {
      if (used[i] == 0 && rec[i] != 0) return false;
    }
    // Positions beyond the last rule stay clear in the last block.
    if (blocksPerSet_ > 0) {
      const std::size_t last = setWords - (blocksPerSet_ - 1) * kBlockWords;
      const std::uint64_t* lastBlock = block(blockNumber(static_cast<std::uint32_t>(s), blocksPerSet_ - 1));
      for (std::size_t w = last; w < kBlockWords; ++w) {
        if (lastBlock[w] != 0) return false;
      }
      if (positions() % 64 != 0 && (lastBlock[last - 1] >> (positions() % 64)) != 0) return false;
    }
  }
  for (std::size_t l = depth_ - 1; l >= 1; --l) {
    for (std::uint32_t r = 0; r < items(l); ++r) {
      if (isFree[l][r] != 0) continue;
      std::uint64_t mask = 0;
      for (std::size_t k = 0; k < kFan; ++k) {
        const std::uint32_t c = kidsOf(l, r)[k];
        if (c >= items(l - 1) || isFree[l - 1][c] != 0) return false;
        if (r != 0) ++counted[l - 1][c];
        mask |= std::uint64_t{summary(l - 1, c)} << (8 * k);
      }
      if (maskOf(l, r) != mask) return false;
      if (r == 0 && mask != 0) return false;
    }
  }
  for (std::size_t l = 0; l < depth_; ++l) {
    const Level& level = levels_[l];
    // Items in use: distinct, not empty, and (while changing) counted right, referred to and
    // found from their home slot in the table.
    std::vector<std::vector<unsigned char>> contents;
    for (std::uint32_t r = 1; r < items(l); ++r) {
      if (isFree[l][r] != 0) {
        if (changing() && level.refs[r] != 0) return false;
        continue;
      }
      const auto* c = l == 0 ? reinterpret_cast<const unsigned char*>(block(r))
                             : reinterpret_cast<const unsigned char*>(kidsOf(l, r));
      if (allZero(c, contentBytes(l))) return false;
      contents.emplace_back(c, c + contentBytes(l));
      if (!changing()) continue;
      if (level.refs[r] != counted[l][r] || counted[l][r] == 0) return false;
      const std::size_t mask = level.table.size() - 1;
      std::size_t i = hashItem(l, r) & mask;
      while (level.table[i] != 0 && level.table[i] != r) i = (i + 1) & mask;
      if (level.table[i] != r) return false;
    }
    std::sort(contents.begin(), contents.end());
    if (std::adjacent_find(contents.begin(), contents.end()) != contents.end()) return false;
    if (!changing()) continue;
    if (level.refs.size() != items(l)) return false;
    std::size_t listed = 0;
    for (std::uint32_t r : level.table) {
      if (r == 0) continue;
      if (r >= items(l) || isFree[l][r] != 0) return false;
      ++listed;
    }
    if (listed != level.tableUsed || listed != contents.size()) return false;
  }
  return true;
}

std::uint64_t BlockSets::setsBytes(std::size_t positions, std::uint64_t sets) {
  const std::size_t blocks = (positions + kBlockBits - 1) / kBlockBits;
  return (sets + 1) * recordSlots(rootKidsFor(blocks, depthFor(blocks))) * 4;
}

std::uint64_t BlockSets::bytesBound(std::size_t positions, std::uint64_t sets,
                                    std::uint64_t changedBlocks,
                                    std::span<const std::uint64_t> changedNodes) {
  // Each pool holds item 0 and at most one item for each block re-read: P <= B items. It
  // grows by doubling, to at most C = bit_ceil(B) items; while it moves, the old array is
  // held beside the new (1.5 C), and when seal() fits it, the full one beside the fitted one
  // (C + P). Each lookup table keeps at most half of its slots in use, 64 slots at least: at most
  // T = bit_ceil(2 B) slots, and 1.5 T while it grows, the old beside the new. The records
  // are reserved; seen_ is a slot a block of a set; add() keeps two lists of changes.
  const std::size_t blocks = (positions + kBlockBits - 1) / kBlockBits;
  const std::size_t depth = depthFor(blocks);
  std::uint64_t pools = 0;
  for (std::size_t l = 0; l < depth; ++l) {
    const std::uint64_t changed =
        l == 0 || l > changedNodes.size() ? changedBlocks : std::min(changedBlocks, changedNodes[l - 1]);
    const std::uint64_t items = 1 + changed;
    const std::uint64_t table = std::max<std::uint64_t>(64, std::bit_ceil(2 * items)) * 3 / 2 * 4;
    const std::uint64_t item = l == 0 ? kBlockWords * 8 : kFan * 4 + 8;
    pools += (std::bit_ceil(items) + items) * item + table;
  }
  return setsBytes(positions, sets) + pools + blocks * 4 + 2 * blocks * 16;
}

}  // namespace skipclass
