/*
 * Reads IPv6 addresses and prefixes from text into four 32-bit words, the most significant first.
 * parsePrefix6 splits a token at its first "/", reads the length, and passes the part before the
 * slash to parseAddress6. That one settles where colons may stand, then reads the groups on each
 * side of the "::" and joins them into words; a dotted tail goes through ipv4Tail and becomes two
 * groups. A refusal is an empty result with a phrase in `fault`, which parsePrefix6 extends with
 * "address " when it comes from parseAddress6.
 */
#include "input/address6.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "input/token_text.h"

namespace skipclass {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The 32 bits of a dotted IPv4 tail "d.d.d.d" (each 0 to 255, one to three digits), or, in
// `fault`, what is wrong with it.
std::optional<std::uint32_t> ipv4Tail(std::string_view text, std::string& fault) {
  const std::string_view whole = text;
  std::uint32_t value = 0;
  for (int octet = 1; octet <= 4; ++octet) {
    std::size_t n = 0;
    std::uint32_t v = 0;
    // Stops after four digits, one more than an octet may have: a longer run is then refused by n
    // > 3, while v is at most 9999 and cannot overflow.
    while (n < text.size() && text[n] >= '0' && text[n] <= '9' && n < 4) {
      v = v * 10 + static_cast<std::uint32_t>(text[n] - '0');
      ++n;
    }
    if (n == 0 || n > 3 || v > 255) {
      fault = "the IPv4 tail \"" + printableToken(whole) + "\" is not four decimal octets";
      return std::nullopt;
    }
    value = value << 8 | v;
    text.remove_prefix(n);
    if (octet < 4) {
      if (text.empty() || text.front() != '.') {
        fault = "the IPv4 tail is not four decimal octets joined by \".\"";
        return std::nullopt;
      }
      text.remove_prefix(1);
    }
  }
  if (!text.empty()) {
    fault = "the IPv4 tail is not four decimal octets joined by \".\"";
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<Address6> parseAddress6(std::string_view text, std::string& fault) {
  fault.clear();
  if (text.empty()) {
    fault = "is empty";
    return std::nullopt;
  }
  // After this loop a group without "." holds only hexadecimal digits, so readGroups can cast
  // hexValue's result without testing for -1.
  for (char c : text) {
    if (hexValue(c) < 0 && c != ':' && c != '.') {
      fault = "character " + quotedChar(c) + " is not a hexadecimal digit, \":\" or \".\"";
      return std::nullopt;
    }
  }
  // Has to come before the next test, which would find two overlapping "::" in ":::" and report
  // them as "::" written twice.
  if (text.find(":::") != std::string_view::npos) {
    fault = "has \":::\"; groups are joined by one \":\", a run of zero groups is \"::\"";
    return std::nullopt;
  }
  const std::size_t gap = text.find("::");
  if (gap != std::string_view::npos && text.find("::", gap + 1) != std::string_view::npos) {
    fault = "has \"::\" twice; it may stand once";
    return std::nullopt;
  }
  if (text.front() == ':' && gap != 0) {
    fault = "starts with a single \":\"";
    return std::nullopt;
  }
  if (text.back() == ':' && (gap == std::string_view::npos || gap + 2 != text.size())) {
    fault = "ends with a single \":\"";
    return std::nullopt;
  }
  // The groups before and after the "::" (all of them when there is none), each 16 bits.
  std::vector<std::uint16_t> head;
  std::vector<std::uint16_t> tail;
  // Appends the groups of `part` to `out`. An empty part adds nothing and succeeds, which lets
  // "::" stand at either end of the address. `last` tells whether the part reaches the end of the
  // text.
  auto readGroups = [&](std::string_view part, std::vector<std::uint16_t>& out, bool last) {
    while (!part.empty()) {
      const std::size_t end = std::min(part.find(':'), part.size());
      const std::string_view group = part.substr(0, end);
      if (group.find('.') != std::string_view::npos) {
        // An IPv4 tail: only as the very last group of the address.
        if (!last || end != part.size()) {
          fault = "\".\" stands only in an IPv4 tail at the end of the address";
          return false;
        }
        const std::optional<std::uint32_t> v4 = ipv4Tail(group, fault);
        if (!v4) return false;
        out.push_back(static_cast<std::uint16_t>(*v4 >> 16));
        out.push_back(static_cast<std::uint16_t>(*v4 & 0xFFFFU));
        return true;
      }
      if (group.empty()) {
        fault = "has an empty group between two \":\"";
        return false;
      }
      if (group.size() > 4) {
        fault = "group \"" + std::string(group) + "\" has more than four hexadecimal digits";
        return false;
      }
      std::uint32_t v = 0;
      for (char c : group) v = v * 16 + static_cast<std::uint32_t>(hexValue(c));
      out.push_back(static_cast<std::uint16_t>(v));
      if (out.size() > 8) {
        fault = "has more than eight groups";
        return false;
      }
      // A part ending in ":" would finish the loop here without complaint; the earlier checks for
      // ":::" and for a single ":" at the end have ruled that out.
      part.remove_prefix(end == part.size() ? end : end + 1);
    }
    return true;
  };
  if (gap == std::string_view::npos) {
    if (!readGroups(text, head, true)) return std::nullopt;
    if (head.size() != 8) {
      fault = "has " + std::to_string(head.size()) +
              (head.size() == 1 ? " group" : " groups") +
              "; an address without \"::\" has eight";
      return std::nullopt;
    }
  } else {
    if (!readGroups(text.substr(0, gap), head, false)) return std::nullopt;
    if (!readGroups(text.substr(gap + 2), tail, true)) return std::nullopt;
    // The "::" has to stand for at least one zero group, so at most seven groups can be written
    // beside it. The limit also keeps the two copies below from overlapping.
    if (head.size() + tail.size() > 7) {
      fault = "has more than eight groups";
      return std::nullopt;
    }
  }
  // The head fills the array from the front and the tail from the back; the zeros left between
  // them are the "::". So 1:2::3 becomes 1, 2, five zeros and 3, and its first word is 0x00010002.
  std::array<std::uint16_t, 8> groups{};
  std::copy(head.begin(), head.end(), groups.begin());
  std::copy(tail.begin(), tail.end(), groups.end() - static_cast<std::ptrdiff_t>(tail.size()));
  Address6 words{};
  for (std::size_t w = 0; w < 4; ++w) {
    words[w] = static_cast<std::uint32_t>(groups[2 * w]) << 16 | groups[2 * w + 1];
  }
  return words;
}

std::optional<Prefix6> parsePrefix6(std::string_view token, std::string& fault) {
  fault.clear();
  if (token.size() > kMaxAddress6TokenChars) {
    fault = "is longer than " + std::to_string(kMaxAddress6TokenChars) +
            " characters; an IPv6 address token has at most " +
            std::to_string(kMaxAddress6TokenChars);
    return std::nullopt;
  }
  std::string_view rest = token;
  if (!rest.empty() && rest.front() == '@') rest.remove_prefix(1);
  if (rest.find('@') != std::string_view::npos) {
    fault = "\"@\" may stand only as the first character";
    return std::nullopt;
  }
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) {
    fault = "the \"/\" and the prefix length are missing";
    return std::nullopt;
  }
  // The length is read before the address, so a token wrong in both is refused for its length.
  const std::string_view lengthText = rest.substr(slash + 1);
  if (lengthText.empty()) {
    fault = "the prefix length after \"/\" is missing";
    return std::nullopt;
  }
  std::uint32_t length = 0;
  for (char c : lengthText) {
    if (c < '0' || c > '9') {
      fault = "the prefix length \"" + printableToken(lengthText) + "\" is not a decimal number";
      return std::nullopt;
    }
    length = length * 10 + static_cast<std::uint32_t>(c - '0');
    // Tested after each digit, so the number never passes 1289 and cannot wrap, however many
    // digits follow.
    if (length > 128) {
      fault = "prefix length " + std::string(lengthText) + " is above 128";
      return std::nullopt;
    }
  }
  std::string addressFault;
  const std::optional<Address6> address = parseAddress6(rest.substr(0, slash), addressFault);
  if (!address) {
    fault = "address " + addressFault;
    return std::nullopt;
  }
  Prefix6 prefix;
  prefix.address = *address;
  prefix.length = static_cast<std::int32_t>(length);
  for (std::size_t w = 0; w < 4; ++w) {
    // The bits of word w inside the prefix: 32, none, or the first length % 32.
    const std::uint32_t first = static_cast<std::uint32_t>(32 * w);
    // For length 48 the four words get 32, 16, 0 and 0 bits: the first is exact, the second has
    // mask 0xFFFF0000, and the last two cover every value. The comparison also keeps length -
    // first from wrapping below zero.
    const std::uint32_t bits = length <= first ? 0 : std::min<std::uint32_t>(32, length - first);
    // Zero bits are a case of their own because a shift by 32 is undefined.
    const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
    const std::uint32_t lo = (*address)[w] & mask;
    prefix.words[w] = {lo, lo | ~mask};
    prefix.hostBits = prefix.hostBits || ((*address)[w] & ~mask) != 0;
  }
  return prefix;
}

}  // namespace skipclass
