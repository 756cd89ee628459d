// How the tests' parameters of the program's own types read in test names and messages.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>

#include "rules/field.h"

namespace skipclass {

inline void PrintTo(Field f, std::ostream* os) { *os << info(f).name; }

}  // namespace skipclass

// The token as a test's name shows it: quoted, other bytes than printable ASCII as \xHH,
// a long one cut short.
inline void printToken(const std::string& token, std::ostream* os) {
  constexpr std::size_t kShown = 24;
  *os << '"';
  for (std::size_t i = 0; i < token.size() && i < kShown; ++i) {
    const auto c = static_cast<unsigned char>(token[i]);
    if (c >= 0x20 && c < 0x7F) {
      *os << token[i];
    } else {
      static const char* const hex = "0123456789ABCDEF";
      *os << "\\x" << hex[c >> 4] << hex[c & 0xF];
    }
  }
  *os << '"';
  if (token.size() > kShown) *os << "... (" << token.size() << " characters)";
}
