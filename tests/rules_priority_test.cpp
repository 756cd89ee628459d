#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "rules/priority.h"

using namespace skipclass;

namespace {

// A rule of the given source and destination prefix lengths, tagged with its file
// position in fields that only one half carries (srcPortLo, dstPortLo) and in both
// prefixes, so that a half moved without its partner or a record moved in part shows.
void addRule(RuleList& src, RuleList& dst, std::int32_t srcLen, std::int32_t dstLen) {
  const auto tag = static_cast<std::int32_t>(src.size());
  Rule s;
  s.prefixLen = srcLen;
  s.prefix = "s" + std::to_string(tag);
  s.srcPortLo = tag;
  s.lo = static_cast<std::uint32_t>(tag);
  Rule d;
  d.prefixLen = dstLen;
  d.prefix = "d" + std::to_string(tag);
  d.dstPortLo = tag;
  d.hi = static_cast<std::uint32_t>(tag);
  src.push_back(std::move(s));
  dst.push_back(std::move(d));
}

// Sorts rules of the given (source, destination) lengths and returns the file positions
// in their new order, checking that every position still holds both halves of one rule.
std::vector<int> sortedOrder(const std::vector<std::pair<int, int>>& lengths) {
  RuleList src, dst;
  for (auto [s, d] : lengths) addRule(src, dst, s, d);
  sortRules(src, dst);
  std::vector<int> order;
  EXPECT_EQ(src.size(), lengths.size());
  EXPECT_EQ(dst.size(), lengths.size());
  for (std::size_t j = 0; j < src.size(); ++j) {
    const int tag = src[j].srcPortLo;
    EXPECT_EQ(dst[j].dstPortLo, tag) << "halves of position " << j << " come from two rules";
    EXPECT_EQ(src[j].prefix, "s" + std::to_string(tag));
    EXPECT_EQ(dst[j].prefix, "d" + std::to_string(tag));
    EXPECT_EQ(src[j].lo, static_cast<std::uint32_t>(tag));
    EXPECT_EQ(dst[j].hi, static_cast<std::uint32_t>(tag));
    order.push_back(tag);
  }
  return order;
}

struct PriorityCase {
  const char* name;
  std::vector<std::pair<int, int>> lengths;  // file order
  std::vector<int> order;                    // file positions after the sort
};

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
        PriorityCase{"Reversed", {{0, 0}, {8, 0}, {8, 8}, {16, 8}}, {3, 2, 1, 0}}),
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
