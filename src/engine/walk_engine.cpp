/*
 * Classifies a batch one packet at a time through matchRuleOf, with the field count fixed at
 * compile time, and sums the forward moves of the searches.
 */
#include "engine/walk_engine.h"

namespace skipclass {

namespace {

// Every packet by the walk of an index of N fields.
template <std::size_t N>
std::uint64_t classifyOf(const WalkView& view, MatchMode mode, std::span<const PacketKeys> packets,
                         std::span<RuleNumber> answers, std::span<PacketMoves> moves) {
  std::uint64_t total = 0;
  // Reused for every packet: matchRuleOf writes the first N entries, and the rest keep the zeros
  // set here.
  PacketMoves each{};
  for (std::size_t i = 0; i < packets.size(); ++i) {
    answers[i] = ruleNumber(matchRuleOf<N>(view, packets[i], mode, &each));
    for (std::size_t f = 0; f < N; ++f) total += each[f];
    if (!moves.empty()) moves[i] = each;
  }
  return total;
}

}  // namespace

std::uint64_t WalkEngine::classify(std::span<const PacketKeys> packets,
                                   std::span<RuleNumber> answers,
                                   std::span<PacketMoves> moves) const {
  checkBatchSizes("WalkEngine::classify", packets.size(), answers.size(), moves.size());
  // One view serves the whole batch, and its field count picks the instantiation; any count but
  // the IPv4 one runs as IPv6.
  const WalkView view(index_);
  return view.fieldCount() == kIpv4FieldCount
             ? classifyOf<kIpv4FieldCount>(view, mode_, packets, answers, moves)
             : classifyOf<kIpv6FieldCount>(view, mode_, packets, answers, moves);
}

}  // namespace skipclass
