// The reference conversions of the rule file's address and protocol tokens, for tests.
//
// The address forms go through a text of '0'/'1' characters: ipToPrefix, prefixLength,
// toBinary, binaryToInt and prefixRange take any text and never fail, and the tests hold
// the readers' one-pass parseAddress to them on every token of the format (optional
// leading "@", four decimal octets 0..255 joined by ".", "/", a length 0..32).
// parseProtocol is the reference form of the protocol's value reading. The two fault
// functions give the phrase the readers' parsers put in their messages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "input/address.h"
#include "input/protocol.h"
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

// What parseAddress finds wrong with a token; empty when the token has the format.
std::string addressTokenFault(std::string_view token);

// The value of the two hexadecimal digits at positions 2 and 3 ("0x06/0xFF" gives 6,
// "0x2f/0xFF" and "0x2F/0xFF" both 47). Digits are 0-9, a-f and A-F; any other character,
// or a position the token does not reach, counts as 0. Nothing after position 3 (the
// mask included) is read.
std::int32_t parseProtocol(std::string_view token);

// What is wrong with a protocol token, as a short phrase; empty when positions 2 and 3
// hold hexadecimal digits. The "0x" prefix and the mask are not checked.
std::string protocolTokenFault(std::string_view token);

}  // namespace skipclass
