/*
 * Keeps a built index in step with a changing set of present rules by editing nodes and rule sets
 * in place. Construction recounts each node's users from the rules present at the start and checks
 * that the index fits the rule list. An insert then goes field by field: nodes for the end points
 * first, then the rule's bit over its range or in the wide set. A delete runs the other way, bits
 * first and nodes after. Both end by tidying the store and returning the cost gathered on the way.
 */
#include "index/index_updater.h"

#include <cassert>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "index/set_forms.h"

namespace skipclass {

IndexUpdater::IndexUpdater(Skip_List& index, const RuleList& rules, std::size_t presentAtStart)
    : index_(index), rules_(rules), present_(rules.size(), 0) {
  // Bit numbers are rule numbers, so absent rules need positions too: with 100 rules of which 60
  // are present, the sets must have 100.
  if (index.positions() < rules.size()) {
    throw std::invalid_argument("rule updates: the index's sets have " +
                                std::to_string(index.positions()) + " positions for " +
                                std::to_string(rules.size()) + " rules");
  }
  if (presentAtStart > rules.size()) {
    throw std::invalid_argument("rule updates: more rules present than the rule list holds");
  }
  for (FieldSkipList& list : index_.lists_) list.forEachNode([](Skip_Node& n) { n.users = 0; });
  for (std::size_t j = 0; j < presentAtStart; ++j) {
    for (Field f : index_.fields()) {
      const KeyRange& r = rules[j].range(f);
      FieldSkipList& list = index_.lists_[fieldPos(f)];
      // Both ends count as users, but a one-value range must count once, hence the break: [80,80]
      // gives node 80 one user, [80,90] gives nodes 80 and 90 one each.
      for (std::uint32_t key : {r.lo, r.hi}) {
        Skip_Node* node = list.find(key);
        if (node == nullptr) {
          throw std::invalid_argument("rule updates: rule " + std::to_string(j) +
                                      " ends where the index has no node");
        }
        ++node->users;
        if (r.hi == r.lo) break;
      }
    }
    present_[j] = 1;
  }
  presentCount_ = presentAtStart;
  // Runs over the absent rules as well, so that a later insert cannot bring in a range beyond the
  // width.
  for (std::size_t j = 0; j < rules.size(); ++j) {
    for (Field f : index_.fields()) {
      if (index_.keepsApartIn(f) && Skip_List::beyondField(f, rules[j].range(f))) {
        throw std::invalid_argument("rule updates: rule " + std::to_string(j) +
                                    " ends beyond the " + std::string(info(f).title) +
                                    "'s width, where the index keeps its wide rules apart");
      }
    }
  }
  // What the store's changes need, made now rather than inside the first update.
  if (index_.sets_) index_.sets_->prepareChanges();
}

std::uint32_t IndexUpdater::users(Field f, std::uint32_t key) const {
  const Skip_Node* node = index_.list(f).find(key);
  return node == nullptr ? 0 : node->users;
}

// The range test comes first because present() also answers false for a j past the end, which
// would otherwise pass as an absent rule.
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
  FieldSkipList& list = index_.lists_[fp];
  RuleSets* const store = index_.sets_.get();
  const Skip_Node* neighbours[2] = {nullptr, nullptr};
  const auto [node, created] = list.findOrInsert(
      key, info(f).name, [this] { return index_.randomLevel(); },
      [&](NodeSet& bits, const Skip_Node* below, const Skip_Node* above) {
        neighbours[0] = below;
        neighbours[1] = above;
        if (store != nullptr) return;  // the set goes to the store below
        if (below != nullptr && above != nullptr) {
          // With rules 0 = [10,40] and 1 = [20,60], a new key 50 lies between 40, whose set is
          // {0,1}, and 60, whose set is {1}; the AND leaves {1}, the one rule covering 50.
          bits.assign(list.ownSet(*below));
          bits.keepCommon(list.ownSet(*above));
        }
        cost.wordsWritten += bits.words().size();
      });
  // A node lives exactly as long as its key has users.
  assert(created == (node->users == 0));
  ++node->users;
  if (created) {
    if (store != nullptr) {
      // At either end of the list no present rule covers the key: the empty set's AND.
      const bool inside = neighbours[0] != nullptr && neighbours[1] != nullptr;
      node->set = store->addCommon(inside ? neighbours[0]->set : 0,
                                   inside ? neighbours[1]->set : 0, cost.wordsWritten);
    }
    // The sum of the two counters is the next free slot, so the entry is written before the
    // counter moves on.
    cost.nodeChanges[cost.nodesCreated + cost.nodesRemoved] = NodeChange{f, key, true};
    ++cost.nodesCreated;
    ++index_.nodeCount_;
    index_.mem_[fp] += Skip_List::kNodeBytes;
  }
  return node;
}

void IndexUpdater::dropUser(Field f, Skip_Node* node, UpdateCost& cost) {
  assert(node != nullptr && node->users > 0);
  if (--node->users != 0) return;
  const std::size_t fp = fieldPos(f);
  // The set number and the key are read from the node, so both are used before erase frees it.
  if (RuleSets* store = index_.sets_.get()) store->release(node->set);
  cost.nodeChanges[cost.nodesCreated + cost.nodesRemoved] = NodeChange{f, node->key, false};
  const bool erased = index_.lists_[fp].erase(node->key);
  assert(erased);
  (void)erased;
  ++cost.nodesRemoved;
  --index_.nodeCount_;
  index_.mem_[fp] -= Skip_List::kNodeBytes;
}

Skip_Node* IndexUpdater::markRange(Field f, Skip_Node* from, const KeyRange& range,
                                   std::size_t j, bool on, UpdateCost& cost) {
  const FieldSkipList& list = index_.lists_[fieldPos(f)];
  const Skip_Node* const end = &list.end();
  Skip_Node* last = from;
  // The pass over the nodes of the range, with each node's set changed by `mark`.
  auto pass = [&](auto&& mark) {
    // Walks the bottom level in key order: with keys 10, 20, 40, 60 and the range [20,40] it
    // visits 20 and 40 and leaves last at 40. If range.hi is below from's key, nothing is visited
    // and from is returned.
    for (Skip_Node* x = from; x != end && x->key <= range.hi; x = x->link(0)) {
      mark(*x);
      ++cost.nodesTouched;
      last = x;
    }
  };
  if (RuleSets* const store = index_.sets_.get()) {
    // The store's own type, so that the change of each node is not a virtual call. Blocks take
    // the range's sets in one pass, which changes each distinct block of theirs once.
    visitSets(*store, [&](auto& sets) {
      if constexpr (std::is_same_v<std::remove_cvref_t<decltype(sets)>, BlockSets>) {
        // The pass only collects set numbers here; the sets change in the single changeAll call.
        // The vector is a member so that its capacity carries over between updates.
        rangeSets_.clear();
        pass([&](Skip_Node& x) { rangeSets_.push_back(x.set); });
        cost.wordsWritten += sets.changeAll(rangeSets_, j, on);
      } else {
        pass([&](Skip_Node& x) { cost.wordsWritten += sets.change(x.set, j, on); });
      }
    });
  } else {
    pass([&](Skip_Node& x) {
      if (on) {
        list.ownSet(x).set(j);
      } else {
        list.ownSet(x).reset(j);
      }
      ++cost.wordsWritten;
    });
  }
  return last;
}

void IndexUpdater::markWide(Field f, std::size_t j, bool on, UpdateCost& cost) {
  // Dereferences the store unchecked, so this may be called only for a range that keptApart has
  // accepted.
  RuleSets& store = *index_.sets_;
  cost.wordsWritten += store.change(store.wide(fieldPos(f)), j, on);
  ++cost.wideFields;
}

UpdateCost IndexUpdater::insertRule(std::size_t j) {
  check(j, false);
  UpdateCost cost;
  const Rule& rule = rules_[j];
  for (Field f : index_.fields()) {
    const KeyRange& range = rule.range(f);
    Skip_Node* const low = addUser(f, range.lo, cost);
    // Both end nodes must exist before the range is marked, since a node made later would miss bit
    // j: its set comes from its neighbours and the pass would be over.
    if (range.hi != range.lo) addUser(f, range.hi, cost);
    if (index_.keptApart(f, range)) {
      markWide(f, j, true, cost);
    } else {
      markRange(f, low, range, j, true, cost);
    }
  }
  present_[j] = 1;
  ++presentCount_;
  index_.tidySets();
  return cost;
}

UpdateCost IndexUpdater::deleteRule(std::size_t j) {
  check(j, true);
  UpdateCost cost;
  const Rule& rule = rules_[j];
  for (Field f : index_.fields()) {
    const KeyRange& range = rule.range(f);
    Skip_Node* const low = index_.lists_[fieldPos(f)].find(range.lo);
    assert(low != nullptr);
    // Stays at low when the rule is kept apart, as markWide walks no nodes; the lookup further
    // down then finds the high end.
    Skip_Node* high = low;
    if (index_.keptApart(f, range)) {
      markWide(f, j, false, cost);
    } else {
      high = markRange(f, low, range, j, false, cost);
    }
    // A range whose low end lies above its high end covers nothing: its high end is elsewhere.
    if (high->key != range.hi) high = index_.lists_[fieldPos(f)].find(range.hi);
    assert(high != nullptr);
    // Dropping low may free it, so this waits until the bits are cleared and high is found. For a
    // one-value range high is low itself, counted once, and the second drop is skipped.
    dropUser(f, low, cost);
    if (range.hi != range.lo) dropUser(f, high, cost);
  }
  present_[j] = 0;
  --presentCount_;
  index_.tidySets();
  return cost;
}

}  // namespace skipclass
