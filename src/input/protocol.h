// Protocol field: token 9 of a rule, a hexadecimal value and mask such as "0x06/0xFF",
// becomes the range of protocol numbers the rule covers. Two readings:
//   Value  the experiment's: the two value digits give one protocol number and the mask
//          is not read, so "0x00/0x00" is protocol 0 and matches only packets of protocol 0;
//   Mask   ClassBench's: 0xV/0xM covers the protocols x in 0..255 with x & M == V & M,
//          the range [V & M, (V & M) | (0xFF & ~M)], so "0x00/0x00" is 0..255. A mask that
//          is not a run of leading ones has no such range and is refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "rules/rule.h"

namespace skipclass {

// The value of the two hexadecimal digits at positions 2 and 3 ("0x06/0xFF" gives 6,
// "0x2f/0xFF" and "0x2F/0xFF" both 47). Digits are 0-9, a-f and A-F; any other character,
// or a position the token does not reach, counts as 0. Nothing after position 3 (the
// mask included) is read. The reference form of the value reading, used by tests.
std::int32_t parseProtocol(std::string_view token);

// What is wrong with a protocol token, as a short phrase; empty when positions 2 and 3
// hold hexadecimal digits. The "0x" prefix and the mask are not checked.
// Used by tests; the readers call parseProtocolToken.
std::string protocolTokenFault(std::string_view token);

enum class ProtocolReading { Value, Mask };

// The range a protocol token covers under `reading`, or, in `fault`, what is wrong with
// it (then the result is empty). One pass over the token.
std::optional<KeyRange> parseProtocolToken(std::string_view token, ProtocolReading reading,
                                           std::string& fault);

}  // namespace skipclass
