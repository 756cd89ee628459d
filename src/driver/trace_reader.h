// The trace reader: the whole trace file into packet records, before classification.
//
// The trace is a text of unsigned decimal numbers separated by any whitespace (blanks,
// tabs, line ends, CRLF included); line ends carry no meaning. Values are taken seven to
// a packet in the order srcIp, dstIp, srcPort, dstPort, protocol, extra1, extra2, and a
// packet is stored as soon as its seventh value is read.
//
// Bad input:
//   - a token that is not a plain unsigned decimal number below 2^32 (a letter, a sign,
//     4294967296 or more) throws InputError naming the file, the line and the token;
//   - a trailing incomplete packet (1 to 6 values) is dropped with a warning on `errors`
//     saying how many values were dropped; the records before it stand.
//
// `sizeHint`, the size of the file in bytes when known, only sizes the record list up front
// so that it never has to grow by copying; it changes nothing that is read.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <ostream>
#include <string_view>
#include <vector>

#include "driver/packet.h"

namespace skipclass {

std::vector<packetHeaderbystamp> readTrace(std::istream& traceFile, std::ostream& errors,
                                           std::string_view fileName = "MyFilters_trace.txt",
                                           std::optional<std::uintmax_t> sizeHint = std::nullopt);

}  // namespace skipclass
