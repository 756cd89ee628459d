// IPv6 reading: every text form of an address against its 128 bits, the faults each named,
// a prefix's four word ranges against a 128-bit model, and the rule lines of IPv6 sets with
// the family of a set and its lines.
#include "input/address6.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "input/rule_reader.h"
#include "input/trace6_reader.h"
#include "rules/run_fault.h"

using namespace skipclass;

namespace {

// __extension__ keeps GCC and Clang from warning about the non-standard __int128 in pedantic
// builds.
__extension__ typedef unsigned __int128 U128;  // the 128-bit model of an address

// Joins the four words into one number, the most significant first. The shift binds tighter than
// the |, so v moves up 32 bits before w fills the low end.
U128 valueOf(const Address6& a) {
  U128 v = 0;
  for (std::uint32_t w : a) v = v << 32 | w;
  return v;
}

// Builds a 128-bit value from two halves, since C++ has no 128-bit literal. The high half is
// widened before the shift; shifting a 64-bit value by 64 would be undefined.
U128 u128(std::uint64_t high, std::uint64_t low) { return U128{high} << 64 | low; }

TEST(Address6, ReadsEveryTextForm) {
  struct Case {
    const char* text;
    U128 value;
  };
  const std::vector<Case> cases = {
      {"2001:db8:0:0:0:0:0:1", u128(0x20010db800000000, 1)},
      {"2001:DB8::1", u128(0x20010db800000000, 1)},
      {"2001:0db8:0000:0000:0000:0000:0000:0001", u128(0x20010db800000000, 1)},
      {"::", 0},
      {"::1", 1},
      {"1::", u128(0x0001000000000000, 0)},
      {"fe80::1:2", u128(0xfe80000000000000, 0x0000000000010002)},
      {"1:2:3:4:5:6:7::", u128(0x0001000200030004, 0x0005000600070000)},
      {"::2:3:4:5:6:7:8", u128(0x0000000200030004, 0x0005000600070008)},
      {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", ~U128{0}},
      {"::ffff:10.1.2.3", u128(0, 0x0000ffff0a010203)},
      {"64:ff9b::192.0.2.33", u128(0x0064ff9b00000000, 0x00000000c0000221)},
      {"1:2:3:4:5:6:255.255.255.255", u128(0x0001000200030004, 0x00050006ffffffff)},
  };
  for (const Case& c : cases) {
    std::string fault;
    const std::optional<Address6> a = parseAddress6(c.text, fault);
    // ASSERT leaves the test here on a refused text, so the next line does not dereference an
    // empty optional.
    ASSERT_TRUE(a.has_value()) << c.text << ": " << fault;
    EXPECT_TRUE(valueOf(*a) == c.value) << c.text;
  }
}

TEST(Address6, NamesWhatIsWrong) {
  struct Case {
    const char* text;
    const char* fault;
  };
  // Eight written groups plus "::" are one too many, so "::" has to stand for at least one group.
  // A dotted tail counts as two groups, which is why seven groups and a tail are reported as 9.
  const std::vector<Case> cases = {
      {"", "is empty"},
      {"1::2::3", "has \"::\" twice"},
      {"1:2:3:4:5:6:7:8:9", "has more than eight groups"},
      {"1:2:3:4::5:6:7:8", "has more than eight groups"},
      {"1:2:3:4:5:6:7", "has 7 groups; an address without \"::\" has eight"},
      {"12345::", "group \"12345\" has more than four hexadecimal digits"},
      {":1:2:3:4:5:6:7", "starts with a single \":\""},
      {"1:2:3:4:5:6:7:", "ends with a single \":\""},
      {"1:::2", "has \":::\""},
      {"fe80::1%eth0", "character '%' is not a hexadecimal digit"},
      {"g::", "character 'g' is not a hexadecimal digit"},
      {"::1.2.3.4:5", "\".\" stands only in an IPv4 tail"},
      {"::1.2.3.256", "IPv4 tail \"1.2.3.256\" is not four decimal octets"},
      {"::1.2.3", "is not four decimal octets"},
      {"1:2:3:4:5:6:7:1.2.3.4", "has 9 groups; an address without \"::\" has eight"},
  };
  for (const Case& c : cases) {
    std::string fault;
    EXPECT_FALSE(parseAddress6(c.text, fault).has_value()) << c.text;
    // Looks for a part of the message, so a row may give just the words that tell its fault from
    // the others.
    EXPECT_NE(fault.find(c.fault), std::string::npos) << c.text << ": " << fault;
  }
}

// A prefix covers in each word the values of the 128-bit addresses that share its first
// length bits: checked against the ranges the model makes of the whole address.
TEST(Prefix6, WordRangesAreThePrefixsAddressesWordByWord) {
  // A fixed seed gives the same addresses on every run, so a failure can be repeated.
  std::mt19937_64 random(29);
  // Both ends of the range, and lengths just below, at and just above the word boundaries, where a
  // prefix passes from one word into the next.
  for (int length : {0, 1, 16, 31, 32, 33, 48, 63, 64, 65, 96, 100, 127, 128}) {
    for (int round = 0; round < 20; ++round) {
      // The initializers in braces are evaluated from left to right, so the draws land in the same
      // words on every compiler. The cast keeps the low 32 bits of a 64-bit draw.
      const Address6 a = {static_cast<std::uint32_t>(random()),
                          static_cast<std::uint32_t>(random()),
                          static_cast<std::uint32_t>(random()),
                          static_cast<std::uint32_t>(random())};
      // The token is made with address6Text, so a fault in the writer can fail this test as well
      // as one in the reader.
      const std::string token = "@" + address6Text(a) + "/" + std::to_string(length);
      std::string fault;
      const std::optional<Prefix6> p = parsePrefix6(token, fault);
      ASSERT_TRUE(p.has_value()) << token << ": " << fault;
      // Length 0 has a case of its own because shifting a 128-bit value by 128 is undefined.
      // Length 33 shifts by 95 and leaves the top 33 bits set; length 128 shifts by 0 and leaves
      // them all set.
      const U128 mask = length == 0 ? 0 : ~U128{0} << (128 - length);
      const U128 lo = valueOf(a) & mask;
      // The last address of the prefix: the first one with every bit below the prefix set.
      const U128 hi = lo | ~mask;
      for (int w = 0; w < 4; ++w) {
        // 96, 64, 32 and 0: the distance of word w from the low end of the 128-bit value.
        const int shift = 96 - 32 * w;
        // Words before the one holding bit `length` are fixed, so the word's range is
        // exactly the range of that word over [lo, hi].
        const auto word = [&](U128 v) { return static_cast<std::uint32_t>(v >> shift); };
        // With length 48, word 1 keeps its upper 16 bits, so its range runs from 0xNNNN0000 to
        // 0xNNNNFFFF, while words 2 and 3 run from 0 to 0xFFFFFFFF.
        EXPECT_EQ(p->words[w].lo, word(lo)) << token << " word " << w;
        EXPECT_EQ(p->words[w].hi, word(hi)) << token << " word " << w;
      }
      EXPECT_EQ(p->length, length);
      // The token carries the unmasked address, so the flag has to be set exactly when a bit below
      // the prefix is 1. At length 128 no such bit exists and it stays false.
      EXPECT_EQ(p->hostBits, (valueOf(a) & ~mask) != 0) << token;
    }
  }
}

TEST(Prefix6, NamesWhatIsWrong) {
  struct Case {
    const char* token;
    const char* fault;
  };
  // The last two rows expect the wording of an address fault with "address " before it, which
  // tells it from a fault of the length or of the "@".
  const std::vector<Case> cases = {
      {"@2001:db8::", "the \"/\" and the prefix length are missing"},
      {"@2001:db8::/", "the prefix length after \"/\" is missing"},
      {"@2001:db8::/129", "prefix length 129 is above 128"},
      {"@2001:db8::/6x", "the prefix length \"6x\" is not a decimal number"},
      {"@@::/0", "\"@\" may stand only as the first character"},
      {"@2001::db8::/32", "address has \"::\" twice"},
      {"@1:2:3:4:5:6:7:8:9/64", "address has more than eight groups"},
  };
  for (const Case& c : cases) {
    std::string fault;
    EXPECT_FALSE(parsePrefix6(c.token, fault).has_value()) << c.token;
    EXPECT_NE(fault.find(c.fault), std::string::npos) << c.token << ": " << fault;
  }
}

TEST(Address6Text, IsTheRecommendedFormAndReadsBack) {
  std::string fault;
  // Dereferences the result unchecked, so it may be given only texts that parse.
  auto text = [&](const char* t) { return address6Text(*parseAddress6(t, fault)); };
  EXPECT_EQ(text("2001:0DB8:0000:0000:0000:0000:0000:0001"), "2001:db8::1");
  EXPECT_EQ(text("::"), "::");
  EXPECT_EQ(text("1:0:0:2:0:0:0:3"), "1:0:0:2::3");  // the longest run
  EXPECT_EQ(text("1:0:0:2:0:0:3:4"), "1::2:0:0:3:4");  // the first of two as long
  EXPECT_EQ(text("1:0:2:3:4:5:6:7"), "1:0:2:3:4:5:6:7");  // one zero group stays
  std::mt19937 random(6);
  for (int i = 0; i < 500; ++i) {
    // Words with zero groups often, so that every run length is met.
    Address6 a{};
    for (std::uint32_t& w : a) {
      // A first draw makes the group zero about one time in three; otherwise a second draw gives
      // its value, which can be zero too.
      const std::uint32_t high = random() % 3 == 0 ? 0 : random() & 0xFFFFU;
      const std::uint32_t low = random() % 3 == 0 ? 0 : random() & 0xFFFFU;
      w = high << 16 | low;
    }
    // The round trip shows that the text keeps the value, not that it is the short form; the fixed
    // strings above check the form.
    const std::optional<Address6> back = parseAddress6(address6Text(a), fault);
    ASSERT_TRUE(back.has_value()) << address6Text(a) << ": " << fault;
    EXPECT_EQ(*back, a) << address6Text(a);
  }
}

// Reads rule lines from a string under the file name "r6", the name that opens the messages
// expected below.
RuleLines readLines(const std::string& text, AddressFamily family) {
  std::istringstream in(text);
  RuleFormat format{RuleFileForm::Lines, ProtocolReading::Mask, 1000, family};
  return readRuleLines(in, "r6", format);
}

// Gives the whole message of the refusal, with the line end that RunFault adds, or "(read)" if the
// text was accepted, so that a wrongly accepted text shows up as a mismatch. An exception of
// another type passes through and fails the test.
std::string refusal(const std::string& text, AddressFamily family) {
  try {
    readLines(text, family);
  } catch (const RunFault& e) {
    return e.what();
  }
  return "(read)";
}

constexpr const char* kSix =
    "@2001:db8::/32\t2001:DB8:0:1::/64\t0 : 65535\t80 : 80\t0x06/0xFF\t0x0000/0x0000\n"
    "\n"
    "@::/0\t::ffff:10.1.2.3/128\t1024 : 2047\t0 : 65535\t0x00/0x00\n";
constexpr const char* kFour = "@10.0.0.0/8\t10.1.0.0/16\t0 : 65535\t80 : 80\t0x06/0xFF\n";

TEST(RuleLines6, ReadsAnIpv6SetWithItsWordsPortsAndProtocol) {
  // Auto has to find from the lines the same family that Ipv6 states beforehand, with the same
  // rules as the result.
  for (AddressFamily family : {AddressFamily::Auto, AddressFamily::Ipv6}) {
    const RuleLines read = readLines(kSix, family);
    // The checks below index read.ipv6, so a wrong family or count has to end the test first.
    ASSERT_EQ(read.family, AddressFamily::Ipv6);
    EXPECT_TRUE(read.ipv4.empty());
    ASSERT_EQ(read.ipv6.size(), 2U);
    const Rule6& first = read.ipv6[0];
    // The first index is the side (0 source, 1 destination), the second the word. A /32 fixes word
    // 0 and leaves words 1 to 3 open.
    EXPECT_EQ(first.address[0][0], (KeyRange{0x20010db8, 0x20010db8}));
    EXPECT_EQ(first.address[0][1], (KeyRange{0, 0xFFFFFFFF}));
    // 2001:DB8:0:1::/64 fixes two words; groups 0 and 1 make word 1 equal to 0x00000001.
    EXPECT_EQ(first.address[1][1], (KeyRange{1, 1}));
    EXPECT_EQ(first.address[1][2], (KeyRange{0, 0xFFFFFFFF}));
    EXPECT_EQ(first.base.srcPrefixLen, 32);
    EXPECT_EQ(first.base.dstPrefixLen, 64);
    EXPECT_EQ(first.base.range(Field::DstPort), (KeyRange{80, 80}));
    EXPECT_EQ(first.base.range(Field::Protocol), (KeyRange{6, 6}));
    const Rule6& second = read.ipv6[1];
    EXPECT_EQ(second.base.filePosition, 1U);
    EXPECT_EQ(second.address[1][3], (KeyRange{0x0a010203, 0x0a010203}));
    EXPECT_EQ(second.base.range(Field::SrcPort), (KeyRange{1024, 2047}));
    // A zero mask covers the whole 8-bit field, 0 to 255, and not protocol 0 alone.
    EXPECT_EQ(second.base.range(Field::Protocol), (KeyRange{0, 255}));
  }
  EXPECT_EQ(readLines(kFour, AddressFamily::Auto).family, AddressFamily::Ipv4);
}

TEST(RuleLines6, ALineOfTheOtherFamilyOrABadTokenIsNamed) {
  struct Case {
    std::string text;
    AddressFamily family;
    std::string message;
  };
  // Under Auto the first rule's source address settles the family, so even the destination on the
  // same line is held to it. The words in parentheses name what settled it: that rule's line, or
  // the --family option.
  const std::vector<Case> cases = {
      {std::string(kFour) + kSix, AddressFamily::Auto,
       "r6: line 2: source address \"@2001:db8::/32\": is an IPv6 address in an IPv4 rule set "
       "(its first rule, line 1)\n"},
      {std::string(kSix) + kFour, AddressFamily::Auto,
       "r6: line 4: source address \"@10.0.0.0/8\": is an IPv4 address in an IPv6 rule set "
       "(its first rule, line 1)\n"},
      {kSix, AddressFamily::Ipv4,
       "r6: line 1: source address \"@2001:db8::/32\": is an IPv6 address in an IPv4 rule set "
       "(--family ipv4)\n"},
      {kFour, AddressFamily::Ipv6,
       "r6: line 1: source address \"@10.0.0.0/8\": is an IPv4 address in an IPv6 rule set "
       "(--family ipv6)\n"},
      {"@::/0 10.0.0.0/8 0 : 1 0 : 1 0x06/0xFF\n", AddressFamily::Auto,
       "r6: line 1: destination address \"10.0.0.0/8\": is an IPv4 address in an IPv6 rule set "
       "(its first rule, line 1)\n"},
      {"@2001:db8::/129 ::/0 0 : 1 0 : 1 0x06/0xFF\n", AddressFamily::Auto,
       "r6: line 1: source address \"@2001:db8::/129\": prefix length 129 is above 128\n"},
      {"@::/0 1::2::3/64 0 : 1 0 : 1 0x06/0xFF\n", AddressFamily::Auto,
       "r6: line 1: destination address \"1::2::3/64\": address has \"::\" twice; it may stand "
       "once\n"},
      {"@::/0 ::/0 0 : 65536 0 : 1 0x06/0xFF\n", AddressFamily::Auto,
       "r6: line 1: source port high \"65536\": is above 65535\n"},
  };
  // Compares the whole message, so a change of wording, line number or final line end fails here.
  for (const Case& c : cases) EXPECT_EQ(refusal(c.text, c.family), c.message) << c.text;
}

TEST(RuleLines6, HostBitsAreReadAsThePrefixAndNoted) {
  std::istringstream in("@2001:db8::/32 ::/0 0 : 1 0 : 1 0x06/0xFF\n"
                        "@2001:db8:ff::1/40 ::/0 0 : 1 0 : 1 0x06/0xFF\n"
                        "@::1/127 ::/0 0 : 1 0 : 1 0x06/0xFF\n");
  HostBitTokens notes;
  // Passing the notes object is what collects the tokens with host bits; the lines themselves are
  // accepted.
  const RuleLines read = readRuleLines(
      in, "r6", {RuleFileForm::Lines, ProtocolReading::Mask, 100, AddressFamily::Auto}, &notes);
  ASSERT_EQ(read.ipv6.size(), 3U);
  // /40 fixes the top 8 bits of word 1. The token's word 1 is 0x00FF0000, whose top 8 bits are 0,
  // so the range starts at 0 and the ff group is dropped.
  EXPECT_EQ(read.ipv6[1].address[0][1], (KeyRange{0x00000000, 0x00FFFFFF}));
  EXPECT_EQ(notes.count, 2U);
  EXPECT_EQ(notes.line, 2U);
  EXPECT_EQ(notes.token, "@2001:db8:ff::1/40");
  EXPECT_EQ(notes.prefixText, "2001:db8::/40");
}

// readRules gives an IPv6 set as the index holds it: each address as its four words, at the
// rows of kAddressWords; an IPv4 set keeps every row beyond the fifth at 0.
TEST(RuleLines6, TheIndexsReaderGivesEachAddressAsItsFourWords) {
  const RuleFormat format{RuleFileForm::Lines, ProtocolReading::Mask, 100, AddressFamily::Auto};
  std::istringstream six(kSix);
  // Starts as Auto, so the check below shows that the reader wrote the family it found.
  AddressFamily family = AddressFamily::Auto;
  const RuleList rules = readRules(six, "r6", format, nullptr, &family);
  EXPECT_EQ(family, AddressFamily::Ipv6);
  ASSERT_EQ(rules.size(), 2U);
  // @2001:db8::/32 and 2001:DB8:0:1::/64.
  const std::array<KeyRange, 4> src = {KeyRange{0x20010db8, 0x20010db8}, KeyRange{0, 0xFFFFFFFF},
                                       KeyRange{0, 0xFFFFFFFF}, KeyRange{0, 0xFFFFFFFF}};
  const std::array<KeyRange, 4> dst = {KeyRange{0x20010db8, 0x20010db8}, KeyRange{1, 1},
                                       KeyRange{0, 0xFFFFFFFF}, KeyRange{0, 0xFFFFFFFF}};
  // kAddressWords leads from side and word to the row: word 0 is in row 0 or 1, words 1 to 3 in
  // rows 5 to 7 for the source and 8 to 10 for the destination.
  for (std::size_t w = 0; w < 4; ++w) {
    EXPECT_EQ(rules[0].range(kAddressWords[0][w]), src[w]) << "source word " << w;
    EXPECT_EQ(rules[0].range(kAddressWords[1][w]), dst[w]) << "destination word " << w;
  }
  EXPECT_EQ(rules[0].range(Field::DstPort), (KeyRange{80, 80}));
  EXPECT_EQ(rules[0].range(Field::Protocol), (KeyRange{6, 6}));
  // ::ffff:10.1.2.3/128: one value in every word.
  const std::array<std::uint32_t, 4> tail = {0, 0, 0xFFFF, 0x0A010203};
  for (std::size_t w = 0; w < 4; ++w) {
    // A /128 leaves no bit open, so both ends of each word's range are the word itself.
    EXPECT_EQ(rules[1].range(kAddressWords[1][w]), (KeyRange{tail[w], tail[w]})) << w;
  }
  std::istringstream four(kFour);
  const RuleList v4 = readRules(four, "r4", format, nullptr, &family);
  // The variable still held Ipv6 from the first read, so this also shows that a later read
  // overwrites it.
  EXPECT_EQ(family, AddressFamily::Ipv4);
  ASSERT_EQ(v4.size(), 1U);
  // The span starts behind the five IPv4 rows and so covers rows 5 to 10, the lower address words.
  for (Field f : fieldsOf(kFieldCount).subspan(kIpv4FieldCount)) {
    EXPECT_EQ(v4[0].range(f), (KeyRange{0, 0})) << info(f).key;
  }
  // A bad line anywhere is named.
  std::istringstream bad(std::string(kSix) + "@::/0 ::/0 0 : 1 0 : 1 0x06\n");
  try {
    readRules(bad, "r6", format);
    // Reached only if nothing was thrown; without it the test would pass on a reader that accepts
    // the line.
    ADD_FAILURE() << "a bad line was taken";
  } catch (const RunFault& e) {
    EXPECT_NE(std::string(e.what()).find("r6: line 4: protocol"), std::string::npos) << e.what();
  }
}

}  // namespace

namespace {

// Reads a trace from a string. The labels are checked against a set of `rules` rules, with no
// label base stated, so the reader has to settle the base itself.
Trace6Data trace6(const std::string& text, std::size_t rules = 10) {
  std::istringstream in(text);
  return readTrace6(in, "t6", TraceLabels{std::nullopt, rules});
}

// The trace counterpart of refusal(): the full message, or "(read)" when nothing was refused.
std::string trace6Refusal(const std::string& text) {
  try {
    trace6(text);
  } catch (const RunFault& e) {
    return e.what();
  }
  return "(read)";
}

TEST(Trace6, ReadsAddressesInTextFormPortsProtocolAndLabels) {
  // Mixes "\r\n" with "\n", a blank line, double blanks and upper-case digits, none of which may
  // change the values. With seven columns the sixth is the flags and the seventh the label.
  const Trace6Data seven = trace6("2001:db8::1 ::ffff:10.0.0.1 1024 80 6 0 3\r\n\n"
                                  "FE80::2:3  2001:DB8::  0 65535 17 7 0\n");
  ASSERT_EQ(seven.packets.size(), 2U);
  EXPECT_EQ(seven.packets[0].src, (Address6{0x20010db8, 0, 0, 1}));
  EXPECT_EQ(seven.packets[0].dst, (Address6{0, 0, 0xffff, 0x0a000001}));
  EXPECT_EQ(seven.packets[1].src, (Address6{0xfe800000, 0, 0, 0x00020003}));
  EXPECT_EQ(seven.packets[1].dstPort, 65535U);
  EXPECT_EQ(seven.packets[1].protocol, 17U);
  EXPECT_EQ(seven.packets[1].flags, 7U);
  // Seven columns number the rules from 0, so the labels are kept as they stand.
  EXPECT_EQ(seven.labels, (std::vector<std::uint32_t>{3, 0}));
  EXPECT_EQ(seven.labelBase, 0);
  // Six columns number the rules from 1, and labels are stored from 0: 1 becomes 0 and 10, the
  // last of the ten rules, becomes 9. The last line has no line end and still counts.
  const Trace6Data six = trace6("::1 ::2 1 2 6 1\n::3 ::4 1 2 6 10");
  EXPECT_EQ(six.labels, (std::vector<std::uint32_t>{0, 9}));
  EXPECT_EQ(six.labelBase, 1);
  const Trace6Data five = trace6("::1 ::2 1 2 6\n");
  // Without a label column there are neither labels nor a base, which is different from a base of
  // 0.
  EXPECT_TRUE(five.labels.empty());
  EXPECT_FALSE(five.labelBase.has_value());
}

TEST(Trace6, NamesTheLineAndTokenOfWhatItRefuses) {
  struct Case {
    std::string text;
    std::string message;
  };
  // 4294967296 is 2^32, the first value that 32 bits cannot hold. The first packet line sets the
  // number of columns for the rest, and blank lines count in the line numbers. The last two rows
  // show a label just outside the ten rules at either end: 0 when counting from 1, 10 when
  // counting from 0.
  const std::vector<Case> cases = {
      {"::1 ::2 1 2 6\n10.0.0.1 ::2 1 2 6\n",
       "t6: line 2: source address \"10.0.0.1\": is not an IPv6 address (a trace line of the "
       "other family?)\n"},
      {"::1 1::2::3 1 2 6\n", "t6: line 1: destination address \"1::2::3\": has \"::\" twice; "
                              "it may stand once\n"},
      {"::1 ::2 1 x2 6\n", "t6: line 1: destination port \"x2\": not an unsigned decimal number "
                           "below 4294967296\n"},
      {"::1 ::2 1 2 4294967296\n", "t6: line 1: protocol \"4294967296\": not an unsigned "
                                   "decimal number below 4294967296\n"},
      {"::1 ::2 1 2\n", "t6: line 1: has 4 values; an IPv6 packet line has 5, 6 or 7\n"},
      {"::1 ::2 1 2 6\n\n::1 ::2 1 2 6 1\n",
       "t6: line 3: has 6 values, the lines before it 5; every packet line has the same "
       "number\n"},
      {"::1 ::2 1 2 6 0\n", "t6: line 1: label \"0\": names no rule: with the first rule "
                            "numbered 1, the 10 rules are 1 to 10\n"},
      {"::1 ::2 1 2 6 0 10\n", "t6: line 1: label \"10\": names no rule: with the first rule "
                               "numbered 0, the 10 rules are 0 to 9\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(trace6Refusal(c.text), c.message) << c.text;
}

// A line of more than 1 MiB is refused by its line, not held whole.
TEST(Trace6, RefusesALineOfMoreThanAMebibyte) {
  // One byte over the limit of 2^20 bytes, on the second line, so the number in the message is
  // checked too.
  EXPECT_EQ(trace6Refusal("::1 ::2 1 2 6\n" + std::string((1 << 20) + 1, '1') + "\n"),
            "t6: line 2: a line of more than 1048576 bytes; this is not a trace file\n");
  // The packet text is 13 bytes long, so the blanks fill the line to exactly 1048576 bytes, which
  // is still accepted.
  EXPECT_EQ(trace6("::1 ::2 1 2 6" + std::string((1 << 20) - 13, ' ') + "\n").packets.size(), 1U);
}

// The file is read in 64 KiB chunks: a line cut by a chunk's end, and a "\r\n" cut between
// its two bytes, read as in one piece; the lines after them keep their numbers.
TEST(Trace6, ReadsLinesCutByTheChunksAsWhole) {
  constexpr std::size_t kChunk = std::size_t{1} << 16;
  const std::string line = "2001:db8::1 ::2 1024 80 6\r\n";
  // Where in the second line the first chunk's last byte falls: its first byte, inside its
  // address, its "\r", its "\n".
  for (const std::size_t last : {std::size_t{0}, std::size_t{5}, line.size() - 2, line.size() - 1}) {
    // Adds the offset to the failure messages, as the loop runs the same checks for four cuts.
    SCOPED_TRACE(last);
    // With its line end this line is kChunk - 1 - last bytes long, so the next one starts there
    // and its byte `last` is byte kChunk - 1, the last of the first chunk.
    const std::string blank = std::string(kChunk - 2 - last, ' ') + "\n";
    const std::string text = blank + line + line;
    // The faulty line is the fourth. A "\r\n" counted as two line ends because of the cut would
    // make the number 5.
    EXPECT_EQ(trace6Refusal(text + "::1 ::2 1 2 x\n"),
              "t6: line 4: protocol \"x\": not an unsigned decimal number below 4294967296\n");
    const Trace6Data read = trace6(text);
    ASSERT_EQ(read.packets.size(), 2U);
    EXPECT_EQ(read.packets[0].src, (Address6{0x20010db8, 0, 0, 1}));
    // The second line is the same text away from the cut, so it serves as the reference for the
    // first.
    EXPECT_EQ(read.packets[0], read.packets[1]);
  }
}

// Each packet goes to the sink as its line is read; the packet past the limit is refused by
// its line, as the memory check it stands for, before the sink sees it.
TEST(Trace6, HandsEachPacketOnAndStopsPastTheLimit) {
  const std::string text = "::1 ::2 1 2 6 1\n\n::3 ::4 5 6 17 2\n::5 ::6 7 8 6 3\n";
  std::istringstream all(text);
  std::vector<Packet6> seen;
  // The limit equals the number of packets, so reaching it is allowed and only going past it is
  // refused.
  const Trace6Data trace = readTrace6(all, "t6", TraceLabels{std::nullopt, 3}, 3,
                                      [&](const Packet6& p) { seen.push_back(p); });
  // Packets given to a sink are not kept in the result as well, but the count and the labels are
  // still filled in.
  EXPECT_TRUE(trace.packets.empty());
  EXPECT_EQ(trace.count, 3U);
  EXPECT_EQ(trace.labels, (std::vector<std::uint32_t>{0, 1, 2}));
  ASSERT_EQ(seen.size(), 3U);
  EXPECT_EQ(seen[1].src, (Address6{0, 0, 0, 3}));
  EXPECT_EQ(seen[2].srcPort, 7U);
  // Read without a sink, the same text has to give the same packets in the same order.
  EXPECT_EQ(trace6(text, 3).packets, seen);

  std::istringstream over(text);
  // Emptied so that the size checked at the end counts the second read alone.
  seen.clear();
  try {
    readTrace6(over, "t6", TraceLabels{std::nullopt, 3}, 2,
               [&](const Packet6& p) { seen.push_back(p); });
    ADD_FAILURE() << "a packet past the limit was taken";
  } catch (const PacketLimitPassed& e) {
    EXPECT_EQ(e.limit(), 2U);
    EXPECT_EQ(std::string(e.what()), "t6: line 4: more packets than fit in the memory this process "
                                     "may use (2 packets)\n");
  }
  // The two packets before the limit were already handed over when the exception came, so a sink
  // has to expect a trace that breaks off.
  EXPECT_EQ(seen.size(), 2U);
}

// Ports above 65535 and protocols above 255 are kept as read, counted, and the first noted
// by line, field and value; the flags and label columns are no field.
TEST(Trace6, NotesValuesAboveTheirField) {
  const Trace6Data trace = trace6("::1 ::2 65535 80 255 4294967295 1\n"
                                  "::1 ::2 1 65536 6 0 1\n"
                                  "::1 ::2 70000 2 256 0 1\n");
  EXPECT_EQ(trace.outOfField.count, 3U);
  EXPECT_EQ(trace.outOfField.line, 2U);
  EXPECT_EQ(trace.outOfField.field, "destination port");
  EXPECT_EQ(trace.outOfField.value, 65536U);
  EXPECT_EQ(trace.outOfField.most, 65535U);
  // The value stays 256 and is not cut to 8 bits, which would turn it into 0, a protocol that
  // rules can match.
  EXPECT_EQ(trace.packets[2].protocol, 256U);
  const Trace6Data protocol = trace6("::1 ::2 1 2 300\n");
  EXPECT_EQ(protocol.outOfField.count, 1U);
  EXPECT_EQ(protocol.outOfField.field, "protocol");
  EXPECT_EQ(protocol.outOfField.most, 255U);
  // The largest value of a field belongs to it: 65535 and 255 are not noted.
  EXPECT_EQ(trace6("::1 ::2 65535 65535 255\n").outOfField.count, 0U);
}

}  // namespace
