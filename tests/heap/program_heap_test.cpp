// The build's memory as the program measures it on its own heap (driver/program_heap.cpp),
// against this test program's count of its heap (counting_heap.cpp) over the same build: the
// program runs as a process on generated rules and writes index.build_peak_bytes and
// index.heap_bytes in its metrics; here buildIndex runs in this process on the same rules and
// options, its peak and what it leaves held counted by the test's own operator new. Both count
// the allocator's blocks, so the figures agree to the few blocks the two builds allocate
// differently; a peak taken over too little of the phase (the sets' sweep left out), a peak
// left at the estimate or a figure of the wrong phase does not.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "counting_heap.h"
#include "driver/options.h"
#include "driver/phases.h"
#include "platform/file_store.h"
#include "support/fake_clock.h"
#include "workload.h"

namespace skipclass {
namespace {

namespace fs = std::filesystem;

struct Measured {
  std::uint64_t peak = 0, held = 0;
};

// The program's own figures of a run over `folder`'s r.txt and t.txt with `options`.
Measured programFigures(const fs::path& folder, const std::vector<std::string>& options) {
  std::string command = "cd '" + folder.string() + "' && '" SKIPCLASS_BINARY "'";
  for (const std::string& w : options) command += " '" + w + "'";
  command += " --metrics m.json </dev/null >console.out 2>errors.out";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream in(folder / "m.json");
  const nlohmann::json doc = nlohmann::json::parse(in);
  const nlohmann::json& index = doc.at("index");
  EXPECT_TRUE(index.at("build_peak_bytes").is_number()) << index.dump();
  return {index.at("build_peak_bytes").get<std::uint64_t>(),
          index.at("heap_bytes").get<std::uint64_t>()};
}

// This process's count of the same build phase.
Measured countedFigures(const fs::path& folder, const std::vector<std::string>& options) {
  std::vector<const char*> argv = {"skipclass"};
  for (const std::string& w : options) argv.push_back(w.c_str());
  const CommandLine line = parseCommandLine(static_cast<int>(argv.size()), argv.data());
  DiskFiles files(folder);
  std::ostringstream console, errors;
  FakeClock clock;
  const TextWriter writer(false);
  const RunContext run{line.config, files, console, errors, Clocks{clock, clock, clock}, writer};
  RunOutputs outputs = openOutputs(run);
  const LoadedRules loaded = loadRules(run);
  BuiltIndex built;
  const std::uint64_t before = heap::live();
  heap::resetPeak();
  built = buildIndex(run, loaded.rules, outputs);
  Measured m{heap::peak() - before, heap::live() - before};
  EXPECT_FALSE(built.figures.buildPeakBytes) << "a run given no meter measures nothing";
  return m;
}

TEST(ProgramHeap, BuildPeakAndHeldAgreeWithAnIndependentCount) {
  const fs::path folder = fs::temp_directory_path() / ("skipclass-program-heap-" + std::to_string(getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  const workload::Texts texts = workload::generate(3000, 200, 11);
  std::ofstream(folder / "r.txt", std::ios::binary) << texts.rules;
  std::ofstream(folder / "t.txt", std::ios::binary) << texts.trace;
  for (const char* sets : {"dense", "blocks"}) {
    SCOPED_TRACE(sets);
    const std::vector<std::string> options = {"--rules", "r.txt", "--trace", "t.txt", "--quiet",
                                              "--no-reports", "--sets", sets, "--repeat", "1"};
    const Measured program = programFigures(folder, options);
    const Measured counted = countedFigures(folder, options);
    const auto near = [](std::uint64_t a, std::uint64_t b) {
      const std::uint64_t gap = a > b ? a - b : b - a;
      return gap * 50 <= b;  // within 2 per cent
    };
    EXPECT_TRUE(near(program.peak, counted.peak))
        << "program's peak " << program.peak << ", counted " << counted.peak;
    EXPECT_TRUE(near(program.held, counted.held))
        << "program's held " << program.held << ", counted " << counted.held;
    // The sweep of the sets makes the peak: under blocks it holds a pool beside the sets.
    EXPECT_GT(program.peak, program.held);
  }
  fs::remove_all(folder);
}

}  // namespace
}  // namespace skipclass
