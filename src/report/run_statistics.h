// RunStatistics: the measurements of the classification phase, updated packet by packet.
//
// Each packet brings five field times, five field access counts and an intersection time.
// A packet's search time is the largest of its five field times and its memory accesses
// the largest of its five access counts (largestOf: the first of two equal values wins,
// as max(a, b) = a < b ? b : a). Both are folded into totals and into the largest and
// smallest values of the run, which change only on a strict comparison. Nothing per
// packet is stored.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "rules/rule.h"

namespace skipclass {

struct PacketMeasure {
  std::array<double, kFieldCount> fieldTime{};          // milliseconds, field order
  std::array<std::int32_t, kFieldCount> fieldAccess{};  // forward moves, field order
  double intersectionTime = 0.0;                        // milliseconds
  std::array<bool, kFieldCount> found{};                // the field's list placed the value
  RuleNumber rule = kNoRule;                            // the matched rule, or none

  // `found` as bits, bit f for field f.
  std::uint8_t foundBits() const {
    std::uint8_t bits = 0;
    for (std::size_t f = 0; f < kFieldCount; ++f) bits |= static_cast<std::uint8_t>(found[f] << f);
    return bits;
  }
};

// max(f1, max(f2, max(f3, max(f4, f5)))) with max(a, b) = a < b ? b : a.
template <class T>
T largestOf(const std::array<T, kFieldCount>& v) {
  T m = v[kFieldCount - 1];
  for (std::size_t i = kFieldCount - 1; i-- > 0;) m = v[i] < m ? m : v[i];
  return m;
}

class RunStatistics {
 public:
  // Folds one packet in, counts it, and returns its memory accesses (the largest of its
  // five access counts, widened as the totals take it).
  std::uint64_t updateStatistics(const PacketMeasure& packet);

  double totalSearchTime = 0.0;
  double maxSearchTime = 0.0;
  double minSearchTime = 9999999999.0;
  double totalIntersectionTime = 0.0;
  std::int64_t totalAccess = 0;
  std::uint64_t maxAccess = 0;
  std::uint64_t minAccess = 999999999999ULL;
  std::int32_t packetCounter = 0;

  // Averages over n packets; 0 when there are none.
  std::int64_t averageAccess(std::size_t n) const;
  double averageSearchTime(std::size_t n) const;
  double averageIntersectionTime(std::size_t n) const;
};

}  // namespace skipclass
