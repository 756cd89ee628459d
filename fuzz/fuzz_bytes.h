// Shared by the fuzz drivers that build an index straight from the input's bytes: the bytes
// taken one after the other, the edge values a byte may stand for, and the rules drawn from
// the bytes two values a field.
#pragma once

#include <array>
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "index/skip_list.h"
#include "rules/rule.h"

namespace fuzzbytes {

// The bytes of the input, taken one after the other; 0 once they run out.
class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }
  std::size_t left() const { return size_ - at_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// The values at the edges of the fields' widths, which the first sixteen byte values name.
constexpr std::array<std::uint32_t, 16> kEdges = {
    0U,          1U,          2U,          0x7FU,       0x80U,       0xFFU,
    0x100U,      0xFFFFU,     0x10000U,    0x7FFFFFFEU, 0x7FFFFFFFU, 0x80000000U,
    0x80000001U, 0xFFFFFFFDU, 0xFFFFFFFEU, 0xFFFFFFFFU};

// Up to `wanted` rules, each field's lo and hi one byte each through valueOf, while the bytes
// last for a whole rule; numbered by their place.
template <typename ValueOf>
skipclass::RuleList drawRules(Bytes& in, std::size_t wanted, ValueOf valueOf) {
  skipclass::RuleList rules;
  while (rules.size() < wanted && in.left() >= 2 * skipclass::kIpv4FieldCount) {
    skipclass::Rule r;
    r.filePosition = rules.size();
    for (skipclass::KeyRange& range : r.field) {
      range.lo = valueOf(in.next());
      range.hi = valueOf(in.next());
    }
    rules.push_back(r);
  }
  return rules;
}

// The rules with every range end cut to its field's width, as a rule file's are: an index
// keeps the rules that cover a whole field apart only in a field whose rules lie within it.
inline skipclass::RuleList withinWidths(skipclass::RuleList rules) {
  for (skipclass::Rule& r : rules) {
    for (skipclass::Field f : skipclass::kIpv4Fields) {
      skipclass::KeyRange& k = r.field[skipclass::fieldPos(f)];
      const std::uint32_t top = skipclass::Skip_List::fieldTop(f);
      k = {std::min(k.lo, top), std::min(k.hi, top)};
    }
  }
  return rules;
}

}  // namespace fuzzbytes
