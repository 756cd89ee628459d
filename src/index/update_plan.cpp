/*
 * Keeps the rule numbers in one permutation split at live_: deletes pick from the front part,
 * inserts from the back part. Each update swaps the picked rule to the split and moves the split
 * by one, so nothing is searched or shifted.
 */
#include "index/update_plan.h"

#include <stdexcept>
#include <utility>

namespace skipclass {

UpdatePlan::UpdatePlan(std::size_t rules, std::size_t presentAtStart, std::uint64_t seed)
    : live_(presentAtStart), state_(seed) {
  if (presentAtStart > rules) throw std::invalid_argument("more rules present than there are");
  if (rules > 0xFFFFFFFFU) throw std::invalid_argument("too many rules to plan updates for");
  order_.resize(rules);
  for (std::size_t j = 0; j < rules; ++j) order_[j] = static_cast<std::uint32_t>(j);
}

std::uint64_t UpdatePlan::draw() {
  std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// n must not be zero; next() passes only the size of a part it knows is not empty.
std::uint64_t UpdatePlan::below(std::uint64_t n) {
  // Draws past the last whole multiple of n are drawn again: no remainder bias.
  const std::uint64_t limit = ~std::uint64_t{0} - (~std::uint64_t{0} % n);
  std::uint64_t v = draw();
  while (v >= limit) v = draw();
  return v % n;
}

PlannedUpdate UpdatePlan::next() {
  if (order_.empty()) throw std::logic_error("no rule to update");
  const bool canDelete = live_ > 0;
  const bool canInsert = live_ < order_.size();
  // The order of these tests fixes when a draw is spent: only when both kinds are possible and
  // this is not the first update.
  const bool del = canDelete && (first_ || !canInsert || (draw() >> 63) != 0);
  first_ = false;
  if (del) {
    const std::size_t at = static_cast<std::size_t>(below(live_));
    const std::uint32_t rule = order_[at];
    // With live_ 3 and at 0, the rule moves to slot 2 and live_ drops to 2, making it the first
    // absent one.
    std::swap(order_[at], order_[live_ - 1]);
    --live_;
    return {UpdateKind::Delete, rule};
  }
  const std::size_t at = live_ + static_cast<std::size_t>(below(order_.size() - live_));
  const std::uint32_t rule = order_[at];
  std::swap(order_[at], order_[live_]);
  ++live_;
  return {UpdateKind::Insert, rule};
}

}  // namespace skipclass
