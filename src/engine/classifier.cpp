/*
 * Searches the index for each of a packet's five values under one match mode, then leaves the AND
 * of the sets found to the index.
 */
#include "engine/classifier.h"

namespace skipclass {

std::size_t intersect(const std::array<FieldHit, kFieldCount>& hits, std::size_t words) {
  std::array<const std::uint64_t*, 2 * kFieldCount> sets;
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    // Field 3, for example, fills slots 6 and 7.
    sets[2 * i] = hits[i].sets[0];
    sets[2 * i + 1] = hits[i].sets[1];
  }
  return firstCommonRule(sets, words);
}

std::size_t matchRule(Skip_List& skipList, const HeaderKeys& keys, MatchMode mode) {
  std::array<FieldHit, kFieldCount> hits;
  for (Field f : kFields) hits[fieldPos(f)] = skipList.lookup(f, keys[fieldPos(f)], mode);
  return skipList.intersect(hits);
}

}  // namespace skipclass
