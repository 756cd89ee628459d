// Run: one experiment, from the report files to the summary, as one object.
//
// The run owns the state that its phases share: the two rule lists, the index, the
// packets, the statistics and the four report streams. The phases run once each, in this
// order: open the report files and write "start"; loadRules; buildIndex; readTrace;
// classifyPackets; writeReports; close the reports.
//
// Edges are injected: the files come from a FileStore, the console and the error stream
// are streams, the processor clock is a Clock. Bad input (an input file that cannot be
// opened, a refused rule file, a bad trace value, a report file that cannot be opened or
// written) ends the run with an InputError, whose message names the file and the fault.
#pragma once

#include <array>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "classify/clock.h"
#include "classify/run_statistics.h"
#include "driver/file_store.h"
#include "driver/packet.h"
#include "index/level_source.h"
#include "index/skip_list.h"
#include "rules/rule.h"

namespace skipclass {

inline constexpr const char* kRuleFileName = "MyFilters.txt";
inline constexpr const char* kTraceFileName = "MyFilters_trace.txt";
inline constexpr const char* kOpenFailure = "can not open the input File .....";

class Run {
 public:
  // Everything is borrowed for the run's lifetime.
  Run(FileStore& files, std::ostream& console, std::ostream& errors, Clock& clock);
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // Runs every phase in order. Throws InputError on bad input; the phases before it
  // have written what they write.
  void execute();

  // Phases, public so that tests can run a prefix of the run.
  void openReports();
  void loadRules();
  void buildIndex();
  void readTrace();
  void classifyPackets();
  void writeReports();
  void closeReports();

  const RuleList& srcRules() const { return srcRules_; }
  const RuleList& dstRules() const { return dstRules_; }
  const Skip_List& skipList() const { return skipList_; }
  const std::vector<packetHeaderbystamp>& packets() const { return packets_; }
  const RunStatistics& statistics() const { return statistics_; }
  double totalBuildTime() const { return totalBuildTime_; }

 private:
  // The report files in their order of opening.
  enum Report { kTime, kSearch, kFinal, kMem, kReportCount };
  std::ostream& report(Report r) { return *reports_[r]; }

  FileStore& files_;
  std::ostream& console_;
  std::ostream& errors_;
  Clock& clock_;
  CrtRandom draws_;
  RuleList srcRules_;
  RuleList dstRules_;
  Skip_List skipList_;
  double totalBuildTime_ = 0.0;
  std::vector<packetHeaderbystamp> packets_;
  RunStatistics statistics_;
  std::array<std::unique_ptr<std::ostream>, kReportCount> reports_;
  std::array<bool, kReportCount> writeFailed_{};
};

// Runs one experiment and returns the exit status: 0 for a complete run, 1 when bad input
// ended it, after its message was written to `errors`.
int runExperiment(FileStore& files, std::ostream& console, std::ostream& errors, Clock& clock);

}  // namespace skipclass
