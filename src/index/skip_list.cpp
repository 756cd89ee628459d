#include "index/skip_list.h"

#include <cassert>
#include <stdexcept>
#include <vector>

#include "index/cover_sweep.h"

namespace skipclass {

namespace {

FieldSkipList makeList(Field f, std::size_t positions) {
  const FieldInfo& fi = info(f);
  return FieldSkipList(fi.endKey, std::string(fi.headName), std::string(fi.endName), positions);
}

}  // namespace

Skip_List::Skip_List(const RuleList& rules, LevelDraws& draws, std::size_t positions, SetFill fill)
    : rules_(rules),
      draws_(draws),
      positions_(positions),
      fill_(fill),
      lists_{makeList(Field::SrcIp, positions), makeList(Field::DstIp, positions),
             makeList(Field::SrcPort, positions), makeList(Field::DstPort, positions),
             makeList(Field::Protocol, positions)} {}

int Skip_List::randomLevel() {
  int lvl = 1;
  // The draw comes before the cap test: a node of level L consumes exactly L draws.
  while (static_cast<double>(p) > draws_.draw() / 32767.0 && lvl < maxLevel) ++lvl;
  return lvl;
}

const Skip_Node* Skip_List::insert(Field f, std::uint32_t key, std::string name,
                                   std::int32_t& moves) {
  const std::size_t fp = fieldPos(f);
  const Skip_Node* created = lists_[fp].insert(
      key, std::move(name), moves, [this] { return randomLevel(); },
      [&](RuleBits& bits) {
        if (fill_ == SetFill::AfterInsertion) return;
        for (std::size_t j = 0; j < rules_.size(); ++j) {
          if (rules_[j].field[fp].contains(key)) bits.set(j);
        }
      });
  if (created == nullptr) return nullptr;
  mem_[fp] += kNodeBytes;
  ++nodeCount_;
  return created;
}

std::array<const Skip_Node*, 2> Skip_List::insertRule(Field f, std::size_t j) {
  const std::string_view name = info(f).name;
  const KeyRange& range = rules_[j].range(f);
  std::array<const Skip_Node*, 2> made{};
  std::int32_t moves = 0;  // the build's searches are counted by nobody
  made[0] = insert(f, range.lo, std::string(name), moves);
  if (f != Field::Protocol || range.hi != range.lo)
    made[1] = insert(f, range.hi, std::string(name), moves);
  return made;
}

void Skip_List::fillRuleSets() {
  std::vector<KeyRange> ranges(rules_.size());
  for (Field f : kFields) {
    for (std::size_t j = 0; j < rules_.size(); ++j) ranges[j] = rules_[j].range(f);
    CoverSweep sweep(ranges, positions_);
    lists_[fieldPos(f)].forEachNode(
        [&](Skip_Node& node) { node.ruleSet.assign(sweep.at(node.key)); });
  }
}

FieldHit Skip_List::lookup(Field f, std::uint32_t key, MatchMode mode) const {
  const FieldSkipList& l = lists_[fieldPos(f)];
  FieldHit hit;
  const FieldSkipList::Place place = l.locate(key, hit.moves);
  const std::uint64_t* const none = l.end().ruleSet.words().data();
  hit.sets = {none, none};
  if (place.atOrAbove != nullptr && place.atOrAbove->key == key) {
    const std::uint64_t* set = place.atOrAbove->ruleSet.words().data();
    hit.found = true;
    hit.sets = {set, set};
  } else if (mode == MatchMode::Range && place.below != nullptr && place.atOrAbove != nullptr) {
    hit.found = true;
    hit.sets = {place.below->ruleSet.words().data(), place.atOrAbove->ruleSet.words().data()};
  }
  return hit;
}

std::int32_t Skip_List::totalMemory() const {
  std::uint32_t sum = 0;  // wraps like the 32-bit sum it stands for, without overflow UB
  for (std::int32_t m : mem_) sum += static_cast<std::uint32_t>(m);
  return static_cast<std::int32_t>(sum);
}

std::uint64_t indexBytesEstimate(const RuleList& rules, std::size_t positions) {
  const std::uint64_t perNode = sizeof(Skip_Node) + (positions + 63) / 64 * 8;
  std::uint64_t nodes = 2 * kFieldCount;  // the sentinels
  for (Field f : kFields) nodes += endPoints(rules, f).size();
  return nodes * perNode;
}

}  // namespace skipclass
