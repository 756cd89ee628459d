#include "engine/walk_engine.h"

namespace skipclass {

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
