#include "index/index_updater.h"

#include <cassert>
#include <stdexcept>
#include <string>

namespace skipclass {

IndexUpdater::IndexUpdater(Skip_List& index, const RuleList& rules, std::size_t presentAtStart)
    : index_(index), rules_(rules), present_(rules.size(), 0) {
  // Updates change sets in place, one node at a time: each node takes its own copy of its
  // set out of a shared store first.
  if (index.ruleSets() != nullptr) index.holdSetsInNodes();
  if (index.positions() < rules.size()) {
    throw std::invalid_argument("rule updates: the index's sets have " +
                                std::to_string(index.positions()) + " positions for " +
                                std::to_string(rules.size()) + " rules");
  }
  if (presentAtStart > rules.size()) {
    throw std::invalid_argument("rule updates: more rules present than the rule list holds");
  }
  for (Field f : kFields) users_[fieldPos(f)].reserve(2 * rules.size());
  for (std::size_t j = 0; j < presentAtStart; ++j) {
    present_[j] = 1;
    for (Field f : kFields) {
      const KeyRange& r = rules[j].range(f);
      auto& users = users_[fieldPos(f)];
      ++users[r.lo];
      if (r.hi != r.lo) ++users[r.hi];
    }
  }
  presentCount_ = presentAtStart;
}

std::uint32_t IndexUpdater::users(Field f, std::uint32_t key) const {
  const auto& users = users_[fieldPos(f)];
  const auto it = users.find(key);
  return it == users.end() ? 0 : it->second;
}

void IndexUpdater::check(std::size_t j, bool wantPresent) const {
  if (j >= rules_.size()) {
    throw std::invalid_argument("rule updates: no rule " + std::to_string(j) + " among " +
                                std::to_string(rules_.size()));
  }
  if (present(j) != wantPresent) {
    throw std::invalid_argument("rule updates: rule " + std::to_string(j) +
                                (wantPresent ? " is not present" : " is present already"));
  }
}

Skip_Node* IndexUpdater::addUser(Field f, std::uint32_t key, UpdateCost& cost) {
  const std::size_t fp = fieldPos(f);
  std::uint32_t& count = users_[fp][key];
  ++count;
  FieldSkipList& list = index_.lists_[fp];
  const auto [node, created] = list.findOrInsert(
      key, info(f).name, [this] { return index_.randomLevel(); },
      [&cost](RuleBits& bits, const Skip_Node* below, const Skip_Node* above) {
        if (below != nullptr && above != nullptr) {
          bits = below->ruleSet;
          bits &= above->ruleSet;
        }
        cost.wordsWritten += bits.words().size();
      });
  // A node lives exactly as long as its key has users.
  assert(created == (count == 1));
  if (created) {
    ++cost.nodesCreated;
    ++index_.nodeCount_;
    index_.mem_[fp] += Skip_List::kNodeBytes;
  }
  return node;
}

void IndexUpdater::dropUser(Field f, std::uint32_t key, UpdateCost& cost) {
  const std::size_t fp = fieldPos(f);
  auto& users = users_[fp];
  const auto it = users.find(key);
  assert(it != users.end() && it->second > 0);
  if (--it->second != 0) return;
  users.erase(it);
  const bool erased = index_.lists_[fp].erase(key);
  assert(erased);
  (void)erased;
  ++cost.nodesRemoved;
  --index_.nodeCount_;
  index_.mem_[fp] -= Skip_List::kNodeBytes;
}

void IndexUpdater::markRange(Field f, Skip_Node* from, const KeyRange& range, std::size_t j,
                             bool on, UpdateCost& cost) {
  const Skip_Node* const end = &index_.lists_[fieldPos(f)].end();
  for (Skip_Node* x = from; x != end && x->key <= range.hi; x = x->links[0]) {
    if (on) {
      x->ruleSet.set(j);
    } else {
      x->ruleSet.reset(j);
    }
    ++cost.nodesTouched;
    ++cost.wordsWritten;
  }
}

UpdateCost IndexUpdater::insertRule(std::size_t j) {
  check(j, false);
  UpdateCost cost;
  const Rule& rule = rules_[j];
  for (Field f : kFields) {
    const KeyRange& range = rule.range(f);
    Skip_Node* const low = addUser(f, range.lo, cost);
    if (range.hi != range.lo) addUser(f, range.hi, cost);
    markRange(f, low, range, j, true, cost);
  }
  present_[j] = 1;
  ++presentCount_;
  return cost;
}

UpdateCost IndexUpdater::deleteRule(std::size_t j) {
  check(j, true);
  UpdateCost cost;
  const Rule& rule = rules_[j];
  for (Field f : kFields) {
    const KeyRange& range = rule.range(f);
    Skip_Node* const low = index_.lists_[fieldPos(f)].find(range.lo);
    assert(low != nullptr);
    markRange(f, low, range, j, false, cost);
    dropUser(f, range.lo, cost);
    if (range.hi != range.lo) dropUser(f, range.hi, cost);
  }
  present_[j] = 0;
  --presentCount_;
  return cost;
}

}  // namespace skipclass
