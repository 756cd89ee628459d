// RuleBits: the set of rules that cover one key of one field.
//
// A value type of exactly MaxRules (485) positions; bit j stands for rule j of the rule
// lists in priority order, so the lowest set bit of an intersection names the matching
// rule. Copies are independent. Setting or testing a position of 485 or more throws
// std::out_of_range: the index never asks for one while the rule lists respect MaxRules.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "rules/rule.h"

namespace skipclass {

class RuleBits {
 public:
  static constexpr std::size_t kPositions = MaxRules;
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  constexpr RuleBits() = default;  // every bit 0

  static constexpr std::size_t size() { return kPositions; }

  void set(std::size_t j) {
    check(j);
    words_[j / 64] |= std::uint64_t{1} << (j % 64);
  }

  bool test(std::size_t j) const {
    check(j);
    return (words_[j / 64] >> (j % 64)) & 1U;
  }

  bool none() const {
    std::uint64_t any = 0;
    for (std::uint64_t w : words_) any |= w;
    return any == 0;
  }

  // The lowest set position, or npos when the set is empty.
  std::size_t lowest() const {
    for (std::size_t w = 0; w < kWords; ++w) {
      if (words_[w] != 0) return w * 64 + static_cast<std::size_t>(std::countr_zero(words_[w]));
    }
    return npos;
  }

  friend RuleBits operator&(const RuleBits& a, const RuleBits& b) {
    RuleBits r;
    for (std::size_t w = 0; w < kWords; ++w) r.words_[w] = a.words_[w] & b.words_[w];
    return r;
  }

  RuleBits& operator&=(const RuleBits& b) {
    for (std::size_t w = 0; w < kWords; ++w) words_[w] &= b.words_[w];
    return *this;
  }

  friend bool operator==(const RuleBits&, const RuleBits&) = default;

 private:
  static constexpr std::size_t kWords = (kPositions + 63) / 64;

  static void check(std::size_t j) {
    if (j >= kPositions) throw std::out_of_range("rule position out of range");
  }

  // Bits at positions 485..511 of the last word are never set.
  alignas(64) std::array<std::uint64_t, kWords> words_{};
};

}  // namespace skipclass
