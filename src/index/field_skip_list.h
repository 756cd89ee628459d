// FieldSkipList: the skip list of one header field, shared by all five fields.
//
// Thread safety: none. A list is built, searched and changed by one thread (the run is
// single-threaded); its searches are const and change nothing, so a list nobody changes
// may be searched from anywhere.
//
// Layout, one list (a node of level L stands on levels 0..L-1):
//
//   level 2   head ─────────────────────► n2 ──────────────────────► end
//   level 1   head ──────────► n1 ──────► n2 ──────────► n4 ───────► end
//   level 0   head ──► n0 ──► n1 ──► n2 ──► n3 ──► n4 ──► n5 ──────► end
//                      key0 < key1 < key2 < key3 < key4 < key5
//
// Invariants, checked by checkInvariants() and asserted in debug builds:
//   1. On level 0 the data nodes lie in strictly increasing unsigned key order; no two
//      share a key.
//   2. Every forward entry of a data node, and of the head, on the node's own levels is
//      non-null: it points at a data node of greater key or at the end sentinel.
//   3. The end sentinel has no successor on any level.
//   4. A node of level L is linked on each of levels 0..L-1.
//
// How a list departs from the textbook skip list (Pugh's), and why:
//   a. Sentinels are known by identity, never by key: each list has a head and an end node
//      of its own, so every 32-bit key, the end sentinel's own included, can be a data
//      key, and a search never returns a sentinel.
//   b. The start level is cached: insert() keeps the level a search starts on up to date
//      instead of each search recounting it from the head's links.
//   c. Moves are counted in a local: a search counts its forward moves in a variable of its
//      own and adds them to the caller's count once, so that a count the compiler cannot
//      keep in a register is not stored on every move, and the search stays const.
//   d. The final step is free: after the last level the candidate after the last node
//      below the key is compared without counting a move (Skip_List decides from it, and
//      from its neighbour under range matching, which rules the value takes).
//
// Counting: a search adds one to the caller's counter for each forward move (each step
// from a node to its successor on some level); the tests that end a level, stepping down
// a level and the final step on level 0 are free.
//
// Ownership: the list owns its two sentinels and every data node linked into it, and
// releases them all when it is destroyed.
#pragma once

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "index/skip_node.h"

namespace skipclass {

class FieldSkipList {
 public:
  // The most levels any list may have.
  static constexpr int kMaxLevels = Skip_Node::kMaxLevel;
  using Update = std::array<Skip_Node*, kMaxLevels>;

  // An empty list whose rule sets have `positions` positions and whose nodes have at most
  // `maxLevel` (1..kMaxLevels) levels: the sentinels have that many, and on every level
  // the head points straight at the end sentinel.
  // `nodeName` is the name its data nodes carry unless an insertion gives one another.
  FieldSkipList(std::uint32_t endKey, std::string headName, std::string endName,
                std::size_t positions, int maxLevel = 15, std::string nodeName = {});
  ~FieldSkipList();
  FieldSkipList(const FieldSkipList&) = delete;
  FieldSkipList& operator=(const FieldSkipList&) = delete;

  const Skip_Node& head() const { return *head_; }
  const Skip_Node& end() const { return *end_; }
  std::size_t size() const { return size_; }
  std::size_t positions() const { return positions_; }
  // The words of each set a node of this list holds itself: none where a RuleSets holds them.
  std::size_t ownWords() const { return (positions_ + 63) / 64; }

  // The name `node` (a node of this list, or one of its sentinels) carries.
  std::string_view name(const Skip_Node& node) const {
    if (&node == head_.get()) return headName_;
    if (&node == end_.get()) return endName_;
    const auto other = otherNames_.find(&node);
    return other == otherNames_.end() ? std::string_view(nodeName_) : other->second;
  }

  // The set `node` (of this list) holds itself, of positions() positions.
  NodeSet ownSet(Skip_Node& node) const { return {node.ownWords(), positions_}; }
  std::span<const std::uint64_t> ownSet(const Skip_Node& node) const {
    return {node.ownWords(), ownWords()};
  }

  // 1 + the number of leading entries of v, from entry 0, that point at a data node of
  // this list (not null, not a sentinel). For the head's array: 1 + the highest level.
  template <class Links>
  int listLevel(const Links& v) const {
    int lvl = 1;
    for (const Skip_Node* n : v) {
      if (n == nullptr || n == end_.get() || n == head_.get()) break;
      ++lvl;
    }
    return lvl;
  }

  // The cap on a node's level, the sentinels' level.
  int maxLevel() const { return maxLevel_; }

  // The list's height: the levels of its tallest node (0 without nodes), at most maxLevel().
  int height() const { return listLevel(std::as_const(*head_).forward()) - 1; }

  // The level a traversal starts on: height() + 1 capped at maxLevel (one level above the
  // tallest node, whose level its search reads from the head, unless that passes the cap).
  // Kept up to date by insert() rather than recounted on every search.
  int startLevel() const {
    assert(startLevel_ == std::min(listLevel(std::as_const(*head_).forward()), maxLevel_));
    return startLevel_;
  }

  // Where `key` falls among the data nodes: the last node whose key is below it and the
  // first whose key is not (nullptr where there is none). Adds one to `moves` per move.
  struct Place {
    const Skip_Node* below = nullptr;
    const Skip_Node* atOrAbove = nullptr;
  };
  Place locate(std::uint32_t key, std::int32_t& moves) const {
    return walk(key, moves, IgnoreSteps{});
  }

  // One look of a search at the successor of the node it stands on, on one level: a move
  // onto it (its key is below the key searched for), or the look that ends the level and
  // drops to the next one down (its key is not below, or it is the end sentinel, known by
  // identity, whose key is never read).
  struct SearchStep {
    enum class Kind : std::uint8_t { Move, Drop, DropAtEnd };
    int level = 0;           // 0 is the level that links every node
    Kind kind = Kind::Move;
    std::uint32_t key = 0;   // the key of the node looked at; 0 for DropAtEnd
  };
  // A search step by step: the level it starts on (levels startLevel - 1 down to 0 are
  // walked), every look in the order made, and where it ended. `moves` is the number of
  // Move steps, as search() and locate() count them.
  struct SearchTrace {
    int startLevel = 0;
    std::vector<SearchStep> steps;
    std::int32_t moves = 0;
    Place place;
  };
  // The walk of locate(key) as data; changes nothing. One entry a look, so a search of m
  // moves over L levels has m + L steps.
  SearchTrace trace(std::uint32_t key) const {
    SearchTrace t;
    t.startLevel = startLevel();
    struct Record {
      std::vector<SearchStep>& steps;
      void moved(int level, const Skip_Node& next) {
        steps.push_back({level, SearchStep::Kind::Move, next.key});
      }
      void ended(int level, const Skip_Node* next) {
        steps.push_back(next == nullptr ? SearchStep{level, SearchStep::Kind::DropAtEnd, 0}
                                        : SearchStep{level, SearchStep::Kind::Drop, next->key});
      }
    };
    t.place = walk(key, t.moves, Record{t.steps});
    return t;
  }

  // locate(key, moves) counting besides the moves the nodes whose keys it compares: each
  // node it moves to and, on each level, the node that ends the level (not the end
  // sentinel, which is known by its address). For the measured figures, not the timed walk.
  Place locateCounted(std::uint32_t key, std::uint32_t& moves, std::uint32_t& nodes) const {
    struct CountReads {
      std::uint32_t& nodes;
      void moved(int, const Skip_Node&) { ++nodes; }
      void ended(int, const Skip_Node* next) { nodes += next != nullptr; }
    };
    std::int32_t counted = 0;
    const Place place = walk(key, counted, CountReads{nodes});
    moves += static_cast<std::uint32_t>(counted);
    return place;
  }

  // The data node whose key is exactly `key`, or nullptr. Adds one to `moves` per move.
  const Skip_Node* search(std::uint32_t key, std::int32_t& moves) const {
    const Skip_Node* candidate = locate(key, moves).atOrAbove;
    return (candidate != nullptr && candidate->key == key) ? candidate : nullptr;
  }

  // Makes sure the list holds a node with `key`. A key already present costs one counted
  // search and gets `name` as its node's new name; nothing else changes and nullptr is
  // returned. Otherwise the new node's level comes from drawLevel() (1..maxLevel()), its
  // rule set is filled once by fillRules(NodeSet&), it is linked on each of its levels,
  // and it is returned (still owned by the list).
  template <class DrawLevel, class FillRules>
  Skip_Node* insert(std::uint32_t key, std::string name, std::int32_t& moves, DrawLevel&& drawLevel,
                    FillRules&& fillRules) {
    const auto [node, created] = place(key, moves, drawLevel, fillRules);
    if (created ? name != nodeName_ : true) rename(node, std::move(name));
    return created ? node : nullptr;
  }
  // The same, the node named by the list's node name, and counting nothing: a key among the
  // last two that ensure() placed is found without a traversal (rules share end points,
  // such as a port range's 0 and 65535, one after the other).
  template <class DrawLevel, class FillRules>
  Skip_Node* ensure(std::uint32_t key, DrawLevel&& drawLevel, FillRules&& fillRules) {
    for (Skip_Node* seen : recent_) {
      if (seen != nullptr && seen->key == key) {
        if (!otherNames_.empty()) otherNames_.erase(seen);
        return nullptr;
      }
    }
    std::int32_t moves = 0;
    const auto [node, created] = place(key, moves, drawLevel, fillRules);
    if (!created && !otherNames_.empty()) otherNames_.erase(node);
    recent_[recentNext_] = node;
    recentNext_ ^= 1U;
    return created ? node : nullptr;
  }

  // The data node whose key is exactly `key`, or nullptr. Counts nothing: used by rule
  // updates, whose walks are not the measured searches.
  Skip_Node* find(std::uint32_t key) {
    Update update;
    Skip_Node* candidate = predecessors(key, update)->link(0);
    return (candidate != end_.get() && candidate->key == key) ? candidate : nullptr;
  }
  const Skip_Node* find(std::uint32_t key) const {
    Update update;
    const Skip_Node* candidate = predecessors(key, update)->link(0);
    return (candidate != end_.get() && candidate->key == key) ? candidate : nullptr;
  }

  // Makes sure the list holds a node with `key`, by one uncounted traversal, and returns
  // that node with true when it was created now. A new node gets `name`, a level from
  // drawLevel() (1..maxLevel()) and its rule set from fillRules(NodeSet&, below, above),
  // where below and above are its neighbours on level 0 (nullptr where the head or the
  // end sentinel stands); it is linked on each of its levels and owned by the list.
  template <class DrawLevel, class FillRules>
  std::pair<Skip_Node*, bool> findOrInsert(std::uint32_t key, std::string_view name,
                                           DrawLevel&& drawLevel, FillRules&& fillRules) {
    Update update;
    Skip_Node* const below = predecessors(key, update);
    Skip_Node* const above = below->link(0);
    if (above != end_.get() && above->key == key) return {above, false};
    const int level = drawLevel();
    assert(level >= 1 && level <= maxLevel_);
    Skip_Node::Owned owned = Skip_Node::make(key, level, ownWords());
    NodeSet set = ownSet(*owned);
    fillRules(set, below == head_.get() ? nullptr : static_cast<const Skip_Node*>(below),
              above == end_.get() ? nullptr : static_cast<const Skip_Node*>(above));
    Skip_Node* node = owned.release();  // from here on the list owns it
    linkIn(node, update, level);
    if (name != nodeName_) rename(node, std::string(name));
    return {node, true};
  }

  // Unlinks the node with `key` from each of its levels and frees it; false, the list
  // unchanged, when no node has that key. The start level drops with the highest level.
  bool erase(std::uint32_t key);

  // Makes every node again, the sentinels included, with room for a set of `positions`
  // positions of its own, and so the nodes made from now on: the same keys, levels, links,
  // set numbers, users and names. fill(const Skip_Node& old, NodeSet& set) fills each data
  // node's new set from the node it replaces (the sentinels' stay empty). Node addresses
  // change.
  template <class Fill>
  void holdOwnSets(std::size_t positions, Fill&& fill) {
    positions_ = positions;
    Skip_Node::Owned head = Skip_Node::make(head_->key, head_->level, ownWords());
    Skip_Node::Owned end = Skip_Node::make(end_->key, end_->level, ownWords());
    Update last;
    last.fill(head.get());
    for (Skip_Node* x = head_->link(0); x != end_.get();) {
      Skip_Node::Owned made = Skip_Node::make(x->key, x->level, ownWords());
      made->set = x->set;
      made->users = x->users;
      NodeSet set = ownSet(*made);
      fill(std::as_const(*x), set);
      Skip_Node* node = made.release();
      for (int k = 0; k < node->level; ++k) {
        last[static_cast<std::size_t>(k)]->link(k) = node;
        last[static_cast<std::size_t>(k)] = node;
      }
      if (const auto other = otherNames_.find(x); other != otherNames_.end()) {
        std::string name = std::move(other->second);
        otherNames_.erase(other);
        otherNames_.emplace(node, std::move(name));
      }
      Skip_Node* const next = x->link(0);
      Skip_Node::destroy(x);
      x = next;
    }
    for (int k = 0; k < head->level; ++k) last[static_cast<std::size_t>(k)]->link(k) = end.get();
    head_ = std::move(head);
    end_ = std::move(end);
    recent_ = {};
  }

  // Calls visit(Skip_Node&) on every data node, in increasing key order. For filling the
  // rule sets after the nodes are made; the keys and links are not to be changed.
  template <class Visit>
  void forEachNode(Visit&& visit) {
    for (Skip_Node* x = head_->link(0); x != end_.get(); x = x->link(0)) visit(*x);
  }
  template <class Visit>
  void forEachNode(Visit&& visit) const {
    for (const Skip_Node* x = head_->link(0); x != end_.get(); x = x->link(0)) visit(*x);
  }

  // Every byte the list asked for: its nodes, sentinels included (with the sets they hold
  // themselves), and the names of nodes named otherwise than nodeName. Walks the whole list.
  std::size_t bytes() const;

  // True when invariants 1 to 4 hold. Walks the whole list. Used by tests.
  bool checkInvariants() const;

 private:
  // Links `node`, of `level` levels, after update[k] on each level k below `level`, and
  // counts it: the size and the start level take it in.
  void linkIn(Skip_Node* node, const Update& update, int level) {
    for (int k = 0; k < level; ++k) {
      node->link(k) = update[k]->link(k);
      update[k]->link(k) = node;
    }
    ++size_;
    startLevel_ = std::min(std::max(startLevel_, level + 1), maxLevel_);
  }

  // insert() but the name: the node of `key`, made as insert() makes it where there is
  // none, and whether it was made now. One traversal, whose forward moves (those of a
  // search for `key`) are added to `moves`.
  template <class DrawLevel, class FillRules>
  std::pair<Skip_Node*, bool> place(std::uint32_t key, std::int32_t& moves, DrawLevel& drawLevel,
                                    FillRules& fillRules) {
    Update update;
    Skip_Node* const above = predecessors(key, update, &moves)->link(0);
    if (above != end_.get() && above->key == key) return {above, false};
    const int level = drawLevel();
    assert(level >= 1 && level <= maxLevel_);
    Skip_Node::Owned owned = Skip_Node::make(key, level, ownWords());
    NodeSet set = ownSet(*owned);
    fillRules(set);
    Skip_Node* node = owned.release();  // from here on the list owns it
    linkIn(node, update, level);
    return {node, true};
  }

  // Gives `node` the name `name`: kept apart only when it is not the list's node name.
  void rename(const Skip_Node* node, std::string name) {
    if (name == nodeName_) {
      otherNames_.erase(node);
    } else {
      otherNames_.insert_or_assign(node, std::move(name));
    }
  }

  // An observer of a walk that records nothing: locate()'s, compiled to the bare loops.
  struct IgnoreSteps {
    void moved(int, const Skip_Node&) {}
    void ended(int, const Skip_Node*) {}
  };

  // The one search, from the start level down to level 0: on each level, moves on while
  // the successor is a data node whose key is below `key` (look.moved), then the look that
  // ends the level (look.ended, with nullptr for the end sentinel). Adds the moves to
  // `moves`.
  template <class Look>
  Place walk(std::uint32_t key, std::int32_t& moves, Look&& look) const {
    const Skip_Node* x = head_.get();
    const Skip_Node* const end = end_.get();
    // Counted in a local, which the compiler keeps in a register: the caller's counter
    // could alias the nodes' keys and would be stored on every move.
    std::int32_t counted = 0;
    const int start = startLevel();
    for (int i = start - 1; i >= 0; --i) {
      for (const Skip_Node* next = x->link(i); next != end && next->key < key; next = x->link(i)) {
        look.moved(i, *next);
        x = next;
        ++counted;
      }
      look.ended(i, x->link(i) == end ? nullptr : x->link(i));
    }
    moves += counted;
    const Skip_Node* candidate = x->link(0);
    return {x == head_.get() ? nullptr : x, candidate == end ? nullptr : candidate};
  }

  // Fills update[i] with the last node on level i whose key is below `key` (the head
  // where there is none), on every level, and returns update[0]. Its moves are a search's
  // for `key` (the same path), added to *moves where given.
  Skip_Node* predecessors(std::uint32_t key, Update& update, std::int32_t* moves = nullptr) const {
    update.fill(head_.get());
    Skip_Node* x = head_.get();
    const Skip_Node* const end = end_.get();
    std::int32_t counted = 0;
    for (int i = startLevel() - 1; i >= 0; --i) {
      for (Skip_Node* next = x->link(i); next != end && next->key < key; next = x->link(i)) {
        x = next;
        ++counted;
      }
      update[static_cast<std::size_t>(i)] = x;
    }
    if (moves != nullptr) *moves += counted;
    return x;
  }

  std::size_t positions_;
  int maxLevel_;
  std::string headName_;
  std::string endName_;
  std::string nodeName_;
  // The names of the nodes named otherwise than nodeName_ (none in a build).
  std::unordered_map<const Skip_Node*, std::string> otherNames_;
  Skip_Node::Owned head_;
  Skip_Node::Owned end_;
  // The last two nodes ensure() placed (null where none, or erased since).
  std::array<Skip_Node*, 2> recent_{};
  unsigned recentNext_ = 0;
  std::size_t size_ = 0;
  int startLevel_ = 1;
};

}  // namespace skipclass
