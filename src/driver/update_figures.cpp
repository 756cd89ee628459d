// Part of the update phase: the figures of the timed updates.
#include <algorithm>

#include "driver/update_phases.h"

namespace skipclass {

UpdateMetrics updateFigures(const RunContext& run, TimedUpdates& timed, std::size_t indexBytes,
                            std::size_t rulesAdded, std::size_t presentAtEnd,
                            std::uint64_t indexNodes) {
  const std::optional<std::uint64_t> every = run.config.updateEvery;
  // The tally's bytes before it gives them back: what the run held for its figures.
  const std::size_t figuresBytes = timed.tally.bytes();
  UpdateMetrics m = timed.tally.metrics(std::max<std::uint64_t>(indexNodes / 10, 1));
  m.figuresBytes = figuresBytes;
  m.indexBytes = indexBytes;
  m.rulesAdded = rulesAdded;
  m.presentAtEnd = presentAtEnd;
  if (every) {
    m.every = *every;
    m.interleavedPackets = timed.applied * *every;
    m.interleavedNsPerPacket =
        m.interleavedPackets == 0
            ? 0.0
            : std::max(0.0, timed.packetMs) * 1e6 / static_cast<double>(m.interleavedPackets);
    m.interleavedCallsNsPerPacket =
        m.interleavedPackets == 0
            ? 0.0
            : std::max(0.0, timed.callsMs) * 1e6 / static_cast<double>(m.interleavedPackets);
  }
  return m;
}

}  // namespace skipclass
