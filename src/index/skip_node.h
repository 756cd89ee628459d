// Skip_Node: one key of one field's skip list.
//
// A node holds its key, its forward pointers (one per level, level 0 linking every node of
// the list), the set of rules that cover the key in its field, and a name text. Layout
// (x86-64 with libstdc++, bytes; 200 a node):
//
//   0    key | level | links[0] ... links[6]   the first 64 bytes: all that a search
//                                               reads of a node it passes on levels 0..6
//   64   links[7] ... links[14]
//   128  ruleSet (RuleBits)
//   160  set | users
//   168  name
//   200  (a TallNode's upper[]: levels kInlineLevels..kMaxLevel-1)
//
// Notes:
//   1. The key and the lower levels' pointers come first so that a search touches one cache
//      line per node there; the rule set and the name follow.
//   2. A node has room inline for kInlineLevels levels; a taller one (only lists whose cap
//      is above that have such nodes) is a TallNode, whose further pointers follow the rest
//      of the node, so that a list capped at kInlineLevels takes the same bytes per node
//      whatever the cap could be.
//   3. Only the node's own `level` entries are part of the node; `forward()` and `link()`
//      expose exactly those.
//
// Ownership: a node owns its name; it never owns the nodes it points to. Lists create
// (Skip_Node::make), link and release (Skip_Node::destroy) nodes (see field_skip_list.h).
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>

#include "index/rule_bits.h"

namespace skipclass {

struct Skip_Node;

// The forward pointers of one node, levels 0..size()-1, as a range (they do not lie side by
// side in a tall node).
template <class NodePtr, class Link>
class NodeLinks {
 public:
  class iterator {
   public:
    using value_type = Skip_Node*;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    iterator(NodePtr node, int at) : node_(node), at_(at) {}
    Link& operator*() const { return node_->link(at_); }
    iterator& operator++() {
      ++at_;
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++at_;
      return old;
    }
    bool operator==(const iterator& o) const { return at_ == o.at_; }

   private:
    NodePtr node_ = nullptr;
    int at_ = 0;
  };
  explicit NodeLinks(NodePtr node) : node_(node) {}
  std::size_t size() const { return static_cast<std::size_t>(node_->level); }
  Link& operator[](std::size_t i) const { return node_->link(static_cast<int>(i)); }
  iterator begin() const { return {node_, 0}; }
  iterator end() const { return {node_, node_->level}; }

 private:
  NodePtr node_;
};

struct Skip_Node {
  // Levels a node may have, and how many of them the node holds inline.
  static constexpr int kMaxLevel = 32;
  static constexpr int kInlineLevels = 15;

  // A node of `level` (1..kInlineLevels) null forward entries and an empty rule set of
  // `positions`. Taller nodes are made by make().
  Skip_Node(std::uint32_t nodeKey, std::string nodeName, int nodeLevel, std::size_t positions)
      : key(nodeKey), level(nodeLevel), ruleSet(positions), name(std::move(nodeName)) {
    assert(nodeLevel >= 1 && nodeLevel <= kMaxLevel);
  }

  Skip_Node(const Skip_Node&) = delete;
  Skip_Node& operator=(const Skip_Node&) = delete;

  // Owns a node made by make(), released by destroy().
  struct Destroy {
    void operator()(Skip_Node* node) const { destroy(node); }
  };
  using Owned = std::unique_ptr<Skip_Node, Destroy>;

  // A node of `level` (1..kMaxLevel) levels: a TallNode above kInlineLevels.
  static Owned make(std::uint32_t key, std::string name, int level, std::size_t positions);
  // Frees a node made by make().
  static void destroy(Skip_Node* node);

  // The forward pointer on level i, 0 <= i < kMaxLevel (null at and above `level`).
  Skip_Node*& link(int i);
  Skip_Node* const& link(int i) const;

  NodeLinks<Skip_Node*, Skip_Node*> forward() { return NodeLinks<Skip_Node*, Skip_Node*>(this); }
  NodeLinks<const Skip_Node*, Skip_Node* const> forward() const {
    return NodeLinks<const Skip_Node*, Skip_Node* const>(this);
  }
  // The levels this node has room for: kInlineLevels, or kMaxLevel for a tall node.
  int capacity() const { return level > kInlineLevels ? kMaxLevel : kInlineLevels; }

  const std::uint32_t key;
  const int level;
  // Levels 0..kInlineLevels-1; entries at and above `level` stay null. The walk reads them
  // directly; link() reaches every level.
  std::array<Skip_Node*, kInlineLevels> links{};
  RuleBits ruleSet;  // empty (no positions) where the index keeps its sets in a RuleSets
  std::uint32_t set = 0;  // the number of the node's set in that RuleSets
  // Present rules with an end point at this key, kept by rule updates (IndexUpdater): the
  // node lives as long as it has one. In the room the alignment leaves after `set`.
  std::uint32_t users = 0;
  std::string name;
};

// A node of more than kInlineLevels levels: the levels above those follow the node.
struct TallNode final : Skip_Node {
  using Skip_Node::Skip_Node;
  std::array<Skip_Node*, Skip_Node::kMaxLevel - Skip_Node::kInlineLevels> upper{};
};

inline Skip_Node*& Skip_Node::link(int i) {
  assert(i >= 0 && i < capacity());
  return i < kInlineLevels ? links[static_cast<std::size_t>(i)]
                           : static_cast<TallNode*>(this)->upper[static_cast<std::size_t>(i - kInlineLevels)];
}

inline Skip_Node* const& Skip_Node::link(int i) const {
  assert(i >= 0 && i < capacity());
  return i < kInlineLevels
             ? links[static_cast<std::size_t>(i)]
             : static_cast<const TallNode*>(this)->upper[static_cast<std::size_t>(i - kInlineLevels)];
}

inline Skip_Node::Owned Skip_Node::make(std::uint32_t key, std::string name, int level,
                                        std::size_t positions) {
  if (level > kInlineLevels)
    return Owned(new TallNode(key, std::move(name), level, positions));
  return Owned(new Skip_Node(key, std::move(name), level, positions));
}

inline void Skip_Node::destroy(Skip_Node* node) {
  if (node == nullptr) return;
  if (node->level > kInlineLevels) {
    delete static_cast<TallNode*>(node);
  } else {
    delete node;
  }
}

}  // namespace skipclass
