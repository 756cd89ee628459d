// RuleBits: the set of rules that cover one key of one field.
//
// A value type with a fixed number of positions, chosen when the set is made: MaxRules
// (485) in the experiment, the number of rules read in a research run. Bit j stands for
// rule j in priority order, so the lowest set bit of an intersection names the matching
// rule. Copies are independent. Setting or testing a position at or beyond size() throws
// std::out_of_range: the index never asks for one while the rules fit the width.
//
// firstCommonRule is the one intersection of the program: the AND of several sets and
// its lowest bit, taken word by word and stopped at the first non-zero word, so that its
// cost follows the matched rule's position rather than the number of rules.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <vector>

#include "rules/rule.h"

namespace skipclass {

class RuleBits {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  // Every bit 0.
  explicit RuleBits(std::size_t positions = MaxRules)
      : positions_(positions), words_((positions + 63) / 64, 0) {}

  std::size_t size() const { return positions_; }

  void set(std::size_t j) {
    check(j);
    words_[j / 64] |= std::uint64_t{1} << (j % 64);
  }

  void reset(std::size_t j) {
    check(j);
    words_[j / 64] &= ~(std::uint64_t{1} << (j % 64));
  }

  bool test(std::size_t j) const {
    check(j);
    return (words_[j / 64] >> (j % 64)) & 1U;
  }

  bool none() const {
    for (std::uint64_t w : words_) {
      if (w != 0) return false;
    }
    return true;
  }

  // The number of positions set.
  std::size_t count() const {
    std::size_t n = 0;
    for (std::uint64_t w : words_) n += static_cast<std::size_t>(std::popcount(w));
    return n;
  }

  // The lowest set position, or npos when the set is empty.
  std::size_t lowest() const;

  // The 64-bit words of the set, position j in word j / 64, bit j % 64. Positions at and
  // beyond size() in the last word are never set.
  std::span<const std::uint64_t> words() const { return words_; }

  // Takes the bits of `words`.
  // REQUIRES: `words` has as many words as this set and leaves the positions at and beyond
  // size() clear (else std::invalid_argument).
  void assign(std::span<const std::uint64_t> words) {
    if (words.size() != words_.size() ||
        (!words.empty() && positions_ % 64 != 0 && (words.back() >> (positions_ % 64)) != 0)) {
      throw std::invalid_argument("rule set words of another width");
    }
    std::copy(words.begin(), words.end(), words_.begin());
  }

  friend RuleBits operator&(const RuleBits& a, const RuleBits& b) {
    RuleBits r = a;
    r &= b;
    return r;
  }

  RuleBits& operator&=(const RuleBits& b) {
    for (std::size_t w = 0; w < words_.size() && w < b.words_.size(); ++w) words_[w] &= b.words_[w];
    return *this;
  }

  RuleBits& operator|=(const RuleBits& b) {
    for (std::size_t w = 0; w < words_.size() && w < b.words_.size(); ++w) words_[w] |= b.words_[w];
    return *this;
  }

  friend bool operator==(const RuleBits&, const RuleBits&) = default;

 private:
  void check(std::size_t j) const {
    if (j >= positions_) throw std::out_of_range("rule position out of range");
  }

  std::size_t positions_;
  std::vector<std::uint64_t> words_;
};

// The lowest position set in every one of `sets` (all of `words` words long), or
// RuleBits::npos when they share none. Words are read from the first on and the scan
// stops at the first word whose AND is not zero.
inline std::size_t firstCommonRule(std::span<const std::uint64_t* const> sets, std::size_t words) {
  for (std::size_t w = 0; w < words; ++w) {
    std::uint64_t common = ~std::uint64_t{0};
    for (const std::uint64_t* set : sets) common &= set[w];
    if (common != 0) return w * 64 + static_cast<std::size_t>(std::countr_zero(common));
  }
  return RuleBits::npos;
}

// The same for a count of sets known when compiling, which the loop unrolls.
template <std::size_t N>
inline std::size_t firstCommonRule(const std::array<const std::uint64_t*, N>& sets,
                                   std::size_t words) {
  for (std::size_t w = 0; w < words; ++w) {
    std::uint64_t common = ~std::uint64_t{0};
    for (std::size_t i = 0; i < N; ++i) common &= sets[i][w];
    if (common != 0) return w * 64 + static_cast<std::size_t>(std::countr_zero(common));
  }
  return RuleBits::npos;
}

inline std::size_t RuleBits::lowest() const {
  const std::uint64_t* self = words_.data();
  return firstCommonRule(std::span<const std::uint64_t* const>(&self, 1), words_.size());
}

}  // namespace skipclass
