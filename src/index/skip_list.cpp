#include "index/skip_list.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "index/cover_sweep.h"
#include "index/trained_levels.h"

namespace skipclass {

namespace {

FieldSkipList makeList(Field f, std::size_t positions, int maxLevel) {
  const FieldSpec& fi = info(f);
  return FieldSkipList(fi.endKey, std::string(fi.headName), std::string(fi.endName), positions,
                       maxLevel, std::string(fi.name));
}

// One list a row of the field table; the rows beyond the index's `fields` get lists that stay
// empty, their sentinels of one level and no positions.
template <std::size_t... I>
std::array<FieldSkipList, kFieldCount> makeLists(std::size_t positions, int maxLevel,
                                                 std::size_t fields, std::index_sequence<I...>) {
  return {makeList(static_cast<Field>(I), I < fields ? positions : 0,
                   I < fields ? maxLevel : 1)...};
}

std::size_t nodePositions(SetFill fill, std::size_t positions) {
  return fill == SetFill::AtInsertion ? positions : 0;
}

}  // namespace

Skip_List::Skip_List(const RuleList& rules, LevelDraws& draws, std::size_t positions, SetFill fill,
                     SetForm form, LevelScheme levels, std::size_t fields)
    : p(levels.p),
      maxLevel(levels.maxLevel),
      rules_(rules),
      draws_(draws),
      levels_(levels),
      positions_(positions),
      fill_(fill),
      form_(form),
      fieldCount_(fields),
      // Under AfterInsertion the nodes hold no set of their own: RuleBits of no positions.
      lists_(makeLists(nodePositions(fill, positions), levels.maxLevel, fields,
                       std::make_index_sequence<kFieldCount>())) {
  assert(levels.maxLevel >= 1 && levels.maxLevel <= FieldSkipList::kMaxLevels);
  assert(levels.p > 0.0 && levels.p < 1.0);
  if (fields == 0 || fields > kFieldCount) {
    throw std::invalid_argument("Skip_List: " + std::to_string(fields) + " fields of the " +
                                std::to_string(kFieldCount) + " the field table holds");
  }
  if (levels.kind == LevelKind::Perfect) {
    for (Field f : this->fields()) perfectKeys_[fieldPos(f)] = endPoints(rules, f);
  }
  if (levels.kind == LevelKind::Trained && levels.trained == nullptr) {
    throw std::invalid_argument("Skip_List: trained levels without their training");
  }
}

int Skip_List::randomLevel() {
  int lvl = 1;
  // The draw comes before the cap test: a node of level L consumes exactly L draws.
  while (p > draws_.draw() / 32767.0 && lvl < maxLevel) ++lvl;
  return lvl;
}

int Skip_List::levelFor(Field f, std::uint32_t key) {
  if (levels_.kind == LevelKind::Random) return randomLevel();
  if (levels_.kind == LevelKind::Trained) {
    const int trained = levels_.trained->levelOf(f, key);
    return trained == 0 ? randomLevel() : std::min(trained, maxLevel);
  }
  const std::vector<std::uint32_t>& keys = perfectKeys_[fieldPos(f)];
  const auto at = std::lower_bound(keys.begin(), keys.end(), key);
  if (at == keys.end() || *at != key) return randomLevel();
  return perfectLevel(static_cast<std::uint64_t>(at - keys.begin()) + 1, levels_.k, maxLevel);
}

std::uint64_t Skip_List::nodesOffPerfect() const {
  std::uint64_t off = 0;
  for (Field f : fields()) {
    const FieldSkipList& list = lists_[fieldPos(f)];
    std::uint64_t i = 0;
    for (const Skip_Node* x = list.head().link(0); x != &list.end(); x = x->link(0)) {
      if (x->level != perfectLevel(++i, levels_.k, maxLevel)) ++off;
    }
  }
  return off;
}

template <class... Name>
const Skip_Node* Skip_List::insertNamed(Field f, std::uint32_t key, std::int32_t* moves,
                                        Name&&... name) {
  const std::size_t fp = fieldPos(f);
  auto draw = [this, f, key] { return levelFor(f, key); };
  auto fill = [&](NodeSet& bits) {
    if (fill_ == SetFill::AfterInsertion) return;
    for (std::size_t j = 0; j < rules_.size(); ++j) {
      if (rules_[j].field[fp].contains(key)) bits.set(j);
    }
  };
  const Skip_Node* created = nullptr;
  if constexpr (sizeof...(Name) == 0) {
    created = lists_[fp].ensure(key, draw, fill);
  } else {
    created = lists_[fp].insert(key, std::forward<Name>(name)..., *moves, draw, fill);
  }
  if (created == nullptr) return nullptr;
  mem_[fp] += kNodeBytes;
  ++nodeCount_;
  return created;
}

const Skip_Node* Skip_List::insert(Field f, std::uint32_t key, std::string name,
                                   std::int32_t& moves) {
  return insertNamed(f, key, &moves, std::move(name));
}

std::array<const Skip_Node*, 2> Skip_List::insertRule(Field f, std::size_t j) {
  // The nodes carry the field's name text, their list's node name; the build's searches are
  // counted by nobody.
  const KeyRange& range = rules_[j].range(f);
  std::array<const Skip_Node*, 2> made{};
  made[0] = insertNamed(f, range.lo, nullptr);
  if (info(f).kind != MatchKind::ValueMask || range.hi != range.lo)
    made[1] = insertNamed(f, range.hi, nullptr);
  return made;
}

void Skip_List::build(std::size_t count) {
  build(
      count, [](std::size_t, Field, auto&& insert) { insert(); }, [](auto&& fill) { fill(); });
}

void Skip_List::fillRuleSets() {
  std::vector<KeyRange> ranges(rules_.size());
  if (fill_ == SetFill::AfterInsertion) {
    sets_ = RuleSets::make(form_, positions_);
    // The nodes' sets, the empty one, and a wide set a field when the index keeps them apart.
    const std::size_t sets = static_cast<std::size_t>(nodeCount_) + 1 + (wideApart_ ? fieldCount_ : 0);
    if (setRoom_ > sets) {
      sets_->keepRoom(setRoom_);
    } else {
      sets_->reserve(sets);
    }
  }
  const bool apart = wideApart_ && sets_ != nullptr;
  std::vector<std::uint64_t> wide(apart ? words() : 0);
  for (Field f : fields()) {
    std::fill(wide.begin(), wide.end(), 0);
    apartIn_[fieldPos(f)] =
        apart && std::none_of(rules_.begin(), rules_.end(),
                              [f](const Rule& r) { return beyondField(f, r.range(f)); });
    for (std::size_t j = 0; j < rules_.size(); ++j) {
      ranges[j] = rules_[j].range(f);
      if (apartIn_[fieldPos(f)] && coversField(f, ranges[j])) {
        if (j >= positions_) throw std::out_of_range("rule position out of range");
        wide[j / 64] |= std::uint64_t{1} << (j % 64);
        ranges[j] = KeyRange{1, 0};  // in no node's set: it covers no key there
      }
    }
    CoverSweep sweep(ranges, positions_);
    std::uint32_t previous = 0;  // the sweep's first set is told apart from the empty one
    FieldSkipList& list = lists_[fieldPos(f)];
    list.forEachNode([&](Skip_Node& node) {
      const std::span<const std::uint64_t> cover = sweep.at(node.key);
      if (sets_) {
        node.set = sets_->add(cover, previous, sweep.changed());
        previous = node.set;
      } else {
        list.ownSet(node).assign(cover);
      }
    });
    if (apart) sets_->setWide(fieldPos(f), sets_->add(wide));
  }
  if (sets_) sets_->seal();
}

void Skip_List::holdSetsInNodes() {
  for (Field f : fields()) {
    FieldSkipList& list = lists_[fieldPos(f)];
    // What each set means, the rules the field keeps apart included: in the nodes, every rule
    // is in the set of every node it covers.
    list.holdOwnSets(positions_, [&](const Skip_Node& old, NodeSet& set) {
      if (sets_) set.assign(setOf(f, old).words());
    });
    list.forEachNode([](Skip_Node& node) { node.set = 0; });
  }
  sets_.reset();
  apartIn_ = {};
  fill_ = SetFill::AtInsertion;
}

void Skip_List::tidySets() {
  if (!sets_) return;
  sets_->tidy();
  if (!sets_->setGapsDue()) return;
  const std::vector<RuleSets::SetMove> moved = sets_->closeSetGaps();
  if (moved.empty()) return;
  const auto bound = static_cast<std::uint32_t>(sets_->size());
  for (FieldSkipList& list : lists_) {
    list.forEachNode([&](Skip_Node& node) {
      if (node.set >= bound) node.set = RuleSets::renumbered(node.set, moved);
    });
  }
}

RuleBits Skip_List::setOf(Field f, const Skip_Node& node) const {
  if (fill_ == SetFill::AtInsertion) {
    return NodeSet(const_cast<Skip_Node&>(node).ownWords(), positions_).value();
  }
  if (!sets_) return RuleBits(positions_);
  RuleBits bits = sets_->bits(node.set);
  // A sentinel's set is set 0: the wide rules cover none of its (absent) values.
  if (node.set != 0 && sets_->keepsWide()) bits |= sets_->bits(sets_->wide(fieldPos(f)));
  return bits;
}

std::size_t Skip_List::wideRules(Field f) const {
  if (!keepsWideApart()) return 0;
  return sets_->bits(sets_->wide(fieldPos(f))).count();
}

std::size_t Skip_List::setBytes() const {
  if (sets_) return sets_->bytes();
  std::size_t total = 0;
  for (Field f : fields()) {
    total += (lists_[fieldPos(f)].size() + 2) * words() * sizeof(std::uint64_t);
  }
  return fill_ == SetFill::AtInsertion ? total : 0;
}

std::size_t Skip_List::bytes() const {
  std::size_t total = sets_ ? sets_->bytes() : 0;
  for (Field f : fields()) total += lists_[fieldPos(f)].bytes();
  return total;
}

std::uint64_t Skip_List::setsForUpdates(const RuleList& rules, std::size_t fields) {
  // A close-up is due once the released sets pass 4 and a thirty-second of those in use; one
  // update releases at most two a field before the store is tidied. A wide set a field too.
  const std::uint64_t inUse = nodesFor(rules, fields) + 1 + fields;
  return inUse + 4 + inUse / 32 + 2 * fields;
}

std::uint64_t Skip_List::nodesFor(const RuleList& rules, std::size_t fields) {
  std::uint64_t nodes = 0;
  for (Field f : fieldsOf(fields)) nodes += endPoints(rules, f).size();
  return nodes;
}

SweepBound Skip_List::sweepBound(const RuleList& rules, Field f, std::size_t blockBits) {
  // The build's own sweep (fillRuleSets()) over the list's keys, the distinct end points in
  // increasing order. At each key the store re-reads the blocks of the words the key
  // changed, and adds at most one new block for each of them that is not left empty (an
  // empty block is block 0).
  const std::vector<std::uint32_t> points = endPoints(rules, f);
  std::vector<KeyRange> ranges(rules.size());
  for (std::size_t j = 0; j < rules.size(); ++j) ranges[j] = rules[j].range(f);
  CoverSweep sweep(ranges, rules.size());
  const std::size_t blockWords = blockBits / 64;
  // The key at which each block, and each node of each level over them, was last counted,
  // so that each is counted once a key.
  const std::size_t blocks = (rules.size() + blockBits - 1) / blockBits;
  std::vector<std::size_t> countedAt(blocks, points.size());
  std::array<std::vector<std::size_t>, BlockSets::kMaxDepth> nodeCountedAt;
  for (std::size_t l = 1, under = BlockSets::kFan; l < BlockSets::kMaxDepth; ++l, under *= BlockSets::kFan) {
    nodeCountedAt[l - 1].assign(std::max<std::size_t>(1, (blocks + under - 1) / under), points.size());
  }
  SweepBound bound;
  bound.keys = points.size();
  for (std::size_t k = 0; k < points.size(); ++k) {
    const std::span<const std::uint64_t> cover = sweep.at(points[k]);
    bound.mostEvents = std::max<std::uint64_t>(bound.mostEvents, sweep.changed().size());
    for (std::uint32_t w : sweep.changed()) {
      const std::size_t b = w / blockWords;
      if (countedAt[b] == k) continue;
      countedAt[b] = k;
      for (std::size_t l = 1; l < BlockSets::kMaxDepth; ++l) {
        std::size_t& at = nodeCountedAt[l - 1][b >> (3 * l)];
        if (at == k) break;  // and so every level above it
        at = k;
        ++bound.changedNodes[l - 1];
      }
      const auto words =
          cover.subspan(b * blockWords, std::min(blockWords, cover.size() - b * blockWords));
      if (std::any_of(words.begin(), words.end(), [](std::uint64_t x) { return x != 0; })) {
        ++bound.changedBlocks;
      }
    }
  }
  return bound;
}

std::uint64_t Skip_List::idleListsBytes(std::size_t fields) {
  return (kFieldCount - fields) * 2 * (Skip_Node::bytesFor(1, 0) + kHeapBlockBytes);
}

std::uint64_t Skip_List::linkBytesBound(const RuleList& rules, const LevelScheme& levels,
                                        std::size_t fields) {
  std::uint64_t links = 2 * fields * static_cast<std::uint64_t>(levels.maxLevel);  // sentinels
  for (Field f : fieldsOf(fields)) links += linksBound(endPoints(rules, f).size(), levels);
  return links * sizeof(Skip_Node*);
}

std::uint64_t Skip_List::linksBound(std::uint64_t keys, const LevelScheme& levels) {
  const auto cap = static_cast<std::uint64_t>(levels.maxLevel);
  if (levels.kind != LevelKind::Random) {
    // A key's level is 1 and one for each l below the cap with k^l dividing its place;
    // trained levels have no more nodes above a level than the perfect list (trained_levels.h).
    std::uint64_t links = 0;
    std::uint64_t step = 1;
    for (std::uint64_t l = 0; l < cap && step <= keys; ++l, step *= levels.k) links += keys / step;
    return links;
  }
  // A node rises to each next level with probability q: 1 / (1 - q) levels a node expected
  // (fewer under the cap). The sum of many such draws stays close to its expectation.
  const double q = std::ceil(32767.0 * levels.p) / 32768.0;
  const double expected = static_cast<double>(keys) / (1.0 - q);
  return std::min<std::uint64_t>(keys * cap, static_cast<std::uint64_t>(1.25 * expected) + 64);
}

SweepBound Skip_List::sweepTotals(const RuleList& rules, std::size_t fields) {
  SweepBound totals;
  for (Field f : fieldsOf(fields)) {
    const SweepBound b = sweepBound(rules, f, BlockSets::kBlockBits);
    totals.keys += b.keys;
    totals.changedBlocks += b.changedBlocks;
    for (std::size_t l = 0; l < b.changedNodes.size(); ++l) totals.changedNodes[l] += b.changedNodes[l];
    totals.mostEvents = std::max(totals.mostEvents, b.mostEvents);
  }
  return totals;
}

std::uint64_t Skip_List::bytesBound(const RuleList& rules, std::size_t positions, SetFill fill,
                                    SetForm form, const LevelScheme& levels, std::size_t fields) {
  return bytesBoundOver(rules, positions, fill, form, levels,
                        fill == SetFill::AfterInsertion ? sweepTotals(rules, fields) : SweepBound{},
                        fields);
}

std::uint64_t Skip_List::bytesBoundOver(const RuleList& rules, std::size_t positions,
                                        SetFill fill, SetForm form, const LevelScheme& levels,
                                        const SweepBound& totals, std::size_t fields) {
  const std::uint64_t words = (positions + 63) / 64;
  const std::uint64_t idle = idleListsBytes(fields);
  if (fill == SetFill::AtInsertion) {
    const std::uint64_t all = nodesFor(rules, fields) + 2 * fields;  // and the sentinels
    return all * (sizeof(Skip_Node) + words * 8 + kHeapBlockBytes) +
           linkBytesBound(rules, levels, fields) + idle;
  }
  const std::uint64_t nodes = totals.keys;
  const std::uint64_t all = nodes + 2 * fields;  // and the sentinels
  // The nodes hold no words; the store holds every set. The sweep keeps the rules' ranges,
  // its two sorted lists of end points (and, while they are sorted, room for one more), the
  // covering set and the words one key changed (a growing array: at most three times its
  // entries while it moves) while it runs.
  // Beside them, a wide set a field (when the index keeps the wide rules apart): each at most
  // a whole set of new blocks and nodes, and its words while the sweep runs.
  std::uint64_t wideBlocks = 0;
  for (Field f : fieldsOf(fields)) {
    std::uint64_t lastBlock = ~std::uint64_t{0};  // rules in position order: their blocks rise
    for (std::size_t j = 0; j < rules.size(); ++j) {
      if (!coversField(f, rules[j].range(f)) || j / BlockSets::kBlockBits == lastBlock) continue;
      lastBlock = j / BlockSets::kBlockBits;
      ++wideBlocks;
    }
  }
  std::array<std::uint64_t, BlockSets::kMaxDepth> changedNodes = totals.changedNodes;
  for (std::uint64_t& level : changedNodes) level += wideBlocks;
  const std::uint64_t sets = RuleSets::bytesBound(form, positions, nodes + fields,
                                                  totals.changedBlocks + wideBlocks, changedNodes);
  // A dense store keeps the wide sets once more, a line of each field's words side by side.
  const std::uint64_t chunks =
      form == SetForm::Dense
          ? (words + DenseSets::kChunkWords - 1) / DenseSets::kChunkWords * kFieldCount *
                DenseSets::kChunkWords * 8
          : 0;
  const std::uint64_t sweep = chunks + rules.size() * (sizeof(KeyRange) + 3 * 8) + words * 8 * 3 +
                              3 * totals.mostEvents * 4 + 6 * kHeapBlockBytes;
  return all * (sizeof(Skip_Node) + kHeapBlockBytes) + linkBytesBound(rules, levels, fields) +
         sets + sweep + idle;
}

std::uint64_t Skip_List::buildExtraBound(const RuleList& rules, std::size_t positions,
                                         SetFill fill, SetForm form,
                                         const LevelScheme& levels, std::size_t fields) {
  if (fill == SetFill::AtInsertion) return 0;
  // One count of the sweeps serves both this bound's kept part and the whole bound.
  const SweepBound totals = sweepTotals(rules, fields);
  const std::uint64_t nodes = totals.keys;
  const std::uint64_t changedBlocks = totals.changedBlocks;
  // In blocks, the pool's blocks too: a pool holds the distinct blocks of the sets in use, the
  // same in any index of the same rules, and at most one a block re-read.
  const std::uint64_t pool =
      form == SetForm::Blocks ? (1 + changedBlocks) * BlockSets::kBlockWords * 8 : 0;
  const std::uint64_t kept = (nodes + 2 * fields) * (sizeof(Skip_Node) + kHeapBlockBytes) +
                             linkBytesBound(rules, levels, fields) +
                             RuleSets::setsBytes(form, positions, nodes) + pool +
                             idleListsBytes(fields);
  const std::uint64_t bound = bytesBoundOver(rules, positions, fill, form, levels, totals, fields);
  return bound > kept ? bound - kept : 0;
}

std::size_t Skip_List::intersectFields(const std::array<FieldHit, kFieldCount>& hits,
                                       RuleSets::AndReads* reads) const {
  if (sets_) {
    std::array<std::uint32_t, 2 * kFieldCount> ids;
    for (std::size_t i = 0; i < fieldCount_; ++i) {
      ids[2 * i] = hits[i].ids[0];
      ids[2 * i + 1] = hits[i].ids[1];
    }
    const std::span<const std::uint32_t> taken = std::span(ids).first(2 * fieldCount_);
    return sets_->fieldsCommon(taken, reads);
  }
  std::array<const std::uint64_t*, 2 * kFieldCount> sets;
  for (std::size_t i = 0; i < fieldCount_; ++i) {
    sets[2 * i] = hits[i].sets[0];
    sets[2 * i + 1] = hits[i].sets[1];
  }
  const std::size_t rule = firstCommonRule(std::span(sets).first(2 * fieldCount_), words());
  // The nodes' own sets: the AND reads two words a field for each word position it reaches.
  const std::size_t reached = rule == RuleBits::npos ? words() : rule / 64 + 1;
  if (reads != nullptr) reads->words += reached * 2 * fieldCount_;
  return rule;
}

std::size_t Skip_List::intersect(const std::array<FieldHit, kFieldCount>& hits,
                                 RuleSets::AndReads& reads) const {
  return intersectFields(hits, &reads);
}

std::uint64_t Skip_List::PacketReads::moveSum() const {
  std::uint64_t sum = 0;
  for (std::uint32_t m : moves) sum += m;
  return sum;
}

std::uint64_t Skip_List::PacketReads::nodeSum() const {
  std::uint64_t sum = 0;
  for (std::uint32_t n : nodes) sum += n;
  return sum;
}

std::uint32_t Skip_List::PacketReads::largestMoves() const {
  return *std::max_element(moves.begin(), moves.end());  // a field the index lacks holds 0
}

Skip_List::PacketReads Skip_List::reads(const PacketKeys& keys, MatchMode mode) const {
  PacketReads r;
  const WalkView view(*this);
  std::array<FieldHit, kFieldCount> hits;
  for (Field f : fields()) {
    const std::size_t i = fieldPos(f);
    const FieldSkipList::Place place = lists_[i].locateCounted(keys[i], r.moves[i], r.nodes[i]);
    hits[i] = view.hitAt(f, place, keys[i], mode);
  }
  intersect(hits, r.andReads);
  return r;
}

namespace {

// The nodes whose sets a value takes, by where its search ended, as lookup() takes them: the
// node of its key twice, or (range matching) its two neighbours; none when the list did not
// place it.
std::array<const Skip_Node*, 2> nodesTaken(const FieldSkipList::Place& place, std::uint32_t key,
                                           MatchMode mode) {
  if (place.atOrAbove != nullptr && place.atOrAbove->key == key) {
    return {place.atOrAbove, place.atOrAbove};
  }
  if (mode == MatchMode::Range && place.below != nullptr && place.atOrAbove != nullptr) {
    return {place.below, place.atOrAbove};
  }
  return {nullptr, nullptr};
}

}  // namespace

FieldTrace Skip_List::trace(Field f, std::uint32_t key, MatchMode mode) const {
  FieldTrace t;
  t.search = lists_[fieldPos(f)].trace(key);
  t.nodes = nodesTaken(t.search.place, key, mode);
  t.hit = lookup(f, key, mode);
  assert(t.hit.moves == t.search.moves && t.hit.found == (t.nodes[0] != nullptr));
  return t;
}

std::int32_t Skip_List::totalMemory() const {
  // At 84 bytes a node, the signed result turns negative from 25,565,282 nodes on.
  std::uint32_t sum = 0;  // wraps like the 32-bit sum it stands for, without overflow UB
  for (std::int32_t m : mem_) sum += static_cast<std::uint32_t>(m);
  return static_cast<std::int32_t>(sum);
}

}  // namespace skipclass
