/*
 * Makes raw input bytes fit to print in an error message, and recognises a leading byte order mark
 * so that a refusal can name it. Both quoting functions share one printable test and one escape,
 * so a byte is escaped alike in either. Nothing here keeps state between calls.
 */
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
  // Without the cast a signed char 0xE9 would widen to ffffffe9 instead of giving \xe9.
  std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(c));
  return hex;
}

}  // namespace

std::string printableToken(std::string_view token) {
  constexpr std::size_t kShown = 40;
  std::string out;
  // The limit counts input bytes: 40 unprintable ones give 160 characters before the dots.
  for (char c : token.substr(0, kShown)) out += isPrintable(c) ? std::string(1, c) : hexEscape(c);
  if (token.size() > kShown) out += "...";
  return out;
}

std::string quotedChar(char c) {
  return isPrintable(c) ? std::string{'\'', c, '\''} : hexEscape(c);
}

std::string byteOrderMark(std::string_view start) {
  struct Mark {
    std::string_view bytes;
    const char* text;
  };
  static constexpr Mark kMarks[] = {{"\xEF\xBB\xBF", "a UTF-8 byte order mark (bytes EF BB BF)"},
                                    {"\xFF\xFE", "a UTF-16 byte order mark (bytes FF FE)"},
                                    {"\xFE\xFF", "a UTF-16 byte order mark (bytes FE FF)"}};
  for (const Mark& m : kMarks) {
    if (start.substr(0, m.bytes.size()) == m.bytes) return m.text;
  }
  return {};
}

std::string byteOrderMarkRefusal(std::string_view fileName, const std::string& mark) {
  return std::string(fileName) + ": line 1: the file starts with " + mark +
         ", which is not part of the format; save it as plain ASCII text";
}

}  // namespace skipclass
