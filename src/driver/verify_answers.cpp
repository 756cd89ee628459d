// Phase: --verify. The run's answers are checked against a linear scan under the run's own
// semantics (each disagreement on standard error, the first ten only), then compared with
// ClassBench's answer (the first rule of the file covering the packet, ranges and the
// protocol mask, whatever this run's semantics) and with the trace's labels.
#include <algorithm>
#include <optional>

#include "driver/phases.h"
#include "engine/linear_scan.h"

namespace skipclass {

namespace {

constexpr std::uint64_t kShownDisagreements = 10;

}  // namespace

VerifyCounts verifyAnswers(const RunContext& run, const LoadedRules& loaded, const Packets& packets,
                           const std::vector<RuleNumber>& answers) {
  run.progress("checking every answer against a linear scan");
  const RuleList& rules = loaded.rules;
  const std::size_t n = packets.keys.size();
  VerifyCounts verified;
  verified.packets = n;
  // An IPv6 set is scanned as written, each address one 128-bit value; an IPv4 set by its
  // fields.
  const bool wide = loaded.family == AddressFamily::Ipv6;
  const LinearScan scan(rules, run.config.match, loaded.fields);
  std::optional<WideScan> wideScan;
  if (wide) wideScan.emplace(loaded.wide, rules, run.config.match);
  for (std::size_t i = 0; i < n; ++i) {
    const RuleNumber want =
        ruleNumber(wide ? wideScan->firstMatch(packets.wide[i], packets.keys[i])
                        : scan.firstMatch(packets.keys[i]));
    if (want == answers[i]) continue;
    if (++verified.disagreements <= kShownDisagreements) {
      run.writer.disagreement(run.errors, i + 1, filePositionOf(rules, answers[i]),
                              filePositionOf(rules, want), packets.keys[i], loaded.fields);
    }
  }

  if (!loaded.maskReading && !loaded.maskFault.empty()) {
    run.writer.noClassbenchComparison(run.errors, loaded.maskFault);
    return verified;
  }
  RuleList fileOrder = loaded.maskReading ? *loaded.maskReading : rules;
  std::sort(fileOrder.begin(), fileOrder.end(),
            [](const Rule& a, const Rule& b) { return a.filePosition < b.filePosition; });
  const LinearScan classbench(fileOrder, MatchMode::Range, loaded.fields);
  std::uint64_t agree = 0;
  verified.labelled = !packets.labels.empty();
  for (std::size_t i = 0; i < n; ++i) {
    const PacketKeys& keys = packets.keys[i];
    const RuleNumber firstRule = ruleNumber(classbench.firstMatch(keys));
    agree += firstRule == filePositionOf(rules, answers[i]);
    if (!verified.labelled) continue;
    const std::uint32_t label = packets.labels[i];
    if (label == firstRule) {
      ++verified.labelFirstMatch;
    } else if (label < fileOrder.size() && classbench.matches(label, keys)) {
      // (A label past the file's rules names a rule of --update-rules, absent here.)
      ++verified.labelShadowed;
    } else {
      ++verified.labelNotMatching;
    }
  }
  verified.classbenchAgree = agree;
  return verified;
}

}  // namespace skipclass
