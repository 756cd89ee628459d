// Phase: rule updates (--updates). After the timed passes, the built index is changed in
// place, rule by rule (IndexUpdater), in the order an UpdatePlan draws from the run's seed.
//
// Without --update-every the updates follow one another; with it, one more pass over the
// trace classifies K packets with the walk between two updates, the trace read again from
// its start as often as N x K needs, so that every answer is the first rule present at
// that moment. Each update is timed by the cycle clock, its readings chained with the
// packets' so that no work falls outside a window and no reading is counted twice.
//
// Then the yardsticks, outside every update's window: a full build of the rules present at
// the end (the same building as the run's, on a copy of those rules) and, when the timed
// passes used it, the batch engine's image made again. With --verify the same plan is
// replayed on a linear scan: every answer of the interleaved pass, and a classification of
// the whole trace after the last update, are checked against the rules present then.
#include <algorithm>
#include <cmath>
#include <string>

#include "driver/phases.h"
#include "engine/linear_scan.h"
#include "index/index_updater.h"
#include "index/update_plan.h"
#include "input/rule_reader.h"
#include "platform/memory_budget.h"
#include "rules/run_fault.h"

namespace skipclass {

namespace {

constexpr std::uint64_t kShownDisagreements = 10;

// The packets of the interleaved pass: the trace from its start, again and again.
class TraceCycle {
 public:
  explicit TraceCycle(std::span<const PacketKeys> trace) : trace_(trace) {}
  // Classifies the next `count` packets with `engine`, their answers into `answers` (count
  // entries), in pieces that never pass the end of the trace.
  void classify(const Engine& engine, std::uint64_t count, std::span<RuleNumber> answers) {
    std::size_t done = 0;
    while (done < count) {
      const std::size_t piece =
          static_cast<std::size_t>(std::min<std::uint64_t>(count - done, trace_.size() - next_));
      engine.classify(trace_.subspan(next_, piece), answers.subspan(done, piece));
      done += piece;
      next_ = (next_ + piece) % trace_.size();
    }
  }
  // The keys of the next packet, for a replay; advances like classify.
  const PacketKeys& take() {
    const PacketKeys& k = trace_[next_];
    next_ = (next_ + 1) % trace_.size();
    return k;
  }

 private:
  std::span<const PacketKeys> trace_;
  std::size_t next_ = 0;
};

UpdateRecord recordOf(UpdateKind kind, const UpdateCost& cost) {
  UpdateRecord r;
  r.insert = kind == UpdateKind::Insert;
  r.nodesTouched =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(cost.nodesTouched, 0xFFFFFFFFU));
  r.wordsWritten =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(cost.wordsWritten, 0xFFFFFFFFU));
  r.nodesCreated = cost.nodesCreated;
  r.nodesRemoved = cost.nodesRemoved;
  return r;
}

UpdateCost apply(IndexUpdater& updater, const PlannedUpdate& u) {
  return u.kind == UpdateKind::Insert ? updater.insertRule(u.rule) : updater.deleteRule(u.rule);
}

void replay(LiveScan& scan, const PlannedUpdate& u) {
  if (u.kind == UpdateKind::Insert) {
    scan.insert(u.rule);
  } else {
    scan.erase(u.rule);
  }
}

}  // namespace

RuleList loadAddedRules(const RunContext& run, std::size_t fileRules) {
  const RunConfig& config = run.config;
  if (!config.updateRulesFile) return {};
  const std::string& name = *config.updateRulesFile;
  std::unique_ptr<std::istream> file = run.files.openInput(name);
  if (!file) throw inputOpenFailure(run, name);
  HostBitTokens hostBits;
  RuleList added = readRules(*file, name, config.ruleFormat, &hostBits);
  run.writer.hostBitTokens(run.errors, name, hostBits);
  // Numbered after the file's rules: rule k of this file is rule fileRules + k.
  for (Rule& r : added) r.filePosition += fileRules;
  return added;
}

UpdateOutcome applyUpdates(const RunContext& run, const RuleList& rules, const RuleList& added,
                           const BuiltIndex& built, const Packets& packets,
                           const EngineMaker& makeEngine) {
  const RunConfig& config = run.config;
  const std::uint64_t count = config.updates;
  const std::optional<std::uint64_t> every = config.updateEvery;
  const std::span<const PacketKeys> trace(packets.keys);
  if (every && trace.empty()) {
    throw RunFault(config.traceFile +
                   ": no packets to classify between the updates (--update-every)");
  }
  const std::uint64_t interleaved = every ? count * *every : 0;
  const bool keepAnswers = every && config.verify;
  const std::uint64_t need = count * UpdateTally::kBytesPerUpdate +
                             (keepAnswers ? interleaved * 4 : 0);
  if (need > availableMemory()) {
    throw RunFault("--updates: the figures of " + std::to_string(count) + " updates" +
                   (keepAnswers ? " and the answers they are checked by" : "") + " need about " +
                   std::to_string(need) + " bytes, more than this process may use");
  }

  // The rules updates may insert follow the file's; the index's sets have room for both.
  RuleList all = rules;
  all.insert(all.end(), added.begin(), added.end());
  Skip_List& index = *built.index;
  IndexUpdater updater(index, all, rules.size());
  UpdatePlan plan(all.size(), rules.size(), config.seed);
  const std::uint64_t applied = plan.empty() ? 0 : count;

  Clock& clock = run.clocks.cycles;
  double readingNs = 0.0;
  if (auto* cycles = dynamic_cast<CycleClock*>(&clock)) readingNs = cycles->overheadNs();
  UpdateTally tally;
  tally.reserve(applied);
  std::vector<RuleNumber> answers;
  std::vector<RuleNumber> scratch;
  // The walk serves the interleaved pass: it reads the lists as they are, so no copy of
  // the index goes stale between two updates.
  const std::unique_ptr<Engine> walk = makeEngine(EngineKind::Walk, index, all, config.match);
  TraceCycle cycle(trace);
  double packetMs = 0.0;
  run.progress("applying " + std::to_string(applied) + " rule updates" +
               (every ? ", " + std::to_string(*every) + " packets between two" : ""));
  if (every) {
    if (keepAnswers) {
      answers.assign(static_cast<std::size_t>(interleaved), kNoRule);
    } else {
      scratch.assign(static_cast<std::size_t>(std::min<std::uint64_t>(*every, trace.size())),
                     kNoRule);
    }
  }
  std::int64_t last = clock.now();
  for (std::uint64_t u = 0; u < applied; ++u) {
    if (every) {
      if (keepAnswers) {
        cycle.classify(*walk, *every,
                       std::span<RuleNumber>(answers).subspan(static_cast<std::size_t>(u * *every),
                                                              static_cast<std::size_t>(*every)));
      } else {
        for (std::uint64_t done = 0; done < *every; done += scratch.size()) {
          const std::uint64_t piece = std::min<std::uint64_t>(scratch.size(), *every - done);
          cycle.classify(*walk, piece,
                         std::span<RuleNumber>(scratch).first(static_cast<std::size_t>(piece)));
        }
      }
      const std::int64_t classified = clock.now();
      packetMs += clock.elapsedMs(last, classified) - readingNs / 1e6;
      last = classified;
    }
    const PlannedUpdate next = plan.next();
    const UpdateCost cost = apply(updater, next);
    const std::int64_t done = clock.now();
    UpdateRecord r = recordOf(next.kind, cost);
    r.ns = latencyNs(clock.elapsedMs(last, done), readingNs, 1);
    tally.add(r);
    last = done;
  }

  UpdateOutcome outcome;
  UpdateMetrics& m = outcome.metrics;
  const std::size_t figuresBytes = tally.bytes();
  m = tally.metrics();
  m.figuresBytes = figuresBytes;
  m.indexBytes = index.bytes();
  m.rulesAdded = added.size();
  m.presentAtEnd = updater.presentCount();
  if (every) {
    m.every = *every;
    m.interleavedPackets = applied * *every;
    m.interleavedNsPerPacket =
        m.interleavedPackets == 0
            ? 0.0
            : std::max(0.0, packetMs) * 1e6 / static_cast<double>(m.interleavedPackets);
  }

  // The yardstick: the same building as the run's, from the rules present at the end.
  run.progress("building the index of the rules present after the updates");
  RuleList present;
  present.reserve(updater.presentCount());
  for (std::size_t j = 0; j < all.size(); ++j) {
    if (updater.present(j)) present.push_back(all[j]);
  }
  {
    Clock& wall = run.clocks.monotonic;
    CrtRandom draws(config.seed);
    const std::int64_t start = wall.now();
    // Sets as wide as the updated index's (every rule of both files has a position there),
    // so that the two indexes' bytes compare: what the updates leave behind, not the width.
    Skip_List fresh(present, draws, std::max<std::size_t>(all.size(), 1), config.setFill,
                    config.sets);
    for (std::size_t i = 0; i < present.size(); ++i) {
      for (Field f : kFields) fresh.insertRule(f, i);
    }
    if (config.setFill == SetFill::AfterInsertion) fresh.fillRuleSets();
    m.rebuildNs = std::llround(wall.elapsedMs(start, wall.now()) * 1e6);
    m.freshIndexBytes = fresh.bytes();
  }
  if (config.engine == EngineKind::Batch) {
    Clock& wall = run.clocks.monotonic;
    const std::int64_t start = wall.now();
    const std::unique_ptr<Engine> image = makeEngine(EngineKind::Batch, index, all, config.match);
    m.imageRebuildNs = std::llround(wall.elapsedMs(start, wall.now()) * 1e6);
  }

  if (config.verify) {
    run.progress("checking the updated answers against a linear scan");
    LiveScan scan(all, config.match, rules.size());
    UpdatePlan again(all.size(), rules.size(), config.seed);
    TraceCycle replayed(trace);
    std::uint64_t checked = 0;
    // `number`: the packet's place in the trace, from 1.
    auto check = [&](std::uint64_t number, const PacketKeys& keys, RuleNumber given,
                     std::uint64_t updatesBefore) {
      ++checked;
      const RuleNumber want = ruleNumber(scan.firstMatch(keys));
      if (want == given) return;
      if (++outcome.disagreements <= kShownDisagreements) {
        run.writer.updateDisagreement(run.errors, updatesBefore, number, filePositionOf(all, given),
                                      filePositionOf(all, want), keys);
      }
    };
    for (std::uint64_t u = 0; u < applied; ++u) {
      for (std::uint64_t k = 0; every && k < *every; ++k) {
        const std::uint64_t at = u * *every + k;
        check(at % trace.size() + 1, replayed.take(), answers[static_cast<std::size_t>(at)], u);
      }
      replay(scan, again.next());
    }
    // The whole trace on the final index.
    std::vector<RuleNumber> final(trace.size(), kNoRule);
    walk->classify(trace, final);
    for (std::size_t i = 0; i < trace.size(); ++i) check(i + 1, trace[i], final[i], applied);
    m.verifiedPackets = checked;
    m.disagreements = outcome.disagreements;
  }
  run.progress("");
  run.writer.updatesSummary(run.console, m);
  return outcome;
}

}  // namespace skipclass
