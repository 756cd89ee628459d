/*
 * Checks how a protocol token such as "0x06/0xFF" is read. parseProtocol takes the two characters
 * at positions 2 and 3 and returns a number even for a malformed token, so protocolTokenFault is
 * what tells whether those characters were usable. parseProtocolToken returns a range of protocols
 * instead, or nothing and a fault text, and its ProtocolReading argument decides whether the mask
 * is ignored or widens the range. Each function is driven by tables, with separate fault tables
 * for the two readings because their rules differ.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "input/protocol.h"
#include "test_print.h"
#include "support/reference_conversions.h"

using namespace skipclass;

namespace {

struct ProtocolCase {
  const char* token;
  std::int32_t protocol;
};

void PrintTo(const ProtocolCase& c, std::ostream* os) { printToken(c.token, os); }

class ParseProtocol : public testing::TestWithParam<ProtocolCase> {};

// The empty fault matters as much as the number: parseProtocol also returns 0 for unusable text,
// so only the second check shows that a 0 was really read.
TEST_P(ParseProtocol, ReadsTheTwoValueDigits) {
  EXPECT_EQ(parseProtocol(GetParam().token), GetParam().protocol);
  EXPECT_EQ(protocolTokenFault(GetParam().token), "");
}

// The first digit counts sixteens: 0x2f is 2 * 16 + 15 = 47.
INSTANTIATE_TEST_SUITE_P(
    Tokens, ParseProtocol,
    testing::Values(ProtocolCase{"0x00/0x00", 0}, ProtocolCase{"0x06/0xFF", 6},
                    ProtocolCase{"0x11/0xFF", 17}, ProtocolCase{"0x2f/0xFF", 47},
                    // Upper-case digits have the same value as lower-case ones.
                    ProtocolCase{"0x2F/0xFF", 47}, ProtocolCase{"0xFf/0xff", 255},
                    ProtocolCase{"0xAB/0x00", 171}, ProtocolCase{"0xff/0xFF", 255},
                    // The mask plays no part and is never read.
                    ProtocolCase{"0x06/0x00", 6}, ProtocolCase{"0x06", 6},
                    ProtocolCase{"0x06/garbage", 6}, ProtocolCase{"0x00/0xFF", 0},
                    // Nor is the "0x" in front.
                    ProtocolCase{"zz11/0xFF", 17}));

// A plain TEST may share the name of the parameterised suite, whose instantiated tests run under
// the prefix "Tokens/".
TEST(ParseProtocol, CountsNonDigitsAndMissingPositionsAsZero) {
  // 'g' counts as 0 in the sixteens place, which leaves the 6.
  EXPECT_EQ(parseProtocol("0xg6/0xFF"), 6);
  // Position decides the weight: a lone 1 at position 2 is the sixteens digit, so the result is 16
  // and not 1.
  EXPECT_EQ(parseProtocol("0x1"), 16);
  EXPECT_EQ(parseProtocol("0x"), 0);
  EXPECT_EQ(parseProtocol(""), 0);
}

// The unnamed namespace keeps this type apart from types of the same name in other test sources.
struct FaultCase {
  std::string token;
  const char* fault;
};

void PrintTo(const FaultCase& c, std::ostream* os) { printToken(c.token, os); }

class ProtocolTokenFault : public testing::TestWithParam<FaultCase> {};

TEST_P(ProtocolTokenFault, NamesWhatIsWrong) {
  EXPECT_EQ(protocolTokenFault(GetParam().token), GetParam().fault);
  std::string fault;
  // The Value reading has to refuse the tokens that protocolTokenFault complains about, and with
  // the same text.
  EXPECT_EQ(parseProtocolToken(GetParam().token, ProtocolReading::Value, fault), std::nullopt);
  EXPECT_EQ(fault, GetParam().fault);
}

// Positions count from 0, and a token under four characters is reported by its length before its
// digits are looked at. The literal with \x80 is split because a hexadecimal escape would
// otherwise take in the following 1 as well.
INSTANTIATE_TEST_SUITE_P(
    Tokens, ProtocolTokenFault,
    testing::Values(
        FaultCase{"0x6",
                  "is 3 characters long; the two value digits stand at positions 2 and 3, as "
                  "in \"0x06/0xFF\""},
        FaultCase{"",
                  "is 0 characters long; the two value digits stand at positions 2 and 3, as "
                  "in \"0x06/0xFF\""},
        FaultCase{"0xg6/0xFF", "character 'g' at position 2 is not a hexadecimal digit"},
        FaultCase{"0x6-/0xFF", "character '-' at position 3 is not a hexadecimal digit"},
        FaultCase{std::string("0x\x80") + "1/0xFF",
                  "character \\x80 at position 2 is not a hexadecimal digit"}));

// ---- parseProtocolToken: the range a token covers under each reading ----------------

struct RangeCase {
  const char* token;
  // Part of the case because one token can cover different ranges: "0x11/0xF0" is 17 alone by
  // value but 16 to 31 by mask.
  ProtocolReading reading;
  // Both ends are included, so a single protocol has equal ends.
  KeyRange range;
  // Prints the reading too, since tokens such as "0x06/0xFF" occur once under each.
  friend void PrintTo(const RangeCase& c, std::ostream* os) {
    *os << c.token << (c.reading == ProtocolReading::Value ? " value" : " mask");
  }
};

class ProtocolRange : public testing::TestWithParam<RangeCase> {};

TEST_P(ProtocolRange, IsTheValueOrTheMaskedValues) {
  const RangeCase& c = GetParam();
  std::string fault = "left over";
  // An empty optional compares unequal to a range, so a refused token fails here without being
  // dereferenced.
  EXPECT_EQ(parseProtocolToken(c.token, c.reading, fault), c.range);
  EXPECT_EQ(fault, "");
}

// Under Mask, the low end is value AND mask, and the high end also sets the bits that the mask
// leaves free. For "0x11/0xF0" that is 0x10 = 16 and 0x10 + 0x0F = 31. A single digit is the whole
// value there, so "0X6" means 6.
INSTANTIATE_TEST_SUITE_P(
    Tokens, ProtocolRange,
    testing::Values(
        // The experiment's reading: one protocol, the mask unread.
        RangeCase{"0x06/0xFF", ProtocolReading::Value, {6, 6}},
        RangeCase{"0x00/0x00", ProtocolReading::Value, {0, 0}},
        RangeCase{"0x11/0xF0", ProtocolReading::Value, {17, 17}},
        RangeCase{"0x2F/garbage", ProtocolReading::Value, {47, 47}},
        // ClassBench's reading: every protocol that the mask lets through.
        RangeCase{"0x06/0xFF", ProtocolReading::Mask, {6, 6}},
        RangeCase{"0x00/0x00", ProtocolReading::Mask, {0, 255}},
        RangeCase{"0x11/0xF0", ProtocolReading::Mask, {16, 31}},
        RangeCase{"0xFF/0x80", ProtocolReading::Mask, {128, 255}},
        RangeCase{"0x07/0xFE", ProtocolReading::Mask, {6, 7}},
        RangeCase{"0x2f/0xff", ProtocolReading::Mask, {47, 47}},
        RangeCase{"0X6/0Xff", ProtocolReading::Mask, {6, 6}},  // one digit, upper-case X
        RangeCase{"0xAB/0x00", ProtocolReading::Mask, {0, 255}}));

// These tokens fail under the Mask reading; some, such as "0x06", are accepted under Value.
struct MaskFaultCase {
  std::string token;
  const char* fault;
};

void PrintTo(const MaskFaultCase& c, std::ostream* os) { *os << "\"" << c.token << "\""; }

class ProtocolMaskFault : public testing::TestWithParam<MaskFaultCase> {};

TEST_P(ProtocolMaskFault, NamesWhatIsWrong) {
  std::string fault;
  EXPECT_EQ(parseProtocolToken(GetParam().token, ProtocolReading::Mask, fault), std::nullopt);
  EXPECT_EQ(fault, GetParam().fault);
}

constexpr const char* kNotValueAndMask =
    "is not a protocol value and mask of the form 0xV/0xM, as in \"0x06/0xFF\"";

// A mask must be leading ones because the result is one unbroken range: 0x0F with value 6 would
// let through 6, 22, 38 and so on. The message repeats the mask as written, "0x1" and not "0x01".
INSTANTIATE_TEST_SUITE_P(
    Tokens, ProtocolMaskFault,
    testing::Values(
        MaskFaultCase{"0x06", kNotValueAndMask}, MaskFaultCase{"0x06/", kNotValueAndMask},
        MaskFaultCase{"06/FF", kNotValueAndMask}, MaskFaultCase{"0x/0xFF", kNotValueAndMask},
        MaskFaultCase{"0x006/0xFF", kNotValueAndMask},
        MaskFaultCase{"0x06/0xFFF", kNotValueAndMask},
        MaskFaultCase{"0x06/0xFF/", kNotValueAndMask}, MaskFaultCase{"0xg6/0xFF", kNotValueAndMask},
        MaskFaultCase{"", kNotValueAndMask},
        MaskFaultCase{"0x06/0x0F",
                      "mask 0x0F is not a run of leading ones (0x00, 0x80, 0xC0, ... 0xFF)"},
        MaskFaultCase{"0x06/0xF7",
                      "mask 0xF7 is not a run of leading ones (0x00, 0x80, 0xC0, ... 0xFF)"},
        MaskFaultCase{"0x06/0x1",
                      "mask 0x1 is not a run of leading ones (0x00, 0x80, 0xC0, ... 0xFF)"}));

}  // namespace
