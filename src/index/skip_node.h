// Skip_Node: one key of one field's skip list.
//
// A node holds its key, its forward pointers (one per level, level 0 linking every node of
// the list), the set of rules that cover the key in its field, and a name text. The key
// and the forward pointers come first so that a search touches one cache line per node on
// the lower levels; the rule set and the name follow. The forward array has room for the
// highest level, but only the node's own `level` entries are part of the node; `forward()`
// exposes exactly those.
//
// Ownership: a node owns its name; it never owns the nodes it points to. Lists create,
// link and release nodes (see field_skip_list.h).
#pragma once

#include <array>
#include <cassert>
#include <cstdint>
#include <span>
#include <string>

#include "index/rule_bits.h"

namespace skipclass {

struct Skip_Node {
  static constexpr int kMaxLevel = 15;

  // A node of `level` (1..15) null forward entries and an empty rule set of `positions`.
  Skip_Node(std::uint32_t nodeKey, std::string nodeName, int nodeLevel, std::size_t positions)
      : key(nodeKey), level(nodeLevel), ruleSet(positions), name(std::move(nodeName)) {
    assert(nodeLevel >= 1 && nodeLevel <= kMaxLevel);
  }

  Skip_Node(const Skip_Node&) = delete;
  Skip_Node& operator=(const Skip_Node&) = delete;

  std::span<Skip_Node*> forward() { return {links.data(), static_cast<std::size_t>(level)}; }
  std::span<Skip_Node* const> forward() const {
    return {links.data(), static_cast<std::size_t>(level)};
  }

  const std::uint32_t key;
  const int level;
  std::array<Skip_Node*, kMaxLevel> links{};  // entries at and above `level` stay null
  RuleBits ruleSet;  // empty (no positions) where the index keeps its sets in a RuleSets
  std::uint32_t set = 0;  // the number of the node's set in that RuleSets
  // Present rules with an end point at this key, kept by rule updates (IndexUpdater): the
  // node lives as long as it has one. In the room the alignment leaves after `set`.
  std::uint32_t users = 0;
  std::string name;
};

}  // namespace skipclass
