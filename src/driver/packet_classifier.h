// PacketClassifier: the measured form of the walk that the runs use.
//
// It classifies a packet by the five searches and the AND of matchRule, timing each search
// and the intersection with the injected clock and taking each search's forward moves from
// the search itself. Given a results stream it writes the packet's separators and
// result record there, the match record inside the intersection's timed window; without one
// it only measures.
#pragma once

#include <cstdint>
#include <ostream>

#include "engine/walk_engine.h"
#include "index/skip_list.h"
#include "platform/clock.h"
#include "report/output.h"
#include "report/run_statistics.h"

namespace skipclass {

class PacketClassifier {
 public:
  // All are borrowed for the classifier's lifetime; `finalFile` may be null (measure only).
  PacketClassifier(const Skip_List& index, MatchMode mode, Clock& clock, const TextWriter& writer,
                   std::ostream* finalFile)
      : index_(index),
        view_(index),
        mode_(mode),
        clock_(clock),
        writer_(writer),
        finalFile_(finalFile) {}

  // Classifies the packet numbered `number` (1 for the first of the trace) and returns its
  // measurements.
  PacketMeasure classify(std::uint64_t number, const PacketKeys& keys);

  // The same decision timed by chained readings and writing nothing: one reading before
  // the first search, one after each search and one after the AND, so that each interval
  // is one search or the AND, and `packetTicks` (first to last reading) all of them. With
  // `reads`, the lookup is made once more after the last reading, to count what it reads
  // (Skip_List::reads) into *reads.
  PacketMeasure measure(const PacketKeys& keys, std::int64_t& packetTicks,
                        Skip_List::PacketReads* reads = nullptr);

 private:
  const Skip_List& index_;
  WalkView view_;  // the index does not change while a classifier classifies
  MatchMode mode_;
  Clock& clock_;
  const TextWriter& writer_;
  std::ostream* finalFile_;
};

}  // namespace skipclass
