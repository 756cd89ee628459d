// The column table of the metrics: the CSV and the JSON document say the same figure under
// each column, the JSON's layout has no key left unfilled, and README's table of the columns
// is the table.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "report/metrics.h"
#include "support/shortcuts.h"

using namespace skipclass;

namespace {

// The cells of one CSV line (quoted cells unquoted).
std::vector<std::string> cellsOf(const std::string& line) {
  std::vector<std::string> cells(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        cells.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        cells.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      cells.emplace_back();
    } else if (c != '\n') {
      cells.back() += c;
    }
  }
  return cells;
}

// A run with every part: packets, an image, a check, updates of both kinds with an
// interleaved pass; every figure a value of its own, so that a column reading the wrong one
// shows.
RunMetrics everyPart() {
  RunMetrics m;
  m.rulesFile = "sets/a,b.rules";
  m.traceFile = "t";
  m.rules = 31;
  m.packets = 47;
  m.order = "file";
  m.match = "range";
  m.protocol = "mask";
  m.seed = 5;
  m.index.nodes = 101;
  m.index.bytes = 70001;
  m.index.bytesCharged = 8484;
  m.index.sets = "blocks";
  m.index.setBytes = 5003;
  m.index.buildNs = 325227;
  m.classify.engine = "batch";
  m.classify.passNsPerPacket = {120.5, 107.25, 98.125};
  m.classify.engineBytes = 16141;
  m.classify.imageBuildNs = 23889;
  m.lookup.accesses = accessFiguresOf({3, 9, 4, 4, 5, 7});
  m.lookup.andReadsAvg = 12.75;
  m.lookup.andReadsMax = 43;
  m.lookup.matched = 41;
  m.lookup.unmatched = 6;
  m.lookup.packetLatency = distributionOf({10, 20, 30});
  m.verify = VerifyCounts{47, 0, 47, false, 0, 0, 0};
  UpdateMetrics u = updateMetricsOf({{true, 100, 12, 40, 2, 0},
                                     {false, 50, 3, 3, 0, 1},
                                     {true, 300, 250, 260, 1, 0},
                                     {false, 70, 1000, 1000, 0, 3}});
  u.rebuildNs = 1000003;
  u.indexBytes = 70150;
  u.freshIndexBytes = 70011;
  u.every = 10;
  u.interleavedPackets = 47;
  u.interleavedNsPerPacket = 251.5;
  u.interleavedCallsNsPerPacket = 233.25;
  m.updates = u;
  // Two level seeds, the second's figures other than the first's.
  SeedMetrics seeds;
  seeds.asked = seeds.seeds = {5, 8};
  seeds.samples.push_back(seedSampleOf(m.index, m.classify, m.lookup));
  RunMetrics second = m;
  second.index.buildNs = 410033;
  second.classify.passNsPerPacket = {90.5};
  second.lookup.accesses = accessFiguresOf({2, 2, 5});
  seeds.samples.push_back(seedSampleOf(second.index, second.classify, second.lookup));
  m.seeds = seeds;
  return m;
}

// The figure at a dotted key of the document, or null where there is none.
nlohmann::json at(const nlohmann::json& doc, std::string_view path) {
  const nlohmann::json* j = &doc;
  while (true) {
    const std::size_t dot = path.find('.');
    const std::string key(path.substr(0, dot));
    if (!j->is_object() || !j->contains(key)) return nullptr;
    j = &(*j)[key];
    if (dot == std::string_view::npos) return *j;
    path.remove_prefix(dot + 1);
  }
}

// The CSV cell and the JSON figure under the same column are the same value: for a run with
// every part, and for runs that lack one part each (where both are empty/null, or the JSON
// has no such part at all).
TEST(MetricColumns, TheCsvAndTheJsonSayTheSameUnderEveryColumn) {
  std::vector<std::pair<std::string, RunMetrics>> runs;
  runs.emplace_back("every part", everyPart());
  RunMetrics noEvery = everyPart();
  noEvery.updates->every.reset();
  runs.emplace_back("no interleaved pass", noEvery);
  RunMetrics noDeletes = everyPart();
  noDeletes.updates = updateMetricsOf({{true, 100, 12, 40, 2, 0}});
  runs.emplace_back("inserts only", noDeletes);
  RunMetrics noUpdates = everyPart();
  noUpdates.updates.reset();
  noUpdates.classify.engineBytes.reset();
  noUpdates.classify.imageBuildNs.reset();
  runs.emplace_back("no updates, no image", noUpdates);
  for (const auto& [what, m] : runs) {
    SCOPED_TRACE(what);
    const std::string json = metricsJson(m);
    EXPECT_EQ(json.find("discarded"), std::string::npos) << json;  // no slot left unfilled
    const auto doc = nlohmann::json::parse(json);
    const std::vector<std::string> names = cellsOf(metricsCsvHeader());
    const std::vector<std::string> cells = cellsOf(metricsCsvRow(m));
    ASSERT_EQ(names.size(), metricColumns().size());
    ASSERT_EQ(cells.size(), names.size());
    std::size_t i = 0;
    for (const MetricColumn& column : metricColumns()) {
      const std::string& cell = cells[i];
      EXPECT_EQ(names[i], column.name);
      ++i;
      if (column.json.empty()) continue;
      const nlohmann::json figure = at(doc, column.json);
      SCOPED_TRACE(std::string(column.name) + " = '" + cell + "', JSON " + figure.dump());
      if (figure.is_null()) {
        EXPECT_EQ(cell, "");
      } else if (figure.is_string()) {
        EXPECT_EQ(cell, figure.get<std::string>());
      } else {
        ASSERT_TRUE(figure.is_number());
        ASSERT_FALSE(cell.empty());
        EXPECT_NEAR(std::stod(cell), figure.get<double>(), 1e-9 * std::abs(figure.get<double>()));
      }
    }
  }
  // Each figure of the full run under its own column (no two columns read one figure).
  const RunMetrics m = everyPart();
  const std::vector<std::string> names = cellsOf(metricsCsvHeader());
  const std::vector<std::string> cells = cellsOf(metricsCsvRow(m));
  auto cell = [&](const std::string& name) {
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return cells[i];
    return std::string("?");
  };
  EXPECT_EQ(cell("rules_file"), "sets/a,b.rules");
  EXPECT_EQ(cell("seed"), "5");
  EXPECT_EQ(cell("ns_per_packet_median"), "107.25");
  EXPECT_EQ(cell("ns_per_packet_min"), "98.125");
  EXPECT_EQ(cell("ns_per_packet_max"), "120.5");
  EXPECT_EQ(cell("bytes_charged"), "8484");
  EXPECT_EQ(cell("accesses_avg"), "5.333333333");
  EXPECT_EQ(cell("updates.insert.ns.p50"), "100");
  EXPECT_EQ(cell("updates.delete.ns.max"), "70");
  EXPECT_EQ(cell("updates.interleaved.ns_per_packet"), "251.5");
  EXPECT_EQ(cell("updates.plain.ns_per_packet"), "107.25");
  EXPECT_EQ(cell("set_bytes"), "5003");
  EXPECT_EQ(cell("and_reads_max"), "43");
  EXPECT_EQ(cell("updates.fresh_index_bytes"), "70011");
  // The updates by their mean: inserts of 100 and 300 ns, deletes of 50 and 70; one update
  // touches 1000 nodes (wide at the default bound), the others at most 250.
  EXPECT_EQ(cell("updates.insert.ns.avg"), "200");
  EXPECT_EQ(cell("updates.delete.ns.avg"), "60");
  EXPECT_EQ(cell("updates.rebuild_ratio.insert_mean"), "5000.015");  // not / p50 (100)
  EXPECT_EQ(cell("updates.rebuild_ratio.insert_p50"), "10000.03");
  EXPECT_EQ(cell("updates.wide.nodes_at_least"), "1000");
  EXPECT_EQ(cell("updates.wide.updates"), "1");
  EXPECT_EQ(cell("updates.wide.ns_avg"), "70");
  EXPECT_EQ(cell("updates.narrow.ns_avg"), "150");
  EXPECT_EQ(cell("updates.interleaved.engine"), "walk");
  EXPECT_EQ(cell("updates.plain.engine"), "batch");
  // Over the two seeds: build times 325227 and 410033 ns, medians 107.25 and 90.5 ns.
  EXPECT_EQ(cell("seeds.count"), "2");
  EXPECT_EQ(cell("seeds.build_ns.mean"), "367630");
  EXPECT_EQ(cell("seeds.build_ns.min"), "325227");
  EXPECT_EQ(cell("seeds.ns_per_packet_median.max"), "107.25");
  EXPECT_NEAR(std::stod(cell("seeds.ns_per_packet_median.sd")), std::sqrt(2.0) * 16.75 / 2, 1e-8);
}

TEST(MetricColumns, NamesAndKeysAreEachTakenOnce) {
  std::set<std::string_view> names, keys;
  for (const MetricColumn& column : metricColumns()) {
    EXPECT_TRUE(names.insert(column.name).second) << column.name;
    EXPECT_FALSE(column.unit.empty()) << column.name;
    if (!column.json.empty()) {
      EXPECT_TRUE(keys.insert(column.json).second) << column.json;
    }
  }
}

// README's metrics CSV section: the header line as the program writes it, and its table of
// the columns (name, unit, JSON key) row for row as the program's.
TEST(MetricColumns, ReadmeListsEveryColumnWithItsUnitAndKey) {
  std::ifstream in(SKIPCLASS_SOURCE_DIR "/README.md");
  ASSERT_TRUE(in) << "README.md";
  std::string line;
  bool headerFound = false;
  std::vector<std::vector<std::string>> rows;
  bool inTable = false;
  while (std::getline(in, line)) {
    if (line + "\n" == metricsCsvHeader()) headerFound = true;
    if (line == "| column | unit | JSON key | what it is |") {
      inTable = true;
      std::getline(in, line);  // the rule under the header
      continue;
    }
    if (!inTable) continue;
    if (line.rfind("| ", 0) != 0) break;
    std::vector<std::string> cells;
    std::istringstream parts(line.substr(2));
    std::string part;
    while (std::getline(parts, part, '|')) {
      const std::size_t first = part.find_first_not_of(' ');
      const std::size_t last = part.find_last_not_of(' ');
      cells.push_back(first == std::string::npos ? "" : part.substr(first, last - first + 1));
    }
    rows.push_back(cells);
  }
  EXPECT_TRUE(headerFound) << "README.md shows another metrics CSV header";
  ASSERT_EQ(rows.size(), metricColumns().size());
  std::size_t i = 0;
  for (const MetricColumn& column : metricColumns()) {
    const std::vector<std::string>& row = rows[i++];
    ASSERT_GE(row.size(), 3U);
    EXPECT_EQ(row[0], "`" + std::string(column.name) + "`");
    EXPECT_EQ(row[1], column.unit) << column.name;
    EXPECT_EQ(row[2], column.json.empty() ? "(`options`)" : "`" + std::string(column.json) + "`")
        << column.name;
  }
}

}  // namespace
