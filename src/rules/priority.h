// Priority order of the rules: rules with a longer combined prefix length
// (source prefixLen + destination prefixLen) come first. The position a rule holds after
// sortRules is its number for the rest of the run (bit j of every rule set, "R" j in the
// results), so among the rules a packet matches, the one reported is the one whose two
// prefixes together are longest, and among equal lengths the one first in the rule file.
#pragma once

#include "rules/rule.h"

namespace skipclass {

// Reorders both lists into non-increasing combined prefix length. The sort is stable
// (equal keys keep their file order) and moves entry j of both lists together, so the
// two halves of a rule keep sharing one position. Only prefixLen is read; every record
// moves whole. The lists have equal length.
void sortRules(RuleList& srcRules, RuleList& dstRules);

}  // namespace skipclass
