// Packet classification by five exact-key searches and an AND of the rule sets found.
//
// A packet matches rule j when each of its five header values is the key of a node in its
// field's list and j is the lowest position set in all five nodes' rule sets. A value that
// is not a key of its list matches nothing, even inside some rule's range: the index holds
// range end points only.
//
// PacketClassifier is the measured form used by the run: it times each search and the
// intersection with the injected clock, takes each search's forward moves from the
// index's access counter, and writes the packet's separators and result record to
// "finallmaching.txt". matchRule is the same decision without clock or output.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>

#include "classify/clock.h"
#include "classify/run_statistics.h"
#include "index/field.h"
#include "index/rule_bits.h"
#include "index/skip_list.h"

namespace skipclass {

// The five header values of a packet, in field order.
using HeaderKeys = std::array<std::uint32_t, kFieldCount>;

// The matching rule's position, or RuleBits::npos. Adds the searches' moves to the
// index's access counter, like any search.
std::size_t matchRule(Skip_List& skipList, const HeaderKeys& keys);

class PacketClassifier {
 public:
  // All three are borrowed for the classifier's lifetime.
  PacketClassifier(Skip_List& index, std::ostream& finalFile, Clock& clock)
      : index_(index), finalFile_(finalFile), clock_(clock) {}

  // Classifies the packet numbered `number` (1 for the first of the trace): searches,
  // separators, result record. Returns its measurements; the index's access counter is 0
  // afterwards.
  PacketMeasure classify(std::uint64_t number, const HeaderKeys& keys);

 private:
  Skip_List& index_;
  std::ostream& finalFile_;
  Clock& clock_;
};

}  // namespace skipclass
