#include "engine/batch_image.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <unordered_map>

namespace skipclass {

namespace {

constexpr std::uint32_t kEndKey = 0xFFFFFFFFU;

}  // namespace

std::uint64_t BatchImage::bytesEstimate(std::uint64_t nodes, bool sharedSets, std::size_t positions,
                                        const LevelScheme& levels, std::size_t fields) {
  // A node of L levels takes 3L + 6 entries; levels average under 1 / (1 - p) (2 at
  // p = 1/2), and 3 / (1 - p) + 6 entries a node, 12 at least, leave room for the
  // sentinels, the spin node and the padding of small indexes, the heads of the highest
  // level apart. The entries grow list by list, doubling: while they move, the old array is
  // held beside the new, three times the entries at most. The table of places takes about
  // 64 bytes a node while the image is made.
  const std::uint64_t all = nodes + 2 * fields;
  const double q = std::ceil(32767.0 * levels.p) / 32768.0;
  const auto perNode =
      std::max<std::uint64_t>(12, static_cast<std::uint64_t>(std::ceil(3.0 / (1.0 - q) + 6.0)));
  const std::uint64_t heads = fields * (3 * static_cast<std::uint64_t>(levels.maxLevel) + 6);
  // With room to grow, each list's share and its least room besides.
  const std::uint64_t room = all * perNode / kRoomShare + fields * kLeastRoom;
  const std::uint64_t entries =
      3 * (all * perNode + room + heads + 64 + kPadding) * sizeof(std::uint32_t);
  const std::uint64_t sets = sharedSets ? 0 : (nodes + 1) * ((positions + 63) / 64) * 8;
  const std::uint64_t places = all * 64;
  return entries + places + sets;
}

BatchImage::BatchImage(const Skip_List& index, bool roomToGrow)
    : fieldCount_(index.fieldCount()) {
  std::size_t nodes = 0;
  for (Field f : index.fields()) nodes += index.list(f).size();
  // The index's RuleSets where it has one; else a dense copy of the nodes' own sets,
  // numbered in the order of the lists, each in key order.
  sets_ = index.ruleSets();
  if (sets_ == nullptr) {
    ownSets_ = std::make_unique<DenseSets>(index.positions());
    ownSets_->reserve(nodes + 1);
    sets_ = ownSets_.get();
  }

  std::vector<std::uint32_t>& e = entries_;
  std::unordered_map<const Skip_Node*, std::size_t> place;
  place.reserve(nodes + 2 * fieldCount_);
  for (Field f : index.fields()) {
    const std::size_t i = fieldPos(f);
    begin_[i] = e.size();
    const FieldSkipList& list = index.list(f);
    const Skip_Node* const head = &list.head();
    const Skip_Node* const end = &list.end();
    // Places first, in key order, so that links (which point forward) can be resolved.
    std::size_t at = e.size();
    for (const Skip_Node* x = head; x != end; x = x->link(0)) {
      const auto levels = static_cast<std::size_t>(x->level);
      place[x] = at + 2 * levels + 6;
      at += 3 * levels + 6;
    }
    place[end] = at + 3;
    at += 3;
    if (at + kPadding > std::numeric_limits<std::uint32_t>::max()) {
      throw std::length_error("index too large for a packed image of 32-bit places");
    }
    e.resize(at, 0);  // the end sentinel's set number, moves and mask stay 0
    // The walk reaches a node on its highest level, from the last node before it that
    // has that level (the head where there is none), with one move more than that node's
    // walk: fromLevel[l] is the moves of the last node so far that has level l.
    std::array<std::uint32_t, FieldSkipList::kMaxLevels> fromLevel{};
    for (const Skip_Node* x = head; x != end; x = x->link(0)) {
      const auto p = static_cast<std::uint32_t>(place[x]);
      for (std::uint32_t l = 0; l < static_cast<std::uint32_t>(x->level); ++l) {
        const Skip_Node* next = x->link(static_cast<int>(l));
        e[successorAt(p, l)] = static_cast<std::uint32_t>(place.at(next));
        e[successorKeyAt(p, l)] = next == end ? kEndKey : next->key;
        e[successorNextKeyAt(p, l)] =
            next == end || next->link(0) == end ? kEndKey : next->link(0)->key;
      }
      e[ownPlaceAt(p)] = p;
      e[stepNextKeyAt(p, 0)] = kEndKey;  // the stay key
      const int tested = std::min(x == head ? list.startLevel() : x->level, kTestedLevels);
      e[levelMaskAt(p)] = (std::uint32_t{1} << tested) - 1U;
      if (x == head) continue;  // the head's set number and moves stay 0
      e[setNumberAt(p)] = ownSets_ ? ownSets_->add(list.ownSet(*x)) : x->set;
      const std::uint32_t moves = fromLevel[static_cast<std::size_t>(x->level - 1)] + 1;
      std::fill_n(fromLevel.begin(), x->level, moves);
      e[movesAt(p)] = moves;
    }
    // Each node's next set, its level-0 successor's set number (the end sentinel's is 0).
    for (const Skip_Node* x = head; x != end; x = x->link(0)) {
      const auto p = static_cast<std::uint32_t>(place[x]);
      e[nextSetAt(p)] = e[setNumberAt(e[successorAt(p, 0)])];
    }
    head_[i] = static_cast<std::uint32_t>(place[head]);
    end_[i] = e.size();
    nodes_[i] = list.size();
    if (roomToGrow) {
      const std::size_t room = std::max((end_[i] - begin_[i]) / kRoomShare, kLeastRoom);
      if (end_[i] + room + kPadding > std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("index too large for a packed image of 32-bit places");
      }
      e.resize(end_[i] + room, 0);
    }
    limit_[i] = e.size();
  }
  // The spin node: one level, its successor itself with the next key 0, under the key 0,
  // set 0.
  const auto spin = static_cast<std::uint32_t>(e.size() + 8);
  e.resize(spin + 1, 0);
  e[successorAt(spin, 0)] = spin;
  e[ownPlaceAt(spin)] = spin;
  e[stepNextKeyAt(spin, 0)] = kEndKey;
  e[levelMaskAt(spin)] = 1;
  spin_ = spin;
  e.resize(e.size() + kPadding, 0);
}

bool BatchImage::relayList(const Skip_List& index, Field f) {
  const std::size_t i = fieldPos(f);
  end_[i] = layList(index, f, begin_[i], limit_[i]);
  if (end_[i] == 0) return false;
  nodes_[i] = index.list(f).size();
  freeSlots_[i].clear();
  displaced_[i] = 0;
  return true;
}

bool BatchImage::relayChanged(const Skip_List& index) {
  if (ownSets_ != nullptr || index.ruleSets() != sets_) return false;
  for (Field f : index.fields()) {
    if (index.list(f).size() == nodes_[fieldPos(f)]) continue;
    if (!relayList(index, f)) return false;
  }
  return true;
}

bool BatchImage::relayAll(const Skip_List& index) {
  if (ownSets_ != nullptr || index.ruleSets() != sets_) return false;
  for (Field f : index.fields()) {
    if (!relayList(index, f)) return false;
  }
  return true;
}

void BatchImage::predecessors(std::size_t i, std::uint32_t key, int levels,
                              Predecessors& found) const {
  const std::uint32_t* const e = entries_.data();
  std::uint32_t p = head_[i];
  for (int l = levels - 1; l >= 0; --l) {
    const auto level = static_cast<std::uint32_t>(l);
    std::uint32_t before = p;  // the node the last move on this level left, if any
    // The end sentinel's key reads as 4294967295, which no key is below.
    while (e[successorKeyAt(p, level)] < key) {
      before = p;
      p = e[successorAt(p, level)];
    }
    found.place[static_cast<std::size_t>(l)] = p;
    found.before[static_cast<std::size_t>(l)] = before;
  }
}

void BatchImage::setNextKeyOf(const Predecessors& found, std::uint32_t nextKey, int levels) {
  // w, the last node below the key searched on level 0, is the last below it on each of its
  // own levels too, and the search moved onto it on its top level t: the node it moved from
  // is w's predecessor there. Below t, w's predecessor on level l lies at or after its
  // predecessor on level l + 1, a few moves along level l.
  const std::uint32_t w = found.place[0];
  std::size_t t = 0;
  while (t + 1 < static_cast<std::size_t>(levels) && found.place[t + 1] == w) ++t;
  std::uint32_t q = found.before[t];
  for (std::size_t l = t + 1; l-- > 0;) {
    const auto level = static_cast<std::uint32_t>(l);
    while (entries_[successorAt(q, level)] != w) q = entries_[successorAt(q, level)];
    entries_[successorNextKeyAt(q, level)] = nextKey;
  }
}

void BatchImage::renewMoves(const FieldSkipList& list, const Skip_Node* after, std::uint32_t p,
                            int levels,
                            std::array<std::uint32_t, FieldSkipList::kMaxLevels>& fromLevel) {
  // The walk reaches a node from the last node before it at least as tall (the build's
  // rule); past the next node taller than the one changed, no such node changed. The image
  // and the index hold the same nodes from `after` on: the lists' changes are followed from
  // the highest key down.
  std::uint32_t q = entries_[successorAt(p, 0)];
  for (const Skip_Node* y = after; y != &list.end() && y->level <= levels; y = y->link(0)) {
    const auto level = static_cast<std::size_t>(y->level);
    const std::uint32_t moves = fromLevel[level - 1] + 1;
    std::fill_n(fromLevel.begin(), level, moves);
    entries_[movesAt(q)] = moves;
    q = entries_[successorAt(q, 0)];
  }
}

bool BatchImage::linkIn(const Skip_List& index, Field f, std::uint32_t key) {
  const std::size_t i = fieldPos(f);
  const FieldSkipList& list = index.list(f);
  const Skip_Node* const x = list.find(key);
  if (x == nullptr) throw std::logic_error("BatchImage::follow: a node made is not in its list");
  const int levels = x->level;
  const auto h = static_cast<std::size_t>(levels);
  // Its entries: those a removed node of as many levels left, or room after the list's end.
  std::vector<std::vector<std::uint32_t>>& free = freeSlots_[i];
  std::uint32_t first = 0;
  if (free.size() >= h && !free[h - 1].empty()) {
    first = free[h - 1].back();
    free[h - 1].pop_back();
  } else {
    if (end_[i] + 3 * h + 6 > limit_[i]) return false;
    first = static_cast<std::uint32_t>(end_[i]);
    end_[i] += 3 * h + 6;
  }
  ++displaced_[i];
  const auto p = static_cast<std::uint32_t>(first + 2 * h + 6);
  Predecessors before;
  predecessors(i, key, list.maxLevel(), before);
  std::uint32_t* const e = entries_.data();
  // Its successors are its predecessors' on each of its levels, and they now link to it.
  for (std::uint32_t l = 0; l < h; ++l) {
    const std::uint32_t q = before.place[l];
    e[successorAt(p, l)] = e[successorAt(q, l)];
    e[successorKeyAt(p, l)] = e[successorKeyAt(q, l)];
    e[successorNextKeyAt(p, l)] = e[successorNextKeyAt(q, l)];
  }
  for (std::uint32_t l = 0; l < h; ++l) {
    const std::uint32_t q = before.place[l];
    e[successorAt(q, l)] = p;
    e[successorKeyAt(q, l)] = key;
    e[successorNextKeyAt(q, l)] = e[successorKeyAt(p, 0)];
  }
  e[ownPlaceAt(p)] = p;
  e[stepNextKeyAt(p, 0)] = kEndKey;  // the stay key
  e[levelMaskAt(p)] = (std::uint32_t{1} << std::min(levels, kTestedLevels)) - 1U;
  e[setNumberAt(p)] = x->set;
  e[nextSetAt(p)] = e[setNumberAt(e[successorAt(p, 0)])];
  // The level-0 predecessor: the new node's set is its next set, and the new key its
  // successor's key in the nodes that link to it.
  const std::uint32_t w = before.place[0];
  e[nextSetAt(w)] = x->set;
  if (w != head_[i]) setNextKeyOf(before, key, list.maxLevel());
  // The walk reaches it from its predecessor on its highest level; the nodes after it that
  // are no taller are reached through it now.
  const std::uint32_t moves = e[movesAt(before.place[h - 1])] + 1;
  e[movesAt(p)] = moves;
  std::array<std::uint32_t, FieldSkipList::kMaxLevels> fromLevel{};
  std::fill_n(fromLevel.begin(), h, moves);
  renewMoves(list, x->link(0), p, levels, fromLevel);
  return true;
}

void BatchImage::linkOut(const Skip_List& index, Field f, std::uint32_t key) {
  const std::size_t i = fieldPos(f);
  const FieldSkipList& list = index.list(f);
  Predecessors before;
  predecessors(i, key, list.maxLevel(), before);
  std::uint32_t* const e = entries_.data();
  const std::uint32_t w = before.place[0];
  const std::uint32_t p = e[successorAt(w, 0)];
  if (e[successorKeyAt(w, 0)] != key || p == w) {
    throw std::logic_error("BatchImage::follow: a node removed is not in its list's image");
  }
  // Its levels: those on which its predecessor links to it.
  std::size_t h = 0;
  while (h < static_cast<std::size_t>(list.maxLevel()) &&
         e[successorAt(before.place[h], static_cast<std::uint32_t>(h))] == p) {
    ++h;
  }
  for (std::uint32_t l = 0; l < h; ++l) {
    const std::uint32_t q = before.place[l];
    e[successorAt(q, l)] = e[successorAt(p, l)];
    e[successorKeyAt(q, l)] = e[successorKeyAt(p, l)];
    e[successorNextKeyAt(q, l)] = e[successorNextKeyAt(p, l)];
  }
  e[nextSetAt(w)] = e[nextSetAt(p)];
  if (w != head_[i]) setNextKeyOf(before, e[successorKeyAt(p, 0)], list.maxLevel());
  // Its entries wait for a node of as many levels.
  std::vector<std::vector<std::uint32_t>>& free = freeSlots_[i];
  if (free.size() < h) free.resize(h);
  free[h - 1].push_back(static_cast<std::uint32_t>(p - 2 * h - 6));
  // The nodes after it that are no taller are reached from its predecessors now.
  std::array<std::uint32_t, FieldSkipList::kMaxLevels> fromLevel{};
  for (std::size_t l = 0; l < h; ++l) fromLevel[l] = e[movesAt(before.place[l])];
  std::int32_t ignored = 0;
  const Skip_Node* after = list.locate(key, ignored).atOrAbove;
  renewMoves(list, after == nullptr ? &list.end() : after, p, static_cast<int>(h), fromLevel);
}

bool BatchImage::follow(const Skip_List& index, std::span<const NodeChange> changes) {
  if (ownSets_ != nullptr || index.ruleSets() != sets_) return false;
  for (Field f : index.fields()) {
    const std::size_t i = fieldPos(f);
    // This list's changes (an update makes or removes at most two nodes a list), the highest
    // key first: each is then followed over an image that already holds what the index holds
    // above it.
    std::array<std::uint32_t, UpdateCost::kMostNodeChanges> keys{};
    std::array<bool, UpdateCost::kMostNodeChanges> made{};
    std::size_t n = 0;
    for (const NodeChange& c : changes) {
      if (c.field != f) continue;
      keys[n] = c.key;
      made[n] = c.created;
      ++n;
    }
    if (n == 0) continue;
    std::array<std::size_t, UpdateCost::kMostNodeChanges> order{};
    for (std::size_t k = 0; k < n; ++k) order[k] = k;
    std::sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(n),
              [&](std::size_t a, std::size_t b) { return keys[a] > keys[b]; });
    bool fits = true;
    for (std::size_t k = 0; k < n && fits; ++k) {
      const std::size_t c = order[k];
      if (made[c]) {
        fits = linkIn(index, f, keys[c]);
      } else {
        linkOut(index, f, keys[c]);
      }
    }
    const FieldSkipList& list = index.list(f);
    nodes_[i] = list.size();
    // Laid down whole again when its room is used up, or when enough of its nodes lie out of
    // their order that the steps' loads scatter.
    if (!fits || displaced_[i] > nodes_[i] / kRelayShare) {
      if (!relayList(index, f)) return false;
      continue;
    }
    entries_[levelMaskAt(head_[i])] =
        (std::uint32_t{1} << std::min(list.startLevel(), kTestedLevels)) - 1U;
  }
  return true;
}

std::size_t BatchImage::layList(const Skip_List& index, Field f, std::size_t at,
                                std::size_t limit) {
  // One pass over the list, node by node in key order. A node's level-l successor is the
  // first node after it with more than l levels, so the links are resolved as the pass meets
  // their targets: waiting[l] is the last node met with more than l levels, whose level-l
  // link the next such node (or the end sentinel) fills. Each link is checked against the
  // node's own, so the image mirrors the list, links and all, and the places need no table.
  std::vector<std::uint32_t>& e = entries_;
  const FieldSkipList& list = index.list(f);
  const Skip_Node* const head = &list.head();
  const Skip_Node* const end = &list.end();
  std::array<const Skip_Node*, FieldSkipList::kMaxLevels> waiting{};
  std::array<std::uint32_t, FieldSkipList::kMaxLevels> waitingAt{};
  // The walk reaches a node on its highest level, from the last node before it that
  // has that level (the head where there is none), with one move more than that node's
  // walk: fromLevel[l] is the moves of the last node so far that has level l.
  std::array<std::uint32_t, FieldSkipList::kMaxLevels> fromLevel{};
  // Links to `target` at `place` from every waiting node below `levels`.
  auto link = [&](const Skip_Node* target, std::uint32_t place, int levels, std::uint32_t key,
                  std::uint32_t nextKey) {
    for (std::uint32_t l = 0; l < static_cast<std::uint32_t>(levels); ++l) {
      if (waiting[l]->link(static_cast<int>(l)) != target) {
        throw std::logic_error("a list's links do not follow its nodes' levels");
      }
      const std::uint32_t from = waitingAt[l];
      e[successorAt(from, l)] = place;
      e[successorKeyAt(from, l)] = key;
      e[successorNextKeyAt(from, l)] = nextKey;
    }
  };
  // Room for `entries` more from `at` on: grown, or within the limit.
  auto take = [&](std::size_t entries) {
    if (limit != 0) return at + entries <= limit;
    if (at + entries + kPadding > std::numeric_limits<std::uint32_t>::max()) {
      throw std::length_error("index too large for a packed image of 32-bit places");
    }
    e.resize(at + entries, 0);
    return true;
  };
  for (const Skip_Node* x = head; x != end; x = x->link(0)) {
    const auto levels = static_cast<std::size_t>(x->level);
    // This node's entries, and the end sentinel's three after the last.
    if (!take(3 * levels + 6 + (x->link(0) == end ? 3 : 0))) return 0;
    const auto p = static_cast<std::uint32_t>(at + 2 * levels + 6);
    at += 3 * levels + 6;
    std::uint32_t set = 0;  // the head's set number and moves are 0
    e[movesAt(p)] = 0;
    if (x != head) {
      set = ownSets_ ? ownSets_->add(list.ownSet(*x)) : x->set;
      const Skip_Node* next = x->link(0);
      link(x, p, x->level, x->key, next == end ? kEndKey : next->key);
      e[nextSetAt(waitingAt[0])] = set;  // the level-0 predecessor's next set
      const std::uint32_t moves = fromLevel[levels - 1] + 1;
      std::fill_n(fromLevel.begin(), levels, moves);
      e[movesAt(p)] = moves;
    }
    e[setNumberAt(p)] = set;
    e[ownPlaceAt(p)] = p;
    e[stepNextKeyAt(p, 0)] = kEndKey;  // the stay key
    const int tested = std::min(x == head ? list.startLevel() : x->level, kTestedLevels);
    e[levelMaskAt(p)] = (std::uint32_t{1} << tested) - 1U;
    for (std::size_t l = 0; l < levels; ++l) {
      waiting[l] = x;
      waitingAt[l] = p;
    }
    if (x == head) head_[fieldPos(f)] = p;
  }
  // The end sentinel: three entries, its set number, moves and mask all 0, and so the last
  // node's next set; in the nodes still waiting, its key reads as 4294967295 (and so does its
  // next key). Written, not taken as found: a list laid down again lies over its old entries.
  const auto endPlace = static_cast<std::uint32_t>(at + 3);
  std::fill_n(e.begin() + static_cast<std::ptrdiff_t>(at), 3, 0U);
  at += 3;
  e[nextSetAt(waitingAt[0])] = 0;
  link(end, endPlace, head->level, kEndKey, kEndKey);
  return at;
}

void BatchImage::clear() {
  std::vector<std::uint32_t>().swap(entries_);
  ownSets_.reset();
  sets_ = nullptr;
}

std::size_t BatchImage::listBytes() const {
  std::size_t used = entries_.size();
  for (std::size_t i = 0; i < fieldCount_; ++i) used -= limit_[i] - end_[i];
  return used * sizeof(std::uint32_t);
}

std::size_t BatchImage::bytes() const {
  return entries_.size() * sizeof(std::uint32_t) + (ownSets_ ? ownSets_->bytes() : 0);
}

}  // namespace skipclass
