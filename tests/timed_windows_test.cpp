// What falls inside each timed window of a run, seen through clocks that make the windows
// differ. A run reads the clock in pairs, one pair around each timed piece of work:
// building takes five pairs per rule (one per field's insertions, in field order), and
// every packet six (one per field's search, in field order, then one around the
// intersection).
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/file_store.h"
#include "driver/run.h"
#include "test_files.h"
#include "support/memory_files.h"

using namespace skipclass;

namespace {

constexpr int kIpv4Fields = 5;

const std::string kTwoRules =
    "@10.0.0.0/8\t192.168.1.0/24\t0 : 65535\t80 : 80\t0x06/0xFF\t0x0000/0x0000\n"
    "@10.1.0.0/16\t192.168.1.0/24\t1024 : 65535\t443 : 443\t0x11/0xFF\t0x0000/0x0000\n";
// The first packet matches the first rule; the second matches nothing.
const std::string kTwoPackets = "167772160 3232235776 0 80 6 0 0\n1 2 3 4 5 0 1\n";

// A clock of 1000 ticks per second (a tick is a millisecond) whose windows last what the
// test says, in reading order: the window between reading 2i and reading 2i + 1 lasts
// windows[i] ticks, and a window beyond the list one tick. Between two windows the clock
// jumps 1000 ticks, so a reading taken out of its pair shows in every total.
class WindowClock final : public Clock {
 public:
  explicit WindowClock(std::vector<std::int64_t> windows) : windows_(std::move(windows)) {}
  std::int64_t now() override {
    const std::size_t reading = readings_++;
    if (reading % 2 == 1) {
      const std::size_t window = reading / 2;
      ticks_ += window < windows_.size() ? windows_[window] : 1;
    } else if (reading > 0) {
      ticks_ += 1000;
    }
    return ticks_;
  }
  std::int64_t ticksPerSecond() const override { return 1000; }

 private:
  std::vector<std::int64_t> windows_;
  std::size_t readings_ = 0;
  std::int64_t ticks_ = 0;
};

// Reads the number of bytes written to "finallmaching.txt" so far: a window lasts as many
// milliseconds as it wrote bytes there.
class ResultBytesClock final : public Clock {
 public:
  explicit ResultBytesClock(const MemoryFiles& files) : files_(files) {}
  std::int64_t now() override {
    return static_cast<std::int64_t>(files_.output("finallmaching.txt").value_or("").size());
  }
  std::int64_t ticksPerSecond() const override { return 1000; }

 private:
  const MemoryFiles& files_;
};

struct Outcome {
  int status = -1;
  std::string errors;
  std::string timeFile;
  std::string results;
};

Outcome runWith(MemoryFiles& files, Clock& clock) {
  std::ostringstream console, errors;
  Outcome r;
  r.status = runExperiment(files, console, errors, clock);
  r.errors = errors.str();
  r.timeFile = files.output("timeFile.txt").value_or("");
  r.results = files.output("finallmaching.txt").value_or("");
  return r;
}

MemoryFiles inputs(const std::string& rules, const std::string& trace) {
  MemoryFiles files;
  files.setInput("MyFilters.txt", rules);
  files.setInput("MyFilters_trace.txt", trace);
  return files;
}

// The line of timeFile.txt that starts with `label`, without its line end.
std::string lineOf(const std::string& text, const std::string& label) {
  const std::size_t at = text.find("\n" + label);
  if (at == std::string::npos) return "<no line \"" + label + "\">";
  const std::size_t end = text.find('\n', at + 1);
  return text.substr(at + 1, end - at - 1);
}

// ---- building -----------------------------------------------------------------------

class SlowField : public testing::TestWithParam<int> {};

// A rule's building time is the time of its slowest field, wherever that field stands.
TEST_P(SlowField, RuleTimeIsItsSlowestInsertion) {
  const int slow = GetParam();
  std::vector<std::int64_t> windows;
  for (std::int64_t slowTime : {40, 60}) {  // the two rules
    for (int f = 0; f < kIpv4Fields; ++f) windows.push_back(f == slow ? slowTime : f + 1);
  }
  MemoryFiles files = inputs(kTwoRules, kTwoPackets);
  WindowClock clock(windows);
  const Outcome r = runWith(files, clock);
  ASSERT_EQ(r.status, 0) << r.errors;
  EXPECT_EQ(lineOf(r.timeFile, "total time creat tree(preprosse) : "),
            "total time creat tree(preprosse) : 100");
}

const char* const kFieldNames[kIpv4Fields] = {"SourceAddress", "DestAddress", "SourcePort", "DestPort",
                                          "Protocol"};

INSTANTIATE_TEST_SUITE_P(Positions, SlowField, testing::Range(0, kIpv4Fields),
                         [](const testing::TestParamInfo<int>& p) {
                           return std::string(kFieldNames[p.param]);
                         });

// ---- classification -----------------------------------------------------------------

// Searches and intersections are timed apart: a packet's search time is its slowest
// search, and each total is averaged over the packets.
TEST(PacketWindows, SearchAndIntersectionTotalsAndAverages) {
  std::vector<std::int64_t> windows(2 * kIpv4Fields, 1);  // building: two rules
  for (std::int64_t intersection : {4, 10}) {
    for (std::int64_t search : {5, 30, 10, 20, 15}) windows.push_back(search);
    windows.push_back(intersection);
  }
  MemoryFiles files = inputs(kTwoRules, kTwoPackets);
  WindowClock clock(windows);
  const Outcome r = runWith(files, clock);
  ASSERT_EQ(r.status, 0) << r.errors;
  EXPECT_EQ(lineOf(r.timeFile, "total time serche : "), "total time serche : 60");
  EXPECT_EQ(lineOf(r.timeFile, "Average time serach: "), "Average time serach: 30");
  EXPECT_EQ(lineOf(r.timeFile, "total time eshterakgiry  : "), "total time eshterakgiry  : 14");
  EXPECT_EQ(lineOf(r.timeFile, "Average time eshterakgiry: "), "Average time eshterakgiry: 7");
}

struct ResultWindowCase {
  const char* name;
  std::string trace;
  int matched;  // packets of the trace that match a rule
};

void PrintTo(const ResultWindowCase& c, std::ostream* os) { *os << c.name; }

class ResultWindow : public testing::TestWithParam<ResultWindowCase> {};

// The intersection window holds the writing of a matched packet's record and nothing
// else of "finallmaching.txt": not the separators written before it, not the record of an
// unmatched packet written after it. No search writes there.
TEST_P(ResultWindow, HoldsOnlyTheMatchedRecords) {
  const ResultWindowCase& c = GetParam();
  MemoryFiles files = inputs(readFile(SKIPCLASS_CASES_DIR "/small_run/MyFilters.txt"), c.trace);
  ResultBytesClock clock(files);
  const Outcome r = runWith(files, clock);
  ASSERT_EQ(r.status, 0) << r.errors;

  // A matched record is "\nfinallPacket N: Rj\n".
  std::size_t recordBytes = 0;
  int matched = 0;
  std::istringstream lines(r.results);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("finallPacket ") && !line.ends_with("not maching")) {
      recordBytes += line.size() + 2;
      ++matched;
    }
  }
  ASSERT_EQ(matched, c.matched) << r.results;

  std::size_t packets = 0;
  std::istringstream values(c.trace);
  for (std::string v; values >> v;) ++packets;
  packets /= 7;
  std::ostringstream average;
  average << static_cast<double>(recordBytes) / static_cast<double>(packets);

  EXPECT_EQ(lineOf(r.timeFile, "total time eshterakgiry  : "),
            "total time eshterakgiry  : " + std::to_string(recordBytes));
  EXPECT_EQ(lineOf(r.timeFile, "Average time eshterakgiry: "),
            "Average time eshterakgiry: " + average.str());
  EXPECT_EQ(lineOf(r.timeFile, "total time serche : "), "total time serche : 0");
}

INSTANTIATE_TEST_SUITE_P(
    Traces, ResultWindow,
    testing::Values(
        ResultWindowCase{"Mixed", readFile(SKIPCLASS_CASES_DIR "/small_run/MyFilters_trace.txt"),
                         4},
        // Every separator is written, but no record falls in the window.
        ResultWindowCase{"NoneMatched",
                         "167772160 3232235776 0 81 6 0 2\n167772160 3232235776 0 80 7 0 3\n", 0},
        ResultWindowCase{"AllMatched",
                         "167772160 3232235776 0 80 6 0 0\n2886729729 2886729730 1024 22 6 0 7\n",
                         2}),
    [](const testing::TestParamInfo<ResultWindowCase>& p) { return std::string(p.param.name); });

}  // namespace
