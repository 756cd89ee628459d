// IPv6 addresses and prefixes of rule and trace files, in any standard text form: eight
// groups of one to four hexadecimal digits (either case) joined by ":", one run of zero
// groups written "::" at most once, and an IPv4 tail in place of the last two groups
// ("::ffff:10.1.2.3", read as those 32 bits). A zone ("%eth0") is refused.
//
// An address is held as four 32-bit words, the most significant first, the form in which
// the index would search it (one list a word). A /L prefix covers, in the words before
// word L / 32, exactly the address's word; in word L / 32 (when L < 128) the range of the
// values sharing its first L % 32 bits; in the words after it, every value.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "rules/address6_text.h"
#include "rules/field.h"

namespace skipclass {

// The address of `text` (nothing else around it), or, in `fault`, what is wrong with it as
// a short phrase such as "has \"::\" twice" (then the result is empty).
std::optional<Address6> parseAddress6(std::string_view text, std::string& fault);

struct Prefix6 {
  Address6 address{};             // as written, host bits included
  std::array<KeyRange, 4> words;  // what the prefix covers in each word
  std::int32_t length = 0;        // 0 to 128
  bool hostBits = false;          // bits set below the length: read as the prefix
};

// The prefix of a rule's address token "ADDRESS/LENGTH" (one "@" before it is allowed), or,
// in `fault`, what is wrong with it.
std::optional<Prefix6> parsePrefix6(std::string_view token, std::string& fault);

// The longest address token of the format: "@", six groups of four digits and an IPv4 tail
// (45 characters), "/128".
inline constexpr std::size_t kMaxAddress6TokenChars = 1 + 45 + 4;

}  // namespace skipclass
