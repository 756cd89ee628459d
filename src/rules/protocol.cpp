/*
 * Reads the protocol number from two fixed positions; the parser turns a bad digit into 0 where
 * the fault check reports it, so only the check can tell them apart.
 */
#include "rules/protocol.h"

#include <array>
#include <cstddef>
#include <string>

#include "rules/token_text.h"

namespace skipclass {

namespace {

constexpr std::array<std::size_t, 2> kDigitPositions = {2, 3};

// The value of a hexadecimal digit, or -1 for any other character.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A missing position and a bad digit both give 0, so "0x6" parses as 6 * 16 + 0 = 96.
int digitAt(std::string_view token, std::size_t pos) {
  if (pos >= token.size()) return 0;
  const int d = hexDigit(token[pos]);
  return d < 0 ? 0 : d;
}

}  // namespace

std::int32_t parseProtocol(std::string_view token) {
  return digitAt(token, kDigitPositions[0]) * 16 + digitAt(token, kDigitPositions[1]);
}

std::string protocolTokenFault(std::string_view token) {
  // Must come before the loop, which indexes positions 2 and 3 without a bounds test.
  if (token.size() <= kDigitPositions[1]) {
    return "is " + std::to_string(token.size()) +
           " characters long; the two value digits stand at positions 2 and 3, as in "
           "\"0x06/0xFF\"";
  }
  for (std::size_t pos : kDigitPositions) {
    if (hexDigit(token[pos]) >= 0) continue;
    return "character " + quotedChar(token[pos]) + " at position " + std::to_string(pos) +
           " is not a hexadecimal digit";
  }
  return {};
}

}  // namespace skipclass
