// What a lookup reads (Skip_List::reads) against a model that knows only each list's keys
// and node levels, in key order: a search from the highest level down that compares the keys
// of the nodes on each level until one is not below the value. The model's moves and node
// reads must be the index's on every packet, and its moves those of the timed walk.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "index/skip_list.h"
#include "rules/rule.h"
#include "support/test_index.h"

namespace skipclass {
namespace {

struct ModelNode {
  std::uint32_t key;
  int level;
};

// The list's nodes in key order, as a dump of the index gives them.
std::vector<ModelNode> nodesOf(const FieldSkipList& list) {
  std::vector<ModelNode> out;
  for (const Skip_Node* n = list.head().link(0); n != &list.end(); n = n->link(0)) {
    out.push_back({n->key, n->level});
  }
  return out;
}

struct ModelReads {
  std::uint32_t moves = 0, nodes = 0;
};

// The search for `key` over `nodes` (sorted by key): from the highest node level down, on
// level i the nodes of level above i after the current one, each key compared, moving while
// it is below `key`; the level's end (no further node) reads nothing.
ModelReads modelSearch(const std::vector<ModelNode>& nodes, std::uint32_t key) {
  ModelReads r;
  int top = 0;
  for (const ModelNode& n : nodes) top = std::max(top, n.level);
  std::ptrdiff_t at = -1;  // the head
  for (int i = top - 1; i >= 0; --i) {
    for (std::size_t j = static_cast<std::size_t>(at + 1); j < nodes.size(); ++j) {
      if (nodes[j].level <= i) continue;
      ++r.nodes;
      if (nodes[j].key >= key) break;
      at = static_cast<std::ptrdiff_t>(j);
      ++r.moves;
    }
  }
  return r;
}

// Rules over small value spaces, so that packets fall on keys, between them and outside.
RuleList someRules(std::mt19937& rng, std::size_t n) {
  RuleList rules(n);
  for (std::size_t j = 0; j < n; ++j) {
    for (std::size_t f = 0; f < kIpv4FieldCount; ++f) {
      const std::uint32_t span = f == 4 ? 8 : 2000;
      std::uint32_t lo = static_cast<std::uint32_t>(rng() % span);
      std::uint32_t hi = rng() % 4 == 0 ? lo : static_cast<std::uint32_t>(rng() % span);
      if (lo > hi) std::swap(lo, hi);
      rules[j].field[f] = {lo, hi};
    }
    rules[j].filePosition = j;
  }
  return rules;
}

TEST(LookupReads, MovesAndNodeReadsAreTheModelsOnEveryPacket) {
  std::mt19937 rng(11);
  struct Form {
    const char* name;
    std::optional<SetForm> sets;
  };
  const Form forms[] = {
      {"nodes", std::nullopt}, {"dense", SetForm::Dense}, {"blocks", SetForm::Blocks}};
  for (std::size_t ruleCount : {1, 7, 200, 1500}) {
    const RuleList rules = someRules(rng, ruleCount);
    for (const Form& form : forms) {
      for (std::uint32_t seed : {1U, 4U}) {
        SCOPED_TRACE(std::to_string(ruleCount) + " rules, " + form.name + ", seed " +
                     std::to_string(seed));
        const TestIndex built(rules, seed, IndexForm().withSets(form.sets));
        const Skip_List& index = built.index;
        std::array<std::vector<ModelNode>, kIpv4FieldCount> lists;
        for (Field f : kIpv4Fields) lists[fieldPos(f)] = nodesOf(index.list(f));
        for (int p = 0; p < 300; ++p) {
          PacketKeys keys{};
          for (std::size_t f = 0; f < kIpv4FieldCount; ++f) {
            const auto& nodes = lists[f];
            // A node's key, one off it, or anywhere (beyond every key included).
            const std::uint32_t pick = rng() % 3;
            if (pick < 2 && !nodes.empty()) {
              keys[f] = nodes[rng() % nodes.size()].key + pick;
            } else {
              keys[f] = static_cast<std::uint32_t>(rng() % 2500);
            }
          }
          for (MatchMode mode : {MatchMode::Range, MatchMode::Exact}) {
            const Skip_List::PacketReads reads = index.reads(keys, mode);
            std::uint64_t moveSum = 0, nodeSum = 0;
            std::uint32_t largest = 0;
            for (Field f : kIpv4Fields) {
              const std::size_t i = fieldPos(f);
              const ModelReads want = modelSearch(lists[i], keys[i]);
              ASSERT_EQ(reads.moves[i], want.moves) << "field " << i << " key " << keys[i];
              ASSERT_EQ(reads.nodes[i], want.nodes) << "field " << i << " key " << keys[i];
              ASSERT_EQ(reads.moves[i],
                        static_cast<std::uint32_t>(index.lookup(f, keys[i], mode).moves));
              moveSum += want.moves;
              nodeSum += want.nodes;
              largest = std::max(largest, want.moves);
            }
            EXPECT_EQ(reads.moveSum(), moveSum);
            EXPECT_EQ(reads.nodeSum(), nodeSum);
            EXPECT_EQ(reads.largestMoves(), largest);
            EXPECT_EQ(reads.loads(), nodeSum + reads.andReads.words + reads.andReads.numbers);
          }
        }
      }
    }
  }
}

// The AND's loads: every word position it reaches read in the ten sets when the sets are
// words (the nodes' own, or dense), and block numbers (4 bytes) beside the words (8 bytes)
// only in blocks, ten at a time.
TEST(LookupReads, TheAndsWordsNumbersAndBytes) {
  std::mt19937 rng(3);
  const RuleList rules = someRules(rng, 1300);  // 21 words a set
  for (std::optional<SetForm> sets :
       {std::optional<SetForm>(), std::optional(SetForm::Dense), std::optional(SetForm::Blocks)}) {
    const TestIndex built(rules, 1, IndexForm().withSets(sets));
    const Skip_List& index = built.index;
    bool sawNumbers = false;
    for (int p = 0; p < 200; ++p) {
      PacketKeys keys{};
      for (std::size_t f = 0; f < kIpv4FieldCount; ++f) {
        keys[f] = static_cast<std::uint32_t>(rng() % (f == 4 ? 8 : 2000));
      }
      const Skip_List::PacketReads r = index.reads(keys, MatchMode::Range);
      EXPECT_EQ(r.andReads.bytes(), 8 * r.andReads.words + 4 * r.andReads.numbers);
      std::array<FieldHit, kFieldCount> hits;
      for (Field f : kIpv4Fields)
        hits[fieldPos(f)] = index.lookup(f, keys[fieldPos(f)], MatchMode::Range);
      const std::size_t rule = index.intersect(hits);
      if (sets != SetForm::Blocks) {
        const std::size_t reached = rule == RuleBits::npos ? index.words() : rule / 64 + 1;
        EXPECT_EQ(r.andReads.words, reached * 2 * kIpv4FieldCount) << "packet " << p;
        EXPECT_EQ(r.andReads.numbers, 0U);
      } else {
        EXPECT_EQ(r.andReads.numbers % (2 * kIpv4FieldCount), 0U);
        EXPECT_GE(r.andReads.words, 2 * kIpv4FieldCount);  // the first group's masks at least
        sawNumbers = sawNumbers || r.andReads.numbers > 0;
      }
    }
    if (sets == SetForm::Blocks) {
      EXPECT_TRUE(sawNumbers);
    }
  }
}

}  // namespace
}  // namespace skipclass
