/*
 * Sets up an empty list between two sentinels, takes nodes out, and measures, checks and frees the
 * whole. Level 0 links every data node, so the walks that must meet each one follow it until they
 * reach the end sentinel's address. Removal relies on predecessors() for the links to mend, and
 * must also clear what the list remembers by node address.
 */
#include "index/field_skip_list.h"

namespace skipclass {

// ownWords() reads positions_, so that member has to be declared before head_ and end_, which size
// their nodes by it.
FieldSkipList::FieldSkipList(std::uint32_t endKey, std::string headName, std::string endName,
                             std::size_t positions, int maxLevel, std::string nodeName)
    : positions_(positions),
      maxLevel_(maxLevel),
      headName_(std::move(headName)),
      endName_(std::move(endName)),
      nodeName_(std::move(nodeName)),
      head_(Skip_Node::make(0, maxLevel, ownWords())),
      end_(Skip_Node::make(endKey, maxLevel, ownWords())) {
  assert(maxLevel >= 1 && maxLevel <= kMaxLevels);
  for (Skip_Node*& link : head_->forward()) link = end_.get();
}

FieldSkipList::~FieldSkipList() {
  // Frees the data nodes only; the sentinels go with their owning members afterwards, so end_ can
  // still be compared here. The next link is read before its node is destroyed.
  Skip_Node* x = head_->link(0);
  while (x != end_.get()) {
    Skip_Node* next = x->link(0);
    Skip_Node::destroy(x);
    x = next;
  }
}

std::size_t FieldSkipList::bytes() const {
  const std::size_t words = ownWords();
  std::size_t total = Skip_Node::bytesFor(head_->level, words) + Skip_Node::bytesFor(end_->level, words);
  for (const Skip_Node* x = head_->link(0); x != end_.get(); x = x->link(0))
    total += Skip_Node::bytesFor(x->level, words);
  for (const auto& [node, name] : otherNames_) total += sizeof(*otherNames_.begin()) + name.capacity() + 1;
  return total;
}

bool FieldSkipList::erase(std::uint32_t key) {
  Update update;
  // Keys are unique, so the level 0 successor of the last smaller node is the only candidate.
  Skip_Node* const node = predecessors(key, update)->link(0);
  if (node == end_.get() || node->key != key) return false;
  // A node of level L is linked on levels 0..L-1, each time right behind update[k].
  for (int k = 0; k < node->level; ++k) {
    assert(update[static_cast<std::size_t>(k)]->link(k) == node);
    update[static_cast<std::size_t>(k)]->link(k) = node->link(k);
  }
  // Names and recent_ go by address: left behind, a name could pass to a later node at the same
  // address, and ensure() would read a freed key.
  otherNames_.erase(node);
  for (Skip_Node*& seen : recent_) {
    if (seen == node) seen = nullptr;
  }
  Skip_Node::destroy(node);
  --size_;
  // Recounted from the head, as the tallest node may have gone: if the tallest one left has 2
  // levels, searches start on level 3, or on maxLevel_ if that is lower.
  startLevel_ = std::min(listLevel(std::as_const(*head_).forward()), maxLevel_);
  return true;
}

bool FieldSkipList::checkInvariants() const {
  const Skip_Node* const end = end_.get();
  for (const Skip_Node* link : end->forward()) {
    if (link != nullptr) return false;
  }
  // Level 0: strictly increasing keys, exactly size_ data nodes.
  std::size_t count = 0;
  for (const Skip_Node* x = head_->link(0); x != end; x = x->link(0)) {
    if (x == nullptr || x == head_.get()) return false;
    const Skip_Node* next = x->link(0);
    // Strictly rising keys also rule out a cycle, so this walk ends.
    if (next == nullptr || (next != end && next->key <= x->key)) return false;
    if (x->level < 1 || x->level > maxLevel_) return false;
    ++count;
  }
  if (count != size_) return false;
  // Every level: non-null links in increasing key order, and each node of level > k on
  // level k is reached (so levels are sublists of level 0).
  for (int k = 0; k < maxLevel_; ++k) {
    std::size_t onLevel = 0;
    const Skip_Node* prev = nullptr;
    for (const Skip_Node* x = head_->link(k); x != end; x = x->link(k)) {
      if (x == nullptr || x->level <= k) return false;
      if (prev != nullptr && x->key <= prev->key) return false;
      prev = x;
      ++onLevel;
    }
    // Nodes of levels 1, 3 and 2 should give 2 on level 1; a smaller count above means that a node
    // was not linked on one of its levels.
    std::size_t expected = 0;
    for (const Skip_Node* x = head_->link(0); x != end; x = x->link(0)) {
      if (x->level > k) ++expected;
    }
    if (onLevel != expected) return false;
  }
  return startLevel_ == std::min(listLevel(std::as_const(*head_).forward()), maxLevel_);
}

}  // namespace skipclass
