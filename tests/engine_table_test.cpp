// The engine table: every row makes the engine it names, its estimate of what that engine
// makes of its own is never below what the engine measures, --engine offers exactly the rows that
// say how, and an engine made again only when it says an update left it stale answers as the walk
// of the updated index does, whatever the form of the sets.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "driver/options.h"
#include "engine/engine.h"
#include "engine/walk_engine.h"
#include "index/index_updater.h"
#include "index/skip_list.h"
#include "rules/rule.h"
#include "support/test_index.h"

namespace skipclass {
namespace {

// Rules over a few values a field, so that rules share end points and many updates make or
// remove no node; a few are wide.
RuleList smallSpaceRules(std::size_t count, std::uint32_t seed) {
  std::mt19937 rng(seed);
  auto value = [&rng](std::uint32_t most) {
    return std::uniform_int_distribution<std::uint32_t>(0, most)(rng);
  };
  RuleList rules;
  for (std::size_t j = 0; j < count; ++j) {
    Rule r;
    r.filePosition = j;
    for (std::size_t f = 0; f < kIpv4FieldCount; ++f) {
      const std::uint32_t a = value(40) * 4, b = value(40) * 4;
      r.field[f] = value(9) == 0 ? KeyRange{0, 255} : KeyRange{std::min(a, b), std::max(a, b)};
    }
    rules.push_back(r);
  }
  return rules;
}

std::vector<PacketKeys> probes(std::size_t count, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<PacketKeys> out(count);
  for (PacketKeys& k : out) {
    for (std::uint32_t& v : k) v = std::uniform_int_distribution<std::uint32_t>(0, 200)(rng);
  }
  return out;
}

TEST(EngineTable, EachRowMakesItsEngineAndBoundsWhatItHolds) {
  const RuleList rules = smallSpaceRules(300, 3);
  for (const std::optional<SetForm> form :
       {std::optional<SetForm>{}, std::optional<SetForm>{SetForm::Dense},
        std::optional<SetForm>{SetForm::Blocks}}) {
    const TestIndex built(rules, IndexForm().withSets(form));
    for (const EngineRow& row : engineTable()) {
      SCOPED_TRACE(std::string(row.name) + (form ? " over a store" : " over the nodes' sets"));
      EXPECT_EQ(&engineRow(row.kind), &row);
      const std::unique_ptr<Engine> engine =
          row.make(built.index, rules, MatchMode::Range, KernelChoice::Auto);
      EXPECT_EQ(engine->kind(), row.kind);
      const std::uint64_t estimate =
          row.ownBytesEstimate(static_cast<std::uint64_t>(built.index.nodeCount()),
                               form.has_value(), rules.size(), built.index.levels(),
                               built.index.fieldCount());
      // An engine names what it makes of its own exactly when it makes something.
      EXPECT_EQ(engine->ownBytes().has_value(), !row.ownStructure.empty());
      EXPECT_GE(estimate, engine->ownBytes().value_or(0));
      // The engine under updates is one that can follow them.
      EXPECT_NE(engineRow(row.standIn).afterUpdates, AfterUpdates::StandIn);
      // Whether --engine offers it, and by its name.
      EXPECT_EQ(offeredEngine(row.name).has_value(), !row.help.empty());
    }
  }
  EXPECT_FALSE(offeredEngine("").has_value());
  EXPECT_FALSE(offeredEngine("Batch").has_value());
}

TEST(EngineTable, TheOptionsOfferTheRowsThatSayHow) {
  for (const EngineRow& row : engineTable()) {
    SCOPED_TRACE(row.name);
    const std::string name(row.name);
    std::vector<const char*> argv = {"skipclass", "--engine", name.c_str()};
    if (row.help.empty()) {
      EXPECT_THROW(parseCommandLine(static_cast<int>(argv.size()), argv.data()), UsageError);
      continue;
    }
    const CommandLine line = parseCommandLine(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(line.config.engine, row.kind);
    EXPECT_NE(line.usage.find(name + ": " + std::string(row.help)), std::string::npos);
    // --kernel is for the engines that have kernels, refused before any work for the others.
    argv.push_back("--kernel");
    argv.push_back("portable");
    if (row.kernels) {
      EXPECT_EQ(parseCommandLine(static_cast<int>(argv.size()), argv.data()).config.kernel,
                KernelChoice::Portable);
    } else {
      EXPECT_THROW(parseCommandLine(static_cast<int>(argv.size()), argv.data()), UsageError);
    }
  }
}

// An engine that stands for itself under updates, made once and following each update
// itself, gives the walk's answers and moves on the updated index after every update, whether
// it laid its lists down again in place or made its structure anew: over sets whose keys
// repeat (few nodes made or removed), and over rules of keys of their own inserted into a
// small built index (every insert makes nodes, and the lists outgrow their room).
TEST(EngineTable, AnEngineFollowsEveryUpdate) {
  struct Case {
    const char* name;
    RuleList rules;
    std::size_t built;
    std::uint32_t seed;
    double p = 0.5;  // up to 1/2 the batch engine walks an image of level runs
  };
  RuleList spread = smallSpaceRules(260, 9);
  for (std::size_t j = 0; j < spread.size(); ++j) {
    for (std::size_t f = 0; f < kFieldCount; ++f) {
      const auto at = static_cast<std::uint32_t>(j * 7 + f);
      spread[j].field[f] = KeyRange{at, at + 3};
    }
  }
  const Case cases[] = {{"shared keys", smallSpaceRules(160, 5), 120, 7},
                        {"keys of their own", spread, 10, 8},
                        {"shared keys, p = 1/4", smallSpaceRules(160, 5), 120, 7, 0.25}};
  for (const Case& c : cases) {
    std::vector<PacketKeys> keys = probes(200, c.seed);
    // Packets on rules' end points, and on a rule but above every key in one field.
    for (std::size_t p = 0; p < 120; ++p) {
      for (std::size_t f = 0; f < kFieldCount; ++f) {
        keys[p][f] = c.rules[p % c.rules.size()].field[f].lo;
      }
      if (p >= 60) keys[p][p % kFieldCount] = 4294967295U;
    }
    for (const std::optional<SetForm> form :
         {std::optional<SetForm>{}, std::optional<SetForm>{SetForm::Dense},
          std::optional<SetForm>{SetForm::Blocks}}) {
      for (const EngineRow& row : engineTable()) {
        if (row.standIn != row.kind) continue;
        SCOPED_TRACE(std::string(c.name) + ", " + std::string(row.name) +
                     (form ? " over a store" : " over the nodes' sets"));
        LevelScheme levels;
        levels.p = c.p;
        TestIndex built(c.rules, IndexForm().withSets(form).withBuilt(c.built).withLevels(levels));
        IndexUpdater updater(built.index, c.rules, c.built);
        const std::unique_ptr<Engine> engine =
            row.make(built.index, c.rules, MatchMode::Range, KernelChoice::Auto);
        std::mt19937 rng(c.seed);
        std::uint64_t remade = 0, updates = 0, grown = 0;
        for (int n = 0; n < 80; ++n) {
          // Mostly inserts of absent rules, so that the lists grow.
          std::size_t j = std::uniform_int_distribution<std::size_t>(0, c.rules.size() - 1)(rng);
          for (int tries = 0; tries < 4 && updater.present(j); ++tries) {
            j = std::uniform_int_distribution<std::size_t>(0, c.rules.size() - 1)(rng);
          }
          const UpdateCost cost =
              updater.present(j) ? updater.deleteRule(j) : updater.insertRule(j);
          ++updates;
          if (cost.nodesCreated != 0) ++grown;
          if (engine->follow(cost)) ++remade;
          std::vector<RuleNumber> answers(keys.size());
          std::vector<PacketMoves> moves(keys.size());
          engine->classify(keys, answers, moves);
          const WalkEngine walk(built.index, MatchMode::Range);
          std::vector<RuleNumber> expected(keys.size());
          std::vector<PacketMoves> expectedMoves(keys.size());
          walk.classify(keys, expected, expectedMoves);
          ASSERT_EQ(answers, expected) << "after update " << n << " of rule " << j;
          ASSERT_EQ(moves, expectedMoves) << "after update " << n << " of rule " << j;
        }
        ASSERT_GT(grown, 0U);
        // An image of level runs made anew under updates is of nodes from p = 1/2, and says so.
        if (const std::optional<KernelRun> ran = engine->kernelRun(); ran && !ran->imageForm.empty()) {
          const bool toNodes = c.p >= 0.5 && remade > 0;
          EXPECT_EQ(ran->imageForm, toNodes ? "nodes" : "level-runs");
          EXPECT_EQ(ran->imageFormReason.find("made anew after a rule update") != std::string::npos,
                    toNodes)
              << ran->imageFormReason;
        }
        // What it holds once it has followed them, in whichever form, is within the estimate
        // of what it keeps under updates.
        EXPECT_GE(row.followBytesEstimate(static_cast<std::uint64_t>(built.index.nodeCount()),
                                          form.has_value(), c.rules.size(), built.index.levels(),
                                          built.index.fieldCount()),
                  engine->ownBytes().value_or(0));
        // An engine that reads the index as it is makes nothing anew; one that reads a store
        // by the nodes' set numbers lays its lists down again in place, and makes its image
        // anew only when a list outgrows its room or the store renumbers its sets.
        if (row.afterUpdates == AfterUpdates::Nothing) {
          EXPECT_EQ(remade, 0U);
        }
        if (row.afterUpdates == AfterUpdates::FollowsItself && form) {
          EXPECT_LT(4 * remade, updates);
        }
      }
    }
  }
}

}  // namespace
}  // namespace skipclass
