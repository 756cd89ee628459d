// Rule: one half of a five-field packet-filter rule, as read from the rule file.
//
// A rule is held as two records at the same position of two parallel lists: the source
// half carries the source address, the source port range and the protocol; the
// destination half carries the destination address and the destination port range. A
// field that a half does not carry stays at its default and is read by nobody.
//
// Address ranges are closed intervals [lo, hi] of unsigned 32-bit addresses. Ports and
// the protocol are signed 32-bit as read; the index compares them as unsigned 32-bit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace skipclass {

// Rule capacity: the width of every rule set, so bit j of a set can name rule j.
inline constexpr int MaxRules = 485;

struct Rule {
  std::string prefix;    // first prefixLen address bits as '0'/'1', most significant first
  std::uint32_t lo = 0;  // lowest address covered by the prefix
  std::uint32_t hi = 0;  // highest address covered by the prefix
  std::int32_t prefixLen = 0;
  std::int32_t srcPortLo = 0;  // source half only
  std::int32_t srcPortHi = 0;  // source half only
  std::int32_t dstPortLo = 0;  // destination half only
  std::int32_t dstPortHi = 0;  // destination half only
  std::int32_t protocol = 0;   // source half only

  friend bool operator==(const Rule&, const Rule&) = default;
};

// Entry i of srcRules and entry i of dstRules together are rule i.
using RuleList = std::vector<Rule>;

}  // namespace skipclass
