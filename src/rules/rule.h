// Rule: one packet-filter rule, as read from the rule file.
//
// The header fields are the rows of the field table (field.h), in field order; every part
// of the program that treats them alike walks kFields. A rule is the closed range of values
// it covers in each field, plus what the priority order and the reports need: its position
// in the file and its two prefix lengths.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "rules/field.h"

namespace skipclass {

// Rule capacity of the experiment: the width of every rule set, so bit j of a set can
// name rule j. Research runs size their sets to the rules read.
inline constexpr int MaxRules = 485;

struct Rule {
  // What the rule covers in each field, in field order. Ports and protocols are read as
  // signed 32-bit numbers and covered as their unsigned 32-bit values.
  std::array<KeyRange, kFieldCount> field{};
  std::int32_t srcPrefixLen = 0;
  std::int32_t dstPrefixLen = 0;
  std::size_t filePosition = 0;  // 0-based position in the rule file

  const KeyRange& range(Field f) const { return field[fieldPos(f)]; }
  friend bool operator==(const Rule&, const Rule&) = default;
};

// Where a rule keeps the prefix length of address field f (the priority order reads them),
// or null for a field that has none.
inline std::int32_t* prefixLength(Rule& rule, Field f) {
  if (f == Field::SrcIp) return &rule.srcPrefixLen;
  if (f == Field::DstIp) return &rule.dstPrefixLen;
  return nullptr;
}

// The rules of a run; entry j is rule j of the rule sets (bit j).
using RuleList = std::vector<Rule>;

// The header values of a packet, in field order: the form every packet takes from the
// trace on, the engines' input.
using PacketKeys = std::array<std::uint32_t, kFieldCount>;

// A rule's number in the run's priority order (bit j of the rule sets, "R" j in the
// reports), as the engines answer; kNoRule for a packet that matches none. The writer
// alone turns kNoRule into text.
using RuleNumber = std::uint32_t;
inline constexpr RuleNumber kNoRule = 0xFFFFFFFFU;

// The one pair of conversions of "no rule": a rule-set position as the intersections give
// it (size_t(-1), RuleBits::npos, for none) into a RuleNumber, and a RuleNumber into the
// rule's 0-based position in the rule file (kNoRule stays kNoRule).
constexpr RuleNumber ruleNumber(std::size_t position) {
  return position == static_cast<std::size_t>(-1) ? kNoRule : static_cast<RuleNumber>(position);
}
inline RuleNumber filePositionOf(const RuleList& rules, RuleNumber rule) {
  return rule == kNoRule ? kNoRule : static_cast<RuleNumber>(rules[rule].filePosition);
}

// The distinct end points of the rules' ranges in field f, in increasing order: the keys of
// that field's list once the rules are indexed.
inline std::vector<std::uint32_t> endPoints(const RuleList& rules, Field f) {
  std::vector<std::uint32_t> points;
  points.reserve(2 * rules.size());
  for (const Rule& r : rules) {
    points.push_back(r.range(f).lo);
    points.push_back(r.range(f).hi);
  }
  std::sort(points.begin(), points.end());
  points.erase(std::unique(points.begin(), points.end()), points.end());
  return points;
}

}  // namespace skipclass
