// The batch image following rule updates in place: after every update, each list of the image
// that followed it holds what a fresh image of the updated index holds, read node by node
// through the image's own links (places differ; what lies at them must not).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <random>
#include <string>
#include <vector>

#include "engine/batch_engine.h"
#include "engine/batch_image.h"
#include "engine/walk_engine.h"
#include "index/index_updater.h"
#include "index/skip_list.h"
#include "rules/rule.h"
#include "support/test_index.h"

namespace skipclass {
namespace {

// One node of a list's image as the steps read it, its successors named by their rank in the
// list (0 the head, size + 1 the end sentinel) rather than by their places.
struct ReadNode {
  std::uint32_t mask = 0, set = 0, nextSet = 0, moves = 0;
  std::vector<std::uint32_t> successor, successorKey, successorNextKey;
  bool operator==(const ReadNode&) const = default;
};

std::string describe(const std::vector<ReadNode>& nodes) {
  std::string out;
  for (std::size_t r = 0; r < nodes.size(); ++r) {
    const ReadNode& n = nodes[r];
    out += std::to_string(r) + ": mask " + std::to_string(n.mask) + " set " +
           std::to_string(n.set) + " next " + std::to_string(n.nextSet) + " moves " +
           std::to_string(n.moves) + " ->";
    for (std::size_t l = 0; l < n.successor.size(); ++l) {
      out += " " + std::to_string(n.successor[l]) + "/" + std::to_string(n.successorKey[l]) +
             "/" + std::to_string(n.successorNextKey[l]);
    }
    out += "\n";
  }
  return out;
}

// List f of `image` read from its head along level 0, each node with the levels its index
// node has (the head with every level of the list).
std::vector<ReadNode> readList(const BatchImage& image, const Skip_List& index, Field f) {
  const FieldSkipList& list = index.list(f);
  const std::uint32_t* e = image.entries();
  std::vector<const Skip_Node*> nodes;
  std::vector<std::uint32_t> places;
  std::unordered_map<std::uint32_t, std::uint32_t> rank;
  std::uint32_t p = image.head(f);
  for (const Skip_Node* x = &list.head(); x != &list.end(); x = x->link(0)) {
    rank[p] = static_cast<std::uint32_t>(nodes.size());
    nodes.push_back(x);
    places.push_back(p);
    p = e[BatchImage::successorAt(p, 0)];
  }
  rank[p] = static_cast<std::uint32_t>(nodes.size());  // the end sentinel
  std::vector<ReadNode> out;
  for (std::size_t r = 0; r < nodes.size(); ++r) {
    const std::uint32_t at = places[r];
    ReadNode n;
    n.mask = e[BatchImage::levelMaskAt(at)];
    n.set = e[BatchImage::setNumberAt(at)];
    n.nextSet = e[BatchImage::nextSetAt(at)];
    n.moves = e[BatchImage::movesAt(at)];
    for (std::uint32_t l = 0; l < static_cast<std::uint32_t>(nodes[r]->level); ++l) {
      const auto to = rank.find(e[BatchImage::successorAt(at, l)]);
      n.successor.push_back(to == rank.end() ? 0xFFFFFFFFU : to->second);
      n.successorKey.push_back(e[BatchImage::successorKeyAt(at, l)]);
      n.successorNextKey.push_back(e[BatchImage::successorNextKeyAt(at, l)]);
    }
    // What a step that ends on the node reads besides: its own place and the stay key.
    EXPECT_EQ(e[BatchImage::ownPlaceAt(at)], at);
    EXPECT_EQ(e[BatchImage::stepNextKeyAt(at, 0)], 0xFFFFFFFFU);
    out.push_back(n);
  }
  return out;
}

// Rules whose end points are mostly their own (so that most updates make or remove nodes),
// some sharing keys with others, a few wide.
RuleList spreadRules(std::size_t count, std::uint32_t seed) {
  std::mt19937 rng(seed);
  auto value = [&rng](std::uint32_t most) {
    return std::uniform_int_distribution<std::uint32_t>(0, most)(rng);
  };
  RuleList rules;
  for (std::size_t j = 0; j < count; ++j) {
    Rule r;
    r.filePosition = j;
    for (std::size_t f = 0; f < kIpv4FieldCount; ++f) {
      const std::uint32_t a = value(5000), b = value(5000);
      r.field[f] = value(15) == 0   ? KeyRange{0, 4294967295U}
                   : value(7) == 0 ? KeyRange{a, a}
                                   : KeyRange{std::min(a, b), std::max(a, b)};
    }
    rules.push_back(r);
  }
  return rules;
}

// Each update followed in place gives every list the fresh image's nodes, links, next keys,
// next sets and moves: over sets in both store forms, with tall nodes (p = 1/2 to a cap of 20,
// above the levels one step tests), over lists that grow from a few nodes (their room used up
// and laid down again) and shrink to none, and after the store renumbers its sets.
TEST(BatchImageFollowing, EachUpdateLeavesTheFreshImagesLists) {
  struct Case {
    const char* name;
    std::size_t rules, built;
    std::uint32_t seed;
    SetForm form;
    int updates;
    int cap = 15;
  };
  const Case cases[] = {
      {"dense, half built", 120, 60, 3, SetForm::Dense, 240},
      {"blocks, half built", 120, 60, 4, SetForm::Blocks, 240},
      {"dense, grown from few", 200, 4, 5, SetForm::Dense, 300},
      {"dense, tall nodes", 120, 80, 6, SetForm::Dense, 200, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RuleList rules = spreadRules(c.rules, c.seed);
    LevelScheme levels;
    levels.maxLevel = c.cap;
    TestIndex built(rules, c.seed,
                    IndexForm().withSets(c.form).withBuilt(c.built).withLevels(levels));
    Skip_List& index = built.index;
    IndexUpdater updater(index, rules, c.built);
    BatchImage image(index, true);
    std::mt19937 rng(c.seed);
    std::uint64_t closeUps = index.ruleSets()->setCloseUps();
    std::size_t inPlace = 0, displacedSeen = 0;
    for (int n = 0; n < c.updates; ++n) {
      // Inserts first, then mostly deletes, so that the lists grow and then empty.
      const bool growing = n < c.updates / 2;
      std::size_t j = std::uniform_int_distribution<std::size_t>(0, rules.size() - 1)(rng);
      for (int tries = 0; tries < 8 && updater.present(j) == growing; ++tries) {
        j = std::uniform_int_distribution<std::size_t>(0, rules.size() - 1)(rng);
      }
      const UpdateCost cost = updater.present(j) ? updater.deleteRule(j) : updater.insertRule(j);
      bool ok = false;
      if (index.ruleSets()->setCloseUps() != closeUps) {
        closeUps = index.ruleSets()->setCloseUps();
        ok = image.relayAll(index);
      } else {
        ok = image.follow(index, cost.changedNodes());
        if (ok && cost.nodesCreated + cost.nodesRemoved > 0) ++inPlace;
      }
      if (!ok) image = BatchImage(index, true);
      const BatchImage fresh(index);
      for (Field f : index.fields()) {
        displacedSeen = std::max(displacedSeen, image.displaced(f));
        const std::vector<ReadNode> got = readList(image, index, f);
        const std::vector<ReadNode> want = readList(fresh, index, f);
        ASSERT_EQ(got, want) << "after update " << n << " (rule " << j << "), list "
                             << info(f).name << "\nfollowed:\n"
                             << describe(got) << "fresh:\n"
                             << describe(want);
      }
    }
    // The updates were followed in place, nodes laid out of key order among them.
    EXPECT_GT(inPlace, static_cast<std::size_t>(c.updates) / 4);
    EXPECT_GT(displacedSeen, 0U);
  }
}

// An engine made ready for updates at p = 1/2 walks the node form, with room, from the first
// update on: no update makes its image anew, and it answers and moves as the walk does. Below
// p = 1/2 the level runs stay.
TEST(BatchImageFollowing, AnEngineReadyForUpdatesFollowsTheFirstInPlace) {
  const RuleList rules = spreadRules(120, 9);
  for (const double p : {0.5, 0.25}) {
    SCOPED_TRACE(p);
    LevelScheme levels;
    levels.p = p;
    TestIndex built(rules, 9,
                    IndexForm().withSets(SetForm::Dense).withBuilt(60).withLevels(levels));
    IndexUpdater updater(built.index, rules, 60);
    BatchEngine engine(built.index, MatchMode::Range);
    const BatchForm before = engine.form();
    engine.prepareForUpdates();
    EXPECT_EQ(engine.form(), BatchEngine::formUnderUpdates(levels));
    if (engine.form() == before) {
      EXPECT_EQ(before, BatchForm::LevelRuns);
    }
    std::vector<PacketKeys> keys(300);
    std::mt19937 rng(9);
    for (PacketKeys& k : keys) {
      for (std::uint32_t& v : k) v = std::uniform_int_distribution<std::uint32_t>(0, 5000)(rng);
    }
    std::size_t remade = 0, madeNodes = 0;
    for (std::size_t j = 60; j < 90; ++j) {
      const UpdateCost cost = updater.insertRule(j);
      if (cost.nodesCreated > 0) ++madeNodes;
      if (engine.follow(cost)) ++remade;
      std::vector<RuleNumber> answers(keys.size()), expected(keys.size());
      std::vector<PacketMoves> moves(keys.size()), expectedMoves(keys.size());
      engine.classify(keys, answers, moves);
      WalkEngine(built.index, MatchMode::Range).classify(keys, expected, expectedMoves);
      ASSERT_EQ(answers, expected) << "after inserting rule " << j;
      ASSERT_EQ(moves, expectedMoves) << "after inserting rule " << j;
    }
    ASSERT_GT(madeNodes, 0U);
    if (engine.form() == BatchForm::Nodes) {
      EXPECT_EQ(remade, 0U);
    } else {
      EXPECT_EQ(remade, madeNodes);  // level runs: made anew after each update that makes nodes
    }
  }
}

}  // namespace
}  // namespace skipclass
