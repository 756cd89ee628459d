// What a research run will hold at its peak, estimated before it builds or reads anything
// large, so that a run too large for the machine is refused at once with the estimate in
// its message rather than after minutes of building, or killed.
//
// Its parts: the index (nodes and rule sets, bounded from the rules' end points and the
// blocks their sweep changes; with rule updates, the nodes' own copies of the sets as well),
// the batch engine's image of it (which shares the index's rule sets), the packets with
// every figure the run keeps for each (the record, the answers, the keys the batch engine
// reads, the measured pass's accesses and latencies), and with --verify the linear scans.
#pragma once

#include <cstdint>
#include <istream>
#include <string>

#include "driver/options.h"
#include "rules/rule.h"

namespace skipclass {

struct RunFootprint {
  std::uint64_t index = 0;
  std::uint64_t image = 0;
  std::uint64_t packets = 0;
  std::uint64_t verify = 0;  // --verify's copy of the rules and its linear scans
  std::uint64_t total() const { return index + image + packets + verify; }
  // "index I, batch image B, N packets and their figures P" (bytes), and with --verify
  // ", the linear scans of --verify V".
  std::string describe(std::uint64_t packetCount) const;
};

// Bytes a research run keeps for each packet, whatever its engine.
std::uint64_t bytesPerPacket();

RunFootprint estimateFootprint(const RunConfig& config, const RuleList& rules,
                               std::size_t positions, std::uint64_t packets);

// The lines of a text: its line ends, plus one for a last line without one. A trace of
// lines holds at most that many packets.
std::uint64_t countLines(std::istream& in);

}  // namespace skipclass
