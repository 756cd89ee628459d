#include "bench_data.h"

#include <sstream>
#include <string>

#include "driver/trace_reader.h"
#include "index/field.h"
#include "rules/rule_reader.h"
#include "workload.h"

using namespace skipclass;

namespace bench {

Workload makeWorkload(std::size_t rules, std::size_t packets) {
  workload::Texts texts = workload::generate(rules, packets, kSeed);
  Workload w;
  NullStream quiet;
  std::istringstream ruleFile(texts.rules);
  loadRules(ruleFile, quiet, w.srcRules, w.dstRules);
  std::istringstream traceFile(texts.trace);
  w.packets = readTrace(traceFile, quiet);
  w.ruleText = std::move(texts.rules);
  w.traceText = std::move(texts.trace);
  return w;
}

void buildIndex(Skip_List& index, std::size_t ruleCount) {
  for (std::size_t i = 0; i < ruleCount; ++i) {
    for (Field f : kFields) index.insertRule(f, i);
  }
  index.resetAccessCount();
}

}  // namespace bench
