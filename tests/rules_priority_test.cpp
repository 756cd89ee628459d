#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "rules/priority.h"
#include "rules/rule.h"

using namespace skipclass;

namespace {

// A rule of the given source and destination prefix lengths, tagged with its file position
// there and in each of its five ranges, so that a record moved in part shows.
Rule ruleOf(std::size_t tag, std::int32_t srcLen, std::int32_t dstLen) {
  Rule r;
  r.srcPrefixLen = srcLen;
  r.dstPrefixLen = dstLen;
  r.filePosition = tag;
  for (Field f : kIpv4Fields) {
    const auto v = static_cast<std::uint32_t>(tag * 10 + fieldPos(f));
    r.field[fieldPos(f)] = {v, v + 1};
  }
  return r;
}

// Sorts rules of the given (source, destination) lengths and returns the file positions in
// their new order, checking that every record arrived whole.
std::vector<int> sortedOrder(const std::vector<std::pair<int, int>>& lengths) {
  RuleList rules;
  for (auto [s, d] : lengths) rules.push_back(ruleOf(rules.size(), s, d));
  sortRules(rules);
  std::vector<int> order;
  EXPECT_EQ(rules.size(), lengths.size());
  for (const Rule& r : rules) {
    const std::size_t tag = r.filePosition;
    EXPECT_EQ(r, ruleOf(tag, lengths[tag].first, lengths[tag].second))
        << "rule from file position " << tag << " changed on the way";
    order.push_back(static_cast<int>(tag));
  }
  return order;
}

struct PriorityCase {
  const char* name;
  std::vector<std::pair<int, int>> lengths;  // file order
  std::vector<int> order;                    // file positions after the sort
};

void PrintTo(const PriorityCase& c, std::ostream* os) { *os << c.name; }

class SortRules : public testing::TestWithParam<PriorityCase> {};

TEST_P(SortRules, OrdersByCombinedLengthKeepingFileOrderOnTies) {
  EXPECT_EQ(sortedOrder(GetParam().lengths), GetParam().order);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SortRules,
    testing::Values(
        PriorityCase{"Empty", {}, {}}, PriorityCase{"OneRule", {{8, 8}}, {0}},
        PriorityCase{"LongerFirst", {{24, 0}, {32, 32}}, {1, 0}},
        PriorityCase{"LongerAlreadyFirst", {{32, 32}, {24, 0}}, {0, 1}},
        PriorityCase{"EqualSumsKeepFileOrder", {{16, 16}, {32, 0}}, {0, 1}},
        PriorityCase{"EqualSumsKeepFileOrderReversed", {{32, 0}, {16, 16}}, {0, 1}},
        PriorityCase{
            "TwoTiesAroundALongerRule", {{8, 8}, {16, 16}, {0, 16}, {16, 16}}, {1, 3, 0, 2}},
        PriorityCase{"AlreadyOrdered", {{32, 32}, {24, 24}, {16, 16}, {0, 0}}, {0, 1, 2, 3}},
        PriorityCase{"Reversed", {{0, 0}, {8, 0}, {8, 8}, {16, 8}}, {3, 2, 1, 0}},
        // The combined length does not overflow 32 bits.
        PriorityCase{"HugeLengthsStayLongest", {{0, 0}, {2147483647, 1}}, {1, 0}}),
    [](const testing::TestParamInfo<PriorityCase>& param) { return param.param.name; });

TEST(SortRules, FullRuleSetOfMaxRules) {
  // Combined lengths 16, 48, 48, 64 first, then 481 rules below 16 with repeated keys.
  std::vector<std::pair<int, int>> lengths = {{8, 8}, {24, 24}, {32, 16}, {32, 32}};
  while (lengths.size() < static_cast<std::size_t>(MaxRules)) {
    const int len = static_cast<int>(lengths.size() % 15);
    lengths.push_back({len / 2, len - len / 2});
  }
  const std::vector<int> order = sortedOrder(lengths);
  ASSERT_EQ(order.size(), lengths.size());
  EXPECT_EQ(order[0], 3);  // the 64 rule
  EXPECT_EQ(order[1], 1);  // the first 48 rule is R1
  EXPECT_EQ(order[2], 2);  // the second is R2
  EXPECT_EQ(order[3], 0);  // the 16 rule
  for (std::size_t j = 1; j < order.size(); ++j) {
    const auto& a = lengths[static_cast<std::size_t>(order[j - 1])];
    const auto& b = lengths[static_cast<std::size_t>(order[j])];
    const int keyA = a.first + a.second;
    const int keyB = b.first + b.second;
    EXPECT_GE(keyA, keyB) << "at position " << j;
    if (keyA == keyB) {
      EXPECT_LT(order[j - 1], order[j]) << "tie out of file order at " << j;
    }
  }
}

}  // namespace
