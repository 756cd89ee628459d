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

enum class ProtocolReading { Value, Mask };

// The range a protocol token covers under `reading`, or, in `fault`, what is wrong with
// it (then the result is empty). One pass over the token.
// Of a token that parseProtocolToken reads under ProtocolReading::Mask: whether its value
// has bits where its mask is zero (0x06/0x00), which the reading drops; the value and mask
// as read then.
struct MaskedValue {
  std::uint32_t value = 0;
  std::uint32_t mask = 0;
};
std::optional<MaskedValue> bitsOutsideMask(std::string_view token);

std::optional<KeyRange> parseProtocolToken(std::string_view token, ProtocolReading reading,
                                           std::string& fault);

}  // namespace skipclass
