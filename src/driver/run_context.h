// RunContext: the edges of one run, which every phase is given: the configuration, the
// files, the console and error streams, the clocks and the writer of every text.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "driver/options.h"
#include "engine/engine.h"
#include "index/skip_list.h"
#include "platform/clock.h"
#include "platform/file_store.h"
#include "platform/heap_meter.h"
#include "report/output.h"
#include "report/progress_line.h"
#include "rules/rule.h"

namespace skipclass {

// The clocks of a run: the processor clock (the experiment's), the monotonic clock (whole
// passes and building in research runs) and the cycle clock (single searches there); and
// its other instrument, the meter of the heap (the build's memory as measured), none where
// the process does not count its heap.
struct Clocks {
  Clock& process;
  Clock& monotonic;
  Clock& cycles;
  HeapMeter* heap = nullptr;
};

// Makes the engine of a research run's timed passes from the run's choice (makeEngine);
// tests inject engines of their own through it.
using EngineMaker = std::function<std::unique_ptr<Engine>(EngineKind, const Skip_List&,
                                                          const RuleList&, MatchMode, KernelChoice)>;

struct RunContext {
  const RunConfig& config;
  FileStore& files;
  std::ostream& console;
  std::ostream& errors;
  Clocks clocks;
  const TextWriter& writer;
  // The progress line on standard error; none when the run shows none. `console` and
  // `errors` are its streams, so that nothing shares a line with a step.
  ProgressLine* progressLine = nullptr;

  // Shows how far the run has come, when it shows that.
  void progress(const std::string& step) const {
    if (progressLine != nullptr) progressLine->show(step);
  }
  // Clears the progress line for good and lets the held console out.
  void endProgress() const {
    if (progressLine != nullptr) progressLine->finish();
  }
};

}  // namespace skipclass
