// RunOutputs: the output streams of a run, opened at its start and closed at its end.
//
// The four report files are opened in their fixed order, then the results file; an output
// that is off (--no-reports, no --results) is a stream that takes every byte and keeps
// none, so that the phases write without asking. A metrics CSV of another header is refused
// here, before any work is done (its row is appended at the end of the run, by FileStore's
// appendRow, which checks the header again under the file's lock).
#pragma once

#include <array>
#include <memory>
#include <ostream>
#include <streambuf>

#include "driver/run_context.h"

namespace skipclass {

// A stream that takes every byte and keeps none: the place of an output that is off, and of
// the experiment's console texts that a research run does not show.
class DiscardStream final : public std::ostream {
 public:
  DiscardStream() : std::ostream(nullptr) { rdbuf(&buffer_); }

 private:
  class DiscardBuffer final : public std::streambuf {
   protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
  };
  DiscardBuffer buffer_;
};

class RunOutputs {
 public:
  // The report files in their order of opening, then the research outputs.
  enum Output { kTime, kSearch, kFinal, kMem, kResults, kOutputCount };

  // Outputs that are all off: the place of the reports for work that writes none (the
  // further level seeds of --seeds).
  static RunOutputs discarding();

  std::ostream& time() { return *streams_[kTime]; }
  std::ostream& search() { return *streams_[kSearch]; }
  std::ostream& finalFile() { return *streams_[kFinal]; }
  std::ostream& mem() { return *streams_[kMem]; }
  std::ostream& results() { return *streams_[kResults]; }

  // Closes "finallmaching.txt" as soon as its last record is written; its failure is told
  // with the others' by close().
  void closeFinal();
  // Closes every other output; throws RunFault naming each that was not written whole.
  void close(const RunContext& run);

 private:
  friend RunOutputs openOutputs(const RunContext& run);

  std::array<std::unique_ptr<std::ostream>, kOutputCount> streams_;
  std::array<bool, kOutputCount> failed_{};
};

// Before an output is opened: says on the progress line when it is a FIFO, whose opening
// waits until a process reads it.
void waitForReaderShown(const RunContext& run, const std::string& name);
// After outputs are opened: a warning for each temporary of theirs left by an earlier process.
void warnStaleTemporaries(const RunContext& run);

// Opens the outputs, checks the metrics CSV and writes "start" on the experiment's console. Throws
// RunFault for an output that cannot be opened and a CSV that cannot be read or holds
// other figures.
RunOutputs openOutputs(const RunContext& run);

}  // namespace skipclass
