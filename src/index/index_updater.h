// IndexUpdater: rules inserted into and deleted from a built index, in place.
//
// Thread safety: none. An update changes the index in place: no search may run while it
// does, and a copy of the index (BatchEngine's image) goes stale; an image made again after
// the updates reads the updated sets.
//
// The index is built once from the rules present at the start; the updater then adds a
// rule to it or takes one out, touching only what that rule touches:
//   insert j  each end point of the rule that its field's list lacks gets a node, its
//             level drawn from the index's level source, its set the rules common to its
//             two neighbours; then bit j is set in every node of each field whose key
//             lies in the rule's range.
//   delete j  bit j is cleared in the same nodes; then each end point that no present
//             rule uses any more loses its node, which is unlinked and freed.
//   A field whose wide rules the index keeps apart (Skip_List::keptApart) takes a wide rule's
//   bit in its wide set instead, one change whatever the nodes; its end points' nodes come and
//   go as any rule's, so the lists' keys are those of an index that keeps nothing apart.
// Why the neighbours give a new node's set, for a new key k:
//   1. Every present rule's end points are keys, and no present rule ends at a key the
//      list lacks.
//   2. So a rule that covers k without ending at k covers both of k's neighbours, and a
//      rule that covers both covers k.
//   3. So the AND of the neighbours' sets is every present rule covering k but the one
//      being inserted, whose bit the range pass sets.
//   4. At either end of the list (no neighbour on one side) no present rule covers k but
//      one ending there, so the set starts empty.
//
// Identity and priority: bit j is rule j of the rule list, present or not; an absent
// rule's bit is set nowhere. Each node counts the present rules that have its key as an end
// point (Skip_Node::users; a rule whose range is one value counts once): a node lives
// exactly as long as some present rule ends at its key.
//
// Where the sets are:
//   1. In the nodes themselves (an index built with SetFill::AtInsertion), each changed in
//      place.
//   2. In the index's RuleSets, dense or blocks, changed there in place (RuleSets::change;
//      in blocks changeAll over a range's sets, once a distinct subtree; addCommon, release):
//      a new node's set is added to the store, a removed node's set released.
//   3. After each update the store is closed up when what is free in it has passed a
//      thirty-second of what is in use (Skip_List::tidySets), inside the update and so
//      inside its time.
//
// After any sequence of updates the index is the one a fresh build from the present rules
// makes: the same keys in every list, each node's set the present rules covering its key.
// Only the levels differ, as they follow the order of the draws, and the set numbers. The
// index's node and memory counters follow the nodes present.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "index/skip_list.h"
#include "rules/rule.h"

namespace skipclass {

// A node an update made or took out: its list and its key.
struct NodeChange {
  Field field{};
  std::uint32_t key = 0;
  bool created = false;
};

// What one update did.
struct UpdateCost {
  std::uint32_t nodesCreated = 0;
  std::uint32_t nodesRemoved = 0;
  // The nodes made or taken out, in the order the update did it: at most the two end points
  // of the rule's range in each field (an insert makes nodes only, a delete removes only).
  static constexpr std::size_t kMostNodeChanges = 2 * kFieldCount;
  std::array<NodeChange, kMostNodeChanges> nodeChanges{};
  std::span<const NodeChange> changedNodes() const {
    return std::span<const NodeChange>(nodeChanges).first(nodesCreated + nodesRemoved);
  }
  // Nodes whose set had the rule's bit set or cleared, over the five fields: the rule's
  // range width counted in nodes (none in a field that keeps the rule apart).
  std::uint64_t nodesTouched = 0;
  // Fields whose wide set took the rule's bit in place of their nodes' sets.
  std::uint32_t wideFields = 0;
  // Set words written: one per touched node (the word of a dense set, or the block number
  // of a blocks set) and every word of a new node's set (its words, or its block numbers),
  // plus 8 for each block a change added to a blocks pool.
  std::uint64_t wordsWritten = 0;
};

class IndexUpdater {
 public:
  // `index` holds exactly the rules [0, presentAtStart) of `rules` (built from them); the
  // others are absent. Both are borrowed and must outlive the updater. Throws
  // std::invalid_argument when the index's sets have fewer positions than `rules` has
  // rules, presentAtStart exceeds it, a present rule's end point has no node (an index
  // not built from those rules), or a rule ends beyond the width of a field that keeps its
  // wide rules apart (Skip_List::keepsApartIn; no rule read from a file does).
  IndexUpdater(Skip_List& index, const RuleList& rules, std::size_t presentAtStart);

  // Adds the absent rule j. Throws std::invalid_argument when j is out of range or
  // present; the index is then unchanged.
  UpdateCost insertRule(std::size_t j);
  // Takes the present rule j out. Throws std::invalid_argument when j is out of range or
  // absent; the index is then unchanged.
  UpdateCost deleteRule(std::size_t j);

  bool present(std::size_t j) const { return j < present_.size() && present_[j] != 0; }
  std::size_t presentCount() const { return presentCount_; }
  std::size_t ruleCount() const { return rules_.size(); }
  // Present rules with an end point at `key` in field f.
  std::uint32_t users(Field f, std::uint32_t key) const;

 private:
  // One more user of `key` in field f; the node, made when it is the first.
  Skip_Node* addUser(Field f, std::uint32_t key, UpdateCost& cost);
  // One user fewer of `node` in field f; the node (and its set) is freed when it was the last.
  void dropUser(Field f, Skip_Node* node, UpdateCost& cost);
  // Sets (on) or clears bit j in every node of field f whose key lies in `range`,
  // starting at the node `from` of key range.lo. Returns the last node changed (the one of
  // key range.hi), or `from` when none was.
  Skip_Node* markRange(Field f, Skip_Node* from, const KeyRange& range, std::size_t j, bool on,
                       UpdateCost& cost);
  // Sets (on) or clears bit j in field f's wide set.
  void markWide(Field f, std::size_t j, bool on, UpdateCost& cost);
  void check(std::size_t j, bool wantPresent) const;

  Skip_List& index_;
  const RuleList& rules_;
  std::vector<std::uint8_t> present_;
  std::size_t presentCount_ = 0;
  std::vector<std::uint32_t> rangeSets_;  // a range's sets, for a store of blocks
};

}  // namespace skipclass
