// BatchSearch: classifies many packets at once by the same walks as the one-at-a-time path.
//
// After the index is built, the constructor lays down a packed read-only image of its five
// lists: per node, level by level, the keys of its successors and their places in the
// image, with the node's own levels and the number of its rule set; the rule sets in one
// block, one after the other. The image mirrors the lists exactly: the same nodes, the same
// levels, the same links. A search in the image is the walk of FieldSkipList::locate: from
// the head it moves forward while the next key is below the searched one and steps down
// otherwise, and it ends on the last node below the key with the candidate after it. It
// visits the same nodes and makes the same forward moves, and the answers (equal key, both
// neighbours in range matching, none) are decided as Skip_List::lookup decides them.
//
// What differs is the schedule. Searches advance side by side in 8 lanes, one step each in
// turn, so that the loads of independent searches overlap instead of each waiting for the
// one before. Packets are taken in blocks; each lane walks the five searches of its share
// of a block's packets one after the other, and a lane whose search has ended starts the
// next one on the following step, so no lane waits for a longer search. A step is
// branch-free: at the node a search stands on, the node's levels are tested at once (its
// successors' keys lie side by side), and the search moves forward on the highest level
// whose test passes, or, when none does, has ended. Testing all of the node's levels gives
// what the walk's level-by-level tests give: the levels above the one the search arrived
// on lead to nodes whose keys are not below the searched key (else the walk would have
// moved there earlier), and the passing levels are always the lowest ones, as the
// successors' keys rise with the level. Every step writes the node and the step's number
// into the search's slots, so that when it ends they hold its last node, and its moves are
// the steps since the search before it ended, less one. A lane that has walked all its
// searches moves on the spin node, which leads to itself, until the block is done.
//
// Then each packet's rule is the lowest rule common to its five fields' sets, taken by
// firstCommonRule: word by word, stopping at the first non-zero word.
//
// The image is a copy: the index must not change after the BatchSearch is made (it never
// does once built). Reads only; one BatchSearch may serve any number of calls.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "index/skip_list.h"
#include "rules/rule.h"
#include "index/rule_sets.h"

namespace skipclass {

// The five header values of a packet, in field order (the same type as HeaderKeys).
using PacketKeys = std::array<std::uint32_t, kFieldCount>;
// Forward moves of each of a packet's five searches, in field order.
using PacketMoves = std::array<std::uint32_t, kFieldCount>;

// The answer of a packet that matches no rule.
inline constexpr std::uint32_t kNoMatch = 0xFFFFFFFFU;

// How a step tests a node's levels: with AVX-512 compares where the processor has them,
// or with portable code (SSE2 on x86-64).
enum class BatchKernel { Portable, Avx512 };

class BatchSearch {
 public:
  // The image of `index`, walked by the fastest kernel this processor runs.
  explicit BatchSearch(const Skip_List& index);
  // The image of `index`, walked by `kernel`; throws std::invalid_argument when this
  // processor cannot run it.
  BatchSearch(const Skip_List& index, BatchKernel kernel);

  // Whether this processor runs `kernel`.
  static bool supported(BatchKernel kernel);
  BatchKernel kernel() const { return kernel_; }

  // Classifies every packet: answers[i] is the rule position of packets[i], or kNoMatch.
  // Returns the forward moves of all the searches; when `moves` is not empty, moves[i]
  // gets those of each of the packet's five searches. `answers` (and a non-empty `moves`)
  // must have packets.size() entries; throws std::invalid_argument otherwise.
  std::uint64_t classify(std::span<const PacketKeys> packets, MatchMode mode,
                         std::span<std::uint32_t> answers, std::span<PacketMoves> moves = {}) const;

  // Bytes of the image: the packed lists, and the rule sets where the image holds its own
  // (an index that keeps its sets in the nodes); an index's RuleSets are shared, not copied.
  std::size_t bytes() const;
  // Before the index is built: about how many bytes the image of an index of `nodes` data
  // nodes takes at its peak, while it is being made (the places of the nodes are looked up
  // in a table then); with a copy of the sets when `sharedSets` is false.
  static std::uint64_t bytesEstimate(std::uint64_t nodes, bool sharedSets, std::size_t positions);

  // Whether the image reads the index's own RuleSets rather than a copy.
  bool sharesSets() const { return image_.ownSets == nullptr; }

  // The image, for the kernels. Per list, node by node in key order, a node of L levels
  // takes 2L + 2 entries: the places of its successors from level L-1 down to level 0, the
  // number of its rule set, the mask of the levels a step tests at it (its own levels;
  // at the head, those the walk starts on), then the keys of its successors from level 0
  // up. A node's place is the entry of its level-0 successor key, so its successor on
  // level l is at place - 3 - l, its rule set's number at place - 2, its level mask at
  // place - 1 and its successors' keys at place + l. The end sentinel takes two entries,
  // rule set 0 and an empty mask; in its predecessors its key reads as 4294967295, which no
  // searched key is below, so no step ever moves onto it. A node's rule set number is its
  // number in the RuleSets the image reads (the index's, or the image's own copy of the
  // nodes' sets); set 0 is the empty set, the sentinels' own. After the lists, the spin node: one
  // level, its successor itself, under the key 0, so that a step from it with the key 1 passes and
  // stays. The image ends with kPadding zero entries so that a step may read 16 keys at any node.
  struct Image {
    std::vector<std::uint32_t> entries;
    std::array<std::uint32_t, kFieldCount> head{};  // place of each list's head
    std::uint32_t spin = 0;                         // place of the spin node
    // The rule sets, by the numbers the entries hold: the lowest rule common to a packet's
    // sets, and a prefetch of what that AND reads first.
    const RuleSets& ruleSets() const { return *sets; }
    const RuleSets* sets = nullptr;
    std::unique_ptr<RuleSets> ownSets;  // only for an index without a RuleSets
  };
  static constexpr std::size_t kPadding = 16;

 private:
  using Kernel = std::uint64_t (*)(const Image&, std::span<const PacketKeys>, MatchMode,
                                   std::span<std::uint32_t>, std::span<PacketMoves>);

  Image image_;
  BatchKernel kernel_;
  Kernel run_;
};

}  // namespace skipclass
