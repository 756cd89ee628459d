// Sources of the pseudo-random draws that decide node levels.
//
// Node levels, and through them every memory-access count of a run, depend only on the
// sequence of draws and the order in which nodes are created. The run uses CrtRandom, the
// classic C-runtime linear congruential generator, so that every run on every platform
// draws the same sequence: 41, 18467, 6334, 26500, ... Tests inject their own draws.
#pragma once

#include <cstdint>

namespace skipclass {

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

}  // namespace skipclass
