// Phase: the trace. The trace reader's packet records become the one form every later
// phase and every engine reads, their keys side by side in field order, each record let go as
// soon as it is read, so that the records and the keys are never held side by side.
// A research run bounds the packets by the memory this process may use.
#include <algorithm>
#include <limits>
#include <string>

#include "driver/phases.h"
#include "input/trace6_reader.h"
#include "input/trace_reader.h"
#include "driver/run_footprint.h"
#include "platform/memory_budget.h"
#include "rules/run_fault.h"

namespace skipclass {

namespace {

// An IPv6 trace: each packet's keys as an IPv6 index searches them, and with `wide` the packet
// as written, kept as each line is read.
void readIpv6Trace(const RunContext& run, const std::string& name, std::istream& traceFile,
                   std::size_t ruleCount, std::size_t maxPackets, bool wide, Packets& packets) {
  const RunConfig& config = run.config;
  Trace6Data trace = readTrace6(
      traceFile, name, TraceLabels{config.labelBase, ruleCount}, maxPackets,
      [&](const Packet6& p) {
        packets.keys.push_back(packetKeys(p));
        if (wide) packets.wide.push_back({{p.src, p.dst}, p.srcPort, p.dstPort, p.protocol});
      });
  packets.labels = std::move(trace.labels);
  packets.labelBase = trace.labelBase;
  run.writer.outOfFieldValues(run.errors, name, trace.outOfField);
}

}  // namespace

Packets readTraceKeys(const RunContext& run, const std::string& name, std::size_t ruleCount,
                      const std::optional<MemoryRoom>& memory, AddressFamily family, bool wide) {
  const RunConfig& config = run.config;
  std::unique_ptr<std::istream> traceFile = run.files.openInput(name);
  if (!traceFile) throw inputOpenFailure(run, name);
  std::size_t maxPackets = std::numeric_limits<std::size_t>::max();
  if (memory) {
    maxPackets = static_cast<std::size_t>(std::min<std::uint64_t>(memory->packets(), maxPackets));
  } else if (config.traceForm == TraceForm::Lines) {
    maxPackets = static_cast<std::size_t>(std::min<std::uint64_t>(
        runBudget(config, availableMemory()) / (sizeof(packetHeaderbystamp) + 16), maxPackets));
  }
  Packets packets;
  try {
    if (family == AddressFamily::Ipv6) {
      readIpv6Trace(run, name, *traceFile, ruleCount, maxPackets, wide, packets);
    } else {
      TraceData trace =
          readTraceFileKeys(*traceFile, name, config.traceForm, packets.keys,
                            run.files.inputSize(name), maxPackets,
                            TraceLabels{config.labelBase, ruleCount});
      packets.labels = std::move(trace.labels);
      packets.labelBase = trace.labelBase;
      run.writer.outOfFieldValues(run.errors, name, trace.outOfField);
      if (trace.droppedValues > 0) run.writer.incompletePacket(run.errors, name, trace.droppedValues);
    }
  } catch (const PacketLimitPassed& passed) {
    if (!memory) throw;
    // The same refusal as before building, now with the packets counted.
    RunFootprint need = memory->need;
    const std::uint64_t count = passed.limit() + 1;
    need.packets = count * bytesPerPacket(memory->fields);
    throw RunFault(memoryRefusal(config, memory->rules, need, count, memory->budget, memory->available));
  }
  return packets;
}

Packets readPackets(const RunContext& run, std::size_t ruleCount,
                    const std::optional<MemoryRoom>& memory, AddressFamily family) {
  const RunConfig& config = run.config;
  // "Classifying...": on the experiment's console before the trace is opened, as it always
  // was; on a research console once the trace is read, so that a fault of the trace comes
  // first.
  const bool classifyingFirst = config.experimentConsole();
  if (classifyingFirst) run.writer.classifying(run.console);
  run.progress("reading the trace");
  Packets packets = readTraceKeys(run, config.traceFile, ruleCount, memory, family, config.verify);
  if (config.labelBase && !packets.labelBase && !packets.keys.empty()) {
    run.writer.labelBaseUnused(run.errors, config.traceFile);
  }
  if (!config.experimentConsole() && packets.keys.empty()) {
    run.writer.noPacketsRead(run.errors, config.traceFile);
  }
  if (!classifyingFirst) run.writer.classifying(run.console);
  return packets;
}

}  // namespace skipclass
