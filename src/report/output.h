// The output layer: every byte that a run writes to the console and to its reports.
//
// One function per record kind, each holding its exact texts, so that a reader can hold
// the function beside the expected file. The index, the readers and the classifier
// compute; the run calls these functions where each record belongs.
//
// Numbers use the streams' default format (integers in decimal, doubles with six
// significant digits). "\n" inside a text is part of the text; a line end that ends a
// record is written by endLine, which flushes the stream when the writer is made to flush
// every line (the experiment) and does not otherwise (research runs: the same bytes, far
// fewer writes). Three section headers are Persian, as Windows-1256 bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "index/skip_list.h"
#include "report/run_statistics.h"
#include "rules/output_fault.h"
#include "rules/reader_notes.h"
#include "rules/rule.h"
#include "rules/run_fault.h"

namespace skipclass {

// A size in KiB, MiB or GiB, three digits ("3.28 GiB", "150 MiB"); empty below 1 KiB.
std::string sizeInUnits(std::uint64_t bytes);
// "N bytes", and beside it the size in units from 1 KiB on: "3521347584 bytes (3.28 GiB)".
std::string byteSize(std::uint64_t bytes);

struct RunMetrics;
struct UpdateMetrics;
struct SeedMetrics;
struct BuildInfo;

// The Windows-1256 section headers, byte for byte.
extern const std::string_view kMemoryAccessHeader;  // 79 bytes
extern const std::string_view kBuildTimeHeader;     // 81 bytes
extern const std::string_view kSearchTimeHeader;    // 67 bytes

// Asterisks of the line after a packet that matches nothing in "finallmaching.txt" (each
// field's separator is in the field table, rules/field.h).
inline constexpr std::size_t kNoMatchStars = 125;

// The console texts of the two input files' open failure, without line end.
inline constexpr std::string_view kOpenFailure = "can not open the input File .....";

struct ReportValues {
  std::int32_t nodeCount = 0;
  std::array<std::int32_t, kFieldCount> memory{};  // bytes per field, field order
  std::int32_t totalMemory = 0;
  double totalBuildTime = 0.0;
  double averageBuildTime = 0.0;
  std::size_t packetCount = 0;
  const RunStatistics* statistics = nullptr;
};

// What a research run's check against a linear scan found.
struct VerifyCounts {
  std::uint64_t packets = 0;
  std::uint64_t disagreements = 0;
  std::optional<std::uint64_t> classbenchAgree;  // none when the rules have no masks to read
  bool labelled = false;                         // the trace names a rule per packet
  std::uint64_t labelFirstMatch = 0;
  std::uint64_t labelShadowed = 0;
  std::uint64_t labelNotMatching = 0;
};

class TextWriter {
 public:
  explicit TextWriter(bool flushEveryLine = true) : flush_(flushEveryLine) {}

  // A line end, flushed when the writer flushes every line.
  void endLine(std::ostream& out) const;

  // Console: "start", then "Reading Rules ...\n" once the rules are read.
  void start(std::ostream& console) const;
  void rulesRead(std::ostream& console) const;
  // Console: a node created in field f's list with `level` levels: "v" and the level; a
  // source-address node adds a line end, "size of one node1: 16" and a line end.
  void nodeCreated(std::ostream& console, Field f, int level) const;
  // The end of index building on the experiment's console, up to the "\n\n" before
  // "Classifying...".
  void buildEnd(std::ostream& console, std::int32_t totalMemory) const;
  // "memorry.txt": its first text, the index's total bytes, once the index is built.
  void memoryTotal(std::ostream& memFile, std::int32_t totalMemory) const;
  // Console: "Classifying...\n", as classification starts (the one place it is written).
  void classifying(std::ostream& console) const;

  // "finallmaching.txt", the one record of a packet (numbered from 1), written in two steps
  // so that the experiment can time the second: finalSeparators, the separator of each
  // field whose search found a node (bit f of `found` for field f; the destination port's
  // is empty), then finalResult, "finallPacket N: Rj", or for kNoRule "not maching" and its
  // line of asterisks. finalRecord writes both, as a research run does after measuring.
  void finalSeparators(std::ostream& finalFile, std::uint8_t found) const;
  void finalResult(std::ostream& finalFile, std::uint64_t number, RuleNumber rule) const;
  void finalRecord(std::ostream& finalFile, std::uint64_t number, std::uint8_t found,
                   RuleNumber rule) const {
    finalSeparators(finalFile, found);
    finalResult(finalFile, number, rule);
  }

  // Console: "Packet " counter ": " "\tMA per packet : " accesses and a line end; the
  // console counts packets from 0.
  void packetLine(std::ostream& console, std::int32_t counter, std::uint64_t accesses) const;

  // The summary of the run, one function per stream: "memorry.txt" after its first text
  // (the node count and each field's bytes), "searchFile.txt" (the memory accesses),
  // "timeFile.txt" (the building and search times) and the console's lines; reports
  // writes all four.
  void memoryReport(std::ostream& memFile, const ReportValues& values) const;
  void accessReport(std::ostream& searchFile, const ReportValues& values) const;
  void timeReport(std::ostream& timeFile, const ReportValues& values) const;
  void consoleSummary(std::ostream& console, const ReportValues& values) const;
  void reports(const ReportValues& values, std::ostream& console, std::ostream& memFile,
               std::ostream& searchFile, std::ostream& timeFile) const;

  // Standard error on a terminal: one progress line, rewritten in place ("" clears it).
  void progress(std::ostream& terminal, const std::string& step) const;

  // ---- Standard error (report/standard_error.cpp) ----------------------------------
  // Every text of standard error is written here; the texts of a fault that ends a run
  // are made here too, carried by a RunFault and written by fault().

  // The message of the fault that ended a run, as it stands.
  void fault(std::ostream& errors, const RunFault& fault) const;
  // A command line that is refused: "skipclass: " and what is wrong, a blank line, then the
  // usage when there is one and otherwise a pointer to --help.
  void usageFault(std::ostream& errors, const std::string& what, const std::string& usage) const;
  // The output folder could not be made; `reason` is the system's, or empty.
  void outputFolderFault(std::ostream& errors, const std::string& folder,
                         const std::string& reason) const;
  // The run needed more memory than the process may use.
  void outOfMemory(std::ostream& errors) const;
  // Any other exception that reached the run: its what().
  void runStopped(std::ostream& errors, const std::string& what) const;
  // An exception that reached main, outside any run; nullptr for one that is no
  // std::exception.
  void programFault(std::ostream& errors, const char* what) const;
  // A temporary of an output's name that an earlier process left.
  void staleTemporary(std::ostream& errors, const StaleTemporary& stale) const;
  // --version: "skipclass VERSION (commit C, BUILD build)".
  void version(std::ostream& console, const BuildInfo& build) const;
  // The experiment's report `output` is a name of its input `input` (a link, a hard link).
  void reportIsInput(std::ostream& errors, const std::string& output,
                     const std::string& input) const;
  // The console could not take every byte.
  void consoleIncomplete(std::ostream& errors) const;
  // A warning on a build whose timings are not figures (a sanitized one, say).
  void notFiguresBuild(std::ostream& errors, const std::string& buildType) const;
  // Warnings of a research run whose rules or trace gave nothing.
  void noRulesRead(std::ostream& errors, const std::string& file) const;
  // The run's estimate is above half of what is available (it fits, but leaves the rest of
  // the machine little).
  void memoryAboveHalf(std::ostream& errors, const std::string& file, std::uint64_t need,
                       std::uint64_t available) const;
  // --label-base with a trace whose lines carry no label.
  void labelBaseUnused(std::ostream& errors, const std::string& file) const;
  // --update-rules of a file with no rules: the updates take the rule file's own.
  void noRulesToInsert(std::ostream& errors, const std::string& file) const;
  void noPacketsRead(std::ostream& errors, const std::string& file) const;
  // A training trace (--train-trace) without packets: every key trains alike.
  void noTrainingPackets(std::ostream& errors, const std::string& file) const;
  // The experiment's trace ended inside a packet: `dropped` (1 to 6) values were dropped.
  void incompletePacket(std::ostream& errors, const std::string& file, int dropped) const;
  // ClassBench's line form: address tokens with bits below their prefix length (nothing
  // when there were none).
  void hostBitTokens(std::ostream& errors, const std::string& file,
                     const HostBitTokens& notes) const;
  // Trace values above what their field holds.
  void outOfFieldValues(std::ostream& errors, const std::string& file,
                        const OutOfFieldValues& notes) const;
  // Latencies that reached kLatencyCapNs: `capped` of `packets`.
  void latenciesCapped(std::ostream& errors, std::uint64_t capped, std::uint64_t packets) const;

  // The texts of faults that end a run, for a RunFault: whole lines without the last line
  // end, which RunFault adds. An input file that cannot be opened: the experiment's console
  // text when `namesFile` is false (for RunFault::unended, since it has none), else
  // "FILE: can not open this input file" with the system's reason when `error` is one.
  std::string inputOpenFault(const std::string& file, int error, bool namesFile) const;
  // An output's fault, one line; several, one line each.
  std::string outputFault(const OutputFault& fault) const;
  std::string outputFaults(const std::vector<OutputFault>& faults) const;
  // The metrics CSV: unreadable; of another header at the start; of another header, or
  // not written, as the row is added.
  std::string metricsUnreadable(const std::string& file, int error = 0) const;
  // The metrics CSV's last line has no line end; `atEnd`: found as the row was appended.
  std::string metricsNoLineEnd(const std::string& file, bool atEnd) const;
  std::string metricsOtherHeader(const std::string& file) const;
  std::string metricsHeaderChanged(const std::string& file) const;
  std::string metricsRowFailed(const std::string& file) const;
  // --explain names packet `number`, beyond the `packets` of the trace `file`.
  std::string explainBeyondTrace(std::uint64_t number, std::uint64_t packets,
                                 const std::string& file) const;

  // Standard error, --verify: one packet (numbered from 1) on which the engine's rule and a
  // linear scan's differ, both as file positions ("none" for kNoRule), with its values in the
  // index's `fields` fields.
  void disagreement(std::ostream& errors, std::uint64_t number, RuleNumber given,
                    RuleNumber scanned, const PacketKeys& keys,
                    std::size_t fields = kIpv4FieldCount) const;
  // Standard error, --verify: the rules do not read with protocol masks, so there is no
  // comparison with ClassBench; `fault` is the reader's message, line end included.
  void noClassbenchComparison(std::ostream& errors, const std::string& fault) const;

  // Standard error, --verify with --seeds: a packet (numbered from 1) that the index of level
  // seed `seed` answers otherwise than that of the first seed, both as file positions.
  void seedDisagreement(std::ostream& errors, std::uint32_t seed, std::uint32_t firstSeed,
                        std::uint64_t number, RuleNumber given, RuleNumber first,
                        const PacketKeys& keys) const;
  // Standard error, --seeds with perfect levels: one index, of `seed`, for the seeds asked.
  void seedsWithoutSeedDependence(std::ostream& errors, std::size_t asked,
                                  std::uint32_t seed) const;
  // Standard error, --verify with --updates: a packet of the trace (numbered from 1),
  // classified after `updatesBefore` updates, on which the updated index and a linear scan
  // over the rules present then differ, both as rule numbers ("none" for kNoRule).
  void updateDisagreement(std::ostream& errors, std::uint64_t updatesBefore, std::uint64_t number,
                          RuleNumber given, RuleNumber scanned, const PacketKeys& keys) const;
  // Console, --updates: what the updates did and cost, the full build beside them, the
  // interleaved pass and (--verify) the check of the answers given between and after them.
  void updatesSummary(std::ostream& console, const UpdateMetrics& u) const;

  // Console: the lines of a research run's check, after the summary.
  void verifySummary(std::ostream& console, const VerifyCounts& v) const;

  // Console: a research run's summary, one figure a line, each with its unit: rules and
  // packets read, matched and not, the median ns per packet of the timed passes with their
  // engine and Mpps, counted moves per packet (mean, least, largest), index nodes and
  // bytes (and the batch image's bytes and their total when it was used), build times,
  // then the check's lines. A run without packets has no per-packet lines.
  void researchSummary(std::ostream& console, const RunMetrics& m) const;
  // Console, --seeds: how many level seeds the figures are over and which, then each
  // seed-dependent figure's mean, sd, least and greatest over them; for perfect levels, that
  // one index stood for every seed asked.
  void seedsSummary(std::ostream& console, const SeedMetrics& s) const;

  // The results file of a research run: its header line, then one line per packet:
  // number (from 1), the matched rule's file position or -1, the trace's label (0-based,
  // empty when the trace has none), the packet's counted moves (the largest of its five
  // searches' forward moves), and then what its lookup read (Skip_List::reads): the five
  // searches' moves summed and each field's, the nodes they read summed and each field's,
  // the AND's words, block numbers and bytes, and every load.
  // The results file of an index of `fields` fields: each field's moves and nodes.
  void resultsHeader(std::ostream& out, std::size_t fields = kIpv4FieldCount) const;
  void resultRow(std::ostream& out, std::uint64_t number, RuleNumber filePosition,
                 std::optional<std::uint32_t> label, std::uint64_t accesses,
                 const Skip_List::PacketReads& reads,
                 std::size_t fields = kIpv4FieldCount) const;

 private:
  bool flush_;
};

}  // namespace skipclass
