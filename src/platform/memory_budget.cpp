#include "platform/memory_budget.h"

#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

namespace skipclass {

namespace {

namespace fs = std::filesystem;

// cgroup v1 writes "no limit" as the largest page-aligned signed value; anything this large
// limits nothing.
constexpr std::uint64_t kUnlimitedFrom = std::uint64_t{1} << 62;

// The first number of a file such as memory.max, or kNoMemoryLimit ("max", no file, not
// a number, or too large to limit anything).
std::uint64_t numberIn(const fs::path& path) {
  std::ifstream in(path);
  std::string word;
  if (!(in >> word) || word == "max") return kNoMemoryLimit;
  try {
    const std::uint64_t n = std::stoull(word);
    return n >= kUnlimitedFrom ? kNoMemoryLimit : n;
  } catch (...) {
    return kNoMemoryLimit;
  }
}

// The number of kiB after `key` in a file of "key value kB" lines, or 0.
std::uint64_t kibIn(const fs::path& path, const std::string& key) {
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

// The memory cgroups of the process, from its own up to the root, that have a limit: the
// unified hierarchy's ("0::/path") and the memory controller's of v1 ("N:memory:/path",
// or a list of controllers that names memory).
void readCgroups(const fs::path& root, MemoryReadings& r) {
  std::ifstream in(root / "proc/self/cgroup");
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    std::string path = line.substr(second + 1);
    fs::path base;
    const char* limitFile = nullptr;
    const char* usedFile = nullptr;
    if (controllers.empty()) {
      base = root / "sys/fs/cgroup";
      limitFile = "memory.max";
      usedFile = "memory.current";
    } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
      base = root / "sys/fs/cgroup/memory";
      limitFile = "memory.limit_in_bytes";
      usedFile = "memory.usage_in_bytes";
    } else {
      continue;
    }
    // Each level up to the root: a limit set above the process's own cgroup binds it too.
    while (true) {
      const fs::path folder = base / fs::path(path).relative_path();
      const std::uint64_t limit = numberIn(folder / limitFile);
      if (limit != kNoMemoryLimit) {
        const std::uint64_t used = numberIn(folder / usedFile);
        r.cgroups.push_back({limit, used == kNoMemoryLimit ? limit : used});
      }
      if (path.empty() || path == "/") break;
      const std::size_t slash = path.find_last_of('/');
      path = slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
    }
  }
}

}  // namespace

MemoryReadings readMemory(const fs::path& root) {
  MemoryReadings r;
  const std::uint64_t kib = kibIn(root / "proc/meminfo", "MemAvailable:");
  if (kib != 0) r.memAvailable = kib * 1024;
  readCgroups(root, r);
  rlimit as{};
  if (getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY) r.addressLimit = as.rlim_cur;
  r.mapped = kibIn(root / "proc/self/status", "VmSize:") * 1024;
  return r;
}

std::uint64_t budgetOf(const MemoryReadings& r) {
  std::uint64_t budget = r.memAvailable;
  for (const MemoryReadings::Cgroup& c : r.cgroups) {
    budget = std::min(budget, c.used >= c.limit ? 0 : c.limit - c.used);
  }
  if (r.addressLimit != kNoMemoryLimit) {
    // What the address space still has room for, beyond what the process maps already.
    budget = std::min(budget, r.addressLimit > r.mapped ? r.addressLimit - r.mapped : 0);
  }
  return budget;
}

std::uint64_t availableMemory() { return budgetOf(readMemory()); }

}  // namespace skipclass
