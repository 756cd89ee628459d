// Packet classification by five searches and an AND of the rule sets found.
//
// A packet matches rule j when j is the lowest position set in the rules of all five of its
// fields. Under exact matching a field's rules are those of the node whose key equals the
// packet's value (none when no key does: the index holds range end points only); under
// range matching a value between two keys takes the rules common to both neighbours.
//
// PacketClassifier is the measured form used by the runs: it times each search and the
// intersection with the injected clock and takes each search's forward moves from the
// index's access counter. Given a results stream it writes the packet's separators and
// result record there, the match record inside the intersection's timed window; without one
// it only measures. matchRule is the same decision without clock or output.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>

#include "platform/clock.h"
#include "report/output.h"
#include "report/run_statistics.h"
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

class PacketClassifier {
 public:
  // All are borrowed for the classifier's lifetime; `finalFile` may be null (measure only).
  PacketClassifier(Skip_List& index, MatchMode mode, Clock& clock, const TextWriter& writer,
                   std::ostream* finalFile)
      : index_(index), mode_(mode), clock_(clock), writer_(writer), finalFile_(finalFile) {}

  // Classifies the packet numbered `number` (1 for the first of the trace) and returns its
  // measurements; the index's access counter is 0 afterwards.
  PacketMeasure classify(std::uint64_t number, const HeaderKeys& keys);

  // The same decision timed by chained readings and writing nothing: one reading before
  // the first search, one after each search and one after the AND, so that each interval
  // is one search or the AND, and `packetTicks` (first to last reading) all of them.
  PacketMeasure measure(const HeaderKeys& keys, std::int64_t& packetTicks);

 private:
  Skip_List& index_;
  MatchMode mode_;
  Clock& clock_;
  const TextWriter& writer_;
  std::ostream* finalFile_;
};

}  // namespace skipclass
