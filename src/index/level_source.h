// Sources of the pseudo-random draws that decide node levels.
//
// Node levels, and through them every memory-access count of a run, depend only on the
// sequence of draws and the order in which nodes are created. The run uses CrtRandom, the
// classic C-runtime linear congruential generator, so that every run on every platform
// draws the same sequence: 41, 18467, 6334, 26500, ... Tests inject their own draws.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

namespace skipclass {

class TrainedLevels;

// One integer in 0..32767 per call.
class LevelDraws {
 public:
  virtual ~LevelDraws() = default;
  virtual int draw() = 0;
};

// state = state * 214013 + 2531011 (mod 2^32), value = (state >> 16) & 32767; state
// starts at the seed (1 unless chosen) and is never reseeded.
class CrtRandom final : public LevelDraws {
 public:
  // The experiment starts from state 1; research runs may choose another start.
  explicit CrtRandom(std::uint32_t seed = 1) : state_(seed) {}
  int draw() override {
    state_ = state_ * 214013U + 2531011U;
    return static_cast<int>((state_ >> 16) & 32767U);
  }

 private:
  std::uint32_t state_;
};

// How a list's nodes get their levels.
//   Random   each level above the first with probability p, from the draws: a node keeps
//            rising while p > r / 32767.0 for the next draw r (so each further level has
//            probability ceil(32767 p) / 32768, exactly p for p = 1/2, 1/4, 1/8, 1/16),
//            and stops at maxLevel, one draw per level reached.
//   Perfect  no draws: for p = 1/k, the i-th key of the list in increasing order (from 1)
//            gets one level more for each power of k that divides i, up to maxLevel, over
//            the keys the list is built from. A node made later (a rule update) draws its
//            level as Random does, so the list stays a skip list but drifts from perfect.
//   Trained  no draws: for p = 1/k, each key of the rules gets the level that where a
//            training trace's searches stopped gives it (trained_levels.h), up to maxLevel.
//            A node of another key (a rule update's) draws its level as Random does.
enum class LevelKind { Random, Perfect, Trained };

// The experiment's cap on a node's level.
inline constexpr int kExperimentMaxLevel = 15;

struct LevelScheme {
  double p = 0.5;
  int maxLevel = kExperimentMaxLevel;
  LevelKind kind = LevelKind::Random;
  // 1/p for a perfect or trained list (a whole number, 2 or more).
  std::uint32_t k = 2;
  // Trained levels: the keys' levels (shared by every index built under the scheme).
  std::shared_ptr<const TrainedLevels> trained = nullptr;
};

// The level of the i-th key (i from 1) of a perfect list of 1/k: 1 + the number of powers
// k, k^2, ... that divide i, at most maxLevel.
inline int perfectLevel(std::uint64_t i, std::uint32_t k, int maxLevel) {
  int level = 1;
  while (level < maxLevel && i % k == 0) {
    i /= k;
    ++level;
  }
  return level;
}

// The levels a list of `nodes` nodes needs at promotion probability p: log base 1/p of
// the node count, rounded up (at least 1), where about 1/p nodes are expected on the top
// level.
inline int levelsFor(std::uint64_t nodes, double p) {
  if (nodes <= 1) return 1;
  const double levels = std::log(static_cast<double>(nodes)) / std::log(1.0 / p);
  // A whole number computed a hair above itself is still that number.
  return std::max(1, static_cast<int>(std::ceil(levels - 1e-9)));
}

}  // namespace skipclass
