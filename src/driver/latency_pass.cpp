// Phase: a research run's latency pass. One more pass, one packet at a time, timed search
// by search by the cycle clock: each packet's memory accesses (for the reports, the results
// and the metrics), which fields' lists placed its values (for "finallmaching.txt"), and
// the latencies. Nothing is written while it runs.
#include <algorithm>
#include <string>

#include "driver/packet_classifier.h"
#include "driver/phases.h"
#include "report/metrics.h"

namespace skipclass {

LatencyPass measureLatencies(const RunContext& run, const Skip_List& index,
                             const Packets& packets) {
  const RunConfig& config = run.config;
  const std::size_t n = packets.keys.size();
  run.progress("classifying, pass " + std::to_string(config.repeat + 1) + " of " +
               std::to_string(config.repeat + 1) + " (one packet at a time)");
  LatencyPass pass;
  LookupFigures& figures = pass.figures;
  figures.clockName = "injected";
  Clock& clock = run.clocks.cycles;
  PacketClassifier classifier(index, config.match, clock, run.writer, nullptr);
  if (auto* cycles = dynamic_cast<CycleClock*>(&clock)) {
    figures.clockName = cycles->usesTimeStampCounter() ? "time-stamp counter" : "monotonic";
  }
  // Once per run, before the pass: what a reading costs, taken off every latency below.
  const double readingCost = readingCostNs(clock);
  figures.clockOverheadNs = readingCost;
  figures.clockOverheadSubtracted = true;
  figures.latencyEngine = "walk";
  std::uint64_t andReadsSum = 0;
  pass.accesses.assign(n, 0);
  pass.found.assign(n, 0);
  pass.packetNs.assign(n, 0);
  for (auto& v : pass.fieldNs) v.assign(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    std::int64_t ticks = 0;
    std::uint64_t andReads = 0;
    const PacketMeasure m = classifier.measure(packets.keys[i], ticks, &andReads);
    andReadsSum += andReads;
    figures.andReadsMax = std::max(figures.andReadsMax, andReads);
    pass.accesses[i] = static_cast<std::uint32_t>(pass.statistics.updateStatistics(m));
    pass.found[i] = m.foundBits();
    for (std::size_t f = 0; f < kFieldCount; ++f) {
      pass.fieldNs[f][i] = latencyNs(m.fieldTime[f], readingCost, 1);
    }
    // Six intervals: the five searches and the AND.
    pass.packetNs[i] = latencyNs(clock.elapsedMs(0, ticks), readingCost, 6);
    if (m.rule == kNoRule) {
      ++figures.unmatched;
    } else {
      ++figures.matched;
    }
  }
  if (n > 0) figures.andReadsAvg = static_cast<double>(andReadsSum) / static_cast<double>(n);
  figures.packetLatency = distributionOf(pass.packetNs);
  for (std::size_t f = 0; f < kFieldCount; ++f) {
    figures.fieldLatency[f] = distributionOf(pass.fieldNs[f]);
  }
  figures.accesses = accessFiguresOf(pass.accesses);
  return pass;
}

}  // namespace skipclass
