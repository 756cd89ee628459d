// RunFault: the one exception that ends a run on a fault of its inputs or outputs: an
// input that cannot be opened or read, a refused rule or trace value, an output that
// cannot be opened or written, a run too large for this process's memory.
//
// Its message names the file and, where one applies, the line and the token; it is made of
// whole lines: a thrower gives the text without its last line end and the constructor adds
// it, once. The one text without a line end, the experiment's console text for an input
// that cannot be opened, is made by unended(). The run writes what() on standard error as
// it stands and ends with status 1. It lives beside the rule record because every room
// that reads or writes a file throws it.
#pragma once

#include <stdexcept>
#include <string>

namespace skipclass {

class RunFault : public std::runtime_error {
 public:
  // `message`: one line, or several joined by "\n", without the last line end.
  explicit RunFault(const std::string& message) : std::runtime_error(message + '\n') {}
  // A fault whose text is written exactly as given, with no line end added.
  static RunFault unended(const std::string& text) { return RunFault(text, Unended{}); }

 private:
  struct Unended {};
  RunFault(const std::string& text, Unended) : std::runtime_error(text) {}
};

}  // namespace skipclass
