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

// The spans of a field's values that place a value among a list's keys (expectMoves).
constexpr unsigned kSpanBits = 16;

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
    // Where each value falls among the keys, by a table of the first key of each of 2^16
    // spans of the field's values and a binary search inside the value's span only: a
    // million packets' searches over the whole list were a twentieth of a research run.
    const unsigned bits = info(f).keyBits;
    const unsigned shift = bits > kSpanBits ? bits - kSpanBits : 0;
    const std::size_t spans = std::size_t{1} << (bits - shift);
    std::vector<std::uint32_t> spanStart(spans + 1);
    for (std::size_t span = 0, k = 0; span <= spans; ++span) {
      while (k < keys.size() && (keys[k] >> shift) < span) ++k;
      spanStart[span] = static_cast<std::uint32_t>(k);
    }
    double sum = 0.0;
    for (const PacketKeys& p : packets) {
      const std::uint32_t v = p[fieldPos(f)];
      // A value above what the field holds is searched among the keys above every span.
      const std::size_t span = std::min<std::size_t>(v >> shift, spans);
      const auto to = span < spans ? keys.begin() + spanStart[span + 1] : keys.end();
      const auto below = std::lower_bound(keys.begin() + spanStart[span], to, v) - keys.begin();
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
  // Each list filled as the pass goes, in place of zeros written first and then each value:
  // the pages are touched once.
  pass.accesses.reserve(n);
  pass.found.reserve(n);
  pass.packetNs.reserve(n);
  for (std::size_t f = 0; f < fields; ++f) pass.fieldNs[f].reserve(n);
  pass.reads = PacketReadsList(fields);
  pass.reads.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::int64_t ticks = 0;
    Skip_List::PacketReads reads;
    const PacketMeasure m = classifier.measure(packets.keys[i], ticks, &reads);
    pass.reads.push_back(reads);
    for (std::size_t f = 0; f < fields; ++f)
      movesSum[f] += static_cast<std::uint64_t>(m.fieldAccess[f]);
    pass.accesses.push_back(static_cast<std::uint32_t>(pass.statistics.updateStatistics(m)));
    pass.found.push_back(m.foundBits());
    for (std::size_t f = 0; f < fields; ++f) {
      pass.fieldNs[f].push_back(latencyNs(m.fieldTime[f], readingCost, 1));
    }
    // The intervals of the searches and the AND: six for IPv4's five searches.
    pass.packetNs.push_back(
        latencyNs(clock.elapsedMs(0, ticks), readingCost, static_cast<int>(fields) + 1));
    if (m.rule == kNoRule) {
      ++figures.unmatched;
    } else {
      ++figures.matched;
    }
  }
  std::uint64_t andLoads = 0;
  for (std::size_t i = 0; i < pass.reads.size(); ++i) {
    const std::uint64_t loads = pass.reads[i].andReads.loads();
    andLoads += loads;
    figures.andReadsMax = std::max(figures.andReadsMax, loads);
  }
  if (n > 0) figures.andReadsAvg = static_cast<double>(andLoads) / static_cast<double>(n);
  figures.reads = readFiguresOf(pass.reads);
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
