#include "engine/level_run_image.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace skipclass {

namespace {

constexpr std::uint32_t kEndKey = 0xFFFFFFFFU;

// The levels laid down of a list whose walk starts on `startLevel` and whose level l holds
// reach[l] data nodes: from level 0 up to the lowest that holds at most kRunKeys of them.
// The levels above it are not laid down: it holds every key they hold, and its one compare
// takes every move the walk makes on them and on it (the moves a search counts are read
// from its last node, so they stay the walk's). The searches start on it.
int laidLevels(int startLevel,
               const std::array<std::size_t, FieldSkipList::kMaxLevels>& reach) {
  int levels = 1;
  while (levels < startLevel && reach[static_cast<std::size_t>(levels - 1)] > LevelRunImage::kRunKeys) {
    ++levels;
  }
  return levels;
}

}  // namespace

std::uint64_t LevelRunImage::bytesEstimate(std::uint64_t nodes, bool sharedSets,
                                           std::size_t positions, const LevelScheme& levels,
                                           std::size_t fields) {
  // A node reaches under 1 / (1 - p) levels on average, each a key and a place down; level
  // 0 adds its moves and set, and while the image is made, a node's address and place.
  // Each list lays down at most one level more than its node count needs at p (and no more
  // than its cap), each run with its head, end and padding: keys, places down and, on level
  // 0, moves and sets. The arrays are made once, at their size.
  const double q = std::ceil(32767.0 * levels.p) / 32768.0;
  const double perNode = 2.0 / (1.0 - q) + 2.0 + 3.0;
  const auto runs = static_cast<std::uint64_t>(
      std::min(levels.maxLevel, levelsFor(nodes, q) + 1));
  const std::uint64_t perRun = 2 + kRunPadding;
  const std::uint64_t entries =
      static_cast<std::uint64_t>(std::ceil(perNode * static_cast<double>(nodes))) +
      fields * (runs + 1) * 2 * perRun + perRun;
  const std::uint64_t sets = sharedSets ? 0 : (nodes + 1) * ((positions + 63) / 64) * 8;
  return entries * sizeof(std::uint32_t) + sets;
}

LevelRunImage::LevelRunImage(const Skip_List& index) : fieldCount_(index.fieldCount()) {
  // The nodes of each list in key order, the head first and the end sentinel last.
  std::array<std::vector<const Skip_Node*>, kFieldCount> order;
  std::size_t nodes = 0;
  for (Field f : index.fields()) {
    const FieldSkipList& list = index.list(f);
    std::vector<const Skip_Node*>& o = order[fieldPos(f)];
    o.reserve(list.size() + 2);
    for (const Skip_Node* x = &list.head(); x != &list.end(); x = x->link(0)) o.push_back(x);
    o.push_back(&list.end());
    nodes += list.size();
  }
  sets_ = index.ruleSets();
  if (sets_ == nullptr) {
    ownSets_ = std::make_unique<DenseSets>(index.positions());
    ownSets_->reserve(nodes + 1);
    sets_ = ownSets_.get();
  }

  // The entries of the runs laid down (see laidLevels), counted first so that each array is
  // made once at its size.
  std::size_t entries = 0;
  std::size_t level0 = 0;
  for (Field f : index.fields()) {
    const std::vector<const Skip_Node*>& o = order[fieldPos(f)];
    std::array<std::size_t, FieldSkipList::kMaxLevels> reach{};
    for (std::size_t i = 1; i + 1 < o.size(); ++i) {
      for (int l = 0; l < o[i]->level; ++l) ++reach[static_cast<std::size_t>(l)];
    }
    const int levels = laidLevels(index.list(f).startLevel(), reach);
    for (int l = 0; l < levels; ++l) entries += reach[static_cast<std::size_t>(l)] + 2 + kRunPadding;
    level0 += reach[0] + 2 + kRunPadding;
  }
  entries += 2 + kRunPadding + 1;  // the spin places
  if (entries > std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("index too large for a level-run image of 32-bit places");
  }
  keys_.reserve(entries);
  down_.reserve(entries);
  final_.reserve(level0);
  // A run's keys: its nodes' and then the end sentinel's and the padding's, all kEndKey.
  auto endRun = [this] {
    keys_.insert(keys_.end(), kRunPadding + 1, kEndKey);
    down_.insert(down_.end(), kRunPadding + 1, 0U);
  };

  // The place of each node (by its position in `order`) on the level last laid down.
  std::array<std::vector<std::uint32_t>, kFieldCount> placeOf;
  for (Field f : index.fields()) {
    const std::vector<const Skip_Node*>& o = order[fieldPos(f)];
    std::vector<std::uint32_t>& at = placeOf[fieldPos(f)];
    at.resize(o.size());
    // The walk reaches a node on its highest level from the last node before it that has
    // that level (the head where there is none), with one move more than that node's walk:
    // fromLevel[l] is the moves of the last node so far that has level l.
    std::array<std::uint32_t, FieldSkipList::kMaxLevels> fromLevel{};
    for (std::size_t i = 0; i + 1 < o.size(); ++i) {
      const Skip_Node* x = o[i];
      const auto place = static_cast<std::uint32_t>(keys_.size());
      at[i] = place;
      keys_.push_back(i == 0 ? 0U : x->key);
      down_.push_back(place);
      Final fin{0, 0};
      if (i != 0) {
        fin.set = ownSets_ ? ownSets_->add(index.list(f).ownSet(*x)) : x->set;
        fin.moves = fromLevel[static_cast<std::size_t>(x->level - 1)] + 1;
        std::fill_n(fromLevel.begin(), x->level, fin.moves);
      }
      final_.push_back(fin);
    }
    at.back() = static_cast<std::uint32_t>(keys_.size());
    endRun();
    final_.resize(keys_.size(), Final{0, 0});  // the end sentinel's and the padding's
  }

  for (Field f : index.fields()) {
    const FieldSkipList& list = index.list(f);
    const std::vector<const Skip_Node*>& o = order[fieldPos(f)];
    std::vector<std::uint32_t>& at = placeOf[fieldPos(f)];
    std::array<std::size_t, FieldSkipList::kMaxLevels> reach{};
    for (std::size_t i = 1; i + 1 < o.size(); ++i) {
      for (int l = 0; l < o[i]->level; ++l) ++reach[static_cast<std::size_t>(l)];
    }
    const int levels = laidLevels(list.startLevel(), reach);
    for (int level = 1; level < levels; ++level) {
        for (std::size_t i = 0; i + 1 < o.size(); ++i) {
        if (i != 0 && o[i]->level <= level) continue;
        const auto place = static_cast<std::uint32_t>(keys_.size());
        keys_.push_back(i == 0 ? 0U : o[i]->key);
        down_.push_back(at[i]);
        at[i] = place;
      }
      endRun();
    }
    head_[fieldPos(f)] = at[0];
  }
  // The spin places: two, each leading to the other, their keys the padding's (none below
  // any key), so that a step from one goes to the other and ends nothing.
  spin_ = static_cast<std::uint32_t>(keys_.size());
  keys_.push_back(0U);
  down_.push_back(spin_ + 1);
  keys_.push_back(kEndKey);
  down_.push_back(spin_);
  endRun();
}

std::size_t LevelRunImage::bytes() const {
  return listBytes() + final_.size() * sizeof(Final) + (ownSets_ ? ownSets_->bytes() : 0);
}

}  // namespace skipclass
