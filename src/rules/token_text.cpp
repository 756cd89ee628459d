/*
 * Renders a token for messages, escaping bytes outside printable ASCII and cutting after 40.
 */
#include "rules/token_text.h"

#include <cstdio>

std::string printableToken(std::string_view token) {
  constexpr std::size_t kShown = 40;
  std::string out;
  for (char c : token.substr(0, kShown)) {
    // Where char is signed, 0x80 would otherwise sign-extend beyond two hex digits.
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7f) {
      out += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", u);
      out += hex;
    }
  }
  if (token.size() > kShown) out += "...";
  return out;
}
