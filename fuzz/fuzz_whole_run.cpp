// Fuzzes a whole run in memory: the input up to its first NUL byte is the rule file, the
// rest the trace (no NUL: there is no trace file). The run uses a fake clock and keeps
// every file in memory. Beside the sanitizers' findings it checks the run's outcome:
//   - the status is 0 or 1, and 1 exactly when an input is refused or missing, with the
//     message of that fault on the error stream;
//   - on status 0, "finallmaching.txt" has one result record per packet, numbered 1..n
//     in order; every reported rule number is below the number of rules, the rule covers
//     the packet in all five fields (a linear check over the rules), and it is the lowest
//     such rule when all five values are keys of their lists (nothing matches otherwise);
//     the separators between the records are those of the fields whose search found a
//     node;
//   - no report or console text shows "nan" or "inf".
#include <array>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "classify/clock.h"
#include "driver/file_store.h"
#include "driver/run.h"
#include "fuzz_check.h"
#include "oracle.h"

using namespace skipclass;

namespace {

constexpr std::size_t kNoRule = static_cast<std::size_t>(-1);
const std::vector<std::string> kReports = {"timeFile.txt", "searchFile.txt", "finallmaching.txt",
                                           "memorry.txt"};

// The packet's five header values in field order.
std::array<std::uint32_t, 5> valuesOf(const packetHeaderbystamp& p) {
  return {p.srcIp, p.dstIp, p.srcPort, p.dstPort, p.protocol};
}

bool covers(const Rule& r, const packetHeaderbystamp& p) {
  const std::array<std::uint32_t, 5> v = valuesOf(p);
  for (std::size_t f = 0; f < 5; ++f) {
    if (v[f] < r.field[f].lo || v[f] > r.field[f].hi) return false;
  }
  return true;
}

// The keys that the index holds in each field: the end points of every rule's ranges.
struct Keys {
  std::set<std::uint32_t> field[5];

  explicit Keys(const RuleList& rules) {
    for (const Rule& r : rules) {
      for (std::size_t f = 0; f < 5; ++f) field[f].insert({r.field[f].lo, r.field[f].hi});
    }
  }
};

// Whether the text shows a non-finite number: "nan" or "inf" as a word of letters.
bool showsNonFinite(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t j = i;
    while (j < text.size() && std::isalpha(static_cast<unsigned char>(text[j]))) ++j;
    if (j == i) {
      ++i;
      continue;
    }
    std::string word(text.substr(i, j - i));
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (word == "nan" || word == "inf" || word == "infinity") return true;
    i = j;
  }
  return false;
}

void checkResults(const std::string& results, const oracle::RuleVerdict& verdict,
                  const oracle::TraceVerdict& trace) {
  const RuleList rules = oracle::priorityOrder(verdict.rules);
  const Keys keys(rules);
  static const std::string kRecord = "finallPacket ";
  std::string expectedText;
  std::size_t records = 0;
  std::istringstream lines(results);
  for (std::string line; std::getline(lines, line);) {
    if (!fuzzcheck::startsWith(line, "finall")) continue;
    FUZZ_CHECK(fuzzcheck::startsWith(line, kRecord), "result record does not start as one");
    ++records;
    FUZZ_CHECK(records <= trace.packets.size(), "more result records than packets");
    const std::string number = std::to_string(records) + ": ";
    FUZZ_CHECK(line.compare(kRecord.size(), number.size(), number) == 0,
               "result records are not numbered 1..n in order");
    const std::string result = line.substr(kRecord.size() + number.size());
    const packetHeaderbystamp& p = trace.packets[records - 1];

    const std::array<std::uint32_t, 5> value = valuesOf(p);
    bool allKeys = true;
    for (int f = 0; f < 5; ++f) {
      const bool found = keys.field[f].count(value[f]) != 0;
      allKeys = allKeys && found;
      static const std::size_t kStars[5] = {127, 129, 134, 0, 122};
      if (found && kStars[f] != 0) expectedText += "\n" + std::string(kStars[f], '*') + "\n";
    }
    std::size_t lowest = kNoRule;
    if (allKeys) {
      for (std::size_t j = 0; j < rules.size() && lowest == kNoRule; ++j) {
        if (covers(rules[j], p)) lowest = j;
      }
    }

    if (result == "not maching") {
      FUZZ_CHECK(lowest == kNoRule,
                 "a packet whose values are keys of a covering rule matched nothing");
      expectedText += "\n" + line + "\n\n" + std::string(125, '*') + "\n\n";
      continue;
    }
    FUZZ_CHECK(result.size() > 1 && result[0] == 'R' &&
                   result.find_first_not_of("0123456789", 1) == std::string::npos &&
                   result.size() < 8,
               "result is neither \"R\" and a rule number nor \"not maching\"");
    const std::size_t rule = std::stoul(result.substr(1));
    FUZZ_CHECK(rule < rules.size(), "reported rule number is not below the number of rules");
    FUZZ_CHECK(covers(rules[rule], p), "reported rule does not cover the packet");
    FUZZ_CHECK(rule == lowest, "reported rule is not the first rule covering the packet");
    expectedText += "\n" + line + "\n";
  }
  FUZZ_CHECK(records == trace.packets.size(), "fewer result records than packets");
  FUZZ_CHECK(results == expectedText, "separators between the result records are wrong");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string_view ruleText = input.substr(0, nul);
  const bool hasTrace = nul != std::string_view::npos;
  const std::string_view traceText = hasTrace ? input.substr(nul + 1) : std::string_view();

  MemoryFiles files;
  files.setInput(kRuleFileName, std::string(ruleText));
  if (hasTrace) files.setInput(kTraceFileName, std::string(traceText));
  std::ostringstream console;
  std::ostringstream errors;
  FakeClock clock(1, 1000);
  const int status = runExperiment(files, console, errors, clock);
  const std::string err = errors.str();

  FUZZ_CHECK(status == 0 || status == 1, "exit status is neither 0 nor 1");
  for (const std::string& name : kReports) {
    FUZZ_CHECK(files.output(name).has_value(), "a report file was never opened");
    FUZZ_CHECK(!showsNonFinite(*files.output(name)), "a report shows nan or inf");
  }
  FUZZ_CHECK(!showsNonFinite(console.str()), "the console shows nan or inf");
  FUZZ_CHECK(fuzzcheck::startsWith(console.str(), "start"),
             "the console does not begin with start");
  const std::string results = *files.output("finallmaching.txt");

  const oracle::RuleVerdict rules = oracle::rules(ruleText);
  if (!rules.ok) {
    FUZZ_CHECK(status == 1, "a refused rule file did not end the run with status 1");
    FUZZ_CHECK(fuzzcheck::startsWith(err, "MyFilters.txt: "),
               "no message on the refused rule file");
    FUZZ_CHECK(results.empty(), "results written for a refused rule file");
    return 0;
  }
  if (!hasTrace) {
    FUZZ_CHECK(status == 1, "a missing trace did not end the run with status 1");
    FUZZ_CHECK(err == kOpenFailure, "a missing trace gave another message");
    FUZZ_CHECK(results.empty(), "results written without a trace");
    return 0;
  }
  const oracle::TraceVerdict trace = oracle::trace(traceText);
  if (!trace.ok) {
    FUZZ_CHECK(status == 1, "a refused trace did not end the run with status 1");
    const std::string start = "MyFilters_trace.txt: line " + std::to_string(trace.faultLine) +
                              ": bad value \"" + oracle::shown(trace.faultToken) + "\"";
    FUZZ_CHECK(fuzzcheck::startsWith(err, start), "no message naming the bad trace token");
    FUZZ_CHECK(results.empty(), "results written for a refused trace");
    return 0;
  }
  FUZZ_CHECK(status == 0, "a run on inputs of the format did not end with status 0");
  FUZZ_CHECK(oracle::traceWarningOk(err, trace.dropped), "error stream of a complete run");
  checkResults(results, rules, trace);
  return 0;
}
