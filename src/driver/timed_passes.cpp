// Phase: a research run's timed passes. The engine of the run's choice is made first (the
// batch engine lays down its image, which the run's estimate counted; its bytes and the
// monotonic time of making it go into the metrics); then each pass classifies every packet
// with nothing but the two clock readings around it, and stores the answers. The first
// pass's answers are the run's.
#include <cmath>
#include <string>

#include "driver/phases.h"

namespace skipclass {

PassResults timePasses(const RunContext& run, const Skip_List& index, const RuleList& rules,
                       const Packets& packets, const EngineMaker& makeEngine) {
  const RunConfig& config = run.config;
  const std::size_t n = packets.keys.size();
  Clock& clock = run.clocks.monotonic;
  PassResults results;
  ClassifyFigures& figures = results.figures;
  figures.engine = engineRow(config.engine).name;
  if (const auto below = scanFasterBelow(config.engine)) figures.scanFasterBelow = *below;
  // The batch engine's image is counted in the estimate made before building.
  const std::int64_t made = clock.now();
  const std::unique_ptr<Engine> engine = makeEngine(config.engine, index, rules, config.match, config.kernel);
  const std::int64_t ready = clock.now();
  figures.engineBytes = engine->ownBytes();
  if (figures.engineBytes) {
    figures.imageBuildNs =
        static_cast<std::int64_t>(std::llround(clock.elapsedMs(made, ready) * 1e6));
  }
  results.answers.assign(n, kNoRule);
  std::vector<RuleNumber> scratch(n, kNoRule);
  for (int pass = 0; pass < config.repeat; ++pass) {
    run.progress("classifying, pass " + std::to_string(pass + 1) + " of " +
                 std::to_string(config.repeat + 1));
    std::vector<RuleNumber>& answers = pass == 0 ? results.answers : scratch;
    const std::int64_t start = clock.now();
    engine->classify(packets.keys, answers);
    const std::int64_t stop = clock.now();
    figures.passNsPerPacket.push_back(
        n == 0 ? 0.0 : clock.elapsedMs(start, stop) * 1e6 / static_cast<double>(n));
    if (const std::optional<KernelRun> ran = engine->kernelRun()) {
      figures.kernel = ran->kernel;
      figures.lanes = ran->lanes;
      if (!ran->imageForm.empty()) {
        figures.imageForm = ran->imageForm;
        figures.imageFormReason = ran->imageFormReason;
      }
    }
  }
  return results;
}

}  // namespace skipclass
