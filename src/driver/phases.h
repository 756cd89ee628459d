// The phases of a run, and the values each hands to the next.
//
// Run::execute (driver/run.cpp) calls them in this order; each lives in its own file, takes
// what the earlier ones returned and returns its own result:
//
//   openOutputs        -> RunOutputs     the report streams (or discards), the CSV's state
//   loadRules          -> LoadedRules    the rules in priority order (+ the mask reading)
//   loadAddedRules     -> RuleList       (--update-rules) the rules that updates may insert
//   trainLevels        -> TrainedLevels  (--levels trained) the training trace's searches
//   buildIndex         -> BuiltIndex     the five lists, the building times
//   dumpIndex                            (--dump-index) every list's nodes as data
//   readPackets        -> Packets        every packet's keys, the trace's labels
//   checkExplained                       (--explain) its packets are in the trace
//   experiment:
//     classifyPerRecord  -> RunStatistics  each packet timed and written where it falls
//   research run:
//     timePasses         -> PassResults    the engine's answers, ns per packet of each pass
//     measureLatencies   -> LatencyPass    each search timed: moves, found, latencies
//     writeRecords                         finallmaching, console lines, results file
//   verifyAnswers      -> VerifyCounts   (--verify) the answers against linear scans
//   gatherMetrics      -> RunMetrics     (research runs, --metrics, --metrics-csv) the figures
//   measureSeeds       -> SeedOutcome    (--seeds) the further seeds' indexes, measured
//   writeSummary                         the reports' and console's summary
//   explainPackets                     (--explain) searches step by step, and drawn
//   applyUpdates       -> UpdateOutcome  (--updates) the index changed in place, and timed
//                                       (its parts: update_phases.h)
// then the metrics JSON, the outputs put in place, and the CSV row appended last.
//
// Phases write only through the run's TextWriter, and read the clock only through Clocks.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/run_context.h"
#include "driver/run_footprint.h"
#include "driver/run_outputs.h"
#include "engine/engine.h"
#include "engine/linear_scan.h"
#include "input/rule_reader.h"
#include "index/level_source.h"
#include "index/skip_list.h"
#include "index/trained_levels.h"
#include "report/metrics.h"
#include "report/output.h"
#include "report/run_statistics.h"
#include "rules/rule.h"

namespace skipclass {

// The rules of the run in priority order (entry j is rule j). With --verify under the
// protocol's value reading, also the same file read with protocol masks, in file order, for
// ClassBench's answer, or why it does not read so.
// An IPv6 set's rules are also kept as written (`wide`, in the same priority order), for
// --verify's scan of whole addresses; `fields` is the index's field count for the family read.
struct LoadedRules {
  RuleList rules;
  std::optional<RuleList> maskReading;
  std::string maskFault;
  AddressFamily family = AddressFamily::Ipv4;
  std::size_t fields = kIpv4FieldCount;
  std::vector<WideRule> wide;  // IPv6 with --verify only
};
LoadedRules loadRules(const RunContext& run);

// The fault of an input file that cannot be opened: the experiment's console text (no line
// end), or a line that names the file.
RunFault inputOpenFailure(const RunContext& run, const std::string& file);

// The index over the rules (which must outlive it) and what building it took: the sum of
// the rules' largest field times (ms) and, in research runs, the index's figures (the whole
// building's ns among them).
struct BuiltIndex {
  std::unique_ptr<CrtRandom> draws;
  std::unique_ptr<Skip_List> index;
  double totalBuildTime = 0.0;
  IndexFigures figures;
  // A research run's budget and what it needs besides its packets.
  std::optional<MemoryRoom> memory;
};
// The sets have positions for the `added` rules after them (--update-rules), which the memory
// check counts with the updates that may insert them; with --updates the store keeps room for
// the sets the updates may add.
// The index holds `fields` fields (LoadedRules::fields).
// `trained`: the levels of --levels trained (trainLevels).
BuiltIndex buildIndex(const RunContext& run, const RuleList& rules, RunOutputs& outputs,
                      const RuleList& added = {}, std::size_t fields = kIpv4FieldCount,
                      std::shared_ptr<const TrainedLevels> trained = nullptr);

// --levels trained: the training trace (--train-trace) read once, as the trace is read (its
// faults, warnings and labels alike), and each of its packets searched in every field of an
// index over `rules` (`fields` of them, the rules' `family`): the levels that where those
// searches stop gives each key (trained_levels.h). The packets are let go once counted. Null
// for any other scheme.
std::shared_ptr<const TrainedLevels> trainLevels(const RunContext& run, const RuleList& rules,
                                                 std::size_t ruleCount, std::size_t fields,
                                                 AddressFamily family);

// Every packet of the trace as its five keys, in trace order, and per packet the rule the
// trace labels it with (0-based; empty when the trace has no labels). It writes
// "Classifying..." before it opens the trace (the experiment) or once the trace is read (a
// research run: a fault of the trace comes before it), and says so on standard error when a
// research run has no packets.
struct Packets {
  std::vector<PacketKeys> keys;
  std::vector<WidePacket> wide;  // an IPv6 trace with --verify: every packet as written
  std::vector<std::uint32_t> labels;
  std::optional<int> labelBase;  // the number of the first rule in effect; none without labels
};
// `memory`: the room the packets must fit in (a research run), refused as they are read with
// the message of the check before building.
// `family`: the rules' (an IPv6 set takes an IPv6 trace, and an IPv4 set an IPv4 one).
Packets readPackets(const RunContext& run, std::size_t ruleCount,
                    const std::optional<MemoryRoom>& memory = std::nullopt,
                    AddressFamily family = AddressFamily::Ipv4);
// The reading of readPackets of the trace `name`, without its console line and notices: the
// reader's faults and its warnings of values dropped or above their field; `wide` keeps an
// IPv6 trace's packets as written.
Packets readTraceKeys(const RunContext& run, const std::string& name, std::size_t ruleCount,
                      const std::optional<MemoryRoom>& memory, AddressFamily family, bool wide);

// The experiment's classification: each packet's searches and AND timed by the processor
// clock, its records written where they fall; returns the run's statistics.
RunStatistics classifyPerRecord(const RunContext& run, const Skip_List& index,
                                const Packets& packets, RunOutputs& outputs);

// The timed passes of a research run: `repeat` passes of the engine over every packet,
// each timed as a whole by the monotonic clock. The first pass's answers are kept.
struct PassResults {
  std::vector<RuleNumber> answers;  // per packet, its rule, or kNoRule
  // The engine, ns per packet of each pass, what the engine holds besides the index (the
  // batch engine's image) and the monotonic time of making it.
  ClassifyFigures figures;
};
PassResults timePasses(const RunContext& run, const Skip_List& index, const RuleList& rules,
                       const Packets& packets, const EngineMaker& makeEngine);

// One more pass, one packet at a time, each search timed by the cycle clock: the memory
// accesses, the report times and the latencies. The clock's cost per reading is measured
// once, first, and taken off every latency.
struct LatencyPass {
  RunStatistics statistics;
  std::vector<std::uint32_t> accesses;  // per packet, the largest of its five move counts
  std::vector<std::uint8_t> found;      // per packet, bit f: field f's list placed the value
  std::vector<std::uint32_t> packetNs;  // per packet, the five searches and the AND
  std::array<std::vector<std::uint32_t>, kFieldCount> fieldNs;  // the index's fields only
  std::size_t fields = kIpv4FieldCount;                          // the index's
  PacketReadsList reads;  // per packet, what its lookup read
  // The pass's figures: the distributions of the above, the AND's loads, the answers' tally,
  // the clock.
  LookupFigures figures;
};
LatencyPass measureLatencies(const RunContext& run, const Skip_List& index, const Packets& packets);

// A research run's per-packet records, after everything is measured: "finallmaching.txt",
// the console's packet lines and the results file.
void writeRecords(const RunContext& run, const RuleList& rules, const Packets& packets,
                  const PassResults& passes, const LatencyPass& latency, RunOutputs& outputs);

// --verify: the answers against a linear scan under the run's semantics (disagreements on
// standard error, the first ten), and against ClassBench's first match and the labels.
VerifyCounts verifyAnswers(const RunContext& run, const LoadedRules& rules, const Packets& packets,
                           const std::vector<RuleNumber>& answers);

// The summary in the four report files and on the console: the experiment's, or (a
// research run) the run's own summary of `metrics` on the console.
void writeSummary(const RunContext& run, const RuleList& rules, const BuiltIndex& built,
                  std::size_t packets, const RunStatistics& statistics,
                  const std::optional<VerifyCounts>& verified,
                  const std::optional<RunMetrics>& metrics, RunOutputs& outputs);

// --update-rules: the rules that updates may insert, read like the rule file, numbered
// after the file's `fileRules` rules; none without the option.
// They are of the rule file's `family`: a line of the other is refused by name. With
// --verify an IPv6 file's rules as written go to `wide` too, in the same order.
RuleList loadAddedRules(const RunContext& run, std::size_t fileRules,
                        AddressFamily family = AddressFamily::Ipv4,
                        std::vector<WideRule>* wide = nullptr);

// An IPv6 rule as its line states it, for the scans of whole addresses.
WideRule wideRule(const Rule6& six);

// --updates: the index changed in place by the updates of the run's seed, after the timed
// passes or (--update-every) interleaved with one more pass over the trace (classified by the
// run's batch engine, its image following the updates, or the walk); their figures,
// a full build of the final rules as the yardstick, and (--verify) the answers given
// between and after them against a linear scan over the rules present at that moment.
// The index holds `rules` at the start; `added` follow them, absent. The updated index is let
// go (built.index is null after) before the yardstick is built, so that the two are never held
// at once.
struct UpdateOutcome {
  UpdateMetrics metrics;
  std::uint64_t disagreements = 0;
};
// An IPv6 run's answers are checked against the rules as written (`wideRules` of `rules`,
// `wideAdded` of `added`, in their order) and the packets as written (Packets::wide).
UpdateOutcome applyUpdates(const RunContext& run, const RuleList& rules, const RuleList& added,
                           BuiltIndex& built, const Packets& packets,
                           const EngineMaker& makeEngine,
                           std::span<const WideRule> wideRules = {},
                           std::span<const WideRule> wideAdded = {});

// --dump-index: every field's nodes in key order (key, level, its set's size), written
// through the run's files, once the index is built.
void dumpIndex(const RunContext& run, const Skip_List& index);
// --explain: refuses (UsageError, status 2) a packet number beyond the trace, before any
// packet is classified.
void checkExplained(const RunContext& run, const Packets& packets);
// --explain: each packet's searches (one a list) step by step, the AND and the rule, on the
// console; the drawing of the searches in --explain-svg. The index as built.
void explainPackets(const RunContext& run, const Skip_List& index, const RuleList& rules,
                    const Packets& packets);

// --seeds: the index built and measured again for each further level seed (the timed passes
// and the latency pass, as for the first), one seed's index at a time beside the first's;
// nothing is written but the progress line and the reader's warnings. `first` holds the first
// seed's figures (gatherMetrics). With --verify each further seed's answers are held to the
// first's, which the linear scan checked: a packet answered otherwise is a disagreement (on
// standard error, the first ten). Perfect levels draw nothing from the seed: one index stands
// for every seed asked, and standard error says so.
struct SeedOutcome {
  SeedMetrics metrics;
  std::uint64_t disagreements = 0;
};
SeedOutcome measureSeeds(const RunContext& run, const RuleList& rules, const Packets& packets,
                         const RunMetrics& first, const std::vector<RuleNumber>& firstAnswers,
                         const EngineMaker& makeEngine);

// The figures of a research run for its summary, --metrics and --metrics-csv.
RunMetrics gatherMetrics(const RunContext& run, const RuleList& rules, const BuiltIndex& built,
                         const Packets& packets, const PassResults& passes,
                         const LatencyPass& latency, const std::optional<VerifyCounts>& verified);

}  // namespace skipclass
