// Phase: the index. Every rule's end points go into the five lists, rule by rule and field
// by field. The experiment reads the processor clock around each field's insertions and
// writes each node as it is made; a research run first checks that the whole run (index,
// batch image, packets) fits in memory, then fills the rule sets in one sweep, times the whole
// building by the monotonic clock as well, and writes the nodes afterwards, outside every timed
// window. Where the run has a meter of the heap, the most the heap held above its level at
// the start of the phase, and what the phase left held, are the build's measured memory.
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "driver/phases.h"
#include "driver/run_footprint.h"
#include "platform/memory_budget.h"
#include "rules/run_fault.h"

namespace skipclass {

namespace {

// Rule sets of exactly MaxRules positions (the experiment), or of the rules read.
std::size_t positionsFor(const RunConfig& config, std::size_t rules) {
  return config.fixedWidth() ? static_cast<std::size_t>(MaxRules) : std::max<std::size_t>(rules, 1);
}

}  // namespace

BuiltIndex buildIndex(const RunContext& run, const RuleList& rules, RunOutputs& outputs,
                      const RuleList& added, std::size_t fields,
                      std::shared_ptr<const TrainedLevels> trained) {
  const RunConfig& config = run.config;
  const std::size_t positions = positionsFor(config, rules.size() + added.size());
  HeapMeter* heap = config.fixedWidth() ? nullptr : run.clocks.heap;
  const std::uint64_t heapBefore = heap != nullptr ? heap->held() : 0;
  if (heap != nullptr) heap->resetPeak();
  BuiltIndex built;
  if (!config.fixedWidth()) {
    // Everything the run will hold, refused before any of it is built. A regular trace file
    // is counted from its size; the packets of any trace are held to what is left as they
    // are read (readPackets).
    const std::optional<std::uintmax_t> traceBytes = run.files.inputSize(config.traceFile);
    const std::uint64_t packets = traceBytes ? fewestPacketsIn(*traceBytes, fields) : 0;
    RunFootprint need = estimateFootprint(config, rules, added, positions, packets, fields);
    const std::uint64_t available = availableMemory();
    const std::uint64_t budget = runBudget(config, available);
    if (need.total() > budget) {
      throw RunFault(memoryRefusal(config, rules.size(), need, packets, budget, available));
    }
    if (need.total() > available / 2) {
      run.writer.memoryAboveHalf(run.errors, config.rulesFile, need.total(), available);
    }
    // The interleaved pass needs packets: an empty trace file is refused before building (a
    // trace of blank lines, or a pipe, once it is read).
    if (config.updates > 0 && config.updateEvery && traceBytes && *traceBytes == 0) {
      throw RunFault(config.traceFile +
                     ": no packets to classify between the updates (--update-every)");
    }
    need.packets = 0;
    built.memory = MemoryRoom{budget, available, rules.size(), need, fields};
  }
  run.progress("building the index of " + std::to_string(rules.size()) + " rules");
  built.draws = std::make_unique<CrtRandom>(config.seed);
  LevelScheme levels = levelScheme(config, rules, fields);
  levels.trained = std::move(trained);
  built.index = std::make_unique<Skip_List>(rules, *built.draws, positions, config.setFill,
                                            setFormFor(config, rules.size()), levels, fields);
  Skip_List& index = *built.index;
  index.keepWideApart(wideRulesApart(config));
  if (config.updates > 0) {
    // Room for every set the updates may hold at once, taken now: an update that had to
    // grow the store would copy all of it.
    RuleList both = rules;
    both.insert(both.end(), added.begin(), added.end());
    index.keepRoomForSets(static_cast<std::size_t>(Skip_List::setsForUpdates(both, fields)));
  }
  const bool perRecord = config.timesEachRecord();
  Clock& clock = perRecord ? run.clocks.process : run.clocks.monotonic;
  // Each field's insertions: the experiment reads its clock before and after them; a research
  // run reads it once a field (and once before the first), the reading after one field's
  // insertions the start of the next field's, of the next rule's first field too, so that
  // the readings take less of the build they time.
  Clock& fieldClock = clock;
  std::optional<std::int64_t> fieldStart;
  // Research runs write the created nodes after building, outside every timed window.
  std::vector<std::pair<Field, int>> created;
  // The building as a whole is timed in research runs only: the experiment reads its clock
  // around each field's insertions and nowhere else.
  const std::int64_t buildStart = perRecord ? 0 : clock.now();
  std::array<double, kFieldCount> fieldTime{};
  index.build(
      rules.size(),
      [&](std::size_t, Field f, auto&& insert) {
        const std::int64_t start = perRecord || !fieldStart ? fieldClock.now() : *fieldStart;
        for (const Skip_Node* node : insert()) {
          if (node == nullptr) continue;
          if (perRecord) {
            run.writer.nodeCreated(run.console, f, node->level);
          } else {
            created.emplace_back(f, node->level);
          }
        }
        fieldStart = fieldClock.now();
        fieldTime[fieldPos(f)] = fieldClock.elapsedMs(start, *fieldStart);
        // A rule's building time is that of its slowest field.
        if (f == index.fields().back()) built.totalBuildTime += largestOf(fieldTime);
      },
      [&](auto&& fill) {
        // The sets are part of building: their sweep counts in the total building time.
        const std::int64_t start = clock.now();
        fill();
        built.totalBuildTime += clock.elapsedMs(start, clock.now());
      });
  if (!perRecord) {
    IndexFigures& figures = built.figures;
    figures.buildNs =
        static_cast<std::int64_t>(std::llround(clock.elapsedMs(buildStart, clock.now()) * 1e6));
    figures.nodes = static_cast<std::uint64_t>(index.nodeCount());
    figures.bytesCharged = static_cast<std::uint64_t>(index.nodeCount()) * Skip_List::kNodeBytes;
    figures.fieldCount = index.fieldCount();
    for (Field f : index.fields()) {
      const FieldSkipList& list = index.list(f);
      figures.fields[fieldPos(f)] = {list.size(), list.height(), list.startLevel(), list.maxLevel(),
                                     list.bytes(), index.wideRules(f)};
      figures.wideRules += index.wideRules(f);
      figures.bytes += list.bytes();
    }
    const RuleSets* store = index.ruleSets();
    if (store != nullptr) figures.bytes += store->bytes();
    figures.sets = store != nullptr ? choiceName(kSetsChoices, store->form()) : "nodes";
    figures.setsReason = setFormReason(config, rules.size());
    figures.wideApart = index.keepsWideApart();
    figures.levels = choiceName(kLevelChoices, index.levels().kind);
    figures.levelP = index.levels().p;
    figures.maxLevel = index.levels().maxLevel;
    figures.maxLevelGrown = !config.maxLevel.has_value();
    if (index.levels().trained) figures.trainPackets = index.levels().trained->packets();
    figures.setBytes = index.setBytes();
  }
  if (config.consoleDetail) {
    for (const auto& [f, level] : created) run.writer.nodeCreated(run.console, f, level);
  }
  run.writer.memoryTotal(outputs.mem(), index.totalMemory());
  if (config.experimentConsole()) {
    run.writer.buildEnd(run.console, index.totalMemory());
  } else if (config.consoleDetail && !created.empty()) {
    // The research summary gives the index's figures.
    run.writer.endLine(run.console);
  }
  // The phase's memory, measured once what it kept for writing the nodes is let go.
  decltype(created)().swap(created);
  if (heap != nullptr && !perRecord) {
    built.figures.buildPeakBytes = heap->peak() - heapBefore;
    const std::uint64_t held = heap->held();
    built.figures.heapBytes = held > heapBefore ? held - heapBefore : 0;
  }
  return built;
}

}  // namespace skipclass
