// The figures of the metrics outputs: percentiles, histograms, pass figures, the CSV row.
#include "report/metrics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace skipclass;

namespace {

TEST(Distribution, NearestRankPercentilesAndTwoDigitBuckets) {
  std::vector<std::uint32_t> values;
  for (std::uint32_t v = 1; v <= 100; ++v) values.push_back(v);  // 1..100
  values.push_back(123456);                                      // beyond the counted table
  const Distribution d = distributionOf(values);
  EXPECT_EQ(d.p50, 51U);  // rank ceil(0.5 * 101) = 51
  EXPECT_EQ(d.p90, 91U);
  EXPECT_EQ(d.p99, 100U);
  EXPECT_EQ(d.max, 123456U);
  // 1..99 one bucket each, 100 in bucket 100, 123456 in bucket 120000.
  ASSERT_EQ(d.histogram.size(), 101U);
  EXPECT_EQ(d.histogram.front(), (std::pair<std::uint64_t, std::uint64_t>{1, 1}));
  EXPECT_EQ(d.histogram[99], (std::pair<std::uint64_t, std::uint64_t>{100, 1}));
  EXPECT_EQ(d.histogram.back(), (std::pair<std::uint64_t, std::uint64_t>{120000, 1}));
}

TEST(Distribution, BucketsMergeAndCountsAddUp) {
  const Distribution d = distributionOf({1234, 1250, 1299, 1300, 7, 7});
  EXPECT_EQ(d.histogram, (Histogram{{7, 2}, {1200, 3}, {1300, 1}}));
  EXPECT_EQ(d.p50, 1234U);
  EXPECT_EQ(d.max, 1300U);
  EXPECT_EQ(distributionOf({}).max, 0U);
  const Distribution big = distributionOf({70000, 65536, 65535});
  EXPECT_EQ(big.p50, 65536U);
  EXPECT_EQ(big.max, 70000U);
}

TEST(PassFigures, MedianOfOddAndEvenCountsAndMpps) {
  const PassFigures odd = passFigures({30, 10, 20});
  EXPECT_EQ(odd.median, 20);
  EXPECT_EQ(odd.min, 10);
  EXPECT_EQ(odd.max, 30);
  EXPECT_EQ(odd.mpps, 50);  // 1000 / 20 ns
  EXPECT_EQ(passFigures({40, 10, 20, 30}).median, 25);
}

TEST(MetricsCsv, RowFollowsTheHeaderAndQuotesFileNames) {
  RunMetrics m;
  m.rulesFile = "sets/a,b.rules";
  m.traceFile = "t\"x";
  m.rules = 3;
  m.packets = 4;
  m.order = "file";
  m.match = "range";
  m.protocol = "mask";
  m.engine = "walk";
  m.passNsPerPacket = {100, 200, 300};
  m.nodes = 9;
  m.matched = 3;
  m.unmatched = 1;
  m.sets = "blocks";
  m.setBytes = 1234;
  m.andReadsAvg = 12.5;
  m.andReadsMax = 40;
  const std::string row = metricsCsvRow(m);
  EXPECT_EQ(row,
            "\"sets/a,b.rules\",\"t\"\"x\",3,4,file,range,mask,walk,1,3,200,100,300,5,9,0,0,0,0,3,"
            "1,blocks,1234,12.5,40\n");
  const std::string& header = metricsCsvHeader();
  EXPECT_EQ(std::count(header.begin(), header.end(), ','), 24);
  // The rule sets' columns come after the older ones, which keep their places.
  EXPECT_EQ(header.substr(header.size() - 53),
            "unmatched,sets,set_bytes,and_reads_avg,and_reads_max\n");
}

}  // namespace
