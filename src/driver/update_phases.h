// The parts of the rule-update phase (applyUpdates, rule_updates.cpp), each in its own file
// and returning its own value, in the order the phase calls them:
//
//   part               returns           file                  what
//   checkUpdateMemory  UpdateBudget      update_budget.cpp     the figures and answers the
//                                                              run will keep, refused when
//                                                              they do not fit
//   timeUpdates        TimedUpdates      timed_updates.cpp     the updates, each timed,
//                                                              interleaved with packets
//                                                              (--update-every)
//   updateFigures      UpdateMetrics     update_figures.cpp    the tally and the run's own
//                                                              figures
//   verifyUpdates      VerifiedUpdates   verify_updates.cpp    (--verify) the answers against
//                                                              a linear scan replaying the
//                                                              same updates
//   rebuildImage       ns                rebuild_image.cpp     (--engine batch) the batch
//                                                              image made again
//   rebuildYardstick   Yardstick         update_yardstick.cpp  a fresh build of the rules
//                                                              present at the end
//
// Like the run's phases, they write only through the run's TextWriter and read the clock only
// through Clocks.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "driver/run_context.h"
#include "engine/engine.h"
#include "engine/linear_scan.h"
#include "index/index_updater.h"
#include "index/update_plan.h"
#include "report/metrics.h"
#include "rules/rule.h"

namespace skipclass {

// The packets of the interleaved pass: the trace from its start, again and again.
class TraceCycle {
 public:
  explicit TraceCycle(std::span<const PacketKeys> trace) : trace_(trace) {}
  // Classifies the next `count` packets with `engine`, their answers into `answers` (count
  // entries), in pieces that never pass the end of the trace.
  void classify(const Engine& engine, std::uint64_t count, std::span<RuleNumber> answers);
  // The keys of the next packet, for a replay; advances like classify.
  const PacketKeys& take();

 private:
  std::span<const PacketKeys> trace_;
  std::size_t next_ = 0;
};

// The engine of the interleaved pass and of the check after the last update: the run's engine,
// or the one its row names to stand in for it (engineRow). An engine that makes a structure of
// its own from the index follows each update inside the update's window (Engine::follow).
class EngineUnderUpdates {
 public:
  EngineUnderUpdates(EngineKind kind, const Skip_List& index, const RuleList& all, MatchMode mode,
                     KernelChoice kernel, const EngineMaker& makeEngine);
  const Engine& engine() const { return *engine_; }
  EngineKind kind() const { return kind_; }
  // After an update that cost `cost`: the engine brought up to date with the index.
  void follow(const UpdateCost& cost);
  // Updates after which the engine made its own structure anew, whole, so far.
  std::uint64_t remade() const { return remade_; }

 private:
  EngineKind kind_;
  std::unique_ptr<Engine> engine_;
  std::uint64_t remade_ = 0;
};

// What the updates will keep: 4 bytes of figures an update and, when the interleaved answers
// are checked (--update-every with --verify), 4 bytes an answer. Throws RunFault when that
// passes the memory this process may use.
struct UpdateBudget {
  std::uint64_t updates = 0;      // the updates the run asks for
  std::uint64_t interleaved = 0;  // packets classified between them
  bool keepAnswers = false;       // whether the interleaved answers are kept for --verify
  std::uint64_t bytes = 0;
};
UpdateBudget checkUpdateMemory(const RunContext& run, std::size_t tracePackets);

// The updates of `plan`, `applied` of them, each timed by the cycle clock, its readings
// chained with the packets' so that no work falls outside a window and none is counted twice;
// with --update-every, K packets of `trace` classified by `engine` before each update, and the
// engine made to follow each update inside its window; before the updates, the same packets in
// the same calls with no update between them, the interleaved pass's yardstick.
struct TimedUpdates {
  UpdateTally tally;
  std::uint64_t applied = 0;
  std::vector<RuleNumber> answers;  // the interleaved answers, when kept for --verify
  double packetMs = 0.0;            // the interleaved packets' time, readings' cost taken off
  // The yardstick of the interleaved pass: as many packets of the trace, from its start, in
  // calls of as many packets to the same engine, with no update between them (before the
  // first update), timed whole, one reading's cost taken off.
  double callsMs = 0.0;
};
TimedUpdates timeUpdates(const RunContext& run, const UpdateBudget& budget, IndexUpdater& updater,
                         UpdatePlan& plan, std::uint64_t applied, EngineUnderUpdates& engine,
                         std::span<const PacketKeys> trace);

// The figures of the timed updates (the tally given back) with the index's bytes after them
// and the counts of the rules; an update is wide when it touches a tenth of the index's
// `indexNodes` nodes or more.
UpdateMetrics updateFigures(const RunContext& run, TimedUpdates& timed, std::size_t indexBytes,
                            std::size_t rulesAdded, std::size_t presentAtEnd,
                            std::uint64_t indexNodes);

// --verify: the same plan replayed on a linear scan over `all` (the first `fileRules` present
// at the start); every interleaved answer of `timed`, and `engine`'s answers for the whole
// trace on the final index, checked against the rules present then. The first disagreements
// go to standard error. An IPv6 index's answers are checked against `wide` (the rules of `all`
// as written) on `widePackets` (the trace's packets as written), each address one 128-bit
// value, so that the check holds the word split as well as the updated index.
struct VerifiedUpdates {
  std::uint64_t checked = 0;
  std::uint64_t disagreements = 0;
};
VerifiedUpdates verifyUpdates(const RunContext& run, const RuleList& all, std::size_t fileRules,
                              const TimedUpdates& timed, const Engine& engine,
                              std::span<const PacketKeys> trace,
                              std::size_t fields = kIpv4FieldCount,
                              std::span<const WideRule> wide = {},
                              std::span<const WidePacket> widePackets = {});

// The batch engine's image of the updated `index` made again, timed by the monotonic clock
// (ns).
std::int64_t rebuildImage(const RunContext& run, const Skip_List& index, const RuleList& all,
                          const EngineMaker& makeEngine);

// The yardstick: the same building as the run's, from `present` (the rules present at the
// end, in rule order), its sets `positions` wide; its monotonic time and its bytes.
struct Yardstick {
  std::int64_t rebuildNs = 0;
  std::uint64_t indexBytes = 0;
};
// The fresh build takes the updated index's form of the sets, its level scheme (its cap, and
// for perfect levels the perfect levels of the present rules' keys) and its `fields` lists
// (eleven for IPv6 rules).
Yardstick rebuildYardstick(const RunContext& run, const RuleList& present, std::size_t positions,
                           const LevelScheme& levels, SetForm form, std::size_t fields);

}  // namespace skipclass
