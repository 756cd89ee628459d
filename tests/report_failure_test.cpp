// A report whose writes fail, as on a full disk: the run still writes the other reports,
// then ends with status 1 and names the incomplete report.
#include <gtest/gtest.h>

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

namespace {

const std::vector<std::string> kReports = {"timeFile.txt", "searchFile.txt", "finallmaching.txt",
                                           "memorry.txt"};

struct Outcome {
  int status = -1;
  std::string errors;
  MemoryFiles files;
};

// small_run in memory; writes to `failing` fail when it is not empty.
Outcome runSmall(const std::string& failing) {
  Outcome out;
  for (const char* name : {"MyFilters.txt", "MyFilters_trace.txt"}) {
    out.files.setInput(name, readFile(std::string(SKIPCLASS_CASES_DIR "/small_run/") + name));
  }
  if (!failing.empty()) out.files.failWrites(failing);
  std::ostringstream console, errors;
  FakeClock clock(1, 1000);
  out.status = runExperiment(out.files, console, errors, clock);
  out.errors = errors.str();
  return out;
}

class FailingReport : public testing::TestWithParam<std::string> {};

TEST_P(FailingReport, EndsWithStatusOneNamingOnlyThatReport) {
  const std::string& failing = GetParam();
  const Outcome normal = runSmall("");
  ASSERT_EQ(normal.status, 0) << normal.errors;
  const Outcome out = runSmall(failing);

  EXPECT_EQ(out.status, 1);
  EXPECT_NE(out.errors.find(failing + ": write failed"), std::string::npos) << out.errors;
  for (const std::string& other : kReports) {
    if (other == failing) continue;
    EXPECT_EQ(out.errors.find(other), std::string::npos) << out.errors;
    EXPECT_EQ(out.files.output(other), normal.files.output(other)) << other;
  }
}

INSTANTIATE_TEST_SUITE_P(Reports, FailingReport, testing::ValuesIn(kReports),
                         [](const testing::TestParamInfo<std::string>& param) {
                           return param.param.substr(0, param.param.find('.'));
                         });

}  // namespace
