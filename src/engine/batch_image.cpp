#include "engine/batch_image.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <unordered_map>

namespace skipclass {

namespace {

constexpr std::uint32_t kEndKey = 0xFFFFFFFFU;

}  // namespace

std::uint64_t BatchImage::bytesEstimate(const Skip_List& index) {
  constexpr std::uint64_t kMostEntryBytes = (2 * Skip_Node::kMaxLevel + 2) * sizeof(std::uint32_t);
  const std::uint64_t nodes = static_cast<std::uint64_t>(index.nodeCount()) + 1;
  return nodes * (index.words() * sizeof(std::uint64_t) + kMostEntryBytes);
}

BatchImage::BatchImage(const Skip_List& index) : words_(index.words()) {
  std::size_t nodes = 0;
  for (Field f : kFields) nodes += index.list(f).size();
  sets_.assign((nodes + 1) * words_, 0);  // set 0 stays empty

  std::vector<std::uint32_t>& e = entries_;
  std::unordered_map<const Skip_Node*, std::size_t> place;
  place.reserve(nodes + 2 * kFieldCount);
  std::size_t setNumber = 1;
  for (Field f : kFields) {
    const FieldSkipList& list = index.list(f);
    const Skip_Node* const head = &list.head();
    const Skip_Node* const end = &list.end();
    // Places first, in key order, so that links (which point forward) can be resolved.
    std::size_t at = e.size();
    for (const Skip_Node* x = head; x != end; x = x->links[0]) {
      const auto levels = static_cast<std::size_t>(x->level);
      place[x] = at + levels + 2;
      at += 2 * levels + 2;
    }
    place[end] = at + 2;
    at += 2;
    if (at + kPadding > std::numeric_limits<std::uint32_t>::max()) {
      throw std::length_error("index too large for a packed image of 32-bit places");
    }
    e.resize(at, 0);  // the end sentinel's set number and mask stay 0
    for (const Skip_Node* x = head; x != end; x = x->links[0]) {
      const auto p = static_cast<std::uint32_t>(place[x]);
      for (std::uint32_t l = 0; l < static_cast<std::uint32_t>(x->level); ++l) {
        const Skip_Node* next = x->links[l];
        e[successorAt(p, l)] = static_cast<std::uint32_t>(place.at(next));
        e[successorKeyAt(p, l)] = next == end ? kEndKey : next->key;
      }
      const int tested = x == head ? list.startLevel() : x->level;
      e[levelMaskAt(p)] = (std::uint32_t{1} << tested) - 1U;
      if (x == head) continue;  // the head's set number stays 0
      e[setNumberAt(p)] = static_cast<std::uint32_t>(setNumber);
      const std::span<const std::uint64_t> words = x->ruleSet.words();
      std::copy(words.begin(), words.end(),
                sets_.begin() + static_cast<std::ptrdiff_t>(setNumber * words_));
      ++setNumber;
    }
    head_[fieldPos(f)] = static_cast<std::uint32_t>(place[head]);
  }
  // The spin node: one level, its successor itself, under the key 0, set 0.
  const auto spin = static_cast<std::uint32_t>(e.size() + 3);
  e.resize(spin + 1, 0);
  e[successorAt(spin, 0)] = spin;
  e[levelMaskAt(spin)] = 1;
  spin_ = spin;
  e.resize(e.size() + kPadding, 0);
}

std::size_t BatchImage::bytes() const {
  return entries_.size() * sizeof(std::uint32_t) + sets_.size() * sizeof(std::uint64_t);
}

}  // namespace skipclass
