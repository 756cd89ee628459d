#include "platform/clock.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
#define SKIPCLASS_HAS_TSC 1
#endif

namespace skipclass {

namespace {

std::int64_t steadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// True when the time-stamp counter ticks at one rate whatever the core's state.
bool invariantTsc() {
#ifdef SKIPCLASS_HAS_TSC
  unsigned a = 0, b = 0, c = 0, d = 0;
  // The highest extended leaf is checked first, as a leaf beyond it gives no meaningful bits.
  if (static_cast<unsigned>(__get_cpuid_max(0x80000000U, nullptr)) < 0x80000007U) return false;
  __cpuid(0x80000007U, a, b, c, d);
  return (d & (1U << 8)) != 0;
#else
  return false;
#endif
}

}  // namespace

std::int64_t MonotonicClock::now() { return steadyNs(); }

CycleClock::CycleClock() : tsc_(invariantTsc()) {
#ifdef SKIPCLASS_HAS_TSC
  if (!tsc_) return;
  // Ticks over 1 ms of wall time, taken three times; the median is the rate. A reading of
  // the wall clock is off by well under a microsecond, so the rate is good to about one part
  // in ten thousand, and a research run of a million packets spends 3 ms here, not 15.
  std::array<std::int64_t, 3> rates{};
  for (std::int64_t& rate : rates) {
    const std::int64_t ns0 = steadyNs();
    const auto t0 = static_cast<std::int64_t>(__rdtsc());
    while (steadyNs() - ns0 < 1'000'000) {
    }
    const std::int64_t ns1 = steadyNs();
    const auto t1 = static_cast<std::int64_t>(__rdtsc());
    rate = static_cast<std::int64_t>(static_cast<double>(t1 - t0) * 1e9 /
                                     static_cast<double>(ns1 - ns0));
  }
  std::sort(rates.begin(), rates.end());
  ticksPerSecond_ = rates[1];
#endif
}

std::int64_t CycleClock::now() {
#ifdef SKIPCLASS_HAS_TSC
  if (tsc_) return static_cast<std::int64_t>(__rdtsc());
#endif
  return steadyNs();
}

double CycleClock::overheadNs() { return readingCostNs(*this); }

double readingCostNs(Clock& clock, int pairs) { return clockReadings(clock, pairs).costNs; }

ClockReadings clockReadings(Clock& clock, int pairs) {
  if (pairs <= 0) return {};
  std::vector<std::int64_t> differences(static_cast<std::size_t>(pairs));
  for (std::int64_t& d : differences) {
    const std::int64_t a = clock.now();
    const std::int64_t b = clock.now();
    d = b - a;
  }
  const double nsPerTick = 1e9 / static_cast<double>(clock.ticksPerSecond());
  std::int64_t least = 0;
  for (std::int64_t d : differences) {
    if (d > 0 && (least == 0 || d < least)) least = d;
  }
  const auto middle = differences.begin() + pairs / 2;
  std::nth_element(differences.begin(), middle, differences.end());
  const double cost = static_cast<double>(*middle) * nsPerTick;
  return {cost, std::max(cost, static_cast<double>(least == 0 ? 1 : least) * nsPerTick)};
}

}  // namespace skipclass
