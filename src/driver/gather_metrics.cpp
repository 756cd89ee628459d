// Phase: the figures of a research run, gathered once for both metrics outputs: what the
// inputs and options were, the index, the timed passes, the latency pass's latencies and
// counted moves, and the check.
#include <string>

#include "driver/phases.h"

namespace skipclass {

// Copies the run's configuration and the finished results of its phases into one RunMetrics,
// computing only sums, averages and distributions and timing nothing itself. The order of
// assignments matters in places: the options list reuses the choice names already stored in m, and
// the index total builds up over several statements.
RunMetrics gatherMetrics(const RunContext& run, const RuleList& rules, const BuiltIndex& built,
                         const Packets& packets, const PassResults& passes,
                         const LatencyPass& latency, const std::optional<VerifyCounts>& verified) {
  const RunConfig& config = run.config;
  const Skip_List& index = *built.index;
  const BuildInfo build = buildInfo();
  RunMetrics m;
  m.version = build.version;
  m.commit = build.commit;
  m.buildType = build.buildType;
  m.cpu = cpuName();
  m.date = utcNow();
  m.rulesFile = config.rulesFile;
  m.traceFile = config.traceFile;
  m.rules = rules.size();
  m.packets = packets.keys.size();
  m.order = choiceName(kOrderChoices, config.order);
  m.match = choiceName(kMatchChoices, config.match);
  m.protocol = choiceName(kProtocolChoices, config.ruleFormat.protocol);
  m.engine = choiceName(kEngineChoices, config.engine);
  m.seed = config.seed;
  // Names as text, numbers as numbers, flags as booleans; what is off or absent as none.
  auto text = [](const std::optional<std::string>& v) {
    return v ? OptionValue(*v) : OptionValue();
  };
  // Every whole number is widened to a signed 64-bit value, so a seed of 4294967295 stays
  // positive.
  auto whole = [](auto v) { return OptionValue(static_cast<std::int64_t>(v)); };
  // The label base comes from the packets, not from the configuration, so it is the one the trace
  // was read with. The quiet and no_reports entries turn the stored flags round, since the
  // configuration keeps the positive sense.
  m.options = {{"rules", config.rulesFile},
               {"trace", config.traceFile},
               {"out", config.outDir},
               {"results", text(config.results)},
               {"metrics", text(config.metrics)},
               {"metrics_csv", text(config.metricsCsv)},
               {"order", m.order},
               {"match", m.match},
               {"protocol", m.protocol},
               {"engine", m.engine},
               {"sets", std::string(choiceName(kSetsChoices, config.sets))},
               {"seed", whole(config.seed)},
               {"repeat", whole(config.repeat)},
               {"label_base", packets.labelBase ? whole(*packets.labelBase) : OptionValue()},
               {"verify", config.verify},
               {"quiet", !config.consoleDetail},
               {"no_reports", !config.reports},
               {"updates", whole(config.updates)},
               {"update_rules", text(config.updateRulesFile)},
               {"update_every", config.updateEvery ? whole(*config.updateEvery) : OptionValue()}};
  m.nodes = static_cast<std::uint64_t>(index.nodeCount());
  // A charge at a fixed rate per node, kept apart from indexBytes, which adds up what the lists
  // and the set store report.
  m.bytesCharged = static_cast<std::uint64_t>(index.nodeCount()) * Skip_List::kNodeBytes;
  for (Field f : kFields) {
    const FieldSkipList& list = index.list(f);
    m.fields[fieldPos(f)] = {list.size(), list.startLevel(), list.bytes()};
    m.indexBytes += list.bytes();
  }
  const RuleSets* store = index.ruleSets();
  if (store != nullptr) m.indexBytes += store->bytes();
  // Without a shared store the form is given as "nodes", whatever the sets entry of the options
  // says.
  m.sets = store != nullptr ? choiceName(kSetsChoices, store->form()) : "nodes";
  m.setBytes = index.setBytes();
  m.andReadsMax = latency.andReadsMax;
  // An empty trace would divide by zero, so the average then keeps its initial value. A sum of 30
  // over 12 packets gives 2.5.
  if (!packets.keys.empty()) {
    m.andReadsAvg =
        static_cast<double>(latency.andReadsSum) / static_cast<double>(packets.keys.size());
  }
  m.buildNs = built.buildNs;
  m.imageBytes = passes.engineBytes;
  m.imageBuildNs = passes.engineBuildNs;
  m.passNsPerPacket = passes.passNsPerPacket;
  // An engine without such a threshold leaves the field as it was initialised.
  if (const auto below = scanFasterBelow(config.engine)) m.scanFasterBelow = *below;
  m.clockOverheadNs = latency.clockOverheadNs;
  m.clockName = latency.clockName;
  m.clockOverheadSubtracted = true;
  // Fixed, even when the timed passes ran the batch engine, because the latency pass handles one
  // packet at a time.
  m.latencyEngine = "walk";
  m.packetLatency = distributionOf(latency.packetNs);
  for (std::size_t f = 0; f < kFieldCount; ++f)
    m.fieldLatency[f] = distributionOf(latency.fieldNs[f]);
  // Computed from one access count per packet, in trace order.
  const AccessFigures moves = accessFiguresOf(latency.accesses);
  m.accessSum = moves.sum;
  m.accessAvg = moves.avg;
  m.accessMin = moves.min;
  m.accessMax = moves.max;
  m.accessHistogram = moves.histogram;
  m.matched = latency.matched;
  m.unmatched = latency.unmatched;
  // Left untouched when no check ran, so the absence of a check stays distinct from its counts.
  if (verified) m.verify = *verified;
  return m;
}

}  // namespace skipclass
