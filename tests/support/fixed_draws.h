// FixedDraws: LevelDraws for tests, handing out a fixed list of draws so that a test
// chooses every node's level. Running out of draws is a test error (std::logic_error).
#pragma once

#include <deque>
#include <initializer_list>
#include <stdexcept>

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

}  // namespace skipclass
