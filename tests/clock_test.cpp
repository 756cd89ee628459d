// readingCostNs: what one reading of a clock costs, from back-to-back pairs of readings.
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

TEST(ReadingCost, NoPairsCostNothing) {
  ScriptedClock clock({0}, 1000);
  EXPECT_EQ(readingCostNs(clock, 0), 0.0);
  EXPECT_EQ(clock.readings(), 0U);
}

}  // namespace
