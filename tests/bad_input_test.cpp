// Every refusal and warning of a run, each with its exit status and its message: a whole
// run in memory on a bad rule file, a bad trace, a missing input, a report file that cannot
// be opened. Then the built program itself in a folder where its reports cannot be
// created, and with a report that cannot be written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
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

const std::vector<std::string> kReports = {"timeFile.txt", "searchFile.txt", "finallmaching.txt",
                                           "memorry.txt"};

// A rule of the format, and one with the given tokens in its place.
const std::string kRule =
    "@10.1.0.0/16\t192.168.1.0/24\t0 : 65535\t80 : 80\t0x06/0xFF\t0x0000/0x0000\n";

std::string rule(const std::string& src, const std::string& dst = "192.168.1.0/24",
                 const std::string& ports = "0 : 65535\t80 : 80",
                 const std::string& protocol = "0x06/0xFF") {
  return src + "\t" + dst + "\t" + ports + "\t" + protocol + "\t0x0000/0x0000\n";
}

std::string manyRules(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += kRule;
  return text;
}

// A packet that the rule above covers, on the end points of its ranges.
const std::string kPacket = "167837696 3232235776 0 80 6 0 0\n";

struct Outcome {
  int status = -1;
  std::string console;
  std::string errors;
  MemoryFiles files;
};

// A whole run in memory; a missing optional is a missing file.
Outcome runInMemory(const std::optional<std::string>& rules,
                    const std::optional<std::string>& trace,
                    const std::optional<std::string>& refusedReport = std::nullopt) {
  Outcome out;
  if (rules) out.files.setInput("MyFilters.txt", *rules);
  if (trace) out.files.setInput("MyFilters_trace.txt", *trace);
  if (refusedReport) out.files.refuseOutput(*refusedReport);
  std::ostringstream console, errors;
  FakeClock clock(1, 1000);
  out.status = runExperiment(out.files, console, errors, clock);
  out.console = console.str();
  out.errors = errors.str();
  return out;
}

struct BadInputCase {
  const char* name;
  std::optional<std::string> rules;
  std::optional<std::string> trace;
  int status;
  std::vector<std::string> named;  // texts the error stream must hold
};

void PrintTo(const BadInputCase& c, std::ostream* os) { *os << c.name; }

std::vector<BadInputCase> badInputCases() {
  const std::string longToken(70000, '7');  // crosses the trace reader's 64 KiB chunk
  std::string tenThousandPackets;
  for (int i = 0; i < 10000; ++i) tenThousandPackets += kPacket;
  return {
      // The rule file: each checked token, the rule count and a cut-short file.
      {"bad_octet",
       kRule + rule("@10.1.0.300/16"),
       kPacket,
       1,
       {"MyFilters.txt: rule 2 (line 2)", "\"@10.1.0.300/16\"", "300"}},
      {"length_33",
       rule("@10.1.0.0/33"),
       kPacket,
       1,
       {"rule 1 (line 1)", "\"@10.1.0.0/33\"", "33"}},
      {"missing_slash", rule("@10.1.0.0"), kPacket, 1, {"rule 1 (line 1)", "\"@10.1.0.0\"", "/"}},
      {"at_inside",
       kRule + rule("@10.1.0.0/16", "192.168@.1.0/24"),
       kPacket,
       1,
       {"rule 2 (line 2)", "destination address", "\"192.168@.1.0/24\"", "@"}},
      {"too_long_token",
       rule("@010.001.000.000/016"),
       kPacket,
       1,
       {"rule 1 (line 1)", "\"@010.001.000.000/016...\"", "longer than 19 characters"}},
      {"port_abc",
       rule("@10.1.0.0/16", "192.168.1.0/24", "abc : 65535\t80 : 80"),
       kPacket,
       1,
       {"rule 1 (line 1)", "source port low", "\"abc\""}},
      {"port_overflows_32_bits",
       rule("@10.1.0.0/16", "192.168.1.0/24", "0 : 65535\t80 : 2147483648"),
       kPacket,
       1,
       {"rule 1 (line 1)", "destination port high", "\"2147483648\"", "32-bit"}},
      {"short_protocol",
       rule("@10.1.0.0/16", "192.168.1.0/24", "0 : 65535\t80 : 80", "0x6"),
       kPacket,
       1,
       {"rule 1 (line 1)", "protocol", "\"0x6\""}},
      {"rules_486", manyRules(486), kPacket, 1, {"more than 485 rules", "rule 486", "line 486"}},
      {"ends_mid_rule",
       kRule + "@10.1.0.0/16\t192.168.1.0/24\t0 : 65535\t80 :",
       kPacket,
       1,
       {"rule 2 (line 2)", "file ends inside the rule", "destination port high"}},
      {"crlf_lines_counted",
       kRule + "\r\n\r\n" + rule("@10.1.0.300/16"),
       kPacket,
       1,
       {"rule 2 (line 4)", "\"@10.1.0.300/16\""}},
      // The trace: every kind of bad value, and where it is.
      {"trace_letters",
       kRule,
       kPacket + "167837696 3232235776 12a 80 6 0 0\n",
       1,
       {"MyFilters_trace.txt: line 2", "\"12a\""}},
      {"trace_minus_sign",
       kRule,
       "167837696 -3 0 80 6 0 0\n",
       1,
       {"MyFilters_trace.txt: line 1", "\"-3\""}},
      {"trace_plus_sign",
       kRule,
       "167837696 +3 0 80 6 0 0\n",
       1,
       {"MyFilters_trace.txt: line 1", "\"+3\""}},
      {"trace_4294967296",
       kRule,
       "4294967296 0 0 80 6 0 0\n",
       1,
       {"MyFilters_trace.txt: line 1", "\"4294967296\""}},
      {"trace_token_past_a_chunk",
       kRule,
       kPacket + longToken + "x\n",
       1,
       {"MyFilters_trace.txt: line 2", "\"" + longToken.substr(0, 40) + "...\""}},
      {"trace_bad_value_after_many_lines",
       kRule,
       tenThousandPackets + "1 2 3 x\n",
       1,
       {"MyFilters_trace.txt: line 10001", "\"x\""}},
      // A trailing incomplete packet is dropped with a warning; the run goes on.
      {"trace_incomplete_packet",
       kRule,
       kPacket + "1 2 3\n",
       0,
       {"MyFilters_trace.txt", "warning", "3 values were dropped"}},
      {"trace_one_value_left", kRule, kPacket + "1", 0, {"warning", "1 value was dropped"}},
      // Missing inputs keep their one-line message with no line end.
      {"missing_rule_file", std::nullopt, kPacket, 1, {"can not open the input File ....."}},
      {"missing_trace_file", kRule, std::nullopt, 1, {"can not open the input File ....."}},
  };
}

class BadInput : public testing::TestWithParam<BadInputCase> {};

TEST_P(BadInput, EndsWithItsStatusAndNamesTheFault) {
  const BadInputCase& c = GetParam();
  const Outcome out = runInMemory(c.rules, c.trace);
  EXPECT_EQ(out.status, c.status) << out.errors;
  for (const std::string& text : c.named) {
    EXPECT_NE(out.errors.find(text), std::string::npos)
        << "error stream lacks " << text << "; it holds:\n"
        << out.errors;
  }
  const std::string results = out.files.output("finallmaching.txt").value_or("");
  if (c.status == 1) {
    // Nothing is classified once an input is refused.
    EXPECT_EQ(results.find("finall"), std::string::npos) << results;
  } else {
    EXPECT_NE(results.find("finallPacket 1: R0"), std::string::npos) << results;
    EXPECT_EQ(results.find("finallPacket 2"), std::string::npos) << results;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, BadInput, testing::ValuesIn(badInputCases()),
                         [](const testing::TestParamInfo<BadInputCase>& param) {
                           return std::string(param.param.name);
                         });

TEST(BadInputEdges, LargestValuesAndFullRuleSetAreAccepted) {
  const Outcome out = runInMemory(manyRules(485),
                                  "4294967295 4294967295 4294967295 4294967295 "
                                  "4294967295 4294967295 4294967295\n");
  EXPECT_EQ(out.status, 0) << out.errors;
  EXPECT_EQ(out.errors, "");
}

TEST(BadInputEdges, OpenFailuresKeepTheirExactMessage) {
  const Outcome noRules = runInMemory(std::nullopt, kPacket);
  EXPECT_EQ(noRules.errors, "can not open the input File .....");
  EXPECT_EQ(noRules.console, "start");
  for (const std::string& name : kReports) EXPECT_EQ(noRules.files.output(name), "") << name;

  const Outcome noTrace = runInMemory(kRule, std::nullopt);
  EXPECT_EQ(noTrace.errors, "can not open the input File .....");
  EXPECT_NE(noTrace.console.find("\n\nClassifying...\n"), std::string::npos);
}

class UnopenableReport : public testing::TestWithParam<std::string> {};

TEST_P(UnopenableReport, EndsBeforeTheRulesAreRead) {
  const Outcome out = runInMemory(kRule, kPacket, GetParam());
  EXPECT_EQ(out.status, 1);
  EXPECT_NE(out.errors.find(GetParam()), std::string::npos) << out.errors;
  EXPECT_NE(out.errors.find("can not open"), std::string::npos) << out.errors;
  EXPECT_EQ(out.console.find("Reading Rules"), std::string::npos) << out.console;
}

INSTANTIATE_TEST_SUITE_P(Reports, UnopenableReport, testing::ValuesIn(kReports),
                         [](const testing::TestParamInfo<std::string>& param) {
                           return param.param.substr(0, param.param.find('.'));
                         });

// ---- the built program --------------------------------------------------------------

class ProgramReportFailure : public testing::Test {
 protected:
  void SetUp() override {
    base_ =
        fs::temp_directory_path() / ("skipclass-bad-" + std::to_string(getpid()) + "-" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base_);
    fs::create_directories(work_ = base_ / "work");
    fs::create_directories(logs_ = base_ / "logs");
    writeFile(work_ / "MyFilters.txt", kRule);
    writeFile(work_ / "MyFilters_trace.txt", kPacket);
  }
  void TearDown() override {
    fs::permissions(work_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(base_);
  }

  // Runs the program in work_ with its console and error stream in logs_, after `prefix`
  // (a command that runs it as another user, for instance).
  int runProgram(const std::string& prefix = "") {
    const std::string command =
        "cd '" + work_.string() + "' && " + prefix + "'" SKIPCLASS_BINARY "' </dev/null >'" +
        (logs_ / "console.out").string() + "' 2>'" + (logs_ / "errors.out").string() + "'";
    const int raw = std::system(command.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }
  std::string errors() const { return readFile(logs_ / "errors.out"); }

  fs::path base_, work_, logs_;
};

TEST_F(ProgramReportFailure, ReadOnlyFolder) {
  ASSERT_EQ(chmod(work_.c_str(), 0555), 0);
  const fs::path probe = work_ / "probe";
  std::string asOtherUser;
  if (std::ofstream(probe).is_open()) {
    fs::remove(probe);
    // Root writes into a read-only folder; an unprivileged user does not.
    if (geteuid() != 0 || !fs::exists("/usr/bin/setpriv")) {
      GTEST_SKIP() << "the folder stays writable for this user, so reports can be created";
    }
    asOtherUser = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups ";
    const std::string reach = asOtherUser + "test -x '" SKIPCLASS_BINARY "' -a -r '" +
                              (work_ / "MyFilters.txt").string() + "'";
    if (std::system(reach.c_str()) != 0) {
      GTEST_SKIP() << "the unprivileged user cannot reach the program or the folder";
    }
  }
  EXPECT_EQ(runProgram(asOtherUser), 1);
  EXPECT_NE(errors().find("timeFile.txt"), std::string::npos) << errors();
  EXPECT_NE(errors().find("can not open"), std::string::npos) << errors();
  EXPECT_FALSE(fs::exists(work_ / "timeFile.txt"));
}

// A folder in place of a report file cannot be opened for writing by any user, root too.
TEST_F(ProgramReportFailure, ReportNameTakenByAFolder) {
  fs::create_directory(work_ / "memorry.txt");
  EXPECT_EQ(runProgram(), 1);
  EXPECT_NE(errors().find("memorry.txt"), std::string::npos) << errors();
  EXPECT_NE(errors().find("can not open"), std::string::npos) << errors();
  EXPECT_EQ(readFile(logs_ / "console.out").find("Reading Rules"), std::string::npos);
}

// Every write to /dev/full fails as on a full disk: the run must say so, not end with 0.
TEST_F(ProgramReportFailure, WriteFailsOnAFullDevice) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
  fs::create_symlink("/dev/full", work_ / "finallmaching.txt");
  EXPECT_EQ(runProgram(), 1);
  EXPECT_NE(errors().find("finallmaching.txt"), std::string::npos) << errors();
  EXPECT_NE(errors().find("write failed"), std::string::npos) << errors();
  EXPECT_NE(readFile(work_ / "memorry.txt"), "");  // the other reports are still written
}

}  // namespace
