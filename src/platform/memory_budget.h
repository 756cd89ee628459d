// How much memory this process may use.
//
// Linux hands out memory it does not have and kills the process that touches it, so a run
// too large for the machine is refused before it builds, instead of waiting for
// std::bad_alloc (each structure bounds its own size: Skip_List::bytesBound in
// index/skip_list.h). The budget is the least of the kernel's MemAvailable, the room left
// in each memory cgroup from the process's own up to the root (its limit less what it
// uses; cgroup v2's memory.max and memory.current, or v1's memory.limit_in_bytes and
// memory.usage_in_bytes) and the address-space limit (RLIMIT_AS) less what the process
// maps already.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <vector>

namespace skipclass {

constexpr std::uint64_t kNoMemoryLimit = std::numeric_limits<std::uint64_t>::max();

// What the budget is made of, as read from the system.
struct MemoryReadings {
  std::uint64_t memAvailable = kNoMemoryLimit;  // bytes; kNoMemoryLimit when not read
  struct Cgroup {
    std::uint64_t limit = kNoMemoryLimit;
    std::uint64_t used = 0;
  };
  std::vector<Cgroup> cgroups;                  // those with a limit, own first
  std::uint64_t addressLimit = kNoMemoryLimit;  // RLIMIT_AS
  std::uint64_t mapped = 0;                     // the address space mapped now (VmSize)
};

// The readings under `root` ("/" for the system's own: proc/meminfo, proc/self/cgroup,
// proc/self/status, sys/fs/cgroup/...), and RLIMIT_AS.
MemoryReadings readMemory(const std::filesystem::path& root = "/");

// The budget the readings give; kNoMemoryLimit when nothing limits it.
std::uint64_t budgetOf(const MemoryReadings& readings);

// The budget in bytes of this process now; SIZE_MAX when nothing limits it.
std::uint64_t availableMemory();

}  // namespace skipclass
