// Phase: a research run's latency pass. One more pass, one packet at a time, timed search
// by search by the cycle clock: each packet's memory accesses (for the reports, the results
// and the metrics), which fields' lists placed its values (for "finallmaching.txt"), and
// the latencies. Nothing is written while it runs.
#include <algorithm>
#include <string>

#include "driver/packet_classifier.h"
#include "driver/phases.h"
#include "index/level_theory.h"
#include "report/metrics.h"

namespace skipclass {

namespace {

// What random levels lead a search to expect, field by field: the model's expectation at the
// place each of the pass's searches ends on (after the nodes whose keys are below its value),
// their mean over the five fields, and Pugh's bound for each list. Outside every timed window.
void expectMoves(const Skip_List& index, const std::vector<PacketKeys>& packets,
                 LookupFigures& figures) {
  std::array<double, kFieldCount> expected{}, bound{};
  double all = 0.0;
  for (Field f : index.fields()) {
    const FieldSkipList& list = index.list(f);
    std::vector<std::uint32_t> keys;
    keys.reserve(list.size());
    for (const Skip_Node* x = list.head().link(0); x != &list.end(); x = x->link(0))
      keys.push_back(x->key);
    const MoveExpectation model(keys.size(), index.levels());
    double sum = 0.0;
    for (const PacketKeys& p : packets) {
      const auto below = std::lower_bound(keys.begin(), keys.end(), p[fieldPos(f)]) - keys.begin();
      sum += model.at(static_cast<std::uint64_t>(below));
    }
    expected[fieldPos(f)] = sum / static_cast<double>(packets.size());
    bound[fieldPos(f)] = pughForwardBound(keys.size(), index.levels().p);
    all += expected[fieldPos(f)];
  }
  figures.fieldMovesExpected = expected;
  figures.fieldMovesBound = bound;
  figures.searchMovesExpected = all / static_cast<double>(index.fieldCount());
}

}  // namespace

LatencyPass measureLatencies(const RunContext& run, const Skip_List& index,
                             const Packets& packets) {
  const RunConfig& config = run.config;
  const std::size_t n = packets.keys.size();
  run.progress("classifying, pass " + std::to_string(config.repeat + 1) + " of " +
               std::to_string(config.repeat + 1) + ", measured walk pass (one packet at a time)");
  LatencyPass pass;
  LookupFigures& figures = pass.figures;
  figures.clockName = "injected";
  Clock& clock = run.clocks.cycles;
  PacketClassifier classifier(index, config.match, clock, run.writer, nullptr);
  if (auto* cycles = dynamic_cast<CycleClock*>(&clock)) {
    figures.clockName = cycles->usesTimeStampCounter() ? "time-stamp counter" : "monotonic";
  }
  // Once per run, before the pass: what a reading costs, taken off every latency below.
  const ClockReadings readings = clockReadings(clock);
  const double readingCost = readings.costNs;
  figures.clockOverheadNs = readingCost;
  figures.clockResolutionNs = readings.resolutionNs;
  figures.clockOverheadSubtracted = true;
  figures.latencyEngine = engineRow(EngineKind::Walk).name;
  const std::size_t fields = index.fieldCount();
  pass.fields = fields;
  std::array<std::uint64_t, kFieldCount> movesSum{};
  pass.accesses.assign(n, 0);
  pass.found.assign(n, 0);
  pass.packetNs.assign(n, 0);
  for (std::size_t f = 0; f < fields; ++f) pass.fieldNs[f].assign(n, 0);
  pass.reads.assign(n, {});
  for (std::size_t i = 0; i < n; ++i) {
    std::int64_t ticks = 0;
    const PacketMeasure m = classifier.measure(packets.keys[i], ticks, &pass.reads[i]);
    for (std::size_t f = 0; f < fields; ++f)
      movesSum[f] += static_cast<std::uint64_t>(m.fieldAccess[f]);
    pass.accesses[i] = static_cast<std::uint32_t>(pass.statistics.updateStatistics(m));
    pass.found[i] = m.foundBits();
    for (std::size_t f = 0; f < fields; ++f) {
      pass.fieldNs[f][i] = latencyNs(m.fieldTime[f], readingCost, 1);
    }
    // The intervals of the searches and the AND: six for IPv4's five searches.
    pass.packetNs[i] = latencyNs(clock.elapsedMs(0, ticks), readingCost, static_cast<int>(fields) + 1);
    if (m.rule == kNoRule) {
      ++figures.unmatched;
    } else {
      ++figures.matched;
    }
  }
  std::uint64_t andLoads = 0;
  for (const Skip_List::PacketReads& r : pass.reads) {
    andLoads += r.andReads.loads();
    figures.andReadsMax = std::max(figures.andReadsMax, r.andReads.loads());
  }
  if (n > 0) figures.andReadsAvg = static_cast<double>(andLoads) / static_cast<double>(n);
  figures.reads = readFiguresOf(pass.reads, fields);
  figures.packetLatency = distributionOf(pass.packetNs);
  for (std::size_t f = 0; f < fields; ++f) {
    figures.fieldLatency[f] = distributionOf(pass.fieldNs[f]);
  }
  figures.accesses = accessFiguresOf(pass.accesses);
  run.writer.latenciesCapped(
      run.errors,
      static_cast<std::uint64_t>(std::count(pass.packetNs.begin(), pass.packetNs.end(), kLatencyCapNs)),
      n);
  if (n > 0) {
    double all = 0.0;
    for (std::size_t f = 0; f < fields; ++f) {
      figures.fieldMovesAvg[f] = static_cast<double>(movesSum[f]) / static_cast<double>(n);
      all += figures.fieldMovesAvg[f];
    }
    figures.searchMovesAvg = all / static_cast<double>(fields);
    if (index.levels().kind == LevelKind::Random) expectMoves(index, packets.keys, figures);
  }
  return pass;
}

}  // namespace skipclass
