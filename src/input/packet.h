// packetHeaderbystamp: one packet of the trace, seven unsigned 32-bit values in file
// order. Classification reads the first five; extra1 and extra2 are stored and read by
// nobody; extraList is always empty.
#pragma once

#include <cstdint>
#include <vector>

namespace skipclass {

struct packetHeaderbystamp {
  std::uint32_t srcIp = 0;
  std::uint32_t dstIp = 0;
  std::uint32_t srcPort = 0;
  std::uint32_t dstPort = 0;
  std::uint32_t protocol = 0;
  std::uint32_t extra1 = 0;
  std::uint32_t extra2 = 0;
  std::vector<std::uint32_t> extraList;

  friend bool operator==(const packetHeaderbystamp&, const packetHeaderbystamp&) = default;
};

}  // namespace skipclass
