#include "driver/run_footprint.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "engine/linear_scan.h"
#include "index/skip_list.h"
#include "index/trained_levels.h"
#include "index/update_plan.h"
#include "input/packet.h"
#include "report/metrics.h"
#include "report/output.h"

namespace skipclass {

std::string RunFootprint::describe(std::uint64_t packetCount) const {
  const int oneAfterAnother = (image > 0) + (verify > 0) + (updates > 0) + (seeds > 0);
  return "index " + std::to_string(index) +
         (image > 0 ? ", " + std::string(imageName) + " " + std::to_string(image) : "") + ", " +
         std::to_string(packetCount) + " packets and their figures " + std::to_string(packets) +
         (verify > 0 ? ", the linear scans of --verify " + std::to_string(verify) : "") +
         (updates > 0 ? ", the rule updates " + std::to_string(updates) : "") +
         (seeds > 0 ? ", each further level seed of --seeds " + std::to_string(seeds) : "") +
         (oneAfterAnother <= 1 ? ""
          : seeds > 0          ? "; of these the largest of the image, the scans, the updates and "
                                 "the further seeds, which come one after another"
                               : "; of these the largest of the image, the scans and the updates, "
                                 "which come one after another");
}

std::uint64_t runBudget(const RunConfig& config, std::uint64_t available) {
  const MemoryLimit& limit = config.memoryLimit;
  if (limit.bytes > 0) return std::min(limit.bytes, available);
  if (limit.percent >= 100) return available;
  return static_cast<std::uint64_t>(static_cast<long double>(available) * limit.percent / 100);
}

std::uint64_t bytesPerPacket(std::size_t fields) {
  // An IPv6 packet is kept as written (for --verify's scan of whole addresses) the whole run
  // long; an IPv4 trace's records are turned into keys as they are read and never held.
  std::uint64_t bytes = fields > kIpv4FieldCount ? sizeof(WidePacket) : 0;
  bytes += sizeof(std::uint32_t);                      // its label
  bytes += 2 * sizeof(std::uint32_t);                  // the answers of the passes
  bytes += sizeof(std::uint32_t) + 1;                  // its accesses, the fields found
  bytes += (1 + fields) * sizeof(std::uint32_t);       // its latencies
  bytes += sizeof(std::uint32_t);                      // a sorted copy for a distribution
  bytes += PacketReadsList::bytesPerPacket(fields);   // what its lookup read
  bytes += sizeof(PacketKeys);                         // the keys the engines read
  return bytes;
}

namespace {

// What the engine of `kind` makes of its own over the run's index.
std::uint64_t ownBytesEstimate(EngineKind kind, const RunConfig& config, std::uint64_t nodes,
                               std::size_t positions, const LevelScheme& levels,
                               std::size_t fields) {
  return engineRow(kind).ownBytesEstimate(nodes, config.setFill == SetFill::AfterInsertion,
                                          positions, levels, fields);
}

// The first engine --engine offers that makes nothing of its own, for the refusal's hint.
const EngineRow* engineWithoutOwnStructure() {
  for (const EngineRow& row : engineTable()) {
    if (!row.help.empty() && row.ownStructure.empty()) return &row;
  }
  return nullptr;
}

// The linear scans of --verify over `rules`: the rules again in file order, and two scans
// side by side, each with the end points of every field (two a rule at most).
std::uint64_t scansBytes(std::size_t rules, std::size_t fields) {
  // An IPv6 set's scan holds its rules as written too.
  const std::uint64_t wide = fields > kIpv4FieldCount ? sizeof(WideRule) : 0;
  return rules * (sizeof(Rule) + wide + 2 * fields * 2 * sizeof(std::uint32_t)) +
         (1 + 2 * fields) * Skip_List::kHeapBlockBytes;
}

// What --updates holds beyond what the run held before them. The index was built over the
// file's rules and grows by the rules updates insert: at any moment it holds the nodes of
// the rules then present, all of them among the rules the plan ever makes present, whose
// index bounds it; the updates keep the rules of both files in one list, whether each is
// present, the plan's order and each update's figures (with --update-every and --verify,
// every answer given between them), and the batch image that follows them. After the
// updates: --verify's live scan (a table of end points per field, each entry a heap block
// of its own beside its bucket, the table doubling as it grows) with the answers of the
// whole trace beside that image, then the image made once more in its place, and a fresh
// build of the rules present after the last update, made once the updated index is let go:
// the same nodes and sets as the updated index, so what it adds is what a build holds only
// while it runs.
std::uint64_t updatesBytes(const RunConfig& config, const RuleList& rules, const RuleList& added,
                           std::size_t positions, std::uint64_t packets, std::uint64_t built,
                           std::size_t fields) {
  RuleList all = rules;
  all.insert(all.end(), added.begin(), added.end());
  const PlannedPresence planned = plannedPresence(all, rules.size(), config.seed, config.updates);
  const LevelScheme levels = levelScheme(config, rules, fields);
  const SetForm form = setFormFor(config, rules.size());
  const std::uint64_t grown =
      Skip_List::bytesBound(planned.ever, positions, config.setFill, form, levels, fields);
  const std::uint64_t nodes = Skip_List::nodesFor(planned.ever, fields);
  std::uint64_t held = (grown > built ? grown - built : 0) +
                       all.size() * (2 * sizeof(Rule) + 2 + sizeof(std::uint32_t)) +
                       config.updates * UpdateTally::kBytesPerUpdate +
                       8 * Skip_List::kHeapBlockBytes;
  if (config.updateEvery && config.verify) {
    held += config.updates * *config.updateEvery * sizeof(RuleNumber);
  } else if (config.updateEvery) {
    held += std::min<std::uint64_t>(*config.updateEvery, packets) * sizeof(RuleNumber);
  }
  // The batch engine's image follows the updates and serves the check after them (--verify's
  // live scan beside it); then it goes and is made once more, whole; then the index goes and
  // the fresh build is made.
  const std::uint64_t image = engineRow(engineRow(config.engine).standIn)
                                  .followBytesEstimate(nodes, config.setFill == SetFill::AfterInsertion,
                                                       positions, levels, fields);
  std::uint64_t scan = 0;
  if (config.verify) {
    const std::uint64_t ends = std::min<std::uint64_t>(2 * all.size(), nodes);
    scan = ends * (2 * Skip_List::kHeapBlockBytes + 4 * 8) + packets * sizeof(RuleNumber);
  }
  const std::uint64_t after =
      std::max(image + scan, Skip_List::buildExtraBound(planned.atEnd, positions, config.setFill,
                                                        form, levels, fields));
  return held + after;
}

}  // namespace

PlannedPresence plannedPresence(const RuleList& all, std::size_t fileRules, std::uint64_t seed,
                                std::uint64_t updates) {
  std::vector<bool> now(all.size(), false);
  std::vector<bool> ever(all.size(), false);
  for (std::size_t j = 0; j < fileRules; ++j) now[j] = ever[j] = true;
  if (!all.empty()) {
    UpdatePlan plan(all.size(), fileRules, seed);
    for (std::uint64_t u = 0; u < updates; ++u) {
      const PlannedUpdate next = plan.next();
      const bool insert = next.kind == UpdateKind::Insert;
      now[next.rule] = insert;
      if (insert) ever[next.rule] = true;
    }
  }
  PlannedPresence p;
  for (std::size_t j = 0; j < all.size(); ++j) {
    if (ever[j]) p.ever.push_back(all[j]);
    if (now[j]) p.atEnd.push_back(all[j]);
  }
  return p;
}

RunFootprint estimateFootprint(const RunConfig& config, const RuleList& rules,
                               const RuleList& added, std::size_t positions,
                               std::uint64_t packets, std::size_t fields) {
  RunFootprint f;
  const std::uint64_t nodes = Skip_List::nodesFor(rules, fields);
  const LevelScheme levels = levelScheme(config, rules, fields);
  f.index = Skip_List::bytesBound(rules, positions, config.setFill,
                                  setFormFor(config, rules.size()), levels, fields);
  if (config.updates > 0 && config.setFill == SetFill::AfterInsertion) {
    // The store of an index built for updates keeps room for every set they may hold.
    RuleList all = rules;
    all.insert(all.end(), added.begin(), added.end());
    const std::uint64_t room =
        RuleSets::setsBytes(setFormFor(config, rules.size()), positions,
                            Skip_List::setsForUpdates(all, fields));
    const std::uint64_t own = RuleSets::setsBytes(setFormFor(config, rules.size()), positions, nodes);
    if (room > own) f.index += room - own;
  }
  const std::uint64_t built = f.index;
  // Trained levels: each key's place, count and level, held as long as the index.
  if (config.levels == LevelKind::Trained) f.index += TrainedLevels::bytesFor(nodes, fields);
  // A research run notes each node it makes (field and level) and writes them after the
  // timed building: a growing array, three times its entries at most while it moves.
  if (!config.timesEachRecord()) {
    f.index += 3 * nodes * sizeof(std::pair<Field, int>) + Skip_List::kHeapBlockBytes;
  }
  // The experiment has no timed passes, and so no engine of their own.
  if (!config.timesEachRecord()) {
    f.image = ownBytesEstimate(config.engine, config, nodes, positions, levels, fields);
    f.imageName = engineRow(config.engine).ownStructure;
  }
  f.packets = packets * bytesPerPacket(fields);
  if (config.verify) f.verify = scansBytes(rules.size(), fields);
  if (config.updates > 0) {
    f.updates = updatesBytes(config, rules, added, positions, packets, built, fields);
  }
  // Each further seed builds an index as large beside the first's, makes its image and keeps
  // its passes' figures of every packet (counted as the packets' whole, their keys too).
  if (config.seeds.size() > 1 && config.levels == LevelKind::Random) {
    f.seeds = f.index + f.image + f.packets;
  }
  return f;
}

std::uint64_t fewestPacketsIn(std::uintmax_t bytes, std::size_t fields) {
  constexpr std::uintmax_t kLongestPacketLine = 7 * 10 + 6 + 2;
  constexpr std::uintmax_t kLongestPacket6Line = 2 * 45 + 5 * 10 + 6 + 2;
  return bytes / (fields > kIpv4FieldCount ? kLongestPacket6Line : kLongestPacketLine);
}

std::uint64_t MemoryRoom::packets() const {
  const std::uint64_t rest = need.total();
  return rest >= budget ? 0 : (budget - rest) / bytesPerPacket(fields);
}

std::string memoryRefusal(const RunConfig& config, std::size_t rules, const RunFootprint& need,
                          std::uint64_t packets, std::uint64_t budget, std::uint64_t available) {
  const std::string units = sizeInUnits(need.total());
  return config.rulesFile + ": this run of " + std::to_string(rules) + " rules needs about " +
         std::to_string(need.total()) + " bytes (" + (units.empty() ? "" : units + ": ") +
         need.describe(packets) + "), more than the " + byteSize(budget) +
         (budget < available ? " of --memory-limit" : " this process may use") +
         (need.image > 0 && engineWithoutOwnStructure() != nullptr
              ? "; --engine " + std::string(engineWithoutOwnStructure()->name) + " needs no " +
                    std::string(engineRow(config.engine).ownStructure)
              : "") +
         (setFormFor(config, rules) == SetForm::Dense ? "; --sets blocks keeps fewer bytes" : "");
}

}  // namespace skipclass
