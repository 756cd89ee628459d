// Phase: a research run's per-packet records, written once everything is measured: each
// packet's record in "finallmaching.txt" (the separators of the latency pass's searches,
// the rule of the timed passes), its console line, and its line of the results file.
#include "driver/phases.h"

namespace skipclass {

void writeRecords(const RunContext& run, const RuleList& rules, const Packets& packets,
                  const PassResults& passes, const LatencyPass& latency, RunOutputs& outputs) {
  const RunConfig& config = run.config;
  const std::size_t n = packets.keys.size();
  run.progress("writing");
  for (std::size_t i = 0; i < n && config.reports; ++i) {
    run.writer.finalRecord(outputs.finalFile(), i + 1, latency.found[i], passes.answers[i]);
  }
  outputs.closeFinal();
  if (config.consoleDetail) {
    for (std::size_t i = 0; i < n; ++i) {
      run.writer.packetLine(run.console, static_cast<std::int32_t>(i), latency.accesses[i]);
    }
  }
  if (config.results) {
    std::ostream& results = outputs.results();
    run.writer.resultsHeader(results, latency.fields);
    for (std::size_t i = 0; i < n; ++i) {
      const std::optional<std::uint32_t> label =
          packets.labels.empty() ? std::nullopt : std::optional(packets.labels[i]);
      run.writer.resultRow(results, i + 1, filePositionOf(rules, passes.answers[i]), label,
                           latency.accesses[i], latency.reads[i], latency.fields);
    }
  }
}

}  // namespace skipclass
