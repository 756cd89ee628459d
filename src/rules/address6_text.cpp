/*
 * Splits the four words into eight 16-bit groups, finds the run of zero groups to shorten, and
 * writes the groups in order as hexadecimal digits with "::" in that run's place.
 */
#include "rules/address6_text.h"

#include <cstddef>

namespace skipclass {

std::string address6Text(const Address6& address) {
  std::array<std::uint32_t, 8> groups{};
  for (std::size_t w = 0; w < 4; ++w) {
    groups[2 * w] = address[w] >> 16;
    groups[2 * w + 1] = address[w] & 0xFFFFU;
  }
  // The first longest run of zero groups, if two or more long.
  std::size_t best = 0;
  std::size_t bestLength = 0;
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > bestLength) {
      best = i;
      bestLength = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  if (bestLength < 2) bestLength = 0;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < 8; ++i) {
    if (bestLength > 0 && i == best) {
      text += "::";
      // The loop's own ++i takes the last step past the run.
      i += bestLength - 1;
      continue;
    }
    // "::" already ends in a colon, so the group after it adds none.
    if (!text.empty() && text.back() != ':') text += ':';
    std::string group;
    for (std::uint32_t g = groups[i]; g != 0; g >>= 4) group.insert(group.begin(), kHex[g & 15]);
    text += group.empty() ? "0" : group;
  }
  return text;
}

}  // namespace skipclass
