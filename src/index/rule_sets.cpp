/*
 * Keeps the set numbering that both layouts share and leaves the storage to virtual hooks. A
 * release puts a number on the free list, newSetNumber draws from that list before it grows the
 * store, and closeSetGaps empties it by moving high-numbered sets into the gaps. The wide sets are
 * renumbered here; any other holder of set numbers has to pass them through renumbered with the
 * returned moves.
 */
#include "index/rule_sets.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "index/block_sets.h"
#include "index/dense_sets.h"

namespace skipclass {

RuleSets::RuleSets(SetForm form, std::size_t positions)
    : form_(form), positions_(positions), words_((positions + 63) / 64) {}

std::unique_ptr<RuleSets> RuleSets::make(SetForm form, std::size_t positions) {
  if (form == SetForm::Blocks) return std::make_unique<BlockSets>(positions);
  return std::make_unique<DenseSets>(positions);
}

void RuleSets::checkAndSize(std::size_t sets) {
  if (sets > kMaxSets) throw std::invalid_argument("more sets than one AND takes");
}

void RuleSets::checkAdd(std::span<const std::uint64_t> words, std::uint32_t like,
                        bool changing) const {
  if (words.size() != words_ ||
      (words_ > 0 && positions_ % 64 != 0 && (words.back() >> (positions_ % 64)) != 0)) {
    throw std::invalid_argument("rule set words of another width");
  }
  if (like >= count_) throw std::out_of_range("rule set number out of range");
  if (count_ >= std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("too many rule sets");
  }
  if (changing || !freeSets_.empty()) {
    throw std::logic_error("rule sets are added before they are changed");
  }
}

std::uint32_t RuleSets::newSetNumber() {
  if (!freeSets_.empty()) {
    const std::uint32_t s = freeSets_.back();
    freeSets_.pop_back();
    return s;
  }
  if (count_ >= std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("too many rule sets");
  }
  // Runs before count_ rises, so a throw here leaves the count as it was.
  appendSet();
  return static_cast<std::uint32_t>(count_++);
}

void RuleSets::release(std::uint32_t s) {
  if (s == 0 || s >= count_) throw std::out_of_range("rule set number out of range");
  if (keepsWide_ && std::find(wide_.begin(), wide_.end(), s) != wide_.end()) {
    throw std::logic_error("a wide set is never released");
  }
  roomFor(freeSets_, freeSets_.size() + 1);
  freeSets_.push_back(s);
}

std::uint32_t RuleSets::renumbered(std::uint32_t old, std::span<const SetMove> moved) {
  // The binary search relies on the moves being sorted by `from`, the order in which closeUp
  // produces them.
  const auto at = std::lower_bound(moved.begin(), moved.end(), old,
                                   [](const SetMove& m, std::uint32_t s) { return m.from < s; });
  return at != moved.end() && at->from == old ? at->to : old;
}

bool RuleSets::setGapsDue() const {
  // Set 0 is left out of the sets in use: with count_ 101 and 8 released, 92 are in use, the limit
  // is 4 + 92 / 32 = 6, and a close-up is due.
  return gapsDue(freeSets_.size(), count_ - 1 - freeSets_.size());
}

std::vector<RuleSets::SetMove> RuleSets::closeSetGaps() {
  std::vector<std::uint32_t> gone;
  gone.swap(freeSets_);
  std::sort(gone.begin(), gone.end());
  std::vector<SetMove> moved;
  // With count_ 10 and 2, 5 and 8 released, seven places stay: 7 moves to 2, 8 is passed over as
  // free, and 9 moves to 5.
  closeUp(count_, gone, [&](std::uint32_t from, std::uint32_t to) {
    copySet(from, to);
    moved.push_back({from, to});
  });
  count_ -= gone.size();
  for (std::uint32_t& w : wide_) {
    if (w != 0) w = renumbered(w, moved);
  }
  // Comes after the copies, since the moved sets' sources lie in the part dropped.
  dropSetsFrom(count_);
  ++setCloseUps_;
  return moved;
}

bool RuleSets::markFreeSets(std::vector<std::uint8_t>& freeSet) const {
  for (std::uint32_t s : freeSets_) {
    // The mark left by an earlier entry is what exposes a number listed twice.
    if (s == 0 || s >= count_ || freeSet[s] != 0) return false;
    freeSet[s] = 1;
  }
  return true;
}

std::uint64_t RuleSets::setsBytes(SetForm form, std::size_t positions, std::uint64_t sets) {
  return form == SetForm::Blocks ? BlockSets::setsBytes(positions, sets)
                                 : DenseSets::setsBytes(positions, sets);
}

std::uint64_t RuleSets::bytesBound(SetForm form, std::size_t positions, std::uint64_t sets,
                                   std::uint64_t changedBlocks,
                                   std::span<const std::uint64_t> changedNodes) {
  // A dense store holds its sets' words and nothing else while it is made.
  return form == SetForm::Blocks
             ? BlockSets::bytesBound(positions, sets, changedBlocks, changedNodes)
             : DenseSets::setsBytes(positions, sets);
}

}  // namespace skipclass
