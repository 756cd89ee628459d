// RuleBits: a width chosen at construction (485 by default), value semantics, AND and the
// lowest set position; firstCommonRule, the intersection of the classifier.
#include "index/rule_bits.h"

using namespace skipclass;

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

RuleBits bitsOf(const std::vector<std::size_t>& positions, std::size_t width = MaxRules) {
  RuleBits b(width);
  for (std::size_t j : positions) b.set(j);
  return b;
}

TEST(RuleBits, DefaultsToTheExperimentsCapacity) {
  EXPECT_EQ(RuleBits{}.size(), 485U);
  EXPECT_EQ(RuleBits{}.words().size(), 8U);
}

// Widths on both sides of a word boundary, and a research run's width far beyond 485.
struct WidthCase {
  std::size_t positions;
  std::size_t words;
  friend void PrintTo(const WidthCase& c, std::ostream* os) { *os << c.positions; }
};

class RuleBitsWidth : public ::testing::TestWithParam<WidthCase> {};

TEST_P(RuleBitsWidth, HoldsExactlyItsPositionsInWholeWords) {
  const WidthCase& c = GetParam();
  RuleBits b(c.positions);
  EXPECT_EQ(b.size(), c.positions);
  ASSERT_EQ(b.words().size(), c.words);
  EXPECT_TRUE(b.none());
  EXPECT_EQ(b.lowest(), RuleBits::npos);
  if (c.positions == 0) return;
  const std::size_t last = c.positions - 1;
  b.set(last);
  EXPECT_TRUE(b.test(last));
  EXPECT_EQ(b.lowest(), last);
  EXPECT_EQ(b.words()[last / 64], std::uint64_t{1} << (last % 64));
  EXPECT_THROW(b.set(c.positions), std::out_of_range);
  EXPECT_THROW(static_cast<void>(b.test(c.positions)), std::out_of_range);
}

INSTANTIATE_TEST_SUITE_P(Widths, RuleBitsWidth,
                         ::testing::Values(WidthCase{0, 0}, WidthCase{1, 1}, WidthCase{63, 1},
                                           WidthCase{64, 1}, WidthCase{65, 2}, WidthCase{485, 8},
                                           WidthCase{10000, 157}));

TEST(RuleBits, NewSetIsEmpty) {
  const RuleBits b;
  EXPECT_TRUE(b.none());
  EXPECT_EQ(b.lowest(), RuleBits::npos);
  for (std::size_t j = 0; j < b.size(); ++j) EXPECT_FALSE(b.test(j)) << j;
  for (std::uint64_t w : b.words()) EXPECT_EQ(w, 0U);
}

// Positions at both ends and on both sides of every 64-bit word boundary.
class RuleBitsPosition : public ::testing::TestWithParam<std::size_t> {};

TEST_P(RuleBitsPosition, SetsAndTestsThatPositionAlone) {
  const std::size_t j = GetParam();
  RuleBits b;
  b.set(j);
  EXPECT_FALSE(b.none());
  EXPECT_EQ(b.lowest(), j);
  for (std::size_t k = 0; k < b.size(); ++k) EXPECT_EQ(b.test(k), k == j) << k;
  // Position j is bit j % 64 of word j / 64.
  for (std::size_t w = 0; w < b.words().size(); ++w) {
    EXPECT_EQ(b.words()[w], w == j / 64 ? std::uint64_t{1} << (j % 64) : 0U) << "word " << w;
  }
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

const std::vector<AndCase> kAndCases = {
    {"WithEmpty", {0, 64, 484}, {}, {}, RuleBits::npos},
    {"WithItself", {0, 64, 484}, {0, 64, 484}, {0, 64, 484}, 0},
    {"Disjoint", {1, 2, 3}, {4, 5, 484}, {}, RuleBits::npos},
    {"LowestCommonIsNotLowestOfEither", {2, 70, 200, 484}, {3, 70, 484}, {70, 484}, 70},
    {"OnlyTheLastPosition", {484, 100}, {484, 99}, {484}, 484},
    {"CommonOnlyInALaterWord", {1, 130, 300}, {2, 131, 300}, {300}, 300}};

std::string andName(const ::testing::TestParamInfo<AndCase>& param) { return param.param.name; }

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

INSTANTIATE_TEST_SUITE_P(Cases, RuleBitsAnd, ::testing::ValuesIn(kAndCases), andName);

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

// ---- firstCommonRule ----------------------------------------------------------------

std::size_t common(const std::vector<const RuleBits*>& sets) {
  std::vector<const std::uint64_t*> words;
  for (const RuleBits* s : sets) words.push_back(s->words().data());
  return firstCommonRule(words, sets.front()->words().size());
}

// Two sets: the same answer as the AND and its lowest bit.
class FirstCommonRulePair : public ::testing::TestWithParam<AndCase> {};

TEST_P(FirstCommonRulePair, IsTheLowestBitOfTheAnd) {
  const RuleBits a = bitsOf(GetParam().a);
  const RuleBits b = bitsOf(GetParam().b);
  EXPECT_EQ(common({&a, &b}), GetParam().lowest);
  EXPECT_EQ(common({&b, &a}), GetParam().lowest);
}

INSTANTIATE_TEST_SUITE_P(Cases, FirstCommonRulePair, ::testing::ValuesIn(kAndCases), andName);

TEST(FirstCommonRule, TakesTheLowestPositionSetInEverySet) {
  // Ten sets, as the classifier passes them: two per field.
  std::vector<RuleBits> sets(10, bitsOf({9, 200, 484}));
  sets[3] = bitsOf({0, 200, 484});
  sets[7] = bitsOf({9, 484});
  std::vector<const RuleBits*> all;
  for (const RuleBits& s : sets) all.push_back(&s);
  EXPECT_EQ(common(all), 484U);
  sets[7].set(200);
  EXPECT_EQ(common(all), 200U);
  sets[0] = RuleBits{};
  EXPECT_EQ(common(all), RuleBits::npos);
}

TEST(FirstCommonRule, OneSetGivesItsLowestAndNoWordsGiveNone) {
  const RuleBits a = bitsOf({130, 484});
  EXPECT_EQ(common({&a}), 130U);
  const std::uint64_t* none[] = {a.words().data()};
  EXPECT_EQ(firstCommonRule(none, 0), RuleBits::npos);
}

// The scan stops at the first word with a common bit: words after it are never read. Each
// set here is one word long but the call says eight, so a read beyond the first word would
// be out of bounds (the sanitized build reports it).
TEST(FirstCommonRule, StopsAtTheFirstWordWithACommonBit) {
  const auto a = std::make_unique<std::uint64_t[]>(1);
  const auto b = std::make_unique<std::uint64_t[]>(1);
  a[0] = 0b1100;
  b[0] = 0b1010;
  const std::array<const std::uint64_t*, 2> sets = {a.get(), b.get()};
  EXPECT_EQ(firstCommonRule(sets, 8), 3U);
}

}  // namespace
