// Phase: --seeds. The levels of the skip lists are drawn from the seed, and with them every
// figure of what a lookup reads and of what the machine times; one seed is one sample of
// them. The further seeds' indexes are built and measured here exactly as the first's was
// (buildIndex, timePasses, measureLatencies, under a copy of the run's configuration that
// differs in the seed alone and writes no node lines), one at a time, each let go before the
// next; only the figures a seed moves are kept (seedFigures).
#include <string>

#include "driver/phases.h"

namespace skipclass {

namespace {

constexpr std::uint64_t kShownDisagreements = 10;

}  // namespace

SeedOutcome measureSeeds(const RunContext& run, const RuleList& rules, const Packets& packets,
                         const RunMetrics& first, const std::vector<RuleNumber>& firstAnswers,
                         const EngineMaker& makeEngine) {
  const RunConfig& config = run.config;
  SeedOutcome outcome;
  SeedMetrics& s = outcome.metrics;
  s.asked = config.seeds;
  s.seedDependent = config.levels != LevelKind::Perfect;
  s.seeds = s.seedDependent ? s.asked : std::vector<std::uint32_t>{config.seed};
  if (!s.seedDependent && s.asked.size() > 1) {
    run.writer.seedsWithoutSeedDependence(run.errors, s.asked.size(), config.seed);
  }
  s.samples.push_back(seedSampleOf(first.index, first.classify, first.lookup));
  for (std::size_t k = 1; k < s.seeds.size(); ++k) {
    RunConfig seedConfig = config;
    seedConfig.seed = s.seeds[k];
    // The check before the first build counted the further seeds; this build's own check
    // counts one index beside what the process holds now.
    seedConfig.seeds.clear();
    seedConfig.consoleDetail = false;
    const RunContext seedRun{seedConfig, run.files,  run.console,
                             run.errors, run.clocks, run.writer,
                             run.progressLine};
    run.progress("level seed " + std::to_string(k + 1) + " of " + std::to_string(s.seeds.size()));
    RunOutputs none = RunOutputs::discarding();
    // An index of the first's fields (an IPv6 set's eleven).
    const BuiltIndex built = buildIndex(seedRun, rules, none, {}, first.index.fieldCount);
    const PassResults passes = timePasses(seedRun, *built.index, rules, packets, makeEngine);
    const LatencyPass latency = measureLatencies(seedRun, *built.index, packets);
    s.samples.push_back(seedSampleOf(built.figures, passes.figures, latency.figures));
    if (!config.verify) continue;
    for (std::size_t i = 0; i < passes.answers.size(); ++i) {
      if (passes.answers[i] == firstAnswers[i]) continue;
      if (++outcome.disagreements <= kShownDisagreements) {
        run.writer.seedDisagreement(run.errors, s.seeds[k], s.seeds.front(), i + 1,
                                    filePositionOf(rules, passes.answers[i]),
                                    filePositionOf(rules, firstAnswers[i]), packets.keys[i]);
      }
    }
  }
  if (config.verify) s.disagreements = outcome.disagreements;
  return outcome;
}

}  // namespace skipclass
