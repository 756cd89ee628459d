// The readers' name for RunFault (rules/run_fault.h): a rule file or trace that cannot be
// read, a refused rule or a bad trace value.
#pragma once

#include "rules/run_fault.h"

namespace skipclass {

using InputError = RunFault;

}  // namespace skipclass
