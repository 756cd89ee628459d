// Whole runs in memory, compared byte for byte with the folders of tests/cases/.
//
// A case folder holds the input files that exist for the run (MyFilters.txt,
// MyFilters_trace.txt; a missing one is missing for the run) and expected/ with the
// four report files, console.txt, errors.txt and status. A report file that the run
// never opened has no expected file. The clock is fake: every reading advances one tick
// of a 1000-tick-per-second clock, so every measured interval is 1 ms.
//
// A case with a file `args` is a research run with those options (one line, split at
// blanks); its inputs are every other file of the folder, and every output it writes
// (results.csv, say) has an expected file too.
//
// SKIPCLASS_UPDATE_CASES=1 rewrites the expected files from the current program; review
// the diff before committing it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/file_store.h"
#include "driver/options.h"
#include "driver/run.h"
#include "test_files.h"
#include "support/memory_files.h"
#include "support/fake_clock.h"

using namespace skipclass;

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kInputs = {"MyFilters.txt", "MyFilters_trace.txt"};
const std::vector<std::string> kReports = {"finallmaching.txt", "memorry.txt", "searchFile.txt",
                                           "timeFile.txt"};

// Empty when equal; otherwise the first differing line of both texts.
std::string firstDifference(const std::string& expected, const std::string& actual) {
  if (expected == actual) return "";
  std::istringstream e(expected), a(actual);
  std::string el, al;
  for (int line = 1;; ++line) {
    const bool he = static_cast<bool>(std::getline(e, el));
    const bool ha = static_cast<bool>(std::getline(a, al));
    if (!he && !ha) return "texts differ only in the final line end";
    if (!he || !ha || el != al) {
      return "first difference at line " + std::to_string(line) +
             "\n  expected: " + (he ? "\"" + el + "\"" : "<end of text>") +
             "\n  actual:   " + (ha ? "\"" + al + "\"" : "<end of text>");
    }
  }
}

std::vector<std::string> caseNames() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(SKIPCLASS_CASES_DIR)) {
    if (entry.is_directory()) names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class WholeRun : public testing::TestWithParam<std::string> {};

TEST_P(WholeRun, MatchesExpectedFiles) {
  const fs::path dir = fs::path(SKIPCLASS_CASES_DIR) / GetParam();
  const fs::path expected = dir / "expected";
  MemoryFiles files;
  std::vector<std::string> outputs = kReports;
  std::ostringstream console, errors;
  FakeClock clock(1, 1000);
  int status = 0;
  if (fs::exists(dir / "args")) {
    std::vector<std::string> words = {"skipclass"};
    std::istringstream args(readFile(dir / "args"));
    for (std::string w; args >> w;) words.push_back(w);
    std::vector<const char*> argv;
    for (const std::string& w : words) argv.push_back(w.c_str());
    const CommandLine line = parseCommandLine(static_cast<int>(argv.size()), argv.data());
    for (const auto& entry : fs::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      if (entry.is_regular_file() && name != "args") files.setInput(name, readFile(entry.path()));
    }
    for (const auto& name : {line.config.results, line.config.dumpIndex, line.config.explainSvg}) {
      if (name) outputs.push_back(*name);
    }
    status = runConfigured(line.config, files, console, errors, Clocks{clock, clock, clock});
  } else {
    for (const std::string& name : kInputs) {
      if (fs::exists(dir / name)) files.setInput(name, readFile(dir / name));
    }
    status = runExperiment(files, console, errors, clock);
  }

  std::vector<std::pair<std::string, std::string>> actual = {
      {"console.txt", console.str()},
      {"errors.txt", errors.str()},
      {"status", std::to_string(status) + "\n"}};
  for (const std::string& name : outputs) {
    if (auto text = files.output(name)) actual.emplace_back(name, *text);
  }

  if (std::getenv("SKIPCLASS_UPDATE_CASES") != nullptr) {
    fs::remove_all(expected);
    fs::create_directories(expected);
    for (const auto& [name, text] : actual) writeFile(expected / name, text);
    GTEST_SKIP() << "expected files rewritten";
  }

  for (const auto& [name, text] : actual) {
    ASSERT_TRUE(fs::exists(expected / name)) << "no expected " << name;
    EXPECT_EQ("", firstDifference(readFile(expected / name), text)) << "in " << name;
  }
  for (const std::string& name : outputs) {
    if (!files.output(name)) {
      EXPECT_FALSE(fs::exists(expected / name)) << name << " never opened";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, WholeRun, testing::ValuesIn(caseNames()),
                         [](const testing::TestParamInfo<std::string>& param) {
                           std::string name = param.param;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

}  // namespace
