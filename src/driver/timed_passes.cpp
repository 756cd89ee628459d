// Phase: a research run's timed passes. The engine of the run's choice is made first (the
// batch engine lays down its image, which the run's estimate counted); then each pass
// classifies every packet with nothing but the two clock readings around it, and stores
// the answers. The first pass's answers are the run's.
#include <string>

#include "driver/phases.h"

namespace skipclass {

PassResults timePasses(const RunContext& run, const Skip_List& index, const RuleList& rules,
                       const Packets& packets, const EngineMaker& makeEngine) {
  const RunConfig& config = run.config;
  const std::size_t n = packets.keys.size();
  // The batch engine's image is counted in the estimate made before building.
  const std::unique_ptr<Engine> engine = makeEngine(config.engine, index, rules, config.match);
  PassResults results;
  results.answers.assign(n, kNoRule);
  std::vector<RuleNumber> scratch(n, kNoRule);
  Clock& clock = run.clocks.monotonic;
  for (int pass = 0; pass < config.repeat; ++pass) {
    run.progress("classifying, pass " + std::to_string(pass + 1) + " of " +
                 std::to_string(config.repeat + 1));
    std::vector<RuleNumber>& answers = pass == 0 ? results.answers : scratch;
    const std::int64_t start = clock.now();
    engine->classify(packets.keys, answers);
    const std::int64_t stop = clock.now();
    results.passNsPerPacket.push_back(
        n == 0 ? 0.0 : clock.elapsedMs(start, stop) * 1e6 / static_cast<double>(n));
  }
  return results;
}

}  // namespace skipclass
