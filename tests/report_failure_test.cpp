// A report whose writes fail, as on a full disk: the run still writes the other reports,
// then ends with status 1 and names the incomplete report.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/file_store.h"
#include "driver/run.h"
#include "rules/run_fault.h"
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

// small_run in memory; writes to each of `failing` fail.
Outcome runSmall(const std::vector<std::string>& failing) {
  Outcome out;
  for (const char* name : {"MyFilters.txt", "MyFilters_trace.txt"}) {
    out.files.setInput(name, readFile(std::string(SKIPCLASS_CASES_DIR "/small_run/") + name));
  }
  for (const std::string& name : failing) out.files.failWrites(name);
  std::ostringstream console, errors;
  FakeClock clock(1, 1000);
  out.status = runExperiment(out.files, console, errors, clock);
  out.errors = errors.str();
  return out;
}

class FailingReport : public testing::TestWithParam<std::string> {};

TEST_P(FailingReport, EndsWithStatusOneNamingOnlyThatReport) {
  const std::string& failing = GetParam();
  const Outcome normal = runSmall({});
  ASSERT_EQ(normal.status, 0) << normal.errors;
  const Outcome out = runSmall({failing});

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

// Reports that fail together are named one a line, in their order of closing, each line
// ended once: no line runs into the next, no blank line follows.
TEST(FailingReports, AreNamedOneALine) {
  const Outcome out = runSmall({"timeFile.txt", "memorry.txt"});
  EXPECT_EQ(out.status, 1);
  EXPECT_EQ(out.errors,
            "memorry.txt: write failed; this report is incomplete\n"
            "timeFile.txt: write failed; this report is incomplete\n");
}

// A RunFault's text gets its line end once, whatever its number of lines; the one text
// that has none keeps it so.
TEST(RunFaultText, EndsItsLastLineOnce) {
  EXPECT_STREQ(RunFault("rules.txt: read error").what(), "rules.txt: read error\n");
  EXPECT_STREQ(RunFault("a: one\nb: two").what(), "a: one\nb: two\n");
  EXPECT_STREQ(RunFault::unended("can not open the input File .....").what(),
               "can not open the input File .....");
}

}  // namespace
