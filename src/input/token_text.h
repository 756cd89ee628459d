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

// What the first bytes of a file say when they are a byte order mark, which editors write
// in front of Unicode text and which neither input format has: for example "a UTF-8 byte
// order mark (bytes EF BB BF)". Empty when `start` does not begin with one.
std::string byteOrderMark(std::string_view start);

// The refusal of a file that begins with a byte order mark, `mark` as byteOrderMark gives it.
std::string byteOrderMarkRefusal(std::string_view fileName, const std::string& mark);

}  // namespace skipclass
