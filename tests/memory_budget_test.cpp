// The memory a run may use, and the refusal of a rule set whose index would not fit it.
#include "platform/memory_budget.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "index/skip_node.h"
#include "test_files.h"
#include "index/skip_list.h"
#include "support/shortcuts.h"

using namespace skipclass;

namespace fs = std::filesystem;

namespace {

TEST(IndexEstimate, CountsOneNodePerDistinctEndPointAndTheSentinels) {
  Rule a;
  a.field = {{{0, 255}, {7, 7}, {80, 80}, {0, 65535}, {6, 6}}};
  Rule b = a;  // the same end points again: no new node
  Rule c = a;
  c.field[0] = {0, 1023};                                   // one new source-address end point
  const std::uint64_t perNode = sizeof(Skip_Node) + 2 * 8;  // 100 positions: two words
  // Nodes: source {0, 255, 1023}, destination {7}, ports {80} and {0, 65535}, protocol {6}.
  EXPECT_EQ(indexBytesEstimate({a, b, c}, 100), (3 + 1 + 1 + 2 + 1 + 10) * perNode);
  EXPECT_EQ(indexBytesEstimate({}, 1), 10 * (sizeof(Skip_Node) + 8));
}

TEST(MemoryBudget, IsSomethingAndAtMostWhatTheMachineHasFree) {
  const std::uint64_t budget = availableMemory();
  EXPECT_GT(budget, 0U);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// A run too large for the address space a shell grants is refused with its estimate in the
// message and status 1, instead of the process being killed: by its index before it is built,
// or by its packets and their figures as they are read when the index would fit (a regular
// trace counts before building only the fewest packets its size can hold). The same address
// space takes the same rules as shared blocks.
TEST(MemoryBudget, ARunThatDoesNotFitIsRefusedBeforeBuilding) {
  if (kSanitized) GTEST_SKIP() << "a sanitized program needs more address space than it limits";
  struct Case {
    const char* name;
    int rules;
    int packets;
    const char* options;
    int status;
    const char* message;  // in the error output; for a complete run its warning, if any
  };
  const Case cases[] = {
      {"dense index", 10000, 10, "--sets dense", 1, "r.txt: this run of 10000 rules needs about "},
      {"packets", 2000, 400000, "--sets blocks", 1, " packets and their figures "},
      {"blocks index, above half", 14000, 10, "--sets blocks", 0,
       "r.txt: warning: this run needs about "},  // about 21 MB of the 40
      {"small", 500, 10, "--sets blocks", 0, ""},
  };
  for (const Case& c : cases) {
    const fs::path dir =
        fs::temp_directory_path() / ("skipclass-budget-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string gen = "'" SKIPCLASS_GEN "' --rules " + std::to_string(c.rules) +
                            " --packets " + std::to_string(c.packets) + " --seed 3 --rules-out '" +
                            (dir / "r.txt").string() + "' --trace-out '" +
                            (dir / "t.txt").string() + "' >/dev/null";
    ASSERT_EQ(std::system(gen.c_str()), 0) << c.name;
    const std::string run = "cd '" + dir.string() +
                            "' && (ulimit -v 40000; '" SKIPCLASS_BINARY
                            "' --rules r.txt --trace t.txt --quiet --no-reports " +
                            std::string(c.options) + ") >out.txt 2>err.txt </dev/null";
    const int raw = std::system(run.c_str());
    ASSERT_TRUE(WIFEXITED(raw)) << c.name;
    const std::string err = readFile(dir / "err.txt");
    EXPECT_EQ(WEXITSTATUS(raw), c.status) << c.name << ": " << err;
    if (c.status == 0) {
      // Above half of what is available: a warning that names both sizes.
      if (*c.message != '\0') {
        EXPECT_NE(err.find(c.message), std::string::npos) << c.name << ": " << err;
        EXPECT_NE(err.find("MiB), more than half of the "), std::string::npos) << c.name << ": " << err;
      } else {
        EXPECT_EQ(err, "") << c.name;
      }
    } else {
      EXPECT_NE(err.find(c.message), std::string::npos) << c.name << ": " << err;
      EXPECT_NE(err.find("this process may use"), std::string::npos) << c.name << ": " << err;
      // Refused before classifying: the console never got to it.
      EXPECT_EQ(readFile(dir / "out.txt").find("Classifying..."), std::string::npos) << c.name;
    }
    fs::remove_all(dir);
  }
}


// A folder laid out as the system's files the budget reads.
class FakeSystem {
 public:
  FakeSystem() : root_(fs::temp_directory_path() / ("skipclass-meminfo-" + std::to_string(getpid()))) {
    fs::remove_all(root_);
  }
  ~FakeSystem() { fs::remove_all(root_); }
  void put(const std::string& name, const std::string& text) const {
    fs::create_directories((root_ / name).parent_path());
    std::ofstream(root_ / name) << text;
  }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

constexpr std::uint64_t kMiB = 1 << 20;

// The budget is the least room anywhere: MemAvailable, and each memory cgroup from the
// process's own up to the root, its limit less what it uses (cgroup v2 or v1).
TEST(MemoryBudget, IsTheLeastRoomOfMemAvailableAndEveryCgroupAbove) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::uint64_t budget;
  };
  const std::string meminfo = "MemTotal: 16777216 kB\nMemAvailable: 10485760 kB\n";  // 10 GiB
  const Case cases[] = {
      {"no cgroup limit", {{"proc/self/cgroup", "0::/job\n"}}, 10240 * kMiB},
      {"v2: its own cgroup's room",
       {{"proc/self/cgroup", "0::/user/job\n"},
        {"sys/fs/cgroup/user/job/memory.max", "1073741824\n"},
        {"sys/fs/cgroup/user/job/memory.current", "943718400\n"}},
       124 * kMiB},
      {"v2: a tighter parent",
       {{"proc/self/cgroup", "0::/user/job\n"},
        {"sys/fs/cgroup/user/job/memory.max", "max\n"},
        {"sys/fs/cgroup/user/memory.max", "2147483648\n"},
        {"sys/fs/cgroup/user/memory.current", "2097152000\n"}},
       48 * kMiB},
      {"v2: the root's limit (a container's own cgroup)",
       {{"proc/self/cgroup", "0::/\n"},
        {"sys/fs/cgroup/memory.max", "536870912\n"},
        {"sys/fs/cgroup/memory.current", "268435456\n"}},
       256 * kMiB},
      {"v2: used past its limit",
       {{"proc/self/cgroup", "0::/job\n"},
        {"sys/fs/cgroup/job/memory.max", "1048576\n"},
        {"sys/fs/cgroup/job/memory.current", "2097152\n"}},
       0},
      {"v1: the memory controller's",
       {{"proc/self/cgroup", "4:memory:/batch/job\n3:cpu,cpuacct:/x\n0::/\n"},
        {"sys/fs/cgroup/memory/batch/job/memory.limit_in_bytes", "9223372036854771712\n"},
        {"sys/fs/cgroup/memory/batch/memory.limit_in_bytes", "3221225472\n"},
        {"sys/fs/cgroup/memory/batch/memory.usage_in_bytes", "1073741824\n"}},
       2048 * kMiB},
      {"v1: memory among other controllers",
       {{"proc/self/cgroup", "2:cpu,memory:/job\n"},
        {"sys/fs/cgroup/memory/job/memory.limit_in_bytes", "104857600\n"},
        {"sys/fs/cgroup/memory/job/memory.usage_in_bytes", "52428800\n"}},
       50 * kMiB},
  };
  for (const Case& c : cases) {
    FakeSystem system;
    system.put("proc/meminfo", meminfo);
    for (const auto& [name, text] : c.files) system.put(name, text);
    MemoryReadings readings = readMemory(system.root());
    readings.addressLimit = kNoMemoryLimit;  // the test's own RLIMIT_AS aside
    EXPECT_EQ(budgetOf(readings), c.budget) << c.name;
  }
}

// Under an address-space limit, the budget is what the limit leaves beyond what the process
// maps already, and all of it can be had: a budget that counted less of the mapped space
// would grant bytes that no allocation can get.
TEST(MemoryBudget, UnderAnAddressSpaceLimitGrantsOnlyWhatCanBeMapped) {
  if (kSanitized) GTEST_SKIP() << "a sanitized program maps more than it can limit";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // 512 MiB mapped and never touched: address space, no memory.
    void* held = mmap(nullptr, 512 * kMiB, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (held == MAP_FAILED) _exit(10);
    const std::uint64_t mapped = readMemory().mapped;
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = mapped + 256 * kMiB;
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(11);
    const std::uint64_t budget = availableMemory();
    if (budget > 256 * kMiB || budget < 200 * kMiB) _exit(12);
    void* granted = mmap(nullptr, budget - 16 * kMiB, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    _exit(granted == MAP_FAILED ? 13 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no room to map, 11: no limit set, 12: budget out of "
                                       "range, 13: the budget could not be mapped";
}

}  // namespace
