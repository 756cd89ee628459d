// Phase: a research run's timed passes. The engine of the run's choice is made first (the
// batch engine lays down its image, after a check that it fits in memory); then each pass
// classifies every packet with nothing but the two clock readings around it, and stores
// the answers. The first pass's answers are the run's.
#include <cmath>
#include <string>

#include "driver/phases.h"
#include "engine/batch_image.h"
#include "input/input_error.h"
#include "platform/memory_budget.h"

namespace skipclass {

PassResults timePasses(const RunContext& run, const Skip_List& index, const RuleList& rules,
                       const Packets& packets, const EngineMaker& makeEngine) {
  const RunConfig& config = run.config;
  const std::size_t n = packets.keys.size();
  if (config.engine == EngineKind::Batch) {
    const std::uint64_t need = BatchImage::bytesEstimate(index) + n * sizeof(PacketKeys);
    if (need > availableMemory()) {
      throw InputError(config.rulesFile + ": the batch engine's copy of this index needs about " +
                       std::to_string(need) + " bytes more, beyond what this process may use; " +
                       "--engine walk needs none\n");
    }
  }
  Clock& clock = run.clocks.monotonic;
  PassResults results;
  const std::int64_t made = clock.now();
  const std::unique_ptr<Engine> engine = makeEngine(config.engine, index, rules, config.match);
  const std::int64_t ready = clock.now();
  results.engineBytes = engine->ownBytes();
  if (results.engineBytes) {
    results.engineBuildNs =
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
    results.passNsPerPacket.push_back(
        n == 0 ? 0.0 : clock.elapsedMs(start, stop) * 1e6 / static_cast<double>(n));
  }
  return results;
}

}  // namespace skipclass
