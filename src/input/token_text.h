// How the rule reader and the trace reader see their text: the white space that separates
// tokens (the six white-space bytes of the C locale, so CRLF line ends are plain white
// space), and how a token is quoted in a message.
#pragma once

#include <string>
#include <string_view>

namespace skipclass {

constexpr bool isTokenSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The token as it can stand in a message: at most 40 characters (then "..."), bytes other
// than printable ASCII as \xHH.
std::string printableToken(std::string_view token);

// One character as it can stand in a message: 'x', or \xHH for a byte other than printable
// ASCII.
std::string quotedChar(char c);

}  // namespace skipclass
