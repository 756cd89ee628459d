// The build's memory as the program measures it on its own heap (driver/program_heap.cpp).
//
// First the count itself, against glibc's own statistics of its heap (mallinfo2): what a build
// leaves held, counted block by block, is what the allocator says it holds beyond what it held
// before. Then the figures the program writes, run as a process on generated rules
// (index.build_peak_bytes, index.heap_bytes), against buildIndex run in this process on the same
// rules and options and counted around the whole phase: a peak taken over too little of the
// phase (the sets' sweep left out), a figure of the wrong phase or one left at an estimate
// differs from it by far more than the few blocks the two builds allocate differently.
#include <gtest/gtest.h>
#include <malloc.h>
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
#include "index/level_source.h"
#include "index/skip_list.h"
#include "input/rule_reader.h"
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

#if !defined(__SANITIZE_ADDRESS__)
// The bytes malloc holds in use, by its own account: its arena's chunks and its mapped ones.
std::uint64_t mallocInUse() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}
#endif

TEST(ProgramHeap, TheCountIsWhatTheAllocatorSaysItHolds) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator keeps no glibc statistics";
#else
  const workload::Texts texts = workload::generate(3000, 0, 12);
  std::istringstream in(texts.rules);
  const RuleList rules = readRules(in, "rules", {RuleFileForm::Lines, ProtocolReading::Mask, 10000000});
  for (SetForm form : {SetForm::Dense, SetForm::Blocks}) {
    SCOPED_TRACE(form == SetForm::Dense ? "dense" : "blocks");
    const std::uint64_t counted = heap::live();
    const std::uint64_t inUse = mallocInUse();
    {
      CrtRandom draws(1);
      Skip_List index(rules, draws, rules.size(), SetFill::AfterInsertion, form);
      index.build();
      const std::uint64_t held = heap::live() - counted;
      const std::uint64_t told = mallocInUse() - inUse;
      const std::uint64_t gap = held > told ? held - told : told - held;
      EXPECT_LE(gap * 100, told) << "counted " << held << " bytes, malloc holds " << told << " more";
      EXPECT_GE(held, index.bytes());  // every byte the index says it allocated, and bookkeeping
    }
    EXPECT_EQ(heap::live(), counted);  // all of it given back
  }
#endif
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
