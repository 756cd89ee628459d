/*
 * Turns the text of an IPv4 prefix token into a closed range of 32-bit keys, its length and a flag
 * for host bits. parseAddress hands the token to describeFault, which walks it once from left to
 * right, shrinking a view of what is still unread, and returns at the first thing wrong. An empty
 * phrase is the signal of success, so every refusal has to return some text, and the prefix is
 * written only just before that empty return.
 */
#include "input/address.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>

#include "input/token_text.h"

namespace skipclass {

namespace {

constexpr std::size_t kAddressChars = 32;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::size_t countDigits(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && isDigit(text[n])) ++n;
  return n;
}

std::string unexpected(char c, std::string_view after) {
  return "unexpected character " + quotedChar(c) + " after " + std::string(after);
}

// What is wrong with an address token, or empty when it has the format; then `out` holds
// its prefix, read as the digits come (the checks bound every number, so none overflows).
std::string describeFault(std::string_view token, AddressPrefix& out) {
  if (token.size() > kMaxAddressTokenChars) {
    return "is longer than " + std::to_string(kMaxAddressTokenChars) +
           " characters; an address token has at most " + std::to_string(kMaxAddressTokenChars);
  }
  std::string_view rest = token;
  if (!rest.empty() && rest.front() == '@') rest.remove_prefix(1);
  if (rest.find('@') != std::string_view::npos) {
    return "\"@\" may stand only as the first character";
  }

  std::uint32_t address = 0;
  for (int octet = 1; octet <= 4; ++octet) {
    auto number = [octet] { return "octet " + std::to_string(octet); };
    const std::size_t digits = countDigits(rest);
    if (digits == 0) {
      if (rest.empty() || rest.front() == '.' || rest.front() == '/')
        return number() + " is missing";
      return number() + " is not a decimal number";
    }
    // At most 18 digits remain in a token of 19 characters, so the value fits.
    std::uint64_t value = 0;
    for (char c : rest.substr(0, digits)) value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Leading zeros are accepted and stay decimal, so "010" is ten; the message quotes the digits
    // as they were written.
    if (value > 255) return "octet " + std::string(rest.substr(0, digits)) + " is above 255";
    address = address << 8 | static_cast<std::uint32_t>(value);
    rest.remove_prefix(digits);
    // The fourth octet leaves before the separator checks, because "/" and not "." has to follow
    // it.
    if (octet == 4) break;
    if (rest.empty() || rest.front() == '/') {
      return "has " + std::to_string(octet) + (octet == 1 ? " octet" : " octets") +
             "; an address has four, joined by \".\"";
    }
    if (rest.front() != '.') return unexpected(rest.front(), number());
    rest.remove_prefix(1);
  }

  if (rest.empty()) return "the \"/\" and the prefix length are missing";
  if (rest.front() == '.') return "has more than four octets";
  if (rest.front() != '/') return unexpected(rest.front(), "octet 4");
  rest.remove_prefix(1);
  const std::size_t digits = countDigits(rest);
  if (digits == 0) {
    if (rest.empty()) return "the prefix length after \"/\" is missing";
    return "the prefix length is not a decimal number";
  }
  std::uint64_t length = 0;
  for (char c : rest.substr(0, digits)) length = length * 10 + static_cast<std::uint64_t>(c - '0');
  if (length > kAddressChars) {
    return "prefix length " + std::string(rest.substr(0, digits)) + " is above 32";
  }
  if (digits < rest.size()) return unexpected(rest[digits], "the prefix length");
  const std::uint32_t mask = length == 0 ? 0 : ~std::uint32_t{0} << (32 - length);
  out = {{address & mask, (address & mask) | ~mask}, static_cast<std::int32_t>(length),
         (address & ~mask) != 0};
  return {};
}

}  // namespace

std::optional<AddressPrefix> parseAddress(std::string_view token, std::string& fault) {
  AddressPrefix prefix;
  fault = describeFault(token, prefix);
  if (!fault.empty()) return std::nullopt;
  return prefix;
}

}  // namespace skipclass
