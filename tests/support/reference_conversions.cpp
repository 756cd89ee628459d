#include "support/reference_conversions.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "input/token_text.h"

namespace skipclass {

namespace {

constexpr std::size_t kOctetChars = 8;
constexpr std::size_t kAddressChars = 32;

// The prefix filled to 32 characters with `fill`, read as a number. Only the first 32
// characters of a longer prefix count.
std::uint32_t filledValue(std::string_view prefix, char fill) {
  std::array<char, kAddressChars> filled;
  filled.fill(fill);
  std::copy_n(prefix.begin(), std::min(prefix.size(), kAddressChars), filled.begin());
  return binaryToInt(std::string_view(filled.data(), filled.size()));
}

// The value of a hexadecimal digit at `pos`; 0 for any other character or a position
// beyond the token.
int digitAt(std::string_view token, std::size_t pos) {
  if (pos >= token.size()) return 0;
  const char c = token[pos];
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

// The count of decimal digits at the start of `text`.
std::size_t leadingDigits(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
  return n;
}

}  // namespace

std::optional<std::int32_t> leadingDecimal(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && isTokenSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  const std::size_t digits = leadingDigits(text.substr(i));
  if (digits == 0) return std::nullopt;
  // 2147483648 is reachable only as a negative number.
  const std::int64_t limit = negative ? std::int64_t{1} << 31 : (std::int64_t{1} << 31) - 1;
  std::int64_t value = 0;
  for (char c : text.substr(i, digits)) {
    value = value * 10 + (c - '0');
    if (value > limit) return std::nullopt;
  }
  return static_cast<std::int32_t>(negative ? -value : value);
}

std::string ipToPrefix(std::string_view token) {
  if (!token.empty() && token.front() == '@') token.remove_prefix(1);

  // One entry per "."-separated piece. Only entries 0 to 3 can ever reach the result, so
  // pieces after the fourth are not converted.
  std::array<std::string, 4> octetBits;
  std::string scratch;
  std::size_t pieces = 0;
  for (std::size_t pos = token.find_first_not_of('.');
       pos != std::string_view::npos && pieces < octetBits.size();
       pos = token.find_first_not_of('.', pos)) {
    const std::size_t end = std::min(token.find('.', pos), token.size());
    scratch.clear();
    const std::int32_t octet = leadingDecimal(token.substr(pos, end - pos)).value_or(0);
    toBinary(static_cast<std::uint32_t>(octet), scratch);
    octetBits[pieces++] = scratch.empty() ? std::string("0") : scratch;
    pos = end;
  }

  const std::int32_t length = prefixLength(token);
  const std::int32_t whole = length / 8;  // octets taken in full
  const std::int32_t rest = length % 8;   // bits taken from octet `whole`
  std::string result;
  if (whole < 0 || whole > 4) return result;
  result.reserve(kAddressChars);
  for (std::int32_t k = 0; k <= std::min(whole, 3); ++k) {
    std::string& bits = octetBits[static_cast<std::size_t>(k)];
    if (bits.size() < kOctetChars) bits.insert(0, kOctetChars - bits.size(), '0');
    if (k == whole) bits.resize(static_cast<std::size_t>(std::max(rest, 0)));
    result += bits;
  }
  return result;
}

std::int32_t prefixLength(std::string_view token) {
  const std::size_t slash = token.find('/');
  const std::string_view length = slash == std::string_view::npos ? token : token.substr(slash + 1);
  return leadingDecimal(length).value_or(0);
}

void toBinary(std::uint32_t n, std::string& scratch) {
  if (n == 0) return;
  toBinary(n >> 1, scratch);
  scratch += static_cast<char>('0' + n % 2);
}

std::uint32_t binaryToInt(std::string_view bits) {
  std::uint32_t value = 0;
  for (std::size_t i = 1; i <= kAddressChars; ++i) {
    const std::size_t at = kAddressChars - i;
    if (at < bits.size() && bits[at] == '1') value += std::uint32_t{1} << (i - 1);
  }
  return value;
}

KeyRange prefixRange(std::string_view prefix) {
  return {filledValue(prefix, '0'), filledValue(prefix, '1')};
}

std::string addressTokenFault(std::string_view token) {
  std::string fault;
  parseAddress(token, fault);
  return fault;
}

std::int32_t parseProtocol(std::string_view token) {
  return digitAt(token, 2) * 16 + digitAt(token, 3);
}

std::string protocolTokenFault(std::string_view token) {
  std::string fault;
  parseProtocolToken(token, ProtocolReading::Value, fault);
  return fault;
}

}  // namespace skipclass
