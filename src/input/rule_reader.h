// Rule file readers: the rule set of a run, read once at start-up, in file order. They
// return the rules and write nothing.
//
// Two forms of the same ten tokens
//   1 source address, 2 destination address   @10.1.0.0/16  192.168.1.0/24
//   3 source port low, 4 separator, 5 high     0 : 65535
//   6 destination port low, 7 separator, 8 high
//   9 protocol value/mask                      0x06/0xFF
//   10 flags, ignored
// are read:
//   Tokens  the experiment's: a sequence of tokens separated by any white space, line
//           ends carrying no meaning, ten to a rule; the separators and token 10 are not
//           checked, a port is its token's leading decimal number (the rest ignored).
//           The file is streamed: no token is kept beyond what its checks need, so a file
//           of any size reads in bounded memory.
//   Lines   ClassBench's: one rule a line of 9 or 10 tokens (the flags token optional),
//           the first starting with "@" and the second not, ports plain decimal numbers
//           0..65535 joined by ":", blank lines skipped; a line longer than 1 KiB is
//           refused. An address with bits set below its prefix length (10.1.2.3/16, which
//           ClassBench's own sets never hold) is read as its prefix; such tokens are
//           counted, and the first named, in `hostBits` when given (the writer words them).
//           IPv6 sets (ClassBench-ng's) have the same columns with IPv6 prefixes
//           (input/address6.h), lengths 0 to 128; host bits are treated alike.
// Bad input throws RunFault with a message naming the file, the rule and line, the token
// and what is wrong, ending in "\n". Line numbers count from 1; "\n", "\r\n" and a lone
// "\r" each end a line. A file that starts with a byte order mark is refused in both forms
// by a message that says so.
#pragma once

#include <cstddef>
#include <istream>
#include <string>
#include <string_view>
#include <vector>
#include <array>

#include "input/address6.h"
#include "input/protocol.h"
#include "rules/reader_notes.h"
#include "rules/rule.h"

namespace skipclass {

enum class RuleFileForm { Tokens, Lines };

// The addresses of a set of rule lines: all IPv4 or all IPv6, or (Auto) the family of the
// first rule line's source address. A line of the other family is refused by name.
enum class AddressFamily { Auto, Ipv4, Ipv6 };

struct RuleFormat {
  RuleFileForm form = RuleFileForm::Tokens;
  ProtocolReading protocol = ProtocolReading::Value;
  // More rules than this are refused as soon as the first one too many starts.
  std::size_t maxRules = MaxRules;
  AddressFamily family = AddressFamily::Ipv4;  // the line form's; the token form is IPv4
};

// A rule of an IPv6 set: its ports and protocol in `base` (its address fields there cover
// nothing), its two addresses as the ranges of their four 32-bit words, the most
// significant first, the addresses as written (host bits included), and the prefix lengths in
// base.srcPrefixLen and base.dstPrefixLen.
struct Rule6 {
  Rule base;
  std::array<std::array<KeyRange, 4>, 2> address{};  // source, destination
  std::array<Address6, 2> written{};                 // source, destination
  friend bool operator==(const Rule6&, const Rule6&) = default;
};

// The rules of a set of rule lines, of the family read (Ipv4 or Ipv6): `ipv4` holds the
// rules of an IPv4 set, `ipv6` those of an IPv6 one.
struct RuleLines {
  AddressFamily family = AddressFamily::Ipv4;
  RuleList ipv4;
  std::vector<Rule6> ipv6;
};

// Every rule of a file of rule lines (format.form is not read), in file order.
// `familySource` says what set format.family (not Auto) in the messages; "--family ipv6" when
// empty.
RuleLines readRuleLines(std::istream& ruleFile, std::string_view fileName,
                        const RuleFormat& format, HostBitTokens* hostBits = nullptr,
                        std::string_view familySource = {});

// The rules of a set of rule lines as the index takes them: an IPv4 set's as read (its fields
// beyond the fifth cover only 0, as an IPv4 packet's keys there are 0), an IPv6 set's with
// each address as its four words (kAddressWords), every field of the table.
RuleList indexRules(RuleLines&& lines);

// The fields of an index of rules of `family` (Ipv4 or Ipv6): kIpv4FieldCount or
// kIpv6FieldCount.
constexpr std::size_t fieldCountOf(AddressFamily family) {
  return family == AddressFamily::Ipv6 ? kIpv6FieldCount : kIpv4FieldCount;
}

// Every rule of `ruleFile`, in file order (filePosition 0, 1, ...), as the index takes them
// (indexRules); `family`, when given, gets the family read (the token form's is IPv4).
RuleList readRules(std::istream& ruleFile, std::string_view fileName, const RuleFormat& format,
                   HostBitTokens* hostBits = nullptr, AddressFamily* family = nullptr,
                   std::string_view familySource = {});

}  // namespace skipclass
