// Phases: the index as data (--dump-index) and packets' searches told step by step
// (--explain). Both read the index as built, before any update changes it; the texts and
// the drawing are the report room's (report/index_data.h).
#include <algorithm>
#include <fstream>

#include "driver/phases.h"
#include "report/index_data.h"
#include "rules/run_fault.h"

namespace skipclass {

namespace {

// Every list's nodes in key order, with their levels and (for the dump) their sets' sizes.
IndexNodes indexNodes(const Skip_List& index, bool ruleCounts) {
  IndexNodes nodes;
  for (Field f : index.fields()) {
    ListNodes& list = nodes.emplace_back();
    const FieldSkipList& l = index.list(f);
    list.maxLevel = l.maxLevel();
    list.startLevel = l.startLevel();
    list.keys.reserve(l.size());
    list.levels.reserve(l.size());
    l.forEachNode([&](const Skip_Node& node) {
      list.keys.push_back(node.key);
      list.levels.push_back(node.level);
      if (ruleCounts) list.rules.push_back(index.setOf(f, node).count());
    });
  }
  return nodes;
}

// One output written whole through the run's files, put in place with the others when the
// run ends well.
template <class Write>
void writeOutput(const RunContext& run, const std::string& name, Write&& write) {
  std::unique_ptr<std::ostream> out = run.files.openOutput(name);
  if (!out) throw RunFault(run.writer.outputFault(run.files.openFault(name, OutputRole::Output)));
  write(*out);
  out->flush();
  if (auto* file = dynamic_cast<std::ofstream*>(out.get())) file->close();
  if (out->fail()) {
    throw RunFault(run.writer.outputFault(run.files.writeFault(name, OutputRole::Output)));
  }
}

}  // namespace

void dumpIndex(const RunContext& run, const Skip_List& index) {
  run.progress("writing the index's nodes");
  const IndexNodes nodes = indexNodes(index, true);
  writeOutput(run, *run.config.dumpIndex,
              [&](std::ostream& out) { writeIndexDump(out, nodes); });
}

void checkExplained(const RunContext& run, const Packets& packets) {
  for (std::uint64_t k : run.config.explain) {
    if (k > packets.keys.size()) {
      throw UsageError(run.writer.explainBeyondTrace(k, packets.keys.size(), run.config.traceFile));
    }
  }
}

void explainPackets(const RunContext& run, const Skip_List& index, const RuleList& rules,
                    const Packets& packets) {
  const RunConfig& config = run.config;
  const IndexNodes nodes = indexNodes(index, false);
  std::vector<PacketExplanation> explained;
  for (std::uint64_t k : config.explain) {
    const PacketKeys& keys = packets.keys[k - 1];
    PacketExplanation& p = explained.emplace_back();
    p.number = k;
    std::array<FieldHit, kFieldCount> hits;
    RuleBits common(index.positions());
    bool first = true;
    for (Field f : index.fields()) {
      FieldExplanation& field = p.fields.emplace_back();
      field.value = keys[fieldPos(f)];
      field.trace = index.trace(f, field.value, config.match);
      hits[fieldPos(f)] = field.trace.hit;
      RuleBits taken(index.positions());
      if (field.trace.nodes[0] != nullptr) {
        const RuleBits a = index.setOf(f, *field.trace.nodes[0]);
        const RuleBits b = index.setOf(f, *field.trace.nodes[1]);
        field.nodeRules = {a.count(), b.count()};
        taken = a & b;
      }
      field.rules = taken.count();
      common = first ? taken : common & taken;
      first = false;
    }
    p.commonRules = common.count();
    p.rule = filePositionOf(rules, ruleNumber(index.intersect(hits, p.andReads)));
  }
  const std::string sets =
      index.ruleSets() != nullptr ? choiceName(kSetsChoices, index.ruleSets()->form()) : "nodes";
  for (const PacketExplanation& p : explained) {
    writeExplanation(run.console, p, nodes, config.match, sets);
  }
  writeOutput(run, *config.explainSvg,
              [&](std::ostream& out) { out << explanationSvg(explained, nodes); });
}

}  // namespace skipclass
