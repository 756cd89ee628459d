// skipclass: measures packet classification by skip lists over a rule set and a trace.
// Reads "MyFilters.txt" and "MyFilters_trace.txt" from the working directory and writes
// its reports there; it takes no arguments. Exit status 0 for a complete run, 1 when bad
// input or a failed write ended it (the message is on standard error).
#include <csignal>
#include <iostream>

#include "classify/clock.h"
#include "driver/file_store.h"
#include "driver/pause.h"
#include "driver/run.h"

int main() {
  using namespace skipclass;
  // A closed pipe on standard output becomes a failed write, reported at the end, instead
  // of a silent death by signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::ios::sync_with_stdio(false);
  DiskFiles files(".");
  ProcessClock clock;
  const int status = runExperiment(files, std::cout, std::cerr, clock);
  pauseIfInteractive();
  return status;
}
