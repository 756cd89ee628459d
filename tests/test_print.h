// How the tests' parameters of the program's own types read in test names and messages.
#pragma once

#include <ostream>

#include "index/field.h"

namespace skipclass {

inline void PrintTo(Field f, std::ostream* os) { *os << info(f).name; }

}  // namespace skipclass
