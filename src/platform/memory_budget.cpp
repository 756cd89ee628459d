#include "platform/memory_budget.h"

#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace skipclass {

namespace {

constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();

// The first number of a file such as /sys/fs/cgroup/memory.max, or kUnlimited.
std::uint64_t numberIn(const char* path) {
  std::ifstream in(path);
  std::string word;
  if (!(in >> word) || word == "max") return kUnlimited;
  try {
    return std::stoull(word);
  } catch (...) {
    return kUnlimited;
  }
}

// The number of kiB after `key` in a file of "key value kB" lines, or 0.
std::uint64_t kibIn(const char* path, const std::string& key) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name;
    std::uint64_t kib = 0;
    if (fields >> name >> kib && name == key) return kib;
  }
  return 0;
}

std::uint64_t memAvailable() {
  const std::uint64_t kib = kibIn("/proc/meminfo", "MemAvailable:");
  return kib == 0 ? kUnlimited : kib * 1024;
}

std::uint64_t statusKib(const std::string& key) { return kibIn("/proc/self/status", key); }

}  // namespace

std::uint64_t availableMemory() {
  std::uint64_t budget = memAvailable();
  const std::uint64_t cgroupMax = numberIn("/sys/fs/cgroup/memory.max");
  if (cgroupMax != kUnlimited) {
    const std::uint64_t used = numberIn("/sys/fs/cgroup/memory.current");
    budget = std::min(budget, used == kUnlimited || used > cgroupMax ? 0 : cgroupMax - used);
  }
  rlimit as{};
  if (getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY) {
    // What the address space still has room for, beyond what the process maps already.
    const std::uint64_t mapped = statusKib("VmSize:") * 1024;
    budget = std::min<std::uint64_t>(budget, as.rlim_cur > mapped ? as.rlim_cur - mapped : 0);
  }
  return budget;
}

}  // namespace skipclass
