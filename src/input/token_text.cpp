#include "input/token_text.h"

#include <cstdio>

namespace skipclass {

namespace {

bool isPrintable(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 0x20 && u < 0x7f;
}

std::string hexEscape(char c) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(c));
  return hex;
}

}  // namespace

std::string printableToken(std::string_view token) {
  constexpr std::size_t kShown = 40;
  std::string out;
  for (char c : token.substr(0, kShown)) out += isPrintable(c) ? std::string(1, c) : hexEscape(c);
  if (token.size() > kShown) out += "...";
  return out;
}

std::string quotedChar(char c) {
  return isPrintable(c) ? std::string{'\'', c, '\''} : hexEscape(c);
}

}  // namespace skipclass
