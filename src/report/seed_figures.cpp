// The figures that move with the level seed, one row each, and their spread over the seeds of
// a run (--seeds). The rows name what a seed changes: the levels decide the moves and nodes a
// search takes, the forward arrays' bytes, and so the times of building and classifying; the
// rule sets and the answers are the same for every seed.
#include <algorithm>
#include <cmath>
#include <numeric>

#include "report/metrics.h"

namespace skipclass {

namespace {

using Read = std::optional<double>;
using I = const IndexFigures&;
using C = const ClassifyFigures&;
using L = const LookupFigures&;

Read ofWhole(std::optional<std::int64_t> v) {
  return v ? Read(static_cast<double>(*v)) : std::nullopt;
}

}  // namespace

const std::vector<SeedFigure>& seedFigures() {
  static const std::vector<SeedFigure> table = {
      {"ns_per_packet_median", "ns/packet", "ns per packet (median of the timed passes)",
       [](I, C c, L) -> Read { return passFigures(c.passNsPerPacket).median; }},
      {"build_ns", "ns", "index build time, ns",
       [](I i, C, L) -> Read { return static_cast<double>(i.buildNs); }},
      {"index_bytes", "bytes", "index memory, bytes",
       [](I i, C, L) -> Read { return static_cast<double>(i.bytes); }},
      {"image_bytes", "bytes", "batch image memory, bytes",
       [](I, C c, L) -> Read {
         return c.engineBytes ? Read(static_cast<double>(*c.engineBytes)) : std::nullopt;
       }},
      {"total_bytes", "bytes", "memory of index and image, bytes",
       [](I i, C c, L) -> Read {
         return static_cast<double>(i.bytes + c.engineBytes.value_or(0));
       }},
      {"image_build_ns", "ns", "batch image build time, ns",
       [](I, C c, L) -> Read { return ofWhole(c.imageBuildNs); }},
      {"accesses_avg", "moves/packet",
       "largest search's forward moves (the counted moves), mean per packet",
       [](I, C, L l) -> Read { return l.accesses.avg; }},
      {"moves_avg", "moves/packet", "forward moves of the five searches, mean per packet",
       [](I, C, L l) -> Read { return l.reads.moves.avg; }},
      {"moves_search_avg", "moves/search", "forward moves of one search, mean",
       [](I, C, L l) -> Read { return l.searchMovesAvg; }},
      {"nodes_avg", "nodes/packet", "nodes read by the five searches, mean per packet",
       [](I, C, L l) -> Read { return l.reads.nodes.avg; }},
      {"loads_avg", "loads/packet", "loads of one lookup, mean per packet",
       [](I, C, L l) -> Read { return l.reads.loads.avg; }},
      {"latency_p50_ns", "ns", "latency of one packet (walk), p50, ns",
       [](I, C, L l) -> Read { return static_cast<double>(l.packetLatency.p50); }},
      // Rows from here on have their CSV columns at the end of the table, after the rest.
      {"engine_bytes", "bytes", "memory of the engine's own structure, bytes",
       [](I, C c, L) -> Read {
         return c.engineBytes ? Read(static_cast<double>(*c.engineBytes)) : std::nullopt;
       }},
  };
  return table;
}

SeedSample seedSampleOf(const IndexFigures& index, const ClassifyFigures& classify,
                        const LookupFigures& lookup) {
  SeedSample sample;
  for (const SeedFigure& f : seedFigures()) sample.push_back(f.read(index, classify, lookup));
  return sample;
}

Spread spreadOf(const std::vector<double>& values) {
  Spread s;
  if (values.empty()) return s;
  const auto n = static_cast<double>(values.size());
  s.mean = std::accumulate(values.begin(), values.end(), 0.0) / n;
  double squares = 0.0;
  for (double v : values) squares += (v - s.mean) * (v - s.mean);
  s.sd = values.size() > 1 ? std::sqrt(squares / (n - 1)) : 0.0;
  const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
  s.min = *lo;
  s.max = *hi;
  return s;
}

std::optional<Spread> SeedMetrics::spread(std::size_t figure) const {
  std::vector<double> values;
  for (const SeedSample& sample : samples) {
    if (figure < sample.size() && sample[figure]) values.push_back(*sample[figure]);
  }
  if (values.empty()) return std::nullopt;
  return spreadOf(values);
}

}  // namespace skipclass
