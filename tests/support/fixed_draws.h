// FixedDraws: LevelDraws for tests, handing out a fixed list of draws so that a test
// chooses every node's level. Running out of draws is a test error (std::logic_error).
// PatternDraws: LevelDraws that give the nodes, in creation order, the levels of a pattern
// over and over, so that a test or fuzzer chooses levels rather than draws.
#pragma once

#include <cstddef>
#include <deque>
#include <initializer_list>
#include <stdexcept>
#include <utility>
#include <vector>

#include "index/field_skip_list.h"
#include "index/level_source.h"

namespace skipclass {

class FixedDraws final : public LevelDraws {
 public:
  FixedDraws(std::initializer_list<int> draws) : draws_(draws) {}
  void add(int value) { draws_.push_back(value); }
  std::size_t remaining() const { return draws_.size(); }
  int draw() override {
    if (draws_.empty()) throw std::logic_error("FixedDraws: no draws left");
    int value = draws_.front();
    draws_.pop_front();
    return value;
  }

 private:
  std::deque<int> draws_;
};

// A level L takes L - 1 draws that climb and one that stops; the highest level takes only
// climbing draws (the last one meets the cap).
class PatternDraws final : public LevelDraws {
 public:
  // Levels of a list capped at `cap` levels.
  explicit PatternDraws(std::vector<int> pattern, int cap = kExperimentMaxLevel)
      : pattern_(std::move(pattern)), cap_(cap) {}
  int draw() override {
    if (pending_.empty()) {
      const int level = pattern_[next_++ % pattern_.size()];
      for (int l = 1; l < level; ++l) pending_.push_back(0);
      pending_.push_back(level == cap_ ? 0 : 32767);
    }
    const int d = pending_.front();
    pending_.pop_front();
    return d;
  }

 private:
  std::vector<int> pattern_;
  int cap_;
  std::size_t next_ = 0;
  std::deque<int> pending_;
};

}  // namespace skipclass
