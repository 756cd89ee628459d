// Priority order of the rules. The position a rule holds after ordering is its number for
// the rest of the run (bit j of every rule set, "R" j in the results), so the rule a packet
// gets is the first of the rules it matches in that order.
//   Length  the experiment's: a longer combined prefix length (source plus destination)
//           first; equal lengths keep their file order.
//   File    ClassBench's: the order of the rule file, so the first matching rule of the
//           file wins.
#pragma once

#include "rules/rule.h"

namespace skipclass {

enum class RuleOrder { File, Length };

// Reorders the rules into non-increasing combined prefix length. The sort is stable, so
// equal keys keep their file order; only the prefix lengths are read.
void sortRules(RuleList& rules);

}  // namespace skipclass
