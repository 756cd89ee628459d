// skipclass-floor: the least a whole run can cost. It makes the same number of processor-clock
// readings as a run and writes the same bytes to the same files with the same flushes, and
// does nothing else: no rule file, no trace, no index, no search. bench/run-scale.sh times it
// beside each whole run; the ratio of the two is what the run spends beyond its mandatory
// output and clock readings.
//
//   skipclass-floor plan RUN_DIR PLAN     reads the inputs of a run in RUN_DIR (MyFilters.txt
//                                         and MyFilters_trace.txt), writes a compact plan to
//                                         PLAN and prints the bytes of the run's packet records
//                                         and of its index nodes (the memory budget of a run)
//   skipclass-floor replay PLAN           carries the plan out in the working directory
//
// Only `replay` is timed. How it matches the run, piece by piece:
//   - Clock readings: a run reads the clock twice per field per rule while building (10 per
//     rule, around that field's insertions) and twelve times per packet (two around each of
//     the five searches, two around the intersection). The plan holds the rules' nodes and
//     the packets, and replay calls std::clock() as often and in the same places: around each
//     rule's field, around each packet's searches, the last two around its match record.
//   - Files: replay opens "timeFile.txt", "searchFile.txt", "finallmaching.txt",
//     "memorry.txt" in that order as std::ofstream, emptied, writes the console to std::cout
//     unsynchronised with stdio, and closes the files in the run's order.
//   - Text: every record is written by the program's own output layer (TextWriter, flushing
//     every line as the run does) with the run's values, so its bytes and flushes are the
//     run's by construction; only the timing numbers differ, as they do between any two runs.
//     The plan computes the values with the program's own code, as the run does: the nodes
//     created while building (the rules of MyFilters.txt, read with the program's rule reader
//     and indexed as the run indexes them), per packet which separators are written, the
//     rule found (or none) and the memory accesses shown, and the summaries' values. The
//     floor holds no text of the reports: it reads none and writes them only through
//     TextWriter.
// So every write(2) of the run has its twin here, with the same bytes.
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bench_data.h"
#include "driver/packet_classifier.h"
#include "engine/walk_engine.h"
#include "index/level_source.h"
#include "index/skip_list.h"
#include "index/skip_node.h"
#include "input/packet.h"
#include "input/rule_reader.h"
#include "input/trace_reader.h"
#include "platform/clock.h"
#include "report/output.h"
#include "report/run_statistics.h"
#include "rules/priority.h"
#include "rules/rule.h"
#include "support/fake_clock.h"
#include "support/shortcuts.h"

using namespace skipclass;

namespace {

constexpr std::uint64_t kMagic = 0x32524f4f4c46534bULL;  // "KSFLOOR2"

// A node created while building: by which rule, in which field, of which level.
struct NodePlan {
  std::uint32_t rule = 0;
  std::uint8_t field = 0;
  std::uint8_t level = 0;
};

struct PacketPlan {
  std::int32_t rule = -1;       // matching rule, -1 for none
  std::uint32_t access = 0;     // "MA per packet" shown on the console
  std::uint8_t separators = 0;  // bit i: the separator of field i was written
};

struct Plan {
  std::uint64_t rules = 0;
  std::uint64_t words = 0;      // 64-bit words of one rule set
  std::vector<NodePlan> nodes;  // in the order the run created them
  ReportValues values;
  RunStatistics statistics;
  std::vector<PacketPlan> packets;
};

// The nodes a run creates from the rule file: its rules in priority order, indexed as the
// run indexes them (the same level draws, rule by rule, field by field).
void planNodes(const std::string& dir, Plan& plan) {
  std::ifstream ruleFile(dir + "/MyFilters.txt", std::ios::binary);
  if (!ruleFile) throw std::runtime_error("can not read " + dir + "/MyFilters.txt");
  RuleList rules = readRules(ruleFile, "MyFilters.txt", RuleFormat{});
  sortRules(rules);
  CrtRandom draws;
  Skip_List index(rules, draws);
  index.build(
      rules.size(),
      [&](std::size_t j, Field f, auto&& insert) {
        for (const Skip_Node* node : insert()) {
          if (node == nullptr) continue;
          plan.nodes.push_back({static_cast<std::uint32_t>(j), static_cast<std::uint8_t>(f),
                                static_cast<std::uint8_t>(node->level)});
        }
      },
      [](auto&& fill) { fill(); });
  plan.rules = rules.size();
  plan.words = index.words();
}

Plan makePlan(const std::string& dir) {
  Plan plan;
  planNodes(dir, plan);
  // Every value the run writes comes from the program's own classification of the trace
  // over the same index: the records, the access counts and the statistics. A fake clock
  // stands in for the processor clock; replay reads the real one.
  std::ifstream ruleFile(dir + "/MyFilters.txt", std::ios::binary);
  RuleList rules = readRules(ruleFile, "MyFilters.txt", RuleFormat{});
  sortRules(rules);
  CrtRandom draws;
  Skip_List index(rules, draws);
  index.build();
  std::ifstream traceFile(dir + "/MyFilters_trace.txt", std::ios::binary);
  if (!traceFile) throw std::runtime_error("can not read " + dir + "/MyFilters_trace.txt");
  const std::vector<packetHeaderbystamp> packets = readTrace(traceFile, "MyFilters_trace.txt");
  FakeClock clock;
  const TextWriter writer;
  PacketClassifier classifier(index, MatchMode::Exact, clock, writer, nullptr);
  RunStatistics& s = plan.statistics;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    const packetHeaderbystamp& pk = packets[i];
    const PacketMeasure m =
        classifier.classify(i + 1, {pk.srcIp, pk.dstIp, pk.srcPort, pk.dstPort, pk.protocol});
    PacketPlan pp;
    pp.rule = m.rule == kNoRule ? -1 : static_cast<std::int32_t>(m.rule);
    pp.access = static_cast<std::uint32_t>(s.updateStatistics(m));
    for (std::size_t f = 0; f < kIpv4FieldCount; ++f) {
      if (m.found[f]) pp.separators |= static_cast<std::uint8_t>(1U << f);
    }
    plan.packets.push_back(pp);
  }
  ReportValues& v = plan.values;
  v.nodeCount = index.nodeCount();
  for (Field f : kIpv4Fields) v.memory[fieldPos(f)] = index.mem(f);
  v.totalMemory = index.totalMemory();
  v.totalBuildTime = static_cast<double>(rules.size());
  v.averageBuildTime = v.totalBuildTime / MaxRules;
  v.packetCount = packets.size();
  return plan;
}

// The plan file: the fields of Plan in order, host byte order; read back by the same binary.
template <class T>
void put(std::ostream& out, const T& value) {
  out.write(reinterpret_cast<const char*>(&value), sizeof value);
}
template <class T>
void get(std::istream& in, T& value) {
  in.read(reinterpret_cast<char*>(&value), sizeof value);
}

void savePlan(const Plan& plan, const std::string& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  put(out, kMagic);
  put(out, plan.rules);
  put(out, plan.words);
  put(out, static_cast<std::uint64_t>(plan.nodes.size()));
  out.write(reinterpret_cast<const char*>(plan.nodes.data()),
            static_cast<std::streamsize>(plan.nodes.size() * sizeof(NodePlan)));
  const ReportValues& v = plan.values;
  put(out, v.nodeCount);
  put(out, v.memory);
  put(out, v.totalMemory);
  put(out, v.totalBuildTime);
  put(out, v.averageBuildTime);
  const RunStatistics& s = plan.statistics;
  put(out, s.totalSearchTime);
  put(out, s.maxSearchTime);
  put(out, s.minSearchTime);
  put(out, s.totalIntersectionTime);
  put(out, s.totalAccess);
  put(out, s.minAccess);
  put(out, s.maxAccess);
  put(out, static_cast<std::uint64_t>(plan.packets.size()));
  out.write(reinterpret_cast<const char*>(plan.packets.data()),
            static_cast<std::streamsize>(plan.packets.size() * sizeof(PacketPlan)));
  if (!out.flush()) throw std::runtime_error("can not write " + path);
}

Plan loadPlan(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  Plan plan;
  std::uint64_t magic = 0;
  get(in, magic);
  if (!in || magic != kMagic) throw std::runtime_error(path + ": not a plan");
  get(in, plan.rules);
  get(in, plan.words);
  std::uint64_t size = 0;
  get(in, size);
  if (!in || size > (std::uint64_t{1} << 32)) throw std::runtime_error(path + ": not a plan");
  plan.nodes.resize(size);
  in.read(reinterpret_cast<char*>(plan.nodes.data()),
          static_cast<std::streamsize>(size * sizeof(NodePlan)));
  ReportValues& v = plan.values;
  get(in, v.nodeCount);
  get(in, v.memory);
  get(in, v.totalMemory);
  get(in, v.totalBuildTime);
  get(in, v.averageBuildTime);
  RunStatistics& s = plan.statistics;
  get(in, s.totalSearchTime);
  get(in, s.maxSearchTime);
  get(in, s.minSearchTime);
  get(in, s.totalIntersectionTime);
  get(in, s.totalAccess);
  get(in, s.minAccess);
  get(in, s.maxAccess);
  get(in, size);
  plan.packets.resize(size);
  in.read(reinterpret_cast<char*>(plan.packets.data()),
          static_cast<std::streamsize>(size * sizeof(PacketPlan)));
  if (!in) throw std::runtime_error(path + ": plan cut short");
  s.packetCounter = static_cast<std::int32_t>(size);
  v.packetCount = size;
  return plan;
}

void replay(Plan& plan) {
  // std::clock() is an opaque library call, so every reading is made even though it is
  // dropped here (a run turns its readings into times, which costs nothing beside them).
  auto read = [] { static_cast<void>(std::clock()); };
  const TextWriter writer;  // flushes every line, as the run's

  std::array<std::ofstream, 4> files;
  const std::array<const char*, 4> names = {"timeFile.txt", "searchFile.txt", "finallmaching.txt",
                                            "memorry.txt"};
  for (std::size_t i = 0; i < files.size(); ++i) {
    files[i].open(names[i], std::ios::out | std::ios::trunc);
  }
  std::ofstream& timeFile = files[0];
  std::ofstream& searchFile = files[1];
  std::ofstream& finalFile = files[2];
  std::ofstream& memFile = files[3];
  std::ostream& console = std::cout;

  writer.start(console);
  writer.rulesRead(console);
  std::size_t next = 0;
  for (std::uint64_t r = 0; r < plan.rules; ++r) {
    for (Field f : kIpv4Fields) {
      read();
      for (; next < plan.nodes.size() && plan.nodes[next].rule == r &&
             plan.nodes[next].field == static_cast<std::uint8_t>(f);
           ++next) {
        writer.nodeCreated(console, f, plan.nodes[next].level);
      }
      read();
    }
  }
  writer.memoryTotal(memFile, plan.values.totalMemory);
  writer.buildEnd(console, plan.values.totalMemory);
  writer.classifying(console);

  for (std::size_t i = 0; i < plan.packets.size(); ++i) {
    const PacketPlan& p = plan.packets[i];
    for (std::size_t f = 0; f < 2 * kIpv4FieldCount; ++f) read();
    writer.finalSeparators(finalFile, static_cast<std::uint8_t>(p.separators));
    read();
    if (p.rule >= 0) writer.finalResult(finalFile, i + 1, static_cast<RuleNumber>(p.rule));
    read();
    if (p.rule < 0) writer.finalResult(finalFile, i + 1, kNoRule);
    writer.packetLine(console, static_cast<std::int32_t>(i), p.access);
  }
  finalFile.close();

  plan.values.statistics = &plan.statistics;
  writer.reports(plan.values, console, memFile, searchFile, timeFile);
  memFile.close();
  timeFile.close();
  searchFile.close();
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  try {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "plan" && argc == 4) {
      const Plan plan = makePlan(argv[2]);
      savePlan(plan, argv[3]);
      // Data nodes, each of its level with its rule set, and the two sentinels of each of the
      // five lists (the experiment's 15 levels).
      std::uint64_t indexBytes =
          2 * kIpv4FieldCount * Skip_Node::bytesFor(kExperimentMaxLevel, plan.words);
      for (const NodePlan& n : plan.nodes) indexBytes += Skip_Node::bytesFor(n.level, plan.words);
      std::cout << plan.packets.size() * sizeof(packetHeaderbystamp) << ' ' << indexBytes << '\n';
      return 0;
    }
    if (mode == "replay" && argc == 3) {
      Plan plan = loadPlan(argv[2]);
      replay(plan);
      return 0;
    }
    std::cerr << "usage: skipclass-floor plan RUN_DIR PLAN\n"
                 "       skipclass-floor replay PLAN\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "skipclass-floor: " << e.what() << '\n';
    return 1;
  }
}
