// The IPv6 trace reader: one packet a line, its two addresses in any IPv6 text form
// (input/address6.h), then the source port, destination port and protocol as unsigned
// decimal numbers below 2^32, then for 7 columns a flags value and the rule the packet was
// made from, for 6 columns that rule alone, the same count on every line; blank lines are
// skipped. A label names a rule as in the IPv4 line form (first rule 1 for 6 columns, 0 for 7,
// unless given). Bad input throws RunFault naming the file, the line and the token: an IPv4
// address (a line of the other family), an address that is not one, a bad number, a label
// naming no rule, a line of another count, a line of more than 1 MiB (1,048,576 bytes).
// A port above 65535 or a protocol above 255 is kept as read, so that no rule matches it in
// that field, and noted (OutOfFieldValues), as the IPv4 line form does.
//
// The file is read once, in chunks, and each packet is handed on as its line is read, so
// that a trace larger than the memory allowed is refused at the packet that passes
// `maxPackets` (PacketLimitPassed), never read whole first.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <string_view>
#include <vector>

#include "input/address6.h"
#include "input/trace_reader.h"
#include "rules/reader_notes.h"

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
  std::vector<Packet6> packets;       // empty when the packets went to a sink
  std::size_t count = 0;              // the packets read
  int columns = 0;                    // values per line; 0 for a trace without packets
  std::vector<std::uint32_t> labels;  // per packet, the labelled rule from 0; empty for none
  std::optional<int> labelBase;
  OutOfFieldValues outOfField;        // port and protocol values above what their field holds
};

// Takes each packet as it is read, in the trace's order.
using Packet6Sink = std::function<void(const Packet6&)>;

// A packet's keys as an IPv6 index searches them: each address as its four words
// (kAddressWords), then the ports and the protocol.
PacketKeys packetKeys(const Packet6& packet);

// Keeps the packets in Trace6Data::packets.
Trace6Data readTrace6(std::istream& traceFile, std::string_view fileName,
                      const TraceLabels& labels = {},
                      std::size_t maxPackets = static_cast<std::size_t>(-1));

// Hands each packet to `sink` instead of keeping it.
Trace6Data readTrace6(std::istream& traceFile, std::string_view fileName,
                      const TraceLabels& labels, std::size_t maxPackets, const Packet6Sink& sink);

}  // namespace skipclass
