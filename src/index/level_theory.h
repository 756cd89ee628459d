// What the theory of skip lists expects of the counted moves, for random levels.
//
// A search for key k makes one forward move onto each node it visits, and it visits exactly
// the nodes y below k whose level is at least every level of the nodes between y and k
// (read backwards from k's predecessor, each such node is where the path climbs or runs
// left; a node lower than one after it is passed over on a higher level). With levels drawn
// independently, L with P(L >= l) = q^(l-1) up to the cap, the node d places before the
// predecessor is visited with probability
//   r(d) = sum over l of P(L = l) * P(L <= l)^d,
// and a search that ends after the j-th node of the list (j nodes below k) expects
// E(j) = r(0) + ... + r(j - 1) forward moves: about (1 - q) / q moves a level over
// log base 1/q of j levels. MoveExpectation tabulates E for a list of n nodes.
//
// The textbook bound (Pugh, "Skip Lists: A Probabilistic Alternative to Balanced Trees",
// CACM 33(6), 1990, section "Analysis of expected search cost"): a search in a list of n
// nodes expects at most L(n) / p + 1 / (1 - p) steps, L(n) = log base 1/p of n; of them at
// most (L(n) - 1)(1 - p) / p + 1 / p are forward moves (the moves while climbing to level
// L(n), then at most the expected 1/p nodes of level L(n) or more). pughForwardBound gives
// that part.
//
// q is the probability the draws give a further level (ceil(32767 p) / 32768, promotionOf).
#pragma once

#include <cstdint>
#include <vector>

#include "index/level_source.h"

namespace skipclass {

// The probability of one more level that the draws give for promotion probability p.
double promotionOf(double p);

class MoveExpectation {
 public:
  // The table for a list of `nodes` nodes whose random levels follow `levels` (its p and
  // cap). O(nodes x cap).
  MoveExpectation(std::uint64_t nodes, const LevelScheme& levels);
  // E(j), the expected forward moves of a search that ends after the j-th node, 0 <= j <=
  // nodes.
  double at(std::uint64_t j) const { return prefix_[j]; }
  // The mean of E(j) over j = 0..nodes: a search of a key uniformly among the list's gaps.
  double uniform() const;

 private:
  std::vector<double> prefix_;
};

// Pugh's bound on the expected forward moves of a search in a list of `nodes` nodes, at
// promotion probability p (0 for an empty list).
double pughForwardBound(std::uint64_t nodes, double p);

}  // namespace skipclass
