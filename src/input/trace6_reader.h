// The IPv6 trace reader: one packet a line, its two addresses in any IPv6 text form
// (input/address6.h), then the source port, destination port and protocol as unsigned
// decimal numbers below 2^32, then for 7 columns a flags value and the rule the packet was
// made from, for 6 columns that rule alone, the same count on every line; blank lines are
// skipped. A label names a rule as in the IPv4 line form (first rule 1 for 6 columns, 0 for 7,
// unless given). Bad input throws RunFault naming the file, the line and the token: an IPv4
// address (a line of the other family), an address that is not one, a bad number, a label
// naming no rule, a line of another count.
#pragma once

#include <cstdint>
#include <istream>
#include <string_view>
#include <vector>

#include "input/address6.h"
#include "input/trace_reader.h"

namespace skipclass {

struct Packet6 {
  Address6 src{};
  Address6 dst{};
  std::uint32_t srcPort = 0;
  std::uint32_t dstPort = 0;
  std::uint32_t protocol = 0;
  std::uint32_t flags = 0;
  friend bool operator==(const Packet6&, const Packet6&) = default;
};

struct Trace6Data {
  std::vector<Packet6> packets;
  int columns = 0;                    // values per line; 0 for a trace without packets
  std::vector<std::uint32_t> labels;  // per packet, the labelled rule from 0; empty for none
  std::optional<int> labelBase;
};

// A packet's keys as an IPv6 index searches them: each address as its four words
// (kAddressWords), then the ports and the protocol.
PacketKeys packetKeys(const Packet6& packet);

Trace6Data readTrace6(std::istream& traceFile, std::string_view fileName,
                      const TraceLabels& labels = {});

}  // namespace skipclass
