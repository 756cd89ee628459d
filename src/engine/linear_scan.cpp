/*
 * Answers packets by trying rules in list order and stopping at the first that covers the packet
 * in every field. Under exact matching a gate comes first: a packet with a value that ends no
 * rule's range in its field gets no match, and no rule is tried. LinearScan gates on sorted end
 * points made once, LiveScan on counts that insert and erase keep in step with the present rules.
 * The wide scans compare whole addresses and use those two classes for the gate and for presence.
 */
#include "engine/linear_scan.h"

#include <algorithm>
#include <cassert>

namespace skipclass {

LinearScan::LinearScan(const RuleList& rules, MatchMode mode, std::size_t fields)
    : rules_(rules), mode_(mode), fields_(fieldsOf(fields)) {
  // Taken once from the borrowed rules, so a rule changed later would be matched by its new range
  // but gated by its old ends.
  for (Field f : fields_) endPoints_[fieldPos(f)] = endPoints(rules, f);
}

bool LinearScan::isEndPoint(Field f, std::uint32_t v) const {
  const std::vector<std::uint32_t>& points = endPoints_[fieldPos(f)];
  return std::binary_search(points.begin(), points.end(), v);
}

bool LinearScan::matches(std::size_t j, const PacketKeys& keys) const {
  for (Field f : fields_) {
    if (!rules_[j].range(f).contains(keys[fieldPos(f)])) return false;
  }
  return true;
}

bool LinearScan::allEndPoints(const PacketKeys& keys) const {
  for (Field f : fields_) {
    if (!isEndPoint(f, keys[fieldPos(f)])) return false;
  }
  return true;
}

std::size_t LinearScan::firstMatch(const PacketKeys& keys) const {
  // The ends need not come from one rule. With ranges 10 to 20 and 15 to 40 in a field, 15 passes
  // the gate and the first rule matches; 12 fails it, though the first rule covers it.
  if (mode_ == MatchMode::Exact && !allEndPoints(keys)) return RuleBits::npos;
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

LiveScan::LiveScan(const RuleList& rules, MatchMode mode, std::size_t presentAtStart,
                   std::size_t fields)
    : rules_(rules), mode_(mode), fields_(fieldsOf(fields)), present_(rules.size(), 0) {
  // Going through insert keeps the end point counts in step with the flags; a presentAtStart
  // beyond the list stops at its end.
  for (std::size_t j = 0; j < presentAtStart && j < rules.size(); ++j) insert(j);
}

// Only the sign of `by` matters. With 5 to 9 and 9 to 12 present, the counts are 5:1, 9:2, 12:1;
// erasing the first rule removes 5 and leaves 9 at 1.
void LiveScan::countEnds(std::size_t j, int by) {
  for (Field f : fields_) {
    const KeyRange& r = rules_[j].range(f);
    auto& ends = ends_[fieldPos(f)];
    for (std::uint32_t v : {r.lo, r.hi}) {
      if (by > 0) {
        ++ends[v];
      } else if (--ends[v] == 0) {
        // allEndPoints asks only whether the value is in the map, so an entry left at zero would
        // still pass the gate.
        ends.erase(v);
      }
      // A range of one value, such as 80 to 80, counts its rule once there, on insert and erase
      // alike.
      if (r.hi == r.lo) break;
    }
  }
}

void LiveScan::insert(std::size_t j) {
  assert(present_[j] == 0);
  present_[j] = 1;
  countEnds(j, 1);
}

void LiveScan::erase(std::size_t j) {
  assert(present_[j] != 0);
  present_[j] = 0;
  countEnds(j, -1);
}

bool LiveScan::allEndPoints(const PacketKeys& keys) const {
  for (Field f : fields_) {
    if (!ends_[fieldPos(f)].contains(keys[fieldPos(f)])) return false;
  }
  return true;
}

std::size_t LiveScan::firstMatch(const PacketKeys& keys) const {
  if (mode_ == MatchMode::Exact && !allEndPoints(keys)) return RuleBits::npos;
  for (std::size_t j = 0; j < rules_.size(); ++j) {
    if (present_[j] == 0) continue;
    bool all = true;
    for (Field f : fields_) all = all && rules_[j].range(f).contains(keys[fieldPos(f)]);
    if (all) return j;
  }
  return RuleBits::npos;
}

namespace {

__extension__ typedef unsigned __int128 Wide;

Wide wideOf(const std::array<std::uint32_t, 4>& words) {
  Wide v = 0;
  for (std::uint32_t w : words) v = (v << 32) | w;
  return v;
}

// Whether `value` shares the first `length` bits of `prefix` (length 0 to 128).
bool inPrefix(const std::array<std::uint32_t, 4>& prefix, std::int32_t length,
              const std::array<std::uint32_t, 4>& value) {
  if (length <= 0) return true;
  // Length 8 shifts the ones right by 8 and inverts them, leaving the top 8 bits set. Length 128
  // is apart because shifting by the full width is undefined.
  const Wide mask = length >= 128 ? ~Wide{0} : ~(~Wide{0} >> length);
  return ((wideOf(prefix) ^ wideOf(value)) & mask) == 0;
}

}  // namespace

WideScan::WideScan(std::span<const WideRule> rules, const RuleList& indexRules, MatchMode mode)
    : rules_(rules), mode_(mode), endPoints_(indexRules, mode, kIpv6FieldCount) {}

bool covers(const WideRule& r, const WidePacket& p) {
  return inPrefix(r.address[0], r.length[0], p.address[0]) &&
         inPrefix(r.address[1], r.length[1], p.address[1]) && r.srcPort.contains(p.srcPort) &&
         r.dstPort.contains(p.dstPort) && r.protocol.contains(p.protocol);
}

bool WideScan::matches(std::size_t j, const WidePacket& p) const { return covers(rules_[j], p); }

std::size_t WideScan::firstMatch(const WidePacket& packet, const PacketKeys& keys) const {
  if (mode_ == MatchMode::Exact && !endPoints_.allEndPoints(keys)) return RuleBits::npos;
  for (std::size_t j = 0; j < rules_.size(); ++j) {
    if (matches(j, packet)) return j;
  }
  return RuleBits::npos;
}

LiveWideScan::LiveWideScan(std::span<const WideRule> rules, const RuleList& indexRules,
                           MatchMode mode, std::size_t presentAtStart)
    : rules_(rules), mode_(mode), live_(indexRules, mode, presentAtStart, kIpv6FieldCount) {
  // One position j names the same rule in both lists: presence is read from one, addresses from
  // the other.
  assert(rules.size() == indexRules.size());
}

std::size_t LiveWideScan::firstMatch(const WidePacket& packet, const PacketKeys& keys) const {
  if (mode_ == MatchMode::Exact && !live_.allEndPoints(keys)) return RuleBits::npos;
  for (std::size_t j = 0; j < rules_.size(); ++j) {
    if (live_.present(j) && covers(rules_[j], packet)) return j;
  }
  return RuleBits::npos;
}

}  // namespace skipclass
