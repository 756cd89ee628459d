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
  // The same of a value-and-mask token (the protocol's 0x06/0x00): value bits where its mask
  // is zero, read as the masked value.
  struct Masked {
    std::size_t count = 0;
    std::size_t line = 0;
    std::string kind;
    std::string token;
    std::uint32_t value = 0;  // as read: the value under its mask
    std::uint32_t mask = 0;
  } masked;
};

// Packet values of the line form above what their field holds (a port of 70000, a protocol
// of 300), kept as read, so that no rule matches them in that field: how many, and the
// first.
struct OutOfFieldValues {
  std::size_t count = 0;
  std::uint64_t line = 0;     // the first one's line, from 1
  std::string field;          // its field's title
  std::uint32_t value = 0;
  std::uint32_t most = 0;     // the largest its field holds
};

}  // namespace skipclass
