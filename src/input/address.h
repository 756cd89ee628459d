// Address prefix conversion: an address token of the rule file, such as "@10.1.0.0/16",
// becomes its prefix length and the closed range [lo, hi] of unsigned 32-bit addresses the
// prefix covers. Bits of the address beyond the prefix play no part (10.1.2.3/16 and
// 10.1.0.0/16 cover the same range).
//
// parseAddress is what the rule readers use: one pass over the token that checks it and
// converts it. The text forms below it (ipToPrefix, prefixLength, toBinary, binaryToInt,
// prefixRange) are the reference conversion through a text of '0'/'1' characters; they take
// any text and never fail, and the tests hold parseAddress to them on every token of the
// format (optional leading "@", four decimal octets 0..255 joined by ".", "/", a length
// 0..32).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "rules/rule.h"

namespace skipclass {

// The base-10 text-to-integer conversion of the rule file: optional leading white space
// and sign, then decimal digits up to the first other character; the rest is ignored.
// Empty when there are no digits or the number does not fit in a signed 32-bit integer.
std::optional<std::int32_t> leadingDecimal(std::string_view text);

// The prefix text of an address token. An "@" is removed only as the very first
// character. Octets are split at "." (runs of "." count as one); each is the leading
// decimal number of its piece, written in base 2 and left-filled to 8 characters; the
// result is the first L = prefixLength(token) characters of the four octets' bits (all of
// them for L of 33 to 39), and empty for any L below 1 or above 39.
std::string ipToPrefix(std::string_view token);

// The number after the first "/" of the token (leadingDecimal, 0 when there is none).
// A token without "/" is read as a length as a whole.
std::int32_t prefixLength(std::string_view token);

// Appends the base-2 digits of n, most significant first and without leading zeros, to
// `scratch`; n = 0 appends nothing.
void toBinary(std::uint32_t n, std::string& scratch);

// The unsigned value of a text of 32 bit characters, character 0 being bit 31. A
// character other than '1' counts as 0, and so does a position the text does not reach.
std::uint32_t binaryToInt(std::string_view bits);

// The range a prefix text covers: the text filled to 32 characters with '0' for lo and
// with '1' for hi (only its first 32 characters count).
KeyRange prefixRange(std::string_view prefix);

// The longest address token of the format, "@255.255.255.255/32".
inline constexpr std::size_t kMaxAddressTokenChars = 19;

struct AddressPrefix {
  KeyRange range;
  std::int32_t length = 0;
};

// The prefix of an address token, or, in `fault`, what is wrong with it as a short phrase
// such as "octet 300 is above 255" (then the result is empty). Tokens of more than 19
// characters are refused on their length alone.
std::optional<AddressPrefix> parseAddress(std::string_view token, std::string& fault);

// What parseAddress finds wrong with a token; empty when the token has the format. Used by
// tests.
std::string addressTokenFault(std::string_view token);

}  // namespace skipclass
