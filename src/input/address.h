// Address prefix conversion: an address token of the rule file, such as "@10.1.0.0/16",
// becomes its prefix length and the closed range [lo, hi] of unsigned 32-bit addresses the
// prefix covers. Bits of the address beyond the prefix play no part (10.1.2.3/16 and
// 10.1.0.0/16 cover the same range).
//
// parseAddress is what the rule readers use: one pass over the token that checks it and
// converts it. The tests hold it to a reference conversion through a text of '0'/'1'
// characters (tests/support/reference_conversions.h) on every token of the format.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "rules/rule.h"

namespace skipclass {

// The longest address token of the format, "@255.255.255.255/32".
inline constexpr std::size_t kMaxAddressTokenChars = 19;

struct AddressPrefix {
  KeyRange range;
  std::int32_t length = 0;
  // The address has bits set below the prefix length (10.1.2.3/16): the range is still the
  // prefix's, and the line form tells the user.
  bool hostBits = false;
};

// The prefix of an address token, or, in `fault`, what is wrong with it as a short phrase
// such as "octet 300 is above 255" (then the result is empty). Tokens of more than 19
// characters are refused on their length alone.
std::optional<AddressPrefix> parseAddress(std::string_view token, std::string& fault);

}  // namespace skipclass
