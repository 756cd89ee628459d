/*
 * Sets up a run's output streams at its start and settles at its end whether each was written
 * whole. openOutputs fills one slot per output, with a discarding stream for what is off, so later
 * phases write through the slots without checking. It then vets the metrics CSV, so that a file
 * the run could not add its row to stops it before any work. At the end, closeFinal records the
 * result for its one file early, and close gathers it with the others into a single RunFault.
 */
#include "driver/run_outputs.h"

#include <fstream>
#include <optional>
#include <streambuf>
#include <string>
#include <vector>

#include "report/metrics.h"
#include "rules/run_fault.h"

namespace skipclass {

namespace {

// Closes an output stream and tells whether everything written to it reached the file.
bool closeOk(std::ostream& out) {
  // Buffered bytes can still fail on their way out, so the state is read only after the flush and
  // the close; a stream that is no ofstream, such as a DiscardStream, is only flushed.
  out.flush();
  if (auto* file = dynamic_cast<std::ofstream*>(&out)) file->close();
  return !out.fail();
}

}  // namespace

void waitForReaderShown(const RunContext& run, const std::string& name) {
  if (run.files.waitsForReader(name)) {
    run.progress("opening the FIFO " + run.files.shownName(name) +
                 ": waiting for a process to read it");
  }
}

void warnStaleTemporaries(const RunContext& run) {
  for (const StaleTemporary& stale : run.files.takeStaleTemporaries()) {
    run.writer.staleTemporary(run.errors, stale);
  }
}

RunOutputs openOutputs(const RunContext& run) {
  const RunConfig& config = run.config;
  RunOutputs outputs;
  for (int r = 0; r < RunOutputs::kOutputCount; ++r) {
    const bool results = r == RunOutputs::kResults;
    const bool on = results ? config.results.has_value() : config.reports;
    if (!on) {
      outputs.streams_[r] = std::make_unique<DiscardStream>();
      continue;
    }
    const std::string name = results ? *config.results : kReportNames[r];
    waitForReaderShown(run, name);
    outputs.streams_[r] = run.files.openOutput(name);
    if (!outputs.streams_[r]) {
      // The throw destroys the local outputs, which releases the streams opened before this one.
      throw RunFault(run.writer.outputFault(
          run.files.openFault(name, results ? OutputRole::Output : OutputRole::Report)));
    }
  }
  warnStaleTemporaries(run);
  if (config.metricsCsv) {
    // A file of another header holds other figures, and one whose last row lacks its line
    // end would have the row glued onto it: refused before any work is done.
    const std::string& name = *config.metricsCsv;
    const std::string shown = run.files.shownName(name);
    const std::optional<std::string> present = run.files.readOutput(name);
    if (!present) throw RunFault(run.writer.metricsUnreadable(shown, run.files.outputReadError(name)));
    switch (FileStore::rowFile(*present, present->size(), metricsCsvHeader()).state) {
      case FileStore::RowAppend::kOtherHeader:
        throw RunFault(run.writer.metricsOtherHeader(shown));
      case FileStore::RowAppend::kNoLineEnd:
        throw RunFault(run.writer.metricsNoLineEnd(shown, false));
      default:
        break;
    }
  }
  if ((config.metrics || config.metricsCsv) && !buildInfo().timingsAreFigures) {
    run.writer.notFiguresBuild(run.errors, buildInfo().buildType);
  }
  if (config.experimentConsole()) run.writer.start(run.console);
  return outputs;
}

RunOutputs RunOutputs::discarding() {
  RunOutputs outputs;
  for (auto& stream : outputs.streams_) stream = std::make_unique<DiscardStream>();
  return outputs;
}

void RunOutputs::closeFinal() { failed_[kFinal] = !closeOk(finalFile()); }

void RunOutputs::close(const RunContext& run) {
  std::vector<OutputFault> failed;
  for (Output r : {kMem, kTime, kSearch, kFinal, kResults}) {
    // closeFinal has already closed this one and stored its flag; closing an ofstream twice sets
    // its failbit and would report a good file as failed.
    if (r != kFinal) failed_[r] = !closeOk(*streams_[r]);
    if (!failed_[r]) continue;
    const std::string name = r == kResults ? *run.config.results : kReportNames[r];
    // Faults are collected rather than thrown at the first, so the remaining outputs are still
    // closed.
    failed.push_back(
        run.files.writeFault(name, r == kResults ? OutputRole::Output : OutputRole::Report));
  }
  if (!failed.empty()) throw RunFault(run.writer.outputFaults(failed));
}

}  // namespace skipclass
