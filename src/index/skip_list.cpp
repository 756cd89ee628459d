#include "index/skip_list.h"

namespace skipclass {

namespace {

FieldSkipList makeList(Field f) {
  const FieldInfo& fi = info(f);
  return FieldSkipList(fi.endKey, std::string(fi.headName), std::string(fi.endName));
}

}  // namespace

Skip_List::Skip_List(const RuleList& srcRules, const RuleList& dstRules, LevelDraws& draws,
                     std::ostream& console)
    : srcRules_(srcRules),
      dstRules_(dstRules),
      draws_(draws),
      console_(console),
      lists_{makeList(Field::SrcIp), makeList(Field::DstIp), makeList(Field::SrcPort),
             makeList(Field::DstPort), makeList(Field::Protocol)} {}

int Skip_List::listLevel(Field f) const {
  const FieldSkipList& l = list(f);
  return l.listLevel(l.head().forward());
}

int Skip_List::randomLevel() {
  int lvl = 1;
  // The draw comes before the cap test: a node of level L consumes exactly L draws.
  while (static_cast<double>(p) > draws_.draw() / 32767.0 && lvl < maxLevel) ++lvl;
  console_ << 'v' << lvl;
  return lvl;
}

void Skip_List::insert(Field f, std::uint32_t key, std::string name) {
  const FieldInfo& fi = info(f);
  const Skip_Node* created = lists_[fieldPos(f)].insert(
      key, std::move(name), accessCount_, [this] { return randomLevel(); },
      [&](RuleBits& bits) {
        for (std::size_t j = 0; j < srcRules_.size(); ++j) {
          if (fi.range(srcRules_[j], dstRules_[j]).contains(key)) bits.set(j);
        }
      });
  if (created == nullptr) return;
  mem_[fieldPos(f)] += kNodeBytes;
  ++nodeCount_;
  if (f == Field::SrcIp) console_ << '\n' << std::flush << "size of one node1: " << 16 << std::endl;
}

void Skip_List::insertRule(Field f, std::size_t j) {
  const FieldInfo& field = info(f);
  const KeyRange range = field.range(srcRules_[j], dstRules_[j]);
  insert(f, range.lo, std::string(field.name));
  if (field.keysPerRule == 2) insert(f, range.hi, std::string(field.name));
}

std::int32_t Skip_List::totalMemory() const {
  std::uint32_t sum = 0;  // wraps like the 32-bit sum it stands for, without overflow UB
  for (std::int32_t m : mem_) sum += static_cast<std::uint32_t>(m);
  return static_cast<std::int32_t>(sum);
}

}  // namespace skipclass
