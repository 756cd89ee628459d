// ProgressLine: how far a run has come, on one terminal line rewritten in place, that never
// shares a line with anything else the run writes.
//
// A step is written as "\rskipclass: STEP" and the rest of the line cleared. While a step is
// shown, the first byte written through errors() clears the line before it goes out, so a
// warning or a fault starts at the left edge. The console is held in memory while the line
// is on and written out by finish(), after the line is cleared: a terminal that shows both
// streams never gets the console's bytes in the middle of a step, whenever its buffer would
// have been flushed. Off (standard error is no terminal), every call passes straight through
// and show() writes nothing.
//
// The streams are borrowed for the object's lifetime; finish() is also called by the
// destructor, so a run that throws still ends with the line cleared and the console out.
#pragma once

#include <ostream>
#include <streambuf>
#include <string>

#include "report/output.h"

namespace skipclass {

class ProgressLine {
 public:
  ProgressLine(std::ostream& console, std::ostream& errors, bool on);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // The run's console and error stream, the same objects for the object's lifetime.
  std::ostream& console() { return on_ ? holdingConsole_ : console_; }
  std::ostream& errors() { return on_ ? clearingErrors_ : errors_; }

  // Shows `step` in place of the one shown, if any (nothing once finished).
  void show(const std::string& step);
  // Clears a shown step and writes out the console held so far; later console bytes go
  // straight through.
  void finish();

 private:
  // Holds the console's bytes until finish(), then passes them through.
  class HoldingBuffer final : public std::streambuf {
   public:
    explicit HoldingBuffer(ProgressLine& line) : line_(line) {}

   protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

   private:
    ProgressLine& line_;
  };

  // Passes every byte to the error stream, clearing a shown step first.
  class ClearingBuffer final : public std::streambuf {
   public:
    explicit ClearingBuffer(ProgressLine& line) : line_(line) {}

   protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

   private:
    ProgressLine& line_;
  };

  void clear();

  std::ostream& console_;
  std::ostream& errors_;
  const bool on_;
  bool finished_ = false;
  bool shown_ = false;
  TextWriter writer_{false};
  std::string held_;
  HoldingBuffer holding_{*this};
  ClearingBuffer clearing_{*this};
  std::ostream holdingConsole_{&holding_};
  std::ostream clearingErrors_{&clearing_};
};

}  // namespace skipclass
