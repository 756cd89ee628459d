// CoverSweep: the rules that cover each key of one field, for keys taken in increasing order.
//
// Rule j covers key k in a field when lo_j <= k <= hi_j. Testing every rule at every key costs
// rules x keys; the sweep instead keeps the covering set of the last key and moves it on to
// the next: a rule enters when the keys reach its low end and leaves once they pass its high
// end. Each rule enters and leaves once, so moving over all the keys of a list costs the
// rules' two sorts (by key, a pass a byte) plus one bit change per end point, and the set itself is read word by word
// by the caller at each key. A rule whose low end lies above its high end covers nothing and
// never enters.
//
// The set has `positions` positions; a rule at or beyond them that would enter throws
// std::out_of_range, as RuleBits::set does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "rules/rule.h"

namespace skipclass {

class CoverSweep {
 public:
  // ranges[j] is rule j's range in the field.
  CoverSweep(std::span<const KeyRange> ranges, std::size_t positions);

  // The rules covering `key`. The span stays valid, and unchanged, until the next call.
  // REQUIRES: `key` is not below the key of the call before (else std::invalid_argument).
  std::span<const std::uint64_t> at(std::uint32_t key);

  // The words of the set that the last at() may have changed (each listed once or more):
  // relative to the set of the call before, or to the empty set after the first call.
  std::span<const std::uint32_t> changed() const { return changed_; }

  // Positions of the set, and the 64-bit words it takes.
  std::size_t positions() const { return positions_; }
  std::size_t words() const { return cover_.size(); }

 private:
  struct End {
    std::uint32_t key;
    std::uint32_t rule;
  };
  // Sorts `ends` by key, ends of equal keys in the order they come (a stable sort), with
  // `scratch` as room.
  static void sortByKey(std::vector<End>& ends, std::vector<End>& scratch);

  std::size_t positions_;
  std::vector<std::uint64_t> cover_;
  std::vector<std::uint32_t> changed_;
  std::vector<End> starts_;  // by low end, then rule
  std::vector<End> ends_;    // by high end, then rule
  std::size_t nextStart_ = 0;
  std::size_t nextEnd_ = 0;
  bool started_ = false;
  std::uint32_t lastKey_ = 0;
};

}  // namespace skipclass
