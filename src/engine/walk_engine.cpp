#include "engine/walk_engine.h"

namespace skipclass {

std::size_t intersect(const std::array<FieldHit, kFieldCount>& hits, std::size_t words) {
  std::array<const std::uint64_t*, 2 * kFieldCount> sets;
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    sets[2 * i] = hits[i].sets[0];
    sets[2 * i + 1] = hits[i].sets[1];
  }
  return firstCommonRule(sets, words);
}

std::size_t matchRule(const Skip_List& skipList, const PacketKeys& keys, MatchMode mode,
                      PacketMoves* moves) {
  return matchRule(WalkView(skipList), keys, mode, moves);
}

std::uint64_t WalkEngine::classify(std::span<const PacketKeys> packets,
                                   std::span<RuleNumber> answers,
                                   std::span<PacketMoves> moves) const {
  checkBatchSizes("WalkEngine::classify", packets.size(), answers.size(), moves.size());
  const WalkView view(index_);
  std::uint64_t total = 0;
  PacketMoves each{};
  for (std::size_t i = 0; i < packets.size(); ++i) {
    answers[i] = ruleNumber(matchRule(view, packets[i], mode_, &each));
    for (std::uint32_t m : each) total += m;
    if (!moves.empty()) moves[i] = each;
  }
  return total;
}

}  // namespace skipclass
