// LevelRunImage: the batch engine's second form of the index's five lists, for lists of few
// levels and long runs on each (a low promotion probability).
//
// Each level of each list is laid down as a run: its head, the keys of the nodes that
// reach the level in key order, the end sentinel and kRunPadding more entries, so that the
// sixteen keys after any node of the run lie side by side and one compare of them tells how
// many of the walk's moves on that level lie ahead: the keys below the searched one are
// always the first c, and the walk makes exactly those c moves before it steps down (or,
// with all sixteen below, goes on along the level). A node's place is where its key lies in
// one run; beside the keys, at the same place in a second array, is the place of the same
// node one level down (so a step that ends a level lands on the walk's node there), and a
// place on level 0 leads to itself.
//
// Every list's level-0 run comes first, the higher levels after them. A search has ended
// once a step stops short of sixteen keys at a place that leads to itself: a level-0 place
// (a place above leads to one below it). The walk's
// figures of a search are read from its last node, as in BatchImage: level 0 holds each
// node's moves (the forward moves of the walk from the head to it) and set number; its
// successor's set, the candidate's, and its successor's key lie one place on. The end
// sentinel's key and every padding key read as 4294967295, which no searched key is below.
// Only the levels from 0 up to the first whose run holds at most 16 data keys are laid
// down: the levels above it hold none of its keys that it does not, so the searches start
// on it, and its one compare takes all the moves the walk makes above it and on it. The
// spin places, after every run, lead to each other and so never end a search: a lane with no
// search left steps between them.
//
// The image copies the lists and reads the index's sets (or a dense copy of the nodes' own,
// as BatchImage makes it): the index must not change after it is made.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "index/dense_sets.h"
#include "index/rule_sets.h"
#include "index/skip_list.h"
#include "rules/rule.h"

namespace skipclass {

class LevelRunImage {
 public:
  // The keys one step compares, and so how far past a run's end sentinel its keys go on.
  static constexpr std::size_t kRunKeys = 16;
  static constexpr std::size_t kRunPadding = kRunKeys - 1;

  // Lays down the image of `index`. Throws std::length_error when its places would not fit
  // in 32 bits.
  explicit LevelRunImage(const Skip_List& index);

  // Before the index is built: about how many bytes the image of an index of `nodes` data
  // nodes takes at its peak while it is made; with a copy of the sets when `sharedSets` is
  // false. A node reaches 1 / (1 - p) levels on average, each a key and a place down; level
  // 0 adds its moves and set number; every run its sentinels and padding.
  // The index's lists are `fields` (its field count).
  static std::uint64_t bytesEstimate(std::uint64_t nodes, bool sharedSets, std::size_t positions,
                                     const LevelScheme& levels = {},
                                     std::size_t fields = kIpv4FieldCount);

  // The keys of the runs, padded at the end so that 16 may be read after any place.
  const std::uint32_t* keys() const { return keys_.data(); }
  // The place of each place's node one level down; a level-0 place's own.
  const std::uint32_t* down() const { return down_.data(); }
  // Of a level-0 place: the walk's moves to its node, and its node's set number (0 for the
  // sentinels).
  std::uint32_t moves(std::uint32_t place) const { return final_[place].moves; }
  std::uint32_t setNumber(std::uint32_t place) const { return final_[place].set; }

  const RuleSets& ruleSets() const { return *sets_; }
  bool sharesSets() const { return ownSets_ == nullptr; }
  // Where a search of field position f starts: its list's head on the lowest level whose
  // run holds at most kRunKeys data keys (level 0 for a list of no more).
  const std::array<std::uint32_t, kFieldCount>& heads() const { return head_; }
  std::uint32_t spin() const { return spin_; }
  // The fields of the index, whose lists the image holds: the first of the table.
  std::size_t fieldCount() const { return fieldCount_; }

  // Bytes of the image: the runs, the places down, level 0's moves and sets, and the rule
  // sets where it holds its own copy.
  std::size_t bytes() const;
  // Bytes of what the searches' steps read: the keys and the places down.
  std::size_t listBytes() const {
    return (keys_.size() + down_.size()) * sizeof(std::uint32_t);
  }

 private:
  struct Final {
    std::uint32_t moves;
    std::uint32_t set;
  };
  std::vector<std::uint32_t> keys_;
  std::vector<std::uint32_t> down_;
  std::vector<Final> final_;  // one per level-0 place
  const RuleSets* sets_ = nullptr;
  std::unique_ptr<DenseSets> ownSets_;  // only for an index without a RuleSets
  std::array<std::uint32_t, kFieldCount> head_{};
  std::size_t fieldCount_ = kIpv4FieldCount;
  std::uint32_t spin_ = 0;
};

}  // namespace skipclass
