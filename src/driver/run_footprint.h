// What a research run will hold at its peak, estimated before it builds or reads anything
// large, so that a run too large for the machine is refused at once with the estimate in
// its message rather than after minutes of building, or killed.
//
// Its parts: the index (nodes and rule sets, bounded from the rules' end points and the
// blocks their sweep changes), the batch engine's image of it (which shares the index's
// rule sets), the packets with every figure the run keeps for each (the record, the
// answers, the keys the batch engine reads, the measured pass's accesses and latencies),
// with --verify the linear scans, and with --updates what the updates add: the index grown
// by the rules they insert, their figures, and the yardsticks made after them (the batch
// image made again and --verify's live scan beside the updated index, then a fresh build in
// its place).
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "driver/options.h"
#include "rules/rule.h"

namespace skipclass {

struct RunFootprint {
  std::uint64_t index = 0;
  std::uint64_t image = 0;
  std::uint64_t packets = 0;
  std::uint64_t verify = 0;   // --verify's copy of the rules and its linear scans
  std::uint64_t updates = 0;  // --updates: beyond the index, the image and the packets
  // What the image is: the name of what the timed passes' engine makes of its own.
  std::string_view imageName = "batch image";
  // --seeds with more than one seed of random levels: a further seed's index, image and pass
  // figures, held beside the first seed's index and the packets while that seed is measured.
  std::uint64_t seeds = 0;
  // The index and the packets are held to the end; the image, the scans, the updates and the
  // further seeds come one after another, each dropping what it made before the next begins.
  std::uint64_t total() const {
    return index + packets + std::max({image, verify, updates, seeds});
  }
  // "index I, batch image B, N packets and their figures P" (bytes; no image without
  // one), with --verify ", the linear scans of --verify V", with --updates ", the rule
  // updates U", with further seeds ", each further level seed of --seeds S", and where two of
  // those four are there, that only their largest counts.
  std::string describe(std::uint64_t packetCount) const;
};

// The rules of `all` (the file's first `fileRules`, then --update-rules') that `updates`
// updates of the plan drawn from `seed` make present, as the update phase draws it
// (UpdatePlan): `ever`, each present at some moment (the file's and each one inserted), and
// `atEnd`, those present after the last; both in the order of `all`.
struct PlannedPresence {
  RuleList ever;
  RuleList atEnd;
};
PlannedPresence plannedPresence(const RuleList& all, std::size_t fileRules, std::uint64_t seed,
                                std::uint64_t updates);

// What a run may use: `available` (availableMemory), or less under --memory-limit.
std::uint64_t runBudget(const RunConfig& config, std::uint64_t available);

// Bytes a research run keeps for each packet, whatever its engine, for an index of `fields`
// fields.
std::uint64_t bytesPerPacket(std::size_t fields = kIpv4FieldCount);

// `rules`: the rule file's; `added`: the rules that updates may insert (--update-rules);
// `positions`: the rule sets' width; `packets`: at most this many packets; `fields`: the
// index's fields (five for IPv4 rules, kIpv6FieldCount for IPv6 ones).
RunFootprint estimateFootprint(const RunConfig& config, const RuleList& rules,
                               const RuleList& added, std::size_t positions,
                               std::uint64_t packets, std::size_t fields = kIpv4FieldCount);

// The fewest packets a trace of `bytes` bytes holds when it is written without padding: a
// packet line is at most seven values of ten digits, six separators and "\r\n", 78 bytes (an
// IPv6 line, for an index of more than five fields, two addresses of at most 45 characters
// and five values: 148 bytes).
// The check before building counts a regular trace file so, from its size, without reading
// it: every input is read once, and a trace that is a pipe or a FIFO cannot be read twice.
// The packets are held to the budget exactly as they are read (MemoryRoom).
std::uint64_t fewestPacketsIn(std::uintmax_t bytes, std::size_t fields = kIpv4FieldCount);

// The budget of a research run and what it needs besides its packets, as checked before
// building; the packets read must fit in what is left.
struct MemoryRoom {
  std::uint64_t budget = 0;
  std::uint64_t available = 0;  // what the process may use, the budget's bound
  std::size_t rules = 0;        // the rules of the rule file
  RunFootprint need;            // its packets term 0
  std::size_t fields = kIpv4FieldCount;  // the index's
  // The most packets the run may hold.
  std::uint64_t packets() const;
};

// The refusal of a run whose estimate `need` (of `packets` packets) passes `budget`.
std::string memoryRefusal(const RunConfig& config, std::size_t rules, const RunFootprint& need,
                          std::uint64_t packets, std::uint64_t budget, std::uint64_t available);

}  // namespace skipclass
