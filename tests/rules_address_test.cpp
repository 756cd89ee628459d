/*
 * Checks two routes from an address token to the range of 32-bit keys it covers. The reference
 * route goes through text: ipToPrefix turns the token into '0' and '1' characters, prefixRange
 * fills these up to a low and a high key, and prefixLength reads the length separately.
 * parseAddress gives range and length in one call and rejects malformed tokens with a message,
 * where the reference functions still return some value. Tables of worked values pin down both
 * routes and their helpers, a random test compares the routes, and the last table fixes the
 * rejection messages.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <string_view>

#include "input/address.h"
#include "test_print.h"
#include "support/reference_conversions.h"

using namespace skipclass;

namespace {

// The size of prefix equals prefixLen in each row. Both lo and hi belong to the range, so a /32
// row has lo equal to hi.
struct AddressCase {
  const char* token;
  std::string prefix;
  std::int32_t prefixLen;
  std::uint32_t lo;
  std::uint32_t hi;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of AddressCase; without it a failing row would print as raw bytes.
void PrintTo(const AddressCase& c, std::ostream* os) { printToken(c.token, os); }

class AddressConversion : public testing::TestWithParam<AddressCase> {};

// The reference conversion through the prefix text, and the one-pass parseAddress that the
// readers use: the same range and the same length.
TEST_P(AddressConversion, GivesPrefixLengthAndRange) {
  const AddressCase& c = GetParam();
  EXPECT_EQ(ipToPrefix(c.token), c.prefix);
  EXPECT_EQ(prefixLength(c.token), c.prefixLen);
  // Starts from the expected prefix, not from the output of ipToPrefix, so that an error in one
  // conversion is not reported as a failure of the other.
  EXPECT_EQ(prefixRange(c.prefix), (KeyRange{c.lo, c.hi}));
  EXPECT_EQ(addressTokenFault(c.token), "");

  // Text is put in beforehand so that the comparison with "" below proves that a successful parse
  // clears the fault, not merely that it leaves it alone.
  std::string fault = "left over";
  const std::optional<AddressPrefix> parsed = parseAddress(c.token, fault);
  // Must be an ASSERT: the lines below dereference the optional, which is undefined when it is
  // empty.
  ASSERT_TRUE(parsed.has_value()) << fault;
  EXPECT_EQ(fault, "");
  EXPECT_EQ(parsed->range, (KeyRange{c.lo, c.hi}));
  EXPECT_EQ(parsed->length, c.prefixLen);
}

INSTANTIATE_TEST_SUITE_P(
    Tokens, AddressConversion,
    testing::Values(
        AddressCase{"@0.0.0.0/0", "", 0, 0, 4294967295U},
        AddressCase{"1.2.3.4/8", "00000001", 8, 16777216, 33554431},
        AddressCase{"@10.1.0.0/16", "0000101000000001", 16, 167837696, 167903231},
        AddressCase{"10.1.2.3/20", "00001010000000010000", 20, 167837696, 167841791},
        AddressCase{"192.168.0.0/16", "1100000010101000", 16, 3232235520U, 3232301055U},
        AddressCase{"255.255.255.255/32", std::string(32, '1'), 32, 4294967295U, 4294967295U},
        // Bits beyond the prefix play no part.
        AddressCase{"10.1.2.3/16", "0000101000000001", 16, 167837696, 167903231},
        // Ends exactly at an octet boundary: the next octet contributes nothing.
        AddressCase{"192.168.1.0/24", "110000001010100000000001", 24, 3232235776U, 3232236031U},
        // An octet 0 inside the prefix is eight zeros.
        AddressCase{"10.0.0.1/32", "00001010000000000000000000000001", 32, 167772161, 167772161},
        // Top bit set: values above 2147483647 are ordinary unsigned values.
        AddressCase{"128.0.0.0/1", "1", 1, 2147483648U, 4294967295U},
        AddressCase{"@200.1.1.1/3", "110", 3, 3221225472U, 3758096383U},
        // Leading zeros are read as decimal.
        AddressCase{"010.001.0.0/016", "0000101000000001", 16, 167837696, 167903231}));

TEST(IpToPrefix, RemovesAtSignOnlyAsFirstCharacter) {
  EXPECT_EQ(ipToPrefix("@1.2.3.4/8"), "00000001");
  // The second "@" stays, so the first piece has no leading number and reads as 0.
  EXPECT_EQ(ipToPrefix("@@1.2.3.4/8"), "00000000");
  // The "@" does not disturb the length, which is read from behind the "/".
  EXPECT_EQ(prefixLength("@1.2.3.4/8"), 8);
}

TEST(IpToPrefix, IsSafeOnTokensOutsideTheFormat) {
  EXPECT_EQ(ipToPrefix("1.2/24"), "000000010000001000000000");  // missing octets read as 0
  EXPECT_EQ(ipToPrefix("1.2.3.4/40"), "");                      // length beyond 39
  EXPECT_EQ(ipToPrefix("1.2.3.4/-5"), "");
  // An address has only 32 bits to give, so a length of 33 yields 32 characters here, while 40
  // above yields none.
  EXPECT_EQ(ipToPrefix("1.2.3.4/33"), "00000001000000100000001100000100");
  EXPECT_EQ(ipToPrefix(""), "");
  // The first of the many empty pieces reads as octet 0, and its eight zeros already fill the
  // length of 8.
  EXPECT_EQ(ipToPrefix(std::string(500, '.') + "/8"), "00000000");
  EXPECT_EQ(prefixLength("16"), 16);  // without "/" the whole token is the length
  // A length too large for 32 bits becomes 0; it is neither wrapped nor cut to the largest value.
  EXPECT_EQ(prefixLength("1.2.3.4/99999999999"), 0);
}

TEST(ToBinary, AppendsDigitsWithoutLeadingZeros) {
  std::string scratch;
  // Zero appends no digit at all, so a caller that needs a full octet has to pad to eight
  // characters itself.
  toBinary(0, scratch);
  EXPECT_EQ(scratch, "");
  toBinary(5, scratch);
  EXPECT_EQ(scratch, "101");
  // The string is deliberately not cleared: "101" from the call before stays and the new "1" goes
  // behind it.
  toBinary(1, scratch);
  EXPECT_EQ(scratch, "1011");
  // Needed because toBinary appends; the 32 ones would otherwise follow "1011".
  scratch.clear();
  toBinary(4294967295U, scratch);
  EXPECT_EQ(scratch, std::string(32, '1'));
}

// The character at index i carries the weight 2 to the power 31 - i, so index 0 alone gives
// 2147483648 and index 31 alone gives 1.
TEST(BinaryToInt, ReadsCharacterZeroAsBit31) {
  EXPECT_EQ(binaryToInt(std::string(32, '0')), 0U);
  EXPECT_EQ(binaryToInt("1" + std::string(31, '0')), 2147483648U);
  EXPECT_EQ(binaryToInt(std::string(31, '0') + "1"), 1U);
  EXPECT_EQ(binaryToInt(std::string(32, '1')), 4294967295U);
  // Anything but '1' counts as 0.
  EXPECT_EQ(binaryToInt(std::string(30, 'x') + "21"), 1U);
}

struct PrefixRangeCase {
  std::string prefix;
  std::uint32_t lo;
  std::uint32_t hi;
};

// The quotes keep the row with the empty prefix visible in a failure message.
void PrintTo(const PrefixRangeCase& c, std::ostream* os) { *os << "\"" << c.prefix << "\""; }

class PrefixRange : public testing::TestWithParam<PrefixRangeCase> {};

// Filling up to 32 characters with zeros gives the lowest key and with ones the highest. For "11"
// that is 3221225472 and, with all bits set, 4294967295.
TEST_P(PrefixRange, FillsThePrefixWithZerosAndWithOnes) {
  EXPECT_EQ(prefixRange(GetParam().prefix), (KeyRange{GetParam().lo, GetParam().hi}));
}

// The row "x1" reads as the bits 01, so it covers 2^30 = 1073741824 up to 2^31 - 1 = 2147483647.
INSTANTIATE_TEST_SUITE_P(Prefixes, PrefixRange,
                         testing::Values(PrefixRangeCase{"", 0, 4294967295U},
                                         PrefixRangeCase{"00001010", 167772160U, 184549375U},
                                         PrefixRangeCase{"11", 3221225472U, 4294967295U},
                                         PrefixRangeCase{std::string(32, '1'), 4294967295U,
                                                         4294967295U},
                                         PrefixRangeCase{std::string(31, '0') + "1", 1, 1},
                                         // Only the first 32 characters count.
                                         PrefixRangeCase{std::string(32, '0') + "1111", 0, 0},
                                         // A character other than '1' is a 0 bit.
                                         PrefixRangeCase{"x1", 1073741824U, 2147483647U}));

// Every token of the format, drawn at random: parseAddress agrees with the reference
// conversion, with and without "@", with leading zeros and with bits beyond the prefix.
TEST(ParseAddress, AgreesWithTheReferenceConversionOnTokensOfTheFormat) {
  // The constant seed makes a failure repeatable with the same standard library; the distributions
  // may map the generator's numbers differently in another one.
  std::mt19937 gen(1977);
  std::uniform_int_distribution<int> octet(0, 255);
  std::uniform_int_distribution<int> length(0, 32);
  // Comparing a draw from 0 to 3 with 0 gives a chance of one in four.
  std::uniform_int_distribution<int> coin(0, 3);
  for (int i = 0; i < 20000; ++i) {
    std::string token = coin(gen) == 0 ? "@" : "";
    for (int k = 0; k < 4; ++k) {
      const int v = octet(gen);
      std::string digits = std::to_string(v);
      // At most one zero is added, as in 7 to "07", and only below three digits. This holds the
      // token to 19 characters, the most that parseAddress accepts: "@", 15 for the address, "/"
      // and two for the length.
      if (coin(gen) == 0 && digits.size() < 3) digits.insert(0, "0");
      token += (k == 0 ? "" : ".") + digits;
    }
    token += "/" + std::to_string(length(gen));
    std::string fault;
    const std::optional<AddressPrefix> parsed = parseAddress(token, fault);
    // ASSERT stops at the first token that disagrees, which the message names, instead of
    // reporting up to 20000 failures.
    ASSERT_TRUE(parsed.has_value()) << token << ": " << fault;
    ASSERT_EQ(parsed->range, prefixRange(ipToPrefix(token))) << token;
    ASSERT_EQ(parsed->length, prefixLength(token)) << token;
  }
}

// An empty value means that the text has no leading number or one that does not fit in 32 signed
// bits.
struct DecimalCase {
  const char* text;
  std::optional<std::int32_t> value;
};

void PrintTo(const DecimalCase& c, std::ostream* os) { printToken(c.text, os); }

class LeadingDecimal : public testing::TestWithParam<DecimalCase> {};

TEST_P(LeadingDecimal, ReadsLeadingNumberAndIgnoresTheRest) {
  EXPECT_EQ(leadingDecimal(GetParam().text), GetParam().value);
}

// Blanks and one sign may precede the digits, but a blank after the sign leaves no number. Leading
// zeros do not count towards overflow, so the long text ending in 65535 is read. The lowest value
// is written -2147483647 - 1 because 2147483648 is itself too large for a 32-bit int.
INSTANTIATE_TEST_SUITE_P(
    Texts, LeadingDecimal,
    testing::Values(DecimalCase{"80", 80}, DecimalCase{"  +80", 80}, DecimalCase{"-1", -1},
                    DecimalCase{"80abc", 80}, DecimalCase{"0/16", 0},
                    DecimalCase{"2147483647", 2147483647},
                    DecimalCase{"-2147483648", -2147483647 - 1},
                    DecimalCase{"000000000000000000000065535", 65535},
                    DecimalCase{"2147483648", std::nullopt},
                    DecimalCase{"-2147483649", std::nullopt},
                    DecimalCase{"99999999999999999999999", std::nullopt},
                    DecimalCase{"abc", std::nullopt}, DecimalCase{"", std::nullopt},
                    DecimalCase{"-", std::nullopt}, DecimalCase{"+ 5", std::nullopt}));

// An empty fault marks a token that must be accepted.
struct FaultCase {
  std::string token;
  const char* fault;
};

void PrintTo(const FaultCase& c, std::ostream* os) { printToken(c.token, os); }

class AddressTokenFault : public testing::TestWithParam<FaultCase> {};

// addressTokenFault and parseAddress must give the same text for a token, and a value must come
// back exactly when that text is empty.
TEST_P(AddressTokenFault, NamesWhatIsWrong) {
  EXPECT_EQ(addressTokenFault(GetParam().token), GetParam().fault);
  std::string fault;
  const std::optional<AddressPrefix> parsed = parseAddress(GetParam().token, fault);
  EXPECT_EQ(parsed.has_value(), std::string_view(GetParam().fault).empty());
  EXPECT_EQ(fault, GetParam().fault);
}

INSTANTIATE_TEST_SUITE_P(
    Tokens, AddressTokenFault,
    testing::Values(FaultCase{"10.1.0.300/16", "octet 300 is above 255"},
                    FaultCase{"256.0.0.0/8", "octet 256 is above 255"},
                    FaultCase{"1.2.3.4/33", "prefix length 33 is above 32"},
                    FaultCase{"1.2.3.4", "the \"/\" and the prefix length are missing"},
                    FaultCase{"1.2.3.4/", "the prefix length after \"/\" is missing"},
                    FaultCase{"1.2.3.4/x", "the prefix length is not a decimal number"},
                    FaultCase{"1.2.3.4/-1", "the prefix length is not a decimal number"},
                    FaultCase{"1.2.3.4/16x", "unexpected character 'x' after the prefix length"},
                    FaultCase{"10.1.@0.0/16", "\"@\" may stand only as the first character"},
                    FaultCase{"@@10.1.0.0/16", "\"@\" may stand only as the first character"},
                    FaultCase{"10.1.0/16", "has 3 octets; an address has four, joined by \".\""},
                    FaultCase{"10/8", "has 1 octet; an address has four, joined by \".\""},
                    FaultCase{"1.2.3.4.5/8", "has more than four octets"},
                    FaultCase{"1..2.3/8", "octet 2 is missing"},
                    FaultCase{"", "octet 1 is missing"},
                    FaultCase{"a.b.c.d/8", "octet 1 is not a decimal number"},
                    FaultCase{"-1.2.3.4/8", "octet 1 is not a decimal number"},
                    FaultCase{"1,2.3.4/8", "unexpected character ',' after octet 1"},
                    FaultCase{"1.2.3.4:8", "unexpected character ':' after octet 4"},
                    FaultCase{"1.2.3.4\x01/8", "unexpected character \\x01 after octet 4"},
                    FaultCase{"@255.255.255.255/320",
                              "is longer than 19 characters; an address token has at most 19"},
                    FaultCase{std::string(200, '1'),
                              "is longer than 19 characters; an address token has at most 19"},
                    // The longest token of the format is accepted.
                    FaultCase{"@255.255.255.255/32", ""}));

}  // namespace
