// Part of the update phase (an engine with a structure of its own, the batch engine): that
// structure, the batch image of the updated index,
// made again, outside every update's window.
#include <cmath>

#include "driver/update_phases.h"

namespace skipclass {

std::int64_t rebuildImage(const RunContext& run, const Skip_List& index, const RuleList& all,
                          const EngineMaker& makeEngine) {
  Clock& wall = run.clocks.monotonic;
  const std::int64_t start = wall.now();
  const std::unique_ptr<Engine> image = makeEngine(run.config.engine, index, all, run.config.match, run.config.kernel);
  return std::llround(wall.elapsedMs(start, wall.now()) * 1e6);
}

}  // namespace skipclass
