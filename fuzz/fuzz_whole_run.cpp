// Fuzzes a whole run in memory, the experiment or a research run. The first byte chooses:
// bit 0 clear, the experiment, and the rest of the input is the inputs; bit 0 set, a
// research run whose options the first three bytes choose (below), and the inputs follow.
// The inputs are the rule file up to the first NUL byte, then the trace (no NUL: there is
// no trace file). Every file is kept in memory and every clock is a fake one.
//
// Research header, byte 0: bit 1 --order length, bit 2 --match exact, bit 3 --protocol
// value, bits 4-5 the label base (1: --label-base 0, 2: --label-base 1, 0 and 3: none; 3
// spells every semantic option out even when it is the default), bit 6 inputs under other
// names (--rules, --trace), bit 7 --quiet. Byte 1: bit 0 no --results, bit 1 --verify,
// bit 2 --no-reports, bit 3 --metrics, bit 4 --metrics-csv, bits 5-6 --repeat 1..3 (0:
// the default), bit 7 --engine batch. Byte 2: --seed.
//
// Beside the sanitizers' findings it checks the run's outcome:
//   - the status is 0 or 1 (3, a disagreement found by --verify, is a fault of the
//     program), and 1 exactly when an input is refused or missing, with the message of
//     that fault (file, line) on the error stream and nothing in the results;
//   - on status 0 the answer for every packet is the first match of a linear scan over an
//     independent reading of the rules (oracle.h) under the run's semantics: the
//     experiment's (combined prefix length order, exact end points, protocol value) or the
//     research options' (file order, range, protocol mask unless told otherwise). It is
//     checked in "finallmaching.txt" (records numbered 1..n, the rule's number in the run's
//     order, separators of the fields whose search placed the value) and in the results
//     CSV (one line per packet: its number, the rule's file position or -1, the label less
//     the base, and the accesses the console shows as "MA per packet" unless quiet);
//   - --verify reports no disagreement, and the agreement with ClassBench's first match and
//     the label counts that the oracle computes;
//   - reports exist exactly when asked for; the metrics outputs exist when asked for, the
//     metrics CSV's row only for a run with rules and packets (one without has no figures);
//   - no output and no console text shows "nan" or "inf" (the error stream may: its
//     messages quote the input).
#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/file_store.h"
#include "driver/options.h"
#include "driver/run.h"
#include "fuzz_check.h"
#include "oracle.h"
#include "support/memory_files.h"
#include "support/fake_clock.h"

using namespace skipclass;

namespace {

using oracle::kNoRule;
const std::vector<std::string> kReports = {"timeFile.txt", "searchFile.txt", "finallmaching.txt",
                                           "memorry.txt"};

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

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool plainNumber(std::string_view s) {
  return !s.empty() && s.size() < 12 && s.find_first_not_of("0123456789") == std::string::npos;
}

// What the run should answer: for each packet the position of the first matching rule in
// the run's order, or kNoRule.
struct Expected {
  RuleList order;  // the rules in the run's order
  oracle::EndPoints points;
  bool exact;
  std::vector<std::size_t> answer;

  Expected(RuleList rules, bool exactMatch, const std::vector<packetHeaderbystamp>& packets)
      : order(std::move(rules)), points(order), exact(exactMatch) {
    for (const packetHeaderbystamp& p : packets)
      answer.push_back(oracle::firstMatch(order, points, p, exact));
  }

  // Whether the search of field f places the value: a key, or under range matching a value
  // between the field's lowest and highest keys.
  bool placed(std::size_t f, std::uint32_t v) const {
    const std::set<std::uint32_t>& keys = points.field[f];
    if (keys.count(v) != 0) return true;
    return !exact && !keys.empty() && *keys.begin() < v && v < *keys.rbegin();
  }
};

// "finallmaching.txt": per packet the separators of the fields placed, then its record.
void checkFinalFile(const std::string& text, const Expected& e,
                    const std::vector<packetHeaderbystamp>& packets) {
  static const std::string kRecord = "finallPacket ";
  static const std::size_t kStars[5] = {127, 129, 134, 0, 122};
  std::string expectedText;
  std::size_t records = 0;
  for (const std::string& line : linesOf(text)) {
    if (!fuzzcheck::startsWith(line, "finall")) continue;
    FUZZ_CHECK(fuzzcheck::startsWith(line, kRecord), "result record does not start as one");
    ++records;
    FUZZ_CHECK(records <= packets.size(), "more result records than packets");
    const std::string number = std::to_string(records) + ": ";
    FUZZ_CHECK(line.compare(kRecord.size(), number.size(), number) == 0,
               "result records are not numbered 1..n in order");
    const std::string result = line.substr(kRecord.size() + number.size());
    const packetHeaderbystamp& p = packets[records - 1];
    const std::size_t want = e.answer[records - 1];
    const std::array<std::uint32_t, 5> v = oracle::valuesOf(p);
    for (std::size_t f = 0; f < 5; ++f) {
      if (e.placed(f, v[f]) && kStars[f] != 0)
        expectedText += "\n" + std::string(kStars[f], '*') + "\n";
    }
    if (result == "not maching") {
      FUZZ_CHECK(want == kNoRule, "a packet that a rule matches matched nothing");
      expectedText += "\n" + line + "\n\n" + std::string(125, '*') + "\n\n";
      continue;
    }
    FUZZ_CHECK(result.size() > 1 && result[0] == 'R' && plainNumber(result.substr(1)),
               "result is neither \"R\" and a rule number nor \"not maching\"");
    const std::size_t rule = std::stoul(result.substr(1));
    FUZZ_CHECK(rule < e.order.size(), "reported rule number is not below the number of rules");
    FUZZ_CHECK(oracle::covers(e.order[rule], p), "reported rule does not cover the packet");
    FUZZ_CHECK(rule == want, "reported rule is not the first rule matching the packet");
    expectedText += "\n" + line + "\n";
  }
  FUZZ_CHECK(records == packets.size(), "fewer result records than packets");
  FUZZ_CHECK(text == expectedText, "separators between the result records are wrong");
}

void checkExperiment(std::string_view input) {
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
    return;
  }
  if (!hasTrace) {
    FUZZ_CHECK(status == 1, "a missing trace did not end the run with status 1");
    FUZZ_CHECK(err == kOpenFailure, "a missing trace gave another message");
    FUZZ_CHECK(results.empty(), "results written without a trace");
    return;
  }
  const oracle::TraceVerdict trace = oracle::trace(traceText);
  if (!trace.ok) {
    FUZZ_CHECK(status == 1, "a refused trace did not end the run with status 1");
    const std::string start =
        "MyFilters_trace.txt: line " + std::to_string(trace.faultLine) +
        (trace.byteOrderMark ? std::string(": the file starts with")
                             : ": bad value \"" + oracle::shown(trace.faultToken) + "\"");
    FUZZ_CHECK(fuzzcheck::startsWith(err, start), "no message naming the bad trace token");
    FUZZ_CHECK(results.empty(), "results written for a refused trace");
    return;
  }
  FUZZ_CHECK(status == 0, "a run on inputs of the format did not end with status 0");
  FUZZ_CHECK(oracle::traceWarningOk(err, trace.dropped), "error stream of a complete run");
  const Expected expected(oracle::priorityOrder(rules.rules), true, trace.packets);
  checkFinalFile(results, expected, trace.packets);
}

// The options of a research run, from the header bytes.
struct Research {
  bool lengthOrder = false, exact = false, value = false;
  std::optional<int> labelBase;
  bool spelledOut = false, named = false, quiet = false;
  bool results = true, verify = false, reports = true, metrics = false, metricsCsv = false;
  int repeat = 0;  // 0: the default
  bool batch = false;
  int seed = 0;
  std::string rulesName = kRuleFileName;
  std::string traceName = kTraceFileName;

  Research(std::uint8_t a, std::uint8_t b, std::uint8_t c)
      : lengthOrder(a & 2),
        exact(a & 4),
        value(a & 8),
        spelledOut(((a >> 4) & 3) == 3),
        named(a & 64),
        quiet(a & 128),
        results(!(b & 1)),
        verify(b & 2),
        reports(!(b & 4)),
        metrics(b & 8),
        metricsCsv(b & 16),
        repeat((b >> 5) & 3),
        batch(b & 128),
        seed(c) {
    if (const int base = (a >> 4) & 3; base == 1 || base == 2) labelBase = base - 1;
    if (named) {
      rulesName = "rules.txt";
      traceName = "trace.txt";
    }
  }

  std::vector<std::string> words() const {
    std::vector<std::string> w = {"skipclass", "--seed", std::to_string(seed)};
    auto add = [&](bool on, std::vector<std::string> more) {
      if (on) w.insert(w.end(), more.begin(), more.end());
    };
    add(lengthOrder || spelledOut, {"--order", lengthOrder ? "length" : "file"});
    add(exact || spelledOut, {"--match", exact ? "exact" : "range"});
    add(value || spelledOut, {"--protocol", value ? "value" : "mask"});
    add(spelledOut, {"--engine", batch ? "batch" : "walk"});
    add(batch && !spelledOut, {"--engine", "batch"});
    add(labelBase.has_value(), {"--label-base", std::to_string(labelBase.value_or(0))});
    add(named, {"--rules", rulesName, "--trace", traceName});
    add(quiet, {"--quiet"});
    add(results, {"--results", "results.csv"});
    add(verify, {"--verify"});
    add(!reports, {"--no-reports"});
    add(metrics, {"--metrics", "metrics.json"});
    add(metricsCsv, {"--metrics-csv", "metrics.csv"});
    add(repeat != 0, {"--repeat", std::to_string(repeat)});
    return w;
  }
};

// The console's "MA per packet" values, in order; the packet numbers count from 0.
std::vector<std::string> consoleAccesses(const std::string& console) {
  static const std::string kMa = ": \tMA per packet : ";
  std::vector<std::string> out;
  for (const std::string& line : linesOf(console)) {
    const std::size_t at = line.find(kMa);
    if (at == std::string::npos) continue;
    FUZZ_CHECK(line == "Packet " + std::to_string(out.size()) + kMa + line.substr(at + kMa.size()),
               "a packet line of the console is not numbered 0..n-1 in order");
    out.push_back(line.substr(at + kMa.size()));
  }
  return out;
}

void checkResultsCsv(const std::string& csv, const Expected& e,
                     const oracle::TraceLinesVerdict& trace,
                     const std::optional<std::vector<std::string>>& accesses) {
  const std::vector<std::string> lines = linesOf(csv);
  FUZZ_CHECK(!csv.empty() && csv.back() == '\n', "the results do not end their last line");
  // The first four columns are the answer's; the lookup's own figures follow them.
  FUZZ_CHECK(!lines.empty() && (lines[0] == "packet,rule,label,accesses" ||
                                fuzzcheck::startsWith(lines[0], "packet,rule,label,accesses,")),
             "the results do not start with their header");
  const auto columns = std::count(lines[0].begin(), lines[0].end(), ',');
  FUZZ_CHECK(lines.size() == trace.packets.size() + 1, "the results have not one line a packet");
  for (std::size_t i = 0; i < trace.packets.size(); ++i) {
    const std::size_t want = e.answer[i];
    const std::string rule = want == kNoRule ? "-1" : std::to_string(e.order[want].filePosition);
    const std::string label = trace.labels.empty() ? "" : std::to_string(trace.labels[i]);
    const std::string start = std::to_string(i + 1) + "," + rule + "," + label + ",";
    const std::string& line = lines[i + 1];
    FUZZ_CHECK(fuzzcheck::startsWith(line, start),
               "a results line is not the packet's number, first matching rule and label");
    FUZZ_CHECK(std::count(line.begin(), line.end(), ',') == columns,
               "a results line has not the header's columns");
    const std::string rest = line.substr(start.size());
    const std::string access = rest.substr(0, rest.find(','));
    FUZZ_CHECK(plainNumber(access), "the accesses of a results line are not a number");
    if (accesses) {
      FUZZ_CHECK((*accesses)[i] == access, "results and console differ on a packet's accesses");
    }
  }
}

// The console lines of --verify, from the oracle: ClassBench's answer is the first rule of
// the file covering the packet, ranges and protocol masks.
void checkVerify(const std::string& console, const std::string_view ruleText, const Expected& e,
                 const oracle::TraceLinesVerdict& trace, bool maskRead) {
  const std::size_t n = trace.packets.size();
  auto has = [&](const std::string& line) { return console.find(line) != std::string::npos; };
  FUZZ_CHECK(
      has("verify: 0 disagreements with a linear scan over " + std::to_string(n) + " packets\n"),
      "no verify line of no disagreements over every packet");
  static const std::string kClassBench = "verify: ClassBench's first match";
  if (!maskRead) {
    FUZZ_CHECK(!has(kClassBench) && !has("verify: trace labels"),
               "a ClassBench comparison of rules that do not read with protocol masks");
    return;
  }
  const RuleList classbench = oracle::ruleLines(ruleText, ProtocolReading::Mask).rules;
  const oracle::EndPoints points(classbench);
  std::size_t agree = 0, first = 0, shadowed = 0, notMatching = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t cb = oracle::firstMatch(classbench, points, trace.packets[i], false);
    const std::size_t got = e.answer[i] == kNoRule ? kNoRule : e.order[e.answer[i]].filePosition;
    agree += cb == got;
    if (trace.labels.empty()) continue;
    const std::uint32_t label = trace.labels[i];
    if (label == cb) {
      ++first;
    } else if (oracle::covers(classbench[label], trace.packets[i])) {
      ++shadowed;
    } else {
      ++notMatching;
    }
  }
  FUZZ_CHECK(has(kClassBench + " (file order, ranges, protocol mask) on " + std::to_string(agree) +
                 " of " + std::to_string(n) + " packets\n"),
             "the ClassBench agreement differs from the oracle's");
  if (trace.labels.empty()) {
    FUZZ_CHECK(!has("verify: trace labels"), "label counts for a trace without labels");
    return;
  }
  FUZZ_CHECK(has("verify: trace labels: " + std::to_string(first) + " the first match, " +
                 std::to_string(shadowed) + " matching but after an earlier rule, " +
                 std::to_string(notMatching) + " not matching\n"),
             "the label counts differ from the oracle's");
}

void checkResearch(const Research& r, std::string_view input) {
  const std::size_t nul = input.find('\0');
  const std::string_view ruleText = input.substr(0, nul);
  const bool hasTrace = nul != std::string_view::npos;
  const std::string_view traceText = hasTrace ? input.substr(nul + 1) : std::string_view();

  const std::vector<std::string> words = r.words();
  std::vector<const char*> argv;
  for (const std::string& w : words) argv.push_back(w.c_str());
  CommandLine line;
  try {
    line = parseCommandLine(static_cast<int>(argv.size()), argv.data());
  } catch (const UsageError&) {
    FUZZ_CHECK(false, "the options of a research run were refused");
  }
  const RunConfig& config = line.config;

  MemoryFiles files;
  files.setInput(r.rulesName, std::string(ruleText));
  if (hasTrace) files.setInput(r.traceName, std::string(traceText));
  std::ostringstream console;
  std::ostringstream errors;
  FakeClock process(1, 1000), monotonic(1, 1'000'000'000), cycles(3, 1'000'000'000);
  const int status =
      runConfigured(config, files, console, errors, Clocks{process, monotonic, cycles});
  std::string err = errors.str();
  const std::string out = console.str();

  FUZZ_CHECK(status != kStatusDisagreement, "--verify found a disagreement with a linear scan");
  FUZZ_CHECK(status == 0 || status == 1, "exit status is neither 0 nor 1");
  FUZZ_CHECK(!showsNonFinite(out), "the console shows nan or inf");
  FUZZ_CHECK(out.empty() || fuzzcheck::startsWith(out, "Reading Rules ...\n"),
             "the console does not begin with the rule reading");
  for (const std::string& name : kReports) {
    const std::optional<std::string> report = files.output(name);
    FUZZ_CHECK(report.has_value() == r.reports, "a report written against --no-reports or missing");
    if (report) FUZZ_CHECK(!showsNonFinite(*report), "a report shows nan or inf");
  }
  // The warning that a build's timings are no figures, before anything else.
  static const std::string kBuildWarning = "skipclass: warning: this is a ";
  if (fuzzcheck::startsWith(err, kBuildWarning)) {
    FUZZ_CHECK(r.metrics || r.metricsCsv, "a warning on timings of a run without metrics");
    err.erase(0, err.find('\n') + 1);
  }
  const std::optional<std::string> csv = files.output("results.csv");
  FUZZ_CHECK(csv.has_value() == r.results, "the results written unasked or missing");

  const ProtocolReading reading = r.value ? ProtocolReading::Value : ProtocolReading::Mask;
  const oracle::RuleLinesVerdict rules = oracle::ruleLines(ruleText, reading);
  // A rule file read whole warns once of protocol values with bits where their mask is 0,
  // then once of addresses with bits below their prefix length.
  if (rules.ok && rules.maskedBits > 0) {
    const std::string warning =
        r.rulesName + ": warning: " + std::to_string(rules.maskedBits) +
        (rules.maskedBits == 1 ? " value-and-mask token has" : " value-and-mask tokens have");
    FUZZ_CHECK(fuzzcheck::startsWith(err, warning), "no warning of the masked protocol values");
    err.erase(0, err.find('\n') + 1);
  }
  if (rules.ok && rules.hostBits > 0) {
    const std::string warning = r.rulesName + ": warning: " + std::to_string(rules.hostBits) +
                                (rules.hostBits == 1 ? " address token has" : " address tokens have");
    FUZZ_CHECK(fuzzcheck::startsWith(err, warning), "no warning of the addresses with host bits");
    err.erase(0, err.find('\n') + 1);
  }
  // A rule file with no rule is no fault, but the run says so before anything else.
  if (rules.ok && rules.rules.empty()) {
    const std::string warning =
        r.rulesName + ": warning: no rules were read; every packet is unmatched\n";
    FUZZ_CHECK(fuzzcheck::startsWith(err, warning), "no warning that no rules were read");
    err.erase(0, warning.size());
  }
  if (!rules.ok) {
    FUZZ_CHECK(status == 1, "a refused rule file did not end the run with status 1");
    FUZZ_CHECK(fuzzcheck::startsWith(
                   err, r.rulesName + ": line " + std::to_string(rules.faultLine) + ": "),
               "no message naming the rule file's first bad line");
    FUZZ_CHECK(!csv || csv->empty(), "results written for a refused rule file");
    return;
  }
  if (!hasTrace) {
    FUZZ_CHECK(status == 1, "a missing trace did not end the run with status 1");
    FUZZ_CHECK(err == r.traceName + ": can not open this input file: No such file or directory\n",
               "a missing trace gave another message");
    FUZZ_CHECK(!csv || csv->empty(), "results written without a trace");
    return;
  }
  const oracle::TraceLinesVerdict trace =
      oracle::traceLines(traceText, r.labelBase, rules.rules.size());
  if (!trace.ok) {
    FUZZ_CHECK(status == 1, "a refused trace did not end the run with status 1");
    FUZZ_CHECK(fuzzcheck::startsWith(
                   err, r.traceName + ": line " + std::to_string(trace.faultLine) + ": "),
               "no message naming the trace's first bad line");
    FUZZ_CHECK(!csv || csv->empty(), "results written for a refused trace");
    return;
  }
  FUZZ_CHECK(status == 0, "a run on inputs of the format did not end with status 0");
  // Values above what their field holds (ports above 65535, protocols above 255): counted.
  std::size_t aboveField = 0;
  for (const packetHeaderbystamp& p : trace.packets) {
    aboveField += (p.srcPort > 65535) + (p.dstPort > 65535) + (p.protocol > 255);
  }
  if (aboveField > 0) {
    const std::string warning =
        r.traceName + ": warning: " + std::to_string(aboveField) +
        (aboveField == 1 ? " packet value is above what its field holds"
                         : " packet values are above what their field holds");
    FUZZ_CHECK(fuzzcheck::startsWith(err, warning), "no warning of the values above their field");
    err.erase(0, err.find('\n') + 1);
  }
  // --label-base on a trace without labels does nothing, and the run says so.
  if (r.labelBase && trace.columns == 5 && !trace.packets.empty()) {
    const std::string warning =
        r.traceName + ": warning: the trace has no labels; --label-base has no effect\n";
    FUZZ_CHECK(fuzzcheck::startsWith(err, warning), "no warning that --label-base does nothing");
    err.erase(0, warning.size());
  }
  // A trace with no packet gives a run with no figures, and the run says so.
  if (trace.packets.empty()) {
    const std::string warning =
        r.traceName + ": warning: no packets were read; the run has no figures\n";
    FUZZ_CHECK(fuzzcheck::startsWith(err, warning), "no warning that no packets were read");
    err.erase(0, warning.size());
  }

  // --verify compares with ClassBench's reading: with protocol values it reads the rules
  // again with masks, and says so when they do not read.
  const bool maskRead = !r.value || oracle::ruleLines(ruleText, ProtocolReading::Mask).ok;
  if (r.verify && !maskRead) {
    FUZZ_CHECK(fuzzcheck::startsWith(err, "verify: no ClassBench comparison") &&
                   err.find('\n') == err.size() - 1,
               "no single line saying why there is no ClassBench comparison");
  } else {
    FUZZ_CHECK(err.empty(), "the error stream of a complete run is not empty");
  }

  const Expected expected(r.lengthOrder ? oracle::priorityOrder(rules.rules) : rules.rules, r.exact,
                          trace.packets);
  std::optional<std::vector<std::string>> accesses;
  if (!r.quiet) {
    accesses = consoleAccesses(out);
    FUZZ_CHECK(accesses->size() == trace.packets.size(),
               "the console has not one MA per packet line a packet");
  } else {
    FUZZ_CHECK(out.find("MA per packet") == std::string::npos, "per-packet lines under --quiet");
  }
  if (csv) {
    FUZZ_CHECK(!showsNonFinite(*csv), "the results show nan or inf");
    checkResultsCsv(*csv, expected, trace, accesses);
  }
  if (r.reports) checkFinalFile(*files.output("finallmaching.txt"), expected, trace.packets);
  if (r.verify) checkVerify(out, ruleText, expected, trace, maskRead);
  if (r.metrics) {
    const std::optional<std::string> json = files.output("metrics.json");
    FUZZ_CHECK(json.has_value() && !json->empty(), "no metrics document");
    FUZZ_CHECK(!showsNonFinite(*json), "the metrics document shows nan or inf");
  }
  if (r.metricsCsv) {
    // A run without rules or without packets has no figures, and adds no row.
    const std::optional<std::string> row = files.appended("metrics.csv");
    if (rules.rules.empty() || trace.packets.empty()) {
      FUZZ_CHECK(!row.has_value() || row->empty(), "a row added for a run without figures");
    } else {
      FUZZ_CHECK(row.has_value() && linesOf(*row).size() == 2,
                 "the metrics CSV is not its header and one row");
      FUZZ_CHECK(!showsNonFinite(*row), "the metrics CSV shows nan or inf");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || (data[0] & 1) == 0) {
    checkExperiment(
        std::string_view(reinterpret_cast<const char*>(data), size).substr(size > 0 ? 1 : 0));
    return 0;
  }
  auto byte = [&](std::size_t i) { return i < size ? data[i] : std::uint8_t{0}; };
  const Research research(byte(0), byte(1), byte(2));
  const std::size_t header = size < 3 ? size : 3;
  checkResearch(research,
                std::string_view(reinterpret_cast<const char*>(data) + header, size - header));
  return 0;
}
