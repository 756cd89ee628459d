/*
 * Checks how readRules turns the text of a filter rule file into a RuleList, and the exact message
 * with which it refuses a bad one. Texts that should be accepted go through read(), texts that
 * should raise a RunFault go through refusal(), and parameterised suites run one check over a
 * table of named texts. Two forms are covered: a token form, where ten tokens make a rule however
 * they are spread over lines, and a stricter line form with one rule to a line. MadeFile streams
 * input that is megabytes long or endless. The closing suites run both forms over byte order marks
 * and over addresses with bits below their prefix length, whose notes TextWriter turns into a
 * warning.
 */
#include "input/rule_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rules/run_fault.h"
#include "report/output.h"

using namespace skipclass;

namespace {

// The default format is the token form with the protocol read as a plain value and at most 485
// rules. A RunFault is not caught here, so a text that is refused against expectation fails the
// calling test.
RuleList read(const std::string& text, const RuleFormat& format = {}) {
  std::istringstream in(text);
  return readRules(in, "MyFilters.txt", format);
}

// The message of the refusal of `text`.
std::string refusal(const std::string& text, const RuleFormat& format = {},
                    std::string_view fileName = "MyFilters.txt") {
  std::istringstream in(text);
  try {
    // The rules are dropped, since only the exception matters. Other exception types pass through
    // the handler below and fail the test on their own.
    readRules(in, fileName, format);
  } catch (const RunFault& e) {
    return e.what();
  }
  // ADD_FAILURE records the failure and lets the function go on, so the caller then compares its
  // expected message with an empty string. The text is cut to 2000 characters because the rule
  // limit tests pass hundreds of lines.
  ADD_FAILURE() << "accepted:\n" << text.substr(0, 2000);
  return {};
}

// A rule of the given ranges in field order, prefix lengths and file position.
Rule ruleOf(std::array<KeyRange, kFieldCount> ranges, std::int32_t srcLen, std::int32_t dstLen,
            std::size_t position = 0) {
  // The prefix lengths are stored as given and not checked against the ranges, so a caller has to
  // keep the two in step: a /24 address goes with a range of 256 keys.
  Rule r;
  r.field = ranges;
  r.srcPrefixLen = srcLen;
  r.dstPrefixLen = dstLen;
  r.filePosition = position;
  return r;
}

// Two rules of the format; the second uses another separator and another tenth token.
const std::string kRuleA = "@10.1.0.0/16 192.168.1.0/24 0 : 65535 80 : 80 0x06/0xFF 0x0000/0x0000";
// Besides the separator, this rule has no "@" before its source and one before its destination.
// The token form takes all of that, while the line form refuses each of these points, so this text
// cannot be reused in the line form tests.
const std::string kRuleB = "1.2.3.4/8 @0.0.0.0/0 1024 - 2048 0 : 65535 0x11/0xff x";

// Splits the rule at white space and puts `separator` between the tokens, with none before the
// first or after the last. A caller that joins two rules has to add the white space between them
// itself, or the tenth token of one would merge with the first of the next.
std::string joined(const std::string& rule, const std::string& separator) {
  std::istringstream in(rule);
  std::string out, token;
  while (in >> token) out += (out.empty() ? "" : separator) + token;
  return out;
}

// ---- The token form ------------------------------------------------------------------

TEST(ReadRules, WorkedExampleGivesOneRecordOfFiveRanges) {
  const RuleList got = read(kRuleA + "\n");
  ASSERT_EQ(got.size(), 1U);
  EXPECT_EQ(got[0], ruleOf({KeyRange{167837696, 167903231}, KeyRange{3232235776U, 3232236031U},
                            KeyRange{0, 65535}, KeyRange{80, 80}, KeyRange{6, 6}},
                           16, 24, 0));
}

struct LayoutCase {
  const char* name;
  std::string text;
};

// GoogleTest finds this overload through the namespace of its argument, so it has to stay in the
// same namespace as the struct. Without it a failing case would be printed as a dump of the bytes
// of the struct instead of its name. The other PrintTo overloads below serve the same purpose.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class RuleFileLayout : public testing::TestWithParam<LayoutCase> {};

// Only the sequence of tokens matters: every layout reads as one rule per line.
TEST_P(RuleFileLayout, ReadsTheSameRules) {
  const RuleList expected = read(kRuleA + "\n" + kRuleB + "\n");
  // The expected rules come from the reader itself, so this check is what keeps the comparison
  // from passing when both sides are empty.
  ASSERT_EQ(expected.size(), 2U);
  EXPECT_EQ(read(GetParam().text), expected);
}

// The carriage return is tested alone and before a line feed, and the last case parts the two
// rules by a vertical tab and a form feed only. The names returned by the lambda become part of
// the test names, so they must be unique and made of letters and digits.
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

TEST(ReadRules, FileWithoutRulesGivesNoRules) {
  for (const std::string text : {"", "\n", "  \r\n\t\n  "}) EXPECT_TRUE(read(text).empty());
}

// A port token counts up to its first character that is not a digit, after an optional sign: "+1"
// is 1, "80abc" is 80 and "007" is 7. "-1" is stored as an unsigned 32-bit key, 2^32 - 1 =
// 4294967295. That leaves a range whose low end is above its high end, which the token form
// accepts.
TEST(ReadRules, PortsReadTheirLeadingDecimalNumberAsUnsignedKeys) {
  const RuleList got = read("1.2.3.4/8 5.6.7.8/8 +1 : 80abc -1 : 007 0x06/0xFF x\n");
  ASSERT_EQ(got.size(), 1U);
  EXPECT_EQ(got[0].range(Field::SrcPort), (KeyRange{1, 80}));
  EXPECT_EQ(got[0].range(Field::DstPort), (KeyRange{4294967295U, 7}));
}

// Only the end of the file can stand in for a tenth token. Anywhere else the first token of the
// next rule would be taken for it, as the case ShortLineShiftsTheNextRule shows.
TEST(ReadRules, LastRuleWithoutItsTenthTokenIsRead) {
  const RuleList got = read(kRuleB + "\n1.2.3.4/8 @0.0.0.0/0 0 : 1 2 : 3 0x2F/0xFF\n");
  ASSERT_EQ(got.size(), 2U);
  EXPECT_EQ(got[1].range(Field::Protocol), (KeyRange{47, 47}));
}

// Ordering is the caller's (sortRules): the reader keeps the file's order.
TEST(ReadRules, KeepsFileOrderAndNumbersThePositions) {
  // The second rule has protocol 0x11/0x00: with the value reading it still gives 17, although its
  // mask covers no bit. The rules are deliberately out of address order, so a reader that sorted
  // them would fail here.
  const RuleList got = read(kRuleB + "\n" + "10.0.0.1/32 10.0.0.2/32 1 : 1 2 : 2 0x11/0x00 x\n" +
                            kRuleA + "\n" + "1.2.3.4/8 @0.0.0.0/0 3 : 3 0 : 0 0x00/0x00 x\n");
  ASSERT_EQ(got.size(), 4U);
  for (std::size_t j = 0; j < got.size(); ++j) EXPECT_EQ(got[j].filePosition, j);
  EXPECT_EQ(got[0].range(Field::SrcPort), (KeyRange{1024, 2048}));
  EXPECT_EQ(got[1], ruleOf({KeyRange{167772161U, 167772161U}, KeyRange{167772162U, 167772162U},
                            KeyRange{1, 1}, KeyRange{2, 2}, KeyRange{17, 17}},
                           32, 32, 1));
  EXPECT_EQ(got[2].srcPrefixLen, 16);
  EXPECT_EQ(got[2].dstPrefixLen, 24);
  EXPECT_EQ(got[3].range(Field::DstIp), (KeyRange{0, 4294967295U}));
  EXPECT_EQ(got[3].range(Field::Protocol), (KeyRange{0, 0}));
}

// With the mask reading 0x11/0xff fixes all eight bits and gives 17 alone, while 0x00/0x00 fixes
// none and gives 0 to 255. The same 0x00/0x00 gives only 0 with the value reading in the test
// above.
TEST(ReadRules, TokenFormWithTheMaskReading) {
  const RuleList got = read(kRuleB + "\n1.2.3.4/8 5.6.7.8/8 0 : 1 2 : 3 0x00/0x00 x\n",
                            {RuleFileForm::Tokens, ProtocolReading::Mask, MaxRules});
  ASSERT_EQ(got.size(), 2U);
  EXPECT_EQ(got[0].range(Field::Protocol), (KeyRange{17, 17}));
  EXPECT_EQ(got[1].range(Field::Protocol), (KeyRange{0, 255}));
}

// Gives `count` copies of kRuleB, one to a line, after `head`. A head of n line ends moves rule k
// to line n + k, which is how the limit tests get their line numbers.
std::string rules(int count, const std::string& head = "") {
  std::string text = head;
  for (int i = 0; i < count; ++i) text += kRuleB + "\n";
  return text;
}

TEST(ReadRules, AcceptsMaxRules) {
  EXPECT_EQ(read(rules(MaxRules)).size(), static_cast<std::size_t>(MaxRules));
}

TEST(ReadRules, RefusesMoreThanMaxRulesAsSoonAsTheNextRuleStarts) {
  const std::string message =
      "MyFilters.txt: more than 485 rules (rule 486 starts on line 490); at most 485 rules can "
      "be indexed\n";
  EXPECT_EQ(refusal(rules(MaxRules + 1, "\n\n\n\n")), message);
  // The 486th rule is refused before any of its tokens is read, even a broken one.
  EXPECT_EQ(refusal(rules(MaxRules, "\n\n\n\n") + "junk"), message);
}

TEST(ReadRules, TakesTheLimitOfTheFormat) {
  const RuleFormat three{RuleFileForm::Tokens, ProtocolReading::Value, 3};
  EXPECT_EQ(read(rules(3), three).size(), 3U);
  EXPECT_EQ(refusal(rules(4, "\n"), three),
            "MyFilters.txt: more than 3 rules (rule 4 starts on line 5); at most 3 rules can be "
            "indexed\n");
  EXPECT_EQ(read(rules(600), {RuleFileForm::Tokens, ProtocolReading::Value, 600}).size(), 600U);
}

// `message` is the whole text of the exception, including its final line end, and is compared for
// equality. Any change of wording in the reader therefore has to be made here too.
struct RefusalCase {
  const char* name;
  std::string text;
  std::string message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class RuleRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(RuleRefusal, NamesRuleLineTokenAndFault) {
  EXPECT_EQ(refusal(GetParam().text), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RuleRefusal,
    testing::Values(
        RefusalCase{"LoneCrThenATokenEndingItsLine",
                    "1.2.3.4/8 5.6.7.8/8 0 : 1 2 : 3 0x06/0xFF\rx\nbad",
                    "MyFilters.txt: rule 2 (line 3): source address \"bad\": octet 1 is not a "
                    "decimal number\n"},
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
        // Refused once it passes 19 characters; what was read of it is quoted.
        RefusalCase{
            "LongAddressToken", "1.2.3.4/8 " + std::string(200, '9') + " 0 : 1 2 : 3 0x06/0xFF x",
            "MyFilters.txt: rule 1 (line 1): destination address \"" + std::string(20, '9') +
                "...\": is longer than 19 characters; an address token has at most 19\n"},
        RefusalCase{"AddressTokenOf20Characters",
                    "@255.255.255.255/320 1.2.3.4/8 0 : 1 2 : 3 0x06/0xFF x",
                    "MyFilters.txt: rule 1 (line 1): source address \"@255.255.255.255/320...\": "
                    "is longer than 19 characters; an address token has at most 19\n"},
        RefusalCase{"LongPortTokenQuotedShort",
                    "1.2.3.4/8 5.6.7.8/8 0 : 1 " + std::string(100, 'p') + " : 3 0x06/0xFF x",
                    "MyFilters.txt: rule 1 (line 1): destination port low \"" +
                        std::string(40, 'p') + "...\": does not start with a decimal number\n"},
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
  EXPECT_EQ(refusal("1.2.3.4/8", {}, "rules/Other.txt"),
            "rules/Other.txt: rule 1 (line 1): file ends inside the rule: destination address "
            "is missing\n");
}

// ---- Streamed input ------------------------------------------------------------------

// A rule file made on the fly: `head`, then `fill` repeated `count` times (forever when
// count is 0), then `tail`. Counts the bytes it hands out.
class MadeFile : public std::streambuf {
 public:
  // The strings are moved into the object because the stream reads straight out of them, so they
  // have to live as long as the buffer does. With a count of 0 the fill never ends and `tail` is
  // never reached.
  MadeFile(std::string head, char fill, std::size_t count, std::string tail)
      : head_(std::move(head)), fill_(fill), count_(count), tail_(std::move(tail)) {}
  // Counts bytes when they are put before the stream, not when they are consumed, so it grows by
  // up to a whole chunk of 65536 at a time and can run ahead of what the reader has taken.
  std::size_t handedOut() const { return handedOut_; }

 protected:
  // Called by the stream when its get area is used up. It moves through head, fill and tail in
  // that order and returns the next character without consuming it, as the streambuf contract
  // asks.
  int_type underflow() override {
    if (gptr() != egptr()) return traits_type::to_int_type(*gptr());
    if (!headDone_) {
      // Set before serve() runs, because serve() calls back into underflow() when the head is
      // empty. Set afterwards, an empty head would recurse without end. The same holds for
      // tailDone_.
      headDone_ = true;
      return serve(head_);
    }
    if (count_ == 0 || filled_ < count_) {
      std::size_t n = chunk_.size();
      // Shortens the last piece so that exactly `count_` fill characters are served. An endless
      // fill has no remainder to work out and always serves whole chunks.
      if (count_ != 0) n = std::min(n, count_ - filled_);
      filled_ += n;
      // The chunk is filled in place again for each piece. That is possible because the stream has
      // used up the previous piece by the time underflow() gets this far.
      std::fill_n(chunk_.begin(), n, fill_);
      return serve(std::string_view(chunk_.data(), n));
    }
    if (!tailDone_) {
      tailDone_ = true;
      return serve(tail_);
    }
    return traits_type::eof();
  }

 private:
  int_type serve(std::string_view text) {
    // An empty part has no first character to return, so the next part is tried at once. The
    // recursion ends at a part with text or at eof, since each part has been marked as done or
    // counted before this call.
    if (text.empty()) return underflow();
    // setg takes pointers to non-const characters, although the get area is only read from here.
    // The cast leaves the text unchanged.
    char* p = const_cast<char*>(text.data());
    setg(p, p, p + text.size());
    handedOut_ += text.size();
    return traits_type::to_int_type(*p);
  }

  std::string head_;
  char fill_;
  std::size_t count_;
  std::string tail_;
  std::array<char, 1 << 16> chunk_{};
  bool headDone_ = false;
  bool tailDone_ = false;
  std::size_t filled_ = 0;
  std::size_t handedOut_ = 0;
};

// One mebibyte, 1048576 bytes, used as a factor for the fill counts: 4 * kMegabytes is served as
// 64 chunks.
constexpr std::size_t kMegabytes = std::size_t{1} << 20;

// The stream borrows the buffer and does not own it, so the caller can still ask handedOut()
// afterwards. Reading uses the file up: a MadeFile serves one call only.
RuleList readMade(MadeFile& file) {
  std::istream in(&file);
  return readRules(in, "MyFilters.txt", {});
}

std::string refusalOfMade(MadeFile& file) {
  std::istream in(&file);
  try {
    readRules(in, "MyFilters.txt", {});
  } catch (const RunFault& e) {
    return e.what();
  }
  ADD_FAILURE() << "accepted";
  return {};
}

TEST(ReadRulesStreamed, MegabytesOfWhiteSpaceBeforeARule) {
  MadeFile blanks("", ' ', 6 * kMegabytes, "\n" + kRuleA + "\n");
  const RuleList got = readMade(blanks);
  ASSERT_EQ(got.size(), 1U);
  EXPECT_EQ(got[0], read(kRuleA)[0]);
  // Lines are counted across every chunk of the file.
  MadeFile lines("", '\n', 3 * kMegabytes, "1.2.3.4/8");
  EXPECT_EQ(refusalOfMade(lines), "MyFilters.txt: rule 1 (line " +
                                      std::to_string(3 * kMegabytes + 1) +
                                      "): file ends inside the rule: destination address is "
                                      "missing\n");
}

// An address token is given up on after its 19th character: an endless one is refused at
// once, long before the reader has taken much of the file.
TEST(ReadRulesStreamed, EndlessAddressTokenIsRefusedEarly) {
  const std::string message = "is longer than 19 characters; an address token has at most 19\n";
  MadeFile source("", 'A', 0, "");
  EXPECT_EQ(refusalOfMade(source), "MyFilters.txt: rule 1 (line 1): source address \"" +
                                       std::string(20, 'A') + "...\": " + message);
  // The bound is loose on purpose: the file hands out chunks of 65536 bytes, so one megabyte
  // leaves room for 16 of them. A reader that collected the whole token first would never come
  // back from this input.
  EXPECT_LE(source.handedOut(), kMegabytes);
  MadeFile destination(kRuleA + "\n\n1.2.3.4/8 ", '9', 0, "");
  EXPECT_EQ(refusalOfMade(destination), "MyFilters.txt: rule 2 (line 3): destination address \"" +
                                            std::string(20, '9') + "...\": " + message);
  EXPECT_LE(destination.handedOut(), kMegabytes);
}

// Port, protocol and tenth tokens have no length limit: a token of megabytes is read
// through as it streams by, and only what its check needs counts.
TEST(ReadRulesStreamed, MegabyteTokensOfTheOtherKindsAreRead) {
  // The fill lands inside the port, which becomes four million zeros followed by 80. Leading zeros
  // add nothing to the value, so the port is still 80 and must not be taken for an overflow
  // because of its length.
  MadeFile port("1.2.3.4/8 5.6.7.8/8 ", '0', 4 * kMegabytes, "80 : 90 1 : 2 0x06/0xFF x");
  RuleList got = readMade(port);
  ASSERT_EQ(got.size(), 1U);
  EXPECT_EQ(got[0].range(Field::SrcPort), (KeyRange{80, 90}));

  // Here the number comes first and the long part is the text after it, which is skipped without
  // changing the value 80.
  MadeFile portTail("1.2.3.4/8 5.6.7.8/8 80", 'x', 4 * kMegabytes, " : 90 1 : 2 0x06/0xFF x");
  got = readMade(portTail);
  ASSERT_EQ(got.size(), 1U);
  EXPECT_EQ(got[0].range(Field::SrcPort), (KeyRange{80, 90}));

  // The token starts with "0x2f" and goes on with F. Only the digits at positions 2 and 3 count,
  // so the protocol is 0x2f = 47. The rule after it shows that the reader found the end of the
  // token.
  MadeFile protocol("1.2.3.4/8 5.6.7.8/8 0 : 1 2 : 3 0x2f", 'F', 4 * kMegabytes, " x\n" + kRuleB);
  got = readMade(protocol);
  ASSERT_EQ(got.size(), 2U);
  EXPECT_EQ(got[0].range(Field::Protocol), (KeyRange{47, 47}));

  // The fill is the tenth token of the first rule, whose content is not used. The second rule must
  // then come out whole and at position 1.
  MadeFile tenth("1.2.3.4/8 @0.0.0.0/0 1024 - 2048 0 : 65535 0x11/0xff ", 'z', 4 * kMegabytes,
                 " " + kRuleA);
  got = readMade(tenth);
  ASSERT_EQ(got.size(), 2U);
  EXPECT_EQ(got[1], ruleOf(read(kRuleA)[0].field, 16, 24, 1));
}

// Millions of digits would overflow any integer type, so the fault has to be noticed while the
// digits stream by and must not be lost to wrapping. Only the first 40 digits are kept for the
// message.
TEST(ReadRulesStreamed, MegabytePortOverflowIsRefused) {
  MadeFile port("1.2.3.4/8 5.6.7.8/8 ", '7', 4 * kMegabytes, " : 90 1 : 2 0x06/0xFF x");
  EXPECT_EQ(refusalOfMade(port), "MyFilters.txt: rule 1 (line 1): source port low \"" +
                                     std::string(40, '7') +
                                     "...\": is outside the signed 32-bit range\n");
}

// ---- The line form (ClassBench) -----------------------------------------------------------

const RuleFormat kLines{RuleFileForm::Lines, ProtocolReading::Value, MaxRules};
// Differs from kLines in the protocol alone: the mask selects a range of protocols instead of
// being left aside.
const RuleFormat kLinesMask{RuleFileForm::Lines, ProtocolReading::Mask, MaxRules};

const std::string kLineA =
    "@10.1.0.0/16\t192.168.1.0/24\t0 : 65535\t80 : 80\t0x06/0xFF\t0x0000/0x0000";
const std::string kLineB = "@1.2.3.4/8 0.0.0.0/0 1024 : 2048 0 : 65535 0x11/0xFF";
// Field order: source address, destination address, source ports, destination ports, protocol. The
// prefix lengths are not part of the array and are given to ruleOf separately.
const std::array<KeyRange, kFieldCount> kRangesA = {
    KeyRange{167837696, 167903231}, KeyRange{3232235776U, 3232236031U}, KeyRange{0, 65535},
    KeyRange{80, 80}, KeyRange{6, 6}};
const std::array<KeyRange, kFieldCount> kRangesB = {KeyRange{16777216, 33554431},
                                                    KeyRange{0, 4294967295U}, KeyRange{1024, 2048},
                                                    KeyRange{0, 65535}, KeyRange{17, 17}};

struct LineLayoutCase {
  const char* name;
  std::string text;
};

void PrintTo(const LineLayoutCase& c, std::ostream* os) { *os << c.name; }

class RuleLineLayout : public testing::TestWithParam<LineLayoutCase> {};

// Ten tokens with tabs (rule A), nine with spaces (rule B): every layout gives both rules,
// numbered by rule and not by line.
TEST_P(RuleLineLayout, ReadsOneRuleALine) {
  EXPECT_EQ(read(GetParam().text, kLines),
            (RuleList{ruleOf(kRangesA, 16, 24, 0), ruleOf(kRangesB, 8, 0, 1)}));
}

// Line ends matter here, unlike in the token form: a line feed, a carriage return or the pair of
// them ends a rule. Tabs, vertical tabs and form feeds are blanks within a line, and a line
// holding nothing but blanks gives no rule and takes no position.
INSTANTIATE_TEST_SUITE_P(
    Layouts, RuleLineLayout,
    testing::Values(LineLayoutCase{"Plain", kLineA + "\n" + kLineB + "\n"},
                    LineLayoutCase{"NoFinalLineEnd", kLineA + "\n" + kLineB},
                    LineLayoutCase{"Crlf", kLineA + "\r\n" + kLineB + "\r\n"},
                    LineLayoutCase{"LoneCr", kLineA + "\r" + kLineB + "\r"},
                    LineLayoutCase{"BlankLinesSkipped",
                                   "\n\r\n \t \n" + kLineA + "\n\n\n" + kLineB + "\n \n\n"},
                    LineLayoutCase{"LeadingAndTrailingBlanks",
                                   "  \t" + kLineA + " \t\n\t " + kLineB + "\v\f\n"}),
    [](const testing::TestParamInfo<LineLayoutCase>& param) { return param.param.name; });

TEST(ReadRuleLines, FileWithoutRulesGivesNoRules) {
  for (const std::string text : {"", "\n", "  \r\n\t\n  "}) EXPECT_TRUE(read(text, kLines).empty());
}

struct MaskLineCase {
  const char* protocol;
  ProtocolReading reading;
  KeyRange range;
};

void PrintTo(const MaskLineCase& c, std::ostream* os) { *os << c.protocol; }

class RuleLineProtocol : public testing::TestWithParam<MaskLineCase> {};

TEST_P(RuleLineProtocol, TakesTheRangeOfItsReading) {
  const MaskLineCase& c = GetParam();
  const RuleList got = read(
      "@1.2.3.4/8 0.0.0.0/0 0 : 65535 0 : 65535 " + std::string(c.protocol) + " 0x0000/0x0000\n",
      {RuleFileForm::Lines, c.reading, MaxRules});
  ASSERT_EQ(got.size(), 1U);
  EXPECT_EQ(got[0].range(Field::Protocol), c.range);
}

// For 0x11/0xF0 the mask reading keeps the upper four bits and leaves the lower four free: 0x11 &
// 0xF0 = 16 up to 16 + 15 = 31. The value reading gives 17 alone. The protocol texts could not
// serve as test names, as they contain "/" and two of them repeat, so these cases go by their
// index.
INSTANTIATE_TEST_SUITE_P(Protocols, RuleLineProtocol,
                         testing::Values(MaskLineCase{"0x06/0xFF", ProtocolReading::Mask, {6, 6}},
                                         MaskLineCase{"0x00/0x00", ProtocolReading::Mask, {0, 255}},
                                         MaskLineCase{"0x11/0xF0", ProtocolReading::Mask, {16, 31}},
                                         MaskLineCase{"0x00/0x00", ProtocolReading::Value, {0, 0}},
                                         MaskLineCase{
                                             "0x11/0xF0", ProtocolReading::Value, {17, 17}}));

TEST(ReadRuleLines, PortsAtTheirLimitsAndALineOf1024Bytes) {
  const std::string line = "@1.2.3.4/8 0.0.0.0/0 0 : 0 65535 : 65535 0x06/0xFF";
  // Filled with blanks to exactly 1024 bytes, the longest line that is accepted. The line end
  // after the first copy does not count towards the limit, and the second copy shows that the end
  // of the file serves as well.
  const std::string padded = line + std::string(1024 - line.size(), ' ');
  const RuleList got = read(padded + "\n" + padded, kLines);
  ASSERT_EQ(got.size(), 2U);
  EXPECT_EQ(got[0].range(Field::SrcPort), (KeyRange{0, 0}));
  EXPECT_EQ(got[0].range(Field::DstPort), (KeyRange{65535, 65535}));
}

// The format is part of the case because a few refusals belong to the mask reading only.
struct BadLineCase {
  const char* name;
  std::string text;
  RuleFormat format;
  std::string message;
};

void PrintTo(const BadLineCase& c, std::ostream* os) { *os << c.name; }

class RuleLineRefusal : public testing::TestWithParam<BadLineCase> {};

TEST_P(RuleLineRefusal, NamesLineTokenAndFault) {
  EXPECT_EQ(refusal(GetParam().text, GetParam().format), GetParam().message);
}

// Starts with " tokens" so that a case can put its count before it. The last test of this form
// cuts those 7 characters off to build the singular, so a new beginning here means a new offset
// there.
const std::string kTokenCount =
    " tokens; a rule line has 9 or 10 (source, destination, source ports lo : hi, destination "
    "ports lo : hi, protocol, optional flags)\n";
const std::string kNotLeadingOnes = " is not a run of leading ones (0x00, 0x80, 0xC0, ... 0xFF)\n";

// This form is stricter than the token form: ports must be plain digits from 0 to 65535 with low
// not above high, and the separator must be ":". A number too long for any integer, as in
// HugePort, is still reported as above 65535. Messages name the line but no rule number. The line
// is already read in full, so LongAddress quotes all 20 characters without "...". Mask 0x0F is
// 00001111 in binary, with its ones at the wrong end for a prefix.
INSTANTIATE_TEST_SUITE_P(
    Refusals, RuleLineRefusal,
    testing::Values(
        BadLineCase{"EightTokens", kLineA + "\n\n@1.2.3.4/8 0.0.0.0/0 0 : 1 2 : 3", kLines,
                    "MyFilters.txt: line 3: has 8" + kTokenCount},
        BadLineCase{"ElevenTokens", kLineA + " extra\n", kLines,
                    "MyFilters.txt: line 1: has 11" + kTokenCount},
        // A rule does not run over lines, as it may in the token form.
        BadLineCase{"RuleOverTwoLines", "@1.2.3.4/8 0.0.0.0/0 0 : 1\n2 : 3 0x06/0xFF\n", kLines,
                    "MyFilters.txt: line 1: has 5" + kTokenCount},
        BadLineCase{"NoAtSign", "1.2.3.4/8 0.0.0.0/0 0 : 1 2 : 3 0x06/0xFF", kLines,
                    "MyFilters.txt: line 1: source address \"1.2.3.4/8\": a rule line starts "
                    "with \"@\"\n"},
        BadLineCase{"AtSignOnTheDestination", kLineB + "\n@1.2.3.4/8 @0.0.0.0/0 0 : 1 2 : 3 0x06/0xFF",
                    kLines,
                    "MyFilters.txt: line 2: destination address \"@0.0.0.0/0\": \"@\" stands "
                    "only before the source address\n"},
        BadLineCase{"BadDestinationAddress", "@1.2.3.4/8 1.2.3/8 0 : 1 2 : 3 0x06/0xFF", kLines,
                    "MyFilters.txt: line 1: destination address \"1.2.3/8\": has 3 octets; an "
                    "address has four, joined by \".\"\n"},
        BadLineCase{"LongAddress", "@1.2.3.4/8 00000000001.2.3.4/16 0 : 1 2 : 3 0x06/0xFF", kLines,
                    "MyFilters.txt: line 1: destination address \"00000000001.2.3.4/16\": is "
                    "longer than 19 characters; an address token has at most 19\n"},
        BadLineCase{"SeparatorNotColon", kLineB + "\r\n@1.2.3.4/8 0.0.0.0/0 0 - 1 2 : 3 0x06/0xFF",
                    kLines,
                    "MyFilters.txt: line 2: source port separator \"-\": the two ports of a "
                    "range are joined by \":\"\n"},
        BadLineCase{"DestinationSeparatorNotColon", "@1.2.3.4/8 0.0.0.0/0 0 : 1 2 :: 3 0x06/0xFF",
                    kLines,
                    "MyFilters.txt: line 1: destination port separator \"::\": the two ports of "
                    "a range are joined by \":\"\n"},
        BadLineCase{"PortAbove65535", "@1.2.3.4/8 0.0.0.0/0 0 : 65536 2 : 3 0x06/0xFF", kLines,
                    "MyFilters.txt: line 1: source port high \"65536\": is above 65535\n"},
        BadLineCase{"HugePort", "@1.2.3.4/8 0.0.0.0/0 0 : 1 99999999999999999999 : 3 0x06/0xFF",
                    kLines,
                    "MyFilters.txt: line 1: destination port low \"99999999999999999999\": is "
                    "above 65535\n"},
        BadLineCase{"PortNotANumber", "@1.2.3.4/8 0.0.0.0/0 0 : 1 8o : 90 0x06/0xFF", kLines,
                    "MyFilters.txt: line 1: destination port low \"8o\": is not a decimal "
                    "number\n"},
        BadLineCase{"SignedPort", "@1.2.3.4/8 0.0.0.0/0 +0 : 1 2 : 3 0x06/0xFF", kLines,
                    "MyFilters.txt: line 1: source port low \"+0\": is not a decimal number\n"},
        BadLineCase{"LowAboveHigh", "@1.2.3.4/8 0.0.0.0/0 0 : 1 80 : 79 0x06/0xFF", kLines,
                    "MyFilters.txt: line 1: destination port high \"79\": is below the low end "
                    "80\n"},
        BadLineCase{"LineOver1024Bytes",
                    kLineA + "\n" + kLineB + std::string(1025 - kLineB.size(), ' ') + "\n", kLines,
                    "MyFilters.txt: line 2: longer than 1024 bytes; a rule line is far "
                    "shorter\n"},
        BadLineCase{"ValueReadingProtocol", "@1.2.3.4/8 0.0.0.0/0 0 : 1 2 : 3 0x6", kLines,
                    "MyFilters.txt: line 1: protocol \"0x6\": is 3 characters long; the two "
                    "value digits stand at positions 2 and 3, as in \"0x06/0xFF\"\n"},
        BadLineCase{"MaskReadingNotValueAndMask", "@1.2.3.4/8 0.0.0.0/0 0 : 1 2 : 3 0x06",
                    kLinesMask,
                    "MyFilters.txt: line 1: protocol \"0x06\": is not a protocol value and mask "
                    "of the form 0xV/0xM, as in \"0x06/0xFF\"\n"},
        BadLineCase{"MaskReadingNotHex", "@1.2.3.4/8 0.0.0.0/0 0 : 1 2 : 3 0x06/FF", kLinesMask,
                    "MyFilters.txt: line 1: protocol \"0x06/FF\": is not a protocol value and "
                    "mask of the form 0xV/0xM, as in \"0x06/0xFF\"\n"},
        BadLineCase{"MaskNotLeadingOnes", "\n\n@1.2.3.4/8 0.0.0.0/0 0 : 1 2 : 3 0x06/0x0F",
                    kLinesMask,
                    "MyFilters.txt: line 3: protocol \"0x06/0x0F\": mask 0x0F" + kNotLeadingOnes}),
    [](const testing::TestParamInfo<BadLineCase>& param) { return param.param.name; });

TEST(ReadRuleLines, TakesTheLimitOfTheFormat) {
  const RuleFormat two{RuleFileForm::Lines, ProtocolReading::Value, 2};
  EXPECT_EQ(read(kLineA + "\n" + kLineB + "\n", two).size(), 2U);
  EXPECT_EQ(refusal(kLineA + "\n\n" + kLineB + "\n" + kLineA + "\n", two),
            "MyFilters.txt: line 4: more than 2 rules\n");
  // Blank lines after the last rule allowed are not rules.
  EXPECT_EQ(read(kLineA + "\n" + kLineB + "\n\n \n", two).size(), 2U);
  std::string many;
  for (int i = 0; i < MaxRules + 1; ++i) many += kLineB + "\n";
  EXPECT_EQ(refusal(many, kLines), "MyFilters.txt: line 486: more than 485 rules\n");
}

TEST(ReadRuleLines, NamesTheGivenFile) {
  std::istringstream in("@1.2.3.4/8\n");
  try {
    readRules(in, "acl1.rules", kLines);
    ADD_FAILURE() << "accepted";
  } catch (const RunFault& e) {
    // A single token makes the message use the singular. substr(7) drops " tokens" from the shared
    // ending and leaves the part from the semicolon on.
    EXPECT_EQ(std::string(e.what()), "acl1.rules: line 1: has 1 token" + kTokenCount.substr(7));
  }
}

// ---- Both forms ----------------------------------------------------------------------

struct MarkCase {
  const char* name;
  std::string text;
  std::string mark;  // as the message names it; empty: a refusal that is not about a mark
};

void PrintTo(const MarkCase& c, std::ostream* os) { *os << c.name; }

class ByteOrderMark : public testing::TestWithParam<MarkCase> {};

// An editor's byte order mark is named as such, in both forms, whatever follows it.
TEST_P(ByteOrderMark, IsNamedInBothForms) {
  const MarkCase& c = GetParam();
  for (const RuleFormat& format : {RuleFormat{}, kLines}) {
    const std::string message = refusal(c.text, format, "acl1.rules");
    // An empty mark does not mean that the text is accepted: refusal() still records a failure if
    // no RunFault comes. Only the wording is left open, because the two forms fault such a text in
    // different ways.
    if (c.mark.empty()) {
      EXPECT_EQ(message.find("byte order mark"), std::string::npos) << message;
    } else {
      // Both forms give the same message, with the line alone and no rule number, although other
      // refusals in the token form name the rule as well.
      EXPECT_EQ(message, "acl1.rules: line 1: the file starts with " + c.mark +
                             ", which is not part of the format; save it as plain ASCII text\n");
    }
  }
}

const std::string kUtf8Mark = "a UTF-8 byte order mark (bytes EF BB BF)";

INSTANTIATE_TEST_SUITE_P(
    Marks, ByteOrderMark,
    testing::Values(MarkCase{"Utf8BeforeARule", "\xEF\xBB\xBF" + kLineA + "\n", kUtf8Mark},
                    MarkCase{"Utf8OnALineOfItsOwn", "\xEF\xBB\xBF\r\n" + kLineA + "\n", kUtf8Mark},
                    MarkCase{"Utf8Alone", "\xEF\xBB\xBF", kUtf8Mark},
                    MarkCase{"Utf16LittleEndian", "\xFF\xFE@\x001\x00", 
                             "a UTF-16 byte order mark (bytes FF FE)"},
                    MarkCase{"Utf16BigEndian", "\xFE\xFF\x00@\x001",
                             "a UTF-16 byte order mark (bytes FE FF)"},
                    // The same bytes later in the file, or only part of them, are no mark.
                    MarkCase{"Utf8OnTheSecondLine", kLineA + "\n\xEF\xBB\xBF" + kLineB + "\n", ""},
                    MarkCase{"TwoBytesOfTheUtf8Mark", "\xEF\xBB" + kLineA + "\n", ""}),
    [](const testing::TestParamInfo<MarkCase>& param) { return param.param.name; });

// ---- Addresses with bits below the prefix length --------------------------------------

std::string warningsOf(const std::string& text, const RuleFormat& format, RuleList* rules = nullptr) {
  std::istringstream in(text);
  std::ostringstream warnings;
  HostBitTokens notes;
  RuleList got = readRules(in, "acl1.rules", format, &notes);
  TextWriter().hostBitTokens(warnings, "acl1.rules", notes);
  if (rules != nullptr) *rules = got;
  return warnings.str();
}

struct HostBitsCase {
  const char* name;
  std::string text;
  std::string warning;
};

void PrintTo(const HostBitsCase& c, std::ostream* os) { *os << c.name; }

class HostBits : public testing::TestWithParam<HostBitsCase> {};

TEST_P(HostBits, AreReadAsThePrefixAndCountedInOneWarning) {
  const HostBitsCase& c = GetParam();
  RuleList got;
  EXPECT_EQ(warningsOf(c.text, kLines, &got), c.warning);
  // Read as the prefix: the same rules as the file with the bits cleared.
  std::string cleared = c.text;
  // The pairs are searched for without the "@", so a leading one stays in place. A new case with
  // bits below its prefix length needs its address listed here, or the cleared text would still
  // draw a warning and fail the check below.
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"10.1.2.3/16", "10.1.0.0/16"},
                                 {"192.168.1.77/24", "192.168.1.0/24"},
                                 {"255.255.255.255/0", "0.0.0.0/0"},
                                 {"1.2.3.5/31", "1.2.3.4/31"}}) {
    // Replaces each occurrence in turn. The loop ends because no replacement contains the text
    // that is searched for.
    for (std::size_t at; (at = cleared.find(from)) != std::string::npos;) {
      cleared.replace(at, from.size(), to);
    }
  }
  EXPECT_EQ(got, read(cleared, kLines));
  EXPECT_EQ(warningsOf(cleared, kLines), "");
  // The experiment's token form reads them alike and says nothing.
  EXPECT_EQ(warningsOf(c.text, {}), "");
  // The texts are read in the token form too, so their rules need all ten tokens. With nine, which
  // the line form allows, the next rule would shift by one token.
  EXPECT_EQ(read(c.text), read(cleared));
}

// Ten tokens, every address without bits below its prefix length.
const std::string kClean = "@1.2.0.0/16 0.0.0.0/0 1024 : 2048 0 : 65535 0x11/0xFF x";

// Used from two tokens on. The wording for a single token also changes the verb and the closing
// part, so those cases spell it out in full.
const std::string kPlural =
    " address tokens have bits set below their prefix length and are read as their prefix "
    "(the first: ";

INSTANTIATE_TEST_SUITE_P(
    Rules, HostBits,
    testing::Values(
        HostBitsCase{"None", kLineA + "\n" + kClean + "\n", ""},
        HostBitsCase{"OneInTheDestination",
                     kClean + "\n\n@1.2.3.4/32 192.168.1.77/24 0 : 1 2 : 3 0x06/0xFF x\n",
                     "acl1.rules: warning: 1 address token has bits set below its prefix length "
                     "and is read as its prefix (line 3, destination address \"192.168.1.77/24\" "
                     "read as 192.168.1.0/24)\n"},
        HostBitsCase{"ThreeCountedTheFirstNamed",
                     kClean + "\r\n@10.1.2.3/16 192.168.1.77/24 0 : 1 2 : 3 0x06/0xFF x\r\n" +
                         "@255.255.255.255/0 1.2.3.4/32 0 : 1 2 : 3 0x06/0xFF x\r\n",
                     "acl1.rules: warning: 3" + kPlural +
                         "line 2, source address \"@10.1.2.3/16\" read as 10.1.0.0/16)\n"},
        HostBitsCase{"TheLowestBitUnderA31",
                     "@1.2.3.5/31 1.2.3.4/32 0 : 1 2 : 3 0x06/0xFF 0x0000/0x0000\n",
                     "acl1.rules: warning: 1 address token has bits set below its prefix length "
                     "and is read as its prefix (line 1, source address \"@1.2.3.5/31\" read as "
                     "1.2.3.4/31)\n"}),
    [](const testing::TestParamInfo<HostBitsCase>& param) { return param.param.name; });

}  // namespace
