// Levels trained on where a trace's searches end: a node that many searches stop on stands
// taller, so that they reach it in fewer moves.
//
// A search for v stops on the last node of its list whose key is below v (FieldSkipList's
// Place::below; the head when no key is below v) and makes one forward move onto every node
// it visits, that last one included. It reaches a node of level h by moves on levels h and
// above only, so the taller the node it stops on, the fewer moves it makes on the way.
//
// The rule, weight-balanced at p = 1/k (k a whole number, 2 or more), one list at a time:
//   1. Key i (i = 1..n in increasing order) weighs w_i = h_i * n + H, for h_i the training
//      searches that stop on its node and H = h_1 + ... + h_n (searches that stop on the head
//      are not counted): half of the weight is the trace's, spread as its searches ended, half
//      is spread evenly over the keys. Without any search counted every key weighs 1.
//   2. Laid end to end the weights cover (0, W]; key i owns (C_{i-1}, C_i], C_i = w_1 + ... +
//      w_i. With the unit u = W / n (the weight of each key when all are searched alike), key i
//      gets one level more for each power k^l (l >= 1) such that its span holds a multiple
//      of u * k^l: its level is 1 + the largest such l (1 when none), up to the cap.
// Searched alike (every h_i equal, or none counted), key i's span ends at i * u and the rule is
// the perfect list's: one level more for each power of k dividing i.
//
// Why weight-balanced and not the hottest keys simply handed the perfect list's tallest
// levels: each of a level's runs stays short wherever the weight lies. Between two nodes whose
// spans hold consecutive multiples of u * k^l there are at most k - 1 nodes of level l (each
// holds its own multiple of u * k^(l-1)), and on level 1 at most 2k - 1 (each key weighs at
// least u / 2); a list has at most n / k^l nodes above level l, as the perfect one. Ranks alone
// would leave the keys between hot ones on level 1, a run a search into them crosses whole.
//
// What it gives, by those bounds: a key that a share f of the training searches stopped on
// spans at least (n f + 1) / 2 units and so stands about log_k(n f / 2) levels up; a search
// stopping on it makes about (k - 1)(log_k(1 / f) + 2) moves at most, against about
// (k - 1) log_k(n) for every key of the perfect list. Over a trace whose searches end as the
// training's did the mean is then about (k - 1) times the entropy (base k) of where they end,
// plus a level; a key no training search stopped on spans u / 2 and costs at most about one
// level (k - 1 moves) more than in the perfect list.
//
// Deterministic: the levels depend only on the rules' keys and the training trace's packets.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "rules/field.h"
#include "rules/rule.h"

namespace skipclass {

// The levels of the rule above for one list's keys in increasing order, from the training
// searches that stopped on each (hits[i] for the i-th key), at p = 1/k, uncapped (at most
// 1 + log_k of the key count). REQUIRES: k >= 2.
std::vector<std::uint8_t> weightBalancedLevels(std::span<const std::uint64_t> hits,
                                               std::uint32_t k);

// Each field's keys (the rules' end points, as the index's lists hold them) with the training
// searches that stopped on each and the level the rule gives it.
class TrainedLevels {
 public:
  // Trains the first `fields` fields of the field table on `training`, the searches of each
  // packet's value in each field; p = 1/k. REQUIRES: k >= 2, 1 <= fields <= kFieldCount.
  TrainedLevels(const RuleList& rules, std::span<const PacketKeys> training, std::size_t fields,
                std::uint32_t k);

  // The trained level of `key` in field f (uncapped), or 0 for a key that is not one of the
  // rules' keys there.
  int levelOf(Field f, std::uint32_t key) const;
  // The training searches that stopped on the node of `key` in field f (0 for another key).
  std::uint64_t hitsOf(Field f, std::uint32_t key) const;
  // The training packets, each searched once in every field.
  std::uint64_t packets() const { return packets_; }
  std::uint32_t k() const { return k_; }

  // An upper bound on the bytes the levels of `keys` keys over `fields` fields hold (the heap's
  // blocks included), for the memory estimate before building.
  static std::uint64_t bytesFor(std::uint64_t keys, std::size_t fields);

 private:
  struct List {
    std::vector<std::uint32_t> keys;
    std::vector<std::uint64_t> hits;
    std::vector<std::uint8_t> levels;
  };
  // The place of `key` among field f's keys, or -1.
  std::ptrdiff_t placeOf(Field f, std::uint32_t key) const;

  std::array<List, kFieldCount> lists_;
  std::uint64_t packets_ = 0;
  std::uint32_t k_;
};

}  // namespace skipclass
