// Skip_List is the index, one list a field of the field table; FieldSkipList
// (field_skip_list.h) is the skip list, with the ways one list departs from the textbook.
//
// Thread safety: none. The index is built and changed by one thread; its lookups are const,
// so an index nobody changes may be searched from anywhere. An update (index_updater.h)
// changes it in place: no search may run meanwhile.
//
// Skip_List holds one FieldSkipList per header field, in field order, and the rules that
// their nodes' sets stand for. How the index departs from the textbook, beyond its lists:
//   1. The level draws are the C runtime's linear congruential generator (CrtRandom),
//      seeded and never reseeded, with the draw taken before the cap test, so that node
//      levels and every count are the same on every platform; tests inject their own.
//   2. Nodes carry data: each node holds (or numbers) the set of rules covering its key in
//      its field, so a packet's rule is the AND of five (or ten) sets found by five
//      searches.
//   3. Range matching needs no second index: every rule end point is a key, so a value
//      between two keys takes the rules of both neighbours (MatchMode::Range).
//
// Building, once, rule by rule (build(), over insertRule); then the index is only searched,
// or changed by rule updates (index_updater.h). The rule sets are filled one of two ways
// (SetFill), with the same result bit for bit:
//   1. AtInsertion: each node's set is computed when the node is created, over every rule
//      of the list the index was given.
//   2. AfterInsertion: the insertions only make and link the nodes, and fillRuleSets() then
//      fills every list's sets in one sweep over its keys in order, into one RuleSets store
//      (dense or blocks) where each node finds its set by number.
// REQUIRES (either way): every rule is in the list before the first insertion, and there
// are no more rules than the sets have positions.
//
// Counters, all starting at 0:
//   nodeCount    data nodes created, over all five lists (sentinels are not counted);
//   mem(field)   84 bytes charged to a field for each node created in its list.
// Forward moves are not a counter of the index: every search returns or adds its own to
// the caller's count, so a search is a const operation and nothing needs resetting. (The
// named operations insertSrcIp ... searchProtocol, over one shared accessCount, are a test
// form: tests/support/counting_skip_list.h.)
//
// The index writes nothing: an insertion returns the node it created (with its level),
// and the caller reports it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "index/field_skip_list.h"
#include "index/level_source.h"
#include "index/rule_sets.h"
#include "index/set_forms.h"
#include "rules/field.h"
#include "rules/rule.h"

namespace skipclass {

// How a header value is matched against a field's list. Exact: only a value equal to a
// key takes that node's rules. Range: a value between two keys takes the rules of both
// neighbours (every rule end point is a key, so a rule covers the value exactly when it
// covers both), none when it lies below or above every key.
enum class MatchMode { Exact, Range };

// The rules one field of a packet contributes: the AND of the two sets (the same set
// twice when one node decides). `found` tells whether the list placed the value at all;
// when it did not, both are the empty set. `ids` are the sets' numbers in the index's
// RuleSets (0, the empty set, where the index has none); `sets` their words where they
// lie whole in memory (the nodes' own sets, or a dense RuleSets), null for blocks. `moves`
// are the search's forward moves.
struct FieldHit {
  bool found = false;
  std::array<const std::uint64_t*, 2> sets{};
  std::array<std::uint32_t, 2> ids{};
  std::int32_t moves = 0;
};

// One field's search as data, for a reader who follows it: every look it made
// (FieldSkipList::trace), the one or two nodes whose sets the value takes (the node of its
// key twice; its two neighbours under range matching; none when the list did not place
// it), and the hit lookup() gives for the same value, its moves included.
struct FieldTrace {
  FieldSkipList::SearchTrace search;
  std::array<const Skip_Node*, 2> nodes{};
  FieldHit hit;
};

// When and where the nodes' rule sets are made. AtInsertion: the insertion that creates a
// node tests every rule against its key (rules x nodes tests in all) and the set lives in
// the node. AfterInsertion: created nodes get no set of their own; fillRuleSets() sweeps
// each list once (CoverSweep) and puts every set in the index's RuleSets, in the form
// chosen (dense or blocks), where a node finds its set by number. Node levels, links,
// counters and counted moves depend on neither.
enum class SetFill { AtInsertion, AfterInsertion };

// One field's sweep as counted before building (Skip_List::sweepBound).
struct SweepBound {
  std::uint64_t keys = 0;           // the list's data nodes: the distinct end points
  std::uint64_t changedBlocks = 0;  // the blocks the sweep changes, summed over its keys
  // The nodes of each level above the blocks (index L - 1 for level L: 8^L blocks a node)
  // over a changed block, each counted once a key, summed over the keys.
  std::array<std::uint64_t, BlockSets::kMaxDepth> changedNodes{};
  std::uint64_t mostEvents = 0;     // the most rules entering or leaving at one key
};

class Skip_List {
 public:
  static constexpr int kNodeBytes = 84;

  // The rule list and the draws are borrowed and must outlive the index. Every rule set
  // has `positions` positions (at least rules.size()); `form` is the form of the RuleSets
  // under SetFill::AfterInsertion; `levels` how the nodes get their levels (the
  // experiment's: random, p = 1/2, at most 15). The index holds the first `fields` fields of
  // the field table (fields()): the build inserts into those lists only, and the AND takes
  // their sets alone: five for IPv4 rules (the experiment's index holds its own five, whatever
  // rows the table adds), kIpv6FieldCount for IPv6 ones. REQUIRES: 1 <= fields <= kFieldCount.
  Skip_List(const RuleList& rules, LevelDraws& draws, std::size_t positions = MaxRules,
            SetFill fill = SetFill::AtInsertion, SetForm form = SetForm::Dense,
            LevelScheme levels = {}, std::size_t fields = kIpv4FieldCount);
  Skip_List(const Skip_List&) = delete;
  Skip_List& operator=(const Skip_List&) = delete;

  const double p;
  const int maxLevel;
  const LevelScheme& levels() const { return levels_; }

  // Draws a level 1..maxLevel, one draw per level reached.
  int randomLevel();

  // The level the build gives a new node of `key` in field f: drawn (randomLevel), or for
  // a perfect list the key's perfect level among the keys of the rules, for a trained one
  // its trained level (capped); drawn for a key that is not one of them.
  int levelFor(Field f, std::uint32_t key);

  // The data nodes whose level is not the perfect level of their place in their list now
  // (LevelScheme, Perfect, with the scheme's k and cap): 0 for a perfect list as built.
  std::uint64_t nodesOffPerfect() const;

  // Makes sure list f holds `key` (any 32-bit key, the end sentinel's included); returns the
  // node created, or nullptr when the key was there already (its node is renamed). The
  // search that starts the insertion adds its forward moves to `moves`. The build goes
  // through insertRule (build()).
  const Skip_Node* insert(Field f, std::uint32_t key, std::string name, std::int32_t& moves);

  // Inserts rule j's end points in field f with the field's name text, low end first; the
  // high end follows, but for a value-and-mask field only when its range has two ends.
  // Returns the nodes created, in creation order (null entries for none).
  std::array<const Skip_Node*, 2> insertRule(Field f, std::size_t j);

  // Builds the index of the first `count` rules of its rule list (every rule by default):
  // their end points inserted rule by rule and field by field of fields() (insertRule), then,
  // under SetFill::AfterInsertion, the sets filled in one sweep (fillRuleSets). The others stay
  // absent (rule updates may insert them). The hooks let a caller time or report each step:
  // insert() inserts rule j's end points in field f and returns the nodes created.
  // REQUIRES: aroundInsert(j, f, insert) calls insert() once, and aroundFill(fill) fill()
  // once.
  template <class AroundInsert, class AroundFill>
  void build(std::size_t count, AroundInsert&& aroundInsert, AroundFill&& aroundFill) {
    for (std::size_t j = 0; j < count; ++j) {
      for (Field f : fields()) aroundInsert(j, f, [this, f, j] { return insertRule(f, j); });
    }
    if (fill_ == SetFill::AfterInsertion) aroundFill([this] { fillRuleSets(); });
  }
  void build(std::size_t count);
  void build() { build(rules_.size()); }

  // Sets every data node's rule set to the rules covering its key, by one sweep per list
  // over its keys in increasing order. Counts nothing and draws nothing. Under
  // SetFill::AfterInsertion the index is complete only once this has run after the last
  // insertion; under AtInsertion it recomputes what the insertions computed.
  void fillRuleSets();
  SetFill setFill() const { return fill_; }
  // Before fillRuleSets(): the RuleSets it makes keeps room for `sets` sets in all (at least
  // those it adds), so that rule updates that add sets up to that count never move the store.
  void keepRoomForSets(std::size_t sets) { setRoom_ = sets; }
  // The sets an index of `rules` may hold at once while rules updates insert and delete among
  // them: one a node of every distinct end point, the empty set, and the released sets a
  // store keeps until it closes up.
  static std::uint64_t setsForUpdates(const RuleList& rules,
                                      std::size_t fields = kIpv4FieldCount);

  // Before fillRuleSets(), under SetFill::AfterInsertion: whether the rules whose range in a
  // field covers the whole field (coversField) are kept apart, in the field's wide set of the
  // store (RuleSets::setWide), instead of in every node's set of that field's list. The
  // answers, the keys and every search's moves are the same either way; an update of such a
  // rule then writes its bit once a field, not once a node.
  void keepWideApart(bool apart) { wideApart_ = apart; }
  // Whether the index keeps them apart (the store keeps wide sets).
  bool keepsWideApart() const { return sets_ != nullptr && sets_->keepsWide(); }
  // The largest value of field f's width.
  static std::uint32_t fieldTop(Field f) {
    const unsigned bits = info(f).keyBits;
    return bits >= 32 ? ~std::uint32_t{0} : (std::uint32_t{1} << bits) - 1;
  }
  // Whether `range` covers every value of field f: from 0 to the largest value of its width.
  static bool coversField(Field f, const KeyRange& range) {
    return range.lo == 0 && range.hi >= fieldTop(f);
  }
  // Whether `range` ends beyond field f's width (no rule read from a file does).
  static bool beyondField(Field f, const KeyRange& range) {
    return std::max(range.lo, range.hi) > fieldTop(f);
  }
  // Whether field f keeps its wide rules apart: the index keeps them apart, and no rule it was
  // built from ends beyond the field's width (such an end would be a key that a value above
  // the width finds, which a rule up to the width's end does not cover).
  bool keepsApartIn(Field f) const { return keepsWideApart() && apartIn_[fieldPos(f)]; }
  // Whether a rule of `range` in field f is kept apart from the nodes' sets in this index.
  bool keptApart(Field f, const KeyRange& range) const {
    return keepsApartIn(f) && coversField(f, range);
  }
  // The rules field f keeps apart (0 when the index keeps none apart).
  std::size_t wideRules(Field f) const;
  // The store of every set under SetFill::AfterInsertion (null before fillRuleSets() and
  // under AtInsertion, where each node holds its own).
  const RuleSets* ruleSets() const { return sets_.get(); }
  // Moves every set out of the RuleSets into the nodes, as SetFill::AtInsertion keeps them,
  // and drops the store: for changing sets one node at a time. Nothing else changes.
  void holdSetsInNodes();
  // After rule updates: closes up the RuleSets (its free pool blocks, and its released sets,
  // renumbering the nodes) when what is free has passed a thirty-second of what is in use.
  // Nothing where the nodes hold their own sets.
  void tidySets();
  // What the set of node (of field f's list) means, as a value, wherever it is kept: the rules
  // covering its key, those the field keeps apart included (none for a sentinel).
  RuleBits setOf(Field f, const Skip_Node& node) const;
  // Bytes of the rule sets: the store, or the nodes' own sets.
  std::size_t setBytes() const;
  // Every byte the index holds: its lists (FieldSkipList::bytes) and the store, if any.
  std::size_t bytes() const;

  // Before building: the data nodes the index of `rules` will hold (one per distinct end
  // point of each field), and an upper bound on every byte it will take, the sweep's
  // working memory included. These counts before building take the index's field count,
  // `fields` (five for IPv4 rules, kIpv6FieldCount for IPv6 ones).
  static std::uint64_t nodesFor(const RuleList& rules, std::size_t fields = kIpv4FieldCount);
  // What the allocator adds to each block it hands out, in the memory bounds made before
  // building.
  static constexpr std::uint64_t kHeapBlockBytes = 16;
  // The nodes' forward pointers are counted for `levels` (linksBound).
  static std::uint64_t bytesBound(const RuleList& rules, std::size_t positions, SetFill fill,
                                  SetForm form, const LevelScheme& levels = {},
                                  std::size_t fields = kIpv4FieldCount);
  // The forward pointers the data nodes of a list of `keys` keys hold under `levels`: exact
  // for perfect levels, at least as many as trained levels give; for random ones a quarter
  // above their expected count, and 64 more.
  static std::uint64_t linksBound(std::uint64_t keys, const LevelScheme& levels);
  // What fillRuleSets()'s sweep of field f over `rules` does, counted before building: the
  // list's keys, the distinct blocks of `blockBits` positions whose words some key changes
  // (summed over the keys: each is at most one new block of the store) and the most rules
  // entering or leaving at one key.
  static SweepBound sweepBound(const RuleList& rules, Field f, std::size_t blockBits);
  // Of bytesBound, what a build holds only while it runs (the sweep's working memory, and in
  // blocks the pool's and lookup table's room beyond the sets' own records), not the nodes
  // and the sets' words or records, which the built index keeps: what a build holds beyond
  // an index of the same rules already there.
  static std::uint64_t buildExtraBound(const RuleList& rules, std::size_t positions,
                                       SetFill fill, SetForm form,
                                       const LevelScheme& levels = {},
                                       std::size_t fields = kIpv4FieldCount);

  // The fields the index holds, in field order: the first of kFields.
  std::span<const Field> fields() const { return fieldsOf(fieldCount_); }
  std::size_t fieldCount() const { return fieldCount_; }

  // The lowest rule common to the hits of the index's fields (two sets each; hits of any
  // further field are not read), or RuleBits::npos. With `reads`, adds the loads the AND
  // made (set words; summary words, block numbers and block words).
  std::size_t intersect(const std::array<FieldHit, kFieldCount>& hits) const;
  std::size_t intersect(const std::array<FieldHit, kFieldCount>& hits,
                        RuleSets::AndReads& reads) const;

  // What one packet's lookup reads, counted by a walk of its own (the timed searches count
  // only their moves): per field the search's forward moves and the nodes whose keys it
  // compares, and the loads of the AND. A search compares, on each level from the start
  // level down, the key of every node it moves to and of the node that ends the level
  // (the first whose key is not below the value); a level that ends at the end sentinel,
  // known by its address, reads no key there. Moving to a node and finding the next level's
  // first node to be that same node's successor reads it again: every comparison counts.
  // The exact-match test after level 0 looks again at the node that ended level 0 and is
  // not counted.
  struct PacketReads {
    std::array<std::uint32_t, kFieldCount> moves{}, nodes{};
    RuleSets::AndReads andReads;
    std::uint64_t moveSum() const;
    std::uint64_t nodeSum() const;
    std::uint32_t largestMoves() const;
    // Every load: the nodes' keys and the AND's words and block numbers.
    std::uint64_t loads() const { return nodeSum() + andReads.loads(); }
  };
  PacketReads reads(const PacketKeys& keys, MatchMode mode) const;

  // The data node whose key equals `key`, or nullptr; adds its forward moves to `moves`.
  const Skip_Node* search(Field f, std::uint32_t key, std::int32_t& moves) const {
    return lists_[fieldPos(f)].search(key, moves);
  }

  // The rules that `key` takes in field f under `mode`, by the same walk and the same
  // forward moves as search(f, key, ...); the hit carries those moves.
  FieldHit lookup(Field f, std::uint32_t key, MatchMode mode) const;
  // The same search as lookup(f, key, mode), step by step; changes nothing.
  FieldTrace trace(Field f, std::uint32_t key, MatchMode mode) const;

  const FieldSkipList& list(Field f) const { return lists_[fieldPos(f)]; }
  // Positions of every rule set, and the number of 64-bit words each takes.
  std::size_t positions() const { return positions_; }
  std::size_t words() const { return (positions_ + 63) / 64; }

  std::int32_t nodeCount() const { return nodeCount_; }

  std::int32_t mem(Field f) const { return mem_[fieldPos(f)]; }
  // The five memory totals added up as a 32-bit sum.
  std::int32_t totalMemory() const;

 private:
  // The sweeps of every field counted once (sweepBound): keys and changed blocks summed, the
  // most events the largest of any field's.
  static SweepBound sweepTotals(const RuleList& rules, std::size_t fields);
  // The sentinels of the lists of the rows an index of `fields` fields does not hold: one
  // level each, without positions.
  static std::uint64_t idleListsBytes(std::size_t fields);
  // The bytes of the forward pointers of an index of `rules`, sentinels included (linksBound).
  static std::uint64_t linkBytesBound(const RuleList& rules, const LevelScheme& levels,
                                      std::size_t fields);
  // bytesBound over sweep totals already counted (unused under SetFill::AtInsertion).
  static std::uint64_t bytesBoundOver(const RuleList& rules, std::size_t positions,
                                      SetFill fill, SetForm form, const LevelScheme& levels,
                                      const SweepBound& totals, std::size_t fields);

  // Rule updates add and remove nodes and rewrite rule sets in place, keeping the
  // counters in step (index_updater.h).
  friend class IndexUpdater;

  // insert() with `name` (one std::string), its moves added to *moves; or, with none, the
  // list's node name and nothing counted (FieldSkipList::ensure).
  template <class... Name>
  const Skip_Node* insertNamed(Field f, std::uint32_t key, std::int32_t* moves, Name&&... name);

  // The AND of the sets of the index's fields by their count as the index holds it (any
  // count), adding the loads it made to *reads when given.
  std::size_t intersectFields(const std::array<FieldHit, kFieldCount>& hits,
                              RuleSets::AndReads* reads) const;

  const RuleList& rules_;
  LevelDraws& draws_;
  LevelScheme levels_;
  // Perfect levels: each field's keys of the rules, sorted (empty for random levels).
  std::array<std::vector<std::uint32_t>, kFieldCount> perfectKeys_;
  std::size_t positions_;
  SetFill fill_;
  SetForm form_;
  std::size_t fieldCount_;
  std::array<FieldSkipList, kFieldCount> lists_;
  std::unique_ptr<RuleSets> sets_;
  std::size_t setRoom_ = 0;
  bool wideApart_ = false;
  std::array<bool, kFieldCount> apartIn_{};  // the fields that keep their wide rules apart
  std::int32_t nodeCount_ = 0;
  std::array<std::int32_t, kFieldCount> mem_{};
};

// What the walk reads of an index, gathered once for a run of searches: the five lists and
// where the rule sets' words lie (the nodes' own sets, a dense store's words, or the store of
// blocks). A search then reads the nodes and the sets' words and nothing of the index's own
// members, so the engines' loops do no more than the searches and the AND. Valid while the
// index does not change: rule updates (and tidySets, holdSetsInNodes) may move the sets, so an
// engine takes a view for each pass. Its AND takes the index's fields: the first
// kIpv4FieldCount or all kIpv6FieldCount (intersect), or, for a loop made for one count,
// the first N (intersectOf<N>).
class WalkView {
 public:
  explicit WalkView(const Skip_List& index)
      : lists_(&index.list(kFields[0])),
        blocks_(asBlocks(index.ruleSets())),
        dense_(asDense(index.ruleSets()) != nullptr ? asDense(index.ruleSets())->setWords(0)
                                                    : nullptr),
        words_(index.words()),
        fields_(index.fieldCount()),
        inNodes_(index.setFill() == SetFill::AtInsertion),
        wide_(index.keepsWideApart()) {
    if (!wide_) return;
    for (std::size_t f = 0; f < fields_; ++f) wideIds_[f] = index.ruleSets()->wide(f);
    if (const DenseSets* dense = asDense(index.ruleSets())) wideChunks_ = dense->wideChunks();
  }

  std::size_t fieldCount() const { return fields_; }

  // Skip_List::lookup, by the same walk.
  FieldHit lookup(Field f, std::uint32_t key, MatchMode mode) const {
    std::int32_t moves = 0;
    const FieldSkipList::Place place = lists_[fieldPos(f)].locate(key, moves);
    FieldHit hit = hitAt(f, place, key, mode);
    hit.moves = moves;
    return hit;
  }

  // The hit of field f for `key`, placed at `place` by a search, under `mode` (its moves
  // left at 0).
  [[gnu::always_inline]] FieldHit hitAt(Field f, const FieldSkipList::Place& place,
                                        std::uint32_t key, MatchMode mode) const {
    const FieldSkipList& l = lists_[fieldPos(f)];
    FieldHit hit;
    const Skip_Node* first = nullptr;
    const Skip_Node* second = nullptr;
    if (place.atOrAbove != nullptr && place.atOrAbove->key == key) {
      first = second = place.atOrAbove;
    } else if (mode == MatchMode::Range && place.below != nullptr && place.atOrAbove != nullptr) {
      first = place.below;
      second = place.atOrAbove;
    }
    hit.found = first != nullptr;
    if (inNodes_) {
      const std::uint64_t* const none = l.end().ownWords();
      hit.sets = first == nullptr
                     ? std::array<const std::uint64_t*, 2>{none, none}
                     : std::array<const std::uint64_t*, 2>{first->ownWords(), second->ownWords()};
      return hit;
    }
    // The sets by number in the store (set 0, the empty one, for none).
    if (first != nullptr) hit.ids = {first->set, second->set};
    if (dense_ != nullptr) hit.sets = {dense_ + hit.ids[0] * words_, dense_ + hit.ids[1] * words_};
    return hit;
  }

  // Skip_List::intersect: the lowest rule common to the sets of the first N fields' hits.
  template <std::size_t N>
  std::size_t intersectOf(const std::array<FieldHit, kFieldCount>& hits) const {
    // Sets whose words lie whole in memory, which lookup() has found already: the AND reads
    // them from there, its 2N sets a count the loop unrolls.
    if (blocks_ == nullptr) {
      std::array<const std::uint64_t*, 2 * N> words;
      for (std::size_t i = 0; i < N; ++i) {
        words[2 * i] = hits[i].sets[0];
        words[2 * i + 1] = hits[i].sets[1];
      }
      if (!wide_) return firstCommonRule(words, words_);
      // The wide rules hold every value a list places, and none where it placed nothing.
      for (std::size_t i = 0; i < N; ++i) {
        if (!hits[i].found) return RuleBits::npos;
      }
      RuleSets::AndReads none;
      return DenseSets::pairsCommonWide<false, N>(words.data(), wideChunks_, words_, N, none);
    }
    std::array<std::uint32_t, 2 * N> ids;
    for (std::size_t i = 0; i < N; ++i) {
      ids[2 * i] = hits[i].ids[0];
      ids[2 * i + 1] = hits[i].ids[1];
    }
    if (!wide_) return blocks_->firstCommon(ids);
    std::array<std::uint32_t, N> wide;
    std::copy_n(wideIds_.begin(), N, wide.begin());
    return blocks_->firstCommonWide<N>(ids, wide);
  }
  // The same over the index's own fields. REQUIRES: the index holds kIpv4FieldCount or
  // kIpv6FieldCount fields.
  std::size_t intersect(const std::array<FieldHit, kFieldCount>& hits) const {
    return fields_ == kIpv4FieldCount ? intersectOf<kIpv4FieldCount>(hits)
                                      : intersectOf<kIpv6FieldCount>(hits);
  }

 private:
  const FieldSkipList* lists_;  // every row's list, in field order
  const BlockSets* blocks_;     // the store of blocks, else null
  const std::uint64_t* dense_;  // a dense store's words (set s at s * words_), else null
  std::size_t words_;
  std::size_t fields_;
  bool inNodes_;
  bool wide_;  // the store keeps wide sets: each field's AND takes its wide set in
  std::array<std::uint32_t, kFieldCount> wideIds_{};
  const std::uint64_t* wideChunks_ = nullptr;  // a dense store's wide sets (wideChunks)
};

inline FieldHit Skip_List::lookup(Field f, std::uint32_t key, MatchMode mode) const {
  return WalkView(*this).lookup(f, key, mode);
}

inline std::size_t Skip_List::intersect(const std::array<FieldHit, kFieldCount>& hits) const {
  if (fieldCount_ != kIpv4FieldCount && fieldCount_ != kIpv6FieldCount) {
    return intersectFields(hits, nullptr);
  }
  return WalkView(*this).intersect(hits);
}

}  // namespace skipclass
