// InputError: the one exception type for bad input (an input file that cannot be opened
// or read, a refused rule, a bad trace value, a report file that cannot be written).
// Its message is complete and printable as it stands: it names the file and, where one
// applies, the line and the token. main prints it on standard error and exits with 1.
#pragma once

#include <stdexcept>
#include <string>

namespace skipclass {

class InputError : public std::runtime_error {
 public:
  explicit InputError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace skipclass
