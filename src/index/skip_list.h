// Skip_List: the rule index, five FieldSkipLists, one per header field.
//
// The index is built once, rule by rule, by the insert* operations and then only
// searched. A node's rule set is computed when the node is created, over every rule of
// the two rule lists the index was given, so all rules must be in those lists before the
// first insertion (at most MaxRules of them: a set has no position beyond).
//
// Counters, all starting at 0:
//   nodeCount    data nodes created, over all five lists (sentinels are not counted);
//   mem(field)   84 bytes charged to a field for each node created in its list;
//   accessCount  forward moves of every search since the last reset, including the
//                search that starts each insertion. Callers reset it.
//
// Console text: each created node writes "v" and its level; a node of the source-address
// list also writes a line end, "size of one node1: 16" and a line end, each line end
// flushed.
//
// The named operations (insertSrcIp ... searchProtocol) are one-line forwards to the
// list of their field.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <utility>

#include "index/field.h"
#include "index/field_skip_list.h"
#include "index/level_source.h"
#include "rules/rule.h"

namespace skipclass {

class Skip_List {
 public:
  static constexpr int kNodeBytes = 84;

  // The rule lists and the streams are borrowed and must outlive the index.
  Skip_List(const RuleList& srcRules, const RuleList& dstRules, LevelDraws& draws,
            std::ostream& console);
  Skip_List(const Skip_List&) = delete;
  Skip_List& operator=(const Skip_List&) = delete;

  const float p = 0.5F;
  const int maxLevel = FieldSkipList::maxLevel;

  // 1 + the number of consecutive head levels, from level 0, that point at a data node.
  int listLevel(Field f) const;
  // Draws a level 1..maxLevel (one draw per level reached) and writes "v" and the level.
  int randomLevel();
  static std::unique_ptr<Skip_Node> makeNode(std::uint32_t key, std::string name, int level) {
    return FieldSkipList::makeNode(key, std::move(name), level);
  }

  void insert(Field f, std::uint32_t key, std::string name);
  // Inserts rule j's end points in field f, low end first (the protocol value once), with
  // the field's name text. Building the index is this, rule by rule, field by field.
  void insertRule(Field f, std::size_t j);
  void insertSrcIp(std::uint32_t key, std::string name) {
    insert(Field::SrcIp, key, std::move(name));
  }
  void insertDstIp(std::uint32_t key, std::string name) {
    insert(Field::DstIp, key, std::move(name));
  }
  void insertSrcPort(std::uint32_t key, std::string name) {
    insert(Field::SrcPort, key, std::move(name));
  }
  void insertDstPort(std::uint32_t key, std::string name) {
    insert(Field::DstPort, key, std::move(name));
  }
  void insertProtocol(std::uint32_t key, std::string name) {
    insert(Field::Protocol, key, std::move(name));
  }

  // The data node whose key equals `key`, or nullptr; adds its forward moves to accessCount.
  const Skip_Node* search(Field f, std::uint32_t key) {
    return lists_[fieldPos(f)].search(key, accessCount_);
  }
  const Skip_Node* searchSrcIp(std::uint32_t key) { return search(Field::SrcIp, key); }
  const Skip_Node* searchDstIp(std::uint32_t key) { return search(Field::DstIp, key); }
  const Skip_Node* searchSrcPort(std::uint32_t key) { return search(Field::SrcPort, key); }
  const Skip_Node* searchDstPort(std::uint32_t key) { return search(Field::DstPort, key); }
  const Skip_Node* searchProtocol(std::uint32_t key) { return search(Field::Protocol, key); }

  const FieldSkipList& list(Field f) const { return lists_[fieldPos(f)]; }

  std::int32_t nodeCount() const { return nodeCount_; }
  std::int32_t accessCount() const { return accessCount_; }
  void resetAccessCount() { accessCount_ = 0; }
  // accessCount, then set it to 0.
  std::int32_t takeAccessCount() { return std::exchange(accessCount_, 0); }

  std::int32_t mem(Field f) const { return mem_[fieldPos(f)]; }
  std::int32_t memSrcIp() const { return mem(Field::SrcIp); }
  std::int32_t memDstIp() const { return mem(Field::DstIp); }
  std::int32_t memSrcPort() const { return mem(Field::SrcPort); }
  std::int32_t memDstPort() const { return mem(Field::DstPort); }
  std::int32_t memProtocol() const { return mem(Field::Protocol); }
  // The five memory totals added up as a 32-bit sum.
  std::int32_t totalMemory() const;

 private:
  const RuleList& srcRules_;
  const RuleList& dstRules_;
  LevelDraws& draws_;
  std::ostream& console_;
  std::array<FieldSkipList, kFieldCount> lists_;
  std::int32_t nodeCount_ = 0;
  std::int32_t accessCount_ = 0;
  std::array<std::int32_t, kFieldCount> mem_{};
};

}  // namespace skipclass
