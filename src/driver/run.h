// Run: one run of the program, from the report files to the summary, as one object.
//
// The run owns the state that its phases share: the rules, the index, the packets, the
// statistics and the output streams. execute() runs the phases once each, in this order:
// open the outputs and write "start"; load the rules; build the index; read the trace;
// classify the packets; write the reports; close the outputs. What each phase does is
// decided once, by the RunConfig (the experiment's, or a research run's from the options).
//
// Edges are injected: the files come from a FileStore, the console and the error stream
// are streams, the clocks are Clocks. Bad input (an input file that cannot be opened, a
// refused rule file, a bad trace value, an output that cannot be opened or written) ends
// the run with an InputError, whose message names the file and the fault.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "driver/options.h"
#include "engine/engine.h"
#include "index/level_source.h"
#include "index/skip_list.h"
#include "input/packet.h"
#include "platform/clock.h"
#include "platform/file_store.h"
#include "report/metrics.h"
#include "report/output.h"
#include "report/run_statistics.h"
#include "rules/rule.h"

namespace skipclass {

// The clocks of a run: the processor clock (the experiment's), the monotonic clock (whole
// passes and building in research runs) and the cycle clock (single searches there).
struct Clocks {
  Clock& process;
  Clock& monotonic;
  Clock& cycles;
};

// Exit statuses of a run.
inline constexpr int kStatusOk = 0;
inline constexpr int kStatusBadInput = 1;
inline constexpr int kStatusUsage = 2;
inline constexpr int kStatusDisagreement = 3;

// What a research run measured beyond the reports, for the metrics outputs.
struct RunFigures {
  std::int64_t buildNs = 0;
  std::vector<double> passNsPerPacket;  // one entry per timed pass
  double clockOverheadNs = 0.0;
  std::string clockName = "injected";
  // Per packet of the measured pass: the five searches and the AND, then each field's search.
  std::vector<std::uint32_t> packetNs;
  std::array<std::vector<std::uint32_t>, kFieldCount> fieldNs;
  std::uint64_t matched = 0;
  std::uint64_t unmatched = 0;
  // The loads the AND made per packet of the measured pass: their sum and the largest.
  std::uint64_t andReadsSum = 0;
  std::uint64_t andReadsMax = 0;
};

// Makes the engine of a research run's timed passes from the run's choice (makeEngine);
// tests inject engines of their own through it.
using EngineMaker = std::function<std::unique_ptr<Engine>(EngineKind, const Skip_List&,
                                                          const RuleList&, MatchMode)>;

class Run {
 public:
  // Everything is borrowed for the run's lifetime.
  Run(const RunConfig& config, FileStore& files, std::ostream& console, std::ostream& errors,
      const Clocks& clocks, const EngineMaker& makeEngine);
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // Runs every phase in order and returns kStatusOk or kStatusDisagreement. Throws
  // InputError on bad input; the phases before it have written what they write.
  int execute();

 private:
  // The report files in their order of opening, then the research outputs.
  enum Output { kTime, kSearch, kFinal, kMem, kResults, kOutputCount };
  std::ostream& out(Output o) { return *outputs_[o]; }

  void openOutputs();
  void loadRules();
  void buildIndex();
  void readTrace();
  void classifyPackets();
  void classifyInPasses();
  void verify();
  void writeReports();
  void closeOutputs();
  RunMetrics gatherMetrics() const;
  void writeMetrics();
  void appendMetricsRow();

  std::string openFailure(const std::string& file) const;
  void progress(const std::string& step);
  PacketKeys keysOf(std::size_t i) const;

  const RunConfig& config_;
  FileStore& files_;
  std::ostream& console_;
  std::ostream& errors_;
  Clocks clocks_;
  const EngineMaker& makeEngine_;
  TextWriter writer_;
  CrtRandom draws_;
  RuleList rules_;
  std::optional<Skip_List> skipList_;
  double totalBuildTime_ = 0.0;
  std::vector<packetHeaderbystamp> packets_;
  std::vector<std::uint32_t> labels_;
  std::vector<RuleNumber> answers_;  // per packet, its rule, or kNoRule
  std::vector<std::uint32_t> accesses_;
  RunStatistics statistics_;
  RunFigures figures_;
  VerifyCounts verified_;
  std::optional<RunMetrics> metrics_;  // gathered once, for both metrics outputs
  std::array<std::unique_ptr<std::ostream>, kOutputCount> outputs_;
  std::array<bool, kOutputCount> writeFailed_{};
};

// Runs one configured run and returns its exit status: 0 for a complete run, 3 for a
// complete research run whose --verify found a disagreement, 1 when bad input or a failed
// write ended it, after its message was written to `errors`. A console that could not be
// written to counts as a failed write.
int runConfigured(const RunConfig& config, FileStore& files, std::ostream& console,
                  std::ostream& errors, const Clocks& clocks,
                  const EngineMaker& makeEngine = skipclass::makeEngine);

// The experiment with one clock for all timing: runConfigured with RunConfig{}.
int runExperiment(FileStore& files, std::ostream& console, std::ostream& errors, Clock& clock);

}  // namespace skipclass
