// Run: one experiment, from the report files to the summary, as one object.
//
// The run owns the state that its phases share: the rules, the index, the packets, the
// statistics and the four report streams. execute() runs the phases once each, in this
// order: open the report files and write "start"; load the rules; build the index; read the
// trace; classify the packets; write the reports; close the reports.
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
#include "classify/output.h"
#include "classify/run_statistics.h"
#include "driver/file_store.h"
#include "driver/packet.h"
#include "index/level_source.h"
#include "index/skip_list.h"
#include "rules/rule.h"

namespace skipclass {

inline constexpr const char* kRuleFileName = "MyFilters.txt";
inline constexpr const char* kTraceFileName = "MyFilters_trace.txt";

class Run {
 public:
  // Everything is borrowed for the run's lifetime.
  Run(FileStore& files, std::ostream& console, std::ostream& errors, Clock& clock);
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // Runs every phase in order. Throws InputError on bad input; the phases before it
  // have written what they write.
  void execute();

 private:
  // The report files in their order of opening.
  enum Report { kTime, kSearch, kFinal, kMem, kReportCount };
  std::ostream& report(Report r) { return *reports_[r]; }

  void openReports();
  void loadRules();
  void buildIndex();
  void readTrace();
  void classifyPackets();
  void writeReports();
  void closeReports();

  FileStore& files_;
  std::ostream& console_;
  std::ostream& errors_;
  Clock& clock_;
  TextWriter writer_;
  CrtRandom draws_;
  RuleList rules_;
  Skip_List skipList_;
  double totalBuildTime_ = 0.0;
  std::vector<packetHeaderbystamp> packets_;
  RunStatistics statistics_;
  std::array<std::unique_ptr<std::ostream>, kReportCount> reports_;
  std::array<bool, kReportCount> writeFailed_{};
};

// Runs one experiment and returns the exit status: 0 for a complete run, 1 when bad input
// or a failed write ended it, after its message was written to `errors`. A console that
// could not be written to counts as a failed write.
int runExperiment(FileStore& files, std::ostream& console, std::ostream& errors, Clock& clock);

}  // namespace skipclass
