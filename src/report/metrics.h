// The figures of a research run in forms a script can read: one JSON document per run
// (--metrics) and one CSV row per run (--metrics-csv). Part of the output layer: the phases
// return their figures (IndexFigures, ClassifyFigures, LookupFigures, UpdateMetrics), held
// whole by RunMetrics; the column table (metricColumns) makes the CSV and the JSON's flat keys.
//
// Latencies are nanoseconds of the cycle clock over one pass that classifies one packet at
// a time with the walk, whatever the engine of the timed passes; the clock's own cost is
// taken off each of them (latencyNs), and its resolution (the shortest interval it can time)
// is given beside them: a latency below it is no measure. Their histograms put each value in a bucket of two
// significant digits (1234 ns in the bucket 1200), listed as [lower bound, count] in
// increasing order.
//
// A run without packets has no per-packet figures: they are null in the JSON document and
// the run appends no CSV row (hasFigures).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "index/skip_list.h"
#include "report/output.h"
#include "rules/rule.h"

namespace skipclass {

using Histogram = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

struct Distribution {
  std::uint64_t p50 = 0, p90 = 0, p99 = 0, max = 0;
  Histogram histogram;
};

// Percentiles (nearest rank) and the two-digit histogram of `values`.
Distribution distributionOf(const std::vector<std::uint32_t>& values);

// Values gathered one at a time for their exact distribution without keeping each one:
// a table of counts for the values below 65,536 (made at the first value, 256 KiB) and the
// larger values kept apart. distribution() gives what distributionOf gives for the same
// values in any order.
class CountedValues {
 public:
  static constexpr std::uint32_t kCounted = 1U << 16;
  void add(std::uint32_t v);
  std::uint64_t size() const { return size_; }
  // Sorts the values kept apart; the values stay.
  Distribution distribution();
  std::size_t bytes() const {
    return (counts_.capacity() + large_.capacity()) * sizeof(std::uint32_t);
  }

 private:
  std::vector<std::uint32_t> counts_;
  std::vector<std::uint32_t> large_;
  std::uint64_t size_ = 0;
};

// A latency in whole nanoseconds: `ms` measured across `intervals` intervals between
// chained clock readings, less one reading's cost `readingCostNs` per interval (each
// interval holds one reading besides the work), rounded, never below 0 nor above kLatencyCapNs.
std::uint32_t latencyNs(double ms, double readingCostNs, int intervals);
// The most a latency holds (4 s): one above is counted as this, and said so.
inline constexpr std::uint32_t kLatencyCapNs = 4'000'000'000U;

// The counted moves (memory accesses) per packet: sum, mean, least, largest and the
// histogram of [moves, packets]. All zero and an empty histogram for no packets.
struct AccessFigures {
  std::uint64_t sum = 0, min = 0, max = 0;
  double avg = 0.0;
  Histogram histogram;
};
AccessFigures accessFiguresOf(const std::vector<std::uint32_t>& accesses);

// A count per packet over a run: its mean, nearest-rank p50, p90, p99 and its largest.
// All zero for no packets.
struct CountFigures {
  double avg = 0.0;
  std::uint64_t p50 = 0, p90 = 0, p99 = 0, max = 0;
};
CountFigures countFiguresOf(std::vector<std::uint64_t> values);

// Counts gathered one at a time for countFiguresOf's figures without keeping or sorting each
// one: the values below 65,536 counted in a table as long as the largest of them seen, the
// larger ones kept apart and sorted at the end. figures() gives what countFiguresOf gives for
// the same values in any order.
class CountTally {
 public:
  static constexpr std::uint64_t kCounted = 1U << 16;
  void add(std::uint64_t v) {
    ++size_;
    sum_ += v;
    if (v < kCounted) {
      if (v >= counts_.size()) counts_.resize(static_cast<std::size_t>(v) + 1, 0);
      ++counts_[static_cast<std::size_t>(v)];
    } else {
      large_.push_back(v);
    }
  }
  // Sorts the values kept apart; the values stay.
  CountFigures figures();

 private:
  std::vector<std::uint64_t> counts_;
  std::vector<std::uint64_t> large_;
  std::uint64_t size_ = 0, sum_ = 0;
};

// What the lookups of a run read (Skip_List::reads), each a count per packet: the largest of
// a packet's five searches' forward moves (the experiment's counted moves), the five
// searches' moves summed and each field's, the nodes whose keys they compared (summed and
// each field's), the AND's 64-bit words, its 32-bit block numbers and their bytes, and every
// load of the lookup (nodes, words and numbers).
struct ReadFigures {
  CountFigures largestSearchMoves, moves, nodes, andWords, andBlockNumbers, andBytes, loads;
  std::array<CountFigures, kFieldCount> fieldMoves, fieldNodes;
};
// What each packet's lookup read (Skip_List::reads), in trace order, kept for the index's
// first `fields` fields only: a packet's moves and nodes of those fields and its AND's reads
// (56 bytes a packet of an IPv4 index, where a whole PacketReads takes 104).
class PacketReadsList {
 public:
  explicit PacketReadsList(std::size_t fields = kFieldCount)
      : fields_(std::min(fields, kFieldCount)) {}
  void reserve(std::size_t packets) {
    counts_.reserve(packets * 2 * fields_);
    and_.reserve(packets);
  }
  void push_back(const Skip_List::PacketReads& r) {
    counts_.insert(counts_.end(), r.moves.begin(), r.moves.begin() + fields_);
    counts_.insert(counts_.end(), r.nodes.begin(), r.nodes.begin() + fields_);
    and_.push_back(r.andReads);
  }
  std::size_t size() const { return and_.size(); }
  std::size_t fields() const { return fields_; }
  // Packet i's reads whole, the fields the list does not keep at 0.
  Skip_List::PacketReads operator[](std::size_t i) const {
    Skip_List::PacketReads r;
    const std::uint32_t* row = counts_.data() + i * 2 * fields_;
    std::copy_n(row, fields_, r.moves.begin());
    std::copy_n(row + fields_, fields_, r.nodes.begin());
    r.andReads = and_[i];
    return r;
  }
  // What a packet takes here, for the memory estimate.
  static std::size_t bytesPerPacket(std::size_t fields) {
    return 2 * std::min(fields, kFieldCount) * sizeof(std::uint32_t) + sizeof(RuleSets::AndReads);
  }

 private:
  std::size_t fields_;
  std::vector<std::uint32_t> counts_;
  std::vector<RuleSets::AndReads> and_;
};

// The figures of every packet's reads; the per-field ones of the fields the list keeps (the
// rest stay zero, as their counts are).
ReadFigures readFiguresOf(const PacketReadsList& reads);

// One field's list. Its height is the levels of its tallest node (0 without nodes); its
// searches start on one level above that, or on the cap where the tallest node reaches it.
struct FieldMetrics {
  std::uint64_t nodes = 0;
  int height = 0;
  int startLevel = 0;
  int maxLevel = 0;  // the cap on a node's level
  std::uint64_t bytes = 0;
  // Rules the field keeps apart from its nodes' sets, in its wide set (0 where the index keeps
  // none apart).
  std::uint64_t wideRules = 0;
};

// One rule update as a run measured it.
struct UpdateRecord {
  bool insert = false;
  std::uint32_t ns = 0;            // cycle clock, less one reading's cost
  std::uint32_t nodesTouched = 0;  // nodes whose set had the rule's bit written
  std::uint32_t wordsWritten = 0;  // 64-bit set words written
  std::uint32_t nodesCreated = 0, nodesRemoved = 0;
};

// Updates whose rules touched about the same number of nodes (two-digit buckets of
// nodesTouched), with their median ns.
struct WidthBucket {
  std::uint64_t nodes = 0, updates = 0, p50Ns = 0;
  friend bool operator==(const WidthBucket&, const WidthBucket&) = default;
};

// The figures of a run's rule updates (--updates).
struct UpdateMetrics {
  // From the records (UpdateTally::metrics).
  std::uint64_t inserts = 0, deletes = 0;
  Distribution insertNs, deleteNs;
  std::uint64_t nodesCreated = 0, nodesRemoved = 0;
  double setWordsAvg = 0.0;
  std::uint64_t setWordsMax = 0;
  std::vector<WidthBucket> byWidth;
  // The mean ns of each kind (0 where none occurred). Update times are bimodal: a rule wild
  // in a field writes its bit in most of that list's nodes. So the updates that touch at
  // least wideNodes nodes ("wide"; the run takes a tenth of the index's nodes, as a bound of
  // the width buckets) are counted apart, with the mean ns of those and of the others.
  double insertNsAvg = 0.0, deleteNsAvg = 0.0;
  std::uint64_t wideNodes = 0;
  std::uint64_t wideUpdates = 0;
  double wideNsAvg = 0.0, narrowNsAvg = 0.0;
  // Set by the run.
  std::uint64_t rulesAdded = 0;                // rules of --update-rules, absent at the start
  std::uint64_t presentAtEnd = 0;              // rules present after the last update
  std::int64_t rebuildNs = 0;                  // a full build of the rules present at the end
  std::optional<std::int64_t> imageRebuildNs;  // the batch image made again after the last
  // Bytes: the index after the last update and a fresh build of the rules present then
  // (Skip_List::bytes of each), and the figures the run kept for the updates (UpdateTally).
  std::uint64_t indexBytes = 0, freshIndexBytes = 0, figuresBytes = 0;
  // The interleaved pass (--update-every): packets between two updates, packets classified
  // and their ns per packet (updates not counted), beside the timed passes' median.
  std::optional<std::uint64_t> every;
  std::uint64_t interleavedPackets = 0;
  double interleavedNsPerPacket = 0.0;
  // Its yardstick: the same engine over as many packets in calls of as many, with no update
  // between them (what the calls' size alone costs, beside the timed passes' one call).
  double interleavedCallsNsPerPacket = 0.0;
  // The engine of the interleaved pass and of the check after the last update, and whether it
  // keeps a structure of its own that follows each update inside the update's window (its
  // row of the engine table says so), so that an update's time holds that following.
  std::string interleavedEngine = "walk";
  bool interleavedEngineFollows = false;
  // With --verify: answers checked against a linear scan over the rules present at the
  // time (the interleaved pass's and a whole trace after the last update), disagreements.
  std::optional<std::uint64_t> verifiedPackets;
  std::uint64_t disagreements = 0;
  // Perfect levels only: the nodes whose level is not their perfect level after the last
  // update (the nodes made by updates draw theirs; every rank shifts with an update).
  std::optional<std::uint64_t> nodesOffPerfect;
};

// The per-update figures of a run's updates, gathered as they come: counts, each kind's ns
// distribution, nodes created and removed, set words per update (mean and largest), and the
// median ns by range width, all exact. The quantiles need every update's time: each update
// keeps one 32-bit entry, its width bucket (10 bits), its kind (1 bit) and its ns (21 bits;
// the rare update of 2,097,151 ns or more keeps its time apart). metrics() sorts the entries
// in place, by width and then by kind, so no copy is made. Adding is a few stores: the run
// calls it between two timed windows that are chained, so what it costs is counted in the
// next one.
class UpdateTally {
 public:
  // Room for `updates` entries at once, so that the entries never move while the run adds.
  void reserve(std::uint64_t updates);
  void add(const UpdateRecord& r);
  // The figures, an update of `wideNodes` nodes touched or more counted wide (taken down to
  // a bound of the two-digit width buckets, so that a bucket is wholly wide or narrow). The
  // tally gives back its memory (it is empty after), so that what the run does next (the
  // yardstick build) does not add to it.
  UpdateMetrics metrics(std::uint64_t wideNodes = 1000);
  // Bytes held: the entries and the slow updates kept apart.
  std::size_t bytes() const;
  // Bytes per update the entries take.
  static constexpr std::uint64_t kBytesPerUpdate = 4;

 private:
  struct Slow {
    std::uint32_t bucket = 0, insert = 0, ns = 0;
  };
  std::uint64_t nodesCreated_ = 0, nodesRemoved_ = 0, words_ = 0, wordsMax_ = 0;
  std::vector<std::uint32_t> entries_;  // width bucket << 22 | insert << 21 | ns
  std::vector<Slow> slow_;
};

// rebuild / p50, the factor by which one update is faster than a full build; nullopt when
// there is no such update or its p50 is 0.
std::optional<double> rebuildRatio(std::int64_t rebuildNs, const Distribution& d,
                                   std::uint64_t updates);
// rebuild / mean: what a full build costs in updates of that mean; nullopt when there is no
// such update or its mean is 0.
std::optional<double> rebuildRatioToMean(std::int64_t rebuildNs, double meanNs,
                                         std::uint64_t updates);

// An option's value in the metrics: a text (a file name, a choice), a whole number, a flag,
// or none (an output that is off, a value the run did not have); null in the JSON.
using OptionValue = std::variant<std::monostate, std::string, std::int64_t, bool>;

// The index as built, for the metrics: nodes (sentinels not counted), every byte it
// allocated, the experiment's model of its memory (a charge of 84 bytes a node, which is not
// the index's memory), the form of the rule sets ("dense",
// "blocks"; "nodes" where each node holds its own) and their bytes (part of `bytes`), the
// monotonic time of building it, and each field's list.
struct IndexFigures {
  std::uint64_t nodes = 0, bytes = 0, bytesCharged = 0;
  // The level scheme the index was built with: "random", "perfect" or "trained", its promotion
  // probability and cap, and whether the cap grew with the lists (no --max-level); trained
  // levels, the packets of the training trace.
  std::string levels = "random";
  double levelP = 0.5;
  int maxLevel = 15;
  bool maxLevelGrown = false;
  std::optional<std::uint64_t> trainPackets;
  std::string sets;
  // Why the sets took that form: the option given, or --sets auto's rule count and crossover.
  std::string setsReason;
  std::uint64_t setBytes = 0;
  // Whether the index keeps the rules that cover a whole field apart (--wide-rules), and how
  // many it keeps so, summed over the fields (a rule counted once for each field it covers).
  bool wideApart = false;
  std::uint64_t wideRules = 0;
  std::int64_t buildNs = 0;
  // The index's fields: five for IPv4, kIpv6FieldCount for IPv6; the first of `fields` and of
  // every per-field array of the metrics are theirs, named by fieldKey.
  std::size_t fieldCount = kIpv4FieldCount;
  std::array<FieldMetrics, kFieldCount> fields{};
  // Measured on the heap (none where the run has no meter of it): the most the build phase
  // held at any moment above what was held when it began, and what it left held (the index
  // as the allocator holds it).
  std::optional<std::uint64_t> buildPeakBytes, heapBytes;
};
// `bytes` a rule and a node of the index (none without rules or nodes).
std::optional<double> bytesPerRule(const IndexFigures& index, std::uint64_t rules);
std::optional<double> bytesPerNode(const IndexFigures& index);

// The timed passes: their engine, ns per packet of each pass, and the engine's own
// structure, what it makes of the index beyond the index (the batch engine's packed image:
// its bytes and the monotonic time of making it; none for an engine that makes nothing).
struct ClassifyFigures {
  std::string engine;
  std::vector<double> passNsPerPacket;
  std::optional<std::uint64_t> engineBytes;
  std::optional<std::int64_t> imageBuildNs;
  // Below how many rules a linear first-match scan is expected to be faster than this
  // engine (none where there is no such figure).
  std::optional<std::uint64_t> scanFasterBelow;
  // The kernel and the lanes of the schedule that the timed passes ran, as the engine's
  // kernel reports them (none for an engine without kernels).
  std::optional<std::string> kernel;
  std::optional<std::uint64_t> lanes;
  // The form of the image the timed passes walked ("nodes" or "level-runs") and why the
  // engine took it (none for an engine of one form).
  std::optional<std::string> imageForm;
  std::optional<std::string> imageFormReason;
};

// The latency pass's figures: its latencies, the counted moves, the AND's loads and the
// answers' tally.
struct LookupFigures {
  double clockOverheadNs = 0.0;          // one reading of the latencies' clock, measured once
  double clockResolutionNs = 0.0;        // the shortest interval it can time (clockReadings)
  bool clockOverheadSubtracted = false;  // taken off every latency (latencyNs)
  std::string clockName;                 // the clock of the latencies
  std::string latencyEngine = "walk";    // the engine of the latency pass
  Distribution packetLatency;
  std::array<Distribution, kFieldCount> fieldLatency;
  AccessFigures accesses;
  // Forward moves of one search: per field, the mean over the pass's searches, and for
  // random levels what the model expects of the same searches (MoveExpectation at the
  // place each ends on) and Pugh's bound for the list's nodes; the means over all five
  // fields' searches.
  std::array<double, kFieldCount> fieldMovesAvg{};
  std::optional<std::array<double, kFieldCount>> fieldMovesExpected;
  std::optional<std::array<double, kFieldCount>> fieldMovesBound;
  double searchMovesAvg = 0.0;
  std::optional<double> searchMovesExpected;
  // Loads the AND made per packet (set words; block numbers and block words).
  double andReadsAvg = 0.0;
  std::uint64_t andReadsMax = 0;
  std::uint64_t matched = 0, unmatched = 0;
  ReadFigures reads;
};

// The figures of a run that depend on its level seed, over the seeds of --seeds. Each seed's
// index is built and measured as the run's own is (the timed passes, the latency pass); the
// first seed's is the run's, whose figures the rest of the metrics give. A figure is a row of
// seedFigures(): its name (the key in the JSON's `seeds` object and the CSV's columns), unit,
// words for the console and how it is read from one seed's figures (none where the run has no
// such figure: the image's without the batch engine). Perfect levels draw nothing from the
// seed: their run builds one index and says so (seedDependent false, one seed).
struct SeedFigure {
  std::string name, unit, words;
  std::function<std::optional<double>(const IndexFigures&, const ClassifyFigures&,
                                      const LookupFigures&)>
      read;
};
const std::vector<SeedFigure>& seedFigures();
// The rows of seedFigures() whose CSV columns follow seeds.count; those after them were added
// later and have their columns at the end of the table, so that the CSV's columns only grow at
// its end.
inline constexpr std::size_t kSeedFiguresInPlace = 12;

// One seed's figures, in the order of seedFigures().
using SeedSample = std::vector<std::optional<double>>;
SeedSample seedSampleOf(const IndexFigures& index, const ClassifyFigures& classify,
                        const LookupFigures& lookup);

// Mean, standard deviation (of the sample: over n - 1, 0 for one value), least and greatest.
struct Spread {
  double mean = 0.0, sd = 0.0, min = 0.0, max = 0.0;
};
Spread spreadOf(const std::vector<double>& values);

struct SeedMetrics {
  std::vector<std::uint32_t> asked;  // the seeds of --seeds, in the order given
  std::vector<std::uint32_t> seeds;  // the seeds measured: `asked`, or its first alone
  bool seedDependent = true;
  std::vector<SeedSample> samples;  // one a measured seed, in the order of `seeds`
  // With --verify: packets a further seed's index answered otherwise than the first seed's.
  std::optional<std::uint64_t> disagreements;
  // Figure i over the seeds (none where no seed has it).
  std::optional<Spread> spread(std::size_t figure) const;
};

// A research run's figures: what the run was, then each phase's own figures as it returned
// them.
struct RunMetrics {
  std::string version, commit, buildType, cpu, date;
  std::string rulesFile, traceFile;
  std::uint64_t rules = 0, packets = 0;
  // Every option of the run with its value in effect, in a fixed order.
  std::vector<std::pair<std::string, OptionValue>> options;
  std::string order, match, protocol;
  // The addresses' family of the rules read: "ipv4" or "ipv6".
  std::string family = "ipv4";
  std::uint32_t seed = 1;
  IndexFigures index;
  ClassifyFigures classify;
  LookupFigures lookup;
  std::optional<VerifyCounts> verify;
  std::optional<UpdateMetrics> updates;
  std::optional<SeedMetrics> seeds;
};

// Whether the run has per-packet figures at all: some rules and some packets.
bool hasFigures(const RunMetrics& m);

// The index's bytes and the batch image's, if any.
std::uint64_t totalBytes(const RunMetrics& m);

// The median, least and greatest ns per packet of the timed passes.
struct PassFigures {
  double median = 0.0, min = 0.0, max = 0.0, mpps = 0.0;
};
PassFigures passFigures(const std::vector<double>& nsPerPacket);

// A figure's value in one run: none (an empty CSV cell, null in the JSON), a whole
// number, a real or a text.
using Cell = std::variant<std::monostate, std::uint64_t, std::int64_t, double, std::string>;

// What a column is read from: the run's figures and the summary of its timed passes.
struct RunView {
  const RunMetrics& m;
  const PassFigures& pass;
};

// One column of the metrics CSV: its name, its unit, the key of the JSON document that holds
// the same figure (a dotted path; empty for the options the document keeps in `options`), and
// how it is read from the run's figures. The CSV header and every row are this table in
// order, and each column with a key writes that key of the JSON document (where its object
// is there: `updates` only with updates, ...). New columns go at the end.
struct MetricColumn {
  std::string name;
  std::string unit;
  std::string json;
  std::function<Cell(const RunView&)> read;
};
const std::vector<MetricColumn>& metricColumns();

// The JSON document, indented, ending in a line end; the figures a run without packets
// does not have are null.
std::string metricsJson(const RunMetrics& m);

// The fixed header line of the metrics CSV (with its line end) and one run's row (to be
// appended only when hasFigures).
const std::string& metricsCsvHeader();
std::string metricsCsvRow(const RunMetrics& m);

// What this build is: version, commit, build type, and whether its timings are figures.
struct BuildInfo {
  std::string version, commit, buildType;
  bool timingsAreFigures = true;  // false for Debug and sanitized builds
};
BuildInfo buildInfo();

// The processor's model name, and the present time as UTC ISO 8601.
std::string cpuName();
std::string utcNow();

}  // namespace skipclass
