// FakeClock: a Clock for tests that advances a fixed number of ticks at every reading.
//
// The first reading gives `step`, the n-th n * step. readings() tells how often the code
// under test read the clock, so a test can see a reading moved into or out of a window.
#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace skipclass {

class FakeClock final : public Clock {
 public:
  explicit FakeClock(std::int64_t step = 1, std::int64_t ticksPerSecond = 1000)
      : step_(step), ticksPerSecond_(ticksPerSecond) {}
  std::int64_t now() override {
    ++readings_;
    return ticks_ += step_;
  }
  std::int64_t ticksPerSecond() const override { return ticksPerSecond_; }
  std::int64_t readings() const { return readings_; }

 private:
  std::int64_t step_;
  std::int64_t ticksPerSecond_;
  std::int64_t ticks_ = 0;
  std::int64_t readings_ = 0;
};

}  // namespace skipclass
