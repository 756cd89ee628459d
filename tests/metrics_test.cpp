// The figures of the metrics outputs: percentiles, histograms, pass figures, the CSV row.
#include "report/metrics.h"
#include "support/shortcuts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

using namespace skipclass;

namespace {

// The 101 values make each rank land off a whole number, so nearest rank (the rank rounded up)
// gives other values than truncating or interpolating would.
TEST(Distribution, NearestRankPercentilesAndTwoDigitBuckets) {
  std::vector<std::uint32_t> values;
  for (std::uint32_t v = 1; v <= 100; ++v) values.push_back(v);  // 1..100
  values.push_back(123456);                                      // beyond the counted table
  const Distribution d = distributionOf(values);
  EXPECT_EQ(d.p50, 51U);  // rank ceil(0.5 * 101) = 51
  // 0.9 * 101 = 90.9 goes up to rank 91, and 0.99 * 101 = 99.99 to rank 100. That rank still holds
  // the value 100, so the single outlier shows in the largest value only.
  EXPECT_EQ(d.p90, 91U);
  EXPECT_EQ(d.p99, 100U);
  EXPECT_EQ(d.max, 123456U);
  // 1..99 one bucket each, 100 in bucket 100, 123456 in bucket 120000.
  ASSERT_EQ(d.histogram.size(), 101U);
  EXPECT_EQ(d.histogram.front(), (std::pair<std::uint64_t, std::uint64_t>{1, 1}));
  EXPECT_EQ(d.histogram[99], (std::pair<std::uint64_t, std::uint64_t>{100, 1}));
  // A bucket is named by its lower bound, the value cut to its two leading digits: 123456 becomes
  // 120000. The largest value above stays exact, since it is not read back from the histogram.
  EXPECT_EQ(d.histogram.back(), (std::pair<std::uint64_t, std::uint64_t>{120000, 1}));
}

TEST(Distribution, BucketsMergeAndCountsAddUp) {
  const Distribution d = distributionOf({1234, 1250, 1299, 1300, 7, 7});
  // Cut to two digits, 1234, 1250 and 1299 share bucket 1200, while 1300 opens its own. The counts
  // 2 + 3 + 1 account for all six values.
  EXPECT_EQ(d.histogram, (Histogram{{7, 2}, {1200, 3}, {1300, 1}}));
  // With six values the rank is ceil(0.5 * 6) = 3, the third in order: 7, 7, 1234. The median is
  // therefore a value that occurred, not the mean of 1234 and 1250.
  EXPECT_EQ(d.p50, 1234U);
  EXPECT_EQ(d.max, 1300U);
  EXPECT_EQ(distributionOf({}).max, 0U);
  // Given in falling order on both sides of 65536. Sorted they are 65535, 65536, 70000, and rank
  // ceil(1.5) = 2 picks the middle one.
  const Distribution big = distributionOf({70000, 65536, 65535});
  EXPECT_EQ(big.p50, 65536U);
  EXPECT_EQ(big.max, 70000U);
}

// A count per packet: the exact mean (not the median, not truncated) and nearest ranks.
TEST(CountFigures, MeanNearestRanksAndLargest) {
  std::vector<std::uint64_t> values;
  for (std::uint64_t v = 200; v >= 1; --v) values.push_back(v);  // 1..200, in reverse
  values.push_back(1000);
  const CountFigures c = countFiguresOf(values);
  // The sum is 20100 + 1000 = 21100, so the mean is about 104.98 while the median is 101. The one
  // large value pulls them apart, and neither can pass for the other.
  EXPECT_DOUBLE_EQ(c.avg, (200.0 * 201.0 / 2.0 + 1000.0) / 201.0);
  EXPECT_EQ(c.p50, 101U);  // rank ceil(0.5 * 201) = 101
  EXPECT_EQ(c.p90, 181U);  // rank 181 (180.9 up)
  EXPECT_EQ(c.p99, 199U);  // rank 199 (198.99 up)
  EXPECT_EQ(c.max, 1000U);
  const CountFigures none = countFiguresOf({});
  EXPECT_EQ(none.max, 0U);
  EXPECT_DOUBLE_EQ(none.avg, 0.0);
  // 3 / 2 in whole numbers would give 1.
  EXPECT_DOUBLE_EQ(countFiguresOf({1, 2}).avg, 1.5);
}

// Counted one at a time: the figures countFiguresOf gives for the same values, whether the
// ranks fall in the table, among the values beyond it, or across both.
TEST(CountTally, GivesTheSortedFiguresOfTheSameValues) {
  // A fixed seed, and std::mt19937_64 is defined bit for bit by the standard, so the series are
  // the same in each run.
  std::mt19937_64 draw(5);
  // Draws n values below `small`, with about one in `largeEvery` replaced by a value from kCounted
  // up. A largeEvery of 0 means none and 1 means all. The generator is captured by reference, so
  // each call continues the sequence and gets other values.
  auto series = [&](std::size_t n, std::uint64_t small, std::uint64_t largeEvery) {
    std::vector<std::uint64_t> v;
    for (std::size_t i = 0; i < n; ++i) {
      // The test for 0 has to come first: it keeps the modulo from dividing by zero.
      const bool large = largeEvery != 0 && draw() % largeEvery == 0;
      // The large values reach nearly 5,000,000,000 above kCounted, more than 32 bits hold, so a
      // tally that narrowed them would give other figures.
      v.push_back(large ? CountTally::kCounted + draw() % 5'000'000'000ULL : draw() % small);
    }
    return v;
  };
  // The fixed cases hold the edges: no value at all, one value, equal values, and the pair on
  // either side of kCounted. In that pair the median has rank 1, inside the table, and p90 has
  // rank ceil(1.8) = 2, beyond it.
  const std::vector<std::vector<std::uint64_t>> cases = {
      {},
      {0},
      {7},
      {0, 0, 0},
      {CountTally::kCounted - 1, CountTally::kCounted},
      {CountTally::kCounted, 3},
      series(1000, 40, 0),          // all in the table
      series(1000, 40, 20),         // p99 and the largest beyond it
      series(1000, 40, 2),          // the median near the table's end
      series(500, 1, 1),            // every value beyond the table
      series(997, 65'536, 0),       // the table at its full length
  };
  for (std::size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(k);
    // A new tally for each case, since it gathers values as they are added. For the empty case
    // figures() is called with nothing added.
    CountTally tally;
    for (std::uint64_t v : cases[k]) tally.add(v);
    const CountFigures got = tally.figures();
    // The reference is countFiguresOf, whose own figures are checked against hand-worked ranks in
    // the test before this one.
    const CountFigures want = countFiguresOf(cases[k]);
    // The mean is compared within a few units in the last place, because the two sides may add and
    // divide in different ways. The ranks and the largest are whole numbers and must be equal.
    EXPECT_DOUBLE_EQ(got.avg, want.avg);
    EXPECT_EQ(got.p50, want.p50);
    EXPECT_EQ(got.p90, want.p90);
    EXPECT_EQ(got.p99, want.p99);
    EXPECT_EQ(got.max, want.max);
  }
}

TEST(PassFigures, MedianOfOddAndEvenCountsAndMpps) {
  const PassFigures odd = passFigures({30, 10, 20});
  EXPECT_EQ(odd.median, 20);
  EXPECT_EQ(odd.min, 10);
  EXPECT_EQ(odd.max, 30);
  EXPECT_EQ(odd.mpps, 50);  // 1000 / 20 ns
  // An even count takes the mean of the two middle passes, (20 + 30) / 2 = 25. This differs from
  // the nearest-rank median of the distributions, which would give 20.
  EXPECT_EQ(passFigures({40, 10, 20, 30}).median, 25);
}

TEST(MetricsCsv, RowFollowsTheHeaderAndQuotesFileNames) {
  RunMetrics m;
  m.rulesFile = "sets/a,b.rules";
  // The quote in the name has to come out doubled inside a quoted cell, and the comma in the rules
  // file has to be kept from splitting its cell.
  m.traceFile = "t\"x";
  m.rules = 3;
  m.packets = 4;
  m.order = "file";
  m.match = "range";
  m.protocol = "mask";
  m.classify.engine = "walk";
  m.classify.passNsPerPacket = {100, 200, 300};
  m.index.nodes = 9;
  m.lookup.matched = 3;
  m.lookup.unmatched = 1;
  m.index.sets = "blocks";
  m.index.setBytes = 1234;
  m.lookup.andReadsAvg = 12.5;
  m.lookup.andReadsMax = 40;
  const std::string row = metricsCsvRow(m);
  // The columns of earlier versions keep their places; what a lookup reads comes after.
  const std::string before =
      "\"sets/a,b.rules\",\"t\"\"x\",3,4,file,range,mask,walk,1,3,200,100,300,5,9,0,0,0,0,3,"
      "1" +
      std::string(19, ',') + ",blocks,1234,12.5,40,,,random,0.5,15,0,,";
  // Only the start of the row is compared, so columns added at the end do not break this. The run
  // has no updates, so the nineteen columns from updates.inserts to updates.plain.ns_per_packet
  // are empty cells, not zeros, and `sets` follows them.
  EXPECT_EQ(row.substr(0, before.size()), before);
  const std::string& header = metricsCsvHeader();
  const std::string earlier =
      "rules_file,trace_file,rules,packets,order,match,protocol,engine,seed,passes,"
      "ns_per_packet_median,ns_per_packet_min,ns_per_packet_max,mpps,nodes,index_bytes,"
      "bytes_charged,build_ns,accesses_avg,matched,unmatched,updates.inserts,updates.deletes,"
      "updates.insert.ns.p50,updates.insert.ns.p90,updates.insert.ns.p99,updates.insert.ns.max,"
      "updates.delete.ns.p50,updates.delete.ns.p90,updates.delete.ns.p99,updates.delete.ns.max,"
      "updates.nodes_created,updates.nodes_removed,updates.set_words.avg,updates.set_words.max,"
      "updates.rebuild_ns,updates.rebuild_ratio.insert_p50,updates.rebuild_ratio.delete_p50,"
      "updates.interleaved.ns_per_packet,updates.plain.ns_per_packet,sets,set_bytes,"
      "and_reads_avg,and_reads_max,updates.index_bytes,updates.fresh_index_bytes,"
      "levels,level_p,max_level,moves_search_avg,moves_search_expected,";
  EXPECT_EQ(header.substr(0, earlier.size()), earlier);
  // The two prefix checks say nothing of the columns after them. Equal comma counts, but for the
  // quoted one, show that the row has as many cells as the header to the end.
  EXPECT_EQ(std::count(row.begin(), row.end(), ','),
            std::count(header.begin(), header.end(), ',') + 1);  // one comma inside quotes
}

}  // namespace

namespace {

struct LatencyCase {
  double ms;
  double readingCostNs;
  // How many timed intervals `ms` adds up; the cost of one clock reading comes off for each of
  // them.
  int intervals;
  // The expected result. It has 32 bits, and the cap of 4000000000 lies below their limit of
  // 4294967295, so a long time cannot wrap round to a small one.
  std::uint32_t ns;
};

TEST(LatencyNs, TakesOneReadingsCostOffEachInterval) {
  const LatencyCase cases[] = {
      {0.000050, 10.0, 1, 40},      // one search: 50 ns read, one reading's 10 ns off
      {0.000100, 9.4, 6, 44},       // a packet's six intervals: 100 - 56.4, rounded
      {0.000050, 10.0, 6, 0},       // never below 0
      {0.000050, 0.0, 1, 50},       // nothing measured, nothing off
      {1e6, 10.0, 1, 4000000000U},  // a stall of a second: capped
      {0.0000125, 0.0, 1, 13},      // 12.5 rounds up, not down
  };
  for (const LatencyCase& c : cases) {
    EXPECT_EQ(latencyNs(c.ms, c.readingCostNs, c.intervals), c.ns)
        << c.ms << " ms, " << c.readingCostNs << " ns x " << c.intervals;
  }
}

TEST(AccessFigures, SumMeanLeastLargestAndHistogram) {
  const AccessFigures a = accessFiguresOf({3, 9, 4, 4, 5});
  EXPECT_EQ(a.sum, 25U);
  EXPECT_DOUBLE_EQ(a.avg, 5.0);  // 25 / 5, not the middle value 4 nor (3 + 9) / 2 = 6
  EXPECT_EQ(a.min, 3U);
  EXPECT_EQ(a.max, 9U);
  // Values below 100 have at most two digits, so each keeps a bucket of its own and the histogram
  // is exact here.
  EXPECT_EQ(a.histogram, (Histogram{{3, 1}, {4, 2}, {5, 1}, {9, 1}}));
  EXPECT_DOUBLE_EQ(accessFiguresOf({1, 2}).avg, 1.5);  // not truncated
  const AccessFigures none = accessFiguresOf({});
  EXPECT_EQ(none.sum, 0U);
  EXPECT_EQ(none.max, 0U);
  EXPECT_TRUE(none.histogram.empty());
}

// A run's figures as a test sets them.
RunMetrics someRun() {
  RunMetrics m;
  m.rules = 3;
  m.packets = 4;
  m.classify.engine = "batch";
  // Out of order on purpose: the middle position holds 300 while the median is 200, or 1000 / 200
  // = 5 million packets a second.
  m.classify.passNsPerPacket = {100, 300, 200};
  m.index.bytes = 5000;
  m.lookup.packetLatency = distributionOf({10, 20, 30, 40});
  // The access figures are set directly, not counted from packets, so they agree with nothing but
  // the assertions that read them back. The sum is left as it starts.
  m.lookup.accesses.avg = 2.5;
  m.lookup.accesses.min = 1;
  m.lookup.accesses.max = 4;
  return m;
}

TEST(MetricsJson, ARunWithoutPacketsHasNullFiguresNotPlaceholders) {
  RunMetrics m = someRun();
  // The packet count alone has to turn the figures into nulls: the run still holds latencies of 10
  // to 40 ns and a mean of 2.5 accesses from someRun.
  m.packets = 0;
  m.classify.passNsPerPacket = {0, 0};
  m.lookup.accesses.min = 999999999999ULL;  // what a run that counted nothing may hold
  const auto doc = nlohmann::json::parse(metricsJson(m));
  EXPECT_TRUE(doc["classify"]["ns_per_packet"].is_null());
  EXPECT_TRUE(doc["classify"]["mpps"].is_null());
  // The number of passes is a fact about the run, not a time per packet, so it is reported even
  // when no packet was timed.
  EXPECT_EQ(doc["classify"]["passes"], 2);
  for (const char* key : {"packet", "src_ip", "dst_ip", "src_port", "dst_port", "protocol"}) {
    EXPECT_TRUE(doc["latency_ns"][key].is_null()) << key;
  }
  for (const char* key : {"avg", "min", "max"}) {
    EXPECT_TRUE(doc["accesses"][key].is_null()) << key;
  }
  EXPECT_EQ(doc["accesses"]["sum"], 0);
  EXPECT_FALSE(hasFigures(m));

  // The same run with its four packets keeps all its figures, so the nulls above do come from the
  // empty trace. The latency median of 10, 20, 30, 40 is rank 2, hence 20.
  const auto timed = nlohmann::json::parse(metricsJson(someRun()));
  EXPECT_EQ(timed["classify"]["ns_per_packet"]["median"], 200);
  EXPECT_EQ(timed["classify"]["ns_per_packet"]["max"], 300);
  EXPECT_EQ(timed["classify"]["mpps"], 5);
  EXPECT_EQ(timed["latency_ns"]["packet"]["p50"], 20);
  EXPECT_EQ(timed["accesses"]["avg"], 2.5);
  EXPECT_TRUE(hasFigures(someRun()));
}

TEST(MetricsJson, ARunWithoutRulesHasNoCsvRow) {
  RunMetrics m = someRun();
  m.rules = 0;
  // The packets are still 4 here, so it is the missing rules alone that leave the run without
  // figures.
  EXPECT_FALSE(hasFigures(m));
}

TEST(MetricsJson, TheImageHasItsOwnKeysAndTheTotalAddsIt) {
  RunMetrics m = someRun();
  auto doc = nlohmann::json::parse(metricsJson(m));
  // An engine without an image leaves both optional fields unset. They show as null, not 0, and
  // the total is then the index alone.
  EXPECT_TRUE(doc["index"]["image_bytes"].is_null());
  EXPECT_TRUE(doc["index"]["image_build_ns"].is_null());
  EXPECT_EQ(doc["index"]["total_bytes"], 5000);
  m.classify.engineBytes = 3000;
  m.classify.imageBuildNs = 42000;
  doc = nlohmann::json::parse(metricsJson(m));
  EXPECT_EQ(doc["index"]["bytes"], 5000);
  EXPECT_EQ(doc["index"]["image_bytes"], 3000);
  EXPECT_EQ(doc["index"]["image_build_ns"], 42000);
  // 5000 bytes of index and 3000 of image; `bytes` itself must not change when an image is
  // present.
  EXPECT_EQ(doc["index"]["total_bytes"], 8000);
}

TEST(MetricsJson, OptionsKeepTheirKinds) {
  RunMetrics m = someRun();
  // The string is built explicitly because a bare literal is a pointer, which the language also
  // converts to bool.
  m.options = {{"rules", std::string("r.txt")},
               {"seed", std::int64_t{4294967295}},
               {"verify", true},
               {"quiet", false},
               {"results", OptionValue()}};
  const auto doc = nlohmann::json::parse(metricsJson(m));
  const auto& o = doc["options"];
  EXPECT_EQ(o["rules"], "r.txt");
  EXPECT_TRUE(o["seed"].is_number_integer());
  // 4294967295 does not fit a signed 32-bit integer, so a narrower path would show it as negative
  // or wrapped.
  EXPECT_EQ(o["seed"], 4294967295LL);
  EXPECT_TRUE(o["verify"].is_boolean());
  EXPECT_EQ(o["verify"], true);
  EXPECT_EQ(o["quiet"], false);
  EXPECT_TRUE(o["results"].is_null());
  // In the order given.
  const auto ordered = nlohmann::ordered_json::parse(metricsJson(m));
  // The order can be seen only through ordered_json. Plain nlohmann::json sorts its keys and would
  // give quiet, results, rules, seed, verify whatever the text said.
  std::vector<std::string> keys;
  for (const auto& [key, value] : ordered["options"].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"rules", "seed", "verify", "quiet", "results"}));
}

// Where the index cannot win: below the engine's crossover the run says a linear scan is
// expected to be faster, at and above it not; without a crossover the field is null.
TEST(MetricsJson, TheLinearScanIsExpectedFasterBelowTheEnginesCrossover) {
  struct Case {
    std::uint64_t rules;
    std::optional<std::uint64_t> below;
    bool faster;
  };
  // 127 and 128 pin the comparison as strictly below. 200 rules against 256 shows that the bound
  // is the run's own and not a fixed 128.
  for (const Case& c : {Case{0, 128, true}, Case{127, 128, true}, Case{128, 128, false},
                        Case{5000, 128, false}, Case{200, 256, true}, Case{3, std::nullopt, false}}) {
    SCOPED_TRACE(std::to_string(c.rules) + " rules");
    RunMetrics m = someRun();
    m.rules = c.rules;
    m.classify.scanFasterBelow = c.below;
    const auto doc = nlohmann::json::parse(metricsJson(m));
    const auto& scan = doc["classify"]["linear_scan"];
    if (!c.below) {
      EXPECT_TRUE(scan.is_null());
      // A null has no members, and looking one up by key in a const document throws, so this case
      // has to end here.
      continue;
    }
    EXPECT_EQ(scan["faster_below_rules"], *c.below);
    EXPECT_EQ(scan["expected_faster"], c.faster);
  }
}

TEST(MetricsJson, TheLatenciesNameTheirEngineAndTheClockCost) {
  RunMetrics m = someRun();
  m.lookup.latencyEngine = "walk";
  m.lookup.clockName = "time-stamp counter";
  m.lookup.clockOverheadNs = 9.5;
  m.lookup.clockOverheadSubtracted = true;
  const auto doc = nlohmann::json::parse(metricsJson(m));
  // The passes and the latencies can come from different engines. Each section has to name its
  // own, or the latencies would be read as the batch engine's.
  EXPECT_EQ(doc["classify"]["engine"], "batch");
  EXPECT_EQ(doc["latency_ns"]["engine"], "walk");
  EXPECT_EQ(doc["latency_ns"]["clock"], "time-stamp counter");
  EXPECT_EQ(doc["latency_ns"]["clock_overhead"], 9.5);
  EXPECT_EQ(doc["latency_ns"]["clock_overhead_subtracted"], true);
}

// ---- Rule updates --------------------------------------------------------------------------

// Five updates: three inserts (100, 300 and 200 ns) and two deletes (50 and 70 ns).
std::vector<UpdateRecord> someUpdates() {
  // Each record is the kind (true for an insert), the ns, the nodes touched, the words written,
  // the nodes created and the nodes removed.
  return {
      {true, 100, 12, 40, 2, 0}, {false, 50, 3, 3, 0, 1},       {true, 300, 250, 260, 1, 0},
      {true, 200, 14, 14, 0, 0}, {false, 70, 1000, 1000, 0, 3},
  };
}

TEST(UpdateMetrics, EachKindItsOwnDistributionAndTheCostByWidth) {
  const UpdateMetrics u = updateMetricsOf(someUpdates());
  EXPECT_EQ(u.inserts, 3U);
  EXPECT_EQ(u.deletes, 2U);
  EXPECT_EQ(u.insertNs.p50, 200U);
  // Inserts sorted are 100, 200, 300, with rank ceil(1.5) = 2. Two deletes have rank 1, so their
  // median is the lower value, 50, and not 60.
  EXPECT_EQ(u.insertNs.max, 300U);
  EXPECT_EQ(u.deleteNs.p50, 50U);
  EXPECT_EQ(u.deleteNs.max, 70U);
  EXPECT_EQ(u.nodesCreated, 3U);
  EXPECT_EQ(u.nodesRemoved, 4U);
  // The mean is taken over the words written, the fourth value of a record, and over both kinds:
  // 1317 / 5 = 263.4. The buckets below go by the nodes touched.
  EXPECT_DOUBLE_EQ(u.setWordsAvg, (40 + 3 + 260 + 14 + 1000) / 5.0);
  EXPECT_EQ(u.setWordsMax, 1000U);
  // Widths 3, 12, 14, 250 (bucket 250), 1000: in increasing order, each with its median.
  EXPECT_EQ(u.byWidth, (std::vector<WidthBucket>{
                           {3, 1, 50}, {12, 1, 100}, {14, 1, 200}, {250, 1, 300}, {1000, 1, 70}}));
  const UpdateMetrics merged = updateMetricsOf(
      {{true, 10, 120, 0, 0, 0}, {false, 30, 125, 0, 0, 0}, {true, 20, 129, 0, 0, 0}});
  // 120, 125 and 129 all cut to 120. A bucket mixes inserts and deletes, so its median is that of
  // 10, 30 and 20 together.
  EXPECT_EQ(merged.byWidth, (std::vector<WidthBucket>{{120, 3, 20}}));
  const UpdateMetrics none = updateMetricsOf({});
  EXPECT_EQ(none.inserts + none.deletes, 0U);
  // Without updates the mean is 0 and not the NaN that 0.0 / 0 would give.
  EXPECT_DOUBLE_EQ(none.setWordsAvg, 0.0);
}

// The tally keeps one packed entry per update (width bucket, kind, ns) and sorts it twice in
// place: its figures must still be exact. A plain model (every value kept and sorted) over
// many updates with times on both sides of the packed entries' limit (2,097,151 ns, beyond
// which a time is kept apart), and widths over every decade.
TEST(UpdateMetrics, TheTallyIsExactAgainstSortingEveryValue) {
  std::mt19937_64 rng(5);
  std::vector<UpdateRecord> records;
  for (int i = 0; i < 20000; ++i) {
    UpdateRecord r;
    r.insert = rng() % 3 != 0;
    // The middle three ranges straddle 65536, 2097152 and 4194304, so times fall just below and
    // just above each power of two. The last spreads over nearly all 32-bit values.
    switch (rng() % 5) {
      case 0: r.ns = static_cast<std::uint32_t>(rng() % 2000); break;
      case 1: r.ns = static_cast<std::uint32_t>(60000 + rng() % 20000); break;
      case 2: r.ns = static_cast<std::uint32_t>(2097148 + rng() % 8); break;
      case 3: r.ns = static_cast<std::uint32_t>(4194300 + rng() % 8); break;
      default: r.ns = static_cast<std::uint32_t>(rng() % 4000000000ULL); break;
    }
    const int decade = static_cast<int>(rng() % 10);
    std::uint64_t width = rng() % 10;
    // Adds up to nine more digits, so widths run from one digit to ten and no decade is left thin,
    // as it would be with one even draw.
    for (int d = 0; d < decade; ++d) width = width * 10 + rng() % 10;
    // Ten digits can exceed 32 bits. The width is clipped before the cast, which would otherwise
    // wrap it to an unrelated number.
    r.nodesTouched = static_cast<std::uint32_t>(std::min<std::uint64_t>(width, 0xFFFFFFFFU));
    r.wordsWritten = static_cast<std::uint32_t>(rng() % 100);
    records.push_back(r);
  }
  const UpdateMetrics u = updateMetricsOf(records);
  // Takes the values by copy, since it sorts them and the callers use the same vectors again. They
  // must not be empty: the rank is at least 1, so an element is always read.
  auto plain = [](std::vector<std::uint32_t> v, double p) {
    std::sort(v.begin(), v.end());
    const auto r = static_cast<std::size_t>(std::ceil(p * static_cast<double>(v.size())));
    return std::uint64_t{v[std::max<std::size_t>(r, 1) - 1]};
  };
  std::vector<std::uint32_t> ins, del;
  // An ordered map, so that walking it gives the bounds in increasing order, the order the tally's
  // buckets must have.
  std::map<std::uint64_t, std::vector<std::uint32_t>> byWidth;
  for (const UpdateRecord& r : records) {
    (r.insert ? ins : del).push_back(r.ns);
    // Finds the power of ten that leaves two leading digits: for 129 the scale becomes 10, and 129
    // / 10 * 10 = 120. It has 64 bits because 100 * scale reaches 10,000,000,000 for the widest
    // updates.
    std::uint64_t scale = 1;
    while (r.nodesTouched >= 100 * scale) scale *= 10;
    byWidth[r.nodesTouched / scale * scale].push_back(r.ns);
  }
  for (double p : {0.5, 0.9, 0.99, 1.0}) {
    // Comparing doubles with == is sound here, as the loop's values and these are the same
    // literals. At p = 1 the rank is the count itself, so the model gives the largest value.
    const auto pick = [p](const Distribution& d) {
      return p == 0.5 ? d.p50 : p == 0.9 ? d.p90 : p == 0.99 ? d.p99 : d.max;
    };
    EXPECT_EQ(pick(u.insertNs), plain(ins, p)) << p;
    EXPECT_EQ(pick(u.deleteNs), plain(del, p)) << p;
  }
  // This has to stop the test on a mismatch, because the loop below indexes one container while
  // walking the other.
  ASSERT_EQ(u.byWidth.size(), byWidth.size());
  std::size_t i = 0;
  for (const auto& [bound, ns] : byWidth) {
    EXPECT_EQ(u.byWidth[i].nodes, bound);
    EXPECT_EQ(u.byWidth[i].updates, ns.size()) << bound;
    EXPECT_EQ(u.byWidth[i].p50Ns, plain(ns, 0.5)) << bound;
    ++i;
  }
  // Histograms as distributionOf gives them over the same values.
  EXPECT_EQ(u.insertNs.histogram, distributionOf(ins).histogram);
  EXPECT_EQ(u.deleteNs.histogram, distributionOf(del).histogram);
  EXPECT_EQ(u.inserts, ins.size());
  EXPECT_EQ(u.deletes, del.size());
  // The means of each kind, and of the wide updates (at least 1000 nodes) and the rest.
  auto meanOf = [](const std::vector<std::uint32_t>& v) {
    // At most 20000 times of under 4,000,000,000 ns add up to less than 2^53, so the sum is exact
    // in a double whatever the order.
    double sum = 0;
    for (std::uint32_t x : v) sum += x;
    return sum / static_cast<double>(v.size());
  };
  std::vector<std::uint32_t> wide, narrow;
  // The bound is inclusive: an update of exactly 1000 nodes counts as wide.
  for (const UpdateRecord& r : records) (r.nodesTouched >= 1000 ? wide : narrow).push_back(r.ns);
  EXPECT_DOUBLE_EQ(u.insertNsAvg, meanOf(ins));
  EXPECT_DOUBLE_EQ(u.deleteNsAvg, meanOf(del));
  EXPECT_EQ(u.wideUpdates, wide.size());
  EXPECT_DOUBLE_EQ(u.wideNsAvg, meanOf(wide));
  EXPECT_DOUBLE_EQ(u.narrowNsAvg, meanOf(narrow));
  // The rebuild against the mean, not the median.
  EXPECT_DOUBLE_EQ(*rebuildRatioToMean(1000000, u.insertNsAvg, u.inserts), 1e6 / meanOf(ins));
  // With no updates of a kind there is no mean to divide by, so the ratio is absent, not infinite
  // or 0.
  EXPECT_FALSE(rebuildRatioToMean(1000000, 0.0, 0).has_value());
}

TEST(UpdateMetrics, JsonAndCsvCarryTheFiguresAndTheRebuildRatios) {
  RunMetrics m = someRun();
  EXPECT_FALSE(nlohmann::json::parse(metricsJson(m)).contains("updates"));
  UpdateMetrics u = updateMetricsOf(someUpdates());
  // The records do not hold what follows, so a run sets it afterwards. The ratios come from it:
  // 1000000 / 200 = 5000 for inserts and 1000000 / 50 = 20000 for deletes.
  u.rebuildNs = 1000000;
  u.rulesAdded = 7;
  u.presentAtEnd = 9;
  m.updates = u;
  auto doc = nlohmann::json::parse(metricsJson(m));
  const auto& j = doc["updates"];
  EXPECT_EQ(j["applied"], 5);
  EXPECT_EQ(j["inserts"], 3);
  EXPECT_EQ(j["insert"]["ns"]["p50"], 200);
  EXPECT_EQ(j["delete"]["ns"]["max"], 70);
  EXPECT_EQ(j["rebuild_ns"], 1000000);
  EXPECT_EQ(j["rebuild_ratio"]["insert_p50"], 5000.0);
  EXPECT_EQ(j["rebuild_ratio"]["delete_p50"], 20000.0);
  EXPECT_EQ(j["rules_added"], 7);
  EXPECT_TRUE(j["interleaved"].is_null());
  EXPECT_TRUE(j["image_rebuild_ns"].is_null());
  // A check that was not made leaves out its key altogether, unlike the interleaved pass above,
  // whose key stays and is null.
  EXPECT_FALSE(j.contains("verify"));
  EXPECT_EQ(j["by_width"][0], nlohmann::json::array({3, 1, 50}));
  EXPECT_EQ(j["index_bytes"], 0);

  // The CSV cells under their own header names.
  auto cell = [](const RunMetrics& run, const std::string& name) {
    const std::string header = metricsCsvHeader();
    std::vector<std::string> names, cells;
    std::string part;
    // The line's newline is cut off and a comma put in its place, so that the last cell is closed
    // like the others and `part` is empty again for the row.
    for (char c : header.substr(0, header.size() - 1) + ",") {
      if (c == ',') {
        names.push_back(part);
        part.clear();
      } else {
        part += c;
      }
    }
    const std::string row = metricsCsvRow(run);
    for (char c : row.substr(0, row.size() - 1) + ",") {
      if (c == ',') {
        cells.push_back(part);
        part.clear();
      } else {
        part += c;
      }
    }
    EXPECT_EQ(names.size(), cells.size());
    const auto at = std::find(names.begin(), names.end(), name);
    EXPECT_NE(at, names.end()) << name;
    // EXPECT_NE does not leave the lambda, so a name that is not found has to be handled here
    // before the position is used.
    return at == names.end() ? std::string("?")
                             : cells[static_cast<std::size_t>(at - names.begin())];
  };
  // The splitter knows nothing of quotes, so the file names must have no comma or quote in them.
  m.rulesFile = "r";
  m.traceFile = "t";
  EXPECT_EQ(cell(m, "updates.inserts"), "3");
  EXPECT_EQ(cell(m, "updates.deletes"), "2");
  EXPECT_EQ(cell(m, "updates.insert.ns.p50"), "200");
  EXPECT_EQ(cell(m, "updates.insert.ns.max"), "300");
  EXPECT_EQ(cell(m, "updates.delete.ns.p50"), "50");
  EXPECT_EQ(cell(m, "updates.delete.ns.p99"), "70");
  EXPECT_EQ(cell(m, "updates.nodes_created"), "3");
  EXPECT_EQ(cell(m, "updates.nodes_removed"), "4");
  EXPECT_EQ(cell(m, "updates.set_words.max"), "1000");
  EXPECT_EQ(cell(m, "updates.rebuild_ns"), "1000000");
  EXPECT_EQ(cell(m, "updates.rebuild_ratio.insert_p50"), "5000");
  EXPECT_EQ(cell(m, "updates.rebuild_ratio.delete_p50"), "20000");
  EXPECT_EQ(cell(m, "updates.interleaved.ns_per_packet"), "");
  EXPECT_EQ(cell(m, "unmatched"), "0");
  // m.updates holds a copy of `u`, so later changes have to be made through the run to reach its
  // outputs.
  m.updates->indexBytes = 5150;
  m.updates->freshIndexBytes = 5000;
  m.updates->figuresBytes = 64;
  EXPECT_EQ(cell(m, "updates.index_bytes"), "5150");
  EXPECT_EQ(cell(m, "updates.fresh_index_bytes"), "5000");
  doc = nlohmann::json::parse(metricsJson(m));
  EXPECT_EQ(doc["updates"]["index_bytes"], 5150);
  EXPECT_EQ(doc["updates"]["fresh_index_bytes"], 5000);
  EXPECT_EQ(doc["updates"]["figures_bytes"], 64);

  // Deletes only: the insert figures are empty, not zero; the interleaved pass beside the
  // timed passes' median.
  UpdateMetrics deletes = updateMetricsOf({{false, 40, 1, 1, 0, 0}});
  // One delete of 40 ns gives the ratio 400 / 40 = 10 checked below.
  deletes.rebuildNs = 400;
  deletes.every = 10;
  deletes.interleavedPackets = 10;
  deletes.interleavedNsPerPacket = 250.5;
  deletes.verifiedPackets = 20;
  m.updates = deletes;
  doc = nlohmann::json::parse(metricsJson(m));
  EXPECT_TRUE(doc["updates"]["insert"]["ns"].is_null());
  EXPECT_TRUE(doc["updates"]["rebuild_ratio"]["insert_p50"].is_null());
  EXPECT_EQ(doc["updates"]["interleaved"]["ns_per_packet"], 250.5);
  // The plain figure comes from the run's timed passes, the median of 100, 300 and 200, and not
  // from the updates.
  EXPECT_EQ(doc["updates"]["interleaved"]["plain_ns_per_packet"], 200);
  EXPECT_EQ(doc["updates"]["interleaved"]["plain_engine"], "batch");
  EXPECT_EQ(doc["updates"]["verify"]["packets"], 20);
  EXPECT_EQ(cell(m, "updates.insert.ns.p50"), "");
  EXPECT_EQ(cell(m, "updates.rebuild_ratio.insert_p50"), "");
  EXPECT_EQ(cell(m, "updates.rebuild_ratio.delete_p50"), "10");
  EXPECT_EQ(cell(m, "updates.interleaved.ns_per_packet"), "250.5");
  EXPECT_EQ(cell(m, "updates.plain.ns_per_packet"), "200");
}

}  // namespace
