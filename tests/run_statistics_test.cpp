/*
 * Checks how per-packet figures fold into run totals: each packet counts with its largest field
 * value, which updateStatistics adds to the total, holds against the bounds and, for accesses,
 * returns; averages divide by a count the caller passes.
 */
#include "report/run_statistics.h"

using namespace skipclass;

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// A packet's figures in the first five fields (any further field: 0).
PacketMeasure measure(std::array<double, 5> times, std::array<std::int32_t, 5> access,
                      double intersection = 0.0) {
  PacketMeasure m;
  // Overwrites five entries from the front, so the field arrays must hold at least five.
  std::copy(times.begin(), times.end(), m.fieldTime.begin());
  std::copy(access.begin(), access.end(), m.fieldAccess.begin());
  m.intersectionTime = intersection;
  return m;
}

TEST(RunStatistics, TakesTheLargestFieldValueNotTheSum) {
  RunStatistics s;
  // Times and accesses are reduced separately: 2 and 7, where sums would give 4 and 18.
  EXPECT_EQ(s.updateStatistics(measure({0, 1, 0, 2, 1}, {3, 7, 2, 5, 1}, 0.5)), 7U);
  EXPECT_EQ(s.totalSearchTime, 2.0);
  EXPECT_EQ(s.totalAccess, 7);
  EXPECT_EQ(s.totalIntersectionTime, 0.5);
}

TEST(RunStatistics, FirstPacketSetsBothBounds) {
  RunStatistics s;
  s.updateStatistics(measure({0, 0, 0, 0, 0}, {4, 0, 0, 0, 0}));
  EXPECT_EQ(s.minSearchTime, 0.0);
  EXPECT_EQ(s.maxSearchTime, 0.0);
  EXPECT_EQ(s.minAccess, 4U);
  EXPECT_EQ(s.maxAccess, 4U);
}

TEST(RunStatistics, TotalsBoundsAndTruncatedAverage) {
  RunStatistics s;
  std::vector<std::uint64_t> returned;
  // With 0 second, the minimum must fall after the first packet while the maximum stays at 10.
  for (std::int32_t a : {10, 0, 1})
    returned.push_back(s.updateStatistics(measure({1, 0, 0, 0, 0}, {0, 0, a, 0, 0})));
  EXPECT_EQ(returned, (std::vector<std::uint64_t>{10, 0, 1}));
  EXPECT_EQ(s.totalAccess, 11);
  // 11 / 3 is about 3.67, cut to 3.
  EXPECT_EQ(s.averageAccess(3), 3);
  EXPECT_EQ(s.maxAccess, 10U);
  EXPECT_EQ(s.minAccess, 0U);
  EXPECT_EQ(s.packetCounter, 3);
}

TEST(RunStatistics, NoPacketsKeepStartValuesAndAveragesAreZero) {
  RunStatistics s;
  EXPECT_EQ(s.minSearchTime, 9999999999.0);
  EXPECT_EQ(s.minAccess, 999999999999U);
  // A zero count yields 0 rather than a division by zero.
  EXPECT_EQ(s.averageAccess(0), 0);
  EXPECT_EQ(s.averageSearchTime(0), 0.0);
  EXPECT_EQ(s.averageIntersectionTime(0), 0.0);
}

TEST(LargestOf, IsTheMaximumInFieldOrder) {
  EXPECT_EQ(largestOf(std::array<int, kFieldCount>{5, 1, 2, 3, 4}), 5);
  EXPECT_EQ(largestOf(std::array<int, kFieldCount>{1, 2, 3, 4, 5}), 5);
  EXPECT_EQ(largestOf(std::array<double, kFieldCount>{0, 0, 0.25, 0, 0}), 0.25);
}

}  // namespace
