// UpdatePlan: the run's update sequence. Every planned update must apply (a delete of a
// present rule, an insert of an absent one), the first must be a delete, the kinds must
// come with equal chance when both are possible, every rule must be reachable, and one
// seed must give one sequence.
#include "index/update_plan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <stdexcept>
#include <vector>

using namespace skipclass;

namespace {

struct PlanCase {
  const char* name;
  std::size_t rules, presentAtStart;
  std::uint64_t count;
};

void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

class Plans : public testing::TestWithParam<PlanCase> {};

TEST_P(Plans, EveryUpdateAppliesAndTheFirstDeletes) {
  const PlanCase& c = GetParam();
  for (std::uint64_t seed : {1ULL, 2ULL, 0xFFFFFFFFULL}) {
    UpdatePlan plan(c.rules, c.presentAtStart, seed);
    std::vector<bool> present(c.rules, false);
    for (std::size_t j = 0; j < c.presentAtStart; ++j) present[j] = true;
    std::size_t live = c.presentAtStart;
    std::uint64_t inserts = 0, bothPossible = 0, insertsWhenBoth = 0;
    std::set<std::uint32_t> touched;
    for (std::uint64_t n = 0; n < c.count; ++n) {
      const bool both = live > 0 && live < c.rules;
      const PlannedUpdate u = plan.next();
      ASSERT_LT(u.rule, c.rules) << "update " << n;
      touched.insert(u.rule);
      if (n == 0 && c.presentAtStart > 0) {
        ASSERT_EQ(u.kind, UpdateKind::Delete) << "the first update";
      }
      if (u.kind == UpdateKind::Delete) {
        ASSERT_TRUE(present[u.rule]) << "update " << n << " deletes the absent rule " << u.rule;
        present[u.rule] = false;
        --live;
      } else {
        ASSERT_FALSE(present[u.rule]) << "update " << n << " inserts the present rule " << u.rule;
        present[u.rule] = true;
        ++live;
        ++inserts;
      }
      if (both && n > 0) {
        ++bothPossible;
        insertsWhenBoth += u.kind == UpdateKind::Insert;
      }
    }
    // Equal chance: with thousands of choices the share of inserts lies near one half.
    if (bothPossible >= 2000) {
      const double share = static_cast<double>(insertsWhenBoth) / static_cast<double>(bothPossible);
      EXPECT_GT(share, 0.45) << "seed " << seed;
      EXPECT_LT(share, 0.55) << "seed " << seed;
    }
    // Every rule is drawn at some point when there are updates enough.
    if (c.count >= 50 * c.rules) {
      EXPECT_EQ(touched.size(), c.rules) << "seed " << seed;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    UpdatePlan, Plans,
    testing::Values(PlanCase{"all_present", 100, 100, 10000},
                    PlanCase{"none_present", 100, 0, 10000}, PlanCase{"added_rules", 80, 60, 10000},
                    PlanCase{"one_rule", 1, 1, 50}, PlanCase{"one_absent_rule", 1, 0, 50},
                    PlanCase{"many_rules", 20000, 15000, 5000}),
    [](const testing::TestParamInfo<PlanCase>& p) { return std::string(p.param.name); });

TEST(UpdatePlan, OneRuleAlternatesAndNothingPresentStartsWithAnInsert) {
  UpdatePlan one(1, 1, 5);
  for (int n = 0; n < 6; ++n) {
    EXPECT_EQ(one.next(), (PlannedUpdate{n % 2 == 0 ? UpdateKind::Delete : UpdateKind::Insert, 0}));
  }
  UpdatePlan none(3, 0, 5);
  EXPECT_EQ(none.next().kind, UpdateKind::Insert);
}

TEST(UpdatePlan, ASeedGivesOneSequenceAndAnotherSeedAnother) {
  auto take = [](std::uint64_t seed) {
    UpdatePlan plan(500, 400, seed);
    std::vector<PlannedUpdate> out;
    for (int n = 0; n < 200; ++n) out.push_back(plan.next());
    return out;
  };
  EXPECT_EQ(take(7), take(7));
  EXPECT_NE(take(7), take(8));
}

TEST(UpdatePlan, NoRulesNoUpdates) {
  UpdatePlan plan(0, 0, 1);
  EXPECT_TRUE(plan.empty());
  EXPECT_THROW(plan.next(), std::logic_error);
  EXPECT_THROW(UpdatePlan(3, 4, 1), std::invalid_argument);
}

}  // namespace
