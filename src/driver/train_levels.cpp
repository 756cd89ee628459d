// Phase: the training of --levels trained. The training trace is read whole by the trace's own
// reader (so a pipe or a FIFO serves, and its bad lines are refused or warned of as the trace's
// are), every packet's value is placed in every field's keys, and the packets are let go
// before the index is built: the run never holds them beside it.
#include <memory>
#include <string>

#include "driver/phases.h"

namespace skipclass {

std::shared_ptr<const TrainedLevels> trainLevels(const RunContext& run, const RuleList& rules,
                                                 std::size_t ruleCount, std::size_t fields,
                                                 AddressFamily family) {
  const RunConfig& config = run.config;
  if (config.levels != LevelKind::Trained || !config.trainTrace) return nullptr;
  run.progress("reading the training trace");
  const Packets training =
      readTraceKeys(run, *config.trainTrace, ruleCount, std::nullopt, family, false);
  if (training.keys.empty()) run.writer.noTrainingPackets(run.errors, *config.trainTrace);
  return std::make_shared<const TrainedLevels>(rules, training.keys, fields, config.levelK);
}

}  // namespace skipclass
