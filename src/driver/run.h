// Run: one run of the program, as a pipeline of phases (driver/phases.h).
//
// execute() calls the phases once each, in order, each taking what the earlier ones
// returned: open the outputs and write "start"; load the rules; build the index; read the
// trace; classify the packets (the experiment record by record, a research run in timed
// passes, a latency pass and then its records); check the answers (--verify); write the
// summary; gather and write the metrics; close and commit the outputs. What each phase does
// is decided once, by the RunConfig (the experiment's, or a research run's from the
// options).
//
// Edges are injected: the files come from a FileStore, the console and the error stream
// are streams, the clocks are Clocks, the engine of the timed passes comes from an
// EngineMaker. Bad input (an input file that cannot be opened, a refused rule file, a bad
// trace value, an output that cannot be opened or written) ends the run with an
// RunFault, whose message names the file and the fault.
#pragma once

#include <ostream>

#include "driver/options.h"
#include "driver/run_context.h"
#include "engine/engine.h"
#include "platform/clock.h"
#include "platform/file_store.h"
#include "report/output.h"

namespace skipclass {

// Exit statuses of a run.
inline constexpr int kStatusOk = 0;
inline constexpr int kStatusBadInput = 1;
inline constexpr int kStatusUsage = 2;
inline constexpr int kStatusDisagreement = 3;

class Run {
 public:
  // Everything is borrowed for the run's lifetime.
  Run(const RunConfig& config, FileStore& files, std::ostream& console, std::ostream& errors,
      const Clocks& clocks, const EngineMaker& makeEngine, ProgressLine* progress = nullptr);
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // Runs every phase in order and returns kStatusOk, kStatusDisagreement, or kStatusBadInput
  // for a console that could not take every byte. Throws RunFault on bad input; the
  // phases before it have written what they write.
  int execute();

 private:
  TextWriter writer_;
  RunContext run_;
  const EngineMaker& makeEngine_;
};

// Runs one configured run and returns its exit status: 0 for a complete run, 3 for a
// complete research run whose --verify found a disagreement, 1 when bad input or a failed
// write ended it, after its message was written to `errors`. A console that could not be
// written to counts as a failed write.
int runConfigured(const RunConfig& config, FileStore& files, std::ostream& console,
                  std::ostream& errors, const Clocks& clocks,
                  const EngineMaker& makeEngine = skipclass::makeEngine);

// The experiment with one clock for all timing: runConfigured with RunConfig::experiment().
int runExperiment(FileStore& files, std::ostream& console, std::ostream& errors, Clock& clock);

}  // namespace skipclass
