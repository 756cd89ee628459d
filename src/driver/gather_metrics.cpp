// Phase: the figures of a research run, gathered once for both metrics outputs: what the
// inputs and options were, the index, the timed passes, the latency pass's latencies and
// counted moves, and the check.
#include <string>

#include "driver/phases.h"

namespace skipclass {

// Only copies and formats what the earlier phases measured; no timing is done here. It expects a
// BuiltIndex whose figures were filled, which buildIndex does only when the run does not time each
// record.
RunMetrics gatherMetrics(const RunContext& run, const RuleList& rules, const BuiltIndex& built,
                         const Packets& packets, const PassResults& passes,
                         const LatencyPass& latency, const std::optional<VerifyCounts>& verified) {
  const RunConfig& config = run.config;
  const BuildInfo build = buildInfo();
  RunMetrics m;
  m.version = build.version;
  m.commit = build.commit;
  m.buildType = build.buildType;
  m.cpu = cpuName();
  // Read at gathering time, so it falls after the building and the passes whose results are passed
  // in.
  m.date = utcNow();
  m.rulesFile = config.rulesFile;
  m.traceFile = config.traceFile;
  m.rules = rules.size();
  m.packets = packets.keys.size();
  m.order = choiceName(kOrderChoices, config.order);
  m.match = choiceName(kMatchChoices, config.match);
  m.protocol = choiceName(kProtocolChoices, config.ruleFormat.protocol);
  m.seed = config.seed;
  // Names as text, numbers as numbers, flags as booleans; what is off or absent as none.
  auto text = [](const std::optional<std::string>& v) {
    // Only an unset optional becomes none; a set but empty string stays text.
    return v ? OptionValue(*v) : OptionValue();
  };
  // Takes a plain number, so callers holding an optional test it first and pass the value inside.
  auto whole = [](auto v) { return OptionValue(static_cast<std::int64_t>(v)); };
  // --explain's packets as the list was given, comma-separated.
  auto explainText = [](const std::vector<std::uint64_t>& numbers) {
    // Both returns must have the type OptionValue, since the lambda's return type is deduced from
    // them.
    if (numbers.empty()) return OptionValue();
    std::string list;
    for (std::uint64_t k : numbers) {
      // The comma goes before every number but the first: 3 and 17 give "3,17", and a lone 3 gives
      // "3".
      if (!list.empty()) list += ',';
      list += std::to_string(k);
    }
    return OptionValue(list);
  };
  // These are the settings as requested, which can differ from what was built: "sets" may say
  // "auto" and "max_level" may be none, while m.index holds the form and the level in use. The
  // label base is the exception, taken from the packets read. "quiet" and "no_reports" are the
  // negations of their config flags. m.order, m.match and m.protocol are reused here, so they must
  // be set above.
  m.options = {{"rules", config.rulesFile},
               {"trace", config.traceFile},
               {"out", config.outDir},
               {"results", text(config.results)},
               {"metrics", text(config.metrics)},
               {"metrics_csv", text(config.metricsCsv)},
               {"order", m.order},
               {"match", m.match},
               {"protocol", m.protocol},
               {"engine", std::string(engineRow(config.engine).name)},
               {"kernel", std::string(choiceName(kKernelChoices, config.kernel))},
               {"family", std::string(choiceName(kFamilyChoices, config.ruleFormat.family))},
               {"sets", config.setsAuto ? std::string("auto")
                                        : std::string(choiceName(kSetsChoices, config.sets))},
               {"wide_rules", std::string(choiceName(kWideRulesChoices, config.wideRules))},
               {"seed", whole(config.seed)},
               {"levels", std::string(choiceName(kLevelChoices, config.levels))},
               {"level_p", config.levelPText},
               {"max_level", config.maxLevel ? whole(*config.maxLevel) : OptionValue()},
               {"train_trace", text(config.trainTrace)},
               {"repeat", whole(config.repeat)},
               {"label_base", packets.labelBase ? whole(*packets.labelBase) : OptionValue()},
               {"verify", config.verify},
               {"quiet", !config.consoleDetail},
               {"no_reports", !config.reports},
               {"updates", whole(config.updates)},
               {"update_rules", text(config.updateRulesFile)},
               {"update_every", config.updateEvery ? whole(*config.updateEvery) : OptionValue()},
               {"dump_index", text(config.dumpIndex)},
               {"explain", explainText(config.explain)},
               {"explain_svg", text(config.explainSvg)}};
  m.index = built.figures;
  // Judged by the fields the index has, not by the family option, so m.index must be assigned
  // first.
  m.family = m.index.fieldCount == kIpv6FieldCount ? "ipv6" : "ipv4";
  m.classify = passes.figures;
  m.lookup = latency.figures;
  // Without a check, m.verify keeps the value it was constructed with.
  if (verified) m.verify = *verified;
  return m;
}

}  // namespace skipclass
