// BatchImage: the batch engine's packed, read-only copy of the index's five lists.
//
// The image mirrors the lists exactly: the same nodes, the same levels, the same links. Per
// list, node by node in key order, a node of L levels takes 3L + 6 entries of 32 bits:
//
//   successor's next key, successor place, level L-1 ... level 0 | stay key | own place |
//   next set | set number | moves | level mask | successor key, level 0 ... L-1
//                                                ^ the node's place
//
// so that at a node's place a step finds its successors' keys side by side (one load of
// 16 keys tests all its levels) and, just before them, where each successor lies and the
// key of that successor's own successor on level 0 (its next key), which tells the step
// that moves onto it whether the search ends there. The level mask is the node's own
// levels, and at the head those the walk starts on. A step that passes no level (a search
// that ends on the node where it starts: the head) reads, in the place of a successor and
// its next key, the node's own place and the stay key 4294967295, which no searched key is
// above. Beside them, what a search that ends on the node needs: the next set (the set
// number of the node's successor on level 0, the search's candidate), the node's own set
// number, and its moves, the forward moves the walk makes from the head to the node (a
// search that ends on a node took the same path as every other search ending there, as
// for every key between the node's and its successor's the walk's comparisons are the
// same; the head's are 0). The end sentinel takes three entries, set 0, no moves and an
// empty mask; in its predecessors its key reads as 4294967295, which no searched key is
// below, so no step ever moves onto it (and a successor's next key is 4294967295 where
// the end sentinel follows it). A node's set number is its number in the RuleSets the
// image reads: the index's own, shared and not copied, or, for an index whose nodes hold
// their sets, the image's dense copy of them numbered in list order. Set 0 is the empty
// set, the sentinels' own. After the lists comes the spin node: one level, its successor
// itself with the next key 0, under the key 0, so that a step from it with the key 1
// passes and stays. kPadding zero entries end the image so that a step may read 16 keys
// at any node.
//
// Made with room to grow, each list's entries are followed by zero entries, room for the
// nodes updates add, so that one list can be laid down again without moving the others.
//
// The image is a copy of the lists and reads the index's sets in place.
// REQUIRES: the index does not change while the image is in use; after a rule update that
// makes or removes a node, relayChanged lays the changed lists down again (or the image is
// made anew), and after one that renumbers the sets the image is made anew.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "index/dense_sets.h"
#include "index/index_updater.h"
#include "index/rule_sets.h"
#include "index/skip_list.h"
#include "rules/rule.h"

namespace skipclass {

class BatchImage {
 public:
  static constexpr std::size_t kPadding = 16;

  // The levels one step tests: a node's levels beyond these are passed over by the steps
  // (they would move no further than the levels below them do, one step later), so the
  // steps and the counted moves, read from the node a search ends on, stay right.
  static constexpr int kTestedLevels = 16;

  // Lays down the image of `index`; with `roomToGrow`, each list's stretch of the entries is
  // followed by room for the nodes that rule updates may add (kRoomShare of it, at least
  // kLeastRoom entries), so that relayChanged can lay it down again in place. Throws
  // std::length_error when its places would not fit in 32 bits.
  explicit BatchImage(const Skip_List& index, bool roomToGrow = false);

  // After rule updates changed `index` (the one the image was made of, its sets in a store
  // and not renumbered since): lays each list whose node count changed down again in its own
  // stretch, in one pass over that list's nodes alone (no table of places: each link is
  // resolved as the pass meets its target, and checked against the node's own; a link that
  // is not to the next node with more levels throws std::logic_error), and true. False when
  // the image holds its own
  // copy of the sets, or a list no longer fits its stretch: the image is then unusable and
  // must be made anew.
  bool relayChanged(const Skip_List& index);
  // After one rule update made or took out the nodes `changes` of `index` (the one the image
  // was made of, its sets in a store and not renumbered since the image last followed it):
  // each such node is linked into (or out of) its list's image in place, by the image's own
  // links, at the cost of what it changed: the node's predecessors on its levels, the nodes
  // whose successor's next key it changes, and the moves of the nodes whose walk passes it
  // (those up to the next node taller than it). A new node takes the entries a removed node
  // of its levels left in the list's stretch, or else room after the list's end. A list
  // whose room is used up, or whose nodes out of key order pass an eighth of its nodes, is
  // laid down again whole in its stretch (in key order, its room free again). True when the
  // image is right for the index; false when it must be made anew (a copy of the sets of its
  // own, or a list that no longer fits its stretch).
  bool follow(const Skip_List& index, std::span<const NodeChange> changes);
  // After the store renumbered its sets (or any change): every list laid down again in its
  // own stretch; false when one no longer fits it (the image must then be made anew).
  bool relayAll(const Skip_List& index);
  // Nodes of list f laid in entries out of their key order (in a removed node's entries or
  // after the list's end) since the list was last laid down whole.
  std::size_t displaced(Field f) const { return displaced_[fieldPos(f)]; }
  // Lets the entries and any copy of the sets go, leaving an image of nothing that only
  // assignment may follow.
  void clear();
  static constexpr std::size_t kRoomShare = 16;  // a list's room: 1/16 of its stretch
  // follow lays a list down whole again once more than 1/kRelayShare of its nodes lie out
  // of their key order.
  static constexpr std::size_t kRelayShare = 8;
  static constexpr std::size_t kLeastRoom = 1024;

  // Before the index is built: about how many bytes the image of an index of `nodes` data
  // nodes takes at its peak, while it is being made (the places of the nodes are looked up
  // in a table then); with a copy of the sets when `sharedSets` is false.
  // Nodes of `levels`: the heads have maxLevel levels, and a node averages at most
  // 1 / (1 - p) levels.
  // The index's lists are `fields` (its field count).
  static std::uint64_t bytesEstimate(std::uint64_t nodes, bool sharedSets, std::size_t positions,
                                     const LevelScheme& levels = {},
                                     std::size_t fields = kIpv4FieldCount);

  // Where a node's entries lie, from its place.
  static constexpr std::uint32_t successorAt(std::uint32_t place, std::uint32_t level) {
    return place - 7 - 2 * level;
  }
  static constexpr std::uint32_t successorNextKeyAt(std::uint32_t place, std::uint32_t level) {
    return place - 8 - 2 * level;
  }
  static constexpr std::uint32_t ownPlaceAt(std::uint32_t place) { return place - 5; }
  static constexpr std::uint32_t nextSetAt(std::uint32_t place) { return place - 4; }
  static constexpr std::uint32_t setNumberAt(std::uint32_t place) { return place - 3; }
  static constexpr std::uint32_t movesAt(std::uint32_t place) { return place - 2; }
  static constexpr std::uint32_t levelMaskAt(std::uint32_t place) { return place - 1; }
  static constexpr std::uint32_t successorKeyAt(std::uint32_t place, std::uint32_t level) {
    return place + level;
  }
  // The entries a step takes when levels 0..passing-1 pass: the successor on level
  // passing - 1 and its next key, or, for passing = 0, the node's own place and the stay
  // key (the search ends on the node).
  static constexpr std::uint32_t stepTargetAt(std::uint32_t place, std::uint32_t passing) {
    return place - 5 - 2 * passing;
  }
  static constexpr std::uint32_t stepNextKeyAt(std::uint32_t place, std::uint32_t passing) {
    return place - 6 - 2 * passing;
  }

  const std::uint32_t* entries() const { return entries_.data(); }
  // The rule sets by the numbers the entries hold: the lowest rule common to a packet's
  // sets (RuleSets::firstCommon), and a prefetch of what that AND reads first.
  const RuleSets& ruleSets() const { return *sets_; }
  // Whether the image reads the index's RuleSets rather than a copy of its own.
  bool sharesSets() const { return ownSets_ == nullptr; }
  std::uint32_t head(Field f) const { return head_[fieldPos(f)]; }
  const std::array<std::uint32_t, kFieldCount>& heads() const { return head_; }
  // The fields of the index, whose lists the image holds: the first of the table.
  std::size_t fieldCount() const { return fieldCount_; }
  std::uint32_t spin() const { return spin_; }

  // Bytes of the image: the packed lists with their room, and the rule sets where it holds
  // its own copy.
  std::size_t bytes() const;
  // Bytes of the packed lists alone, what the searches' steps read (their room not counted).
  std::size_t listBytes() const;
  // Where the entries of list f lie, [begin, end), and the end of its room.
  std::size_t listBegin(Field f) const { return begin_[fieldPos(f)]; }
  std::size_t listEnd(Field f) const { return end_[fieldPos(f)]; }
  std::size_t roomEnd(Field f) const { return limit_[fieldPos(f)]; }

 private:
  // Lays list f of `index` down from entries_[at] on, sets its head, and returns the end of
  // its entries; the entries grow when `limit` is 0, else none from `limit` on is written
  // (and none when the list would pass it: the return is then 0). Every entry of the list is
  // written, whatever the entries held before.
  std::size_t layList(const Skip_List& index, Field f, std::size_t at, std::size_t limit);
  // List f laid down again in its stretch, its free entries and displaced count cleared;
  // false when it does not fit.
  bool relayList(const Skip_List& index, Field f);

  // What a search of the image for `key` in list i finds on each level l below `levels`: the
  // last node whose key is below it (place[l], the head's place where there is none), and the
  // node the search's last move on level l left (before[l]; place[l] where it made none
  // there).
  struct Predecessors {
    std::array<std::uint32_t, FieldSkipList::kMaxLevels> place{}, before{};
  };
  void predecessors(std::size_t i, std::uint32_t key, int levels, Predecessors& found) const;
  // The node found.place[0] (not the head) of a search's `found` has a new level-0 successor
  // of key nextKey: the nodes whose successor it is read it as its next key. Found from the
  // search's own path, with no search of its own.
  void setNextKeyOf(const Predecessors& found, std::uint32_t nextKey, int levels);
  // The moves of the nodes after the one at place p (node x of the index, of `levels`
  // levels) up to the next node taller than it, from fromLevel (the moves of the last node
  // before them on each level below `levels`).
  void renewMoves(const FieldSkipList& list, const Skip_Node* after, std::uint32_t p, int levels,
                  std::array<std::uint32_t, FieldSkipList::kMaxLevels>& fromLevel);
  // Node `key` of list f linked in (made by an update) or out (removed); false when the list
  // has no room for it.
  bool linkIn(const Skip_List& index, Field f, std::uint32_t key);
  void linkOut(const Skip_List& index, Field f, std::uint32_t key);

  std::vector<std::uint32_t> entries_;
  std::array<std::size_t, kFieldCount> begin_{}, end_{}, limit_{}, nodes_{};
  // Per list: the first entries of the slots removed nodes left, by their levels (index
  // levels - 1), for nodes of as many levels; and the nodes laid out of key order.
  std::array<std::vector<std::vector<std::uint32_t>>, kFieldCount> freeSlots_;
  std::array<std::size_t, kFieldCount> displaced_{};
  const RuleSets* sets_ = nullptr;
  std::unique_ptr<DenseSets> ownSets_;  // only for an index without a RuleSets
  std::array<std::uint32_t, kFieldCount> head_{};
  std::size_t fieldCount_ = kIpv4FieldCount;
  std::uint32_t spin_ = 0;
};

}  // namespace skipclass
