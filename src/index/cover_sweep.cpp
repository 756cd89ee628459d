#include "index/cover_sweep.h"

#include <algorithm>
#include <array>
#include <limits>
#include <stdexcept>

namespace skipclass {

CoverSweep::CoverSweep(std::span<const KeyRange> ranges, std::size_t positions)
    : positions_(positions), cover_((positions + 63) / 64, 0) {
  if (ranges.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("too many rules for a cover sweep");
  }
  starts_.reserve(ranges.size());
  ends_.reserve(ranges.size());
  for (std::size_t j = 0; j < ranges.size(); ++j) {
    const KeyRange& r = ranges[j];
    if (r.lo > r.hi) continue;  // covers no key
    starts_.push_back({r.lo, static_cast<std::uint32_t>(j)});
    ends_.push_back({r.hi, static_cast<std::uint32_t>(j)});
  }
  // Both lists hold the rules in increasing order: sorted by key, equal keys keep it.
  std::vector<End> scratch;
  sortByKey(starts_, scratch);
  sortByKey(ends_, scratch);
}

void CoverSweep::sortByKey(std::vector<End>& ends, std::vector<End>& scratch) {
  // One counting pass a byte of the key, lowest first, each stable; a byte that every key
  // has the same is skipped (the port and protocol fields' upper bytes).
  std::uint32_t inAll = ~std::uint32_t{0};
  std::uint32_t inAny = 0;
  for (const End& e : ends) {
    inAll &= e.key;
    inAny |= e.key;
  }
  const std::uint32_t differ = inAll ^ inAny;
  for (unsigned shift = 0; shift < 32; shift += 8) {
    if (((differ >> shift) & 0xFFU) == 0) continue;
    std::array<std::size_t, 257> at{};
    for (const End& e : ends) ++at[((e.key >> shift) & 0xFFU) + 1];
    for (std::size_t b = 1; b < at.size(); ++b) at[b] += at[b - 1];
    scratch.resize(ends.size());
    for (const End& e : ends) scratch[at[(e.key >> shift) & 0xFFU]++] = e;
    ends.swap(scratch);
  }
}

std::span<const std::uint64_t> CoverSweep::at(std::uint32_t key) {
  if (started_ && key < lastKey_) {
    throw std::invalid_argument("cover sweep: keys must come in increasing order");
  }
  started_ = true;
  lastKey_ = key;
  changed_.clear();
  // Entries first: a rule that both starts and ends below the key enters and leaves here.
  for (; nextStart_ < starts_.size() && starts_[nextStart_].key <= key; ++nextStart_) {
    const std::uint32_t j = starts_[nextStart_].rule;
    // A throw here leaves the cursor on this rule, so a later call throws again.
    if (j >= positions_) throw std::out_of_range("rule position out of range");
    cover_[j / 64] |= std::uint64_t{1} << (j % 64);
    changed_.push_back(j / 64);
  }
  // Strictly below, because the high end is still covered: the range 5 to 9 enters at key 5, stays
  // at 9 and leaves at 10. A rule met here has already entered, so its position has passed the
  // range test.
  for (; nextEnd_ < ends_.size() && ends_[nextEnd_].key < key; ++nextEnd_) {
    const std::uint32_t j = ends_[nextEnd_].rule;
    cover_[j / 64] &= ~(std::uint64_t{1} << (j % 64));
    changed_.push_back(j / 64);
  }
  return cover_;
}

}  // namespace skipclass
