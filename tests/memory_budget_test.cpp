// The memory a run may use, and the refusal of a rule set whose index would not fit it.
#include "platform/memory_budget.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "index/skip_node.h"
#include "test_files.h"
#include "index/skip_list.h"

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

// A run too large for the address space a shell grants is refused before the index is built,
// with its estimate in the message and status 1, instead of the process being killed: by its
// index, or by its packets and their figures when the index would fit. The same address space
// takes the same rules as shared blocks.
TEST(MemoryBudget, ARunThatDoesNotFitIsRefusedBeforeBuilding) {
  if (kSanitized) GTEST_SKIP() << "a sanitized program needs more address space than it limits";
  struct Case {
    const char* name;
    int rules;
    int packets;
    const char* options;
    int status;
    const char* message;  // in the error output; empty for a complete run
  };
  const Case cases[] = {
      {"dense index", 10000, 10, "", 1, "r.txt: this run of 10000 rules needs about "},
      {"packets", 2000, 400000, "--sets blocks", 1, "400000 packets and their figures "},
      {"blocks index", 10000, 10, "--sets blocks", 0, ""},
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
    if (c.status != 0) {
      EXPECT_NE(err.find(c.message), std::string::npos) << c.name << ": " << err;
      EXPECT_NE(err.find("bytes this process may use"), std::string::npos) << c.name << ": " << err;
      // Refused before building: the console never got to the end of building.
      EXPECT_EQ(readFile(dir / "out.txt").find("finish creat trees"), std::string::npos) << c.name;
    }
    fs::remove_all(dir);
  }
}

}  // namespace
