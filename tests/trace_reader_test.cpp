#include "input/trace_reader.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "input/input_error.h"

using namespace skipclass;

namespace {

struct Read {
  std::vector<packetHeaderbystamp> packets;
  std::string warnings;
};

Read readText(const std::string& text) {
  std::istringstream in(text);
  std::ostringstream errors;
  Read r;
  r.packets = readTrace(in, errors);
  r.warnings = errors.str();
  return r;
}

packetHeaderbystamp packet(std::uint32_t first) {
  return {first, first + 1, first + 2, first + 3, first + 4, first + 5, first + 6, {}};
}

struct LayoutCase {
  const char* name;
  std::string text;
  std::size_t packets;
  int droppedValues;  // 0: no warning
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class TraceLayouts : public testing::TestWithParam<LayoutCase> {};

TEST_P(TraceLayouts, ReadsEveryCompletePacket) {
  const LayoutCase& c = GetParam();
  Read r = readText(c.text);
  ASSERT_EQ(r.packets.size(), c.packets);
  for (std::size_t i = 0; i < r.packets.size(); ++i) {
    EXPECT_EQ(r.packets[i], packet(static_cast<std::uint32_t>(10 * (i + 1)))) << "packet " << i;
    EXPECT_TRUE(r.packets[i].extraList.empty());
  }
  if (c.droppedValues == 0) {
    EXPECT_EQ(r.warnings, "");
  } else {
    EXPECT_NE(r.warnings.find(std::to_string(c.droppedValues) + " value"), std::string::npos)
        << r.warnings;
    EXPECT_NE(r.warnings.find("MyFilters_trace.txt"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Reader, TraceLayouts,
    testing::Values(
        LayoutCase{"ThreeLines",
                   "10 11 12 13 14 15 16\n20 21 22 23 24 25 26\n30 31 32 33 34 35 36\n", 3, 0},
        // A packet ended by the end of the file is kept.
        LayoutCase{"NoFinalLineEnd", "10 11 12 13 14 15 16\n20 21 22 23 24 25 26", 2, 0},
        LayoutCase{"Empty", "", 0, 0}, LayoutCase{"WhitespaceOnly", " \t\r\n\n  ", 0, 0},
        LayoutCase{"SpreadOverLines", "10 11 12\n13 14\n15 16 20 21 22 23 24 25 26\n", 2, 0},
        LayoutCase{"TabsAndCrlf", "10\t11\t12\t13\t14\t15\t16\r\n20\t21\t22\t23\t24\t25\t26\r\n", 2,
                   0},
        LayoutCase{"LeadingZeros", "0010 011 12 13 14 15 16\n", 1, 0},
        LayoutCase{"TrailingFourValues", "10 11 12 13 14 15 16\n1 2 3 4\n", 1, 4},
        LayoutCase{"TrailingOneValueNoLineEnd", "10 11 12 13 14 15 16\n9", 1, 1}),
    [](const testing::TestParamInfo<LayoutCase>& p) { return std::string(p.param.name); });

TEST(TraceReader, TakesEveryThirtyTwoBitValue) {
  Read r = readText("0 4294967295 65535 1 255 4294967295 4294967294\n");
  ASSERT_EQ(r.packets.size(), 1U);
  EXPECT_EQ(r.packets[0].srcIp, 0U);
  EXPECT_EQ(r.packets[0].dstIp, 4294967295U);
  EXPECT_EQ(r.packets[0].extra2, 4294967294U);
}

struct ValueCase {
  const char* name;
  std::string token;
  std::uint32_t value;
};

void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }

class TraceValues : public testing::TestWithParam<ValueCase> {};

// Read first on a line and last on a line.
TEST_P(TraceValues, ReadsTheTokenAnywhereOnALine) {
  const ValueCase& c = GetParam();
  Read r = readText(c.token + " 1 2 3 4 5 6\n1 2 3 4 5 6 " + c.token + "\n");
  ASSERT_EQ(r.packets.size(), 2U) << r.warnings;
  EXPECT_EQ(r.packets[0].srcIp, c.value);
  EXPECT_EQ(r.packets[0].extra2, 6U);
  EXPECT_EQ(r.packets[1].srcIp, 1U);
  EXPECT_EQ(r.packets[1].extra2, c.value);
}

INSTANTIATE_TEST_SUITE_P(
    Reader, TraceValues,
    testing::Values(ValueCase{"TenDigitsLargest", "4294967295", 4294967295U},
                    // More than ten digits: read digit by digit.
                    ValueCase{"ElevenDigitsLargest", "04294967295", 4294967295U},
                    ValueCase{"TwelveDigitsSix", "000000000006", 6},
                    ValueCase{"ThirtyDigitsLargest", std::string(20, '0') + "4294967295",
                              4294967295U},
                    ValueCase{"AllZeros", std::string(17, '0'), 0}),
    [](const testing::TestParamInfo<ValueCase>& p) { return std::string(p.param.name); });

TEST(TraceReader, ReadsTokensCutAtEveryChunkBoundary) {
  // Long enough to cross the reader's internal chunks many times.
  std::string text;
  for (std::uint32_t i = 0; i < 20000; ++i) {
    for (int v = 0; v < 7; ++v)
      text += std::to_string(4000000000U + i * 7U + static_cast<std::uint32_t>(v)) + " ";
    text += "\n";
  }
  Read r = readText(text);
  ASSERT_EQ(r.packets.size(), 20000U);
  EXPECT_EQ(r.packets[12345].srcIp, 4000000000U + 12345U * 7U);
  EXPECT_EQ(r.packets[19999].extra2, 4000000000U + 19999U * 7U + 6U);
}

struct BadCase {
  const char* name;
  std::string text;
  std::string token;
  int line;
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class BadTraceTokens : public testing::TestWithParam<BadCase> {};

TEST_P(BadTraceTokens, AreRefusedNamingLineAndToken) {
  const BadCase& c = GetParam();
  try {
    readText(c.text);
    FAIL() << "no error for " << c.text;
  } catch (const InputError& e) {
    const std::string m = e.what();
    EXPECT_NE(m.find("MyFilters_trace.txt"), std::string::npos) << m;
    EXPECT_NE(m.find("line " + std::to_string(c.line) + ":"), std::string::npos) << m;
    EXPECT_NE(m.find("\"" + c.token + "\""), std::string::npos) << m;
    EXPECT_EQ(m.back(), '\n');
  }
}

INSTANTIATE_TEST_SUITE_P(
    Reader, BadTraceTokens,
    testing::Values(BadCase{"Letters", "1 2 3 4 5 6 7\n1 2 abc 4 5 6 7\n", "abc", 2},
                    BadCase{"TrailingLetter", "1 2 3 4 12a 6 7\n", "12a", 1},
                    BadCase{"Minus", "1 2 3\n\n4 -5 6 7\n", "-5", 3},
                    BadCase{"Plus", "+1 2 3 4 5 6 7\n", "+1", 1},
                    BadCase{"TooLarge", "1 2 3 4 5 6 4294967296\n", "4294967296", 1},
                    BadCase{"FarTooLarge", "99999999999999999999999 2 3 4 5 6 7\n",
                            "99999999999999999999999", 1},
                    BadCase{"Decimal", "1 2 3 4 5.0 6 7\r\n", "5.0", 1},
                    // ':' and '/' are the bytes next to the digits.
                    BadCase{"ColonAfterADigit", "7: 2 3 4 5 6 7\n", "7:", 1},
                    BadCase{"SlashAfterADigit", "1 2 3 4 5 6 7\n7/ 2 3 4 5 6 7\n", "7/", 2},
                    BadCase{"ColonAfterEightDigits", "12345678: 2 3 4 5 6 7\n", "12345678:", 1},
                    BadCase{"SlashAfterNineDigits", "1 123456789/ 3 4 5 6 7\n", "123456789/", 1},
                    BadCase{"ColonBeforeADigit", "1 2 :7 4 5 6 7\n", ":7", 1}),
    [](const testing::TestParamInfo<BadCase>& p) { return std::string(p.param.name); });

}  // namespace

namespace {

struct LabelCase {
  const char* name;
  std::string text;
  std::optional<int> given;  // --label-base
  std::optional<int> inEffect;
  std::vector<std::uint32_t> labels;
};

void PrintTo(const LabelCase& c, std::ostream* os) { *os << c.name; }

class TraceLabelBase : public testing::TestWithParam<LabelCase> {};

TEST_P(TraceLabelBase, IsTheBaseInEffect) {
  const LabelCase& c = GetParam();
  std::istringstream in(c.text);
  std::ostringstream errors;
  const TraceData trace = readTraceFile(in, errors, "t", TraceForm::Lines, std::nullopt,
                                        static_cast<std::size_t>(-1), TraceLabels{c.given, 3});
  EXPECT_EQ(trace.labelBase, c.inEffect);
  EXPECT_EQ(trace.labels, c.labels);
}

INSTANTIATE_TEST_SUITE_P(
    Columns, TraceLabelBase,
    testing::Values(LabelCase{"SixColumns", "1 2 3 4 5 1\n1 2 3 4 5 3\n", {}, 1, {0, 2}},
                    LabelCase{"SevenColumns", "1 2 3 4 5 0 0\n1 2 3 4 5 0 2\n", {}, 0, {0, 2}},
                    LabelCase{"SixGivenZero", "1 2 3 4 5 0\n1 2 3 4 5 2\n", 0, 0, {0, 2}},
                    LabelCase{"SevenGivenOne", "1 2 3 4 5 0 1\n1 2 3 4 5 0 3\n", 1, 1, {0, 2}},
                    LabelCase{"FiveColumns", "1 2 3 4 5\n", {}, {}, {}},
                    LabelCase{"FiveColumnsGivenOne", "1 2 3 4 5\n", 1, {}, {}}),
    [](const testing::TestParamInfo<LabelCase>& param) { return param.param.name; });

TEST(TraceLabels, WithoutRulesEveryLabelNamesNoRuleAndTheMessageSaysWhy) {
  std::istringstream in("1 2 3 4 5 0 0\n");
  std::ostringstream errors;
  try {
    readTraceFile(in, errors, "t", TraceForm::Lines, std::nullopt, static_cast<std::size_t>(-1),
                  TraceLabels{{}, 0});
    FAIL() << "accepted";
  } catch (const InputError& e) {
    EXPECT_EQ(std::string(e.what()), "t: line 1: label 0 names no rule: no rules were read\n");
  }
}

}  // namespace
