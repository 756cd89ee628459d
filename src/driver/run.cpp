#include "driver/run.h"

#include <fstream>

#include "classify/classifier.h"
#include "driver/trace_reader.h"
#include "rules/input_error.h"
#include "rules/priority.h"
#include "rules/rule_reader.h"

namespace skipclass {

namespace {

constexpr std::array<const char*, 4> kReportNames = {"timeFile.txt", "searchFile.txt",
                                                     "finallmaching.txt", "memorry.txt"};

// Closes a report stream and tells whether everything written to it reached the file.
bool closeOk(std::ostream& out) {
  out.flush();
  if (auto* file = dynamic_cast<std::ofstream*>(&out)) file->close();
  return !out.fail();
}

}  // namespace

Run::Run(FileStore& files, std::ostream& console, std::ostream& errors, Clock& clock)
    : files_(files),
      console_(console),
      errors_(errors),
      clock_(clock),
      skipList_(rules_, draws_, MaxRules) {}

void Run::execute() {
  openReports();
  loadRules();
  buildIndex();
  readTrace();
  classifyPackets();
  writeReports();
  closeReports();
}

void Run::openReports() {
  for (int r = 0; r < kReportCount; ++r) {
    reports_[r] = files_.openOutput(kReportNames[r]);
    if (!reports_[r]) {
      throw InputError(std::string(kReportNames[r]) +
                       ": can not open this report file for writing\n");
    }
  }
  writer_.start(console_);
}

void Run::loadRules() {
  std::unique_ptr<std::istream> ruleFile = files_.openInput(kRuleFileName);
  if (!ruleFile) throw InputError(std::string(kOpenFailure));
  rules_ = readRules(*ruleFile, kRuleFileName, RuleFormat{});
  writer_.rulesRead(console_);
  sortRules(rules_);
}

void Run::buildIndex() {
  for (std::size_t i = 0; i < rules_.size(); ++i) {
    std::array<double, kFieldCount> fieldTime{};
    for (Field f : kFields) {
      const std::int64_t start = clock_.now();
      for (const Skip_Node* node : skipList_.insertRule(f, i)) {
        if (node != nullptr) writer_.nodeCreated(console_, f, node->level);
      }
      const std::int64_t stop = clock_.now();
      fieldTime[fieldPos(f)] = clock_.elapsedMs(start, stop);
    }
    totalBuildTime_ += largestOf(fieldTime);
  }
  skipList_.resetAccessCount();  // the insertions' searches count moves too
  writer_.buildEnd(skipList_.totalMemory(), console_, report(kMem));
}

void Run::readTrace() {
  std::unique_ptr<std::istream> traceFile = files_.openInput(kTraceFileName);
  if (!traceFile) throw InputError(std::string(kOpenFailure));
  packets_ =
      skipclass::readTrace(*traceFile, errors_, kTraceFileName, files_.inputSize(kTraceFileName));
}

void Run::classifyPackets() {
  PacketClassifier classifier(skipList_, MatchMode::Exact, clock_, writer_, &report(kFinal));
  skipList_.resetAccessCount();
  for (std::size_t i = 0; i < packets_.size(); ++i) {
    const packetHeaderbystamp& p = packets_[i];
    const PacketMeasure measure =
        classifier.classify(i + 1, {p.srcIp, p.dstIp, p.srcPort, p.dstPort, p.protocol});
    const std::int32_t counter = statistics_.packetCounter;
    writer_.packetLine(console_, counter, statistics_.updateStatistics(measure));
  }
  writeFailed_[kFinal] = !closeOk(report(kFinal));
}

void Run::writeReports() {
  ReportValues values;
  values.nodeCount = skipList_.nodeCount();
  for (Field f : kFields) values.memory[fieldPos(f)] = skipList_.mem(f);
  values.totalMemory = skipList_.totalMemory();
  values.totalBuildTime = totalBuildTime_;
  values.averageBuildTime = totalBuildTime_ / static_cast<double>(MaxRules);
  values.packetCount = packets_.size();
  values.statistics = &statistics_;
  writer_.reports(values, console_, report(kMem), report(kSearch), report(kTime));
}

void Run::closeReports() {
  std::string failed;
  for (Report r : {kMem, kTime, kSearch, kFinal}) {
    if (r != kFinal) writeFailed_[r] = !closeOk(report(r));
    if (writeFailed_[r])
      failed += std::string(kReportNames[r]) + ": write failed; this report is incomplete\n";
  }
  if (!failed.empty()) throw InputError(failed);
}

int runExperiment(FileStore& files, std::ostream& console, std::ostream& errors, Clock& clock) {
  int status = 0;
  try {
    Run run(files, console, errors, clock);
    run.execute();
  } catch (const InputError& e) {
    console.flush();
    errors << e.what();
    status = 1;
  }
  // A console that could not take every byte (a full disk, a closed pipe) is a failed
  // write like any report's.
  if (!console.flush()) {
    errors << "standard output: write failed; the console output is incomplete\n";
    status = 1;
  }
  errors.flush();
  return status;
}

}  // namespace skipclass
