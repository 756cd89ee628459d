#include "engine/engine.h"

#include <stdexcept>
#include <string>

#include "engine/batch_search.h"
#include "engine/linear_scan.h"
#include "engine/walk.h"

namespace skipclass {

void checkBatchSizes(std::string_view who, std::size_t packets, std::size_t answers,
                     std::size_t moves) {
  if (answers != packets || (moves != 0 && moves != packets)) {
    throw std::invalid_argument(std::string(who) + ": " + std::to_string(packets) + " packets, " +
                                std::to_string(answers) + " answers and " + std::to_string(moves) +
                                " move records");
  }
}

std::optional<std::size_t> scanFasterBelow(EngineKind kind) {
  switch (kind) {
    case EngineKind::Batch:
      return 128;
    case EngineKind::Walk:
      return 256;
    case EngineKind::Scan:
      break;
  }
  return std::nullopt;
}

std::unique_ptr<Engine> makeEngine(EngineKind kind, const Skip_List& index, const RuleList& rules,
                                   MatchMode mode, KernelChoice kernel) {
  switch (kind) {
    case EngineKind::Batch:
      if (const std::optional<BatchKernel> asked = batchKernel(kernel)) {
        return std::make_unique<BatchEngine>(index, mode, *asked);
      }
      return std::make_unique<BatchEngine>(index, mode);
    case EngineKind::Scan:
      return std::make_unique<LinearScan>(rules, mode);
    case EngineKind::Walk:
      break;
  }
  return std::make_unique<WalkEngine>(index, mode);
}

}  // namespace skipclass
