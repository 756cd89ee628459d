// RuleBits: exactly 485 positions, value semantics, AND and the lowest set position.
#include "index/rule_bits.h"

using namespace skipclass;

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

RuleBits bitsOf(const std::vector<std::size_t>& positions) {
  RuleBits b;
  for (std::size_t j : positions) b.set(j);
  return b;
}

TEST(RuleBits, HasExactly485Positions) {
  EXPECT_EQ(RuleBits::size(), 485U);
  EXPECT_EQ(RuleBits{}.size(), static_cast<std::size_t>(MaxRules));
}

TEST(RuleBits, NewSetIsEmpty) {
  const RuleBits b;
  EXPECT_TRUE(b.none());
  EXPECT_EQ(b.lowest(), RuleBits::npos);
  for (std::size_t j = 0; j < RuleBits::size(); ++j) EXPECT_FALSE(b.test(j)) << j;
}

// Positions at both ends and on both sides of every 64-bit word boundary.
class RuleBitsPosition : public ::testing::TestWithParam<std::size_t> {};

TEST_P(RuleBitsPosition, SetsAndTestsThatPositionAlone) {
  const std::size_t j = GetParam();
  RuleBits b;
  b.set(j);
  EXPECT_FALSE(b.none());
  EXPECT_EQ(b.lowest(), j);
  for (std::size_t k = 0; k < RuleBits::size(); ++k) EXPECT_EQ(b.test(k), k == j) << k;
}

INSTANTIATE_TEST_SUITE_P(Positions, RuleBitsPosition,
                         ::testing::Values(0U, 1U, 63U, 64U, 127U, 128U, 447U, 448U, 483U, 484U));

class RuleBitsOutOfRange : public ::testing::TestWithParam<std::size_t> {};

TEST_P(RuleBitsOutOfRange, SetAndTestThrowAndLeaveTheSetAlone) {
  RuleBits b = bitsOf({7});
  EXPECT_THROW(b.set(GetParam()), std::out_of_range);
  EXPECT_THROW(static_cast<void>(b.test(GetParam())), std::out_of_range);
  EXPECT_EQ(b, bitsOf({7}));
}

// 485..511 lie inside the last storage word, so only the range check stops them.
INSTANTIATE_TEST_SUITE_P(Positions, RuleBitsOutOfRange,
                         ::testing::Values(485U, 486U, 511U, 512U, RuleBits::npos));

TEST(RuleBits, SettingTwiceKeepsTheBit) {
  RuleBits b;
  b.set(300);
  b.set(300);
  EXPECT_EQ(b, bitsOf({300}));
}

struct AndCase {
  const char* name;
  std::vector<std::size_t> a;
  std::vector<std::size_t> b;
  std::vector<std::size_t> both;
  std::size_t lowest;
  friend void PrintTo(const AndCase& c, std::ostream* os) { *os << c.name; }
};

class RuleBitsAnd : public ::testing::TestWithParam<AndCase> {};

TEST_P(RuleBitsAnd, KeepsTheCommonPositions) {
  const AndCase& c = GetParam();
  const RuleBits a = bitsOf(c.a);
  const RuleBits b = bitsOf(c.b);
  const RuleBits expected = bitsOf(c.both);

  EXPECT_EQ(a & b, expected);
  EXPECT_EQ(b & a, expected);
  EXPECT_EQ((a & b).lowest(), c.lowest);
  RuleBits inPlace = a;
  inPlace &= b;
  EXPECT_EQ(inPlace, expected);
  // The operands are values: the AND changed neither of them.
  EXPECT_EQ(a, bitsOf(c.a));
  EXPECT_EQ(b, bitsOf(c.b));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RuleBitsAnd,
    ::testing::Values(
        AndCase{"WithEmpty", {0, 64, 484}, {}, {}, RuleBits::npos},
        AndCase{"WithItself", {0, 64, 484}, {0, 64, 484}, {0, 64, 484}, 0},
        AndCase{"Disjoint", {1, 2, 3}, {4, 5, 484}, {}, RuleBits::npos},
        AndCase{"LowestCommonIsNotLowestOfEither", {2, 70, 200, 484}, {3, 70, 484}, {70, 484}, 70},
        AndCase{"OnlyTheLastPosition", {484, 100}, {484, 99}, {484}, 484}),
    [](const ::testing::TestParamInfo<AndCase>& param) { return std::string(param.param.name); });

TEST(RuleBits, CopiesAreIndependent) {
  RuleBits original = bitsOf({5, 400});
  RuleBits copy = original;
  copy.set(6);
  EXPECT_FALSE(original.test(6));
  original.set(7);
  EXPECT_FALSE(copy.test(7));

  RuleBits assigned;
  assigned = original;
  assigned.set(484);
  EXPECT_FALSE(original.test(484));
  EXPECT_EQ(original, bitsOf({5, 7, 400}));
  EXPECT_EQ(copy, bitsOf({5, 6, 400}));
}

struct LowestCase {
  std::vector<std::size_t> positions;
  std::size_t lowest;
  friend void PrintTo(const LowestCase& c, std::ostream* os) { *os << "lowest " << c.lowest; }
};

class RuleBitsLowest : public ::testing::TestWithParam<LowestCase> {};

TEST_P(RuleBitsLowest, IsTheSmallestSetPosition) {
  EXPECT_EQ(bitsOf(GetParam().positions).lowest(), GetParam().lowest);
}

INSTANTIATE_TEST_SUITE_P(Cases, RuleBitsLowest,
                         ::testing::Values(LowestCase{{}, RuleBits::npos}, LowestCase{{0}, 0},
                                           LowestCase{{484}, 484}, LowestCase{{484, 3}, 3},
                                           LowestCase{{70, 64, 65}, 64},
                                           LowestCase{{200, 129}, 129}));

}  // namespace
