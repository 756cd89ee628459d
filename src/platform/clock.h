// Clocks, injected so that whole runs can be tested with fake clocks (tests/support).
//
// Times are milliseconds computed from two readings as
// (second - first) * 1000 / ticks per second, in double precision. The experiment reads the
// processor clock; research runs time whole passes with the monotonic clock and single
// searches with the cycle clock, the cheapest this machine has.
#pragma once

#include <cstdint>
#include <ctime>

namespace skipclass {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::int64_t now() = 0;
  virtual std::int64_t ticksPerSecond() const = 0;

  double elapsedMs(std::int64_t first, std::int64_t second) const {
    return static_cast<double>(second - first) * 1000.0 / static_cast<double>(ticksPerSecond());
  }
};

// Processor time of the process, as std::clock reads it.
class ProcessClock final : public Clock {
 public:
  std::int64_t now() override { return static_cast<std::int64_t>(std::clock()); }
  std::int64_t ticksPerSecond() const override { return CLOCKS_PER_SEC; }
};

// Wall time since some fixed point, in nanoseconds; never goes back.
class MonotonicClock final : public Clock {
 public:
  std::int64_t now() override;
  std::int64_t ticksPerSecond() const override { return 1'000'000'000; }
};

// The processor's invariant time-stamp counter where there is one, calibrated against the
// monotonic clock when made; the monotonic clock elsewhere.
class CycleClock final : public Clock {
 public:
  CycleClock();
  std::int64_t now() override;
  std::int64_t ticksPerSecond() const override { return ticksPerSecond_; }
  bool usesTimeStampCounter() const { return tsc_; }
  // What one reading costs, in nanoseconds (readingCostNs).
  double overheadNs();

 private:
  bool tsc_ = false;
  std::int64_t ticksPerSecond_ = 1'000'000'000;
};

// What one reading of `clock` costs, in nanoseconds: the median difference of `pairs`
// back-to-back pairs of readings (so 2 x pairs readings). Each interval between two chained
// readings holds this much besides the work it times.
inline constexpr int kReadingCostPairs = 1001;
double readingCostNs(Clock& clock, int pairs = kReadingCostPairs);

// What `pairs` back-to-back pairs of readings tell of `clock`, in nanoseconds: one reading's
// cost (readingCostNs) and the clock's resolution, the shortest interval it can time: that
// cost (a reading takes it, and the work beside it overlaps the readings), or the least
// positive difference of a pair where that is larger (a clock of coarse steps; one tick where
// no pair differed). A latency below the resolution cannot be told from none. Both 0 for no
// pairs.
struct ClockReadings {
  double costNs = 0.0;
  double resolutionNs = 0.0;
};
ClockReadings clockReadings(Clock& clock, int pairs = kReadingCostPairs);

}  // namespace skipclass
