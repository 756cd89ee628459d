/*
 * Turns generated rule and trace text into parsed, sorted data, then feeds rule positions one by
 * one into an index the caller owns.
 */
#include "bench_data.h"

#include <sstream>
#include <string>

#include "input/rule_reader.h"
#include "input/trace_reader.h"
#include "rules/field.h"
#include "rules/priority.h"
#include "workload.h"

using namespace skipclass;

namespace bench {

Workload makeWorkload(std::size_t rules, std::size_t packets) {
  workload::Texts texts = workload::generate(rules, packets, kSeed);
  Workload w;
  std::istringstream ruleFile(texts.rules);
  w.rules = readRules(ruleFile, "MyFilters.txt", RuleFormat{});
  // Must precede indexing: buildIndex hands insertRule positions in this list, so position 0 has
  // to be the first in priority.
  sortRules(w.rules);
  std::istringstream traceFile(texts.trace);
  w.packets = readTrace(traceFile);
  // The streams parsed their own copies, so the texts can be moved out.
  w.ruleText = std::move(texts.rules);
  w.traceText = std::move(texts.trace);
  return w;
}

void buildIndex(Skip_List& index, std::size_t ruleCount, const TextWriter& writer,
                std::ostream& console) {
  for (std::size_t i = 0; i < ruleCount; ++i) {
    for (Field f : kFields) {
      for (const Skip_Node* node : index.insertRule(f, i)) {
        // A null entry means that end point created no node, so nothing is reported.
        if (node != nullptr) writer.nodeCreated(console, f, node->level);
      }
    }
  }
}

}  // namespace bench
