/*
 * Generates rule and trace text, parses both into a workload with the rules sorted, and drives an
 * index build that prints created nodes.
 */
#include "bench_data.h"

#include <sstream>
#include <string>

#include "input/rule_reader.h"
#include "input/trace_reader.h"
#include "rules/field.h"
#include "rules/priority.h"
#include "workload.h"
#include "support/shortcuts.h"

using namespace skipclass;

namespace bench {

Workload makeWorkload(std::size_t rules, std::size_t packets) {
  workload::Texts texts = workload::generate(rules, packets, kSeed);
  Workload w;
  std::istringstream ruleFile(texts.rules);
  w.rules = readRules(ruleFile, "MyFilters.txt", RuleFormat{});
  sortRules(w.rules);
  std::istringstream traceFile(texts.trace);
  w.packets = readTrace(traceFile);
  // Each istringstream holds its own copy, so the texts can be moved out once both streams exist.
  w.ruleText = std::move(texts.rules);
  w.traceText = std::move(texts.trace);
  return w;
}

void buildIndex(Skip_List& index, std::size_t ruleCount, const TextWriter& writer,
                std::ostream& console) {
  // The index passes its work in as callables; a callback that skipped insert() or fill() would
  // leave that step undone.
  index.build(
      ruleCount,
      [&](std::size_t, Field f, auto&& insert) {
        for (const Skip_Node* node : insert()) {
          if (node != nullptr) writer.nodeCreated(console, f, node->level);
        }
      },
      [](auto&& fill) { fill(); });
}

}  // namespace bench
