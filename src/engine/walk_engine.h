// The walk: packet classification by the index's own searches, one packet and one field at
// a time, and the AND of the rule sets they find.
//
// A packet matches rule j when j is the lowest position set in the rules of all the index's
// fields (five for IPv4, eleven for IPv6). Under exact matching a field's rules are those of the node whose key equals the
// packet's value (none when no key does: the index holds range end points only); under
// range matching a value between two keys takes the rules common to both neighbours.
//
// matchRule is the decision for one packet; WalkEngine serves the Engine interface with
// it. Both only read the index. The runs' measured form, which times each search, is
// driver/packet_classifier.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "engine/engine.h"
#include "index/rule_bits.h"
#include "index/skip_list.h"
#include "rules/rule.h"

namespace skipclass {

// The matching rule's position, or RuleBits::npos, over a view of the index taken beforehand
// (made inside the engines' loops: Clang would otherwise call it once a packet), for an index
// of N fields (the view's count). When `moves` is given, it gets the forward moves of each of
// the index's searches (0 for the fields it lacks).
template <std::size_t N>
[[gnu::always_inline]] inline std::size_t matchRuleOf(const WalkView& view, const PacketKeys& keys,
                                                     MatchMode mode, PacketMoves* moves) {
  // The hits made in place: an array of them default-made first and then assigned is 40
  // bytes zeroed a field, as long as a search; the fields beyond N are left found by none.
  std::array<FieldHit, kFieldCount> hits = [&]<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<FieldHit, kFieldCount>{view.lookup(kFields[I], keys[I], mode)...};
  }(std::make_index_sequence<N>{});
  if (moves != nullptr) {
    for (std::size_t i = 0; i < N; ++i) (*moves)[i] = static_cast<std::uint32_t>(hits[i].moves);
  }
  return view.template intersectOf<N>(hits);
}
[[gnu::always_inline]] inline std::size_t matchRule(const WalkView& view, const PacketKeys& keys,
                                                   MatchMode mode, PacketMoves* moves) {
  return view.fieldCount() == kIpv4FieldCount
             ? matchRuleOf<kIpv4FieldCount>(view, keys, mode, moves)
             : matchRuleOf<kIpv6FieldCount>(view, keys, mode, moves);
}

class WalkEngine final : public Engine {
 public:
  // The index is borrowed for the engine's lifetime.
  WalkEngine(const Skip_List& index, MatchMode mode) : index_(index), mode_(mode) {}

  std::uint64_t classify(std::span<const PacketKeys> packets, std::span<RuleNumber> answers,
                         std::span<PacketMoves> moves = {}) const override;
  EngineKind kind() const override { return EngineKind::Walk; }

 private:
  const Skip_List& index_;
  MatchMode mode_;
};

}  // namespace skipclass
