/*
 * Estimates how much memory the process may use and how much an index over given rules would need,
 * so that the two can be compared. The budget is the smallest of the system's available memory,
 * the room left in the cgroup and the address space limit; a source that cannot be read sets no
 * limit.
 */
#include "driver/memory_budget.h"

#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "index/skip_node.h"

namespace skipclass {

namespace {

constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();

// The first number of a file such as /sys/fs/cgroup/memory.max, or kUnlimited.
std::uint64_t numberIn(const char* path) {
  std::ifstream in(path);
  std::string word;
  if (!(in >> word) || word == "max") return kUnlimited;
  // stoull throws on text that is not a number and on one too large, and both count as no limit.
  try {
    return std::stoull(word);
  } catch (...) {
    return kUnlimited;
  }
}

std::uint64_t memAvailable() {
  std::ifstream in("/proc/meminfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string key;
    std::uint64_t kib = 0;
    // The key is compared with its colon, and the value is in KiB: 2048 becomes 2097152 bytes.
    if (fields >> key >> kib && key == "MemAvailable:") return kib * 1024;
  }
  return kUnlimited;
}

}  // namespace

std::uint64_t availableMemory() {
  std::uint64_t budget = memAvailable();
  const std::uint64_t cgroupMax = numberIn("/sys/fs/cgroup/memory.max");
  if (cgroupMax != kUnlimited) {
    const std::uint64_t used = numberIn("/sys/fs/cgroup/memory.current");
    // A limit of 1000 with 400 used leaves 600. Unknown usage, or usage above the limit, leaves 0,
    // as the unsigned subtraction would otherwise wrap round.
    budget = std::min(budget, used == kUnlimited || used > cgroupMax ? 0 : cgroupMax - used);
  }
  rlimit as{};
  if (getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY) {
    budget = std::min<std::uint64_t>(budget, as.rlim_cur);
  }
  return budget;
}

std::uint64_t indexBytesEstimate(const RuleList& rules, std::size_t positions) {
  // One bit per position, rounded up to whole 64-bit words: 485 positions take 8 words, or 64
  // bytes.
  const std::uint64_t perNode = sizeof(Skip_Node) + (positions + 63) / 64 * 8;
  std::uint64_t nodes = 2 * kFieldCount;  // the sentinels
  std::vector<std::uint32_t> points;
  for (Field f : kFields) {
    points.clear();
    for (const Rule& r : rules) {
      points.push_back(r.range(f).lo);
      points.push_back(r.range(f).hi);
    }
    std::sort(points.begin(), points.end());
    // Equal end points share a node, so only distinct ones count: ranges 5-9 and 5-5 give two.
    // Sorting first is needed because unique drops only adjacent repeats.
    nodes += static_cast<std::uint64_t>(std::unique(points.begin(), points.end()) - points.begin());
  }
  return nodes * perNode;
}

}  // namespace skipclass
