/*
 * Checks how readTraceFile turns text into packets, labels and faults: in the token form seven
 * values make a packet wherever the lines break, in the line form one line of 5 to 7 values is one
 * packet. Tables pair a text with its expected outcome, and the helpers readText and readForm feed
 * that text to the reader through a string stream. They turn the reader's count of dropped values
 * into warning text and let a RunFault pass through to the test that expects it. The last tests
 * run readTraceFileKeys on the same texts as readTraceFile and hold both to the same results and
 * packet limit. The tests share constants but no changing state, so their order does not matter.
 */
#include "input/trace_reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "rules/run_fault.h"
#include "report/output.h"

using namespace skipclass;

namespace {

// What a token-form read left behind: the packets, and the warning text, which stays empty when no
// value was dropped.
struct Read {
  std::vector<packetHeaderbystamp> packets;
  std::string warnings;
};

// Reads in the token form with the reader's default size, limit and labels. The reader reports
// leftover values as a count, so the warning is written here by TextWriter and captured for the
// tests to search. A RunFault is not caught, which is how the tests of bad tokens get to see it.
Read readText(const std::string& text) {
  std::istringstream in(text);
  std::ostringstream errors;
  Read r;
  const TraceData trace = readTraceFile(in, "MyFilters_trace.txt", TraceForm::Tokens);
  r.packets = trace.packets;
  if (trace.droppedValues > 0) {
    TextWriter().incompletePacket(errors, "MyFilters_trace.txt", trace.droppedValues);
  }
  r.warnings = errors.str();
  return r;
}

// Builds a packet of seven consecutive values, so one number describes it whole: packet(20) holds
// 20 to 26. A value read into the wrong field, or skipped, breaks the run and fails the
// comparison.
packetHeaderbystamp packet(std::uint32_t first) {
  return {first, first + 1, first + 2, first + 3, first + 4, first + 5, first + 6, {}};
}

// The text of a case must hold packets starting at 10, 20, 30 and so on, since the test derives
// the expected packets from their position and the table gives just their count.
struct LayoutCase {
  const char* name;
  std::string text;
  std::size_t packets;
  int droppedValues;  // 0: no warning
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class TraceLayouts : public testing::TestWithParam<LayoutCase> {};

// Packet i must equal packet(10 * (i + 1)): index 0 holds 10 to 16, index 2 holds 30 to 36. A new
// layout has to keep to these numbers, or the test must get its expected values another way.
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
    // The searched text stops before a plural ending, so "1 value" and "4 values" both satisfy it.
    EXPECT_NE(r.warnings.find(std::to_string(c.droppedValues) + " value"), std::string::npos)
        << r.warnings;
    EXPECT_NE(r.warnings.find("MyFilters_trace.txt"), std::string::npos);
  }
}

// Line ends are plain white space in this form. In SpreadOverLines the values 10 to 16 stand on
// three lines, the last of which also starts the second packet. In TrailingFourValues 11 values
// make one packet and leave 4, which are dropped with a warning and no fault.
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

// 4294967295 is 2^32 - 1, the largest value a field can hold. The checks look at the first, second
// and last value of the line, which land in srcIp, dstIp and extra2.
TEST(TraceReader, TakesEveryThirtyTwoBitValue) {
  Read r = readText("0 4294967295 65535 1 255 4294967295 4294967294\n");
  ASSERT_EQ(r.packets.size(), 1U);
  EXPECT_EQ(r.packets[0].srcIp, 0U);
  EXPECT_EQ(r.packets[0].dstIp, 4294967295U);
  EXPECT_EQ(r.packets[0].extra2, 4294967294U);
}

// The token is kept as text beside its number, because what is tested is the spelling: leading
// zeros change the length of a token but not its value.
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
  // The token is once the first of seven values, followed by a space, and once the last, followed
  // by the line end. It must therefore come back as srcIp of packet 0 and as extra2 of packet 1,
  // with the neighbouring values undisturbed.
  Read r = readText(c.token + " 1 2 3 4 5 6\n1 2 3 4 5 6 " + c.token + "\n");
  ASSERT_EQ(r.packets.size(), 2U) << r.warnings;
  EXPECT_EQ(r.packets[0].srcIp, c.value);
  EXPECT_EQ(r.packets[0].extra2, 6U);
  EXPECT_EQ(r.packets[1].srcIp, 1U);
  EXPECT_EQ(r.packets[1].extra2, c.value);
}

// Length alone must not make a token too large: the thirty-digit case is 20 zeros and then
// 4294967295, which still fits in 32 bits.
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
  // A token is ten digits and a space, so a line takes 7 * 11 + 1 = 78 bytes and the text
  // 1,560,000 bytes, more than 23 times 64 KiB. The largest value is 4000000000 + 19999 * 7 + 6 =
  // 4000139999, which stays below 2^32, so no token is refused and the length stays at ten digits.
  for (std::uint32_t i = 0; i < 20000; ++i) {
    for (int v = 0; v < 7; ++v)
      text += std::to_string(4000000000U + i * 7U + static_cast<std::uint32_t>(v)) + " ";
    text += "\n";
  }
  Read r = readText(text);
  ASSERT_EQ(r.packets.size(), 20000U);
  // Packet i starts at 4000000000 + 7 * i, so packet 12345 starts at 4000086415. A token split or
  // lost at an earlier chunk end would shift the values after it, and the last packet checks the
  // same for the whole text.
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
  } catch (const RunFault& e) {
    const std::string m = e.what();
    EXPECT_NE(m.find("MyFilters_trace.txt"), std::string::npos) << m;
    EXPECT_NE(m.find("line " + std::to_string(c.line) + ":"), std::string::npos) << m;
    EXPECT_NE(m.find("\"" + c.token + "\""), std::string::npos) << m;
    // The message brings its own line end, so whoever prints it need not add one.
    EXPECT_EQ(m.back(), '\n');
  }
}

// A sign is refused even where the number would fit, as in "+1". TooLarge is 4294967296, one above
// the largest value, while FarTooLarge has 23 digits and would overflow 64 bits as well, so a sum
// that wraps round must not let it through.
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

// ---- Long tokens -----------------------------------------------------------------------

// The reader takes its file in chunks of 64 KiB and makes room when one token fills the
// whole of its buffer, up to tokens of 1 MiB.
constexpr std::size_t kChunk = std::size_t{1} << 16;
constexpr std::size_t kMiB = std::size_t{1} << 20;

// A token of zeros can have whatever length a test needs and still be the valid value 0. With a
// digit after it, as in zeros(65600) + "5", it reads as that digit.
std::string zeros(std::size_t n) { return std::string(n, '0'); }

std::string lines(int count, const std::string& line) {
  std::string text;
  for (int i = 0; i < count; ++i) text += line + "\n";
  return text;
}

// Reads in the given form, telling the reader the text's size and setting the packet limit to the
// largest size_t, which amounts to no limit. The errors stream receives the warning about dropped
// values and nothing else; faults leave as exceptions. Without a labels argument the reader gets a
// default TraceLabels.
TraceData readForm(const std::string& text, TraceForm form, std::ostream& errors,
                   const TraceLabels& labels = {}) {
  std::istringstream in(text);
  TraceData trace =
      readTraceFile(in, "trace.txt", form, text.size(), static_cast<std::size_t>(-1), labels);
  if (trace.droppedValues > 0)
    TextWriter().incompletePacket(errors, "trace.txt", trace.droppedValues);
  return trace;
}

struct LongCase {
  const char* name;
  TraceForm form;
  std::string text;
  std::size_t packets;
  // The packet expected at the front. The one at the back is fixed by the test itself, so a case
  // with more than one packet has to end with the values 1 to 7 in the token form or 1 to 5 in the
  // line form.
  packetHeaderbystamp first;
};

void PrintTo(const LongCase& c, std::ostream* os) { *os << c.name; }

class LongTokens : public testing::TestWithParam<LongCase> {};

// An empty errors stream shows that the values after the long token were not lost: one missing
// value would leave an incomplete packet and so a warning.
TEST_P(LongTokens, AreReadWhole) {
  const LongCase& c = GetParam();
  std::ostringstream errors;
  const TraceData got = readForm(c.text, c.form, errors);
  EXPECT_EQ(errors.str(), "");
  ASSERT_EQ(got.packets.size(), c.packets);
  EXPECT_EQ(got.packets.front(), c.first);
  const packetHeaderbystamp last = c.form == TraceForm::Tokens
                                       ? packetHeaderbystamp{1, 2, 3, 4, 5, 6, 7, {}}
                                       : packetHeaderbystamp{1, 2, 3, 4, 5, 0, 0, {}};
  // With a single packet the back is the front, already compared with the case's own expectation.
  if (c.packets > 1) {
    EXPECT_EQ(got.packets.back(), last);
  }
}

// The packet that a long run of zeros followed by " 1 2 3 4 5 6" must give. The line-form twin
// below has five values, so its last two fields are 0.
const packetHeaderbystamp kZeroFirst{0, 1, 2, 3, 4, 5, 6, {}};
const packetHeaderbystamp kZeroFirstLine{0, 1, 2, 3, 4, 0, 0, {}};

// The sizes sit on and beside the 64 KiB chunk: one byte less, equal, one byte more, then twice
// that and one more. In the Across cases the long token starts at byte 8 and runs past byte 65536,
// so the values already read from the chunk must survive when room is made. The ten packets after
// it show that reading goes on in step.
INSTANTIATE_TEST_SUITE_P(
    Reader, LongTokens,
    testing::Values(
        // A token that fills the first chunk exactly, then the rest of its packet.
        LongCase{"FillsTheFirstChunk", TraceForm::Tokens, zeros(kChunk) + " 1 2 3 4 5 6\n", 1,
                 kZeroFirst},
        LongCase{"FillsTheFirstChunkLines", TraceForm::Lines, zeros(kChunk) + " 1 2 3 4\n", 1,
                 kZeroFirstLine},
        LongCase{"OneByteShortOfTheChunk", TraceForm::Tokens,
                 zeros(kChunk - 1) + " 1 2 3 4 5 6\n", 1, kZeroFirst},
        LongCase{"OneBytePastTheChunk", TraceForm::Tokens, zeros(kChunk + 1) + " 1 2 3 4 5 6", 1,
                 kZeroFirst},
        LongCase{"FillsTwoChunks", TraceForm::Tokens, zeros(2 * kChunk) + " 1 2 3 4 5 6\n", 1,
                 kZeroFirst},
        LongCase{"OnePastTwoChunks", TraceForm::Lines, zeros(2 * kChunk + 1) + " 1 2 3 4\n", 1,
                 kZeroFirstLine},
        // The longest token taken, at the start and after other values.
        LongCase{"OneMebibyte", TraceForm::Tokens, zeros(kMiB) + " 1 2 3 4 5 6\n", 1, kZeroFirst},
        LongCase{"OneMebibyteLines", TraceForm::Lines,
                 zeros(kMiB) + " 1 2 3 4\n1 2 3 4 5\n", 2, kZeroFirstLine},
        // Crossing the first chunk's end after values of its own, then more packets.
        LongCase{"AcrossTheChunkThenTenPackets", TraceForm::Tokens,
                 "1 2 3 4 " + zeros(65600) + "5 6 7\n" + lines(10, "1 2 3 4 5 6 7"), 11,
                 {1, 2, 3, 4, 5, 6, 7, {}}},
        LongCase{"AcrossTheChunkThenTenLines", TraceForm::Lines,
                 "1 2 3 4 " + zeros(65600) + "5\n" + lines(10, "1 2 3 4 5"), 11,
                 {1, 2, 3, 4, 5, 0, 0, {}}}),
    [](const testing::TestParamInfo<LongCase>& p) { return std::string(p.param.name); });

TEST(LongTokens, BeyondOneMebibyteAreRefusedNamingTheLine) {
  for (const TraceForm form : {TraceForm::Tokens, TraceForm::Lines}) {
    std::ostringstream errors;
    try {
      readForm("1 2 3 4 5\n\n" + zeros(kMiB + 1) + " 1 2 3 4\n", form, errors);
      // ADD_FAILURE records the failure and goes on, so the other form is still tried; FAIL would
      // leave the test function at once.
      ADD_FAILURE() << "a token of 1 MiB and a byte was read";
    } catch (const RunFault& e) {
      EXPECT_EQ(std::string(e.what()),
                "trace.txt: line 3: a token of more than 1048576 bytes; this is not a trace "
                "file\n");
    }
  }
}

// 3 * 65536 zeros and an "x" make 196609 bytes, well below 1 MiB, so the token is refused for its
// value and not for its length. The message quotes the first 40 characters and then "...", which
// keeps a huge token out of the console.
TEST(LongTokens, ABadLongTokenIsQuotedShort) {
  std::ostringstream errors;
  try {
    readForm("1 2 3 4 5 6 7\n" + zeros(3 * kChunk) + "x 1\n", TraceForm::Tokens, errors);
    ADD_FAILURE() << "accepted";
  } catch (const RunFault& e) {
    EXPECT_EQ(std::string(e.what()), "trace.txt: line 2: bad value \"" + zeros(40) +
                                         "...\": not an unsigned decimal number below "
                                         "4294967296\n");
  }
}

// ---- Line ends -------------------------------------------------------------------------

// Every kind of line end counts as one line in a message of either form.
TEST(TraceLineEnds, CountInMessagesOfBothForms) {
  const struct {
    const char* ends;
    int line;
  } cases[] = {{"\n", 3}, {"\r\n", 3}, {"\r", 3}, {"\n\r", 4}, {"\r\r\n", 5}};
  for (const auto& c : cases) {
    const std::string end = c.ends;
    for (const TraceForm form : {TraceForm::Tokens, TraceForm::Lines}) {
      std::ostringstream errors;
      try {
        // In the line form the first line has seven columns, so its last value 7 is a label
        // counted from 0. It names a rule only if there are at least 8; with fewer the run would
        // stop on that label before reaching "x".
        readForm("1 2 3 4 5 6 7" + end + end + "1 2 x 4 5 6 7" + end, form, errors,
                 {std::nullopt, 8});
        ADD_FAILURE() << "accepted";
      } catch (const RunFault& e) {
        EXPECT_EQ(std::string(e.what()),
                  "trace.txt: line " + std::to_string(c.line) +
                      ": bad value \"x\": not an unsigned decimal number below 4294967296\n")
            << testing::PrintToString(end);
      }
    }
  }
}

// A lone "\r", a value, then "\n": two line ends, the "\n" no part of a "\r\n".
TEST(TraceLineEnds, AValueBetweenACrAndAnLfEndsTwoLines) {
  std::ostringstream errors;
  try {
    readForm("1 2 3 4 5 6\r7\nx 1 2 3 4 5 6\n", TraceForm::Tokens, errors);
    ADD_FAILURE() << "accepted";
  } catch (const RunFault& e) {
    EXPECT_EQ(std::string(e.what()),
              "trace.txt: line 3: bad value \"x\": not an unsigned decimal number below "
              "4294967296\n");
  }
}

// A "\r\n" whose two bytes fall into two chunks is still one line end.
TEST(TraceLineEnds, CrlfAcrossAChunkBoundaryIsOneLineEnd) {
  for (std::size_t shift = 0; shift < 4; ++shift) {
    const std::string head = std::string(kChunk - 1 - shift, ' ');
    const std::string text = head + std::string(shift, ' ') + "\r\n1 2 3 4\r\n";
    std::ostringstream errors;
    try {
      readForm("1 2 3 4 5\n" + text, TraceForm::Lines, errors);
      ADD_FAILURE() << "accepted";
    } catch (const RunFault& e) {
      EXPECT_EQ(std::string(e.what()),
                "trace.txt: line 3: has 4 values, the lines before it 5; every packet line has "
                "the same number\n")
          << shift;
    }
  }
}

// ---- The line form ---------------------------------------------------------------------

struct LineCase {
  const char* name;
  std::string text;
  // The number the trace gives to the first rule. Empty leaves the choice to the reader, which
  // goes by the number of columns.
  std::optional<int> base;
  // How many rules there are, which bounds the labels. It may be 0 for five columns, where there
  // is no label to check.
  std::size_t rules;
  // The number of values on the packet lines, or 0 when the text has no packet line.
  int columns;
  std::vector<std::uint32_t> firstValues;  // of every packet
  // Labels as the reader hands them on, counted from 0 whatever the base in the text: with base 1,
  // labels 1 and 3 become 0 and 2.
  std::vector<std::uint32_t> labels;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class TraceLines : public testing::TestWithParam<LineCase> {};

// A case lists just the first value of its packets; the second must be one higher in the text, as
// in "10 11", because the loop checks dstIp against srcIp + 1.
TEST_P(TraceLines, ReadOnePacketALine) {
  const LineCase& c = GetParam();
  std::ostringstream errors;
  const TraceData got = readForm(c.text, TraceForm::Lines, errors, {c.base, c.rules});
  EXPECT_EQ(errors.str(), "");
  EXPECT_EQ(got.columns, c.columns);
  std::vector<std::uint32_t> firsts;
  for (const packetHeaderbystamp& p : got.packets) {
    firsts.push_back(p.srcIp);
    // Values a line does not have are 0; a label is not a header value and stays where it
    // was written.
    EXPECT_EQ(p.dstIp, p.srcIp + 1);
    // A line of five values leaves both extra fields at 0, a line of six only the last. With six
    // columns extra1 is left unchecked, as the sixth value is the label.
    if (c.columns < 7) {
      EXPECT_EQ(p.extra2, 0U);
    }
    if (c.columns < 6) {
      EXPECT_EQ(p.extra1, 0U);
    }
  }
  EXPECT_EQ(firsts, c.firstValues);
  EXPECT_EQ(got.labels, c.labels);
}

// The pairs of cases differ in where the base comes from. Six columns without a base turn labels 1
// and 3 into 0 and 2, while a given base of 0 keeps 0 and 2 as they are. Seven columns do the
// reverse. Blank lines make no packet, and "\r\n", a lone "\r" or the end of the text may close a
// packet line.
INSTANTIATE_TEST_SUITE_P(
    Reader, TraceLines,
    testing::Values(
        LineCase{"FiveColumns", "10 11 12 13 14\n20 21 22 23 24\n", {}, 0, 5, {10, 20}, {}},
        LineCase{"LastLineWithoutItsEnd", "10 11 12 13 14\n20 21 22 23 24", {}, 0, 5, {10, 20}, {}},
        LineCase{"LastLineWithoutItsEndSevenColumns", "10 11 1 2 3 4 0\n20 21 1 2 3 4 2", {}, 3,
                 7, {10, 20}, {0, 2}},
        LineCase{"BlankLinesSkipped", "\n \t\n10 11 12 13 14\n\n\r\n20 21 22 23 24\n\n", {}, 0,
                 5, {10, 20}, {}},
        LineCase{"CrlfAndLoneCr", "10 11 1 2 3 1\r\n20 21 1 2 3 2\r30 31 1 2 3 3\r", {}, 3, 6,
                 {10, 20, 30}, {0, 1, 2}},
        // 6 columns count rules from 1 unless told, 7 columns from 0.
        LineCase{"SixColumnsFromOne", "10 11 1 2 3 1\n20 21 1 2 3 3\n", {}, 3, 6, {10, 20}, {0, 2}},
        LineCase{"SixColumnsFromZero", "10 11 1 2 3 0\n20 21 1 2 3 2\n", 0, 3, 6, {10, 20}, {0, 2}},
        LineCase{"SevenColumnsFromZero", "10 11 1 2 3 9 0\n20 21 1 2 3 9 2\n", {}, 3, 7, {10, 20},
                 {0, 2}},
        LineCase{"SevenColumnsFromOne", "10 11 1 2 3 9 1\n20 21 1 2 3 9 3\n", 1, 3, 7, {10, 20},
                 {0, 2}},
        LineCase{"SevenColumnsFromZeroGiven", "10 11 1 2 3 9 0\n20 21 1 2 3 9 2\n", 0, 3, 7,
                 {10, 20}, {0, 2}},
        LineCase{"Empty", "", {}, 3, 0, {}, {}}, LineCase{"OnlyBlankLines", "\n\r\n \r", {}, 3, 0, {}, {}}),
    [](const testing::TestParamInfo<LineCase>& p) { return std::string(p.param.name); });

struct LineRefusal {
  const char* name;
  std::string text;
  std::optional<int> base;
  std::size_t rules;
  // The message without the leading "trace.txt: " and the final line end, which the test adds
  // before it compares the whole text.
  std::string message;
};

void PrintTo(const LineRefusal& c, std::ostream* os) { *os << c.name; }

class TraceLineRefusals : public testing::TestWithParam<LineRefusal> {};

// Compares the message exactly, so changing a word in the reader's messages means changing the
// table too.
TEST_P(TraceLineRefusals, NameTheLineAndTheFault) {
  const LineRefusal& c = GetParam();
  std::ostringstream errors;
  try {
    readForm(c.text, TraceForm::Lines, errors, {c.base, c.rules});
    ADD_FAILURE() << "accepted";
  } catch (const RunFault& e) {
    EXPECT_EQ(std::string(e.what()), "trace.txt: " + c.message + "\n");
  }
}

const std::string kSameNumber = "; every packet line has the same number";

// The first packet line is judged against 5, 6 or 7 values, later ones against the number already
// set; more than 7 has its own message even on a later line. With 3 rules the labels allowed are 0
// to 2 from base 0 and 1 to 3 from base 1, so 3 is refused in the first and taken in the second.
// The message ends by naming the other base, the likely cause.
INSTANTIATE_TEST_SUITE_P(
    Reader, TraceLineRefusals,
    testing::Values(
        LineRefusal{"FourValues", "1 2 3 4\n", {}, 3,
                    "line 1: has 4 values; a packet line has 5, 6 or 7"},
        LineRefusal{"EightValues", "1 2 3 4 5\n1 2 3 4 5 6 0 8\n", {}, 3,
                    "line 2: has more than 7 values; a packet line has 5, 6 or 7"},
        LineRefusal{"FewerValuesThanTheFirstLine", "1 2 3 4 5 1\n\n1 2 3 4 5\n", {}, 3,
                    "line 3: has 5 values, the lines before it 6" + kSameNumber},
        LineRefusal{"MoreValuesThanTheFirstLine", "1 2 3 4 5\n1 2 3 4 5 1\n", {}, 3,
                    "line 2: has 6 values, the lines before it 5" + kSameNumber},
        LineRefusal{"ShortLastLineWithoutItsEnd", "1 2 3 4 5\n1 2 3 4", {}, 3,
                    "line 2: has 4 values, the lines before it 5" + kSameNumber},
        LineRefusal{"LoneCrEndsALine", "1 2 3 4 5\r1 2 3 4 5 6\r", {}, 3,
                    "line 2: has 6 values, the lines before it 5" + kSameNumber},
        // Labels from 0: the rule count itself names no rule.
        LineRefusal{"LabelEqualToTheRuleCountFromZero", "1 2 3 4 5 9 2\n1 2 3 4 5 9 3\n", {}, 3,
                    "line 2: label 3 names no rule: with the first rule numbered 0, the 3 rules "
                    "are 0 to 2; set --label-base 1 if the trace counts rules from 1"},
        LineRefusal{"LabelEqualToTheRuleCountFromZeroGiven", "1 2 3 4 5 3\n", 0, 3,
                    "line 1: label 3 names no rule: with the first rule numbered 0, the 3 rules "
                    "are 0 to 2; set --label-base 1 if the trace counts rules from 1"},
        // A base of 1 holds on 7 columns too.
        LineRefusal{"LabelZeroFromOneOnSevenColumns", "1 2 3 4 5 9 1\n1 2 3 4 5 9 0\n", 1, 3,
                    "line 2: label 0 names no rule: with the first rule numbered 1, the 3 rules "
                    "are 1 to 3; set --label-base 0 if the trace counts rules from 0"},
        LineRefusal{"LabelBeyondTheRulesFromOne", "1 2 3 4 5 4\n", {}, 3,
                    "line 1: label 4 names no rule: with the first rule numbered 1, the 3 rules "
                    "are 1 to 3; set --label-base 0 if the trace counts rules from 0"},
        LineRefusal{"LabelWithoutRules", "1 2 3 4 5 0\n", 0, 0,
                    "line 1: label 0 names no rule: no rules were read"},
        LineRefusal{"BadValueOnACrlfLine", "1 2 3 4 5\r\n\r\n1 2 3 4 -5\r\n", {}, 3,
                    "line 3: bad value \"-5\": not an unsigned decimal number below 4294967296"}),
    [](const testing::TestParamInfo<LineRefusal>& p) { return std::string(p.param.name); });

}  // namespace

namespace {

struct LabelCase {
  const char* name;
  std::string text;
  std::optional<int> given;  // --label-base
  // The base the reader reports having used. It is empty when the lines have no label column, even
  // if a base was given.
  std::optional<int> inEffect;
  std::vector<std::uint32_t> labels;
};

void PrintTo(const LabelCase& c, std::ostream* os) { *os << c.name; }

class TraceLabelBase : public testing::TestWithParam<LabelCase> {};

// Reads with 3 rules and no size given, and checks the reported base together with the labels,
// since a right base that was not subtracted would still give wrong labels.
TEST_P(TraceLabelBase, IsTheBaseInEffect) {
  const LabelCase& c = GetParam();
  std::istringstream in(c.text);
  std::ostringstream errors;
  const TraceData trace = readTraceFile(in, "t", TraceForm::Lines, std::nullopt,
                                        static_cast<std::size_t>(-1), TraceLabels{c.given, 3});
  EXPECT_EQ(trace.labelBase, c.inEffect);
  EXPECT_EQ(trace.labels, c.labels);
}

// Six columns give base 1 and seven give 0 unless the case sets one. For SevenGivenOne the labels
// 1 and 3 less the base 1 are 0 and 2.
INSTANTIATE_TEST_SUITE_P(
    Columns, TraceLabelBase,
    testing::Values(LabelCase{"SixColumns", "1 2 3 4 5 1\n1 2 3 4 5 3\n", {}, 1, {0, 2}},
                    LabelCase{"SevenColumns", "1 2 3 4 5 0 0\n1 2 3 4 5 0 2\n", {}, 0, {0, 2}},
                    LabelCase{"SixGivenZero", "1 2 3 4 5 0\n1 2 3 4 5 2\n", 0, 0, {0, 2}},
                    LabelCase{"SevenGivenOne", "1 2 3 4 5 0 1\n1 2 3 4 5 0 3\n", 1, 1, {0, 2}},
                    LabelCase{"FiveColumns", "1 2 3 4 5\n", {}, {}, {}},
                    LabelCase{"FiveColumnsGivenOne", "1 2 3 4 5\n", 1, {}, {}}),
    [](const testing::TestParamInfo<LabelCase>& param) { return param.param.name; });

// With no rules there is no range to quote, so the message gives that as the reason and leaves out
// the advice on the base. Label 0 is used because it would be valid as soon as there was one rule.
TEST(TraceLabels, WithoutRulesEveryLabelNamesNoRuleAndTheMessageSaysWhy) {
  std::istringstream in("1 2 3 4 5 0 0\n");
  std::ostringstream errors;
  try {
    readTraceFile(in, "t", TraceForm::Lines, std::nullopt, static_cast<std::size_t>(-1),
                  TraceLabels{{}, 0});
    FAIL() << "accepted";
  } catch (const RunFault& e) {
    EXPECT_EQ(std::string(e.what()), "t: line 1: label 0 names no rule: no rules were read\n");
  }
}

// ---- Byte order marks ------------------------------------------------------------------

TEST(TraceByteOrderMark, IsNamedInBothForms) {
  // The literals are split after the mark because a hex escape takes in as many hex digits as
  // follow: "\xBF1" would be one escape, not the byte BF and the digit 1. The second case is a
  // mark with nothing after it, which must be refused too and not pass as an empty trace.
  const struct {
    std::string text;
    std::string mark;
  } cases[] = {{"\xEF\xBB\xBF" "1 2 3 4 5 6 7\n", "a UTF-8 byte order mark (bytes EF BB BF)"},
               {"\xEF\xBB\xBF", "a UTF-8 byte order mark (bytes EF BB BF)"},
               {"\xFF\xFE" "1\x00", "a UTF-16 byte order mark (bytes FF FE)"},
               {"\xFE\xFF\x00" "1", "a UTF-16 byte order mark (bytes FE FF)"}};
  for (const auto& c : cases) {
    for (const TraceForm form : {TraceForm::Tokens, TraceForm::Lines}) {
      std::ostringstream errors;
      try {
        readForm(c.text, form, errors);
        ADD_FAILURE() << "accepted";
      } catch (const RunFault& e) {
        EXPECT_EQ(std::string(e.what()), "trace.txt: line 1: the file starts with " + c.mark +
                                             ", which is not part of the format; save it as "
                                             "plain ASCII text\n");
      }
    }
  }
}

}  // namespace

// ---- Keys without records --------------------------------------------------------------

// A run reads a trace straight into packet keys: the keys the records would give, the same
// labels, warnings and limit, and no record kept.
TEST(TraceKeys, AreTheRecordsKeysWithTheSameChecks) {
  struct Case {
    const char* name;
    TraceForm form;
    std::string text;
    std::size_t maxPackets;
  };
  // A line is 35 bytes with its end, so 12000 of them make 420,000 bytes, more than six chunks of
  // 64 KiB.
  const std::string chunked = lines(12000, "167772161 3232235777 1024 80 6 0 3");
  const Case cases[] = {
      {"tokens, a packet across lines, an incomplete last one", TraceForm::Tokens,
       "1 2 3\n4 5 6 7 8 9 10 11 12 13 14\n15 16", static_cast<std::size_t>(-1)},
      {"lines with flags and labels", TraceForm::Lines, "1 2 3 4 6 0 1\n9 8 7 6 17 0 0\n",
       static_cast<std::size_t>(-1)},
      {"lines with labels alone", TraceForm::Lines, "1 2 3 4 6 2\n9 8 7 6 17 1\n",
       static_cast<std::size_t>(-1)},
      {"lines over several chunks", TraceForm::Lines, chunked, static_cast<std::size_t>(-1)},
      {"more packets than allowed", TraceForm::Lines, "1 2 3 4 6 0 1\n9 8 7 6 17 0 0\n", 1},
      {"a bad token", TraceForm::Tokens, "1 2 3 4 5 6 7\n1 2 x 4 5 6 7\n",
       static_cast<std::size_t>(-1)},
  };
  // Four rules make the labels of the cases valid, the highest being 3 from base 0 in the long
  // text. Without a base given, the six-column labels 2 and 1 become 1 and 0.
  const TraceLabels labels{std::nullopt, 4};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fault text stays empty when its reader succeeds, so comparing the two strings shows both
    // whether the readers agree on refusing and whether they say the same.
    std::string recordsFault, keysFault;
    TraceData records, keysRead;
    std::vector<PacketKeys> keys;
    try {
      std::istringstream in(c.text);
      records = readTraceFile(in, "t", c.form, c.text.size(), c.maxPackets, labels);
    } catch (const RunFault& e) {
      recordsFault = e.what();
    }
    try {
      std::istringstream in(c.text);
      keysRead = readTraceFileKeys(in, "t", c.form, keys, c.text.size(), c.maxPackets, labels);
    } catch (const RunFault& e) {
      keysFault = e.what();
    }
    EXPECT_EQ(keysFault, recordsFault);
    // A refused text has no results to compare. The cases with a limit of 1 and with the bad token
    // "x" end here, once their messages have matched.
    if (!recordsFault.empty()) continue;
    EXPECT_TRUE(keysRead.packets.empty());
    ASSERT_EQ(keys.size(), records.packets.size());
    // Guards the loop below: two empty results would otherwise agree without a single key being
    // compared.
    ASSERT_FALSE(keys.empty());
    for (std::size_t i = 0; i < keys.size(); ++i) {
      // The expected key is made from the record by packetKeys, so the record reader is the
      // measure for the direct one.
      ASSERT_EQ(keys[i], packetKeys(records.packets[i], c.form)) << "packet " << i;
    }
    EXPECT_EQ(keysRead.labels, records.labels);
    EXPECT_EQ(keysRead.labelBase, records.labelBase);
    EXPECT_EQ(keysRead.columns, records.columns);
    // In the first case 16 values make two packets and leave 15 and 16, so both readers must
    // report 2 dropped values.
    EXPECT_EQ(keysRead.droppedValues, records.droppedValues);
  }
}

// The most packets a reader may take: exactly that many are read, one more is refused by its
// line, in both forms and by both readers.
TEST(TraceLimit, TakesExactlyTheMostAllowed) {
  const std::string text = "1 2 3 4 6 0 1\n9 8 7 6 17 0 0\n5 5 5 5 5 0 2\n";
  const TraceLabels labels{std::nullopt, 4};
  for (TraceForm form : {TraceForm::Tokens, TraceForm::Lines}) {
    for (bool keys : {false, true}) {
      SCOPED_TRACE(std::string(form == TraceForm::Lines ? "lines" : "tokens") +
                   (keys ? ", keys" : ", records"));
      // Runs the chosen reader with the given limit and returns how many packets it kept, counted
      // in the keys vector or in the records. A passed limit leaves it as an exception.
      auto read = [&](std::size_t most) {
        std::istringstream in(text);
        std::vector<PacketKeys> kept;
        if (keys) {
          readTraceFileKeys(in, "t", form, kept, text.size(), most, labels);
          return kept.size();
        }
        return readTraceFile(in, "t", form, text.size(), most, labels).packets.size();
      };
      // A limit equal to the number of packets must not be taken as passed; the fault belongs to
      // the packet after it.
      EXPECT_EQ(read(3), 3U);
      try {
        read(2);
        ADD_FAILURE() << "a third packet beyond a limit of 2 was taken";
      } catch (const PacketLimitPassed& e) {
        // The exception carries the limit as a number as well as in a message, so a caller can use
        // it without parsing text.
        EXPECT_EQ(e.limit(), 2U);
        EXPECT_NE(std::string(e.what()).find("t: line 3: more packets than fit"), std::string::npos)
            << e.what();
      }
    }
  }
}
