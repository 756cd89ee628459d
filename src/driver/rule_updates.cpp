// Phase: rule updates (--updates). After the timed passes, the built index is changed in
// place, rule by rule (IndexUpdater), in the order an UpdatePlan draws from the run's seed.
//
// Without --update-every the updates follow one another; with it, one more pass over the
// trace classifies K packets between two updates, with the run's batch engine (its image
// following the updates) or the walk, the trace read again from its start as often as N x K
// needs, so that every answer is the first rule present at that moment. The parts are in update_phases.h, each in a file of its own: the memory the
// updates keep, the timed updates, their figures, the check of the answers (--verify), and
// the yardsticks, outside every update's window: the batch engine's image made again (when
// the timed passes used it) and a full build of the rules present at the end.
#include <algorithm>
#include <string>

#include "driver/phases.h"
#include "driver/update_phases.h"
#include "input/rule_reader.h"
#include "rules/run_fault.h"

namespace skipclass {

RuleList loadAddedRules(const RunContext& run, std::size_t fileRules, AddressFamily family,
                        std::vector<WideRule>* wide) {
  const RunConfig& config = run.config;
  if (!config.updateRulesFile) return {};
  const std::string& name = *config.updateRulesFile;
  std::unique_ptr<std::istream> file = run.files.openInput(name);
  if (!file) throw inputOpenFailure(run, name);
  HostBitTokens hostBits;
  RuleFormat format = config.ruleFormat;
  std::string source;
  if (format.form == RuleFileForm::Lines && format.family != family) {
    format.family = family;
    source = "the family of " + config.rulesFile;
  }
  RuleList added;
  if (wide != nullptr && config.verify && format.form == RuleFileForm::Lines &&
      family == AddressFamily::Ipv6) {
    RuleLines lines = readRuleLines(*file, name, format, &hostBits, source);
    for (const Rule6& six : lines.ipv6) wide->push_back(wideRule(six));
    added = indexRules(std::move(lines));
  } else {
    added = readRules(*file, name, format, &hostBits, nullptr, source);
  }
  run.writer.hostBitTokens(run.errors, name, hostBits);
  if (added.empty()) run.writer.noRulesToInsert(run.errors, name);
  // Numbered after the file's rules: rule k of this file is rule fileRules + k.
  for (Rule& r : added) r.filePosition += fileRules;
  return added;
}

UpdateOutcome applyUpdates(const RunContext& run, const RuleList& rules, const RuleList& added,
                           BuiltIndex& built, const Packets& packets,
                           const EngineMaker& makeEngine, std::span<const WideRule> wideRules,
                           std::span<const WideRule> wideAdded) {
  const RunConfig& config = run.config;
  const std::span<const PacketKeys> trace(packets.keys);
  const UpdateBudget budget = checkUpdateMemory(run, trace.size());

  // The rules updates may insert follow the file's; the index's sets have room for both.
  RuleList all = rules;
  all.insert(all.end(), added.begin(), added.end());
  Skip_List& index = *built.index;
  IndexUpdater updater(index, all, rules.size());
  UpdatePlan plan(all.size(), rules.size(), config.seed);
  const std::uint64_t applied = plan.empty() ? 0 : budget.updates;
  // The run's batch engine, or the walk, classifies between the updates and after the last;
  // the batch engine's image follows each update inside its window.
  std::optional<EngineUnderUpdates> engine;
  engine.emplace(config.engine, index, all, config.match, config.kernel, makeEngine);
  TimedUpdates timed = timeUpdates(run, budget, updater, plan, applied, *engine, trace);

  UpdateOutcome outcome;
  UpdateMetrics& m = outcome.metrics;
  m = updateFigures(run, timed, index.bytes(), added.size(), updater.presentCount(),
                    static_cast<std::uint64_t>(index.nodeCount()));
  if (index.levels().kind == LevelKind::Perfect) m.nodesOffPerfect = index.nodesOffPerfect();
  m.interleavedEngine = engineRow(engine->kind()).name;
  m.interleavedEngineFollows =
      engineRow(engine->kind()).afterUpdates == AfterUpdates::FollowsItself;

  if (config.verify) {
    std::vector<WideRule> wideAll;
    if (index.fieldCount() > kIpv4FieldCount) {
      wideAll.assign(wideRules.begin(), wideRules.end());
      wideAll.insert(wideAll.end(), wideAdded.begin(), wideAdded.end());
    }
    const VerifiedUpdates v = verifyUpdates(run, all, rules.size(), timed, engine->engine(), trace,
                                            index.fieldCount(), wideAll, packets.wide);
    m.verifiedPackets = v.checked;
    m.disagreements = outcome.disagreements = v.disagreements;
  }
  std::vector<RuleNumber>().swap(timed.answers);
  engine.reset();  // the image that followed the updates goes before it is made once more
  if (!engineRow(config.engine).ownStructure.empty()) {
    m.imageRebuildNs = rebuildImage(run, index, all, makeEngine);
  }

  // The updated index is measured and checked: it goes before the yardstick is built, so
  // that the two are never held at once and the run's peak stays that of one index.
  RuleList present;
  present.reserve(updater.presentCount());
  for (std::size_t j = 0; j < all.size(); ++j) {
    if (updater.present(j)) present.push_back(all[j]);
  }
  const LevelScheme levels = index.levels();
  const std::size_t fields = index.fieldCount();
  built.index.reset();
  // Sets as wide as the updated index's (every rule of both files has a position there), so
  // that the two indexes' bytes compare: what the updates leave behind, not the width.
  const Yardstick fresh =
      rebuildYardstick(run, present, std::max<std::size_t>(all.size(), 1), levels,
                       setFormFor(config, rules.size()), fields);
  m.rebuildNs = fresh.rebuildNs;
  m.freshIndexBytes = fresh.indexBytes;
  run.progress("");
  run.writer.updatesSummary(run.console, m);
  return outcome;
}

}  // namespace skipclass
