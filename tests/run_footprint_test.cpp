// The estimate a research run makes before building: its parts follow what the run will hold.
#include "driver/run_footprint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "index/skip_list.h"

namespace skipclass {
namespace {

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
}

TEST(RunFootprint, CountsLinesWithOrWithoutTheLastLineEnd) {
  struct Case {
    std::string text;
    std::uint64_t lines;
  };
  const Case cases[] = {
      {"", 0},     {"\n", 1},     {"a", 1},
      {"a\nb", 2}, {"a\nb\n", 2}, {std::string(70000, 'x') + "\n" + std::string(70000, 'y'), 2}};
  for (const Case& c : cases) {
    std::istringstream in(c.text);
    EXPECT_EQ(countLines(in), c.lines) << c.text.size() << " bytes";
  }
}

}  // namespace
}  // namespace skipclass
