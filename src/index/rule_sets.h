// RuleSets: every rule set of an index in one store, each set known by its number; set 0
// is the empty set (the sentinels', and a field that places no value). Made while the index
// is built and read by the walk and by the batch engine alike, so the sets exist once however
// many engines classify over them; rule updates then change sets in place, one position of one
// set at a time (change, addCommon, release), never a set through another that shares with it.
//
// RuleSets is the interface the index and its updater hold; the store is one of two types, the
// same sets in two layouts:
//   DenseSets  (dense_sets.h)  every set as wide as the rules, one set's words after another's.
//   BlockSets  (block_sets.h)  sets cut into blocks of 512 positions under nodes of 8, each
//                              distinct block and node kept once, a set a record of the
//                              numbers at the top of its tree.
// What both share lives here: the numbering of the sets (released numbers reused first, and
// closed up by closeSetGaps() when they pass a thirty-second of the sets in use), the checks of
// what is added, and the bounds of the memory estimate. The AND that the engines' loops make
// once a packet is not virtual: a loop that knows the type (asDense, asBlocks, visitSets in
// set_forms.h) calls the type's own inline firstCommon; the virtual one serves callers outside
// the timed loops.
//
// firstCommon() is the intersection: the lowest position set in every one of the given sets,
// word by word from position 0 and stopped at the first non-zero word.
//
// Rules kept apart (wide sets): a rule whose range in a field covers every value of that field
// would put its bit in every node's set of the field's list, and an update of it would write
// one set a node. A store may instead keep, for each field of an index, one wide set of those
// rules (setWide): the nodes' sets of that field then leave them out, and a packet's AND takes
// them back in: field f contributes (its two sets' AND) OR wide(f), so fieldsCommon() is
//   AND over f of ((pair[2f] AND pair[2f + 1]) OR wide(f)),
// and nothing when a field placed no value (a pair holding set 0, which no node holds: every
// data node's set has a number of its own). The answer is the one the sets with the wide
// rules' bits in every node give.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <stdexcept>
#include <vector>

#include "index/rule_bits.h"
#include "rules/field.h"

namespace skipclass {

// The two forms; their names, for the options and the metrics, are in the option's table
// (kSetsChoices, driver/options.h).
enum class SetForm { Dense, Blocks };

// A std::allocator for 64-byte aligned storage, so that a block or a dense set's first
// words start a cache line.
template <class T>
struct LineAligned {
  using value_type = T;
  static constexpr std::align_val_t kAlign{64};
  LineAligned() = default;
  template <class U>
  LineAligned(const LineAligned<U>&) {}
  T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), kAlign)); }
  void deallocate(T* p, std::size_t) { ::operator delete(p, kAlign); }
  template <class U>
  friend bool operator==(const LineAligned&, const LineAligned<U>&) {
    return true;
  }
};

class RuleSets {
 public:
  // Sets one AND takes at most: two a field of the field table.
  static constexpr std::size_t kMaxSets = 2 * kFieldCount;
  // The same with each field's wide set beside its two.
  static constexpr std::size_t kMaxWideSets = 3 * kFieldCount;

  // An empty store of `form` for sets of `positions` positions, holding set 0 only.
  static std::unique_ptr<RuleSets> make(SetForm form, std::size_t positions);

  RuleSets(const RuleSets&) = delete;
  RuleSets& operator=(const RuleSets&) = delete;
  virtual ~RuleSets() = default;

  SetForm form() const { return form_; }
  std::size_t positions() const { return positions_; }
  // 64-bit words of a set's positions.
  std::size_t words() const { return words_; }
  // Sets held, set 0 and released ones included.
  std::size_t size() const { return count_; }

  // Room for `sets` sets in all, so that adding them does not move the store.
  virtual void reserve(std::size_t sets) = 0;
  // The same, and the room is kept when adding ends (seal) and when the sets close up: room
  // for the sets rule updates may add, so that no update moves the whole store.
  void keepRoom(std::size_t sets) {
    reserve(sets);
    keepRoom_ = true;
  }
  // Ends adding: drops what only adding needs and the room left unused (but what keepRoom
  // asked for). A later add() works, only slower at first.
  virtual void seal() = 0;

  // Adds the set of `words` (words() of them, positions at and beyond positions() clear)
  // and returns its number. It may differ from set `like` only in the words listed in
  // `changed` (in any order, repeats allowed): a store may re-read only those and take the
  // rest from `like`. `like` 0 with `changed` listing every non-zero word is always right; a
  // wrong list gives a wrong set.
  // REQUIRES: no set changed or released yet.
  virtual std::uint32_t add(std::span<const std::uint64_t> words, std::uint32_t like,
                            std::span<const std::uint32_t> changed) = 0;
  // The same with every word taken as changed.
  virtual std::uint32_t add(std::span<const std::uint64_t> words) = 0;

  // Set `s` as a RuleBits of positions() positions, and one position of it.
  virtual RuleBits bits(std::uint32_t s) const = 0;
  virtual bool test(std::uint32_t s, std::size_t j) const = 0;

  // The loads an AND makes: 64-bit words (set words under Dense; the records' and nodes'
  // masks and block words under Blocks) and 32-bit block and node numbers (Blocks).
  struct AndReads {
    std::uint64_t words = 0, numbers = 0;
    std::uint64_t loads() const { return words + numbers; }
    std::uint64_t bytes() const { return 8 * words + 4 * numbers; }
  };
  // The lowest position common to every set of `ids` (at most kMaxSets), or RuleBits::npos.
  std::size_t firstCommon(std::span<const std::uint32_t> ids) const {
    checkAndSize(ids.size());
    return common(ids, nullptr);
  }
  // The same, adding to `reads` the loads it made. For the measured figures.
  std::size_t firstCommon(std::span<const std::uint32_t> ids, AndReads& reads) const {
    checkAndSize(ids.size());
    return common(ids, &reads);
  }
  // The same, adding every load (words and block numbers) to `loads`.
  std::size_t firstCommon(std::span<const std::uint32_t> ids, std::uint64_t& loads) const {
    AndReads reads;
    const std::size_t at = firstCommon(ids, reads);
    loads += reads.loads();
    return at;
  }

  // Every byte the store holds, what changing sets keeps included.
  virtual std::size_t bytes() const = 0;

  // ---- Rules kept apart from the nodes' sets ----
  // Field f's wide set is set s (added to the store like any other, never released); from the
  // first call on the store keeps wide sets, and fieldsCommon() takes them in.
  void setWide(std::size_t f, std::uint32_t s) {
    if (f >= kFieldCount || s >= count_) throw std::out_of_range("wide set out of range");
    wide_[f] = s;
    keepsWide_ = true;
    wideSetsChanged();
  }
  bool keepsWide() const { return keepsWide_; }
  // Field f's wide set (0, the empty set, when the store keeps none for it).
  std::uint32_t wide(std::size_t f) const { return wide_[f]; }
  // The wide sets of the first F fields, for the loops made for a field count.
  template <std::size_t F>
  std::array<std::uint32_t, F> wideSets() const {
    std::array<std::uint32_t, F> w;
    std::copy_n(wide_.begin(), F, w.begin());
    return w;
  }
  // A packet's AND over its fields' sets: pairs[2f] and pairs[2f + 1] are field f's (at most
  // kFieldCount fields), their wide sets taken in when the store keeps them (then nothing
  // when a pair holds set 0); without wide sets, firstCommon(pairs). With `reads`, adds the
  // loads it made.
  std::size_t fieldsCommon(std::span<const std::uint32_t> pairs, AndReads* reads = nullptr) const {
    checkAndSize(pairs.size());
    if (!keepsWide_) return common(pairs, reads);
    if (pairs.size() % 2 != 0) throw std::invalid_argument("a field's sets come in pairs");
    for (std::uint32_t s : pairs) {
      if (s == 0) return RuleBits::npos;
    }
    return commonWide(pairs, reads);
  }

  // ---- Changing sets in place (rule updates) ----
  // Makes what changing needs: the first change does it when it has not been done, so that an
  // updater can do it before its first update is timed.
  virtual void prepareChanges() {}
  // A new set, the AND of sets a and b (either 0: the empty set), under a number a release
  // freed when there is one. Returns its number; adds to `written` the set words it wrote
  // (Dense: every word; Blocks: the record's numbers, 8 for each block added to the pool and
  // 5 for each node added).
  virtual std::uint32_t addCommon(std::uint32_t a, std::uint32_t b, std::uint64_t& written) = 0;
  // Sets (on) or clears position j of set s, not set 0 and not released. Returns the set
  // words written: 0 when the position was so already, else 1 (Dense: the word; Blocks: the
  // record's number), plus in Blocks 8 when the changed block was added to the pool and 5
  // for each node on its path added.
  virtual std::uint32_t change(std::uint32_t s, std::size_t j, bool on) = 0;
  // The same for each set of `ids` (none twice), as a rule's pass over its range's nodes makes
  // it; returns the sum of what change() returns. BlockSets changes each distinct block once.
  virtual std::uint64_t changeAll(std::span<const std::uint32_t> ids, std::size_t j, bool on) = 0;
  // Set s (not 0) is used no more: its number is free, and what it held is let go.
  virtual void release(std::uint32_t s);
  // Closes up what the store keeps apart from the set numbers when its free share is due
  // (Blocks: the pools). Cheap when not due; never moves the whole store.
  virtual void tidy() {}
  // Sets released and not yet reused.
  std::size_t freeSets() const { return freeSets_.size(); }
  // Close-ups of the sets (closeSetGaps) made so far.
  std::uint64_t setCloseUps() const { return setCloseUps_; }
  // Whether the released sets pass a thirty-second of those in use.
  bool setGapsDue() const;
  // A set that a close-up moved: its number before and after.
  struct SetMove {
    std::uint32_t from = 0, to = 0;
  };
  // Closes up the released sets: the sets in use of the highest numbers move into the released
  // numbers below them, so that the sets in use take the numbers 0 to size() - 1 and only the
  // sets moved are copied. Returns the moves, in increasing order of `from`, for renumbered().
  std::vector<SetMove> closeSetGaps();
  // The new number of set `old` (in use) after closeSetGaps() returned `moved`.
  static std::uint32_t renumbered(std::uint32_t old, std::span<const SetMove> moved);

  // True when the store is consistent (each type states what that is; released sets are
  // distinct and not set 0 in both). Walks the whole store; for tests.
  virtual bool checkInvariants() const = 0;

  // What every set holds whatever its contents (Dense: its words; Blocks: its record), for
  // `sets` sets and the empty one: the part a sealed store keeps at the least.
  static std::uint64_t setsBytes(SetForm form, std::size_t positions, std::uint64_t sets);
  // An upper bound on what the store holds at any moment while `sets` sets are added (after
  // reserve(sets)) and it is sealed, where each set is its predecessor with `changedBlocks`
  // blocks re-read in all (each at most one new block of the pool) and changedNodes[L - 1]
  // nodes of level L made again (each at most one new node; none given: as many as the
  // blocks). For the memory estimate before building.
  static std::uint64_t bytesBound(SetForm form, std::size_t positions, std::uint64_t sets,
                                  std::uint64_t changedBlocks,
                                  std::span<const std::uint64_t> changedNodes = {});

 protected:
  RuleSets(SetForm form, std::size_t positions);

  // firstCommon over any count of sets, adding its loads to *reads when given.
  virtual std::size_t common(std::span<const std::uint32_t> ids, AndReads* reads) const = 0;
  // fieldsCommon with the wide sets, pairs holding no set 0.
  virtual std::size_t commonWide(std::span<const std::uint32_t> pairs, AndReads* reads) const = 0;
  // A wide set was named (setWide): a store that keeps a copy of them makes it again.
  virtual void wideSetsChanged() {}
  static void checkAndSize(std::size_t sets);

  // The checks every add() makes before it adds: the words' width, `like` held, room for
  // one set more, and no set changed (`changing`: the store has begun changing) or released.
  void checkAdd(std::span<const std::uint64_t> words, std::uint32_t like, bool changing) const;
  // The number of a new set: a released one when there is one (its place all zero), else
  // size(), for which appendSet() makes the place.
  std::uint32_t newSetNumber();
  // The released numbers, marked in `freeSet` (size() entries, all 0); false when one is 0,
  // out of range or released twice.
  bool markFreeSets(std::vector<std::uint8_t>& freeSet) const;

  // The place of the sets in the store's own layout: the next set's (all zero), a set's
  // copied over another's, and the sets from `count` on dropped (their room kept).
  virtual void appendSet() = 0;
  virtual void copySet(std::uint32_t from, std::uint32_t to) = 0;
  virtual void dropSetsFrom(std::size_t count) = 0;

  // Room for n elements in v: a thirty-second more than needed when it must grow, so that a
  // store that changes for long stays near the size of one made once.
  template <class V>
  static void roomFor(V& v, std::size_t n) {
    if (n > v.capacity()) v.reserve(n + n / kSlack);
  }
  // Whether `gaps` free places among `inUse` in use are worth closing up.
  static bool gapsDue(std::size_t gaps, std::size_t inUse) { return gaps > 4 + inUse / kSlack; }
  // The bytes of the released numbers' list.
  std::size_t freeSetBytes() const { return freeSets_.capacity() * sizeof(std::uint32_t); }
  bool keepsRoom() const { return keepRoom_; }

  std::size_t count_ = 1;

 private:
  // The share of room a changing store may leave unused, as a divisor: a thirty-second of
  // what it holds, free in its arrays' capacity and again in free numbers.
  static constexpr std::size_t kSlack = 32;

  SetForm form_;
  std::size_t positions_;
  std::size_t words_;
  std::vector<std::uint32_t> freeSets_;  // released set numbers
  std::uint64_t setCloseUps_ = 0;
  bool keepRoom_ = false;  // keepRoom(): seal() leaves the sets' room
  std::array<std::uint32_t, kFieldCount> wide_{};  // each field's wide set
  bool keepsWide_ = false;
};

// The close-up of a numbering with `count` places of which those in `gone` (sorted) are free:
// the places in use from count - gone.size() up, in increasing order, each paired with a free
// place below that bound, in increasing order. move(from, to) is called for each pair.
template <class Move>
void closeUp(std::size_t count, const std::vector<std::uint32_t>& gone, Move&& move) {
  const std::size_t kept = count - gone.size();
  const auto high = std::lower_bound(gone.begin(), gone.end(), kept);
  auto skip = high;  // the free places at kept and above, passed over as sources
  std::size_t from = kept;
  for (auto to = gone.begin(); to != high; ++to) {
    while (skip != gone.end() && *skip == from) {
      ++skip;
      ++from;
    }
    move(static_cast<std::uint32_t>(from), *to);
    ++from;
  }
}

}  // namespace skipclass
