/*
 * Tabulates the expected moves as one running sum, so at(j) is a plain read, and computes the
 * closed-form bound from the same rounded promotion probability, so that the two can be compared.
 */
#include "index/level_theory.h"

#include <algorithm>
#include <cmath>

namespace skipclass {

double promotionOf(double p) { return std::ceil(32767.0 * p) / 32768.0; }

MoveExpectation::MoveExpectation(std::uint64_t nodes, const LevelScheme& levels) {
  const double q = promotionOf(levels.p);
  const int cap = levels.maxLevel;
  // P(L = l) and P(L <= l) for l = 1..cap, and their running powers P(L <= l)^d.
  std::vector<double> mass(static_cast<std::size_t>(cap)), below(static_cast<std::size_t>(cap));
  double atLeast = 1.0;  // P(L >= l)
  for (int l = 1; l <= cap; ++l) {
    const auto i = static_cast<std::size_t>(l - 1);
    // The cap takes the whole remaining tail, so the masses sum to 1: q = 0.5 with cap 3 gives
    // 0.5, 0.25, 0.25.
    mass[i] = l < cap ? atLeast * (1.0 - q) : atLeast;
    atLeast *= q;
    below[i] = l < cap ? 1.0 - atLeast : 1.0;
  }
  std::vector<double> power(static_cast<std::size_t>(cap), 1.0);
  prefix_.assign(nodes + 1, 0.0);
  for (std::uint64_t d = 0; d < nodes; ++d) {
    double r = 0.0;
    for (std::size_t i = 0; i < power.size(); ++i) {
      // Reads power before multiplying it, so d = 0 uses powers of 1.
      r += mass[i] * power[i];
      power[i] *= below[i];
    }
    prefix_[d + 1] = prefix_[d] + r;
  }
}

double MoveExpectation::uniform() const {
  double sum = 0.0;
  for (double e : prefix_) sum += e;
  return sum / static_cast<double>(prefix_.size());
}

double pughForwardBound(std::uint64_t nodes, double p) {
  if (nodes == 0) return 0.0;
  const double q = promotionOf(p);
  // Clamped because log(1) = 0 would make levels - 1 negative.
  const double levels = std::max(1.0, std::log(static_cast<double>(nodes)) / std::log(1.0 / q));
  return (levels - 1.0) * (1.0 - q) / q + 1.0 / q;
}

}  // namespace skipclass
