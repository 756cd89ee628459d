// Skip_Node: one key of one field's skip list.
//
// A node holds its key, its level, the number of its set in the index's RuleSets, its users
// (kept by rule updates), its forward pointers, one per level it has, and, where the index
// keeps each set in its node, that set's words. One allocation a node, sized to its level and
// to the words it holds (x86-64, bytes):
//
//   0    key | level | set | users               16 bytes
//   16   link(0) ... link(level-1)              8 a level
//   16 + 8 level   the set's words              8 a word (none where a RuleSets holds them)
//
// Notes:
//   1. The key and the lowest levels' pointers come first so that a search reads them in
//      one line of the node; the set's words follow the pointers, and a node of level L
//      takes 16 + 8 L bytes (and its words), whatever the list's cap on levels.
//   2. Only the node's own `level` entries exist; link() and forward() reach exactly those.
//   3. A node carries no name: its list knows the names its nodes carry
//      (FieldSkipList::name), which only a reader of the index asks for.
//
// Ownership: a node never owns the nodes it points to. Lists create (Skip_Node::make), link
// and release (Skip_Node::destroy) nodes (see field_skip_list.h).
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <new>
#include <span>
#include <stdexcept>

#include "index/rule_bits.h"

namespace skipclass {

struct Skip_Node;

// The forward pointers of one node, levels 0..size()-1, as a range.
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

// The set a node holds itself, as a view of its words: `positions` positions, bit j of word
// j / 64 for rule j. Setting or testing a position at or beyond size() throws
// std::out_of_range, as RuleBits does.
class NodeSet {
 public:
  NodeSet(std::uint64_t* words, std::size_t positions) : words_(words), positions_(positions) {}

  std::size_t size() const { return positions_; }
  std::span<std::uint64_t> words() const { return {words_, wordCount()}; }

  void set(std::size_t j) const {
    check(j);
    words_[j / 64] |= std::uint64_t{1} << (j % 64);
  }
  void reset(std::size_t j) const {
    check(j);
    words_[j / 64] &= ~(std::uint64_t{1} << (j % 64));
  }
  bool test(std::size_t j) const {
    check(j);
    return (words_[j / 64] >> (j % 64)) & 1U;
  }

  // Takes the bits of `words`. REQUIRES: as many words as this set, and the positions at and
  // beyond size() clear (else std::invalid_argument).
  void assign(std::span<const std::uint64_t> words) const {
    RuleBits(positions_).assign(words);  // the same checks as a set of its own
    std::copy(words.begin(), words.end(), words_);
  }
  // Keeps only the positions also set in `words` (as many words as this set).
  void keepCommon(std::span<const std::uint64_t> words) const {
    assert(words.size() == wordCount());
    for (std::size_t w = 0; w < wordCount(); ++w) words_[w] &= words[w];
  }
  // The set as a value.
  RuleBits value() const {
    RuleBits bits(positions_);
    bits.assign(words());
    return bits;
  }

 private:
  std::size_t wordCount() const { return (positions_ + 63) / 64; }
  void check(std::size_t j) const {
    if (j >= positions_) throw std::out_of_range("rule position out of range");
  }

  std::uint64_t* words_;
  std::size_t positions_;
};

struct alignas(8) Skip_Node {
  // Levels a node may have.
  static constexpr int kMaxLevel = 32;

  Skip_Node(const Skip_Node&) = delete;
  Skip_Node& operator=(const Skip_Node&) = delete;

  // Owns a node made by make(), released by destroy().
  struct Destroy {
    void operator()(Skip_Node* node) const { destroy(node); }
  };
  using Owned = std::unique_ptr<Skip_Node, Destroy>;

  // A node of `level` (1..kMaxLevel) null forward pointers followed by `words` zero words
  // (an empty set of its own; none where the index keeps its sets in a RuleSets).
  static Owned make(std::uint32_t key, int level, std::size_t words);
  // Frees a node made by make().
  static void destroy(Skip_Node* node);
  // The bytes make() asks for a node of `level` levels and `words` words.
  static constexpr std::size_t bytesFor(int level, std::size_t words) {
    return sizeof(Skip_Node) + static_cast<std::size_t>(level) * sizeof(Skip_Node*) +
           words * sizeof(std::uint64_t);
  }

  // The forward pointer on level i, 0 <= i < level.
  Skip_Node*& link(int i) {
    assert(i >= 0 && i < level);
    return linkArray()[i];
  }
  Skip_Node* const& link(int i) const {
    assert(i >= 0 && i < level);
    return linkArray()[i];
  }

  NodeLinks<Skip_Node*, Skip_Node*> forward() { return NodeLinks<Skip_Node*, Skip_Node*>(this); }
  NodeLinks<const Skip_Node*, Skip_Node* const> forward() const {
    return NodeLinks<const Skip_Node*, Skip_Node* const>(this);
  }

  // The first of the node's own set's words, right after its pointers (as many as it was
  // made with; FieldSkipList::ownSet gives them with their count).
  std::uint64_t* ownWords() { return reinterpret_cast<std::uint64_t*>(linkArray() + level); }
  const std::uint64_t* ownWords() const {
    return reinterpret_cast<const std::uint64_t*>(linkArray() + level);
  }

  const std::uint32_t key;
  const int level;
  std::uint32_t set = 0;  // the number of the node's set in the index's RuleSets
  // Present rules with an end point at this key, kept by rule updates (IndexUpdater): the
  // node lives as long as it has one.
  std::uint32_t users = 0;

 private:
  Skip_Node(std::uint32_t nodeKey, int nodeLevel) : key(nodeKey), level(nodeLevel) {}
  ~Skip_Node() = default;

  Skip_Node** linkArray() { return reinterpret_cast<Skip_Node**>(this + 1); }
  Skip_Node* const* linkArray() const { return reinterpret_cast<Skip_Node* const*>(this + 1); }
};

static_assert(sizeof(Skip_Node) == 16 && alignof(Skip_Node) == 8,
              "the pointers follow a 16-byte head");

inline Skip_Node::Owned Skip_Node::make(std::uint32_t key, int level, std::size_t words) {
  if (level < 1 || level > kMaxLevel) throw std::invalid_argument("node level out of range");
  void* room = ::operator new(bytesFor(level, words));
  Skip_Node* node = ::new (room) Skip_Node(key, level);
  Skip_Node** links = node->linkArray();
  for (int i = 0; i < level; ++i) ::new (links + i) Skip_Node*(nullptr);
  std::uint64_t* own = node->ownWords();
  for (std::size_t w = 0; w < words; ++w) ::new (own + w) std::uint64_t(0);
  return Owned(node);
}

inline void Skip_Node::destroy(Skip_Node* node) {
  if (node == nullptr) return;
  node->~Skip_Node();
  ::operator delete(static_cast<void*>(node));
}

}  // namespace skipclass
