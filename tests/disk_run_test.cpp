// Whole runs on a real folder through DiskFiles: what the reports hold when files of the
// same names are already there, and what a folder in place of an input does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/file_store.h"
#include "driver/run.h"
#include "test_files.h"
#include "support/memory_files.h"
#include "support/fake_clock.h"

using namespace skipclass;

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kInputs = {"MyFilters.txt", "MyFilters_trace.txt"};
const std::vector<std::string> kReports = {"timeFile.txt", "searchFile.txt", "finallmaching.txt",
                                           "memorry.txt"};

const fs::path kSmallRun = fs::path(SKIPCLASS_CASES_DIR) / "small_run";

struct Outcome {
  int status = -1;
  std::string console;
  std::string errors;
};

Outcome runIn(FileStore& files) {
  std::ostringstream console, errors;
  FakeClock clock(1, 1000);
  Outcome out;
  out.status = runExperiment(files, console, errors, clock);
  out.console = console.str();
  out.errors = errors.str();
  return out;
}

class DiskRun : public testing::Test {
 protected:
  void SetUp() override {
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    std::string leaf = "skipclass-disk-" + std::to_string(getpid()) + "-" +
                       test->test_suite_name() + "-" + test->name();
    for (char& c : leaf) {
      if (c == '/') c = '_';
    }
    dir_ = fs::temp_directory_path() / leaf;
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
};

// Reports left by an earlier run, longer than this run's, are emptied when opened: each
// holds exactly what the same run writes in memory, on the first run and on the next.
TEST_F(DiskRun, ReportsHoldOnlyThisRunsText) {
  MemoryFiles memory;
  for (const std::string& name : kInputs) {
    fs::copy_file(kSmallRun / name, dir_ / name);
    memory.setInput(name, readFile(kSmallRun / name));
  }
  ASSERT_EQ(runIn(memory).status, 0);
  for (const std::string& name : kReports) {
    writeFile(dir_ / name, "left by an earlier run\n" + std::string(20000, 'x') + "\n");
  }

  DiskFiles disk(dir_);
  for (int run = 1; run <= 2; ++run) {
    const Outcome out = runIn(disk);
    ASSERT_EQ(out.status, 0) << out.errors;
    for (const std::string& name : kReports) {
      const std::string text = readFile(dir_ / name);
      EXPECT_TRUE(text == memory.output(name).value())
          << name << ", run " << run << ": " << text.size() << " bytes, expected "
          << memory.output(name)->size() << "; it starts \"" << text.substr(0, 40) << "\"";
    }
  }
}

class FolderAsInput : public DiskRun, public testing::WithParamInterface<std::string> {};

// A folder opens but cannot be read: it is refused like a missing file.
TEST_P(FolderAsInput, IsRefusedWithTheOpenFailureMessage) {
  for (const std::string& name : kInputs) {
    if (name == GetParam()) {
      fs::create_directory(dir_ / name);
      writeFile(dir_ / name / "inside.txt", readFile(kSmallRun / name));
    } else {
      fs::copy_file(kSmallRun / name, dir_ / name);
    }
  }
  DiskFiles disk(dir_);
  const Outcome out = runIn(disk);
  EXPECT_EQ(out.status, 1);
  EXPECT_EQ(out.errors, "can not open the input File .....");
  EXPECT_EQ(readFile(dir_ / "finallmaching.txt"), "");
}

INSTANTIATE_TEST_SUITE_P(Inputs, FolderAsInput, testing::ValuesIn(kInputs),
                         [](const testing::TestParamInfo<std::string>& param) {
                           return param.param == "MyFilters.txt" ? std::string("RuleFile")
                                                                 : std::string("TraceFile");
                         });

}  // namespace
