/*
 * Wraps the program's own reader, tally, set intersection and walk in free functions that keep no
 * state between calls; the index size is instead worked out here by arithmetic.
 */
#include "support/shortcuts.h"

#include "engine/walk_engine.h"
#include "index/rule_bits.h"
#include "input/trace_reader.h"

namespace skipclass {

std::vector<packetHeaderbystamp> readTrace(std::istream& traceFile, std::string_view fileName,
                                           std::optional<std::uintmax_t> sizeHint) {
  return readTraceFile(traceFile, fileName, TraceForm::Tokens, sizeHint).packets;
}

UpdateMetrics updateMetricsOf(const std::vector<UpdateRecord>& records, std::uint64_t wideNodes) {
  UpdateTally tally;
  tally.reserve(records.size());
  for (const UpdateRecord& r : records) tally.add(r);
  return tally.metrics(wideNodes);
}

std::size_t intersect(const std::array<FieldHit, kFieldCount>& hits, std::size_t words) {
  std::array<const std::uint64_t*, 2 * kIpv4FieldCount> sets;
  // Each field fills two neighbouring slots, so field 4 lands in slots 8 and 9; entries of `hits`
  // past the IPv4 fields are not read.
  for (std::size_t i = 0; i < kIpv4FieldCount; ++i) {
    sets[2 * i] = hits[i].sets[0];
    sets[2 * i + 1] = hits[i].sets[1];
  }
  return firstCommonRule(sets, words);
}

std::size_t matchRule(const Skip_List& skipList, const PacketKeys& keys, MatchMode mode,
                      PacketMoves* moves) {
  return matchRule(WalkView(skipList), keys, mode, moves);
}

std::uint64_t indexBytesEstimate(const RuleList& rules, std::size_t positions) {
  // Rounds the set up to whole 64-bit words: 65 positions take 2 words, 16 bytes.
  const std::uint64_t perNode = sizeof(Skip_Node) + (positions + 63) / 64 * 8;
  // Two per field.
  std::uint64_t nodes = 2 * kIpv4FieldCount;  // the sentinels
  for (Field f : kIpv4Fields) nodes += endPoints(rules, f).size();
  return nodes * perNode;
}

}  // namespace skipclass
