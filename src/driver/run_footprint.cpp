#include "driver/run_footprint.h"

#include <algorithm>
#include <array>
#include <utility>

#include "engine/batch_image.h"
#include "engine/engine.h"
#include "index/skip_list.h"
#include "input/packet.h"

namespace skipclass {

std::string RunFootprint::describe(std::uint64_t packetCount) const {
  return "index " + std::to_string(index) + ", batch image " + std::to_string(image) + ", " +
         std::to_string(packetCount) + " packets and their figures " + std::to_string(packets) +
         (verify > 0 ? ", the linear scans of --verify " + std::to_string(verify) : "");
}

std::uint64_t bytesPerPacket() {
  std::uint64_t bytes = sizeof(packetHeaderbystamp);
  bytes += sizeof(std::uint32_t);                      // its label
  bytes += 2 * sizeof(std::uint32_t);                  // the answers of the passes
  bytes += sizeof(std::uint32_t) + 1;                  // its accesses, the fields found
  bytes += (1 + kFieldCount) * sizeof(std::uint32_t);  // its latencies
  bytes += sizeof(std::uint32_t);                      // a sorted copy for a distribution
  bytes += sizeof(PacketKeys);                         // the keys the engines read
  return bytes;
}

RunFootprint estimateFootprint(const RunConfig& config, const RuleList& rules,
                               std::size_t positions, std::uint64_t packets) {
  RunFootprint f;
  const std::uint64_t nodes = Skip_List::nodesFor(rules);
  f.index = Skip_List::bytesBound(rules, positions, config.setFill, config.sets);
  // Rule updates change sets one node at a time: the nodes take their own copies of the
  // sets out of the store first, and for a moment both are held.
  if (config.updates > 0 && config.setFill == SetFill::AfterInsertion) {
    f.index += Skip_List::bytesBound(rules, positions, SetFill::AtInsertion, config.sets);
  }
  // A research run notes each node it makes (field and level) and writes them after the
  // timed building: a growing array, three times its entries at most while it moves.
  if (!config.timesEachRecord()) {
    f.index += 3 * nodes * sizeof(std::pair<Field, int>) + Skip_List::kHeapBlockBytes;
  }
  if (config.engine == EngineKind::Batch && !config.timesEachRecord()) {
    f.image =
        BatchImage::bytesEstimate(nodes, config.setFill == SetFill::AfterInsertion, positions);
  }
  f.packets = packets * bytesPerPacket();
  // --verify: the rules again in file order, and two linear scans side by side, each with
  // the end points of every field (two a rule at most).
  if (config.verify) {
    f.verify = rules.size() * (sizeof(Rule) + 2 * kFieldCount * 2 * sizeof(std::uint32_t)) +
               (1 + 2 * kFieldCount) * Skip_List::kHeapBlockBytes;
  }
  return f;
}

std::uint64_t countLines(std::istream& in) {
  std::array<char, 1 << 16> chunk;
  std::uint64_t lines = 0;
  char last = '\n';
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) break;
    lines += static_cast<std::uint64_t>(std::count(chunk.data(), chunk.data() + got, '\n'));
    last = chunk[got - 1];
  }
  return lines + (last != '\n' ? 1 : 0);
}

}  // namespace skipclass
