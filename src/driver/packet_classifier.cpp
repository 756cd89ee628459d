/*
 * Both methods take one packet through a lookup in each field the index holds, intersect the hits
 * and turn the result into a rule number; they differ in where the clock is read. classify reads
 * it in a separate pair around each step, so bookkeeping between steps is not timed, while measure
 * shares each reading between neighbouring steps. Neither changes the index or keeps anything from
 * one packet to the next.
 */
#include "driver/packet_classifier.h"

namespace skipclass {

PacketMeasure PacketClassifier::classify(std::uint64_t number, const PacketKeys& keys) {
  PacketMeasure measure;
  std::array<FieldHit, kFieldCount> hits;
  for (Field f : index_.fields()) {
    const std::size_t i = fieldPos(f);
    const std::int64_t start = clock_.now();
    hits[i] = view_.lookup(f, keys[i], mode_);
    const std::int64_t stop = clock_.now();
    measure.fieldAccess[i] = hits[i].moves;
    measure.fieldTime[i] = clock_.elapsedMs(start, stop);
    measure.found[i] = hits[i].found;
  }
  // Written after the loop because the separators depend on the found flags of all the fields
  // searched, and before the next clock reading so that the intersection's time excludes them.
  if (finalFile_ != nullptr) writer_.finalSeparators(*finalFile_, measure.foundBits());

  // A field without a node contributes the empty set, which empties the AND. A match's
  // record is written inside the intersection's timed window, the record of no match after.
  const std::int64_t start = clock_.now();
  measure.rule = ruleNumber(view_.intersect(hits));
  if (measure.rule != kNoRule && finalFile_ != nullptr) {
    writer_.finalResult(*finalFile_, number, measure.rule);
  }
  const std::int64_t stop = clock_.now();
  measure.intersectionTime = clock_.elapsedMs(start, stop);

  if (measure.rule == kNoRule && finalFile_ != nullptr) {
    writer_.finalResult(*finalFile_, number, kNoRule);
  }
  return measure;
}

PacketMeasure PacketClassifier::measure(const PacketKeys& keys, std::int64_t& packetTicks,
                                        Skip_List::PacketReads* reads) {
  PacketMeasure m;
  std::array<FieldHit, kFieldCount> hits;
  const std::int64_t first = clock_.now();
  std::int64_t last = first;
  for (Field f : index_.fields()) {
    const std::size_t i = fieldPos(f);
    hits[i] = view_.lookup(f, keys[i], mode_);
    const std::int64_t now = clock_.now();
    m.fieldAccess[i] = hits[i].moves;
    m.fieldTime[i] = clock_.elapsedMs(last, now);
    m.found[i] = hits[i].found;
    // The end of one search is the start of the next, so storing these figures counts towards the
    // following interval. Readings of 100, 130 and 170 give intervals of 30 and 40, with no gap.
    last = now;
  }
  m.rule = ruleNumber(view_.intersect(hits));
  const std::int64_t end = clock_.now();
  m.intersectionTime = clock_.elapsedMs(last, end);
  // Kept in the clock's raw ticks, unlike the converted times above.
  packetTicks = end - first;
  if (reads != nullptr) *reads = index_.reads(keys, mode_);
  return m;
}

}  // namespace skipclass
