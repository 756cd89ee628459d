// A research run's metrics and console summary against clocks whose readings are scripted:
// every figure is the one the script implies, so a figure taken from the wrong reading, the
// wrong rank or the wrong pass shows. Also runs without rules or packets, which have no
// figures to give.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "engine/batch_engine.h"
#include "driver/options.h"
#include "driver/run.h"
#include "engine/engine.h"
#include "platform/clock.h"
#include "report/metrics.h"
#include "rules/field.h"
#include "support/fake_clock.h"
#include "support/memory_files.h"
#include "test_files.h"

using namespace skipclass;

namespace {

const std::string kExamples = SKIPCLASS_EXAMPLES_DIR;

// A nanosecond clock whose n-th reading (from 0) advances it by step(n) ticks.
class ScriptedClock final : public Clock {
 public:
  explicit ScriptedClock(std::function<std::int64_t(std::int64_t)> step) : step_(std::move(step)) {}
  std::int64_t now() override { return ticks_ += step_(readings_++); }
  std::int64_t ticksPerSecond() const override { return 1'000'000'000; }
  std::int64_t readings() const { return readings_; }

 private:
  std::function<std::int64_t(std::int64_t)> step_;
  std::int64_t ticks_ = 0;
  std::int64_t readings_ = 0;
};

// The latency pass's clock: first the pairs that measure a reading's cost (3 ns each), then
// seven readings a packet: before the first search, after each of the five, after the AND.
// Packet i's search of field f takes kFieldNs[f] + i ns and its AND 7 + i, each with the one
// reading's 3 ns that the run takes off again.
constexpr std::int64_t kCostNs = 3;
constexpr std::array<std::int64_t, kFieldCount> kFieldNs = {40, 60, 80, 100, 120};
constexpr std::int64_t kCostReadings = 2 * kReadingCostPairs;

std::int64_t latencyStep(std::int64_t n) {
  if (n < kCostReadings) return n % 2 == 1 ? kCostNs : 50;
  const std::int64_t packet = (n - kCostReadings) / 7;
  const std::int64_t reading = (n - kCostReadings) % 7;
  if (reading == 0) return 1000;  // between packets, in no interval
  if (reading == 6) return 7 + packet + kCostNs;
  return kFieldNs[static_cast<std::size_t>(reading - 1)] + packet + kCostNs;
}

CommandLine parse(const std::vector<std::string>& words) {
  std::vector<const char*> argv = {"skipclass"};
  for (const std::string& w : words) argv.push_back(w.c_str());
  return parseCommandLine(static_cast<int>(argv.size()), argv.data());
}

// The first `packets` lines of the bundled trace.
std::string traceOf(std::size_t packets) {
  std::istringstream all(readFile(kExamples + "/MyFilters_trace.txt"));
  std::string text, line;
  for (std::size_t i = 0; i < packets && std::getline(all, line); ++i) text += line + "\n";
  return text;
}

struct ScriptedRun {
  MemoryFiles files;
  std::ostringstream console, errors;
  int status = -1;
  std::int64_t latencyReadings = 0;
  nlohmann::json doc;
};

// A research run of the bundled rules on `packets` packets with scripted clocks: the
// monotonic clock's intervals grow with every reading, so no two passes take one time.
void runScripted(ScriptedRun& r, std::vector<std::string> words, std::size_t packets) {
  r.files.setInput("MyFilters.txt", readFile(kExamples + "/MyFilters.txt"));
  r.files.setInput("MyFilters_trace.txt", traceOf(packets));
  words.insert(words.end(), {"--metrics", "m.json", "--results", "r.csv", "--quiet"});
  const CommandLine line = parse(words);
  FakeClock process;
  ScriptedClock monotonic([](std::int64_t n) { return 1000 * (n + 1) * (n + 1); });
  ScriptedClock cycles(latencyStep);
  r.status =
      runConfigured(line.config, r.files, r.console, r.errors, Clocks{process, monotonic, cycles});
  r.latencyReadings = cycles.readings();
  if (auto text = r.files.output("m.json")) r.doc = nlohmann::json::parse(*text);
}

// A research run runs the kernel asked for, as the metrics say from what ran, and its options
// name the choice; every kernel gives the same answers.
TEST(ResearchMetricsValues, TheKernelAskedIsTheKernelThatRan) {
  std::optional<std::string> results;
  for (const KernelRow& row : BatchEngine::kernelTable()) {
    if (!BatchEngine::supported(row.kernel)) continue;
    SCOPED_TRACE(row.name);
    ScriptedRun r;
    runScripted(r, {"--kernel", std::string(row.name)}, 50);
    ASSERT_EQ(r.status, 0) << r.errors.str();
    EXPECT_EQ(r.doc["classify"]["kernel"], row.name);
    EXPECT_EQ(r.doc["options"]["kernel"], row.name);
    const std::optional<std::string> answers = r.files.output("r.csv");
    ASSERT_TRUE(answers.has_value());
    if (results) {
      EXPECT_EQ(*answers, *results);
    }
    results = answers;
  }
}

TEST(ResearchMetricsValues, LatenciesArePerPacketAndPerFieldLessTheClocksCost) {
  ScriptedRun r;
  runScripted(r, {}, 100);
  ASSERT_EQ(r.status, 0) << r.errors.str();
  // The cost is measured once, and every packet reads the clock seven times.
  EXPECT_EQ(r.latencyReadings, kCostReadings + 7 * 100);
  const auto& latency = r.doc["latency_ns"];
  EXPECT_EQ(latency["clock_overhead"], 3.0);
  EXPECT_EQ(latency["clock_resolution"], 3.0);
  EXPECT_EQ(latency["clock_overhead_subtracted"], true);
  EXPECT_EQ(latency["engine"], "walk");
  EXPECT_EQ(r.doc["classify"]["engine"], "batch");
  // Of 100 values base + i (i = 0..99), nearest rank: p50 is i = 49, p90 89, p99 98, max 99.
  for (std::size_t f = 0; f < kIpv4FieldCount; ++f) {
    const auto& d = latency[std::string(kFieldTable[f].key)];
    const std::int64_t base = kFieldNs[f];
    EXPECT_EQ(d["p50"], base + 49) << kFieldTable[f].key;
    EXPECT_EQ(d["p90"], base + 89) << kFieldTable[f].key;
    EXPECT_EQ(d["p99"], base + 98) << kFieldTable[f].key;
    EXPECT_EQ(d["max"], base + 99) << kFieldTable[f].key;
  }
  // A packet: the five searches and the AND, 407 + 6i ns once six readings' cost is off.
  const auto& packet = latency["packet"];
  EXPECT_EQ(packet["p50"], 407 + 6 * 49);
  EXPECT_EQ(packet["p90"], 407 + 6 * 89);
  EXPECT_EQ(packet["p99"], 407 + 6 * 98);
  EXPECT_EQ(packet["max"], 407 + 6 * 99);
  std::uint64_t counted = 0;
  for (const auto& bar : packet["histogram"]) counted += bar[1].get<std::uint64_t>();
  EXPECT_EQ(counted, 100U);
}

TEST(ResearchMetricsValues, PassesIndexAndMovesAgreeWithTheirSources) {
  // Both engines, and the sets in blocks, whose AND reads block numbers as well as words.
  const std::pair<const char*, const char*> runs[] = {
      {"batch", "auto"}, {"walk", "auto"}, {"walk", "blocks"}};
  for (const auto& [engine, sets] : runs) {
    SCOPED_TRACE(std::string(engine) + " " + sets);
    ScriptedRun r;
    runScripted(r, {"--engine", engine, "--sets", sets, "--metrics-csv", "m.csv"}, 100);
    ASSERT_EQ(r.status, 0) << r.errors.str();
    const auto& classify = r.doc["classify"];
    ASSERT_EQ(classify["passes"], 5);
    const double median = classify["ns_per_packet"]["median"];
    const double least = classify["ns_per_packet"]["min"];
    const double largest = classify["ns_per_packet"]["max"];
    // Every pass takes longer than the one before it: the three are three passes.
    EXPECT_LT(least, median);
    EXPECT_LT(median, largest);
    EXPECT_DOUBLE_EQ(classify["mpps"].get<double>(), 1000.0 / median);
    // The bundled 100 rules lie below both engines' crossover with a linear scan.
    const auto below = scanFasterBelow(std::string(engine) == "batch" ? EngineKind::Batch
                                                                      : EngineKind::Walk);
    ASSERT_TRUE(below.has_value());
    EXPECT_EQ(classify["linear_scan"]["faster_below_rules"], *below);
    EXPECT_EQ(classify["linear_scan"]["expected_faster"], true);
    // The kernel and schedule that ran: the batch engine's first runnable kernel in 12 lanes
    // (a small image); the walk has none.
    if (std::string(engine) == "batch") {
      const BatchKernel best = *BatchEngine::preferred([](BatchKernel) { return true; });
      EXPECT_EQ(classify["kernel"], BatchEngine::kernelName(best));
      EXPECT_EQ(classify["lanes"], BatchEngine::kLanes);
    } else {
      EXPECT_TRUE(classify["kernel"].is_null());
      EXPECT_TRUE(classify["lanes"].is_null());
    }

    const auto& index = r.doc["index"];
    // The index's bytes are its five lists' and, when the rule sets are kept apart from the
    // nodes, those sets'.
    std::uint64_t fieldBytes = 0;
    for (const auto& f : index["fields"]) fieldBytes += f["bytes"].get<std::uint64_t>();
    if (index["sets"] != "nodes") fieldBytes += index["set_bytes"].get<std::uint64_t>();
    EXPECT_EQ(index["bytes"], fieldBytes);
    if (std::string(engine) == "batch") {
      EXPECT_GT(index["image_bytes"].get<std::uint64_t>(), 0U);
      EXPECT_GT(index["image_build_ns"].get<std::int64_t>(), 0);
      EXPECT_EQ(index["total_bytes"], fieldBytes + index["image_bytes"].get<std::uint64_t>());
    } else {
      EXPECT_TRUE(index["image_bytes"].is_null());
      EXPECT_TRUE(index["image_build_ns"].is_null());
      EXPECT_EQ(index["total_bytes"], fieldBytes);
    }

    // The counted moves against the results file's column of them.
    std::istringstream results(*r.files.output("r.csv"));
    std::string row;
    std::getline(results, row);  // header
    std::uint64_t sum = 0, packets = 0;
    while (std::getline(results, row)) {
      std::size_t at = 0;  // the fourth column, the counted moves
      for (int c = 0; c < 3; ++c) at = row.find(',', at) + 1;
      sum += std::stoull(row.substr(at, row.find(',', at) - at));
      ++packets;
    }
    ASSERT_EQ(packets, 100U);
    EXPECT_EQ(r.doc["accesses"]["sum"], sum);

    // What a lookup reads: each figure of the document against its column of the results
    // file, packet by packet (mean, nearest-rank percentiles, largest).
    {
      std::istringstream rows(*r.files.output("r.csv"));
      std::string line;
      std::getline(rows, line);
      std::vector<std::string> names;
      for (std::istringstream split(line); std::getline(split, line, ',');) names.push_back(line);
      std::map<std::string, std::vector<std::uint64_t>> columns;
      while (std::getline(rows, line)) {
        std::istringstream split(line);
        std::string cell;
        for (const std::string& name : names) {
          std::getline(split, cell, ',');
          if (name != "rule" && name != "label") columns[name].push_back(std::stoull(cell));
        }
      }
      const std::pair<const char*, const char*> figures[] = {
          {"largest_search_moves", "accesses"},
          {"moves", "moves"},
          {"nodes", "nodes"},
          {"and_words", "and_words"},
          {"and_block_numbers", "and_block_numbers"},
          {"and_bytes", "and_bytes"},
          {"loads", "loads"},
          {"moves_by_field.dst_port", "moves_dst_port"},
          {"nodes_by_field.src_ip", "nodes_src_ip"},
          {"nodes_by_field.protocol", "nodes_protocol"}};
      for (const auto& [key, column] : figures) {
        SCOPED_TRACE(key);
        std::vector<std::uint64_t> v = columns.at(column);
        ASSERT_EQ(v.size(), 100U);
        std::sort(v.begin(), v.end());
        double mean = 0;
        for (std::uint64_t x : v) mean += static_cast<double>(x) / 100.0;
        nlohmann::json figure = r.doc["lookup_reads"];
        for (std::size_t at = 0, dot = 0; dot != std::string::npos; at = dot + 1) {
          dot = std::string(key).find('.', at);
          figure = figure[std::string(key).substr(at, dot - at)];
        }
        EXPECT_NEAR(figure["avg"].get<double>(), mean, 1e-9);
        EXPECT_EQ(figure["p50"], v[49]);
        EXPECT_EQ(figure["p90"], v[89]);
        EXPECT_EQ(figure["p99"], v[98]);
        EXPECT_EQ(figure["max"], v[99]);
      }
      // A packet's sums are its fields' parts.
      for (std::size_t i = 0; i < 100; ++i) {
        std::uint64_t moves = 0, nodes = 0;
        for (const char* f : {"src_ip", "dst_ip", "src_port", "dst_port", "protocol"}) {
          moves += columns.at(std::string("moves_") + f)[i];
          nodes += columns.at(std::string("nodes_") + f)[i];
        }
        EXPECT_EQ(columns.at("moves")[i], moves);
        EXPECT_EQ(columns.at("nodes")[i], nodes);
        EXPECT_EQ(columns.at("loads")[i],
                  nodes + columns.at("and_words")[i] + columns.at("and_block_numbers")[i]);
      }
    }
    EXPECT_DOUBLE_EQ(r.doc["accesses"]["avg"].get<double>(), static_cast<double>(sum) / 100.0);

    // The summary shows the same figures, and the CSV row the same passes.
    const std::string console = r.console.str();
    EXPECT_NE(console.find("rules read: 100 rules\n"), std::string::npos) << console;
    EXPECT_NE(console.find("packets read: 100 packets\n"), std::string::npos) << console;
    EXPECT_NE(console.find(std::string("engine ") + engine + ")\n"), std::string::npos) << console;
    EXPECT_EQ(console.find("memorry"), std::string::npos) << console;
    const std::string csv = *r.files.appended("m.csv");
    std::ostringstream passes;
    passes.precision(10);
    passes << ',' << median << ',' << least << ',' << largest << ',';
    EXPECT_NE(csv.find(passes.str()), std::string::npos) << csv << " lacks " << passes.str();
  }
}

// The engine's making is timed alone: an engine maker that takes 5 ms on the monotonic
// clock shows as 5 ms (and the one reading's step) of image building, never in a pass.
// Each list's height in index.fields[] is its tallest node's level in --dump-index, with the
// cap the dump names; its searches start one level above, or on the cap where the tallest
// node reaches it (caps of 1 and 2 make every list reach it).
TEST(ResearchMetricsValues, AListsHeightIsItsTallestNodeWhateverTheCap) {
  for (const std::vector<std::string>& cap :
       {std::vector<std::string>{}, {"--max-level", "2"}, {"--max-level", "1"}}) {
    SCOPED_TRACE(cap.empty() ? "grown cap" : cap[1]);
    ScriptedRun r;
    std::vector<std::string> words = {"--dump-index", "d.csv"};
    words.insert(words.end(), cap.begin(), cap.end());
    runScripted(r, words, 20);
    ASSERT_EQ(r.status, 0) << r.errors.str();
    const std::optional<std::string> dump = r.files.output("d.csv");
    ASSERT_TRUE(dump.has_value());
    // field -> (tallest level, cap) from the dump's rows: field,key,level,rules,max_level
    std::map<std::string, std::pair<int, int>> lists;
    std::istringstream in(*dump);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::vector<std::string> cells;
      std::istringstream row(line);
      for (std::string cell; std::getline(row, cell, ',');) cells.push_back(cell);
      ASSERT_EQ(cells.size(), 5U) << line;
      auto& [tallest, most] = lists[cells[0]];
      tallest = std::max(tallest, std::stoi(cells[2]));
      most = std::stoi(cells[4]);
    }
    bool reached = false;
    for (const auto& f : r.doc["index"]["fields"]) {
      const auto& [tallest, most] = lists.at(f["field"].get<std::string>());
      EXPECT_EQ(f["levels"], tallest) << f.dump();
      EXPECT_EQ(f["max_level"], most) << f.dump();
      EXPECT_EQ(f["start_level"], std::min(tallest + 1, most)) << f.dump();
      reached = reached || tallest == most;
    }
    EXPECT_EQ(reached, !cap.empty());
  }
}

TEST(ResearchMetricsValues, TheImageBuildTimeIsTheMakingOfTheEngine) {
  for (const char* engine : {"batch", "walk"}) {
    SCOPED_TRACE(engine);
    MemoryFiles files;
    files.setInput("MyFilters.txt", readFile(kExamples + "/MyFilters.txt"));
    files.setInput("MyFilters_trace.txt", traceOf(20));
    const CommandLine line = parse({"--engine", engine, "--metrics", "m.json", "--quiet"});
    std::int64_t pending = 0;  // time the engine maker spent, for the next reading
    ScriptedClock monotonic([&](std::int64_t) {
      const std::int64_t step = 1000 + pending;
      pending = 0;
      return step;
    });
    const EngineMaker slowMaker = [&](EngineKind kind, const Skip_List& index,
                                      const RuleList& rules, MatchMode mode, KernelChoice kernel) {
      std::unique_ptr<Engine> made = makeEngine(kind, index, rules, mode, kernel);
      pending += 5'000'000;
      return made;
    };
    FakeClock process, cycles;
    std::ostringstream console, errors;
    ASSERT_EQ(runConfigured(line.config, files, console, errors, Clocks{process, monotonic, cycles},
                            slowMaker),
              0)
        << errors.str();
    const auto doc = nlohmann::json::parse(*files.output("m.json"));
    if (std::string(engine) == "batch") {
      EXPECT_EQ(doc["index"]["image_build_ns"], 5'001'000);
    } else {
      EXPECT_TRUE(doc["index"]["image_build_ns"].is_null());
    }
    // Every pass took the plain step: 1000 ns over 20 packets.
    EXPECT_EQ(doc["classify"]["ns_per_packet"]["max"], 50.0);
  }
}

// --sets auto (the default) holds the sets dense below kBlocksFromRules rules and in blocks
// from there, and the metrics say which form ran and why; a form given is kept at any count.
TEST(ResearchMetricsValues, TheSetsFormFollowsTheRuleCountUnderAuto) {
  struct Case {
    std::size_t copies;  // of the bundled 100 rules
    std::vector<std::string> words;
    const char* form;
    const char* option;
    const char* reason;
  };
  const Case cases[] = {
      {1, {}, "dense", "auto", "--sets auto: 100 rules, below 2000"},
      {19, {}, "dense", "auto", "--sets auto: 1900 rules, below 2000"},
      {20, {}, "blocks", "auto", "--sets auto: 2000 rules, at or above 2000"},
      {20, {"--sets", "dense"}, "dense", "dense", "--sets dense"},
      {1, {"--sets", "blocks"}, "blocks", "blocks", "--sets blocks"},
  };
  ASSERT_EQ(kBlocksFromRules, 2000U);
  const std::string rules = readFile(kExamples + "/MyFilters.txt");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.copies) + " copies " + (c.words.empty() ? "" : c.words[1]));
    MemoryFiles files;
    std::string text;
    for (std::size_t k = 0; k < c.copies; ++k) text += rules;
    files.setInput("rules.txt", text);
    files.setInput("MyFilters_trace.txt", traceOf(50));
    std::vector<std::string> words = {"--rules", "rules.txt", "--metrics", "m.json", "--quiet",
                                      "--no-reports", "--repeat", "1"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    std::ostringstream console, errors;
    FakeClock process, monotonic, cycles;
    ASSERT_EQ(runConfigured(parse(words).config, files, console, errors,
                            Clocks{process, monotonic, cycles}),
              0)
        << errors.str();
    const auto doc = nlohmann::json::parse(*files.output("m.json"));
    EXPECT_EQ(doc["index"]["sets"], c.form);
    EXPECT_EQ(doc["options"]["sets"], c.option);
    EXPECT_EQ(doc["index"]["sets_reason"].get<std::string>().rfind(c.reason, 0), 0U)
        << doc["index"]["sets_reason"];
  }
}

// Where the rules that cover a whole field keep their bits: apart under --wide-rules apart,
// and under auto when the run updates its rules; the metrics count them field by field (a
// count made here from the rules' text), and the answers are the same either way.
TEST(ResearchMetricsValues, TheRulesKeptApartAreCountedFieldByField) {
  // Source /0 twice, destination /0 once, source ports 0 : 65535 twice, destination ports
  // 0 : 65535 once, protocol 0x00/0x00 once; 0 : 65534 and 1 : 65535 are not the whole field.
  const std::string rules =
      "@0.0.0.0/0\t10.0.0.0/8\t0 : 65535\t80 : 80\t0x06/0xFF\n"
      "@10.1.0.0/16\t0.0.0.0/0\t0 : 65534\t0 : 65535\t0x00/0x00\n"
      "@0.0.0.0/0\t10.2.0.0/16\t1 : 65535\t53 : 53\t0x11/0xFF\n"
      "@10.3.0.0/16\t10.4.0.0/16\t0 : 65535\t22 : 22\t0x06/0xFF\n";
  const std::string trace =
      "167772161\t167772162\t1000\t80\t6\n"
      "167837953\t3232235777\t5\t7\t17\n"
      "3232235777\t167903233\t9\t53\t17\n"
      "167968769\t168034305\t22\t22\t6\n";
  struct Case {
    std::vector<std::string> words;
    bool apart;
  };
  const Case cases[] = {
      {{}, false},
      {{"--wide-rules", "apart"}, true},
      {{"--wide-rules", "nodes", "--updates", "4"}, false},
      {{"--updates", "4"}, true},
  };
  std::optional<std::string> firstResults, firstDump;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.empty() ? std::string("no option") : c.words[0] + " " + c.words[1]);
    MemoryFiles files;
    files.setInput("rules.txt", rules);
    files.setInput("trace.txt", trace);
    std::vector<std::string> words = {"--rules",   "rules.txt", "--trace",      "trace.txt",
                                      "--metrics", "m.json",    "--results",    "r.csv",
                                      "--quiet",   "--no-reports", "--repeat",  "1",
                                      "--verify",  "--dump-index", "d.csv"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    std::ostringstream console, errors;
    FakeClock process, monotonic, cycles;
    ASSERT_EQ(runConfigured(parse(words).config, files, console, errors,
                            Clocks{process, monotonic, cycles}),
              0)
        << errors.str();
    const auto doc = nlohmann::json::parse(*files.output("m.json"));
    EXPECT_EQ(doc["index"]["wide_rules_apart"], c.apart);
    const std::uint64_t each[] = {2, 1, 2, 1, 1};
    std::uint64_t all = 0;
    for (std::size_t f = 0; f < kIpv4FieldCount; ++f) {
      EXPECT_EQ(doc["index"]["fields"][f]["wide_rules"], c.apart ? each[f] : 0U) << f;
      all += c.apart ? each[f] : 0U;
    }
    EXPECT_EQ(doc["index"]["wide_rules"], all);
    // Without updates the answers are those of the rules kept in the nodes.
    if (c.words.size() == 2) {
      if (!firstResults) firstResults = *files.output("r.csv");
      EXPECT_EQ(*files.output("r.csv"), *firstResults);
    }
    // The dump counts a node's rules with those kept apart: the same lines either way.
    if (!firstDump) firstDump = *files.output("d.csv");
    EXPECT_EQ(*files.output("d.csv"), *firstDump);
  }
}

TEST(ResearchMetricsValues, TheLabelBaseIsTheOneInEffect) {
  ScriptedRun seven;
  runScripted(seven, {}, 10);  // seven columns: 0-based labels
  ASSERT_EQ(seven.status, 0) << seven.errors.str();
  EXPECT_EQ(seven.doc["options"]["label_base"], 0);

  ScriptedRun six;
  std::string trace;
  std::istringstream lines(traceOf(10));
  for (std::string line; std::getline(lines, line);) {
    const std::size_t flags = line.find_last_of(" \t", line.find_last_of(" \t") - 1);
    const std::uint32_t label = std::stoul(line.substr(line.find_last_of(" \t") + 1));
    trace += line.substr(0, flags) + "\t" + std::to_string(label + 1) + "\n";
  }
  six.files.setInput("six.txt", trace);
  runScripted(six, {"--trace", "six.txt"}, 0);
  ASSERT_EQ(six.status, 0) << six.errors.str();
  EXPECT_EQ(six.doc["options"]["label_base"], 1);
}

TEST(ResearchMetricsValues, OptionsAreNumbersFlagsTextsOrNull) {
  ScriptedRun r;
  runScripted(r, {"--seed", "7", "--repeat", "3", "--verify", "--label-base", "0"}, 10);
  ASSERT_EQ(r.status, 0) << r.errors.str();
  const auto& o = r.doc["options"];
  EXPECT_EQ(o["seed"], 7);
  EXPECT_EQ(o["repeat"], 3);
  EXPECT_EQ(o["label_base"], 0);
  EXPECT_EQ(o["updates"], 0);
  EXPECT_EQ(o["verify"], true);
  EXPECT_EQ(o["quiet"], true);
  EXPECT_EQ(o["no_reports"], false);
  EXPECT_EQ(o["results"], "r.csv");
  EXPECT_EQ(o["metrics"], "m.json");
  EXPECT_TRUE(o["metrics_csv"].is_null());  // not given: off
  EXPECT_TRUE(o["update_rules"].is_null());
  EXPECT_TRUE(o["update_every"].is_null());
  EXPECT_EQ(o["engine"], "batch");
  EXPECT_EQ(o["order"], "file");
  EXPECT_EQ(o["rules"], "MyFilters.txt");

  ScriptedRun unlabelled;  // five columns: no labels, no base
  std::string trace;
  std::istringstream lines(traceOf(4));
  for (std::string line; std::getline(lines, line);) {
    std::size_t cut = line.size();
    for (int drop = 0; drop < 2; ++drop) cut = line.find_last_of(" \t", cut - 1);
    trace += line.substr(0, cut) + "\n";
  }
  unlabelled.files.setInput("five.txt", trace);
  runScripted(unlabelled, {"--trace", "five.txt"}, 0);
  ASSERT_EQ(unlabelled.status, 0) << unlabelled.errors.str();
  EXPECT_TRUE(unlabelled.doc["options"]["label_base"].is_null());
}

struct EmptyCase {
  const char* name;
  std::string rules;
  std::string trace;
  const char* says;
};

void PrintTo(const EmptyCase& c, std::ostream* os) { *os << c.name; }

class EmptyInput : public testing::TestWithParam<EmptyCase> {};

TEST_P(EmptyInput, IsToldOnStandardErrorAndGivesNoFigures) {
  const EmptyCase& c = GetParam();
  MemoryFiles files;
  files.setInput("rules.txt", c.rules);
  files.setInput("trace.txt", c.trace);
  const CommandLine line = parse({"--rules", "rules.txt", "--trace", "trace.txt", "--metrics",
                                  "m.json", "--metrics-csv", "m.csv"});
  std::ostringstream console, errors;
  FakeClock clock;
  ASSERT_EQ(runConfigured(line.config, files, console, errors, Clocks{clock, clock, clock}), 0)
      << errors.str();
  EXPECT_NE(errors.str().find(c.says), std::string::npos) << errors.str();
  EXPECT_FALSE(files.appended("m.csv").has_value()) << *files.appended("m.csv");
  const auto doc = nlohmann::json::parse(*files.output("m.json"));
  if (doc["inputs"]["packets"] == 0) {
    EXPECT_TRUE(doc["classify"]["ns_per_packet"].is_null());
    EXPECT_TRUE(doc["classify"]["mpps"].is_null());
    EXPECT_TRUE(doc["latency_ns"]["packet"].is_null());
    EXPECT_TRUE(doc["accesses"]["min"].is_null());
  }
  // No placeholder of a run that counted nothing, on the console either.
  for (const char* placeholder : {"999999999999", "1e+10", "nan", "inf"}) {
    EXPECT_EQ(console.str().find(placeholder), std::string::npos) << console.str();
  }
}

const std::string kRule = "@10.0.0.0/8\t0.0.0.0/0\t0 : 65535\t80 : 80\t0x06/0xFF\n";

INSTANTIATE_TEST_SUITE_P(
    Inputs, EmptyInput,
    testing::Values(
        EmptyCase{"NoRules", "", "1 2 3 80 6\n", "rules.txt: warning: no rules were read"},
        EmptyCase{"NoPackets", kRule, "", "trace.txt: warning: no packets were read"},
        EmptyCase{"NoPacketsBlankLines", kRule, "\n\n", "trace.txt: warning: no packets were read"},
        EmptyCase{"Neither", "", "", "rules.txt: warning: no rules were read"}),
    [](const testing::TestParamInfo<EmptyCase>& param) { return param.param.name; });

TEST(EmptyInput, ALabelledTraceWithoutRulesSaysNoRulesWereRead) {
  MemoryFiles files;
  files.setInput("rules.txt", "");
  files.setInput("trace.txt", "1 2 3 80 6 0 0\n");
  const CommandLine line = parse({"--rules", "rules.txt", "--trace", "trace.txt"});
  std::ostringstream console, errors;
  FakeClock clock;
  EXPECT_EQ(runConfigured(line.config, files, console, errors, Clocks{clock, clock, clock}), 1);
  EXPECT_NE(errors.str().find("trace.txt: line 1: label 0 names no rule: no rules were read"),
            std::string::npos)
      << errors.str();
  EXPECT_EQ(errors.str().find("18446744073709551615"), std::string::npos) << errors.str();
}

}  // namespace
