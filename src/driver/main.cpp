// skipclass: measures packet classification by skip lists over a rule set and a trace.
//
// Without arguments it is the experiment: it reads "MyFilters.txt" and
// "MyFilters_trace.txt" from the working directory and writes its reports there. With any
// option it is a research run (see --help). Exit status: 0 a complete run, 1 bad input or a
// failed write (the message is on standard error), 2 a usage fault, 3 a research run whose
// --verify found a disagreement; a research run ended by SIGINT, SIGTERM or SIGHUP removes
// its temporary files and ends by that signal.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <exception>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "driver/options.h"
#include "driver/program_heap.h"
#include "driver/run.h"
#include "platform/clock.h"
#include "platform/file_store.h"
#include "platform/pause.h"
#include "platform/temporary_files.h"
#include "report/metrics.h"
#include "report/output.h"

namespace {

// `stdoutClosed`: the process was started without standard output, which is /dev/null now.
int runFromCommandLine(int argc, char** argv, bool stdoutClosed) {
  using namespace skipclass;
  // A closed pipe, or a file grown past the size limit, becomes a failed write, reported
  // with its file, instead of a silent death by signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  std::ios::sync_with_stdio(false);

  const TextWriter writer(false);
  CommandLine line;
  try {
    line = parseCommandLine(argc, argv);
    if (line.help) {
      std::cout << line.usage << std::flush;
      return std::cout ? kStatusOk : kStatusBadInput;
    }
    if (line.version) {
      writer.version(std::cout, buildInfo());
      std::cout << std::flush;
      return std::cout ? kStatusOk : kStatusBadInput;
    }
    if (argc > 1) {
      checkInputNames(line.config);
      checkOutputNames(line.config);
    }
  } catch (const UsageError& e) {
    writer.usageFault(std::cerr, e.what(), e.usage());
    return kStatusUsage;
  }

  ProcessClock process;
  if (argc <= 1) {
    // The experiment empties its reports as it opens them: one that is a name of an input
    // would empty the input.
    if (const auto clash = outputNamingAnInput(line.config)) {
      writer.reportIsInput(std::cerr, clash->first, clash->second);
      return kStatusBadInput;
    }
    DiskFiles files(".");
    const int status = runExperiment(files, std::cout, std::cerr, process);
    pauseIfInteractive();
    return status;
  }

  RunConfig& config = line.config;
  // Under --quiet a terminal on standard error shows how far the run has come.
  config.progress = !config.consoleDetail && isatty(STDERR_FILENO) != 0;
  std::error_code error;
  std::filesystem::create_directories(config.outDir, error);
  if (error || !std::filesystem::is_directory(config.outDir)) {
    writer.outputFolderFault(std::cerr, config.outDir, error ? error.message() : std::string());
    return kStatusBadInput;
  }
  temporary_files::removeOnSignals();
  // An output on standard output has it to itself; the console goes to standard error.
  const std::vector<std::string> outputs = outputPaths(config);
  // (Not when standard output was closed: /dev/null named as an output is then no reason to
  // move the console onto standard error.)
  const bool outputOnStdout =
      !stdoutClosed && std::any_of(outputs.begin(), outputs.end(), namesStandardOutput);
  std::ostream& console = outputOnStdout ? std::cerr : std::cout;
  DiskFiles files(".", config.outDir);
  MonotonicClock monotonic;
  CycleClock cycles;
  return runConfigured(config, files, console, std::cerr, Clocks{process, monotonic, cycles, &programHeap()});
}

}  // namespace

// Standard input, output and error that the process was started without (`>&-`, `2>&-`,
// some schedulers) are opened on /dev/null before anything else: otherwise the first file
// the run opens takes descriptor 1 or 2, and the console text lands inside a report. What
// such a run would have shown is lost, as the closed stream means; its status still tells.
namespace {

// Returns whether standard output was closed.
bool openClosedStandardDescriptors() {
  bool stdoutClosed = false;
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    stdoutClosed = stdoutClosed || fd == STDOUT_FILENO;
    // The lowest free descriptor, so this one: those below it are open by now.
    const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
  return stdoutClosed;
}

}  // namespace

int main(int argc, char** argv) {
  const bool stdoutClosed = openClosedStandardDescriptors();
  const skipclass::TextWriter writer(false);
  try {
    return runFromCommandLine(argc, argv, stdoutClosed);
  } catch (const std::exception& e) {
    writer.programFault(std::cerr, e.what());
  } catch (...) {
    writer.programFault(std::cerr, nullptr);
  }
  return skipclass::kStatusBadInput;
}
