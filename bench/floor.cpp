// skipclass-floor: the least a whole run can cost. It makes the same number of processor-clock
// readings as a run and writes the same bytes to the same files with the same flushes, and
// does nothing else: no rule file, no trace, no index, no search. bench/run-scale.sh times it
// beside each whole run; the ratio of the two is what the run spends beyond its mandatory
// output and clock readings.
//
//   skipclass-floor plan RUN_DIR PLAN     reads a finished run in RUN_DIR (its MyFilters.txt,
//                                         its four report files and its console output saved
//                                         as console.txt), writes a compact plan to PLAN and
//                                         prints the bytes of the run's packet records and of
//                                         its index nodes (the memory budget of a run)
//   skipclass-floor replay PLAN           carries the plan out in the working directory
//
// Only `replay` is timed. How it matches the run, piece by piece:
//   - Clock readings: a run reads the clock twice per field per rule while building (10 per
//     rule) and twelve times per packet (two around each of the five searches, two around
//     the intersection). The plan holds the number of rules (read from MyFilters.txt with the
//     program's own rule reader) and of packets, and replay calls std::clock() as often: the
//     building readings in one go before the building text, each packet's twelve around
//     that packet's writes, the last two of them around its match record as in the run.
//   - Files: replay opens "timeFile.txt", "searchFile.txt", "finallmaching.txt",
//     "memorry.txt" in that order as std::ofstream, emptied, writes the console to std::cout
//     unsynchronised with stdio, and closes the files in the run's order.
//   - Console up to the end of building ("start", "Reading Rules ...", the level texts): the
//     run flushes at every line end there, so replay writes the saved text and flushes after
//     every line end. The end-of-building text and all the summaries are written by the
//     program's own functions (writeBuildEnd, writeReports) with the run's values, read back
//     from its reports, so their bytes and flushes are the run's by construction; only the
//     timing numbers differ, as they do between any two runs.
//   - Per packet: the separators and the result record of "finallmaching.txt" and the
//     console line "Packet i: \tMA per packet : n", with a flush at every line end, exactly
//     as the classification writes them. The plan keeps, per packet, which separators were
//     written, the rule found (or none) and the memory accesses shown.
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

#include "classify/report_writer.h"
#include "classify/run_statistics.h"
#include "driver/packet.h"
#include "index/field.h"
#include "index/skip_node.h"
#include "rules/rule.h"
#include "rules/rule_reader.h"

using namespace skipclass;

namespace {

constexpr std::array<std::size_t, kFieldCount> kSeparatorStars = {127, 129, 134, 0, 122};
constexpr std::size_t kNoMatchStars = 125;
constexpr std::uint64_t kMagic = 0x31524f4f4c46534bULL;  // "KSFLOOR1"

struct PacketPlan {
  std::int32_t rule = -1;       // matching rule, -1 for none
  std::uint32_t access = 0;     // "MA per packet" shown on the console
  std::uint8_t separators = 0;  // bit i: the separator of field i was written
};

struct Plan {
  std::uint64_t rules = 0;
  std::string buildText;  // console text from "start" up to the end-of-building text
  ReportValues values;
  RunStatistics statistics;
  std::vector<PacketPlan> packets;
};

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("can not read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The text right after `label` in `text`, searching from `from`.
std::string_view after(std::string_view text, std::string_view label, std::size_t from = 0) {
  const std::size_t at = text.find(label, from);
  if (at == std::string_view::npos) {
    throw std::runtime_error("run output lacks \"" + std::string(label) + "\"");
  }
  return text.substr(at + label.size());
}

template <class T>
T number(std::string_view text, std::string_view label) {
  const std::string_view rest = after(text, label);
  const std::string digits(rest.substr(0, rest.find_first_of("\r\n")));
  if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(std::strtod(digits.c_str(), nullptr));
  } else {
    return static_cast<T>(std::strtoll(digits.c_str(), nullptr, 10));
  }
}

// Per packet of "finallmaching.txt": which separators come before its record, and its rule.
std::vector<PacketPlan> packetsOf(std::string_view results) {
  std::vector<PacketPlan> packets;
  PacketPlan current;
  std::size_t pos = 0;
  while (pos < results.size()) {
    std::size_t end = results.find('\n', pos);
    if (end == std::string_view::npos) end = results.size();
    const std::string_view line = results.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty()) continue;
    if (line.find_first_not_of('*') == std::string_view::npos) {
      bool known = false;
      for (std::size_t f = 0; f < kFieldCount; ++f) {
        if (kSeparatorStars[f] == line.size()) {
          current.separators |= static_cast<std::uint8_t>(1U << f);
          known = true;
        }
      }
      if (!known && line.size() != kNoMatchStars) {
        throw std::runtime_error("finallmaching.txt: unknown separator");
      }
      continue;
    }
    const std::size_t r = line.find(": R");
    if (line.starts_with("finallPacket ") && r != std::string_view::npos) {
      std::from_chars(line.data() + r + 3, line.data() + line.size(), current.rule);
    } else if (!line.starts_with("finallPacket ") || !line.ends_with(": not maching")) {
      throw std::runtime_error("finallmaching.txt: unknown line " + std::string(line));
    }
    packets.push_back(current);
    current = PacketPlan{};
  }
  return packets;
}

Plan makePlan(const std::string& dir) {
  Plan plan;
  {
    std::ifstream ruleFile(dir + "/MyFilters.txt");
    if (!ruleFile) throw std::runtime_error("can not read " + dir + "/MyFilters.txt");
    std::ostringstream quiet;
    RuleList src;
    RuleList dst;
    loadRules(ruleFile, quiet, src, dst);
    plan.rules = src.size();
  }
  const std::string console = readFile(dir + "/console.txt");
  const std::size_t buildEnd = console.find("\n finish creat trees");
  if (buildEnd == std::string::npos || console.find("\n\n\nFinish!") == std::string::npos) {
    throw std::runtime_error(dir + ": not the output of a complete run");
  }
  plan.buildText = console.substr(0, buildEnd);
  plan.packets = packetsOf(readFile(dir + "/finallmaching.txt"));

  // The console lines "Packet i: \tMA per packet : n", in packet order.
  constexpr std::string_view kAccess = "\tMA per packet : ";
  std::size_t at = buildEnd;
  for (PacketPlan& p : plan.packets) {
    at = console.find(kAccess, at);
    if (at == std::string::npos) throw std::runtime_error("console.txt: a packet line is missing");
    at += kAccess.size();
    std::from_chars(console.data() + at, console.data() + console.size(), p.access);
  }

  const std::string memory = readFile(dir + "/memorry.txt");
  const std::string search = readFile(dir + "/searchFile.txt");
  const std::string time = readFile(dir + "/timeFile.txt");
  ReportValues& v = plan.values;
  v.nodeCount = number<std::int32_t>(memory, "totall node: ");
  v.memory = {number<std::int32_t>(memory, "memorry space src:"),
              number<std::int32_t>(memory, "memorry space des:"),
              number<std::int32_t>(memory, "memorry space sp:"),
              number<std::int32_t>(memory, "memorry space dp:"),
              number<std::int32_t>(memory, "memorry space pro:")};
  v.totalMemory = number<std::int32_t>(memory, "total memorry space:");
  v.totalBuildTime = number<double>(time, "total time creat tree(preprosse) : ");
  v.packetCount = plan.packets.size();
  RunStatistics& s = plan.statistics;
  s.totalSearchTime = number<double>(time, "total time serche : ");
  s.maxSearchTime = number<double>(time, "max time serach: ");
  s.minSearchTime = number<double>(time, "min time serach: ");
  s.totalIntersectionTime = number<double>(time, "total time eshterakgiry  : ");
  s.totalAccess = number<std::int64_t>(search, "sume access memorry for cllassifay: ");
  s.minAccess = number<std::uint64_t>(search, "Min access memorry for cllasifay: ");
  s.maxAccess = number<std::uint64_t>(search, "Max access memorry for classifay: ");
  s.packetCounter = static_cast<std::int32_t>(plan.packets.size());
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
  put(out, static_cast<std::uint64_t>(plan.buildText.size()));
  out.write(plan.buildText.data(), static_cast<std::streamsize>(plan.buildText.size()));
  const ReportValues& v = plan.values;
  put(out, v.nodeCount);
  put(out, v.memory);
  put(out, v.totalMemory);
  put(out, v.totalBuildTime);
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
  std::uint64_t size = 0;
  get(in, size);
  plan.buildText.resize(size);
  in.read(plan.buildText.data(), static_cast<std::streamsize>(size));
  ReportValues& v = plan.values;
  get(in, v.nodeCount);
  get(in, v.memory);
  get(in, v.totalMemory);
  get(in, v.totalBuildTime);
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

// Writes `n` bytes and flushes: one write(2) of exactly these bytes, as a run's line end does.
void flushed(std::ostream& out, const char* text, std::size_t n) {
  out.write(text, static_cast<std::streamsize>(n));
  out.flush();
}

void replay(Plan& plan) {
  // std::clock() is an opaque library call, so every reading is made even though it is
  // dropped here (a run turns its readings into times, which costs nothing beside them).
  auto read = [] { static_cast<void>(std::clock()); };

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

  for (std::uint64_t r = 0; r < plan.rules; ++r) {
    for (std::size_t f = 0; f < 2 * kFieldCount; ++f) read();
  }
  // Console up to the end of building: a flush after every line end, the rest left buffered.
  std::string_view text = plan.buildText;
  for (std::size_t nl; (nl = text.find('\n')) != std::string_view::npos;
       text.remove_prefix(nl + 1)) {
    flushed(console, text.data(), nl + 1);
  }
  console.write(text.data(), static_cast<std::streamsize>(text.size()));
  writeBuildEnd(plan.values.totalMemory, console, memFile);

  const std::string stars(200, '*');
  std::string line;
  line.reserve(128);
  auto number = [&line](std::uint64_t v) {
    char digits[20];
    char* end = std::to_chars(digits, digits + sizeof digits, v).ptr;
    line.append(digits, static_cast<std::size_t>(end - digits));
  };
  for (std::size_t i = 0; i < plan.packets.size(); ++i) {
    const PacketPlan& p = plan.packets[i];
    for (std::size_t f = 0; f < 2 * kFieldCount; ++f) read();
    for (std::size_t f = 0; f < kFieldCount; ++f) {
      if ((p.separators >> f) & 1U) {
        flushed(finalFile, "\n", 1);
        finalFile.write(stars.data(), static_cast<std::streamsize>(kSeparatorStars[f]));
        flushed(finalFile, "\n", 1);
      }
    }
    read();
    if (p.rule >= 0) {
      flushed(finalFile, "\n", 1);
      line = "finallPacket ";
      number(i + 1);
      line += ": R";
      number(static_cast<std::uint64_t>(p.rule));
      line += '\n';
      flushed(finalFile, line.data(), line.size());
    }
    read();
    if (p.rule < 0) {
      flushed(finalFile, "\n", 1);
      line = "finallPacket ";
      number(i + 1);
      line += ": not maching\n";
      flushed(finalFile, line.data(), line.size());
      flushed(finalFile, "\n", 1);
      finalFile.write(stars.data(), static_cast<std::streamsize>(kNoMatchStars));
      flushed(finalFile, "\n", 1);
      flushed(finalFile, "\n", 1);
    }
    line = "Packet ";
    number(i);
    line += ": \tMA per packet : ";
    number(p.access);
    line += '\n';
    flushed(console, line.data(), line.size());
  }
  finalFile.close();

  plan.values.statistics = &plan.statistics;
  writeReports(plan.values, console, memFile, searchFile, timeFile);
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
      // Data nodes and the two sentinels of each of the five lists.
      const std::uint64_t nodes =
          static_cast<std::uint64_t>(plan.values.nodeCount) + 2 * kFieldCount;
      std::cout << plan.packets.size() * sizeof(packetHeaderbystamp) << ' '
                << nodes * sizeof(Skip_Node) << '\n';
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
