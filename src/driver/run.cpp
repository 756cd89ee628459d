#include "driver/run.h"

#include <fstream>
#include <new>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "driver/phases.h"
#include "driver/update_phases.h"
#include "platform/temporary_files.h"
#include "report/metrics.h"
#include "rules/run_fault.h"

namespace skipclass {

namespace {

// --metrics: the JSON document, written whole or refused.
void writeMetricsJson(const RunContext& run, const RunMetrics& metrics) {
  const std::string& name = *run.config.metrics;
  waitForReaderShown(run, name);
  std::unique_ptr<std::ostream> out = run.files.openOutput(name);
  if (!out) throw RunFault(run.writer.outputFault(run.files.openFault(name, OutputRole::Output)));
  warnStaleTemporaries(run);
  *out << metricsJson(metrics);
  out->flush();
  if (auto* file = dynamic_cast<std::ofstream*>(out.get())) file->close();
  if (out->fail()) {
    throw RunFault(run.writer.outputFault(run.files.writeFault(name, OutputRole::Output)));
  }
}

// --metrics-csv: this run's row, with the header line when the file has none. The header
// is checked again as the row is written: the file may have changed, or another run may
// have begun it, since the run started.
void appendMetricsRow(const RunContext& run, const RunMetrics& metrics) {
  const std::string& name = *run.config.metricsCsv;
  const std::string shown = run.files.shownName(name);
  switch (run.files.appendRow(name, metricsCsvHeader(), metricsCsvRow(metrics))) {
    case FileStore::RowAppend::kAdded:
      return;
    case FileStore::RowAppend::kOtherHeader:
      throw RunFault(run.writer.metricsHeaderChanged(shown));
    case FileStore::RowAppend::kNoLineEnd:
      throw RunFault(run.writer.metricsNoLineEnd(shown, true));
    case FileStore::RowAppend::kFailed:
      break;
  }
  throw RunFault(run.writer.metricsRowFailed(shown));
}

}  // namespace

Run::Run(const RunConfig& config, FileStore& files, std::ostream& console, std::ostream& errors,
         const Clocks& clocks, const EngineMaker& makeEngine, ProgressLine* progress)
    : writer_(config.flushEveryLine()),
      run_{config, files, console, errors, clocks, writer_, progress},
      makeEngine_(makeEngine) {}

int Run::execute() {
  const RunConfig& config = run_.config;
  RunOutputs outputs = openOutputs(run_);
  const LoadedRules loaded = loadRules(run_);
  const RuleList& rules = loaded.rules;
  std::vector<WideRule> wideAdded;
  const RuleList added = loadAddedRules(run_, rules.size(), loaded.family, &wideAdded);
  const std::shared_ptr<const TrainedLevels> trained =
      trainLevels(run_, rules, rules.size() + added.size(), loaded.fields, loaded.family);
  // Not const: the update phase lets the index go once it is measured.
  BuiltIndex built = buildIndex(run_, rules, outputs, added, loaded.fields, trained);
  const Skip_List& index = *built.index;
  if (config.dumpIndex) dumpIndex(run_, index);
  const Packets packets =
      readPackets(run_, rules.size() + added.size(), built.memory, loaded.family);
  // The update phase's own checks, before any timed work as every other check.
  if (config.updates > 0) checkUpdateMemory(run_, packets.keys.size());
  checkExplained(run_, packets);

  RunStatistics statistics;
  PassResults passes;
  LatencyPass latency;
  if (config.timesEachRecord()) {
    statistics = classifyPerRecord(run_, index, packets, outputs);
  } else {
    passes = timePasses(run_, index, rules, packets, makeEngine_);
    latency = measureLatencies(run_, index, packets);
    writeRecords(run_, rules, packets, passes, latency, outputs);
    statistics = latency.statistics;
  }
  std::optional<VerifyCounts> verified;
  if (config.verify) verified = verifyAnswers(run_, loaded, packets, passes.answers);
  std::optional<RunMetrics> metrics;
  if (config.metrics || config.metricsCsv || !config.experimentConsole()) {
    metrics = gatherMetrics(run_, rules, built, packets, passes, latency, verified);
  }
  std::uint64_t seedDisagreements = 0;
  if (!config.seeds.empty() && metrics) {
    SeedOutcome seeds = measureSeeds(run_, rules, packets, *metrics, passes.answers, makeEngine_);
    seedDisagreements = seeds.disagreements;
    metrics->seeds = std::move(seeds.metrics);
  }
  writeSummary(run_, rules, built, packets.keys.size(), statistics, verified, metrics, outputs);

  if (!config.explain.empty()) explainPackets(run_, index, rules, packets);

  // Updates change the index in place: after everything that reports the index as built.
  std::optional<UpdateOutcome> updated;
  if (config.updates > 0) {
    updated = applyUpdates(run_, rules, added, built, packets, makeEngine_, loaded.wide, wideAdded);
    if (metrics) metrics->updates = updated->metrics;
  }
  if (config.metrics) writeMetricsJson(run_, *metrics);
  outputs.close(run_);
  // The console is part of the run: with it incomplete nothing is put in place and no row
  // is added (runConfigured reports it). A console held behind the progress line goes out
  // first.
  run_.endProgress();
  if (!run_.console.flush()) return kStatusBadInput;
  {
    // The outputs go in place and the row is added whole: a signal meanwhile waits for it.
    const temporary_files::SignalsHeld held;
    const std::vector<OutputFault> failed = run_.files.commitOutputs();
    if (!failed.empty()) throw RunFault(run_.writer.outputFaults(failed));
    // A run without rules or packets has no figures for a row.
    if (config.metricsCsv && hasFigures(*metrics)) appendMetricsRow(run_, *metrics);
  }
  const bool disagreed = (verified && verified->disagreements != 0) ||
                         (updated && updated->disagreements != 0) || seedDisagreements != 0;
  return disagreed ? kStatusDisagreement : kStatusOk;
}

int runConfigured(const RunConfig& config, FileStore& files, std::ostream& console,
                  std::ostream& errors, const Clocks& clocks, const EngineMaker& makeEngine) {
  int status = kStatusOk;
  const TextWriter writer(false);
  // On a terminal, how far the run has come; the console is held until the line is cleared.
  ProgressLine progress(console, errors, config.progress);
  try {
    Run run(config, files, progress.console(), progress.errors(), clocks, makeEngine, &progress);
    status = run.execute();
  } catch (const UsageError& e) {
    // A command line that only the inputs show to be wrong (--explain beyond the trace).
    progress.finish();
    console.flush();
    writer.usageFault(errors, e.what(), e.usage());
    status = kStatusUsage;
  } catch (const RunFault& e) {
    progress.finish();
    console.flush();
    writer.fault(errors, e);
    status = kStatusBadInput;
  } catch (const std::bad_alloc&) {
    // The estimates before building and reading should keep a run from here.
    progress.finish();
    console.flush();
    writer.outOfMemory(errors);
    status = kStatusBadInput;
  } catch (const std::exception& e) {
    // A fault of the program or of the system below it: a message and status 1, after the
    // run's temporary files were removed, instead of an abort that leaves them.
    progress.finish();
    console.flush();
    writer.runStopped(errors, e.what());
    status = kStatusBadInput;
  }
  progress.finish();
  // A console that could not take every byte (a full disk, a closed pipe) is a failed
  // write like any report's.
  if (!console.flush()) {
    writer.consoleIncomplete(errors);
    status = kStatusBadInput;
  }
  errors.flush();
  return status;
}

int runExperiment(FileStore& files, std::ostream& console, std::ostream& errors, Clock& clock) {
  static const RunConfig experiment = RunConfig::experiment();
  return runConfigured(experiment, files, console, errors, Clocks{clock, clock, clock});
}

}  // namespace skipclass
