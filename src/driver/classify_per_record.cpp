// Phase: the experiment's classification. Each packet is classified by the measured walk,
// its searches and its AND timed by the processor clock, its records written where they
// fall: the separators and the result in "finallmaching.txt" (a match's inside the AND's
// window), then its console line.
#include "driver/packet_classifier.h"
#include "driver/phases.h"

namespace skipclass {

RunStatistics classifyPerRecord(const RunContext& run, const Skip_List& index,
                                const Packets& packets, RunOutputs& outputs) {
  RunStatistics statistics;
  PacketClassifier classifier(index, run.config.match, run.clocks.process, run.writer,
                              &outputs.finalFile());
  for (std::size_t i = 0; i < packets.keys.size(); ++i) {
    const PacketMeasure measure = classifier.classify(i + 1, packets.keys[i]);
    const std::int32_t counter = statistics.packetCounter;
    run.writer.packetLine(run.console, counter, statistics.updateStatistics(measure));
  }
  outputs.closeFinal();
  return statistics;
}

}  // namespace skipclass
