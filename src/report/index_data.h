// The index as data, and searches told step by step: the texts of --dump-index and
// --explain.
//
// The driver gathers what the index holds (IndexNodes: every list's nodes in key order) and
// what a packet's searches did (one a field) (PacketExplanation, from Skip_List::trace); these
// functions only word it and draw it. Levels are numbered as the lists number them: level 0
// links every node, a node of level L stands on levels 0 to L-1, and a search walks from
// level startLevel-1 down to 0.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "index/skip_list.h"
#include "rules/rule.h"

namespace skipclass {

// One field's list: its nodes in increasing key order, each with its level and the number
// of rules in its set, the cap on a node's level and the level its searches start on.
struct ListNodes {
  int maxLevel = 15;
  int startLevel = 1;
  std::vector<std::uint32_t> keys;
  std::vector<int> levels;
  std::vector<std::size_t> rules;
};
// The index's lists, one a field of the index (the field table's first rows), in field order.
using IndexNodes = std::vector<ListNodes>;

// --dump-index: the header "field,key,level,rules,max_level", then one line a node, the
// fields in field order and each field's nodes in increasing key order; max_level is the
// list's cap, the same on each of its lines.
void writeIndexDump(std::ostream& out, const IndexNodes& nodes);

// One field of a packet: the value searched for, the search (its steps, the one or two
// nodes taken, the hit), the rules of those nodes' sets and of the AND of the two.
struct FieldExplanation {
  std::uint32_t value = 0;
  FieldTrace trace;
  std::array<std::size_t, 2> nodeRules{};
  std::size_t rules = 0;
};

// One packet: its number (from 1), its fields, the loads of the AND of their sets (two a
// field: its 64-bit words and block numbers), how many rules all fields share, and the rule found (its position in the rule
// file, or kNoRule).
struct PacketExplanation {
  std::uint64_t number = 0;
  std::vector<FieldExplanation> fields;  // one a field of the index, in field order
  RuleSets::AndReads andReads;
  std::size_t commonRules = 0;
  RuleNumber rule = kNoRule;
};

// The nodes a search read, the keys it compared: one for each move and one for each level it
// ended on a data node (a level that ends on the end sentinel compares no key: the sentinel
// is known by identity).
std::size_t nodesRead(const FieldSkipList::SearchTrace& trace);

// --explain on the console: for each packet its values, then per field every step (level,
// key looked at, move or drop), the moves and nodes read, the nodes taken and their
// rules; then the AND (`sets` names the sets' form) and the rule found.
void writeExplanation(std::ostream& out, const PacketExplanation& packet, const IndexNodes& nodes,
                      MatchMode mode, const std::string& sets);

// --explain's drawing: one SVG document, a panel a field for each packet, one under another.
// Each panel draws the nodes of one list around the searched value (the nodes the search
// looked at and those next to the value, runs of nodes left out shown as a count) as towers
// of their levels, the value as a line, and the search's path from the head down to level 0.
std::string explanationSvg(const std::vector<PacketExplanation>& packets, const IndexNodes& nodes);

}  // namespace skipclass
