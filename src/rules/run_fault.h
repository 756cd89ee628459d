// RunFault: the one exception that ends a run on a fault of its inputs or outputs: an
// input that cannot be opened or read, a refused rule or trace value, an output that
// cannot be opened or written, a run too large for this process's memory.
//
// Its message is complete and printable as it stands (in complete lines, except the
// experiment's console text for an input that cannot be opened, which has no line end): it
// names the file and, where one applies, the line and the token. The run writes it on
// standard error and ends with status 1. It lives beside the rule record because every
// room that reads or writes a file throws it.
#pragma once

#include <stdexcept>
#include <string>

namespace skipclass {

class RunFault : public std::runtime_error {
 public:
  explicit RunFault(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace skipclass
