// The options of a research run, and the choices a run makes once, at its start.
//
// Run without arguments, the program is the experiment (RunConfig::experiment()); any
// option makes a research run (RunConfig::research(), then the options).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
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

// How closely a run keeps to the experiment's ways, as one choice.
//   Faithful  (the experiment) rule sets of exactly MaxRules positions; the processor
//             clock around each insertion, search and intersection, every record written
//             where it falls, inside or outside those windows; a flush at every line end;
//             the console's text for an input that cannot be opened; the average building
//             time over MaxRules; the experiment's console texts.
//   Measured  (research runs) rule sets as wide as the rules read; whole classification
//             passes timed by the monotonic clock, one more pass timed search by search by
//             the cycle clock, everything written afterwards; no flush but the last; open
//             failures that name the file; the average over the rules read; a console of
//             its own (no lines run together, its own summary, and a notice on standard
//             error for a run without rules or packets).
enum class Fidelity { Faithful, Measured };

// A choice option's values: the text of the command line and metrics, and what it means.
// One table per option serves the parser, its help and the metrics.
template <class T>
struct Choice {
  const char* name;
  T value;
};
inline constexpr std::array<Choice<RuleOrder>, 2> kOrderChoices = {
    {{"file", RuleOrder::File}, {"length", RuleOrder::Length}}};
inline constexpr std::array<Choice<MatchMode>, 2> kMatchChoices = {
    {{"range", MatchMode::Range}, {"exact", MatchMode::Exact}}};
inline constexpr std::array<Choice<ProtocolReading>, 2> kProtocolChoices = {
    {{"mask", ProtocolReading::Mask}, {"value", ProtocolReading::Value}}};
inline constexpr std::array<Choice<AddressFamily>, 3> kFamilyChoices = {
    {{"auto", AddressFamily::Auto}, {"ipv4", AddressFamily::Ipv4}, {"ipv6", AddressFamily::Ipv6}}};
inline constexpr std::array<Choice<KernelChoice>, 4> kKernelChoices = {
    {{"auto", KernelChoice::Auto},
     {"avx512", KernelChoice::Avx512},
     {"portable", KernelChoice::Portable},
     {"intrinsic", KernelChoice::Intrinsic}}};
inline constexpr std::array<Choice<SetForm>, 2> kSetsChoices = {
    {{"dense", SetForm::Dense}, {"blocks", SetForm::Blocks}}};
// --sets: a form, or auto, the form measured faster for the run's rule count.
enum class SetsChoice { Auto, Dense, Blocks };
inline constexpr std::array<Choice<SetsChoice>, 3> kSetsOptionChoices = {
    {{"auto", SetsChoice::Auto}, {"dense", SetsChoice::Dense}, {"blocks", SetsChoice::Blocks}}};
// Under --sets auto, the rule count from which the sets are held in blocks: below it dense
// sets are measured faster, from it blocks are at least as fast (docs/performance.md, "Dense
// or blocks").
inline constexpr std::size_t kBlocksFromRules = 2000;
// --wide-rules: where the rules that cover a whole field keep their bit in that field; auto:
// apart in a run that updates its rules, in the nodes otherwise (wideRulesApart).
enum class WideRules { Auto, Apart, InNodes };
inline constexpr std::array<Choice<WideRules>, 3> kWideRulesChoices = {
    {{"auto", WideRules::Auto}, {"apart", WideRules::Apart}, {"nodes", WideRules::InNodes}}};
inline constexpr std::array<Choice<LevelKind>, 3> kLevelChoices = {
    {{"random", LevelKind::Random}, {"perfect", LevelKind::Perfect}, {"trained", LevelKind::Trained}}};

// The name of `value` in its table.
template <class T, std::size_t N>
constexpr const char* choiceName(const std::array<Choice<T>, N>& table, T value) {
  for (const Choice<T>& c : table) {
    if (c.value == value) return c.name;
  }
  return "";
}

// --memory-limit: what a run may use, as bytes or as a share of the memory available;
// either way no more than what is available.
struct MemoryLimit {
  std::uint64_t bytes = 0;  // when not 0
  unsigned percent = 100;   // of what is available, when bytes is 0
  friend bool operator==(const MemoryLimit&, const MemoryLimit&) = default;
};

// Every choice of a run, as data: the run reads it and never asks which kind of run it is.
// Made by experiment() or research(), whose values are the only defaults; the options
// change a research run's.
struct RunConfig {
  // The experiment: fixed file names in the working directory, at most 485 rules, the
  // token forms, rules in combined-prefix-length order, exact end-point matching, the
  // protocol's value digits, Faithful.
  static RunConfig experiment();
  // A research run before its options: ClassBench's line forms and semantics (file order,
  // range matching, protocol mask), any number of rules, sets filled by one sweep, the
  // batch engine, Measured, five timed passes.
  static RunConfig research();

  // Inputs, as given (relative to the working directory).
  std::string rulesFile = kRuleFileName;
  std::string traceFile = kTraceFileName;
  RuleFormat ruleFormat;
  TraceForm traceForm = TraceForm::Tokens;
  // Where outputs go; a relative output name is taken relative to it.
  std::string outDir = ".";

  RuleOrder order = RuleOrder::Length;
  MatchMode match = MatchMode::Exact;
  // Rule sets computed node by node as the insertions create them, or in one sweep per
  // list once every node is made (the same sets, far sooner).
  SetFill setFill = SetFill::AtInsertion;
  // The form of the sets under SetFill::AfterInsertion (--sets), or, when setsAuto (--sets
  // auto, the research default), the form setFormFor picks for the rule count.
  SetForm sets = SetForm::Dense;
  bool setsAuto = false;
  // Under SetFill::AfterInsertion (--wide-rules): the rules whose range covers a whole field
  // kept apart, in one wide set a field beside the nodes' sets (Apart), or in every node's set
  // of the field (InNodes, as the experiment's index holds them); Auto (the research default)
  // keeps them apart when the run updates its rules (wideRulesApart).
  WideRules wideRules = WideRules::InNodes;
  std::uint32_t seed = 1;
  // --seeds: the level seeds the run builds its index with, one after another, the first
  // being `seed`; empty without the option (one index, of `seed`). Perfect levels draw
  // nothing from the seed: the run then builds one index, of the first seed.
  std::vector<std::uint32_t> seeds;
  // How the nodes get their levels (--levels, --level-p, --max-level): the kind, the
  // promotion probability (as given, and as a number; k = 1/p where that is a whole
  // number, else 0) and the cap, unset for a cap grown with the lists (levelScheme).
  LevelKind levels = LevelKind::Random;
  std::string levelPText = "1/2";
  double levelP = 0.5;
  std::uint32_t levelK = 2;
  std::optional<int> maxLevel;
  // --train-trace: the trace whose searches train the levels of --levels trained (read once,
  // before the build, as the run's trace is read); the run's trace measures them.
  std::optional<std::string> trainTrace;
  Fidelity fidelity = Fidelity::Faithful;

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
  // take the batch engine, faster than the walk at 485 and at 10,000 rules
  // (docs/performance.md); the experiment has no timed passes.
  EngineKind engine = EngineKind::Walk;
  // The batch engine's kernel (--kernel): the first of its dispatch table that runs here, or
  // the one named, refused before any work where it does not run.
  KernelChoice kernel = KernelChoice::Auto;

  // Rule updates after the timed passes (0: none): each deletes a present rule or inserts
  // an absent one (index_updater.h, update_plan.h). The rules of updateRulesFile follow the
  // file's own, lower in priority and absent at the start. With updateEvery, the updates
  // are interleaved with a pass over the trace instead, one after every that many packets.
  std::uint64_t updates = 0;
  std::optional<std::string> updateRulesFile;
  std::optional<std::uint64_t> updateEvery;
  // What the run may use (--memory-limit); by default all that is available.
  MemoryLimit memoryLimit;

  // --dump-index: every field's nodes as data, once the index is built.
  std::optional<std::string> dumpIndex;
  // --explain: packets (numbered from 1, as the results file numbers them) whose searches
  // are told step by step on the console and drawn in explainSvg.
  std::vector<std::uint64_t> explain;
  std::optional<std::string> explainSvg;

  // What the fidelity decides, by name.
  bool faithful() const { return fidelity == Fidelity::Faithful; }
  bool fixedWidth() const { return faithful(); }
  bool timesEachRecord() const { return faithful(); }
  bool flushEveryLine() const { return faithful(); }
  bool openFailureNamesFile() const { return !faithful(); }
  bool averageOverCapacity() const { return faithful(); }
  bool experimentConsole() const { return faithful(); }

 private:
  RunConfig() = default;
};

// The most packets one --explain takes: each is told in some sixty lines and drawn.
inline constexpr std::size_t kMaxExplained = 16;
// The drawing of --explain when --explain-svg names none.
inline constexpr const char* kExplainSvgName = "explain.svg";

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
  RunConfig config = RunConfig::experiment();
  bool help = false;
  bool version = false;  // --version: the version line, status 0
  std::string usage;
};

// The experiment's configuration for no arguments, a research run's for any. Throws
// UsageError for an unknown option, a bad value or a positional argument.
CommandLine parseCommandLine(int argc, const char* const* argv);

// The form the rule sets of a run over `rules` rules take: the one given, or under --sets auto
// dense below kBlocksFromRules rules and blocks from there. setFormReason says why, in words.
SetForm setFormFor(const RunConfig& config, std::size_t rules);
// Whether the run's index keeps the rules that cover a whole field apart from the nodes' sets:
// under --wide-rules auto, when the run updates its rules (an update of such a rule then
// writes one set a field, not one a node; a lookup reads a set more a field and word).
bool wideRulesApart(const RunConfig& config);
std::string setFormReason(const RunConfig& config, std::size_t rules);

// The levels least cap of a research run whose cap grows with its lists: today's 15.
inline constexpr int kLeastGrownCap = 15;

// The level scheme of a run over `rules`: the experiment's (random, p = 1/2, 15 levels), or
// the options'. A research run without --max-level takes enough levels for its largest
// list at its p (levelsFor), at least kLeastGrownCap and at most 32.
LevelScheme levelScheme(const RunConfig& config, const RuleList& rules,
                        std::size_t fields = kIpv4FieldCount);

// The most level seeds one --seeds takes: each builds and measures the whole index.
inline constexpr std::size_t kMaxSeeds = 10000;

// The seeds of --seeds: a count N (the seeds 1 to N), or a comma-separated list of seeds and
// ranges A..B (both ends included), such as 1..10 or 3,7,9 or 1..4,9; in the order given.
// Throws UsageError for a count of 0, a value that is not a seed (0 to 4294967295), a range
// whose end is below its start, a seed given twice, or more than kMaxSeeds seeds.
std::vector<std::uint32_t> parseSeeds(const std::string& text);

// A promotion probability as --level-p takes it: a fraction a/b of whole numbers or a
// decimal, strictly between 0 and 1; nullopt for any other text. `k` becomes 1/p where
// that is a whole number, else 0.
std::optional<double> parseLevelP(const std::string& text, std::uint32_t& k);

// The value of --memory-limit: a number of bytes, with an optional K, M or G (KiB, MiB,
// GiB), or a share of what is available, 1% to 100%. Throws UsageError on anything else.
MemoryLimit parseMemoryLimit(const std::string& text);

// Refuses (UsageError) --update-rules naming the --rules file (its rules are the index's),
// and --train-trace naming the --trace file.
void checkInputNames(const RunConfig& config);

// The output files of a research run as the file system will see them: the reports and
// the relative output names under the output folder.
std::vector<std::string> outputPaths(const RunConfig& config);

// The first output that names an input, however spelt, as (output, input); none when no
// output does. The experiment refuses such a run before it opens anything for writing: it
// empties its reports as it opens them, and so would empty the input.
std::optional<std::pair<std::string, std::string>> outputNamingAnInput(const RunConfig& config);

// Refuses (UsageError) an output that names an input, or two outputs that name one file,
// however they are spelt: names are compared after resolving links, and files that exist
// by their device and inode.
void checkOutputNames(const RunConfig& config);

}  // namespace skipclass
