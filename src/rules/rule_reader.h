// Rule file reader: the rule set of a run, read once at start-up.
//
// A rule file is a sequence of tokens separated by any white space (blanks, tabs, line
// ends of either kind, blank lines); line ends carry no meaning, so a rule may span lines
// and a line may hold several rules. Every rule is ten tokens:
//   1 source address, 2 destination address   @10.1.0.0/16  192.168.1.0/24
//   3 source port low, 4 separator, 5 high     0 : 65535
//   6 destination port low, 7 separator, 8 high
//   9 protocol value/mask                      0x06/0xFF
//   10 any token, ignored
// The separators and token 10 are not checked; every other token is, and a rule that
// breaks the format refuses the whole file. Line numbers in messages count from 1.
#pragma once

#include <istream>
#include <ostream>
#include <string_view>

#include "rules/rule.h"

namespace skipclass {

// Reads every rule of `ruleFile` into the two lists (which must be empty), computes the
// address ranges, writes "Reading Rules ...\n" to `console`, then sorts into priority order.
// Throws InputError (message naming the file `fileName`, the rule number (1-based, file
// order), the line the rule starts on, the token and what is wrong, ending in "\n") for a
// malformed rule or for more than MaxRules rules; nothing is written to console then.
void loadRules(std::istream& ruleFile, std::ostream& console, RuleList& srcRules,
               RuleList& dstRules, std::string_view fileName = "MyFilters.txt");

}  // namespace skipclass
