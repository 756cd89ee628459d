// The built program itself, run in an empty temporary folder with the real clock on the
// bundled example data. Its outputs that hold no time must equal those of the same run
// in memory with a fake clock.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "platform/clock.h"
#include "platform/file_store.h"
#include "driver/run.h"
#include "test_files.h"
#include "support/memory_files.h"
#include "support/fake_clock.h"

using namespace skipclass;

namespace fs = std::filesystem;

namespace {

class BinaryRun : public testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() / ("skipclass-run-" + std::to_string(getpid()) + "-" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the program in the folder with no terminal on stdin; returns its exit status.
  int runProgram() {
    const std::string command =
        "cd '" + dir_.string() + "' && '" SKIPCLASS_BINARY "' </dev/null >console.out 2>errors.out";
    const int raw = std::system(command.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }

  fs::path dir_;
};

TEST_F(BinaryRun, CompleteRunOnTheExamples) {
  for (const char* name : {"MyFilters.txt", "MyFilters_trace.txt"}) {
    fs::copy_file(fs::path(SKIPCLASS_EXAMPLES_DIR) / name, dir_ / name);
  }
  ASSERT_EQ(runProgram(), 0) << readFile(dir_ / "errors.out");
  EXPECT_EQ(readFile(dir_ / "errors.out"), "");

  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_)) names.insert(entry.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"MyFilters.txt", "MyFilters_trace.txt", "console.out",
                                          "errors.out", "finallmaching.txt", "memorry.txt",
                                          "searchFile.txt", "timeFile.txt"}));

  MemoryFiles memory;
  for (const char* name : {"MyFilters.txt", "MyFilters_trace.txt"}) {
    memory.setInput(name, readFile(dir_ / name));
  }
  std::ostringstream console, errors;
  FakeClock clock;
  ASSERT_EQ(runExperiment(memory, console, errors, clock), 0);
  for (const char* name : {"finallmaching.txt", "memorry.txt", "searchFile.txt"}) {
    EXPECT_EQ(readFile(dir_ / name), memory.output(name).value()) << name;
  }
  // The console holds times only from the average building time on.
  const std::string timed = "avg time creat tree(preprosse) : ";
  const std::string real = readFile(dir_ / "console.out");
  ASSERT_NE(real.find(timed), std::string::npos);
  EXPECT_EQ(real.substr(0, real.find(timed)), console.str().substr(0, console.str().find(timed)));
  EXPECT_NE(readFile(dir_ / "timeFile.txt").find("total time serche : "), std::string::npos);
}

TEST_F(BinaryRun, MissingRuleFileExitsOneWithEmptyReports) {
  EXPECT_EQ(runProgram(), 1);
  EXPECT_EQ(readFile(dir_ / "console.out"), "start");
  EXPECT_EQ(readFile(dir_ / "errors.out"), "can not open the input File .....");
  for (const char* name : {"timeFile.txt", "searchFile.txt", "finallmaching.txt", "memorry.txt"}) {
    EXPECT_TRUE(fs::exists(dir_ / name)) << name;
    EXPECT_EQ(fs::file_size(dir_ / name), 0U) << name;
  }
}

}  // namespace
