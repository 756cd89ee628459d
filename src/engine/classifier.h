// Packet classification by five searches and an AND of the rule sets found.
//
// A packet matches rule j when j is the lowest position set in the rules of all five of its
// fields. Under exact matching a field's rules are those of the node whose key equals the
// packet's value (none when no key does: the index holds range end points only); under
// range matching a value between two keys takes the rules common to both neighbours.
//
// matchRule is the decision alone, without clock or output; the runs' measured form,
// which times each search, is driver/packet_classifier.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "index/rule_bits.h"
#include "index/skip_list.h"

namespace skipclass {

// The five header values of a packet, in field order.
using HeaderKeys = std::array<std::uint32_t, kFieldCount>;

// The first rule common to the five fields' hits (sets of `words` words), or RuleBits::npos.
std::size_t intersect(const std::array<FieldHit, kFieldCount>& hits, std::size_t words);

// The matching rule's position, or RuleBits::npos. Adds the searches' moves to the index's
// access counter, like any search.
std::size_t matchRule(Skip_List& skipList, const HeaderKeys& keys,
                      MatchMode mode = MatchMode::Exact);

}  // namespace skipclass
