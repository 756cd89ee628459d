// Part of the update phase: the updates, each timed by the cycle clock, with --update-every K
// packets classified before each. The readings are chained: an update's window starts where
// the packets' (or the previous update's) ends, so no work falls outside a window and no
// reading is counted twice.
#include <algorithm>

#include "driver/update_phases.h"

namespace skipclass {

namespace {

// Counts above 0xFFFFFFFF are held at that value, since a plain cast to 32 bits would wrap a huge
// count to a small one; ns is left to the caller, who knows the window.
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

}  // namespace

// Splits the request where the trace ends and goes on from its start. With 10 packets, next_ at 8
// and count 5, it classifies packets 8 and 9, then 0 to 2, and leaves next_ at 3. The trace must
// not be empty when count is above zero, and answers needs room for count entries.
void TraceCycle::classify(const Engine& engine, std::uint64_t count,
                          std::span<RuleNumber> answers) {
  std::size_t done = 0;
  while (done < count) {
    const std::size_t piece =
        static_cast<std::size_t>(std::min<std::uint64_t>(count - done, trace_.size() - next_));
    engine.classify(trace_.subspan(next_, piece), answers.subspan(done, piece));
    done += piece;
    next_ = (next_ + piece) % trace_.size();
  }
}

// Moves the same position as classify, so calls of the two mixed together still walk the trace in
// order.
const PacketKeys& TraceCycle::take() {
  const PacketKeys& k = trace_[next_];
  next_ = (next_ + 1) % trace_.size();
  return k;
}

EngineUnderUpdates::EngineUnderUpdates(EngineKind kind, const Skip_List& index, const RuleList& all,
                                       MatchMode mode, KernelChoice kernel,
                                       const EngineMaker& makeEngine)
    : kind_(engineRow(kind).standIn), engine_(makeEngine(kind_, index, all, mode, kernel)) {
  if (engineRow(kind_).afterUpdates == AfterUpdates::FollowsItself) engine_->prepareForUpdates();
}

void EngineUnderUpdates::follow(const UpdateCost& cost) {
  if (engineRow(kind_).afterUpdates == AfterUpdates::Nothing) return;
  if (engine_->follow(cost)) ++remade_;
}

TimedUpdates timeUpdates(const RunContext& run, const UpdateBudget& budget, IndexUpdater& updater,
                         UpdatePlan& plan, std::uint64_t applied, EngineUnderUpdates& engine,
                         std::span<const PacketKeys> trace) {
  const std::optional<std::uint64_t> every = run.config.updateEvery;
  Clock& clock = run.clocks.cycles;
  double readingNs = 0.0;
  if (auto* cycles = dynamic_cast<CycleClock*>(&clock)) readingNs = cycles->overheadNs();
  TimedUpdates timed;
  timed.applied = applied;
  // Records are added after a window's end reading, which is also the next window's start, so room
  // is made for them here, outside the windows.
  timed.tally.reserve(applied);
  std::vector<RuleNumber> scratch;
  TraceCycle cycle(trace);
  run.progress("applying " + std::to_string(applied) + " rule updates" +
               (every ? ", " + std::to_string(*every) + " packets between two" : ""));
  if (every) {
    if (budget.keepAnswers) {
      timed.answers.assign(static_cast<std::size_t>(budget.interleaved), kNoRule);
    } else {
      // One buffer is reused in pieces when K exceeds the trace: K 1000 over 300 packets gives
      // calls of 300, 300, 300 and 100.
      scratch.assign(static_cast<std::size_t>(std::min<std::uint64_t>(*every, trace.size())),
                     kNoRule);
    }
  }
  std::int64_t last = clock.now();
  if (every && applied > 0) {
    // The yardstick: what the calls of K packets cost the engine with no update between them.
    // Its end reading starts the first window.
    std::vector<RuleNumber> calls(
        static_cast<std::size_t>(std::min<std::uint64_t>(*every, trace.size())), kNoRule);
    // A cycle of its own leaves the position of the one used below untouched, so both start at the
    // first packet.
    TraceCycle same(trace);
    for (std::uint64_t u = 0; u < applied; ++u) {
      for (std::uint64_t done = 0; done < *every; done += calls.size()) {
        const std::uint64_t piece = std::min<std::uint64_t>(calls.size(), *every - done);
        same.classify(engine.engine(), piece,
                      std::span<RuleNumber>(calls).first(static_cast<std::size_t>(piece)));
      }
    }
    const std::int64_t end = clock.now();
    // The whole loop lies between two readings, so one reading's cost is taken off, however many
    // calls it made.
    timed.callsMs = clock.elapsedMs(last, end) - readingNs / 1e6;
    last = end;
  }
  for (std::uint64_t u = 0; u < applied; ++u) {
    if (every) {
      if (budget.keepAnswers) {
        // Update u's answers fill entries u*K up to (u+1)*K, the end excluded: for K 100 and u 2,
        // entries 200 to 299.
        cycle.classify(
            engine.engine(), *every,
            std::span<RuleNumber>(timed.answers)
                .subspan(static_cast<std::size_t>(u * *every), static_cast<std::size_t>(*every)));
      } else {
        for (std::uint64_t done = 0; done < *every; done += scratch.size()) {
          const std::uint64_t piece = std::min<std::uint64_t>(scratch.size(), *every - done);
          cycle.classify(engine.engine(), piece,
                         std::span<RuleNumber>(scratch).first(static_cast<std::size_t>(piece)));
        }
      }
      const std::int64_t classified = clock.now();
      timed.packetMs += clock.elapsedMs(last, classified) - readingNs / 1e6;
      last = classified;
    }
    const PlannedUpdate next = plan.next();
    const UpdateCost cost = apply(updater, next);
    // Called inside the window, so that what the engine spends on catching up counts toward this
    // update's time; it needs the cost and so comes after apply.
    engine.follow(cost);
    const std::int64_t done = clock.now();
    UpdateRecord r = recordOf(next.kind, cost);
    r.ns = latencyNs(clock.elapsedMs(last, done), readingNs, 1);
    timed.tally.add(r);
    last = done;
  }
  return timed;
}

}  // namespace skipclass
