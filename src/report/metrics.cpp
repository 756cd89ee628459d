/*
 * Reduces the raw samples of a run to averages, nearest-rank percentiles and histograms, then
 * writes the run as a JSON document or a CSV row. The tallies take values one at a time through
 * add and are read once at the end; reading sorts their stored values in place, and UpdateTally
 * also empties itself. Both outputs draw on the column table of metricColumns(): metricsCsvRow
 * prints its cells in order, while metricsJson first lays out the document with placeholder slots
 * and fillColumns then puts each figure at its dotted path. A figure that the run does not have
 * becomes null in the JSON and an empty field in the CSV.
 */
#include "report/metrics.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <type_traits>
#include <variant>

#include "rules/field.h"
#include <skipclass_commit.h>  // generated at every build: the commit being built

#ifndef SKIPCLASS_VERSION
// The fallback when the build does not define the version; it reaches the outside through
// buildInfo.
#define SKIPCLASS_VERSION "unknown"
#endif
#ifndef SKIPCLASS_BUILD_TYPE
// With this fallback buildInfo reports timingsAreFigures as false, since it accepts just two named
// build types.
#define SKIPCLASS_BUILD_TYPE "unknown"
#endif

namespace skipclass {

namespace {

// The bucket of a value: its two leading digits, the rest zero.
std::uint64_t bucketOf(std::uint64_t v) {
  // 1234 raises scale to 100, and 1234 / 100 * 100 gives 1200. A value below 100 keeps scale 1 and
  // is its own bucket.
  std::uint64_t scale = 1;
  while (v >= 100 * scale) scale *= 10;
  return v / scale * scale;
}

nlohmann::ordered_json histogramJson(const Histogram& h) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  // Two numbers in braces become a two-element array, so the histogram is a list of [value, count]
  // pairs in the order the histogram holds them.
  for (const auto& [value, count] : h) out.push_back({value, count});
  return out;
}

nlohmann::ordered_json distributionJson(const Distribution& d) {
  return {{"p50", d.p50},
          {"p90", d.p90},
          {"p99", d.p99},
          {"max", d.max},
          {"histogram", histogramJson(d.histogram)}};
}

// A CSV field: quoted when it holds a comma, a quote or a line end.
std::string csvField(const std::string& s) {
  // A plain field goes out unquoted, and so does an empty one.
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string out = "\"";
  // A quote inside the field is doubled: a"b becomes "a""b".
  for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

std::string number(double v) {
  std::ostringstream s;
  // Ten significant digits hide binary rounding noise: 0.1 + 0.2 prints as 0.3. From 1e10 upward
  // the stream changes to exponent notation.
  s.precision(10);
  s << v;
  return s.str();
}

// The updates' part of the document; the column table fills the slots.
nlohmann::ordered_json updatesJson(const UpdateMetrics& u) {
  using json = nlohmann::ordered_json;
  // A discarded value holds a key's place, because ordered_json keeps keys in insertion order. A
  // slot that no column fills would be dumped as the text <discarded>, which is not JSON, so a
  // slot added here needs a column with the same path.
  const json slot(json::value_t::discarded);
  auto optional = [](const auto& value) { return value ? json(*value) : json(); };
  auto kind = [&slot](const Distribution& d, std::uint64_t n) {
    // A kind without updates gets a null ns instead of an object. fillColumns stops at a null on
    // its way, so the percentile columns below it write nothing.
    if (n == 0) return json{{"ns", json()}};
    return json{{"ns",
                 {{"p50", slot},
                  {"p90", slot},
                  {"p99", slot},
                  {"max", slot},
                  {"histogram", histogramJson(d.histogram)}}}};
  };
  json widths = json::array();
  // Each width is a triple: the bucket's lower bound in nodes, its updates, and their median in
  // ns.
  for (const WidthBucket& b : u.byWidth) widths.push_back({b.nodes, b.updates, b.p50Ns});
  json doc = {
      {"applied", u.inserts + u.deletes},
      {"inserts", slot},
      {"deletes", slot},
      {"rules_added", u.rulesAdded},
      {"present_at_end", u.presentAtEnd},
      {"insert", kind(u.insertNs, u.inserts)},
      {"delete", kind(u.deleteNs, u.deletes)},
      {"nodes_created", slot},
      {"nodes_removed", slot},
      {"set_words", {{"avg", slot}, {"max", slot}}},
      {"rebuild_ns", slot},
      {"rebuild_ratio", {{"insert_p50", slot}, {"delete_p50", slot}}},
      {"image_rebuild_ns", optional(u.imageRebuildNs)},
      {"index_bytes", slot},
      {"fresh_index_bytes", slot},
      {"figures_bytes", u.figuresBytes},
      {"by_width", widths},
      {"interleaved", json()},
      {"nodes_off_perfect_level", optional(u.nodesOffPerfect)},
  };
  // The key is already in the layout as null, so assigning to it here keeps its position.
  if (u.every) {
    doc["interleaved"] = {{"every", *u.every},
                          {"packets", u.interleavedPackets},
                          {"ns_per_packet", slot},
                          {"engine", slot},
                          {"plain_ns_per_packet", slot},
                          {"plain_engine", slot},
                          {"calls_ns_per_packet", slot}};
  }
  // Unlike interleaved, this key is absent, not null, when the updates were not verified.
  if (u.verifiedPackets) {
    doc["verify"] = {{"packets", *u.verifiedPackets}, {"disagreements", u.disagreements}};
  }
  return doc;
}

// The seeds' part of the document: the seeds asked and measured, each seed's figures (null
// where the run has none), and the spread over them, which the column table fills.
nlohmann::ordered_json seedsJson(const SeedMetrics& s) {
  using json = nlohmann::ordered_json;
  json perSeed = json::array();
  const std::vector<SeedFigure>& figures = seedFigures();
  for (std::size_t k = 0; k < s.samples.size(); ++k) {
    json one = {{"seed", k < s.seeds.size() ? json(s.seeds[k]) : json()}};
    for (std::size_t i = 0; i < figures.size(); ++i) {
      // Samples are indexed by position in seedFigures(), so each one must hold its figures in
      // that order and number.
      const std::optional<double>& v = s.samples[k][i];
      one[figures[i].name] = v ? json(*v) : json();
    }
    perSeed.push_back(one);
  }
  // count is a slot like those of updatesJson. aggregate starts as an empty object, which
  // fillColumns can enter and extend; as null it would take nothing.
  return {{"count", json(json::value_t::discarded)},
          {"asked", s.asked},
          {"seeds", s.seeds},
          {"seed_dependent", s.seedDependent},
          {"per_seed", perSeed},
          {"disagreements", s.disagreements ? json(*s.disagreements) : json()},
          {"aggregate", json::object()}};
}

}  // namespace

// Small values are counted in a table and the others kept one by one, so memory grows only with
// the number of large values. The table is allocated at the first small value; until then counts_
// is empty, which the loops of distribution check for.
void CountedValues::add(std::uint32_t v) {
  ++size_;
  if (v < kCounted) {
    if (counts_.empty()) counts_.assign(kCounted, 0);
    ++counts_[v];
  } else {
    large_.push_back(v);
  }
}

// Sorts large_ in place, hence not const. Values may still be added afterwards, since the next
// call sorts again. Without values the result is a default Distribution.
Distribution CountedValues::distribution() {
  Distribution d;
  if (size_ == 0) return d;
  // Counted rather than sorted: latencies and access counts are small numbers, so a table of
  // counts (values beyond it kept aside and sorted) gives exact ranks in one pass.
  std::sort(large_.begin(), large_.end());
  const std::size_t n = static_cast<std::size_t>(size_);
  // The value of rank r (1-based) in sorted order.
  auto valueAt = [&](std::size_t r) -> std::uint32_t {
    // Walks up the table until at least r values are passed. If the table holds 3 values in total
    // and r is 5, seen ends at 3 and the answer is large_[1], the second of the large ones. r must
    // lie in 1..n.
    std::size_t seen = 0;
    for (std::uint32_t v = 0; v < kCounted && !counts_.empty(); ++v) {
      seen += counts_[v];
      if (seen >= r) return v;
    }
    return large_[r - seen - 1];
  };
  auto rank = [&](double p) {
    // Nearest rank, so a percentile is a value that occurred, never an interpolation: for n = 5
    // the median has rank ceil(2.5) = 3. The clamp keeps the rank within 1..n.
    const auto r = static_cast<std::size_t>(std::ceil(p * static_cast<double>(n)));
    return valueAt(std::min(n, std::max<std::size_t>(r, 1)));
  };
  d.p50 = rank(0.50);
  d.p90 = rank(0.90);
  d.p99 = rank(0.99);
  // A large value exceeds everything in the table, so the last of the sorted large_ is the maximum
  // whenever there is one.
  d.max = large_.empty() ? valueAt(n) : large_.back();
  auto add = [&](std::uint64_t v, std::uint64_t count) {
    const std::uint64_t b = bucketOf(v);
    // Comparing with the last bucket is enough because values arrive in increasing order, the
    // table first and then large_. In another order a bucket could appear twice.
    if (d.histogram.empty() || d.histogram.back().first != b) d.histogram.emplace_back(b, 0);
    d.histogram.back().second += count;
  };
  for (std::uint32_t v = 0; v < kCounted && !counts_.empty(); ++v) {
    if (counts_[v] != 0) add(v, counts_[v]);
  }
  for (std::uint32_t v : large_) add(v, 1);
  return d;
}

// The one-shot form for values already collected; the input is left as it was.
Distribution distributionOf(const std::vector<std::uint32_t>& values) {
  CountedValues counted;
  for (std::uint32_t v : values) counted.add(v);
  return counted.distribution();
}

std::uint32_t latencyNs(double ms, double readingCostNs, int intervals) {
  // Milliseconds become nanoseconds, less the cost of reading the clock once per interval: 0.00025
  // ms over one interval at a cost of 20 ns gives 230. A cost above the measured time would give a
  // negative value, which the clamp turns into 0.
  const double ns = ms * 1e6 - readingCostNs * static_cast<double>(intervals);
  // Half up by a cast: the value is never negative here, and std::llround, a library call
  // for each of six latencies a packet, was a tenth of the latency pass's own time.
  return static_cast<std::uint32_t>(std::clamp(ns, 0.0, static_cast<double>(kLatencyCapNs)) + 0.5);
}

// Takes the vector by value, so the sort does not disturb the caller's order. For {1, 2, 3, 10}
// the average is 4, p50 has rank 2 and is 2, and p90 has rank ceil(3.6) = 4 and is 10.
CountFigures countFiguresOf(std::vector<std::uint64_t> values) {
  CountFigures c;
  if (values.empty()) return c;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  auto rank = [&](double p) {
    const auto r = static_cast<std::size_t>(std::ceil(p * static_cast<double>(n)));
    return values[std::min(n, std::max<std::size_t>(r, 1)) - 1];
  };
  std::uint64_t sum = 0;
  for (std::uint64_t v : values) sum += v;
  c.avg = static_cast<double>(sum) / static_cast<double>(n);
  c.p50 = rank(0.50);
  c.p90 = rank(0.90);
  c.p99 = rank(0.99);
  c.max = values.back();
  return c;
}

// Gives the figures of countFiguresOf without holding every value: small values come from the
// table counts_, where the index is the value, and the rest from large_, sorted here.
CountFigures CountTally::figures() {
  CountFigures c;
  if (size_ == 0) return c;
  std::sort(large_.begin(), large_.end());
  const std::uint64_t n = size_;
  auto rankOf = [n](double p) {
    const auto r = static_cast<std::uint64_t>(std::ceil(p * static_cast<double>(n)));
    return std::min(n, std::max<std::uint64_t>(r, 1));
  };
  // The three ranks in increasing order, found in one walk up the table.
  const std::array<std::uint64_t, 3> ranks{rankOf(0.50), rankOf(0.90), rankOf(0.99)};
  std::array<std::uint64_t, 3> values{};
  std::size_t next = 0;
  std::uint64_t seen = 0;
  for (std::size_t v = 0; v < counts_.size() && next < ranks.size(); ++v) {
    // With counts {0, 2, 1, 1} the ranks are 2, 4 and 4: seen reaches 2 at value 1, which is p50,
    // and 4 at value 3, which settles p90 and p99 together. Hence an inner loop and not a single
    // test.
    seen += counts_[v];
    while (next < ranks.size() && seen >= ranks[next]) values[next++] = v;
  }
  // Ranks still open lie beyond the table. The walk then covered the whole table, so seen is its
  // total and the rest of the rank counts into large_.
  for (; next < ranks.size(); ++next) values[next] = large_[ranks[next] - seen - 1];
  c.avg = static_cast<double>(sum_) / static_cast<double>(n);
  c.p50 = values[0];
  c.p90 = values[1];
  c.p99 = values[2];
  // The table ends at the largest value below its bound.
  c.max = large_.empty() ? counts_.size() - 1 : large_.back();
  return c;
}

ReadFigures readFiguresOf(const PacketReadsList& reads) {
  using Reads = Skip_List::PacketReads;
  // Every series counted in one pass over the packets; the counts are small numbers.
  CountTally largest, moves, nodes, andWords, andNumbers, andBytes, loads;
  std::array<CountTally, kFieldCount> fieldMoves, fieldNodes;
  // Only the first fields entries of the per-field arrays are filled and read; the entries after
  // them keep their default figures.
  const std::size_t fields = reads.fields();
  for (std::size_t k = 0; k < reads.size(); ++k) {
    const Reads r = reads[k];
    std::uint64_t moveSum = 0, nodeSum = 0;
    std::uint32_t most = 0;
    for (std::size_t i = 0; i < fields; ++i) {
      fieldMoves[i].add(r.moves[i]);
      fieldNodes[i].add(r.nodes[i]);
      moveSum += r.moves[i];
      nodeSum += r.nodes[i];
      // The packet's longest single search, as opposed to the sum over its fields: moves of 3, 0
      // and 5 give a largest of 5 and a sum of 8.
      most = std::max(most, r.moves[i]);
    }
    largest.add(most);
    moves.add(moveSum);
    nodes.add(nodeSum);
    andWords.add(r.andReads.words);
    andNumbers.add(r.andReads.numbers);
    andBytes.add(r.andReads.bytes());
    // The node reads of the searches and the loads of the AND step together, added per packet
    // before the tally. Percentiles of the two parts could not be added up afterwards.
    loads.add(nodeSum + r.andReads.loads());
  }
  ReadFigures f;
  f.largestSearchMoves = largest.figures();
  f.moves = moves.figures();
  f.nodes = nodes.figures();
  f.andWords = andWords.figures();
  f.andBlockNumbers = andNumbers.figures();
  f.andBytes = andBytes.figures();
  f.loads = loads.figures();
  for (std::size_t i = 0; i < fields; ++i) {
    f.fieldMoves[i] = fieldMoves[i].figures();
    f.fieldNodes[i] = fieldNodes[i].figures();
  }
  return f;
}

// Here the histogram holds exact values and not two-digit buckets. The accesses {3, 5, 3} give (3,
// 2) and (5, 1), with sum 11.
AccessFigures accessFiguresOf(const std::vector<std::uint32_t>& accesses) {
  AccessFigures a;
  if (accesses.empty()) return a;
  // Counted in a table as long as the largest count: a packet's moves are few.
  a.min = *std::min_element(accesses.begin(), accesses.end());
  a.max = *std::max_element(accesses.begin(), accesses.end());
  // The table starts at the minimum, so index k stands for the value min + k, and its length
  // follows the spread between the smallest and the largest count.
  std::vector<std::uint64_t> counts(a.max - a.min + 1, 0);
  for (std::uint32_t v : accesses) {
    ++counts[v - a.min];
    a.sum += v;
  }
  for (std::size_t k = 0; k < counts.size(); ++k) {
    if (counts[k] != 0) a.histogram.emplace_back(a.min + k, counts[k]);
  }
  a.avg = static_cast<double>(a.sum) / static_cast<double>(accesses.size());
  return a;
}

namespace {

// The two-digit buckets of bucketOf as numbers 0..819: 0..99 themselves, then 90 a decade.
constexpr unsigned kNsBits = 21;
// Serves both as the mask of the ns bits and as the limit from which an update counts as slow:
// 2^21 - 1 = 2097151 ns. An entry therefore holds at most 2097150.
constexpr std::uint32_t kSlowNs = (1U << kNsBits) - 1;
// An entry packs three parts into 32 bits: ns in bits 0 to 20, the kind in bit 21 and the bucket
// from bit 22. That leaves 10 bits for the bucket, up to 1023, which is enough for the indices up
// to 819.
constexpr unsigned kBucketShift = kNsBits + 1;

// Numbers the buckets in increasing order of value, so sorting by index also sorts by width.
std::uint32_t bucketIndex(std::uint64_t v) {
  if (v < 100) return static_cast<std::uint32_t>(v);
  std::uint32_t decade = 0;
  std::uint64_t scale = 1;
  while (v >= 100 * scale) {
    scale *= 10;
    ++decade;
  }
  // 1234 ends with scale 100 and decade 2, so its index is 100 + 90 + (12 - 10) = 192.
  return 100 + (decade - 1) * 90 + static_cast<std::uint32_t>(v / scale - 10);
}

// The inverse of bucketIndex, giving the bucket's lowest value. For index 192, (192 - 100) / 90 =
// 1 raises scale to 100, and (92 % 90 + 10) * 100 = 1200, the same as bucketOf(1234).
std::uint64_t bucketBound(std::uint32_t index) {
  if (index < 100) return index;
  std::uint64_t scale = 10;
  for (std::uint32_t d = (index - 100) / 90; d > 0; --d) scale *= 10;
  return ((index - 100) % 90 + 10) * scale;
}

std::uint32_t nsOf(std::uint32_t entry) { return entry & kSlowNs; }
// 1 for an insert, 0 for a delete, as UpdateTally::add packs it.
std::uint32_t kindOf(std::uint32_t entry) { return (entry >> kNsBits) & 1U; }
std::uint32_t bucketOfEntry(std::uint32_t entry) { return entry >> kBucketShift; }

// The distribution of n values in increasing order, the i-th (0-based) given by at(i): as
// distributionOf gives it for the same values.
template <class At>
Distribution sortedDistribution(std::size_t n, At at) {
  // The values are reached through at, so they can come from two arrays without being copied
  // together. at must not decrease with i, or both the ranks and the merging of histogram buckets
  // go wrong.
  Distribution d;
  if (n == 0) return d;
  auto rank = [&](double p) {
    const auto r = static_cast<std::size_t>(std::ceil(p * static_cast<double>(n)));
    return std::uint64_t{at(std::min(n, std::max<std::size_t>(r, 1)) - 1)};
  };
  d.p50 = rank(0.50);
  d.p90 = rank(0.90);
  d.p99 = rank(0.99);
  d.max = at(n - 1);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t b = bucketOf(at(i));
    if (d.histogram.empty() || d.histogram.back().first != b) d.histogram.emplace_back(b, 0);
    ++d.histogram.back().second;
  }
  return d;
}

}  // namespace

// Sets room aside before the updates are timed one by one. bytes() counts capacity, so it includes
// this room at once, even while no update was added.
void UpdateTally::reserve(std::uint64_t updates) {
  entries_.reserve(static_cast<std::size_t>(updates));
}

// Totals that need no sorting are summed right away; for the rest an update shrinks to one 32-bit
// entry, which keeps its width only to two digits.
void UpdateTally::add(const UpdateRecord& r) {
  nodesCreated_ += r.nodesCreated;
  nodesRemoved_ += r.nodesRemoved;
  words_ += r.wordsWritten;
  wordsMax_ = std::max<std::uint64_t>(wordsMax_, r.wordsWritten);
  const std::uint32_t bucket = bucketIndex(r.nodesTouched);
  const std::uint32_t insert = r.insert ? 1U : 0U;
  // A time that does not fit the entry's ns bits is stored whole in slow_. So each time in slow_
  // is larger than each in entries_, and metrics relies on this when it puts slow updates after
  // the others.
  if (r.ns >= kSlowNs) {
    slow_.push_back({bucket, insert, r.ns});
  } else {
    // The shifts bind tighter than the ors. An insert of 500 ns that touched 1234 nodes becomes
    // 192 << 22 | 1 << 21 | 500.
    entries_.push_back(bucket << kBucketShift | insert << kNsBits | r.ns);
  }
}

// Capacity and not size, since reserved memory is held whether used or not.
std::size_t UpdateTally::bytes() const {
  return entries_.capacity() * sizeof(std::uint32_t) + slow_.capacity() * sizeof(Slow);
}

// Works in two passes over the same arrays, first sorted by width and then by kind, to avoid a
// second copy of the entries. It ends by resetting the tally, so a second call would report no
// updates.
UpdateMetrics UpdateTally::metrics(std::uint64_t wideNodes) {
  UpdateMetrics u;
  // The limit is rounded down to a bucket bound, 1234 to 1200, because widths are known only by
  // bucket. Each bucket then falls wholly on one side.
  u.wideNodes = bucketOf(wideNodes);
  u.nodesCreated = nodesCreated_;
  u.nodesRemoved = nodesRemoved_;
  u.setWordsMax = wordsMax_;
  // By width: the entries sorted by bucket, then ns, run bucket by bucket; a bucket's slow
  // updates come after its run, all slower than it.
  std::sort(entries_.begin(), entries_.end(), [](std::uint32_t a, std::uint32_t b) {
    return std::pair(bucketOfEntry(a), nsOf(a)) < std::pair(bucketOfEntry(b), nsOf(b));
  });
  std::sort(slow_.begin(), slow_.end(), [](const Slow& a, const Slow& b) {
    return std::pair(a.bucket, a.ns) < std::pair(b.bucket, b.ns);
  });
  std::size_t at = 0;
  std::size_t slowAt = 0;
  // ns summed by kind (delete 0, insert 1) and by width (narrow 0, wide 1).
  std::array<double, 2> kindNs{}, widthNs{};
  std::uint64_t wide = 0;
  while (at < entries_.size() || slowAt < slow_.size()) {
    // The next bucket is the smaller of the two lists' heads, since a bucket may occur in just one
    // of them. A list that has run out offers ~0U, which is above any bucket index.
    const std::uint32_t bucket =
        std::min(at < entries_.size() ? bucketOfEntry(entries_[at]) : ~0U,
                 slowAt < slow_.size() ? slow_[slowAt].bucket : ~0U);
    std::size_t end = at;
    while (end < entries_.size() && bucketOfEntry(entries_[end]) == bucket) ++end;
    std::size_t slowEnd = slowAt;
    while (slowEnd < slow_.size() && slow_[slowEnd].bucket == bucket) ++slowEnd;
    const std::size_t run = end - at;
    const std::size_t count = run + (slowEnd - slowAt);
    // The median by nearest rank, as distributionOf takes it.
    const std::size_t r = std::max<std::size_t>(
        1, static_cast<std::size_t>(std::ceil(0.5 * static_cast<double>(count))));
    // The rank runs through the entries first and then on into the slow updates. With 3 entries
    // and 2 slow ones r is 3, the last entry; with 1 and 2 it is 2, the first slow one.
    const std::uint64_t p50 =
        r <= run ? nsOf(entries_[at + r - 1]) : slow_[slowAt + (r - run) - 1].ns;
    u.byWidth.push_back({bucketBound(bucket), count, p50});
    const bool isWide = bucketBound(bucket) >= u.wideNodes;
    if (isWide) wide += count;
    for (std::size_t i = at; i < end; ++i) {
      // Summed from the exact ns, not from bucket bounds, so the averages carry no rounding by
      // bucket.
      kindNs[kindOf(entries_[i])] += nsOf(entries_[i]);
      widthNs[isWide] += nsOf(entries_[i]);
    }
    for (std::size_t i = slowAt; i < slowEnd; ++i) {
      kindNs[slow_[i].insert] += slow_[i].ns;
      widthNs[isWide] += slow_[i].ns;
    }
    at = end;
    slowAt = slowEnd;
  }
  // By kind: the same entries sorted again, deletes then inserts, each in increasing ns, and
  // each kind's slow updates after them.
  std::sort(entries_.begin(), entries_.end(), [](std::uint32_t a, std::uint32_t b) {
    return std::pair(kindOf(a), nsOf(a)) < std::pair(kindOf(b), nsOf(b));
  });
  std::sort(slow_.begin(), slow_.end(), [](const Slow& a, const Slow& b) {
    return std::pair(a.insert, a.ns) < std::pair(b.insert, b.ns);
  });
  // With deletes sorted first, the position of the first insert is the number of deletes, found by
  // binary search.
  const auto deletes = static_cast<std::size_t>(
      std::partition_point(entries_.begin(), entries_.end(),
                           [](std::uint32_t e) { return kindOf(e) == 0; }) -
      entries_.begin());
  const auto slowDeletes = static_cast<std::size_t>(
      std::partition_point(slow_.begin(), slow_.end(),
                           [](const Slow& e) { return e.insert == 0; }) -
      slow_.begin());
  // One kind's times as a single increasing sequence: n entries from first, then slowN slow
  // updates from slowFirst. It stays increasing because slow times exceed those in the entries.
  auto kind = [&](std::size_t first, std::size_t n, std::size_t slowFirst, std::size_t slowN) {
    return sortedDistribution(n + slowN, [&](std::size_t i) {
      return i < n ? nsOf(entries_[first + i]) : slow_[slowFirst + (i - n)].ns;
    });
  };
  u.deletes = deletes + slowDeletes;
  u.inserts = (entries_.size() - deletes) + (slow_.size() - slowDeletes);
  u.deleteNs = kind(0, deletes, 0, slowDeletes);
  u.insertNs = kind(deletes, entries_.size() - deletes, slowDeletes, slow_.size() - slowDeletes);
  const std::uint64_t n = u.inserts + u.deletes;
  // Without updates the average keeps its default, avoiding a division by zero.
  if (n != 0) u.setWordsAvg = static_cast<double>(words_) / static_cast<double>(n);
  auto mean = [](double sum, std::uint64_t count) {
    return count == 0 ? 0.0 : sum / static_cast<double>(count);
  };
  u.insertNsAvg = mean(kindNs[1], u.inserts);
  u.deleteNsAvg = mean(kindNs[0], u.deletes);
  u.wideUpdates = wide;
  u.wideNsAvg = mean(widthNs[1], wide);
  // What is not wide is narrow, so the two counts add up to n.
  u.narrowNsAvg = mean(widthNs[0], n - wide);
  *this = UpdateTally();
  return u;
}

std::optional<double> rebuildRatio(std::int64_t rebuildNs, const Distribution& d,
                                   std::uint64_t updates) {
  // No ratio without updates, nor with a median of 0 ns, which would divide by zero. A rebuild of
  // 1000000 ns against a median of 500 ns gives 2000.
  if (updates == 0 || d.p50 == 0) return std::nullopt;
  return static_cast<double>(rebuildNs) / static_cast<double>(d.p50);
}

std::optional<double> rebuildRatioToMean(std::int64_t rebuildNs, double meanNs,
                                         std::uint64_t updates) {
  // The same ratio against the mean, which a few slow updates can pull far above the median.
  if (updates == 0 || meanNs <= 0.0) return std::nullopt;
  return static_cast<double>(rebuildNs) / meanNs;
}

bool hasFigures(const RunMetrics& m) { return m.rules > 0 && m.packets > 0; }

std::uint64_t totalBytes(const RunMetrics& m) {
  // An engine without a size of its own adds nothing, so the total is then the index alone.
  return m.index.bytes + m.classify.engineBytes.value_or(0);
}

std::optional<double> bytesPerRule(const IndexFigures& index, std::uint64_t rules) {
  // Null and not 0 for an empty rule set, so that a missing figure cannot be read as a small one.
  if (rules == 0) return std::nullopt;
  return static_cast<double>(index.bytes) / static_cast<double>(rules);
}

std::optional<double> bytesPerNode(const IndexFigures& index) {
  if (index.nodes == 0) return std::nullopt;
  return static_cast<double>(index.bytes) / static_cast<double>(index.nodes);
}

PassFigures passFigures(const std::vector<double>& ns) {
  PassFigures f;
  if (ns.empty()) return f;
  std::vector<double> sorted = ns;
  std::sort(sorted.begin(), sorted.end());
  const std::size_t n = sorted.size();
  // With an even number of passes the median is the mean of the middle two: {10, 20, 30, 50} gives
  // 25.
  f.median = n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
  f.min = sorted.front();
  f.max = sorted.back();
  // One packet in 25 ns is 1000 / 25 = 40 million packets a second. A median of 0 gives 0 and not
  // infinity.
  f.mpps = f.median > 0 ? 1000.0 / f.median : 0.0;
  return f;
}

namespace {

using ordered = nlohmann::ordered_json;

// A key of the document that a column of the table fills (fillColumns). The document is laid
// out first with these in place, so that its keys keep their order; none is left after.
ordered slot() { return ordered(ordered::value_t::discarded); }

ordered jsonOf(const Cell& c) {
  return std::visit(
      [](const auto& v) -> ordered {
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::monostate>) {
          // A default-constructed value is JSON null.
          return ordered();
        } else {
          return ordered(v);
        }
      },
      c);
}

std::string csvOf(const Cell& c) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          // An empty field marks a missing figure, which keeps it distinct from a 0.
          return {};
        } else if constexpr (std::is_same_v<T, std::string>) {
          return csvField(v);
        } else if constexpr (std::is_same_v<T, double>) {
          return number(v);
        } else {
          // Takes the remaining alternatives of Cell, so a type added there must suit
          // std::to_string or get a branch of its own.
          return std::to_string(v);
        }
      },
      c);
}

// Each column's figure at its key. An object on the way that is missing is made for a
// figure the run has; one that is null (a part the run does not have: updates without
// --update-every have no interleaved pass) takes nothing.
void fillColumns(ordered& doc, const RunView& view) {
  for (const MetricColumn& column : metricColumns()) {
    // A column without a path appears in the CSV alone.
    if (column.json.empty()) continue;
    const Cell cell = column.read(view);
    ordered* at = &doc;
    std::string_view path = column.json;
    bool placed = true;
    // For the path index.levels.p the loop enters index, then levels, and leaves p as the key to
    // write.
    for (std::size_t dot = path.find('.'); dot != std::string_view::npos; dot = path.find('.')) {
      const std::string key(path.substr(0, dot));
      path.remove_prefix(dot + 1);
      // Asked before operator[], which would itself create the missing key as null.
      if (!at->contains(key)) {
        // An absent figure creates no objects, so a part that the run lacks does not appear just
        // to hold nulls.
        if (std::holds_alternative<std::monostate>(cell)) {
          placed = false;
          break;
        }
        (*at)[key] = ordered::object();
      }
      at = &(*at)[key];
      if (!at->is_object()) {
        placed = false;
        break;
      }
    }
    // Where the parent exists, an absent figure is written too, as null; this is what removes its
    // slot.
    if (placed) (*at)[std::string(path)] = jsonOf(cell);
  }
}

}  // namespace

std::string metricsJson(const RunMetrics& m) {
  using json = nlohmann::ordered_json;
  // Without packets nothing was timed or counted per packet: those figures are null.
  const bool timed = m.packets > 0;
  // Replaces a whole part by null, including any slots inside it, and fillColumns then does not
  // enter that part.
  auto orNull = [timed](const json& figure) { return timed ? figure : json(); };
  const PassFigures pass = passFigures(m.classify.passNsPerPacket);
  const LookupFigures& lookup = m.lookup;
  // An object from the start, so a run without options prints {} and not null.
  json options = json::object();
  for (const auto& [name, value] : m.options) {
    options[name] = std::visit(
        [](const auto& v) -> json {
          if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::monostate>) {
            return json();
          } else {
            return json(v);
          }
        },
        value);
  }
  json fields = json::array();
  json latency = {{"engine", lookup.latencyEngine},
                  {"clock", lookup.clockName},
                  {"clock_overhead", lookup.clockOverheadNs},
                  {"clock_resolution", lookup.clockResolutionNs},
                  {"clock_overhead_subtracted", lookup.clockOverheadSubtracted},
                  {"packet", orNull(distributionJson(lookup.packetLatency))}};
  const std::size_t fieldCount = m.index.fieldCount;
  for (Field f : fieldsOf(fieldCount)) {
    const FieldMetrics& fm = m.index.fields[fieldPos(f)];
    fields.push_back({{"field", std::string(fieldKey(f, fieldCount))},
                      {"nodes", fm.nodes},
                      {"levels", fm.height},
                      {"start_level", fm.startLevel},
                      {"max_level", fm.maxLevel},
                      {"bytes", fm.bytes},
                      {"wide_rules", fm.wideRules}});
    // The fields' latencies stand beside packet in the same object, each under its field key.
    latency[std::string(fieldKey(f, fieldCount))] =
        orNull(distributionJson(lookup.fieldLatency[fieldPos(f)]));
  }
  auto optionalJson = [](const auto& value) { return value ? json(*value) : json(); };
  // Each field's forward moves a search, beside what random levels expect of the same
  // searches and Pugh's bound (null where the levels are not random, or without packets).
  json searchFields = json::array();
  for (Field f : fieldsOf(fieldCount)) {
    const std::size_t i = fieldPos(f);
    const bool any = m.packets > 0;
    searchFields.push_back(
        {{"field", std::string(fieldKey(f, fieldCount))},
         {"avg", any ? json(lookup.fieldMovesAvg[i]) : json()},
         {"expected", any && lookup.fieldMovesExpected ? json((*lookup.fieldMovesExpected)[i]) : json()},
         {"bound", any && lookup.fieldMovesBound ? json((*lookup.fieldMovesBound)[i]) : json()}});
  }
  // Where the index cannot win: the rule count below which a linear scan is expected to be
  // faster than this engine, and whether this run's rules are that few.
  json linearScan = json();
  // linear_scan stays null when the engine has no such limit.
  if (m.classify.scanFasterBelow) {
    linearScan = {{"faster_below_rules", *m.classify.scanFasterBelow},
                  {"expected_faster", m.rules < *m.classify.scanFasterBelow}};
  }
  // The layout: what the column table does not hold, and a slot where it does.
  json doc = {
      {"schema_version", 1},
      {"provenance",
       {{"version", m.version},
        {"commit", m.commit},
        {"build_type", m.buildType},
        {"cpu", m.cpu},
        {"date", m.date}}},
      {"inputs",
       {{"rules_file", slot()}, {"trace_file", slot()}, {"rules", slot()}, {"packets", slot()}}},
      {"options", options},
      {"index",
       {{"address_family", slot()},
        {"nodes", slot()},
        {"bytes", slot()},
        {"bytes_charged", slot()},
        {"charged_bytes_per_node", Skip_List::kNodeBytes},
        {"bytes_per_rule", slot()},
        {"bytes_per_node", slot()},
        {"build_peak_bytes", slot()},
        {"heap_bytes", slot()},
        {"sets", slot()},
        {"sets_reason", m.index.setsReason},
        {"set_bytes", slot()},
        {"wide_rules_apart", m.index.wideApart},
        {"wide_rules", slot()},
        {"build_ns", slot()},
        {"image_bytes", optionalJson(m.classify.engineBytes)},
        {"engine_bytes", optionalJson(m.classify.engineBytes)},
        {"image_build_ns", optionalJson(m.classify.imageBuildNs)},
        {"total_bytes", totalBytes(m)},
        {"levels",
         {{"scheme", slot()},
          {"p", slot()},
          {"max_level", slot()},
          {"max_level_grown", m.index.maxLevelGrown},
          {"train_packets", optionalJson(m.index.trainPackets)}}},
        {"fields", fields}}},
      {"classify",
       {{"engine", slot()},
        {"passes", slot()},
        {"ns_per_packet", orNull(json{{"median", slot()}, {"min", slot()}, {"max", slot()}})},
        {"mpps", slot()},
        {"kernel", optionalJson(m.classify.kernel)},
        {"lanes", optionalJson(m.classify.lanes)},
        {"image_form", optionalJson(m.classify.imageForm)},
        {"image_form_reason", optionalJson(m.classify.imageFormReason)},
        {"linear_scan", linearScan}}},
      {"latency_ns", latency},
      {"accesses",
       {{"sum", lookup.accesses.sum},
        {"avg", slot()},
        {"min", orNull(lookup.accesses.min)},
        {"max", orNull(lookup.accesses.max)},
        {"histogram", histogramJson(lookup.accesses.histogram)},
        {"search", {{"avg", slot()}, {"expected", slot()}}},
        {"fields", searchFields}}},
      {"and_reads", {{"avg", slot()}, {"max", slot()}}},
      {"lookup_reads", orNull(json::object())},
      {"matched", slot()},
      {"unmatched", slot()},
  };
  // Optional parts are appended after the fixed layout and are absent when the run lacks them.
  if (m.verify) {
    const VerifyCounts& v = *m.verify;
    doc["verify"] = {{"disagreements", v.disagreements},
                     {"classbench_agree", v.classbenchAgree ? json(*v.classbenchAgree) : json()},
                     {"label_first_match", v.labelled ? json(v.labelFirstMatch) : json()},
                     {"label_shadowed", v.labelled ? json(v.labelShadowed) : json()},
                     {"label_not_matching", v.labelled ? json(v.labelNotMatching) : json()}};
  }
  if (m.updates) doc["updates"] = updatesJson(*m.updates);
  if (m.seeds) doc["seeds"] = seedsJson(*m.seeds);
  // Has to come after the verify, updates and seeds parts are in place, since their slots are
  // filled here too, and before the dump.
  fillColumns(doc, RunView{m, pass});
  // dump throws on a string that is not valid UTF-8, so names and options must be valid.
  return doc.dump(2) + "\n";
}

const std::string& metricsCsvHeader() {
  // Built at the first call and kept, so the returned reference stays valid for the rest of the
  // program. The line end is part of the string.
  static const std::string header = [] {
    std::string line;
    for (const MetricColumn& column : metricColumns()) {
      if (!line.empty()) line += ',';
      // Names are written unquoted, so a column name must not hold a comma, a quote or a line end.
      line += column.name;
    }
    line += '\n';
    return line;
  }();
  return header;
}

std::string metricsCsvRow(const RunMetrics& m) {
  const PassFigures pass = passFigures(m.classify.passNsPerPacket);
  const RunView view{m, pass};
  std::string row;
  // A flag and not a test for an empty row, as in the header: the first cell may itself be empty,
  // and its comma would then be lost, shifting the row against the header.
  bool first = true;
  for (const MetricColumn& column : metricColumns()) {
    if (!first) row += ',';
    row += csvOf(column.read(view));
    first = false;
  }
  row += '\n';
  return row;
}

BuildInfo buildInfo() {
  BuildInfo b{SKIPCLASS_VERSION, SKIPCLASS_COMMIT, SKIPCLASS_BUILD_TYPE, true};
  // Timings count as figures only for the two optimized build types, matched exactly; this
  // replaces the true set above.
  b.timingsAreFigures = b.buildType == "Release" || b.buildType == "RelWithDebInfo";
  return b;
}

std::string cpuName() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    // The first match is enough, though the file repeats the line for each processor. If the file
    // cannot be opened, the loop does not run and the result is "unknown".
    if (line.rfind("model name", 0) == 0) {
      const std::size_t colon = line.find(':');
      // Skips the blanks after the colon, so the name starts at its first letter.
      if (colon != std::string::npos) return line.substr(line.find_first_not_of(' ', colon + 1));
    }
  }
  return "unknown";
}

std::string utcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  // The variant that writes into the caller's struct, so no static buffer is shared between
  // threads.
  gmtime_r(&now, &utc);
  char text[32];
  // The text is 20 characters and a terminator, which fits the buffer. The Z is literal and
  // correct because the time was broken down as UTC.
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

}  // namespace skipclass
