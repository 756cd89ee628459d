// How much memory this process may use.
//
// Linux hands out memory it does not have and kills the process that touches it, so a run
// too large for the machine is refused before it builds, instead of waiting for
// std::bad_alloc (each structure estimates its own size: indexBytesEstimate in
// index/skip_list.h). The budget is the least of the memory cgroup's remaining room, the
// kernel's MemAvailable and the address-space limit (RLIMIT_AS).
#pragma once

#include <cstddef>
#include <cstdint>

namespace skipclass {

// The budget in bytes; SIZE_MAX when nothing limits it.
std::uint64_t availableMemory();

}  // namespace skipclass
