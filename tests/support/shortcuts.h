// Shortcuts over the program's own functions that only tests, benchmarks and fuzzers call:
// each is one line or loop over what the program runs, kept here so that the program holds
// no code of theirs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "index/skip_list.h"
#include "input/packet.h"
#include "report/metrics.h"
#include "rules/rule.h"

namespace skipclass {

// The packets of the experiment's form: readTraceFile(..., TraceForm::Tokens, sizeHint).
std::vector<packetHeaderbystamp> readTrace(std::istream& traceFile,
                                           std::string_view fileName = "MyFilters_trace.txt",
                                           std::optional<std::uintmax_t> sizeHint = std::nullopt);

// The figures of updates from their records kept whole, through the run's own tally.
UpdateMetrics updateMetricsOf(const std::vector<UpdateRecord>& records,
                              std::uint64_t wideNodes = 1000);

// The first rule common to the five IPv4 fields' hits (sets of `words` words, held whole in
// memory: not for an index of blocks, where Skip_List::intersect decides), or RuleBits::npos.
std::size_t intersect(const std::array<FieldHit, kFieldCount>& hits, std::size_t words);

// The walk's rule for one packet, as its position, or RuleBits::npos (the walk engine's
// decision over a view taken for this packet alone). When `moves` is given, it gets the
// forward moves of each of the five searches.
std::size_t matchRule(const Skip_List& skipList, const PacketKeys& keys,
                      MatchMode mode = MatchMode::Exact, PacketMoves* moves = nullptr);

// The bytes the index of `rules` takes with rule sets of `positions` positions, as a first
// model: one node per distinct end point of each field, each about sizeof(Skip_Node) plus its
// rule set (positions / 8 bytes, in 64-bit words), plus the ten sentinels. The run bounds an
// index by Skip_List::bytesBound instead.
std::uint64_t indexBytesEstimate(const RuleList& rules, std::size_t positions);

}  // namespace skipclass
