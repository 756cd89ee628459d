// Phase: the summary, across the console and the three report files that hold it, then
// (--verify) the check's lines on the console.
#include <algorithm>

#include "driver/phases.h"

namespace skipclass {

void writeSummary(const RunContext& run, const RuleList& rules, const BuiltIndex& built,
                  std::size_t packets, const RunStatistics& statistics,
                  const std::optional<VerifyCounts>& verified,
                  const std::optional<RunMetrics>& metrics, RunOutputs& outputs) {
  const Skip_List& index = *built.index;
  ReportValues values;
  values.nodeCount = index.nodeCount();
  for (Field f : index.fields()) values.memory[fieldPos(f)] = index.mem(f);
  values.totalMemory = index.totalMemory();
  values.totalBuildTime = built.totalBuildTime;
  const double divisor = run.config.averageOverCapacity()
                             ? static_cast<double>(MaxRules)
                             : static_cast<double>(std::max<std::size_t>(rules.size(), 1));
  values.averageBuildTime = built.totalBuildTime / divisor;
  values.packetCount = packets;
  values.statistics = &statistics;
  if (run.config.experimentConsole()) {
    run.writer.reports(values, run.console, outputs.mem(), outputs.search(), outputs.time());
    if (verified) run.writer.verifySummary(run.console, *verified);
    return;
  }
  // The report files as the experiment writes them; the console has the run's own summary,
  // the check's lines included.
  run.writer.memoryReport(outputs.mem(), values);
  run.writer.accessReport(outputs.search(), values);
  run.writer.timeReport(outputs.time(), values);
  if (metrics) run.writer.researchSummary(run.console, *metrics);
}

}  // namespace skipclass
