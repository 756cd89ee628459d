#include "rules/rule_reader.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "rules/input_error.h"

using namespace skipclass;

namespace {

struct Loaded {
  RuleList src;
  RuleList dst;
  std::string console;
};

Loaded load(const std::string& text) {
  std::istringstream in(text);
  std::ostringstream console;
  Loaded out;
  loadRules(in, console, out.src, out.dst);
  out.console = console.str();
  return out;
}

// The message of the refusal of `text`; also checks that a refused file leaves the
// lists empty and writes nothing to the console.
std::string refusal(const std::string& text, std::string_view fileName = "MyFilters.txt") {
  std::istringstream in(text);
  std::ostringstream console;
  RuleList src, dst;
  try {
    loadRules(in, console, src, dst, fileName);
  } catch (const InputError& e) {
    EXPECT_EQ(console.str(), "");
    EXPECT_TRUE(src.empty());
    EXPECT_TRUE(dst.empty());
    return e.what();
  }
  ADD_FAILURE() << "accepted:\n" << text;
  return {};
}

// Two rules of the format; the second uses another separator and another tenth token.
const std::string kRuleA = "@10.1.0.0/16 192.168.1.0/24 0 : 65535 80 : 80 0x06/0xFF 0x0000/0x0000";
const std::string kRuleB = "1.2.3.4/8 @0.0.0.0/0 1024 - 2048 0 : 65535 0x11/0xff x";

std::string joined(const std::string& rule, const std::string& separator) {
  std::istringstream in(rule);
  std::string out, token;
  while (in >> token) out += (out.empty() ? "" : separator) + token;
  return out;
}

TEST(LoadRules, WorkedExampleFillsBothHalves) {
  const Loaded got = load(kRuleA + "\n");
  ASSERT_EQ(got.src.size(), 1U);
  ASSERT_EQ(got.dst.size(), 1U);
  Rule src;
  src.prefix = "0000101000000001";
  src.prefixLen = 16;
  src.lo = 167837696;
  src.hi = 167903231;
  src.srcPortLo = 0;
  src.srcPortHi = 65535;
  src.protocol = 6;
  Rule dst;
  dst.prefix = "110000001010100000000001";
  dst.prefixLen = 24;
  dst.lo = 3232235776U;
  dst.hi = 3232236031U;
  dst.dstPortLo = 80;
  dst.dstPortHi = 80;
  EXPECT_EQ(got.src[0], src);
  EXPECT_EQ(got.dst[0], dst);
  EXPECT_EQ(got.console, "Reading Rules ...\n");
}

struct LayoutCase {
  const char* name;
  std::string text;
};

class RuleFileLayout : public testing::TestWithParam<LayoutCase> {};

// Only the sequence of tokens matters: every layout reads as one rule per line.
TEST_P(RuleFileLayout, ReadsTheSameRules) {
  const Loaded expected = load(kRuleA + "\n" + kRuleB + "\n");
  ASSERT_EQ(expected.src.size(), 2U);
  const Loaded got = load(GetParam().text);
  EXPECT_EQ(got.src, expected.src);
  EXPECT_EQ(got.dst, expected.dst);
  EXPECT_EQ(got.console, "Reading Rules ...\n");
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, RuleFileLayout,
    testing::Values(LayoutCase{"NoFinalLineEnd", kRuleA + "\n" + kRuleB},
                    LayoutCase{"Crlf", kRuleA + "\r\n" + kRuleB + "\r\n"},
                    LayoutCase{"CrlfNoFinalLineEnd", kRuleA + "\r\n" + kRuleB},
                    LayoutCase{"LoneCr", kRuleA + "\r" + kRuleB + "\r"},
                    LayoutCase{"BlankLinesAndTrailingBlanks",
                               "\n\n  \n" + kRuleA + "  \t\n\n\t\n" + kRuleB + "\n\n   \n"},
                    LayoutCase{"TwoRulesOnALine", kRuleA + " " + kRuleB},
                    LayoutCase{"OneTokenPerLine",
                               joined(kRuleA, "\n") + "\n" + joined(kRuleB, "\r\n")},
                    LayoutCase{"Tabs", joined(kRuleA, "\t") + "\t" + joined(kRuleB, "\t\t")},
                    LayoutCase{"MixedWhiteSpace", joined(kRuleA, " \t \r\n ") + "\v\f" + kRuleB}),
    [](const testing::TestParamInfo<LayoutCase>& param) { return param.param.name; });

TEST(LoadRules, FileWithoutRulesGivesEmptyLists) {
  for (const std::string text : {"", "\n", "  \r\n\t\n  "}) {
    const Loaded got = load(text);
    EXPECT_TRUE(got.src.empty());
    EXPECT_TRUE(got.dst.empty());
    EXPECT_EQ(got.console, "Reading Rules ...\n");
  }
}

TEST(LoadRules, PortsReadTheirLeadingDecimalNumber) {
  const Loaded got = load("1.2.3.4/8 5.6.7.8/8 +1 : 80abc -1 : 007 0x06/0xFF x\n");
  ASSERT_EQ(got.src.size(), 1U);
  EXPECT_EQ(got.src[0].srcPortLo, 1);
  EXPECT_EQ(got.src[0].srcPortHi, 80);
  EXPECT_EQ(got.dst[0].dstPortLo, -1);
  EXPECT_EQ(got.dst[0].dstPortHi, 7);
}

TEST(LoadRules, LastRuleWithoutItsTenthTokenIsRead) {
  const Loaded got = load(kRuleB + "\n1.2.3.4/8 @0.0.0.0/0 0 : 1 2 : 3 0x2F/0xFF\n");
  ASSERT_EQ(got.src.size(), 2U);
  EXPECT_EQ(got.src[1].protocol, 47);
}

TEST(LoadRules, PutsRulesInPriorityOrderWithTheirRanges) {
  // Combined lengths in file order: 8, 64, 40 (rule A), 8.
  const Loaded got = load(kRuleB + "\n" + "10.0.0.1/32 10.0.0.2/32 1 : 1 2 : 2 0x11/0x00 x\n" +
                          kRuleA + "\n" + "1.2.3.4/8 @0.0.0.0/0 3 : 3 0 : 0 0x00/0x00 x\n");
  ASSERT_EQ(got.src.size(), 4U);
  EXPECT_EQ(got.src[0].lo, 167772161U);
  EXPECT_EQ(got.dst[0].lo, 167772162U);
  EXPECT_EQ(got.src[1].prefixLen, 16);
  EXPECT_EQ(got.dst[1].prefixLen, 24);
  EXPECT_EQ(got.src[2].srcPortLo, 1024);  // the two rules of length 8 keep file order
  EXPECT_EQ(got.src[3].srcPortLo, 3);
  EXPECT_EQ(got.dst[3].lo, 0U);
  EXPECT_EQ(got.dst[3].hi, 4294967295U);
}

std::string rules(int count, const std::string& head = "") {
  std::string text = head;
  for (int i = 0; i < count; ++i) text += kRuleB + "\n";
  return text;
}

TEST(LoadRules, AcceptsMaxRules) {
  const Loaded got = load(rules(MaxRules));
  EXPECT_EQ(got.src.size(), static_cast<std::size_t>(MaxRules));
  EXPECT_EQ(got.dst.size(), static_cast<std::size_t>(MaxRules));
}

TEST(LoadRules, RefusesMoreThanMaxRulesAsSoonAsTheNextRuleStarts) {
  const std::string message =
      "MyFilters.txt: more than 485 rules (rule 486 starts on line 490); at most 485 rules can "
      "be indexed\n";
  EXPECT_EQ(refusal(rules(MaxRules + 1, "\n\n\n\n")), message);
  // The 486th rule is refused before any of its tokens is read, even a broken one.
  EXPECT_EQ(refusal(rules(MaxRules, "\n\n\n\n") + "junk"), message);
}

struct RefusalCase {
  const char* name;
  std::string text;
  std::string message;
};

class RuleRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(RuleRefusal, NamesRuleLineTokenAndFault) {
  EXPECT_EQ(refusal(GetParam().text), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RuleRefusal,
    testing::Values(
        RefusalCase{"BadOctet",
                    kRuleA + "\n\n" + kRuleB + "\n\n\n\n" +
                        "10.1.0.300/16 1.2.3.4/8 0 : 1 2 : 3 0x06/0xFF x\n",
                    "MyFilters.txt: rule 3 (line 7): source address \"10.1.0.300/16\": octet "
                    "300 is above 255\n"},
        RefusalCase{"LengthAbove32", "1.2.3.4/8 1.2.3.4/33 0 : 1 2 : 3 0x06/0xFF x",
                    "MyFilters.txt: rule 1 (line 1): destination address \"1.2.3.4/33\": "
                    "prefix length 33 is above 32\n"},
        RefusalCase{"MissingSlash", "1.2.3.4 1.2.3.4/8 0 : 1 2 : 3 0x06/0xFF x",
                    "MyFilters.txt: rule 1 (line 1): source address \"1.2.3.4\": the \"/\" "
                    "and the prefix length are missing\n"},
        RefusalCase{"AtSignInside", "1.2.3.4/8 10.@1.0.0/16 0 : 1 2 : 3 0x06/0xFF x",
                    "MyFilters.txt: rule 1 (line 1): destination address \"10.@1.0.0/16\": "
                    "\"@\" may stand only as the first character\n"},
        RefusalCase{
            "LongAddressToken", "1.2.3.4/8 " + std::string(200, '9') + " 0 : 1 2 : 3 0x06/0xFF x",
            "MyFilters.txt: rule 1 (line 1): destination address \"" + std::string(40, '9') +
                "...\": is 200 characters long; an address token has at most 19\n"},
        RefusalCase{"PortNotANumber", "1.2.3.4/8 5.6.7.8/8 abc : 1 2 : 3 0x06/0xFF x",
                    "MyFilters.txt: rule 1 (line 1): source port low \"abc\": does not start "
                    "with a decimal number\n"},
        // "0:65535" is one token, so the separator takes the next port and the rest shifts.
        RefusalCase{"PortRangeWithoutBlanks",
                    kRuleA + "\n1.2.3.4/8 5.6.7.8/8 0:65535 80 : 80 0x06/0xFF x",
                    "MyFilters.txt: rule 2 (line 2): source port high \":\": does not start "
                    "with a decimal number\n"},
        RefusalCase{"PortOutOfRange", "1.2.3.4/8 5.6.7.8/8 0 : 1 2 : 2147483648 0x06/0xFF x",
                    "MyFilters.txt: rule 1 (line 1): destination port high \"2147483648\": is "
                    "outside the signed 32-bit range\n"},
        RefusalCase{"ShortProtocol", "1.2.3.4/8 5.6.7.8/8 0 : 1 2 : 3 0x6 x",
                    "MyFilters.txt: rule 1 (line 1): protocol \"0x6\": is 3 characters long; "
                    "the two value digits stand at positions 2 and 3, as in \"0x06/0xFF\"\n"},
        RefusalCase{"ProtocolNotHex", "1.2.3.4/8 5.6.7.8/8 0 : 1 2 : 3 0x0G/0xFF x",
                    "MyFilters.txt: rule 1 (line 1): protocol \"0x0G/0xFF\": character 'G' at "
                    "position 3 is not a hexadecimal digit\n"},
        RefusalCase{"EndsInsideRule", kRuleA + "\n1.2.3.4/8 5.6.7.8/8 0 : 1 2 :\n",
                    "MyFilters.txt: rule 2 (line 2): file ends inside the rule: destination "
                    "port high is missing\n"},
        RefusalCase{"EndsAfterFirstToken", kRuleA + "\n\n1.2.3.4/8",
                    "MyFilters.txt: rule 2 (line 3): file ends inside the rule: destination "
                    "address is missing\n"},
        RefusalCase{"EndsBeforeSeparator", "1.2.3.4/8 5.6.7.8/8 0",
                    "MyFilters.txt: rule 1 (line 1): file ends inside the rule: source port "
                    "high is missing\n"},
        RefusalCase{"EndsBeforeProtocol", "1.2.3.4/8 5.6.7.8/8 0 : 1 2 : 3\r\n",
                    "MyFilters.txt: rule 1 (line 1): file ends inside the rule: protocol is "
                    "missing\n"},
        // Tokens are checked in file order: a broken token before the end is named first.
        RefusalCase{"BrokenTokenBeforeTheEnd", "1.2.3.4/8 1.2.3/8 0",
                    "MyFilters.txt: rule 1 (line 1): destination address \"1.2.3/8\": has 3 "
                    "octets; an address has four, joined by \".\"\n"},
        // A rule of nine tokens shifts the next rule, which then no longer fits the format.
        RefusalCase{"ShortLineShiftsTheNextRule",
                    "1.2.3.4/8 5.6.7.8/8 0 : 1 2 : 3 0x06/0xFF\n" + kRuleB,
                    "MyFilters.txt: rule 2 (line 2): destination address \"1024\": octet "
                    "1024 is above 255\n"},
        // Lines are counted across CRLF line ends and a rule is named by its first line.
        RefusalCase{"LineOfRuleStartAfterCrlf",
                    kRuleA + "\r\n\r\n1.2.3.4/8\r\n5.6.7.8/8 0 : 1 2 : 3 0xZ6/0xFF x\r\n",
                    "MyFilters.txt: rule 2 (line 3): protocol \"0xZ6/0xFF\": character 'Z' at "
                    "position 2 is not a hexadecimal digit\n"},
        RefusalCase{"ControlCharacterShownEscaped",
                    "1.2.3.4/8 5.6.7.8/8 \x01 : 1 2 : 3 0x06/0xFF x",
                    "MyFilters.txt: rule 1 (line 1): source port low \"\\x01\": does not start "
                    "with a decimal number\n"}),
    [](const testing::TestParamInfo<RefusalCase>& param) { return param.param.name; });

TEST(RuleRefusal, NamesTheGivenFile) {
  EXPECT_EQ(refusal("1.2.3.4/8", "rules/Other.txt"),
            "rules/Other.txt: rule 1 (line 1): file ends inside the rule: destination address "
            "is missing\n");
}

}  // namespace
