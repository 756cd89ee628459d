// What the readers pass over without refusing, and the warnings that say so: trace values
// above what their field holds, value-and-mask tokens with value bits where the mask is 0,
// and latencies that reach their cap.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "driver/options.h"
#include "driver/run.h"
#include "input/rule_reader.h"
#include "input/trace_reader.h"
#include "report/metrics.h"
#include "platform/clock.h"
#include "report/output.h"
#include "support/fake_clock.h"
#include "support/memory_files.h"

namespace skipclass {
namespace {

// The line form's notes, labels (of 6 or 7 columns) naming any of 100,000 rules from 0.
OutOfFieldValues outOfField(const std::string& text) {
  std::istringstream in(text);
  return readTraceFile(in, "t.txt", TraceForm::Lines, std::nullopt, static_cast<std::size_t>(-1),
                       TraceLabels{0, 100000})
      .outOfField;
}

TEST(TraceValuesAboveTheirField, AreCountedWithTheFirstNamed) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t count;
    std::uint64_t line;
    const char* field;
    std::uint32_t value;
  };
  const std::vector<Case> cases = {
      {"every field at its largest", "4294967295 4294967295 65535 65535 255\n", 0, 0, "", 0},
      {"a source port", "1 2 3 4 6\n1 2 70000 4 6\n", 1, 2, "source port", 70000},
      {"a destination port, then a protocol",
       "1 2 3 65536 6\n1 2 3 4 300\n1 2 3 4 256\n", 3, 1, "destination port", 65536},
      {"counted by value, two on one line", "1 2 65536 65536 6\n", 2, 1, "source port", 65536},
      {"line numbers past blank lines and CRLF", "\r\n\r\n1 2 3 4 6\r\n1 2 3 4 999\r\n", 1, 4,
       "protocol", 999},
      {"six columns: the label is no field", "1 2 3 4 6 70000\n", 0, 0, "", 0},
      {"seven columns: nor the flags", "1 2 3 4 6 70000 0\n", 0, 0, "", 0},
      {"seven columns, 0-based labels (the reader's quick line)", "1 2 3 4 6 0 0\n1 2 3 4 300 0 5\n",
       1, 2, "protocol", 300},
  };
  for (const Case& c : cases) {
    const OutOfFieldValues notes = outOfField(c.text);
    EXPECT_EQ(notes.count, c.count) << c.name;
    if (c.count == 0) continue;
    EXPECT_EQ(notes.line, c.line) << c.name;
    EXPECT_EQ(notes.field, c.field) << c.name;
    EXPECT_EQ(notes.value, c.value) << c.name;
  }
  // The experiment's token form keeps its values as it always has, without a word.
  std::istringstream tokens("1 2 70000 4 300 0 0\n");
  EXPECT_EQ(readTraceFile(tokens, "t.txt", TraceForm::Tokens).outOfField.count, 0U);
}

HostBitTokens::Masked masked(const std::string& protocol, ProtocolReading reading) {
  std::istringstream in("@1.2.3.4/32 0.0.0.0/0 0 : 65535 0 : 65535 0x11/0xFF 0x0000/0x0000\n"
                        "@1.2.3.4/32 0.0.0.0/0 0 : 65535 0 : 65535 " +
                        protocol + " 0x0000/0x0000\n");
  HostBitTokens notes;
  readRules(in, "r.txt", {RuleFileForm::Lines, reading, 100}, &notes);
  return notes.masked;
}

TEST(ValueBitsUnderAZeroMask, AreCountedUnderTheMaskReadingOnly) {
  struct Case {
    const char* token;
    std::size_t count;
    std::uint32_t value;  // as read
  };
  for (const Case& c : std::vector<Case>{{"0x06/0x00", 1, 0x00},
                                         {"0x07/0xFE", 1, 0x06},
                                         {"0xFF/0xC0", 1, 0xC0},
                                         {"0x06/0xFF", 0, 0},
                                         {"0x00/0x00", 0, 0},
                                         {"0xC0/0xC0", 0, 0}}) {
    const HostBitTokens::Masked m = masked(c.token, ProtocolReading::Mask);
    EXPECT_EQ(m.count, c.count) << c.token;
    if (c.count == 0) continue;
    EXPECT_EQ(m.line, 2U) << c.token;
    EXPECT_EQ(m.token, c.token);
    EXPECT_EQ(m.value, c.value) << c.token;
  }
  // The experiment's value reading takes the two value digits and no mask.
  EXPECT_EQ(masked("0x06/0x00", ProtocolReading::Value).count, 0U);
}

TEST(ReaderWarnings, NameTheCountAndTheFirst) {
  const TextWriter writer(false);
  std::ostringstream errors;
  OutOfFieldValues one{1, 6, "protocol", 300, 255};
  writer.outOfFieldValues(errors, "t.txt", one);
  OutOfFieldValues many{4, 2, "source port", 70000, 65535};
  writer.outOfFieldValues(errors, "t.txt", many);
  writer.outOfFieldValues(errors, "t.txt", {});
  HostBitTokens tokens;
  tokens.masked = {1, 3, "protocol", "0x06/0x00", 0x00, 0x00};
  writer.hostBitTokens(errors, "r.txt", tokens);
  tokens.masked.count = 2;
  writer.hostBitTokens(errors, "r.txt", tokens);
  EXPECT_EQ(errors.str(),
            "t.txt: warning: 1 packet value is above what its field holds and matches no rule "
            "there (line 6, protocol 300, above 255)\n"
            "t.txt: warning: 4 packet values are above what their field holds and match no rule "
            "there (the first: line 2, source port 70000, above 65535)\n"
            "r.txt: warning: 1 value-and-mask token has value bits where its mask is 0 and is "
            "read as its masked value (line 3, protocol \"0x06/0x00\" read as 0x00/0x00)\n"
            "r.txt: warning: 2 value-and-mask tokens have value bits where their mask is 0 and "
            "are read as their masked value (the first: line 3, protocol \"0x06/0x00\" read as "
            "0x00/0x00)\n");
}

// A clock of 1 ms a reading through the measure of a reading's cost, then `later` ms a
// reading: a run paused (or descheduled) within every search.
class PausingClock final : public Clock {
 public:
  explicit PausingClock(std::int64_t later) : later_(later) {}
  std::int64_t now() override {
    return ticks_ += ++readings_ <= 2 * kReadingCostPairs ? 1 : later_;
  }
  std::int64_t ticksPerSecond() const override { return 1000; }

 private:
  std::int64_t later_;
  std::int64_t ticks_ = 0;
  std::int64_t readings_ = 0;
};

// A latency past the cap (a run paused between two readings) is held at the cap and said.
TEST(LatencyCap, IsNamedWhenALatencyReachesIt) {
  EXPECT_EQ(latencyNs(4000.0, 0.0, 1), kLatencyCapNs);      // exactly 4 s
  EXPECT_EQ(latencyNs(3999.999, 0.0, 1), 3999999000U);      // below it, as measured
  EXPECT_EQ(latencyNs(1e7, 0.0, 1), kLatencyCapNs);         // far past it
  for (const std::int64_t msPerReading : {1, 5000}) {
    MemoryFiles files;
    files.setInput("r.txt", "@0.0.0.0/0 0.0.0.0/0 0 : 65535 0 : 65535 0x00/0x00\n");
    files.setInput("t.txt", "1 2 3 4 6\n5 6 7 8 17\n9 9 9 9 9\n");
    const char* argv[] = {"skipclass", "--rules", "r.txt", "--trace", "t.txt",
                          "--quiet", "--no-reports", "--repeat", "1"};
    const CommandLine line = parseCommandLine(9, argv);
    std::ostringstream console, errors;
    FakeClock clock;
    PausingClock cycles(msPerReading);  // six intervals a packet: 6 ms, or 30 s
    ASSERT_EQ(runConfigured(line.config, files, console, errors, Clocks{clock, clock, cycles}), 0)
        << errors.str();
    const bool capped = msPerReading == 5000;
    EXPECT_EQ(errors.str().find("warning: 3 of 3 packet latencies reached the cap of 4000000000 ns") !=
                  std::string::npos,
              capped)
        << errors.str();
  }
}

}  // namespace
}  // namespace skipclass
