// Protocol field: token 9 of a rule, a hexadecimal value and mask such as "0x06/0xFF",
// becomes the one protocol number of the rule's source half. The protocol index covers a
// rule only at a key equal to that number, so a rule cannot express a protocol range or a
// partial mask: "0x00/0x00" is protocol 0 and matches only packets of protocol 0.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace skipclass {

// The value of the two hexadecimal digits at positions 2 and 3 ("0x06/0xFF" gives 6,
// "0x2f/0xFF" and "0x2F/0xFF" both 47). Digits are 0-9, a-f and A-F; any other character,
// or a position the token does not reach, counts as 0. Nothing after position 3 (the
// mask included) is read.
std::int32_t parseProtocol(std::string_view token);

// What is wrong with a protocol token, as a short phrase; empty when positions 2 and 3
// hold hexadecimal digits. The "0x" prefix and the mask are not checked.
std::string protocolTokenFault(std::string_view token);

}  // namespace skipclass
