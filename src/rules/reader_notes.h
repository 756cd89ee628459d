// What a reader passed over without refusing the file, as facts that the writer words on
// standard error: the readers write no text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace skipclass {

// Address tokens of ClassBench's line form with bits set below their prefix length
// (10.1.2.3/16), each read as its prefix: how many, and where the first stands.
struct HostBitTokens {
  std::size_t count = 0;
  std::size_t line = 0;      // the first one's line, from 1
  std::string kind;          // the first one's token kind ("source address", ...)
  std::string token;         // the first one as read, printable
  std::uint32_t prefixLo = 0;  // the prefix it was read as: its first address
  std::int32_t prefixLength = 0;
  std::string prefixText;  // an IPv6 prefix as read, "2001:db8::/32"; empty for IPv4
};

}  // namespace skipclass
