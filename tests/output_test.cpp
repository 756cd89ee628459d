// TextWriter: the bytes of every console and report record, and where its line ends are
// flushed. Whole runs (whole_run_test.cpp) hold the records together against real files.
#include "report/output.h"

#include "report/metrics.h"
#include "rules/field.h"
#include "test_print.h"

using namespace skipclass;

#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One report header with the expectations that are spelled out as literals: its full length in
// bytes and the first bytes after the opening asterisks, which differ between the headers.
struct HeaderCase {
  std::string_view header;
  std::size_t bytes;
  std::string_view afterStars;  // what follows the 25 leading asterisks
};

// The size is compared in bytes, so a header saved again as UTF-8 fails here: the byte 0xe3 and
// other bytes above 0x7f would each take more than one byte in that encoding.
TEST(ReportHeaders, AreTheirWindows1256BytesExactly) {
  const HeaderCase cases[] = {{kMemoryAccessHeader, 79, " \xe3"},
                              {kBuildTimeHeader, 81, " \xe3"},
                              {kSearchTimeHeader, 67, "\xe3"}};
  // Each header is pinned from both ends. Bytes 0 to 25 are a newline and 25 asterisks, the next
  // bytes are afterStars, and the last 24 are 23 asterisks and a space. The text in between is
  // held only by the total length.
  for (const HeaderCase& c : cases) {
    EXPECT_EQ(c.header.size(), c.bytes);
    EXPECT_EQ(c.header.substr(0, 26), "\n" + std::string(25, '*'));
    EXPECT_EQ(c.header.substr(26, c.afterStars.size()), c.afterStars);
    EXPECT_EQ(c.header.substr(c.header.size() - 24), std::string(23, '*') + " ");
  }
}

// Records what the stream holds each time it is flushed.
class FlushLog : public std::stringbuf {
 public:
  // Each entry is a copy of the whole buffer at that flush, not just the part added since the last
  // one. The size is therefore the number of flushes, and the last entry shows how far the stream
  // had been pushed out.
  std::vector<std::string> flushed;

 protected:
  // std::ostream::flush and std::endl reach this through pubsync(), so the writer under test needs
  // no hook of its own. Returning 0 reports success; -1 would set badbit on the stream and stop
  // later output.
  int sync() override {
    flushed.push_back(str());
    return 0;
  }
};

// A stream over a FlushLog.
struct LoggedStream {
  // Must stay declared before out. Members are built in order, and the stream's constructor is
  // handed the address of this buffer, which also has to outlive the stream. The stream member
  // makes the struct non-copyable, so it is passed by reference.
  FlushLog log;
  std::ostream out{&log};
};

// ---- Index building -------------------------------------------------------------------

struct NodeCase {
  Field field;
  int level;
  std::string text;
  // GoogleTest finds this by argument-dependent lookup and uses it to name the case in its
  // messages, instead of dumping the raw bytes of the struct.
  friend void PrintTo(const NodeCase& c, std::ostream* os) {
    *os << info(c.field).name << " level " << c.level;
  }
};

// Carries no state of its own; it only gives the parameterised test its NodeCase.
class TextWriterNode : public ::testing::TestWithParam<NodeCase> {};

// The stream is compared whole, so the missing newline counts as well: every field but the source
// address leaves its line open after the level, as in "v2".
TEST_P(TextWriterNode, WritesTheLevelAndForASourceAddressTheNodeSize) {
  std::ostringstream console;
  TextWriter().nodeCreated(console, GetParam().field, GetParam().level);
  EXPECT_EQ(console.str(), GetParam().text);
}

// The source address appears at a one-digit and a two-digit level to show that the node size line
// stays the same whatever the level. The other four fields must write the level alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextWriterNode,
    ::testing::Values(NodeCase{Field::SrcIp, 1, "v1\nsize of one node1: 16\n"},
                      NodeCase{Field::SrcIp, 15, "v15\nsize of one node1: 16\n"},
                      NodeCase{Field::DstIp, 2, "v2"}, NodeCase{Field::SrcPort, 3, "v3"},
                      NodeCase{Field::DstPort, 15, "v15"}, NodeCase{Field::Protocol, 1, "v1"}));

// Two flushes are expected from one source address record, one per line end: the first snapshot
// stops after "v2\n", the second also holds the size line. The destination address record then
// adds "v1" to the buffer without a newline, and the flush count stays at 2.
TEST(TextWriterNode, SourceAddressLineEndsAreFlushed) {
  LoggedStream console;
  const TextWriter writer;
  writer.nodeCreated(console.out, Field::SrcIp, 2);
  EXPECT_EQ(console.log.flushed, (std::vector<std::string>{"v2\n", "v2\nsize of one node1: 16\n"}));
  writer.nodeCreated(console.out, Field::DstIp, 1);
  EXPECT_EQ(console.log.flushed.size(), 2U);
  EXPECT_EQ(console.log.str(), "v2\nsize of one node1: 16\nv1");
}

// Runs the console records in the order of a build. start() must not flush, since its output is
// still in the middle of a line; the first snapshot comes with rulesRead() and holds the joined
// line "startReading Rules ...".
TEST(TextWriterBuild, StartRulesReadAndBuildEnd) {
  LoggedStream console;
  std::ostringstream memFile;
  const TextWriter writer;
  writer.start(console.out);
  EXPECT_TRUE(console.log.flushed.empty());
  writer.rulesRead(console.out);
  EXPECT_EQ(console.log.flushed, std::vector<std::string>{"startReading Rules ...\n"});
  writer.memoryTotal(memFile, 1260);
  writer.buildEnd(console.out, 1260);
  writer.classifying(console.out);
  EXPECT_EQ(console.log.str(),
            "startReading Rules ...\n"
            "\n finish creat trees\n"
            " Rules added.\n total memorry space:1260\n"
            "\n\nClassifying...\n");
  // The memory file gets its total without a closing newline, unlike the console, where the same
  // total ends its line.
  EXPECT_EQ(memFile.str(), "\n total memorry space:1260");
  // Flushed at the two line ends that end a record, not at those inside a text.
  EXPECT_EQ(console.log.flushed.size(), 3U);
  // The last snapshot ends at the memory total, so the blank lines and "Classifying..." that
  // follow it are in the buffer but were not flushed by the writer.
  EXPECT_EQ(console.log.flushed.back(),
            "startReading Rules ...\n\n finish creat trees\n Rules added.\n total memorry "
            "space:1260\n");
}

// ---- Classification ---------------------------------------------------------------------

class TextWriterSeparator : public ::testing::TestWithParam<Field> {};

// Each case passes a mask with just the bit at fieldPos(f) set, so bit 0 selects the first entry
// of kExperimentFields. A field with a star count of 0 must write nothing at all, not even the two
// newlines that surround a separator.
TEST_P(TextWriterSeparator, IsALineOfTheFieldsAsterisks) {
  const Field f = GetParam();
  std::ostringstream finalFile;
  TextWriter().finalSeparators(finalFile, static_cast<std::uint8_t>(1U << fieldPos(f)));
  const std::size_t stars = kExperimentFields[fieldPos(f)].separatorStars;
  EXPECT_EQ(finalFile.str(), stars == 0 ? "" : "\n" + std::string(stars, '*') + "\n");
}

INSTANTIATE_TEST_SUITE_P(Fields, TextWriterSeparator,
                         ::testing::Values(Field::SrcIp, Field::DstIp, Field::SrcPort,
                                           Field::DstPort, Field::Protocol),
                         [](const ::testing::TestParamInfo<Field>& param) {
                           // The returned name becomes part of the test's name, so it has to be
                           // unique and made of letters, digits and underscores. The call is
                           // qualified because the GoogleTest macro places this lambda where info
                           // can also be the name of a parameter.
                           return std::string(skipclass::info(param.param).name);
                         });

// Bits 0, 2 and 4 give lines of 127, 134 and 122 asterisks, lowest bit first. Every separator
// brings its own newline before and after, which is why two neighbours have an empty line between
// them. An empty mask leaves the stream untouched.
TEST(TextWriterSeparator, OnlyTheFieldsFoundInFieldOrder) {
  std::ostringstream finalFile;
  TextWriter().finalSeparators(finalFile, 0b10101);  // source address, source port, protocol
  EXPECT_EQ(finalFile.str(), "\n" + std::string(127, '*') + "\n\n" + std::string(134, '*') +
                                 "\n\n" + std::string(122, '*') + "\n");
  std::ostringstream none;
  TextWriter().finalSeparators(none, 0);
  EXPECT_EQ(none.str(), "");
}

// The parameterised test takes its expected length from the same table as the writer, so it would
// follow a changed count without failing. The literals here hold the counts themselves. The
// comparison also compiles only while the table has exactly five entries.
TEST(TextWriterSeparator, StarCountsOfTheFields) {
  std::array<std::size_t, kExperimentFields.size()> stars{};
  for (std::size_t f = 0; f < stars.size(); ++f) stars[f] = kExperimentFields[f].separatorStars;
  EXPECT_EQ(stars, (std::array<std::size_t, 5>{127, 129, 134, 0, 122}));
  EXPECT_EQ(kNoMatchStars, 125U);
}

// Rule 0 is a real match and must print as R0; only kNoRule selects the "not maching" text. That
// record adds a line of 125 asterisks and closes with an empty line, and the next record still
// starts with its own newline.
TEST(TextWriterResult, MatchedAndNotMatchedRecords) {
  std::ostringstream finalFile;
  const TextWriter writer;
  writer.finalResult(finalFile, 1, 0);
  writer.finalResult(finalFile, 2, kNoRule);
  writer.finalResult(finalFile, 100000, 484);
  EXPECT_EQ(finalFile.str(),
            "\nfinallPacket 1: R0\n"
            "\nfinallPacket 2: not maching\n\n" +
                std::string(125, '*') +
                "\n\n"
                "\nfinallPacket 100000: R484\n");
}

// The number is written as given, with no 1 added, so a caller that counts from 0 gets "Packet 0".
// The last call uses the largest 32-bit signed packet number and an access count that needs more
// than 32 bits.
TEST(TextWriterResult, PacketLineCountsFromTheGivenCounter) {
  std::ostringstream console;
  const TextWriter writer;
  writer.packetLine(console, 0, 7);
  writer.packetLine(console, 1, 0);
  writer.packetLine(console, 2147483647, 999999999999ULL);
  EXPECT_EQ(console.str(),
            "Packet 0: \tMA per packet : 7\nPacket 1: \tMA per packet : 0\n"
            "Packet 2147483647: \tMA per packet : 999999999999\n");
}

// ---- Summary ----------------------------------------------------------------------------

TEST(TextWriterReports, TakesTheAveragesFromTheValuesAndThePacketCount) {
  // With 4 packets the expected averages are 8.0 / 4 = 2 for the search and 2.0 / 4 = 0.5 for the
  // intersection. The access average is a whole-number division: 10 / 4 prints as 2, not 2.5.
  RunStatistics s;
  s.totalAccess = 10;
  s.totalSearchTime = 8.0;
  s.totalIntersectionTime = 2.0;
  ReportValues v;
  v.nodeCount = 3;
  // The entries are in the order the memory file prints them: src, des, sp, dp, pro. The zeros
  // show that a field without memory still gets its line.
  v.memory = {84, 84, 0, 84, 0};
  v.totalMemory = 252;
  v.totalBuildTime = 99.0;
  v.averageBuildTime = 0.25;  // not 99 / anything: the caller decides
  v.packetCount = 4;
  // ReportValues only points at the statistics, so s has to stay alive until reports() returns.
  v.statistics = &s;
  std::ostringstream console, memFile, searchFile, timeFile;
  TextWriter().reports(v, console, memFile, searchFile, timeFile);
  EXPECT_NE(console.str().find("avg time creat tree(preprosse) : 0.25\n"), std::string::npos);
  EXPECT_NE(timeFile.str().find("avg time creat tree(preprosse) : 0.25\n"), std::string::npos);
  EXPECT_NE(timeFile.str().find("\ntotal time creat tree(preprosse) : 99\n"), std::string::npos);
  EXPECT_NE(console.str().find("\nAverage access  memorry forcllassifay: 2"), std::string::npos);
  EXPECT_NE(searchFile.str().find("\nAverage access memorry for cllassifay: 2"), std::string::npos);
  EXPECT_NE(timeFile.str().find("\nAverage time serach: 2\n"), std::string::npos);
  EXPECT_NE(timeFile.str().find("\nAverage time eshterakgiry: 0.5\n"), std::string::npos);
  EXPECT_EQ(memFile.str(),
            "\n totall node: 3\n memorry space src:84\n\n  memorry space des:84\n"
            "\n  memorry space sp:0\n\n  memorry space dp:84\n\n  memorry space pro:0\n"
            "\n total memorry space:252"
            "\n************************************************** "
            "*********************************\n");
}

// A research run: one header line, then a row per packet; no label leaves its column empty.
TEST(TextWriterResults, HeaderAndRows) {
  std::ostringstream out;
  const TextWriter writer(false);
  writer.resultsHeader(out);
  // Every count its own value, so that a column written in another's place shows.
  Skip_List::PacketReads reads;
  // The derived columns can be worked out from these: moves 1+2+3+4+5 = 15, nodes 150, loads 150 +
  // 7 + 11 = 168. The bytes count 8 for each word and 4 for each block number: 7 * 8 + 11 * 4 =
  // 100.
  reads.moves = {1, 2, 3, 4, 5};
  reads.nodes = {10, 20, 30, 40, 50};
  reads.andReads = {7, 11};
  writer.resultRow(out, 1, 4, 0U, 5, reads);
  // kNoRule is written as -1. An absent label gives two commas in a row, which keeps it apart from
  // label 0 in the row before, and empty reads still fill every column with 0.
  writer.resultRow(out, 2, kNoRule, std::nullopt, 0, {});
  EXPECT_EQ(out.str(),
            "packet,rule,label,accesses,moves,moves_src_ip,moves_dst_ip,moves_src_port,"
            "moves_dst_port,moves_protocol,nodes,nodes_src_ip,nodes_dst_ip,nodes_src_port,"
            "nodes_dst_port,nodes_protocol,and_words,and_block_numbers,and_bytes,loads\n"
            "1,4,0,5,15,1,2,3,4,5,150,10,20,30,40,50,7,11,100,168\n"
            "2,-1,,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0\n");
}

// The widest numbers a row may hold, as a stream writes them, and an index of more fields.
TEST(TextWriterResults, WidestValuesAndElevenFields) {
  std::ostringstream out;
  const TextWriter writer(false);
  Skip_List::PacketReads reads;
  reads.moves.fill(4294967295U);
  reads.nodes.fill(4294967295U);
  reads.andReads = {1ULL << 60, 1ULL << 61};
  const std::uint64_t big = 18446744073709551615ULL;
  // The last argument widens the row from the five fields of the default to kFieldCount, so both
  // per-field groups grow while the totals keep their places in front of them.
  writer.resultRow(out, big, 4294967294U, 4294967295U, big, reads, kFieldCount);
  std::ostringstream want;
  // The totals come from the same functions of PacketReads that the row reports, so this test
  // holds the column order and the digits. The arithmetic is held by the literal row in
  // HeaderAndRows.
  want << big << ",4294967294,4294967295," << big << ',' << reads.moveSum();
  for (std::uint32_t m : reads.moves) want << ',' << m;
  want << ',' << reads.nodeSum();
  for (std::uint32_t n : reads.nodes) want << ',' << n;
  want << ',' << reads.andReads.words << ',' << reads.andReads.numbers << ','
       << reads.andReads.bytes() << ',' << reads.loads() << '\n';
  EXPECT_EQ(out.str(), want.str());
}

// ---- The research run's summary ---------------------------------------------------------

RunMetrics summarised() {
  // The base figures shared by the summary tests, which agree with each other: 971 + 29 = 1000
  // packets. Image figures, read figures, build peak and verify counts are left at their defaults,
  // so each test adds just the parts it wants to see.
  RunMetrics m;
  m.rules = 100;
  m.packets = 1000;
  m.lookup.matched = 971;
  m.lookup.unmatched = 29;
  m.classify.engine = "batch";
  // Three passes make the median differ from both the first and the last value. 107.4 ns per
  // packet gives a throughput of 1000 / 107.4 = 9.31099 Mpps.
  m.classify.passNsPerPacket = {120.5, 107.4, 98.25};
  m.lookup.accesses.avg = 9.055;
  m.lookup.accesses.min = 4;
  m.lookup.accesses.max = 17;
  m.lookup.fieldMovesAvg = {7.5, 8.25, 2, 3, 1};
  m.lookup.fieldMovesExpected = std::array<double, kFieldCount>{7.25, 8.5, 2.125, 3, 1.5};
  m.index.nodes = 317;
  m.index.bytes = 68016;
  m.index.buildNs = 325225;
  return m;
}

// Fills in every part that summarised() leaves out and compares the whole text, so a missing,
// extra or reordered line fails. Derived figures include 68016 / 100 = 680.16 bytes a rule, 68016
// / 317 = 214.562 bytes a node, 85020 / 68016 = 1.25 for the peak, and 68016 + 30000 = 98016 bytes
// with the image.
TEST(TextWriterSummary, OneFigureALineEachWithItsUnit) {
  std::ostringstream console;
  RunMetrics m = summarised();
  m.classify.engineBytes = 30000;
  m.classify.imageBuildNs = 1500000;
  m.verify = VerifyCounts{1000, 0, 1000, false, 0, 0, 0};
  ReadFigures& reads = m.lookup.reads;
  reads.largestSearchMoves = {9.055, 9, 13, 16, 17};
  reads.moves = {20.5, 20, 27, 35, 41};
  reads.nodes = {43.25, 43, 51, 57, 65};
  reads.andWords = {21.5, 20, 30, 31, 40};
  reads.andBlockNumbers = {10.125, 10, 11, 12, 20};
  reads.andBytes = {212.5, 200, 284, 296, 400};
  // Kept consistent with the figures above: the mean is 43.25 + 21.5 + 10.125 = 74.875 loads, and
  // the largest is 65 + 40 + 20 = 125.
  reads.loads = {74.875, 73, 92, 100, 125};
  m.index.buildPeakBytes = 85020;
  TextWriter(false).researchSummary(console, m);
  EXPECT_EQ(console.str(),
            "rules read: 100 rules\n"
            "packets read: 1000 packets\n"
            "matched: 971 packets\n"
            "not matched: 29 packets\n"
            "ns per packet: 107.4 ns (median of 3 timed passes, engine batch)\n"
            "throughput: 9.31099 Mpps\n"
            "counted moves, average: 9.055 moves per packet\n"
            "counted moves, least: 4 moves per packet\n"
            "counted moves, largest: 17 moves per packet\n"
            "forward moves a search, measured (expected): src_ip 7.5 (7.25), dst_ip 8.25 (8.5), "
            "src_port 2 (2.125), dst_port 3 (3), protocol 1 (1.5)\n"
            "largest search's forward moves (the counted moves): mean 9.055, p50 9, p90 13, "
            "p99 16, max 17 per packet\n"
            "forward moves of the five searches: mean 20.5, p50 20, p90 27, p99 35, max 41 "
            "per packet\n"
            "nodes read by the five searches: mean 43.25, p50 43, p90 51, p99 57, max 65 per "
            "packet\n"
            "words read by the AND: mean 21.5, p50 20, p90 30, p99 31, max 40 per packet\n"
            "block numbers read by the AND: mean 10.125, p50 10, p90 11, p99 12, max 20 per "
            "packet\n"
            "bytes read by the AND: mean 212.5, p50 200, p90 284, p99 296, max 400 per "
            "packet\n"
            "loads of one lookup (nodes, words, block numbers): mean 74.875, p50 73, p90 92, "
            "p99 100, max 125 per packet\n"
            "index nodes: 317 nodes\n"
            "index memory: 68016 bytes (66.4 KiB)\n"
            "index memory a rule: 680.16 bytes\n"
            "index memory a node: 214.562 bytes (rule sets included)\n"
            "index build peak, measured on the heap: 85020 bytes (83.0 KiB), 1.25 times the "
            "index memory\n"
            "batch image memory: 30000 bytes (29.3 KiB)\n"
            "memory of index and image: 98016 bytes (95.7 KiB)\n"
            "index build time: 0.325225 ms\n"
            "batch image build time: 1.5 ms\n"
            "verify: 0 disagreements with a linear scan over 1000 packets\n"
            "verify: ClassBench's first match (file order, ranges, protocol mask) on 1000 of "
            "1000 packets\n");
}

// Counts of 1 must take the singular: rule, packet, move, pass. The times are chosen above six
// significant digits because a stream's default format would turn 1234567 into 1.23457e+06.
TEST(TextWriterSummary, TheWalkHasNoImageAndLargeFiguresStayPlain) {
  std::ostringstream console;
  RunMetrics m = summarised();
  m.classify.engine = "walk";
  m.rules = 1;
  m.lookup.accesses.min = 1;
  m.lookup.matched = 1;
  m.classify.passNsPerPacket = {1234567.0};
  m.index.buildNs = 2500000000000;  // 2.5e6 ms
  TextWriter(false).researchSummary(console, m);
  const std::string text = console.str();
  EXPECT_NE(text.find("rules read: 1 rule\n"), std::string::npos) << text;
  EXPECT_NE(text.find("matched: 1 packet\n"), std::string::npos) << text;
  EXPECT_NE(text.find("counted moves, least: 1 move per packet\n"), std::string::npos) << text;
  EXPECT_NE(text.find("ns per packet: 1234567 ns (median of 1 timed pass, engine walk)\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("index build time: 2500000 ms\n"), std::string::npos) << text;
  // Searching for the bare word covers each image line at once: its memory, the sum with the
  // index, and its build time.
  EXPECT_EQ(text.find("image"), std::string::npos) << text;
  EXPECT_EQ(text.find("e+"), std::string::npos) << text;
}

// The pass times are still set here, so it is the packet count of 0 that must suppress the timing,
// throughput and move lines. The huge minimum would stand out if it were printed. Figures a rule
// or a node do not depend on packets and stay.
TEST(TextWriterSummary, ARunWithoutPacketsShowsNoPerPacketFigures) {
  std::ostringstream console;
  RunMetrics m = summarised();
  m.packets = 0;
  m.lookup.matched = 0;
  m.lookup.unmatched = 0;
  m.lookup.accesses.min = 999999999999ULL;
  TextWriter(false).researchSummary(console, m);
  EXPECT_EQ(console.str(),
            "rules read: 100 rules\n"
            "packets read: 0 packets\n"
            "matched: 0 packets\n"
            "not matched: 0 packets\n"
            "index nodes: 317 nodes\n"
            "index memory: 68016 bytes (66.4 KiB)\n"
            "index memory a rule: 680.16 bytes\n"
            "index memory a node: 214.562 bytes (rule sets included)\n"
            "index build time: 0.325225 ms\n");
}

// The build's end leaves "Classifying..." to classifying(), the one place that writes it.
TEST(TextWriterBuild, TheBuildEndStopsBeforeClassifying) {
  std::ostringstream console, alone;
  TextWriter writer(false);
  writer.buildEnd(console, 420);
  writer.classifying(alone);
  // Two separate streams show which call writes what: buildEnd() finishes with the newlines that
  // make the empty lines, and classifying() starts directly with its word.
  EXPECT_EQ(console.str(), "\n finish creat trees\n Rules added.\n total memorry space:420\n\n\n");
  EXPECT_EQ(alone.str(), "Classifying...\n");
}

// ---- Flushing ---------------------------------------------------------------------------

// Every record of a run, written with `writer` to the four streams.
void writeEveryRecord(const TextWriter& writer, std::ostream& console, std::ostream& memFile,
                      std::ostream& searchFile, std::ostream& timeFile, std::ostream& finalFile) {
  writer.start(console);
  writer.rulesRead(console);
  for (Field f : kIpv4Fields) writer.nodeCreated(console, f, 2);
  writer.memoryTotal(memFile, 420);
  writer.buildEnd(console, 420);
  writer.classifying(console);
  // Separators and result are written here by two calls, while finalRecord() below takes the
  // packet, the mask and the rule together. Both ways are run so that each is covered by the flush
  // comparison.
  writer.finalSeparators(finalFile, 0b11111);
  writer.finalResult(finalFile, 1, 3);
  writer.packetLine(console, 0, 5);
  writer.finalRecord(finalFile, 2, 0b00001, kNoRule);
  writer.packetLine(console, 1, 6);
  RunStatistics s;
  ReportValues v;
  v.packetCount = 2;
  v.statistics = &s;
  writer.reports(v, console, memFile, searchFile, timeFile);
  RunMetrics m;
  // Must not be 0, or the summary would drop its per-packet lines. The image and verify figures
  // below are set for the same reason: their lines appear only when there is something to show.
  m.packets = 2;
  m.classify.engineBytes = 10;
  m.classify.imageBuildNs = 10;
  m.verify = VerifyCounts{2, 0, 2, true, 1, 1, 0};
  writer.researchSummary(console, m);
  writer.resultsHeader(finalFile);
  writer.resultRow(finalFile, 1, 3, 2U, 5, {});
}

// Runs the same records through two writers that differ only in the constructor flag, then
// compares stream by stream. A record added to TextWriter is covered only once writeEveryRecord()
// calls it too.
TEST(TextWriterFlush, WithoutFlushingWritesTheSameBytesAndNeverFlushes) {
  std::array<LoggedStream, 5> flushing, quiet;
  auto run = [](const TextWriter& w, std::array<LoggedStream, 5>& s) {
    // Indices 0 to 4 are the console, memory, search, time and final streams; the stream number in
    // a failure message refers to this order.
    writeEveryRecord(w, s[0].out, s[1].out, s[2].out, s[3].out, s[4].out);
  };
  run(TextWriter(true), flushing);
  run(TextWriter(false), quiet);
  for (std::size_t i = 0; i < flushing.size(); ++i) {
    EXPECT_EQ(quiet[i].log.str(), flushing[i].log.str()) << "stream " << i;
    EXPECT_TRUE(quiet[i].log.flushed.empty()) << "stream " << i;
    // The flushing writer flushes right after line ends, and on every stream.
    EXPECT_FALSE(flushing[i].log.flushed.empty()) << "stream " << i;
    for (const std::string& f : flushing[i].log.flushed) {
      // Snapshots are cumulative, so the last character of each one is the last byte written
      // before that flush.
      EXPECT_EQ(f.back(), '\n') << "stream " << i << " flushed mid-line: " << f;
    }
  }
}

}  // namespace
