// BatchImage: the batch engine's packed, read-only copy of the index's five lists.
//
// The image mirrors the lists exactly: the same nodes, the same levels, the same links. Per
// list, node by node in key order, a node of L levels takes 2L + 2 entries of 32 bits:
//
//   successor place, level L-1 ... level 0 | set number | level mask | successor key,
//                                                                      level 0 ... L-1
//                                                          ^ the node's place
//
// so that at a node's place a step finds its successors' keys side by side (one load of
// 16 keys tests all its levels) and, just before them, where each successor lies. The
// level mask is the node's own levels, and at the head those the walk starts on. The end
// sentinel takes two entries, set 0 and an empty mask; in its predecessors its key reads
// as 4294967295, which no searched key is below, so no step ever moves onto it. Set 0 is
// the empty set, the sentinels' own; the sets follow one another in one block. After the
// lists comes the spin node: one level, its successor itself, under the key 0, so that a
// step from it with the key 1 passes and stays. kPadding zero entries end the image so
// that a step may read 16 keys at any node.
//
// The image is a copy: the index must not change after it is made (it never does once
// built).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "index/skip_list.h"
#include "rules/rule.h"

namespace skipclass {

class BatchImage {
 public:
  static constexpr std::size_t kPadding = 16;

  // Lays down the image of `index`. Throws std::length_error when its places would not
  // fit in 32 bits.
  explicit BatchImage(const Skip_List& index);

  // The bytes an image of `index` may take, before it is made: per data node (and one
  // more for the sentinels and the spin node) its rule set and at most 2 * 15 + 2 entries.
  static std::uint64_t bytesEstimate(const Skip_List& index);

  // Where a node's entries lie, from its place.
  static constexpr std::uint32_t successorAt(std::uint32_t place, std::uint32_t level) {
    return place - 3 - level;
  }
  static constexpr std::uint32_t setNumberAt(std::uint32_t place) { return place - 2; }
  static constexpr std::uint32_t levelMaskAt(std::uint32_t place) { return place - 1; }
  static constexpr std::uint32_t successorKeyAt(std::uint32_t place, std::uint32_t level) {
    return place + level;
  }
  // The entry a step takes when levels 0..passing-1 pass: the successor on level
  // passing - 1, or, for passing = 0, the set number (which a step that ends never takes).
  static constexpr std::uint32_t stepTargetAt(std::uint32_t place, std::uint32_t passing) {
    return place - 2 - passing;
  }

  const std::uint32_t* entries() const { return entries_.data(); }
  // Set s takes the words [s * words(), (s + 1) * words()) of sets().
  const std::uint64_t* sets() const { return sets_.data(); }
  std::size_t words() const { return words_; }
  std::uint32_t head(Field f) const { return head_[fieldPos(f)]; }
  const std::array<std::uint32_t, kFieldCount>& heads() const { return head_; }
  std::uint32_t spin() const { return spin_; }

  // Bytes of the image: the packed lists and the block of rule sets.
  std::size_t bytes() const;

 private:
  std::vector<std::uint32_t> entries_;
  std::vector<std::uint64_t> sets_;
  std::size_t words_ = 0;
  std::array<std::uint32_t, kFieldCount> head_{};
  std::uint32_t spin_ = 0;
};

}  // namespace skipclass
