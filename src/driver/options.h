// The options of a research run, and the choices a run makes once, at its start.
//
// Run without arguments, the program is the experiment: fixed file names in the working
// directory, at most 485 rules, rules in combined-prefix-length order, exact end-point
// matching, the protocol's value digits only, processor-clock times with every record
// written inside its timed window, a flush at every line end. Any option makes a research
// run, whose defaults are ClassBench's semantics (file order, range matching, protocol
// mask), any number of rules, and outputs written after the measured work.
//
// RunConfig holds every such choice as data; the run reads it and never asks which kind of
// run it is.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "index/skip_list.h"
#include "input/rule_reader.h"
#include "input/trace_reader.h"
#include "rules/priority.h"

namespace skipclass {

// The experiment's input files, and every run's report files in their order of opening.
inline constexpr const char* kRuleFileName = "MyFilters.txt";
inline constexpr const char* kTraceFileName = "MyFilters_trace.txt";
inline constexpr std::array<const char*, 4> kReportNames = {"timeFile.txt", "searchFile.txt",
                                                            "finallmaching.txt", "memorry.txt"};

// The most updates a run applies: each is kept for its figures until the run ends.
inline constexpr std::uint64_t kMaxUpdates = 100000000;

enum class Timing { PerRecord, Passes };

struct RunConfig {
  // Inputs, as given (relative to the working directory).
  std::string rulesFile = kRuleFileName;
  std::string traceFile = kTraceFileName;
  RuleFormat ruleFormat;  // the experiment's token form, protocol value, 485 rules
  TraceForm traceForm = TraceForm::Tokens;
  // Where outputs go; a relative output name is taken relative to it.
  std::string outDir = ".";

  RuleOrder order = RuleOrder::Length;
  MatchMode match = MatchMode::Exact;
  // Rule sets of exactly MaxRules positions (the experiment), or of the rules read.
  bool fixedWidth = true;
  // Rule sets computed node by node as the insertions create them (the experiment), or in
  // one sweep per list once every node is made (research: the same sets, far sooner).
  SetFill setFill = SetFill::AtInsertion;
  // The form of the sets under SetFill::AfterInsertion (--sets).
  SetForm sets = SetForm::Dense;
  std::uint32_t seed = 1;

  // PerRecord (the experiment): the processor clock around each insertion, search and
  // intersection, every record written where it falls, inside or outside those windows.
  // Passes (research): whole classification passes timed by the monotonic clock, one more
  // pass timed search by search by the cycle clock, everything written afterwards.
  Timing timing = Timing::PerRecord;
  bool flushEveryLine = true;
  bool openFailureNamesFile = false;
  // The average building time divides by MaxRules, or by the rules read.
  bool averageOverCapacity = true;

  bool reports = true;        // the four report files
  bool consoleDetail = true;  // per-node and per-packet console lines
  bool progress = false;      // a progress line on standard error (set by main for a terminal)
  std::optional<std::string> results;
  std::optional<std::string> metrics;
  std::optional<std::string> metricsCsv;
  bool verify = false;
  std::optional<int> labelBase;
  int repeat = 5;
  // The timed passes' engine; the latency pass is the walk either way. Research runs
  // default to Batch, faster than the walk at 485 and at 10,000 rules (docs/performance.md).
  EngineKind engine = EngineKind::Walk;

  // Rule updates after the timed passes (0: none): each deletes a present rule or inserts
  // an absent one (index_updater.h, update_plan.h). The rules of updateRulesFile follow the
  // file's own, lower in priority and absent at the start. With updateEvery, the updates
  // are interleaved with a pass over the trace instead, one after every that many packets.
  std::uint64_t updates = 0;
  std::optional<std::string> updateRulesFile;
  std::optional<std::uint64_t> updateEvery;

  // Every option as given, for the metrics; empty for the experiment.
  std::vector<std::pair<std::string, std::string>> given;
};

// A usage fault: its message, to be printed with the usage, status 2.
class UsageError : public std::runtime_error {
 public:
  explicit UsageError(const std::string& message, std::string usage = {})
      : std::runtime_error(message), usage_(std::move(usage)) {}
  const std::string& usage() const { return usage_; }

 private:
  std::string usage_;
};

// What the command line asks for: a run, or the usage text (for --help).
struct CommandLine {
  RunConfig config;
  bool help = false;
  std::string usage;
};

// The experiment's configuration for no arguments, a research run's for any. Throws
// UsageError for an unknown option, a bad value or a positional argument.
CommandLine parseCommandLine(int argc, const char* const* argv);

// The output files of a research run as the file system will see them: the reports and
// the relative output names under the output folder.
std::vector<std::string> outputPaths(const RunConfig& config);

// Refuses (UsageError) an output that names an input, or two outputs that name one file,
// however they are spelt: names are compared after resolving links, and files that exist
// by their device and inode.
void checkOutputNames(const RunConfig& config);

}  // namespace skipclass
