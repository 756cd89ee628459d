/*
 * Finds a packet's rule by trying the rules in list order. Exact matching first requires each
 * value to be an end point in its field: LinearScan looks that up in sorted lists fixed at
 * construction, while LiveScan keeps counts that insert and erase adjust together with the
 * presence flags.
 */
#include "engine/linear_scan.h"

#include <algorithm>
#include <cassert>

namespace skipclass {

LinearScan::LinearScan(const RuleList& rules, MatchMode mode) : rules_(rules), mode_(mode) {
  for (Field f : kFields) endPoints_[fieldPos(f)] = endPoints(rules, f);
}

bool LinearScan::isEndPoint(Field f, std::uint32_t v) const {
  const std::vector<std::uint32_t>& points = endPoints_[fieldPos(f)];
  return std::binary_search(points.begin(), points.end(), v);
}

bool LinearScan::matches(std::size_t j, const PacketKeys& keys) const {
  for (Field f : kFields) {
    if (!rules_[j].range(f).contains(keys[fieldPos(f)])) return false;
  }
  return true;
}

std::size_t LinearScan::firstMatch(const PacketKeys& keys) const {
  if (mode_ == MatchMode::Exact) {
    for (Field f : kFields) {
      // The end point may come from another rule than the one that matches: with ranges 10-20 and
      // 15-30, the value 15 passes here and the first rule covers it, while 17 ends the search.
      if (!isEndPoint(f, keys[fieldPos(f)])) return RuleBits::npos;
    }
  }
  for (std::size_t j = 0; j < rules_.size(); ++j) {
    if (matches(j, keys)) return j;
  }
  return RuleBits::npos;
}

std::uint64_t LinearScan::classify(std::span<const PacketKeys> packets,
                                   std::span<RuleNumber> answers,
                                   std::span<PacketMoves> moves) const {
  checkBatchSizes("LinearScan::classify", packets.size(), answers.size(), moves.size());
  for (std::size_t i = 0; i < packets.size(); ++i) answers[i] = ruleNumber(firstMatch(packets[i]));
  for (PacketMoves& m : moves) m = {};
  return 0;
}

LiveScan::LiveScan(const RuleList& rules, MatchMode mode, std::size_t presentAtStart)
    : rules_(rules), mode_(mode), present_(rules.size(), 0) {
  for (std::size_t j = 0; j < presentAtStart && j < rules.size(); ++j) insert(j);
}

void LiveScan::countEnds(std::size_t j, int by) {
  for (Field f : kFields) {
    const KeyRange& r = rules_[j].range(f);
    auto& ends = ends_[fieldPos(f)];
    for (std::uint32_t v : {r.lo, r.hi}) {
      if (by > 0) {
        ++ends[v];
      } else if (--ends[v] == 0) {
        // Removed at 0 because firstMatch asks only whether the key exists, not its count.
        ends.erase(v);
      }
      // A single-value range such as 80-80 counts once, so each count is a number of rules.
      if (r.hi == r.lo) break;
    }
  }
}

void LiveScan::insert(std::size_t j) {
  // A second insert would count the rule's ends twice, and one erase would then leave them behind.
  assert(present_[j] == 0);
  present_[j] = 1;
  countEnds(j, 1);
}

void LiveScan::erase(std::size_t j) {
  assert(present_[j] != 0);
  present_[j] = 0;
  countEnds(j, -1);
}

std::size_t LiveScan::firstMatch(const PacketKeys& keys) const {
  if (mode_ == MatchMode::Exact) {
    for (Field f : kFields) {
      if (!ends_[fieldPos(f)].contains(keys[fieldPos(f)])) return RuleBits::npos;
    }
  }
  for (std::size_t j = 0; j < rules_.size(); ++j) {
    if (present_[j] == 0) continue;
    bool all = true;
    for (Field f : kFields) all = all && rules_[j].range(f).contains(keys[fieldPos(f)]);
    if (all) return j;
  }
  return RuleBits::npos;
}

}  // namespace skipclass
