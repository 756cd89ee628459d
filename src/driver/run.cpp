#include "driver/run.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <new>
#include <streambuf>

#include "driver/packet_classifier.h"
#include "engine/batch_search.h"
#include "engine/linear_scan.h"
#include "engine/walk.h"
#include "input/input_error.h"
#include "input/rule_reader.h"
#include "input/trace_reader.h"
#include "platform/memory_budget.h"
#include "rules/priority.h"

namespace skipclass {

namespace {

constexpr std::size_t kShownDisagreements = 10;

// Closes an output stream and tells whether everything written to it reached the file.
bool closeOk(std::ostream& out) {
  out.flush();
  if (auto* file = dynamic_cast<std::ofstream*>(&out)) file->close();
  return !out.fail();
}

// A stream that takes every byte and keeps none: the place of an output that is off.
class DiscardBuffer final : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

class DiscardStream final : public std::ostream {
 public:
  DiscardStream() : std::ostream(nullptr) { rdbuf(&buffer_); }

 private:
  DiscardBuffer buffer_;
};

std::size_t positionsFor(const RunConfig& config, const RuleList& rules) {
  return config.fixedWidth ? static_cast<std::size_t>(MaxRules)
                           : std::max<std::size_t>(rules.size(), 1);
}

std::string ruleText(std::uint32_t rule) { return rule == kNoRule ? "none" : std::to_string(rule); }

}  // namespace

Run::Run(const RunConfig& config, FileStore& files, std::ostream& console, std::ostream& errors,
         const Clocks& clocks, const EngineMaker& makeEngine)
    : config_(config),
      files_(files),
      console_(console),
      errors_(errors),
      clocks_(clocks),
      makeEngine_(makeEngine),
      writer_(config.flushEveryLine),
      draws_(config.seed) {}

int Run::execute() {
  openOutputs();
  loadRules();
  buildIndex();
  readTrace();
  classifyPackets();
  if (config_.verify) verify();
  writeReports();
  writeMetrics();
  closeOutputs();
  // The console is part of the run: with it incomplete nothing is put in place and no row
  // is added (runConfigured reports it).
  if (!console_.flush()) return kStatusBadInput;
  const std::string failed = files_.commitOutputs();
  if (!failed.empty()) throw InputError(failed);
  appendMetricsRow();
  return verified_.disagreements == 0 ? kStatusOk : kStatusDisagreement;
}

std::string Run::openFailure(const std::string& file) const {
  if (!config_.openFailureNamesFile) return std::string(kOpenFailure);
  return file + ": can not open this input file\n";
}

PacketKeys Run::keysOf(std::size_t i) const {
  const packetHeaderbystamp& p = packets_[i];
  return {p.srcIp, p.dstIp, p.srcPort, p.dstPort, p.protocol};
}

void Run::openOutputs() {
  for (int r = 0; r < kOutputCount; ++r) {
    const bool on = r == kResults ? config_.results.has_value() : config_.reports;
    if (!on) {
      outputs_[r] = std::make_unique<DiscardStream>();
      continue;
    }
    const std::string name = r == kResults ? *config_.results : kReportNames[r];
    outputs_[r] = files_.openOutput(name);
    if (!outputs_[r]) {
      throw InputError(files_.openFailure(name, r == kResults ? "output" : "report"));
    }
  }
  if (config_.metricsCsv) {
    // A file of another header holds other figures: refused before any work is done.
    const std::optional<std::string> present = files_.readOutput(*config_.metricsCsv);
    if (!present) throw InputError(*config_.metricsCsv + ": can not read this metrics file\n");
    if (!present->empty() &&
        present->compare(0, metricsCsvHeader().size(), metricsCsvHeader()) != 0) {
      throw InputError(*config_.metricsCsv +
                       ": the first line is not the metrics header; append to a file of this "
                       "program's metrics only\n");
    }
  }
  if ((config_.metrics || config_.metricsCsv) && !buildInfo().timingsAreFigures) {
    errors_ << "skipclass: warning: this is a " << buildInfo().buildType
            << " build; its timings are not figures\n";
  }
  writer_.start(console_);
}

void Run::progress(const std::string& step) {
  if (config_.progress) writer_.progress(errors_, step);
}

void Run::loadRules() {
  progress("reading the rules");
  std::unique_ptr<std::istream> ruleFile = files_.openInput(config_.rulesFile);
  if (!ruleFile) throw InputError(openFailure(config_.rulesFile));
  rules_ = readRules(*ruleFile, config_.rulesFile, config_.ruleFormat, &errors_);
  writer_.rulesRead(console_);
  if (config_.order == RuleOrder::Length) sortRules(rules_);
}

void Run::buildIndex() {
  const std::size_t positions = positionsFor(config_, rules_);
  if (!config_.fixedWidth) {
    const std::uint64_t need = indexBytesEstimate(rules_, positions);
    const std::uint64_t budget = availableMemory();
    if (need > budget) {
      throw InputError(config_.rulesFile + ": the index of these " + std::to_string(rules_.size()) +
                       " rules needs about " + std::to_string(need) + " bytes, more than the " +
                       std::to_string(budget) + " bytes this process may use\n");
    }
  }
  progress("building the index of " + std::to_string(rules_.size()) + " rules");
  skipList_.emplace(rules_, draws_, positions, config_.setFill);
  Skip_List& index = *skipList_;
  const bool perRecord = config_.timing == Timing::PerRecord;
  Clock& clock = perRecord ? clocks_.process : clocks_.monotonic;
  // Research runs write the created nodes after building, outside every timed window.
  std::vector<std::pair<Field, int>> created;
  // The building as a whole is timed in research runs only: the experiment reads its clock
  // around each field's insertions and nowhere else.
  const std::int64_t buildStart = perRecord ? 0 : clock.now();
  for (std::size_t i = 0; i < rules_.size(); ++i) {
    std::array<double, kFieldCount> fieldTime{};
    for (Field f : kFields) {
      const std::int64_t start = clock.now();
      for (const Skip_Node* node : index.insertRule(f, i)) {
        if (node == nullptr) continue;
        if (perRecord) {
          writer_.nodeCreated(console_, f, node->level);
        } else {
          created.emplace_back(f, node->level);
        }
      }
      const std::int64_t stop = clock.now();
      fieldTime[fieldPos(f)] = clock.elapsedMs(start, stop);
    }
    totalBuildTime_ += largestOf(fieldTime);
  }
  if (config_.setFill == SetFill::AfterInsertion) {
    // The sets are part of building: their sweep counts in the total building time.
    const std::int64_t start = clock.now();
    index.fillRuleSets();
    totalBuildTime_ += clock.elapsedMs(start, clock.now());
  }
  if (!perRecord) {
    figures_.buildNs =
        static_cast<std::int64_t>(std::llround(clock.elapsedMs(buildStart, clock.now()) * 1e6));
  }
  if (config_.consoleDetail) {
    for (const auto& [f, level] : created) writer_.nodeCreated(console_, f, level);
  }
  writer_.buildEnd(index.totalMemory(), console_, out(kMem));
}

void Run::readTrace() {
  progress("reading the trace");
  std::unique_ptr<std::istream> traceFile = files_.openInput(config_.traceFile);
  if (!traceFile) throw InputError(openFailure(config_.traceFile));
  std::size_t maxPackets = static_cast<std::size_t>(-1);
  if (config_.traceForm == TraceForm::Lines) {
    maxPackets = static_cast<std::size_t>(std::min<std::uint64_t>(
        availableMemory() / (sizeof(packetHeaderbystamp) + 16), maxPackets));
  }
  TraceData trace = readTraceFile(*traceFile, errors_, config_.traceFile, config_.traceForm,
                                  files_.inputSize(config_.traceFile), maxPackets,
                                  TraceLabels{config_.labelBase, rules_.size()});
  packets_ = std::move(trace.packets);
  labels_ = std::move(trace.labels);
}

void Run::classifyPackets() {
  if (config_.timing == Timing::Passes) {
    classifyInPasses();
    return;
  }
  PacketClassifier classifier(*skipList_, config_.match, clocks_.process, writer_, &out(kFinal));
  for (std::size_t i = 0; i < packets_.size(); ++i) {
    const PacketMeasure measure = classifier.classify(i + 1, keysOf(i));
    const std::int32_t counter = statistics_.packetCounter;
    writer_.packetLine(console_, counter, statistics_.updateStatistics(measure));
  }
  writeFailed_[kFinal] = !closeOk(out(kFinal));
}

void Run::classifyInPasses() {
  Skip_List& index = *skipList_;
  const std::size_t n = packets_.size();
  // The timed passes store the answers and nothing else; the first pass's are kept.
  answers_.assign(n, kNoRule);
  std::vector<std::uint32_t> scratch(n, kNoRule);
  // The engine (the batch engine lays down its image) and the packets' keys side by side,
  // made before the clock runs.
  if (config_.engine == EngineKind::Batch) {
    const std::uint64_t need = BatchImage::bytesEstimate(index) + n * sizeof(PacketKeys);
    if (need > availableMemory()) {
      throw InputError(config_.rulesFile + ": the batch engine's copy of this index needs about " +
                       std::to_string(need) + " bytes more, beyond what this process may use; " +
                       "--engine walk needs none\n");
    }
  }
  const std::unique_ptr<Engine> engine = makeEngine_(config_.engine, index, rules_, config_.match);
  std::vector<PacketKeys> keys;
  keys.reserve(n);
  for (std::size_t i = 0; i < n; ++i) keys.push_back(keysOf(i));
  for (int pass = 0; pass < config_.repeat; ++pass) {
    progress("classifying, pass " + std::to_string(pass + 1) + " of " +
             std::to_string(config_.repeat + 1));
    std::vector<RuleNumber>& answers = pass == 0 ? answers_ : scratch;
    const std::int64_t start = clocks_.monotonic.now();
    engine->classify(keys, answers);
    const std::int64_t stop = clocks_.monotonic.now();
    figures_.passNsPerPacket.push_back(
        n == 0 ? 0.0 : clocks_.monotonic.elapsedMs(start, stop) * 1e6 / static_cast<double>(n));
  }

  // One more pass, one packet at a time, timed search by search: the latencies, the
  // report times and the memory accesses.
  progress("classifying, pass " + std::to_string(config_.repeat + 1) + " of " +
           std::to_string(config_.repeat + 1) + " (one packet at a time)");
  PacketClassifier classifier(index, config_.match, clocks_.cycles, writer_, nullptr);
  if (auto* cycles = dynamic_cast<CycleClock*>(&clocks_.cycles)) {
    figures_.clockOverheadNs = cycles->overheadNs();
    figures_.clockName = cycles->usesTimeStampCounter() ? "time-stamp counter" : "monotonic";
  }
  accesses_.assign(n, 0);
  std::vector<std::uint8_t> found(n, 0);
  figures_.packetNs.assign(n, 0);
  for (auto& v : figures_.fieldNs) v.assign(n, 0);
  auto ns = [](double ms) { return static_cast<std::uint32_t>(std::min(ms * 1e6, 4e9)); };
  for (std::size_t i = 0; i < n; ++i) {
    std::int64_t ticks = 0;
    const PacketMeasure m = classifier.measure(keysOf(i), ticks);
    accesses_[i] = static_cast<std::uint32_t>(statistics_.updateStatistics(m));
    for (std::size_t f = 0; f < kFieldCount; ++f) {
      found[i] |= static_cast<std::uint8_t>(m.found[f] ? 1U << f : 0U);
      figures_.fieldNs[f][i] = ns(m.fieldTime[f]);
    }
    figures_.packetNs[i] = ns(clocks_.cycles.elapsedMs(0, ticks));
    if (m.rule == RuleBits::npos) {
      ++figures_.unmatched;
    } else {
      ++figures_.matched;
    }
  }

  // Everything measured; now the records, the console lines and the results.
  progress("writing");
  std::ostream& finalFile = out(kFinal);
  for (std::size_t i = 0; i < n && config_.reports; ++i) {
    for (Field f : kFields) {
      if ((found[i] >> fieldPos(f)) & 1U) writer_.separator(finalFile, f);
    }
    if (answers_[i] == kNoRule) {
      writer_.notMatched(finalFile, i + 1);
    } else {
      writer_.matched(finalFile, i + 1, answers_[i]);
    }
  }
  writeFailed_[kFinal] = !closeOk(finalFile);
  if (config_.consoleDetail) {
    for (std::size_t i = 0; i < n; ++i) {
      writer_.packetLine(console_, static_cast<std::int32_t>(i), accesses_[i]);
    }
  }
  if (config_.results) {
    std::ostream& results = out(kResults);
    writer_.resultsHeader(results);
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t position = filePositionOf(rules_, answers_[i]);
      const std::int64_t rule = position == kNoRule ? -1 : static_cast<std::int64_t>(position);
      const std::int64_t label = labels_.empty() ? -1 : static_cast<std::int64_t>(labels_[i]);
      writer_.resultRow(results, i + 1, rule, label, accesses_[i]);
    }
  }
}

void Run::verify() {
  progress("checking every answer against a linear scan");
  const std::size_t n = packets_.size();
  verified_.packets = n;
  const LinearScan scan(rules_, config_.match);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t want = ruleNumber(scan.firstMatch(keysOf(i)));
    if (want == answers_[i]) continue;
    if (++verified_.disagreements <= kShownDisagreements) {
      const PacketKeys k = keysOf(i);
      errors_ << "verify: packet " << i + 1 << ": the index gives rule "
              << ruleText(filePositionOf(rules_, answers_[i])) << ", a linear scan rule "
              << ruleText(filePositionOf(rules_, want)) << " (values " << k[0] << ' ' << k[1] << ' '
              << k[2] << ' ' << k[3] << ' ' << k[4] << ")\n";
    }
  }

  // ClassBench's answer: the first rule of the file covering the packet, ranges and the
  // protocol mask, whatever this run's semantics.
  RuleList fileOrder;
  if (config_.ruleFormat.protocol == ProtocolReading::Mask) {
    fileOrder = rules_;
  } else {
    std::unique_ptr<std::istream> again = files_.openInput(config_.rulesFile);
    RuleFormat mask = config_.ruleFormat;
    mask.protocol = ProtocolReading::Mask;
    try {
      if (again) fileOrder = readRules(*again, config_.rulesFile, mask);
    } catch (const InputError& e) {
      errors_ << "verify: no ClassBench comparison, the rules do not read with protocol masks: "
              << e.what();
      return;
    }
  }
  std::sort(fileOrder.begin(), fileOrder.end(),
            [](const Rule& a, const Rule& b) { return a.filePosition < b.filePosition; });
  const LinearScan classbench(fileOrder, MatchMode::Range);
  std::uint64_t agree = 0;
  verified_.labelled = !labels_.empty();
  for (std::size_t i = 0; i < n; ++i) {
    const PacketKeys keys = keysOf(i);
    const std::uint32_t firstRule = ruleNumber(classbench.firstMatch(keys));
    agree += firstRule == filePositionOf(rules_, answers_[i]);
    if (!verified_.labelled) continue;
    const std::uint32_t label = labels_[i];
    if (label == firstRule) {
      ++verified_.labelFirstMatch;
    } else if (classbench.matches(label, keys)) {
      ++verified_.labelShadowed;
    } else {
      ++verified_.labelNotMatching;
    }
  }
  verified_.classbenchAgree = agree;
}

void Run::writeReports() {
  progress("");
  const Skip_List& index = *skipList_;
  ReportValues values;
  values.nodeCount = index.nodeCount();
  for (Field f : kFields) values.memory[fieldPos(f)] = index.mem(f);
  values.totalMemory = index.totalMemory();
  values.totalBuildTime = totalBuildTime_;
  const double divisor = config_.averageOverCapacity
                             ? static_cast<double>(MaxRules)
                             : static_cast<double>(std::max<std::size_t>(rules_.size(), 1));
  values.averageBuildTime = totalBuildTime_ / divisor;
  values.packetCount = packets_.size();
  values.statistics = &statistics_;
  writer_.reports(values, console_, out(kMem), out(kSearch), out(kTime));
  if (config_.verify) writer_.verifySummary(console_, verified_);
}

RunMetrics Run::gatherMetrics() const {
  const Skip_List& index = *skipList_;
  const BuildInfo build = buildInfo();
  RunMetrics m;
  m.version = build.version;
  m.commit = build.commit;
  m.buildType = build.buildType;
  m.cpu = cpuName();
  m.date = utcNow();
  m.rulesFile = config_.rulesFile;
  m.traceFile = config_.traceFile;
  m.rules = rules_.size();
  m.packets = packets_.size();
  m.order = config_.order == RuleOrder::File ? "file" : "length";
  m.match = config_.match == MatchMode::Range ? "range" : "exact";
  m.protocol = config_.ruleFormat.protocol == ProtocolReading::Mask ? "mask" : "value";
  m.engine = config_.engine == EngineKind::Batch ? "batch" : "walk";
  m.seed = config_.seed;
  m.options = {{"rules", config_.rulesFile},
               {"trace", config_.traceFile},
               {"out", config_.outDir},
               {"results", config_.results.value_or("")},
               {"metrics", config_.metrics.value_or("")},
               {"metrics_csv", config_.metricsCsv.value_or("")},
               {"order", m.order},
               {"match", m.match},
               {"protocol", m.protocol},
               {"engine", m.engine},
               {"seed", std::to_string(config_.seed)},
               {"repeat", std::to_string(config_.repeat)},
               {"label_base", config_.labelBase ? std::to_string(*config_.labelBase) : "auto"},
               {"verify", config_.verify ? "true" : "false"},
               {"quiet", config_.consoleDetail ? "false" : "true"},
               {"no_reports", config_.reports ? "false" : "true"}};
  m.nodes = static_cast<std::uint64_t>(index.nodeCount());
  m.bytesCharged = static_cast<std::uint64_t>(index.nodeCount()) * Skip_List::kNodeBytes;
  for (Field f : kFields) {
    const FieldSkipList& list = index.list(f);
    m.fields[fieldPos(f)] = {list.size(), list.startLevel(), list.bytes()};
    m.indexBytes += list.bytes();
  }
  m.buildNs = figures_.buildNs;
  m.passNsPerPacket = figures_.passNsPerPacket;
  m.clockOverheadNs = figures_.clockOverheadNs;
  m.clockName = figures_.clockName;
  m.packetLatency = distributionOf(figures_.packetNs);
  for (std::size_t f = 0; f < kFieldCount; ++f)
    m.fieldLatency[f] = distributionOf(figures_.fieldNs[f]);
  std::map<std::uint32_t, std::uint64_t> accessCounts;
  for (std::uint32_t a : accesses_) {
    ++accessCounts[a];
    m.accessSum += a;
  }
  for (const auto& [a, count] : accessCounts) m.accessHistogram.emplace_back(a, count);
  if (!accessCounts.empty()) {
    m.accessMin = accessCounts.begin()->first;
    m.accessMax = accessCounts.rbegin()->first;
    m.accessAvg = static_cast<double>(m.accessSum) / static_cast<double>(accesses_.size());
  }
  m.matched = figures_.matched;
  m.unmatched = figures_.unmatched;
  if (config_.verify) m.verify = verified_;
  return m;
}

void Run::writeMetrics() {
  if (!config_.metrics) return;
  std::unique_ptr<std::ostream> out = files_.openOutput(*config_.metrics);
  if (!out) throw InputError(files_.openFailure(*config_.metrics, "output"));
  if (!metrics_) metrics_ = gatherMetrics();
  *out << metricsJson(*metrics_);
  if (!closeOk(*out)) throw InputError(files_.writeFailure(*config_.metrics, "output"));
}

void Run::appendMetricsRow() {
  if (!config_.metricsCsv) return;
  if (!metrics_) metrics_ = gatherMetrics();
  // The header is checked again as the row is written: the file may have changed, or
  // another run may have begun it, since the run started.
  switch (files_.appendRow(*config_.metricsCsv, metricsCsvHeader(), metricsCsvRow(*metrics_))) {
    case FileStore::RowAppend::kAdded:
      return;
    case FileStore::RowAppend::kOtherHeader:
      throw InputError(*config_.metricsCsv +
                       ": the first line is no longer the metrics header; the row of this run "
                       "was not added\n");
    case FileStore::RowAppend::kFailed:
      break;
  }
  throw InputError(*config_.metricsCsv + ": write failed; the row of this run was not added\n");
}

void Run::closeOutputs() {
  std::string failed;
  for (Output r : {kMem, kTime, kSearch, kFinal, kResults}) {
    if (r != kFinal) writeFailed_[r] = !closeOk(out(r));
    if (!writeFailed_[r]) continue;
    const std::string name = r == kResults ? *config_.results : kReportNames[r];
    failed += files_.writeFailure(name, r == kResults ? "output" : "report");
  }
  if (!failed.empty()) throw InputError(failed);
}

int runConfigured(const RunConfig& config, FileStore& files, std::ostream& console,
                  std::ostream& errors, const Clocks& clocks, const EngineMaker& makeEngine) {
  int status = kStatusOk;
  try {
    Run run(config, files, console, errors, clocks, makeEngine);
    status = run.execute();
  } catch (const InputError& e) {
    console.flush();
    errors << e.what();
    status = kStatusBadInput;
  } catch (const std::bad_alloc&) {
    // The estimates before building and reading should keep a run from here.
    console.flush();
    errors << "skipclass: out of memory; the inputs need more than this process may use\n";
    status = kStatusBadInput;
  } catch (const std::exception& e) {
    // A fault of the program or of the system below it: a message and status 1, after the
    // run's temporary files were removed, instead of an abort that leaves them.
    console.flush();
    errors << "skipclass: the run stopped: " << e.what() << "\n";
    status = kStatusBadInput;
  }
  // A console that could not take every byte (a full disk, a closed pipe) is a failed
  // write like any report's.
  if (!console.flush()) {
    errors << "standard output: write failed; the console output is incomplete\n";
    status = kStatusBadInput;
  }
  errors.flush();
  return status;
}

int runExperiment(FileStore& files, std::ostream& console, std::ostream& errors, Clock& clock) {
  static const RunConfig experiment{};
  return runConfigured(experiment, files, console, errors, Clocks{clock, clock, clock});
}

}  // namespace skipclass
