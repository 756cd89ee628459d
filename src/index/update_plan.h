// The updates of a run: which rule each one deletes or inserts, drawn from the run's seed.
//
// A plan starts from rules [0, presentAtStart) present and the rest absent. The first
// update deletes a present rule; after it, each update deletes a present rule or inserts
// an absent one, with equal chance when both are possible and the one possible kind
// otherwise (an insert first when nothing is present). The rule is drawn uniformly among
// those of its kind. The draws come from a generator of their own (splitmix64) seeded by
// the run's seed, so a plan does not disturb the level draws, the same seed gives the same
// plan on every platform, and a second plan of the same seed replays the first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace skipclass {

enum class UpdateKind : std::uint8_t { Insert, Delete };

struct PlannedUpdate {
  UpdateKind kind;
  std::uint32_t rule;  // position in the rule list
  friend bool operator==(const PlannedUpdate&, const PlannedUpdate&) = default;
};

class UpdatePlan {
 public:
  // Throws std::invalid_argument when presentAtStart exceeds rules, or rules does not fit
  // 32 bits.
  UpdatePlan(std::size_t rules, std::size_t presentAtStart, std::uint64_t seed);

  // Whether there is any rule to update at all.
  bool empty() const { return order_.empty(); }
  // The next update.
  // REQUIRES: !empty().
  PlannedUpdate next();

 private:
  std::uint64_t draw();
  std::uint64_t below(std::uint64_t n);

  // order_[0, live_) are the present rules, order_[live_, end) the absent ones.
  std::vector<std::uint32_t> order_;
  std::size_t live_;
  std::uint64_t state_;
  bool first_ = true;
};

}  // namespace skipclass
