// readingCostNs and clockReadings: what one reading of a clock costs, and the least step it
// shows, from back-to-back pairs of readings.
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <vector>

using namespace skipclass;

namespace {

// Gives the scripted readings in turn, then repeats the last.
class ScriptedClock final : public Clock {
 public:
  ScriptedClock(std::vector<std::int64_t> readings, std::int64_t ticksPerSecond)
      : readings_(std::move(readings)), ticksPerSecond_(ticksPerSecond) {}
  std::int64_t now() override {
    const std::int64_t v = readings_[std::min(next_, readings_.size() - 1)];
    ++next_;
    return v;
  }
  std::int64_t ticksPerSecond() const override { return ticksPerSecond_; }
  std::size_t readings() const { return next_; }

 private:
  std::vector<std::int64_t> readings_;
  std::int64_t ticksPerSecond_;
  std::size_t next_ = 0;
};

TEST(ReadingCost, IsTheMedianPairInNanoseconds) {
  // Pairs 0-10, 10-13, 20-27, 30-1030 (a stall), 2000-2008: differences 10, 3, 7, 1000, 8.
  ScriptedClock clock({0, 10, 10, 13, 20, 27, 30, 1030, 2000, 2008}, 2'000'000'000);
  EXPECT_DOUBLE_EQ(readingCostNs(clock, 5), 4.0);  // median 8 ticks at 2 GHz
  EXPECT_EQ(clock.readings(), 10U);
}

// The resolution is one reading's cost, or the least positive difference of a pair where that
// is larger: a clock of coarse steps shows them, one whose pairs never differ gives its tick.
TEST(ClockReadings, CostIsTheMedianPairAndResolutionTheLeastStep) {
  struct Case {
    const char* what;
    std::vector<std::int64_t> readings;
    int pairs;
    std::int64_t ticksPerSecond;
    double costNs, resolutionNs;
  };
  const Case cases[] = {
      {"a stall and a short pair", {0, 10, 10, 13, 20, 27, 30, 1030, 2000, 2008}, 5, 2'000'000'000, 4.0, 4.0},
      {"pairs that read the same", {0, 0, 5, 5, 9, 29, 40, 40, 50, 50}, 5, 1'000'000'000, 0.0, 20.0},
      {"a clock that never moves", {7}, 4, 1'000'000'000, 0.0, 1.0},
      {"steps of 10 ns", {0, 10, 20, 40, 50, 60}, 3, 1'000'000'000, 10.0, 10.0},
      {"no pairs", {0}, 0, 1000, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    ScriptedClock clock(c.readings, c.ticksPerSecond);
    const ClockReadings r = clockReadings(clock, c.pairs);
    EXPECT_DOUBLE_EQ(r.costNs, c.costNs) << c.what;
    EXPECT_DOUBLE_EQ(r.resolutionNs, c.resolutionNs) << c.what;
    EXPECT_EQ(clock.readings(), static_cast<std::size_t>(2 * c.pairs)) << c.what;
  }
}

TEST(ReadingCost, NoPairsCostNothing) {
  ScriptedClock clock({0}, 1000);
  EXPECT_EQ(readingCostNs(clock, 0), 0.0);
  EXPECT_EQ(clock.readings(), 0U);
}

}  // namespace
