// Part of the update phase: the yardstick, a full build of the rules present after the
// updates, made as the run builds its index and timed by the monotonic clock.
#include <cmath>

#include "driver/update_phases.h"
#include "index/level_source.h"
#include "index/skip_list.h"

namespace skipclass {

Yardstick rebuildYardstick(const RunContext& run, const RuleList& present, std::size_t positions,
                           const LevelScheme& levels, SetForm form, std::size_t fields) {
  const RunConfig& config = run.config;
  run.progress("building the index of the rules present after the updates");
  Clock& wall = run.clocks.monotonic;
  CrtRandom draws(config.seed);
  Yardstick y;
  const std::int64_t start = wall.now();
  Skip_List fresh(present, draws, positions, config.setFill, form, levels, fields);
  fresh.keepWideApart(wideRulesApart(config));
  fresh.build();
  y.rebuildNs = std::llround(wall.elapsedMs(start, wall.now()) * 1e6);
  y.indexBytes = fresh.bytes();
  return y;
}

}  // namespace skipclass
