// Part of the update phase (--verify): the same plan replayed on a linear scan. Every answer
// of the interleaved pass is checked against the rules present when it was given, and a
// classification of the whole trace after the last update against the rules present then.
#include <cassert>
#include <optional>

#include "driver/update_phases.h"
#include "engine/linear_scan.h"

namespace skipclass {

namespace {

constexpr std::uint64_t kShownDisagreements = 10;

template <class Scan>
void replay(Scan& scan, const PlannedUpdate& u) {
  if (u.kind == UpdateKind::Insert) {
    scan.insert(u.rule);
  } else {
    scan.erase(u.rule);
  }
}

}  // namespace

VerifiedUpdates verifyUpdates(const RunContext& run, const RuleList& all, std::size_t fileRules,
                              const TimedUpdates& timed, const Engine& engine,
                              std::span<const PacketKeys> trace, std::size_t fields,
                              std::span<const WideRule> wide,
                              std::span<const WidePacket> widePackets) {
  const RunConfig& config = run.config;
  const std::optional<std::uint64_t> every = config.updateEvery;
  run.progress("checking the updated answers against a linear scan");
  // An IPv6 index against its rules and packets as written; an IPv4 one by its fields.
  const bool whole = fields > kIpv4FieldCount;
  assert(!whole || (wide.size() == all.size() && widePackets.size() == trace.size()));
  std::optional<LiveScan> scan;
  std::optional<LiveWideScan> wideScan;
  if (whole) {
    wideScan.emplace(wide, all, config.match, fileRules);
  } else {
    scan.emplace(all, config.match, fileRules, fields);
  }
  UpdatePlan again(all.size(), fileRules, config.seed);
  TraceCycle replayed(trace);
  VerifiedUpdates v;
  // `number`: the packet's place in the trace, from 1.
  auto check = [&](std::uint64_t number, const PacketKeys& keys, RuleNumber given,
                   std::uint64_t updatesBefore) {
    ++v.checked;
    const RuleNumber want =
        ruleNumber(whole ? wideScan->firstMatch(widePackets[number - 1], keys)
                         : scan->firstMatch(keys));
    if (want == given) return;
    if (++v.disagreements <= kShownDisagreements) {
      run.writer.updateDisagreement(run.errors, updatesBefore, number, filePositionOf(all, given),
                                    filePositionOf(all, want), keys);
    }
  };
  for (std::uint64_t u = 0; u < timed.applied; ++u) {
    for (std::uint64_t k = 0; every && k < *every; ++k) {
      const std::uint64_t at = u * *every + k;
      check(at % trace.size() + 1, replayed.take(), timed.answers[static_cast<std::size_t>(at)], u);
    }
    const PlannedUpdate next = again.next();
    if (whole) {
      replay(*wideScan, next);
    } else {
      replay(*scan, next);
    }
  }
  // The whole trace on the final index.
  std::vector<RuleNumber> final(trace.size(), kNoRule);
  engine.classify(trace, final);
  for (std::size_t i = 0; i < trace.size(); ++i) check(i + 1, trace[i], final[i], timed.applied);
  return v;
}

}  // namespace skipclass
