// The estimate a research run makes before building: its parts follow what the run will hold.
#include "driver/run_footprint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>

#include "index/index_updater.h"
#include "index/skip_list.h"
#include "index/update_plan.h"
#include "support/test_index.h"

namespace skipclass {
namespace {

// Only the address ranges differ from rule to rule, which gives the index many distinct keys: rule
// 1 gets source 7919..8174 and destination 3959..3974. With 20000 rules the largest value stays
// near 158 million, far from 32-bit overflow.
RuleList someRules(std::size_t count) {
  RuleList rules(count);
  for (std::size_t j = 0; j < count; ++j) {
    const auto v = static_cast<std::uint32_t>(j * 7919);
    rules[j].field = {{{v, v + 255}, {v / 2, v / 2 + 15}, {0, 65535}, {80, 80}, {6, 6}}};
    rules[j].filePosition = j;
  }
  return rules;
}

TEST(RunFootprint, PartsFollowTheRunsChoices) {
  const RuleList rules = someRules(20000);
  RunConfig research = RunConfig::research();
  research.engine = EngineKind::Batch;
  research.setsAuto = false;  // dense, as given, at any rule count
  const RunFootprint dense = estimateFootprint(research, rules, {}, rules.size(), 1000);
  // The index, and the research run's note of every node it made (field and level).
  EXPECT_GE(dense.index,
            Skip_List::bytesBound(rules, rules.size(), SetFill::AfterInsertion, SetForm::Dense) +
                Skip_List::nodesFor(rules) * 8);
  EXPECT_GT(dense.image, 0U);
  EXPECT_EQ(dense.packets, 1000 * bytesPerPacket());
  EXPECT_EQ(dense.verify, 0U);
  EXPECT_EQ(dense.total(), dense.index + dense.image + dense.packets);
  EXPECT_EQ(dense.describe(1000).find("--verify"), std::string::npos);

  // --verify: the rules once more, in file order, and two scans' end points.
  RunConfig verify = research;
  verify.verify = true;
  const RunFootprint checked = estimateFootprint(verify, rules, {}, rules.size(), 1000);
  EXPECT_EQ(checked.index, dense.index);
  EXPECT_GE(checked.verify, rules.size() * sizeof(Rule));
  EXPECT_EQ(checked.total(), dense.index + dense.packets + std::max(dense.image, checked.verify));
  EXPECT_NE(checked.describe(1000).find(", the linear scans of --verify " +
                                        std::to_string(checked.verify)),
            std::string::npos);

  RunConfig blocks = research;
  blocks.sets = SetForm::Blocks;
  EXPECT_LT(estimateFootprint(blocks, rules, {}, rules.size(), 1000).index, dense.index);

  RunConfig walk = research;
  walk.engine = EngineKind::Walk;
  EXPECT_EQ(estimateFootprint(walk, rules, {}, rules.size(), 1000).image, 0U);

  // Updates come after the image and the scans, which they no longer share the heap with:
  // the largest of the three counts.
  RunConfig updates = verify;
  updates.updates = 10;
  const RunFootprint updated = estimateFootprint(updates, rules, {}, rules.size(), 1000);
  EXPECT_GT(updated.updates, 0U);
  EXPECT_EQ(updated.total(), updated.index + updated.packets +
                                 std::max({updated.image, updated.verify, updated.updates}));
  EXPECT_NE(updated.describe(1000).find(", the rule updates " + std::to_string(updated.updates) +
                                        "; of these the largest"),
            std::string::npos)
      << updated.describe(1000);

  EXPECT_NE(
      dense.describe(1000).find("1000 packets and their figures " + std::to_string(dense.packets)),
      std::string::npos);

  // --seeds: each further seed's index, image and figures beside the first's index and the
  // packets, one after the image and the scans; none for one seed or for perfect levels, which
  // build one index.
  RunConfig seeds = verify;
  seeds.seeds = {1, 2, 3};
  const RunFootprint seeded = estimateFootprint(seeds, rules, {}, rules.size(), 1000);
  EXPECT_EQ(seeded.seeds, checked.index + checked.image + checked.packets);
  EXPECT_EQ(seeded.total(), checked.index + checked.packets +
                                std::max({checked.image, checked.verify, seeded.seeds}));
  EXPECT_NE(seeded.describe(1000).find(", each further level seed of --seeds " +
                                       std::to_string(seeded.seeds) + "; of these the largest"),
            std::string::npos)
      << seeded.describe(1000);
  seeds.seeds = {7};
  EXPECT_EQ(estimateFootprint(seeds, rules, {}, rules.size(), 1000).seeds, 0U);
  seeds.seeds = {1, 2, 3};
  seeds.levels = LevelKind::Perfect;
  EXPECT_EQ(estimateFootprint(seeds, rules, {}, rules.size(), 1000).seeds, 0U);
}

// The count before building, from a regular trace's size, never passes the packets the file
// holds without padding: exact for a trace of the longest lines, below it for any shorter.
// The rules the estimate of the updates counts: every rule present at some moment and those
// present after the last update, as an index updated by the run's plan of the same seed
// holds them.
TEST(RunFootprint, PlannedRulesAreThoseTheUpdatedIndexHolds) {
  const RuleList all = someRules(60);
  struct Case {
    std::size_t fileRules;
    std::uint64_t updates, seed;
  };
  for (const Case& c : {Case{40, 0, 1}, Case{40, 1, 1}, Case{40, 200, 3}, Case{1, 50, 5},
                        Case{60, 30, 7}}) {
    SCOPED_TRACE(std::to_string(c.fileRules) + " present, " + std::to_string(c.updates) +
                 " updates, seed " + std::to_string(c.seed));
    TestIndex built(all, IndexForm().withBuilt(c.fileRules));
    IndexUpdater updater(built.index, all, c.fileRules);
    UpdatePlan plan(all.size(), c.fileRules, c.seed);
    std::set<std::size_t> ever;
    auto notePresent = [&] {
      for (std::size_t j = 0; j < all.size(); ++j) {
        if (updater.present(j)) ever.insert(j);
      }
    };
    notePresent();
    for (std::uint64_t u = 0; u < c.updates; ++u) {
      const PlannedUpdate next = plan.next();
      if (next.kind == UpdateKind::Insert) {
        updater.insertRule(next.rule);
      } else {
        updater.deleteRule(next.rule);
      }
      notePresent();
    }
    std::set<std::size_t> atEnd;
    for (std::size_t j = 0; j < all.size(); ++j) {
      if (updater.present(j)) atEnd.insert(j);
    }
    auto positions = [](const RuleList& rules) {
      std::set<std::size_t> out;
      for (const Rule& r : rules) out.insert(r.filePosition);
      return out;
    };
    const PlannedPresence planned = plannedPresence(all, c.fileRules, c.seed, c.updates);
    EXPECT_EQ(positions(planned.ever), ever);
    EXPECT_EQ(positions(planned.atEnd), atEnd);
    EXPECT_EQ(planned.ever.size(), ever.size());
  }
}

TEST(RunFootprint, CountsFromATracesSizeNoMorePacketsThanItHolds) {
  const std::string longest = "4294967295\t4294967295\t4294967295\t4294967295\t4294967295\t"
                              "4294967295\t4294967295\r\n";
  struct Case {
    std::string line;
    std::uint64_t lines;
  };
  const Case cases[] = {{longest, 1}, {longest, 1000}, {"1 2 3 4 5\n", 1000}, {"", 0},
                        {"167837697\t3232235777\t1024\t80\t6\t0\t0\n", 1}};
  for (const Case& c : cases) {
    std::string text;
    for (std::uint64_t k = 0; k < c.lines; ++k) text += c.line;
    const std::uint64_t counted = fewestPacketsIn(text.size());
    EXPECT_LE(counted, c.lines) << c.line;
    if (c.line == longest) {
      EXPECT_EQ(counted, c.lines);
    }
  }
}

// The packets a run may hold as it reads fill what the rest of its estimate leaves of the
// budget, and one more would pass it.
TEST(RunFootprint, ThePacketsReadFillWhatTheRestLeaves) {
  const RuleList rules = someRules(500);
  const RunFootprint need = estimateFootprint(RunConfig::research(), rules, {}, rules.size(), 0);
  ASSERT_GT(need.total(), 0U);
  for (const std::uint64_t room : {std::uint64_t{0}, std::uint64_t{1}, bytesPerPacket() - 1,
                                   bytesPerPacket(), 12345 * bytesPerPacket() + 7}) {
    const MemoryRoom memory{need.total() + room, need.total() + room, rules.size(), need};
    const std::uint64_t most = memory.packets();
    EXPECT_LE(need.total() + most * bytesPerPacket(), memory.budget) << room;
    EXPECT_GT(need.total() + (most + 1) * bytesPerPacket(), memory.budget) << room;
  }
  EXPECT_EQ((MemoryRoom{need.total() / 2, need.total() / 2, rules.size(), need}.packets()), 0U);
}

}  // namespace
}  // namespace skipclass
