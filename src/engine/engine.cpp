#include "engine/engine.h"

#include <array>
#include <stdexcept>
#include <string>

#include "engine/batch_engine.h"
#include "engine/linear_scan.h"
#include "engine/walk_engine.h"

namespace skipclass {

void checkBatchSizes(std::string_view who, std::size_t packets, std::size_t answers,
                     std::size_t moves) {
  // Zero move records means none were asked for: 5 packets pass with 5 answers and 0 or 5 records,
  // but not with 3.
  if (answers != packets || (moves != 0 && moves != packets)) {
    throw std::invalid_argument(std::string(who) + ": " + std::to_string(packets) + " packets, " +
                                std::to_string(answers) + " answers and " + std::to_string(moves) +
                                " move records");
  }
}

namespace {

std::unique_ptr<Engine> makeWalk(const Skip_List& index, const RuleList&, MatchMode mode,
                                 KernelChoice) {
  return std::make_unique<WalkEngine>(index, mode);
}

std::unique_ptr<Engine> makeBatch(const Skip_List& index, const RuleList&, MatchMode mode,
                                  KernelChoice kernel) {
  if (const std::optional<BatchKernel> asked = batchKernel(kernel)) {
    return std::make_unique<BatchEngine>(index, mode, *asked);
  }
  return std::make_unique<BatchEngine>(index, mode);
}

std::unique_ptr<Engine> makeScan(const Skip_List& index, const RuleList& rules, MatchMode mode,
                                 KernelChoice) {
  return std::make_unique<LinearScan>(rules, mode, index.fieldCount());
}

std::uint64_t noOwnBytes(std::uint64_t, bool, std::size_t, const LevelScheme&, std::size_t) {
  return 0;
}

// The image of the form the batch engine takes for `levels` (BatchEngine::formFor): the
// level runs' up to p = 1/2, the node form's above.
std::uint64_t imageBytes(std::uint64_t nodes, bool sharedSets, std::size_t positions,
                         const LevelScheme& levels, std::size_t fields) {
  return BatchEngine::imageBytesEstimate(BatchEngine::formFor(levels), nodes, sharedSets,
                                         positions, levels, fields);
}

// Under updates, the larger of that and the form it may take after them.
std::uint64_t imageBytesUnderUpdates(std::uint64_t nodes, bool sharedSets, std::size_t positions,
                                     const LevelScheme& levels, std::size_t fields) {
  return BatchEngine::imageBytesEstimateUnderUpdates(nodes, sharedSets, positions, levels, fields);
}

// The batch engine's image copies the lists and, where the nodes hold their sets, the sets:
// it lays the lists an update changed down again (BatchEngine::follow). The scan holds the rules as
// they were and cannot follow an update; the walk answers in its place there.
constexpr std::array<EngineRow, 3> kEngines = {{
    {EngineKind::Walk, "walk", "one packet at a time", "", 256, false, AfterUpdates::Nothing,
     EngineKind::Walk, makeWalk, noOwnBytes, noOwnBytes},
    {EngineKind::Batch, "batch", "many packets' searches in lock-step", "batch image", 128, true,
     AfterUpdates::FollowsItself, EngineKind::Batch, makeBatch, imageBytes,
     imageBytesUnderUpdates},
    {EngineKind::Scan, "scan", "", "", 0, false, AfterUpdates::StandIn, EngineKind::Walk, makeScan,
     noOwnBytes, noOwnBytes},
}};

}  // namespace

std::span<const EngineRow> engineTable() { return kEngines; }

const EngineRow& engineRow(EngineKind kind) {
  for (const EngineRow& row : kEngines) {
    if (row.kind == kind) return row;
  }
  throw std::invalid_argument("no engine of kind " + std::to_string(static_cast<int>(kind)));
}

std::optional<EngineKind> offeredEngine(std::string_view name) {
  for (const EngineRow& row : kEngines) {
    if (!row.help.empty() && row.name == name) return row.kind;
  }
  return std::nullopt;
}

std::optional<std::size_t> scanFasterBelow(EngineKind kind) {
  const std::size_t below = engineRow(kind).scanFasterBelow;
  if (below == 0) return std::nullopt;
  return below;
}

std::unique_ptr<Engine> makeEngine(EngineKind kind, const Skip_List& index, const RuleList& rules,
                                   MatchMode mode, KernelChoice kernel) {
  return engineRow(kind).make(index, rules, mode, kernel);
}

}  // namespace skipclass
