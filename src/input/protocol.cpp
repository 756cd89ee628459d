/*
 * Turns a rule's protocol token into a closed range of byte values under one of two readings.
 * parseProtocolToken clears the fault and chooses: valueRange looks at two fixed positions, while
 * maskRange parses the whole token with hexByte and combines value and mask. bitsOutsideMask
 * parses the value and mask again by itself and reports no fault, only the bits the mask drops.
 */
#include "input/protocol.h"

#include <array>
#include <cstddef>
#include <string>
#include <utility>

#include "input/token_text.h"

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

// The value of "0x" and one or two hexadecimal digits at the start of `text`, and the
// characters it takes; empty when `text` does not start so.
std::optional<std::pair<std::uint32_t, std::size_t>> hexByte(std::string_view text) {
  if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return std::nullopt;
  std::uint32_t value = 0;
  std::size_t n = 2;
  // At most two digits are taken, so the value fits a byte; a third stays in the text, where
  // maskRange refuses it.
  for (; n < text.size() && n < 4 && hexDigit(text[n]) >= 0; ++n) {
    value = value * 16 + static_cast<std::uint32_t>(hexDigit(text[n]));
  }
  if (n == 2) return std::nullopt;
  return std::pair{value, n};
}

// Only positions 2 and 3 are read, so "0x06/0x00" and "0x06/0xFF" both give the range 6 to 6.
std::optional<KeyRange> valueRange(std::string_view token, std::string& fault) {
  if (token.size() <= kDigitPositions[1]) {
    fault = "is " + std::to_string(token.size()) +
            " characters long; the two value digits stand at positions 2 and 3, as in "
            "\"0x06/0xFF\"";
    return std::nullopt;
  }
  std::uint32_t value = 0;
  for (std::size_t pos : kDigitPositions) {
    const int digit = hexDigit(token[pos]);
    if (digit < 0) {
      fault = "character " + quotedChar(token[pos]) + " at position " + std::to_string(pos) +
              " is not a hexadecimal digit";
      return std::nullopt;
    }
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  return KeyRange{value, value};
}

std::optional<KeyRange> maskRange(std::string_view token, std::string& fault) {
  const auto value = hexByte(token);
  const auto mask = value && value->second < token.size() && token[value->second] == '/'
                        ? hexByte(token.substr(value->second + 1))
                        : std::nullopt;
  // An absent value leaves `mask` empty too, so `value` is dereferenced only when present. The sum
  // refuses anything after the mask.
  if (!mask || value->second + 1 + mask->second != token.size()) {
    fault = "is not a protocol value and mask of the form 0xV/0xM, as in \"0x06/0xFF\"";
    return std::nullopt;
  }
  const std::uint32_t m = mask->first;
  // A run of leading ones: its complement within the byte is one less than a power of two.
  const std::uint32_t free = 0xFFU & ~m;
  // Mask 0xF0 leaves 0x0F free, and 0x0F & 0x10 is 0. Mask 0xF1 leaves 0x0E, and 0x0E & 0x0F is
  // not 0, so it is refused.
  if ((free & (free + 1)) != 0) {
    fault = "mask " + std::string(token.substr(value->second + 1)) +
            " is not a run of leading ones (0x00, 0x80, 0xC0, ... 0xFF)";
    return std::nullopt;
  }
  // For 0x16/0xF0 this is 0x10, and the range ends at 0x1F.
  const std::uint32_t lo = value->first & m;
  return KeyRange{lo, lo | free};
}

}  // namespace

std::optional<MaskedValue> bitsOutsideMask(std::string_view token) {
  const auto value = hexByte(token);
  if (!value || value->second >= token.size() || token[value->second] != '/') return std::nullopt;
  const auto mask = hexByte(token.substr(value->second + 1));
  // 0x06/0x00 passes and returns value 0 with mask 0; 0x06/0xFF hides nothing and gives an empty
  // result.
  if (!mask || (value->first & ~mask->first & 0xFFU) == 0) return std::nullopt;
  return MaskedValue{value->first & mask->first, mask->first};
}

std::optional<KeyRange> parseProtocolToken(std::string_view token, ProtocolReading reading,
                                           std::string& fault) {
  fault.clear();
  return reading == ProtocolReading::Value ? valueRange(token, fault) : maskRange(token, fault);
}

}  // namespace skipclass
