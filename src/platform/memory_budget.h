// How much memory this process may use, and what a run's index and trace will take.
//
// Linux hands out memory it does not have and kills the process that touches it, so a run
// too large for the machine is refused before it builds, instead of waiting for
// std::bad_alloc. The budget is the least of the memory cgroup's remaining room, the
// kernel's MemAvailable and the address-space limit (RLIMIT_AS).
#pragma once

#include <cstddef>
#include <cstdint>

#include "rules/rule.h"

namespace skipclass {

// The budget in bytes; SIZE_MAX when nothing limits it.
std::uint64_t availableMemory();

// The bytes the index of `rules` takes with rule sets of `positions` positions: one node
// per distinct end point of each field, each about sizeof(Skip_Node) plus its rule set
// (positions / 8 bytes, in 64-bit words), plus the ten sentinels.
std::uint64_t indexBytesEstimate(const RuleList& rules, std::size_t positions);

}  // namespace skipclass
