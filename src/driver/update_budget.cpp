// Part of the update phase: what the updates will keep, refused before any is made.
#include <string>

#include "driver/run_footprint.h"
#include "driver/update_phases.h"
#include "platform/memory_budget.h"
#include "rules/run_fault.h"

namespace skipclass {

// Sizes the run from its settings and the packet count alone, allocating nothing itself, and
// either throws RunFault or returns the counts and the keepAnswers choice.
UpdateBudget checkUpdateMemory(const RunContext& run, std::size_t tracePackets) {
  const RunConfig& config = run.config;
  const std::optional<std::uint64_t> every = config.updateEvery;
  // An interleaved pass cycles through the trace, and verifyUpdates takes places modulo its
  // length, so an empty trace must stop here.
  if (every && tracePackets == 0) {
    throw RunFault(config.traceFile +
                   ": no packets to classify between the updates (--update-every)");
  }
  UpdateBudget b;
  b.updates = config.updates;
  b.interleaved = every ? b.updates * *every : 0;
  b.keepAnswers = every && config.verify;
  // With 1000 updates, 8 packets before each and --verify, the 8000 answers add 32000 bytes to the
  // updates' own figures.
  b.bytes = b.updates * UpdateTally::kBytesPerUpdate + (b.keepAnswers ? b.interleaved * 4 : 0);
  const std::uint64_t available = availableMemory();
  const std::uint64_t budget = runBudget(config, available);
  // A need exactly equal to the budget still passes.
  if (b.bytes > budget) {
    throw RunFault("--updates: the figures of " + std::to_string(b.updates) + " updates" +
                   (b.keepAnswers ? " and the answers they are checked by" : "") + " need about " +
                   byteSize(b.bytes) + ", more than the " + byteSize(budget) +
                   (budget < available ? " of --memory-limit" : " this process may use"));
  }
  return b;
}

}  // namespace skipclass
