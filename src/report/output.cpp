/*
 * Turns the events, figures and faults of a run into their exact text on whatever streams the
 * caller passes in. The writer holds one piece of state, the flush flag, and each method sends its
 * bytes straight to its stream, so the order of the output is the order of the calls. Small
 * helpers for numbers, plurals and sizes feed the research lines, while the experiment's reports
 * stream their values directly. The larger summaries fan out: reports hands one set of values to
 * four report methods, and researchSummary ends by calling seedsSummary and verifySummary. Two
 * pairs depend on each other across calls: memoryTotal opens a line that memoryReport ends, and
 * resultsHeader names the columns that resultRow fills.
 */
#include "report/output.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>

#include "report/metrics.h"
#include "rules/field.h"

namespace skipclass {

using namespace std::string_view_literals;

// A const object at namespace scope has internal linkage by default; the extern declarations in
// the header give these three external linkage, so that header must be included before them. The
// bytes are written as hex escapes, so the encoding in which this source is saved cannot change
// them.
const std::string_view kMemoryAccessHeader =
    "\n************************* "
    "\xe3\xcd\xc7\xd3\xc8\xe5 \xca\xda\xcf\xc7\xcf \xcf\xd3\xca\xd1\xd3? \xc8\xe5 "
    "\xcd\xc7\xdd\xd9\xe5"
    "*********************** "sv;
const std::string_view kBuildTimeHeader =
    "\n************************* "
    "\xe3\xcd\xc7\xd3\xc8\xe5 \xd2\xe3\xc7\xe4 \xcf\xd1\xcc \x90\xd1\xe5 \xe5\xc7 \xcf\xd1 "
    "\xe1?\xd3\xca"
    "*********************** "sv;
const std::string_view kSearchTimeHeader =
    "\n*************************"
    "\xe3\xcd\xc7\xd3\xc8\xe5 \xd2\xe3\xc7\xe4 \xcc\xd3\xca\xcc\xe6"
    "*********************** "sv;

namespace {

// A figure with six significant digits, in plain decimals below a million and as a whole
// number from there (never 1e+06).
std::string decimal(double v) {
  // A stream's default format drops trailing zeros, so 2.5 stays "2.5" and 123.456789 becomes
  // "123.457".
  std::ostringstream s;
  // Fixed format with no decimals keeps every digit of the whole part: 1234567.8 gives "1234568".
  // The absolute value lets large negative numbers take the same path.
  if (std::fabs(v) >= 1e6) {
    s.setf(std::ios::fixed);
    s.precision(0);
  }
  s << v;
  return s.str();
}

// Only exactly 1 takes the singular, so zero reads "0 updates". The words may hold more than a
// noun, as with "node is" and "nodes are", when the verb must agree too.
std::string plural(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + ' ' + (n == 1 ? one : many);
}

}  // namespace

std::string sizeInUnits(std::uint64_t bytes) {
  constexpr std::array<const char*, 3> kUnits = {"KiB", "MiB", "GiB"};
  // The index of the unit reached so far; -1 means that no division has been made and the size is
  // still in bytes.
  int unit = -1;
  double size = static_cast<double>(bytes);
  // Divides until the size is below 1024 or the units run out. 3521347584 is divided three times,
  // to about 3.28, and unit ends at 2, GiB. As GiB is the last unit, 5 TiB comes out as "5120
  // GiB".
  while (unit + 1 < static_cast<int>(kUnits.size()) && size >= 1024.0) {
    size /= 1024.0;
    ++unit;
  }
  // Below 1 KiB there is no unit to name; byteSize takes the empty string as the sign to leave out
  // the parentheses.
  if (unit < 0) return "";
  char shown[32];
  // The number of decimals shrinks as the whole part grows: 1536 bytes give "1.50 KiB", 150 MiB
  // gives "150 MiB". The widest value, 2^64 bytes in GiB, has 11 digits and fits the buffer
  // easily.
  std::snprintf(shown, sizeof shown, size < 10.0 ? "%.2f" : size < 100.0 ? "%.1f" : "%.0f", size);
  return std::string(shown) + " " + kUnits[static_cast<std::size_t>(unit)];
}

std::string byteSize(std::uint64_t bytes) {
  const std::string units = sizeInUnits(bytes);
  return plural(bytes, "byte", "bytes") + (units.empty() ? "" : " (" + units + ")");
}

namespace {

// Writes the first count characters of one shared string of 200 asterisks, so count must not
// exceed 200. A longer line, here or in the field table, needs a longer string first.
void writeStars(std::ostream& out, std::size_t count) {
  static const std::string stars(200, '*');
  out.write(stars.data(), static_cast<std::streamsize>(count));
}

}  // namespace

// With the flag set this does what std::endl does; without it the bytes are the same and the
// stream's buffer decides when they go out.
void TextWriter::endLine(std::ostream& out) const {
  out.put('\n');
  if (flush_) out.flush();
}

// There is no line end, so the next text on the console follows on the same line.
void TextWriter::start(std::ostream& console) const { console << "start"; }

void TextWriter::rulesRead(std::ostream& console) const {
  console << "Reading Rules ...\n";
  // The line end is already part of the text above, so the flush is repeated here rather than got
  // through endLine, which would add a second line end.
  if (flush_) console.flush();
}

void TextWriter::nodeCreated(std::ostream& console, Field f, int level) const {
  console << 'v' << level;
  // Nodes of the other fields leave the line open, so their "v" marks run together, as in
  // "v2v1v4", until a source-address node closes the line.
  if (f != Field::SrcIp) return;
  endLine(console);
  // The 16 is part of the fixed text and is not measured from any type, so a change to the node's
  // layout does not alter it.
  console << "size of one node1: " << 16;
  endLine(console);
}

void TextWriter::buildEnd(std::ostream& console, std::int32_t totalMemory) const {
  console << "\n finish creat trees";
  endLine(console);
  console << " Rules added.";
  console << "\n total memorry space:" << totalMemory;
  endLine(console);
  // These two line ends are plain text and are not flushed, even when the writer flushes every
  // line.
  console << "\n\n";
}

void TextWriter::memoryTotal(std::ostream& memFile, std::int32_t totalMemory) const {
  // The line is left open; the leading "\n" of memoryReport's first text ends it. The total
  // therefore stands twice in this file, once from here and once near the end of that report.
  memFile << "\n total memorry space:" << totalMemory;
}

void TextWriter::classifying(std::ostream& console) const { console << "Classifying...\n"; }

void TextWriter::finalSeparators(std::ostream& finalFile, std::uint8_t found) const {
  // Bit f of found stands for entry f of the table: found = 5, binary 101, selects fields 0 and 2.
  // Being eight bits wide, the mask has room for at most eight fields.
  for (std::size_t f = 0; f < kExperimentFields.size(); ++f) {
    const std::size_t stars = kExperimentFields[f].separatorStars;
    // A field without asterisks is skipped altogether, so it adds no empty lines either.
    if (((found >> f) & 1U) == 0 || stars == 0) continue;
    endLine(finalFile);
    writeStars(finalFile, stars);
    endLine(finalFile);
  }
}

void TextWriter::finalResult(std::ostream& finalFile, std::uint64_t number, RuleNumber rule) const {
  // This opening line end is written for a match and a miss alike, and sets the record apart from
  // whatever finalSeparators or the previous packet wrote.
  endLine(finalFile);
  if (rule != kNoRule) {
    finalFile << "finallPacket " << number << ": R" << rule;
    endLine(finalFile);
    return;
  }
  // A miss has its own closing block: the text, an empty line, the asterisks and another empty
  // line. A match has returned above with its single line.
  finalFile << "finallPacket " << number << ": not maching";
  endLine(finalFile);
  endLine(finalFile);
  writeStars(finalFile, kNoMatchStars);
  endLine(finalFile);
  endLine(finalFile);
}

void TextWriter::packetLine(std::ostream& console, std::int32_t counter,
                            std::uint64_t accesses) const {
  console << "Packet " << counter << ": \tMA per packet : " << accesses;
  endLine(console);
}

void TextWriter::memoryReport(std::ostream& memFile, const ReportValues& v) const {
  memFile << "\n totall node: " << v.nodeCount;
  // One index reads both the field table and v.memory, so the caller must fill memory in the
  // table's field order, or sizes would stand under the wrong labels.
  for (std::size_t f = 0; f < kExperimentFields.size(); ++f) {
    memFile << kExperimentFields[f].memoryLabel << v.memory[f];
    endLine(memFile);
  }
  memFile << "\n total memorry space:" << v.totalMemory;
  memFile << "\n************************************************** "
             "*********************************";
  endLine(memFile);
}

void TextWriter::accessReport(std::ostream& searchFile, const ReportValues& v) const {
  // The pointer is followed without a test, and it is nullptr by default in ReportValues, so the
  // caller must set it before any report except memoryReport. The same holds for timeReport and
  // consoleSummary.
  const RunStatistics& s = *v.statistics;
  const std::size_t n = v.packetCount;
  searchFile << "\n*************************start*********************** ";
  endLine(searchFile);
  searchFile << kMemoryAccessHeader;
  endLine(searchFile);
  searchFile << "\nsume access memorry for cllassifay: " << s.totalAccess;
  // The statistics hold totals; the packet count is passed in so that the average is worked out
  // when the report is written.
  searchFile << "\nAverage access memorry for cllassifay: " << s.averageAccess(n);
  searchFile << "\nMin access memorry for cllasifay: " << s.minAccess;
  searchFile << "\nMax access memorry for classifay: " << s.maxAccess;
}

// Most texts here begin with "\n" and are followed by endLine, which leaves an empty line between
// figures. The average build time has no leading "\n" and so stands directly under the total.
void TextWriter::timeReport(std::ostream& timeFile, const ReportValues& v) const {
  const RunStatistics& s = *v.statistics;
  const std::size_t n = v.packetCount;
  timeFile << kBuildTimeHeader;
  endLine(timeFile);
  timeFile << "\ntotal time creat tree(preprosse) : " << v.totalBuildTime;
  endLine(timeFile);
  timeFile << "avg time creat tree(preprosse) : " << v.averageBuildTime;
  endLine(timeFile);
  timeFile << kSearchTimeHeader;
  endLine(timeFile);
  timeFile << "\ntotal time serche : " << s.totalSearchTime;
  endLine(timeFile);
  timeFile << "\nAverage time serach: " << s.averageSearchTime(n);
  endLine(timeFile);
  timeFile << "\nmax time serach: " << s.maxSearchTime;
  endLine(timeFile);
  timeFile << "\nmin time serach: " << s.minSearchTime;
  endLine(timeFile);
  timeFile << "\ntotal time eshterakgiry  : " << s.totalIntersectionTime;
  endLine(timeFile);
  timeFile << "\nAverage time eshterakgiry: " << s.averageIntersectionTime(n);
  endLine(timeFile);
}

// Repeats figures of the other reports, but with its own wording and spacing, such as the double
// space in "access  memorry". The texts cannot be shared with accessReport or timeReport without
// changing output bytes.
void TextWriter::consoleSummary(std::ostream& console, const ReportValues& v) const {
  const RunStatistics& s = *v.statistics;
  const std::size_t n = v.packetCount;
  console << "\n\n\nFinish!";
  console << "\nnode: " << v.nodeCount;
  console << "\nspace memorry: " << v.totalMemory;
  endLine(console);
  console << "\nsume access  memorry forcllassifay: " << s.totalAccess;
  console << "\nAverage access  memorry forcllassifay: " << s.averageAccess(n);
  console << "\nMin access memorry for cllasifay: " << s.minAccess;
  console << "\nMax access memorry for classifay: " << s.maxAccess;
  console << "avg time creat tree(preprosse) : " << v.averageBuildTime;
  endLine(console);
  console << "\ntotal time search : " << s.totalSearchTime;
  endLine(console);
  console << "\nAverage time serach: " << s.averageSearchTime(n);
  endLine(console);
  console << "\nmax time serach: " << s.maxSearchTime;
  endLine(console);
  console << "\nmin time serche: " << s.minSearchTime;
  endLine(console);
  endLine(console);
}

// One set of values feeds all four streams, so the console and the files agree. Each stream gets a
// single block, and memFile should already hold memoryTotal's text.
void TextWriter::reports(const ReportValues& v, std::ostream& console, std::ostream& memFile,
                         std::ostream& searchFile, std::ostream& timeFile) const {
  consoleSummary(console, v);
  memoryReport(memFile, v);
  accessReport(searchFile, v);
  timeReport(timeFile, v);
}

void TextWriter::progress(std::ostream& terminal, const std::string& step) const {
  // The carriage return goes back to the start of the line and the escape sequence erases from the
  // cursor to its end, so a short step leaves no tail of a longer one. The flush does not depend
  // on the flag: with no line end, the text could otherwise sit in the buffer. An empty step drops
  // the prefix as well, leaving a blank line.
  terminal << '\r' << (step.empty() ? "" : "skipclass: ") << step << "\x1b[K" << std::flush;
}

void TextWriter::disagreement(std::ostream& errors, std::uint64_t number, RuleNumber given,
                              RuleNumber scanned, const PacketKeys& keys,
                              std::size_t fields) const {
  // kNoRule is a marker and not a position, so it is shown as a word.
  auto rule = [](RuleNumber r) { return r == kNoRule ? std::string("none") : std::to_string(r); };
  // The first five values are written whatever fields says, and the loop below adds only those
  // from kIpv4FieldCount up to fields; with the default argument it adds nothing.
  errors << "verify: packet " << number << ": the index gives rule " << rule(given)
         << ", a linear scan rule " << rule(scanned) << " (values " << keys[0] << ' ' << keys[1]
         << ' ' << keys[2] << ' ' << keys[3] << ' ' << keys[4];
  // An IPv6 packet's other words, in field order.
  for (std::size_t f = kIpv4FieldCount; f < fields; ++f) errors << ' ' << keys[f];
  errors << ")\n";
}

void TextWriter::seedDisagreement(std::ostream& errors, std::uint32_t seed, std::uint32_t firstSeed,
                                  std::uint64_t number, RuleNumber given, RuleNumber first,
                                  const PacketKeys& keys) const {
  auto rule = [](RuleNumber r) { return r == kNoRule ? std::string("none") : std::to_string(r); };
  errors << "verify: packet " << number << ": the index of level seed " << seed << " gives rule "
         << rule(given) << ", that of seed " << firstSeed << " rule " << rule(first) << " (values "
         << keys[0] << ' ' << keys[1] << ' ' << keys[2] << ' ' << keys[3] << ' ' << keys[4]
         << ")\n";
}

void TextWriter::seedsWithoutSeedDependence(std::ostream& errors, std::size_t asked,
                                            std::uint32_t seed) const {
  // asked counts the seeds on the command line, while seed is the one whose index was built: three
  // asked with first seed 1 read "of seed 1, stands for the 3 seeds asked".
  errors << "skipclass: --seeds: perfect levels draw nothing from the seed; one index, of seed "
         << seed << ", stands for the " << plural(asked, "seed", "seeds") << " asked\n";
}

void TextWriter::updateDisagreement(std::ostream& errors, std::uint64_t updatesBefore,
                                    std::uint64_t number, RuleNumber given, RuleNumber scanned,
                                    const PacketKeys& keys) const {
  auto rule = [](RuleNumber r) { return r == kNoRule ? std::string("none") : std::to_string(r); };
  errors << "verify: after " << plural(updatesBefore, "update", "updates") << ", packet " << number
         << ": the index gives rule " << rule(given) << ", a linear scan rule " << rule(scanned)
         << " (values " << keys[0] << ' ' << keys[1] << ' ' << keys[2] << ' ' << keys[3] << ' '
         << keys[4] << ")\n";
}

void TextWriter::updatesSummary(std::ostream& console, const UpdateMetrics& u) const {
  auto line = [&](const std::string& text) {
    console << text;
    endLine(console);
  };
  auto ns = [](const char* kind, const Distribution& d, double mean, std::uint64_t n) {
    // With no updates of this kind there is no distribution to show, and "none" keeps zeros from
    // reading as measured times.
    if (n == 0) return std::string("update ns, ") + kind + ": none";
    return std::string("update ns, ") + kind + ": mean " + decimal(mean) + ", p50 " +
           std::to_string(d.p50) + ", p90 " +
           std::to_string(d.p90) + ", p99 " + std::to_string(d.p99) + ", max " +
           std::to_string(d.max);
  };
  line("updates: " + plural(u.inserts + u.deletes, "update", "updates") + ", " +
       plural(u.inserts, "insert", "inserts") + " and " + plural(u.deletes, "delete", "deletes") +
       "; " + plural(u.presentAtEnd, "rule", "rules") + " present at the end" +
       // An engine of its own structure keeps it right after each update, inside that update's
       // window: its update times are not the walk's, and say so.
       (u.interleavedEngineFollows
            ? "; each update's time holds the " + u.interleavedEngine +
                  " engine's image following it"
            : std::string()));
  line(ns("insert", u.insertNs, u.insertNsAvg, u.inserts));
  line(ns("delete", u.deleteNs, u.deleteNsAvg, u.deletes));
  const std::uint64_t applied = u.inserts + u.deletes;
  // Guards the division in the percentage. With 3 wide updates of 120 the line reads "3 of 120
  // updates, 2.5 per cent".
  if (applied > 0) {
    // The two modes: the updates of rules wild enough to touch many nodes, and the rest.
    std::string modes = "wide updates (touching at least " +
                        std::to_string(u.wideNodes) + " nodes): " +
                        std::to_string(u.wideUpdates) + " of " + std::to_string(applied) +
                        " updates, " +
                        decimal(100.0 * static_cast<double>(u.wideUpdates) /
                                static_cast<double>(applied)) +
                        " per cent";
    // Each mean is added only if its group has members; when every update is wide, the part about
    // the others is left out.
    if (u.wideUpdates > 0) modes += ", mean " + decimal(u.wideNsAvg) + " ns";
    if (u.wideUpdates < applied) modes += "; the others mean " + decimal(u.narrowNsAvg) + " ns";
    line(modes);
  }
  line("update nodes: " + std::to_string(u.nodesCreated) + " created, " +
       std::to_string(u.nodesRemoved) + " removed");
  line("update set words written: " + decimal(u.setWordsAvg) + " per update on average, " +
       std::to_string(u.setWordsMax) + " at most");
  // Times are held in nanoseconds and divided by 1e6 for display: 2500000 ns reads "2.5 ms".
  std::string build = "full build of the rules present at the end: " +
                      decimal(static_cast<double>(u.rebuildNs) / 1e6) + " ms";
  // The ratio helpers return an empty optional when they have no ratio to give, and that part of
  // the line is then dropped. Inserts are compared by mean and by p50, deletes by mean only.
  if (const std::optional<double> r = rebuildRatioToMean(u.rebuildNs, u.insertNsAvg, u.inserts))
    build += ", " + decimal(*r) + " times the mean insert";
  if (const std::optional<double> r = rebuildRatioToMean(u.rebuildNs, u.deleteNsAvg, u.deletes))
    build += ", " + decimal(*r) + " times the mean delete";
  if (const std::optional<double> r = rebuildRatio(u.rebuildNs, u.insertNs, u.inserts))
    build += ", " + decimal(*r) + " times the p50 insert";
  line(build);
  line("index after the updates: " + byteSize(u.indexBytes) +
       "; a fresh build of the rules present then: " + byteSize(u.freshIndexBytes));
  // This tests whether the figure is there, not its value: a count of zero still prints its line,
  // which tells a checked index from one without the figure.
  if (u.nodesOffPerfect) {
    line("perfect levels after the updates: " +
         plural(*u.nodesOffPerfect, "node is", "nodes are") + " off their perfect level");
  }
  if (u.imageRebuildNs) {
    line("batch image made again after the updates: " +
         decimal(static_cast<double>(*u.imageRebuildNs) / 1e6) + " ms");
  }
  // The interval being set is what marks that an interleaved pass has figures. The second time,
  // from the same calls without updates, is the baseline for the first.
  if (u.every) {
    line("interleaved pass: " + plural(u.interleavedPackets, "packet", "packets") +
         ", one update after every " + std::to_string(*u.every) + ", " +
         decimal(u.interleavedNsPerPacket) + " ns per packet (" +
         (u.interleavedEngineFollows ? u.interleavedEngine + " engine" : u.interleavedEngine) +
         ", updates not counted); " + decimal(u.interleavedCallsNsPerPacket) +
         " ns per packet in the same calls with no update between them");
  }
  if (u.verifiedPackets) {
    line("verify: " + std::to_string(u.disagreements) + " disagreements with a linear scan over " +
         plural(*u.verifiedPackets, "packet", "packets") +
         " classified between and after the updates");
  }
}

void TextWriter::noClassbenchComparison(std::ostream& errors, const std::string& fault) const {
  // No line end is added, as the reader's message brings its own.
  errors << "verify: no ClassBench comparison, the rules do not read with protocol masks: "
         << fault;
}

void TextWriter::verifySummary(std::ostream& console, const VerifyCounts& v) const {
  console << "verify: " << v.disagreements << " disagreements with a linear scan over " << v.packets
          << " packets";
  endLine(console);
  // An empty value means that no comparison was possible, which differs from zero agreements; only
  // the latter is printed.
  if (v.classbenchAgree) {
    console << "verify: ClassBench's first match (file order, ranges, protocol mask) on "
            << *v.classbenchAgree << " of " << v.packets << " packets";
    endLine(console);
  }
  // Without labels in the trace the three counts keep their zeros, which would look like a result,
  // so the line is left out.
  if (v.labelled) {
    console << "verify: trace labels: " << v.labelFirstMatch << " the first match, "
            << v.labelShadowed << " matching but after an earlier rule, " << v.labelNotMatching
            << " not matching";
    endLine(console);
  }
}

void TextWriter::researchSummary(std::ostream& console, const RunMetrics& m) const {
  auto line = [&](const std::string& text) {
    console << text;
    endLine(console);
  };
  line("rules read: " + plural(m.rules, "rule", "rules"));
  line("packets read: " + plural(m.packets, "packet", "packets"));
  line("matched: " + plural(m.lookup.matched, "packet", "packets"));
  line("not matched: " + plural(m.lookup.unmatched, "packet", "packets"));
  // Every per-packet figure stays inside this test, as averages, passes and spreads have no
  // meaning for an empty trace. The index's own lines below are printed either way.
  if (m.packets > 0) {
    const PassFigures pass = passFigures(m.classify.passNsPerPacket);
    line("ns per packet: " + decimal(pass.median) + " ns (median of " +
         plural(m.classify.passNsPerPacket.size(), "timed pass", "timed passes") + ", engine " + m.classify.engine +
         ")");
    line("throughput: " + decimal(pass.mpps) + " Mpps");
    line("counted moves, average: " + decimal(m.lookup.accesses.avg) + " moves per packet");
    line("counted moves, least: " + plural(m.lookup.accesses.min, "move", "moves") + " per packet");
    line("counted moves, largest: " + plural(m.lookup.accesses.max, "move", "moves") + " per packet");
    // A search's forward moves field by field, beside what random levels expect of them.
    std::string fields = "forward moves a search";
    fields += m.lookup.fieldMovesExpected ? ", measured (expected):" : ", measured:";
    for (Field f : fieldsOf(m.index.fieldCount)) {
      // The name comes from the field and the figure from its position, so the order of fieldsOf
      // alone decides the order of the text.
      const std::size_t i = fieldPos(f);
      fields += std::string(i == 0 ? " " : ", ") + std::string(fieldKey(f, m.index.fieldCount)) + " " +
                decimal(m.lookup.fieldMovesAvg[i]);
      // The expected value stands in parentheses beside the measured one, and the heading above
      // was chosen by the same test, so the two must change together.
      if (m.lookup.fieldMovesExpected) fields += " (" + decimal((*m.lookup.fieldMovesExpected)[i]) + ")";
    }
    line(fields);
    // What one lookup reads, per packet: the mean and its spread.
    auto spread = [](const CountFigures& c) {
      return "mean " + decimal(c.avg) + ", p50 " + std::to_string(c.p50) + ", p90 " +
             std::to_string(c.p90) + ", p99 " + std::to_string(c.p99) + ", max " +
             std::to_string(c.max);
    };
    const ReadFigures& reads = m.lookup.reads;
    line("largest search's forward moves (the counted moves): " +
         spread(reads.largestSearchMoves) + " per packet");
    // The IPv4 index keeps the wording "the five searches"; another field count is written as a
    // number.
    const std::string searches = m.index.fieldCount == kIpv4FieldCount
                                     ? "the five searches"
                                     : "the " + std::to_string(m.index.fieldCount) + " searches";
    line("forward moves of " + searches + ": " + spread(reads.moves) + " per packet");
    line("nodes read by " + searches + ": " + spread(reads.nodes) + " per packet");
    line("words read by the AND: " + spread(reads.andWords) + " per packet");
    // If the largest count is zero, no packet read a block number, and a line of zeros would say
    // nothing.
    if (reads.andBlockNumbers.max > 0) {
      line("block numbers read by the AND: " + spread(reads.andBlockNumbers) + " per packet");
    }
    line("bytes read by the AND: " + spread(reads.andBytes) + " per packet");
    line("loads of one lookup (nodes, words, block numbers): " + spread(reads.loads) +
         " per packet");
  }
  line("index nodes: " + plural(m.index.nodes, "node", "nodes"));
  line("index memory: " + byteSize(m.index.bytes));
  if (const auto perRule = bytesPerRule(m.index, m.rules)) {
    line("index memory a rule: " + decimal(*perRule) + " bytes");
  }
  if (const auto perNode = bytesPerNode(m.index)) {
    line("index memory a node: " + decimal(*perNode) + " bytes (rule sets included)");
  }
  if (m.index.buildPeakBytes) {
    std::string peak = "index build peak, measured on the heap: " + byteSize(*m.index.buildPeakBytes);
    // An index of zero bytes would make the ratio a division by zero; the peak itself is still
    // shown.
    if (m.index.bytes > 0) {
      peak += ", " +
              decimal(static_cast<double>(*m.index.buildPeakBytes) / static_cast<double>(m.index.bytes)) +
              " times the index memory";
    }
    line(peak);
  }
  // The image's form and the combined total depend on an image with a known size, so they are
  // nested here. Its build time has its own test further down.
  if (m.classify.engineBytes) {
    line("batch image memory: " + byteSize(*m.classify.engineBytes));
    if (m.classify.imageForm) {
      line("batch image form: " + *m.classify.imageForm +
           (m.classify.imageFormReason ? " (" + *m.classify.imageFormReason + ")" : ""));
    }
    line("memory of index and image: " + byteSize(totalBytes(m)));
  }
  line("index build time: " + decimal(static_cast<double>(m.index.buildNs) / 1e6) + " ms");
  if (m.classify.imageBuildNs) {
    line("batch image build time: " + decimal(static_cast<double>(*m.classify.imageBuildNs) / 1e6) + " ms");
  }
  // The seeds come before the check, so the verify lines stay last in the summary.
  if (m.seeds) seedsSummary(console, *m.seeds);
  if (m.verify) verifySummary(console, *m.verify);
}

void TextWriter::seedsSummary(std::ostream& console, const SeedMetrics& s) const {
  auto line = [&](const std::string& text) {
    console << text;
    endLine(console);
  };
  std::string list;
  // The list is joined as "1,2,3"; an empty list marks the first seed, since a number's text is
  // never empty.
  for (std::uint32_t seed : s.seeds) list += (list.empty() ? "" : ",") + std::to_string(seed);
  // With perfect levels there is no spread over seeds to report, so the method says so and
  // returns. The list then names the seed that was built, and the count comes from those asked.
  if (!s.seedDependent) {
    line("level seeds: perfect levels draw nothing from the seed: one index, of seed " + list +
         ", for the " + plural(s.asked.size(), "seed", "seeds") + " asked");
    return;
  }
  const std::string over = plural(s.seeds.size(), "seed", "seeds");
  // front() needs at least one seed. The first seed is named as the source of the figures printed
  // earlier by researchSummary.
  line("level seeds: " + over + " (" + list + "); the figures above are seed " +
       std::to_string(s.seeds.front()) + "'s");
  const std::vector<SeedFigure>& figures = seedFigures();
  // The index i pairs a figure's wording in seedFigures() with its spread in s, and a figure
  // without a spread is passed over.
  for (std::size_t i = 0; i < figures.size(); ++i) {
    const std::optional<Spread> spread = s.spread(i);
    if (!spread) continue;
    line("over " + over + ", " + figures[i].words + ": mean " + decimal(spread->mean) + ", sd " +
         decimal(spread->sd) + ", least " + decimal(spread->min) + ", greatest " +
         decimal(spread->max));
  }
}

// The columns must match resultRow one for one, so both need the same fields value. There are 10 +
// 2 * fields columns: 20 for the five fields of the default.
void TextWriter::resultsHeader(std::ostream& out, std::size_t fields) const {
  out << "packet,rule,label,accesses,moves";
  for (Field f : fieldsOf(fields)) out << ",moves_" << fieldKey(f, fields);
  out << ",nodes";
  for (Field f : fieldsOf(fields)) out << ",nodes_" << fieldKey(f, fields);
  out << ",and_words,and_block_numbers,and_bytes,loads";
  endLine(out);
}

void TextWriter::resultRow(std::ostream& out, std::uint64_t number, RuleNumber filePosition,
                           std::optional<std::uint32_t> label, std::uint64_t accesses,
                           const Skip_List::PacketReads& reads, std::size_t fields) const {
  // The line is made in one buffer by std::to_chars and written at once: a row holds some
  // twenty numbers, and a stream's formatting of each, with its locale and sentry, cost a
  // million-packet run a fifth of its time. The text is what `out << n` writes.
  fields = std::min(fields, kFieldCount);
  // 32 characters for each of the 10 + 2 * kFieldCount columns. A 64-bit number takes at most 20
  // digits and its comma one more, so the row fits. A new column needs the count in this size
  // raised, because comma writes without a bound of its own.
  std::array<char, 32 * (4 + 2 * kFieldCount + 6)> line;
  char* at = line.data();
  char* const end = line.data() + line.size();
  // std::to_chars writes no terminator and returns the position after the last digit, which
  // becomes the place for the next character.
  auto put = [&](std::uint64_t v) { at = std::to_chars(at, end, v).ptr; };
  auto comma = [&] { *at++ = ','; };
  put(number);
  comma();
  // The "-1" is written as characters because put takes an unsigned value and cannot produce a
  // minus sign.
  if (filePosition == kNoRule) {
    *at++ = '-';
    *at++ = '1';
  } else {
    put(filePosition);
  }
  comma();
  // Without a label only the digits are left out; the commas on both sides stay, so later columns
  // keep their place. Packet 7 with no match, no label and 12 accesses begins "7,-1,,12,".
  if (label) put(*label);
  comma();
  put(accesses);
  comma();
  put(reads.moveSum());
  for (std::size_t f = 0; f < fields; ++f) {
    comma();
    put(reads.moves[f]);
  }
  comma();
  put(reads.nodeSum());
  for (std::size_t f = 0; f < fields; ++f) {
    comma();
    put(reads.nodes[f]);
  }
  // A braced list in a range-based for needs all its elements to have one type, so a count of
  // another type would need a cast here. The order is that of the last four header columns.
  for (std::uint64_t v : {reads.andReads.words, reads.andReads.numbers, reads.andReads.bytes(),
                          reads.loads()}) {
    comma();
    put(v);
  }
  // Only the part filled so far is written, and the line end goes through endLine so that the
  // flush flag applies to rows as well.
  out.write(line.data(), at - line.data());
  endLine(out);
}

}  // namespace skipclass
