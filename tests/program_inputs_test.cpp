// The built program on inputs that are not plain files, and on the edges of its process a
// shell or a scheduler hands it: a trace from a pipe or a FIFO, a trace that never ends, a
// report name that is a link to an input, closed standard descriptors. Every run is a shell
// command in a temporary folder on the bundled example data, under a time limit, so that a
// run that hangs fails instead of holding the tests.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "report/metrics.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

const fs::path kExamples = SKIPCLASS_EXAMPLES_DIR;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

class ProgramInputs : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("skipclass-inputs-" + std::to_string(getpid()) + "-" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    for (const char* name : {"MyFilters.txt", "MyFilters_trace.txt"}) {
      fs::copy_file(kExamples / name, dir_ / name);
    }
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs `command` in the folder through /bin/sh, "$P" the program; standard error goes to
  // errors.txt unless the command sends it elsewhere. The exit status, 124 when the run was
  // stopped after 20 seconds, -1 for a death by a signal.
  int shell(const std::string& command) {
    const std::string line = "cd '" + dir_.string() + "' && P='" SKIPCLASS_BINARY
                             "' timeout -s KILL 20 /bin/sh -c '" +
                             command + "' 2>errors.txt </dev/null";
    const int raw = std::system(line.c_str());
    if (!WIFEXITED(raw)) return -1;
    return WEXITSTATUS(raw) == 137 ? 124 : WEXITSTATUS(raw);
  }

  std::string errors() const { return readFile(dir_ / "errors.txt"); }

  // The packets a research run's metrics say it read.
  int packetsRead(const std::string& metrics = "m.json") const {
    const nlohmann::json document = nlohmann::json::parse(readFile(dir_ / metrics));
    return document["inputs"]["packets"].get<int>();
  }

  fs::path dir_;
};

// A trace that is not a regular file is read once, as it comes: from a pipe, a FIFO or a
// process substitution's /dev/fd name, every packet arrives, and a FIFO never hangs the run.
TEST_F(ProgramInputs, ATraceFromAPipeOrAFifoIsReadOnce) {
  ASSERT_EQ(mkfifo((dir_ / "trace.fifo").c_str(), 0600), 0);
  struct Case {
    const char* name;
    const char* command;
  };
  const Case cases[] = {
      {"pipe", "cat MyFilters_trace.txt | \"$P\" --trace /dev/stdin --quiet --no-reports "
               "--metrics m.json >out.txt"},
      {"fifo", "cat MyFilters_trace.txt >trace.fifo & \"$P\" --trace trace.fifo --quiet "
               "--no-reports --metrics m.json >out.txt; s=$?; wait; exit $s"},
      {"regular", "\"$P\" --trace MyFilters_trace.txt --quiet --no-reports --metrics m.json "
                  ">out.txt"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(shell(c.command), 0) << c.name << ": " << errors();
    EXPECT_EQ(packetsRead(), 1000) << c.name;
    EXPECT_NE(readFile(dir_ / "out.txt").find("packets read: 1000 packets"), std::string::npos)
        << c.name;
  }
}

// A training trace (--levels trained) is read once, as the trace is: from a pipe or a FIFO
// every packet arrives.
TEST_F(ProgramInputs, ATrainingTraceFromAPipeOrAFifoIsReadOnce) {
  ASSERT_EQ(mkfifo((dir_ / "train.fifo").c_str(), 0600), 0);
  const std::string run = "\"$P\" --levels trained --quiet --no-reports --metrics m.json ";
  const std::string cases[] = {
      "cat MyFilters_trace.txt | " + run + "--train-trace /dev/stdin >out.txt",
      "cat MyFilters_trace.txt >train.fifo & " + run +
          "--train-trace train.fifo >out.txt; s=$?; wait; exit $s",
  };
  for (const std::string& c : cases) {
    ASSERT_EQ(shell(c), 0) << c << ": " << errors();
    const nlohmann::json levels =
        nlohmann::json::parse(readFile(dir_ / "m.json"))["index"]["levels"];
    EXPECT_EQ(levels["scheme"], "trained") << c;
    EXPECT_EQ(levels["train_packets"], 1000) << c;
  }
}

// Rules from a pipe work as they always have.
TEST_F(ProgramInputs, RulesFromAPipeAreReadAsAFile) {
  ASSERT_EQ(shell("cat MyFilters.txt | \"$P\" --rules /dev/stdin --order length --match exact "
                  "--protocol value --quiet --no-reports --metrics m.json >out.txt"),
            0)
      << errors();
  EXPECT_EQ(nlohmann::json::parse(readFile(dir_ / "m.json"))["inputs"]["rules"].get<int>(), 100);
}

// A trace that never ends, such as a link to /dev/zero, is refused at its first overlong
// token in either kind of run, never read for ever.
TEST_F(ProgramInputs, ATraceThatNeverEndsIsRefusedAtOnce) {
  fs::remove(dir_ / "MyFilters_trace.txt");
  fs::create_symlink("/dev/zero", dir_ / "MyFilters_trace.txt");
  for (const char* options : {"", "--quiet --no-reports"}) {
    EXPECT_EQ(shell(std::string("\"$P\" ") + options + " >out.txt"), 1) << options << errors();
    EXPECT_NE(errors().find("a token of more than 1048576 bytes"), std::string::npos)
        << options << ": " << errors();
  }
}

// The packets of a piped trace are held to the memory budget as they are read: a trace too
// large is refused with the message of the check before building, naming the packets read.
TEST_F(ProgramInputs, APipedTraceTooLargeForTheBudgetIsRefusedAsItIsRead) {
  if (kSanitized) GTEST_SKIP() << "a sanitized program needs more address space than it limits";
  const std::string gen = "\"" SKIPCLASS_GEN "\" --rules 100 --packets 600000 --seed 3 "
                          "--rules-out r.txt --trace-out t.txt >/dev/null";
  ASSERT_EQ(shell(gen), 0) << errors();
  ASSERT_EQ(shell("ulimit -v 60000; cat t.txt | \"$P\" --rules r.txt --trace /dev/stdin --quiet "
                  "--no-reports >out.txt"),
            1)
      << errors();
  const std::string err = errors();
  EXPECT_NE(err.find("r.txt: this run of 100 rules needs about "), std::string::npos) << err;
  EXPECT_NE(err.find(" packets and their figures "), std::string::npos) << err;
  EXPECT_NE(err.find(" this process may use"), std::string::npos) << err;
  EXPECT_EQ(err.find("600000 packets and"), std::string::npos) << "refused before the end: " << err;
}

// A report name of the experiment that is a link to an input, or another hard link of it: the
// run refuses before it opens anything for writing, naming both files, and every input and
// earlier report keeps its bytes.
TEST_F(ProgramInputs, TheExperimentRefusesAReportThatIsAnInput) {
  const std::string rules = readFile(dir_ / "MyFilters.txt");
  const std::string trace = readFile(dir_ / "MyFilters_trace.txt");
  struct Case {
    const char* report;
    const char* input;
    bool hard;
  };
  const Case cases[] = {{"memorry.txt", "MyFilters.txt", false},
                        {"finallmaching.txt", "MyFilters_trace.txt", false},
                        {"timeFile.txt", "MyFilters.txt", true},
                        {"searchFile.txt", "MyFilters_trace.txt", true}};
  for (const Case& c : cases) {
    writeFile(dir_ / "timeFile.txt", "earlier\n");
    if (c.hard) {
      fs::remove(dir_ / c.report);
      fs::create_hard_link(dir_ / c.input, dir_ / c.report);
    } else {
      fs::remove(dir_ / c.report);
      fs::create_symlink(c.input, dir_ / c.report);
    }
    EXPECT_EQ(shell("\"$P\" >out.txt"), 1) << c.report;
    EXPECT_NE(errors().find(std::string(c.report) + ": this report file is the input " + c.input),
              std::string::npos)
        << c.report << ": " << errors();
    EXPECT_EQ(readFile(dir_ / "MyFilters.txt"), rules) << c.report;
    EXPECT_EQ(readFile(dir_ / "MyFilters_trace.txt"), trace) << c.report;
    if (std::string(c.report) != "timeFile.txt") {
      EXPECT_EQ(readFile(dir_ / "timeFile.txt"), "earlier\n") << c.report;
    }
    EXPECT_EQ(readFile(dir_ / "out.txt"), "") << c.report;
    fs::remove(dir_ / c.report);
  }
  // Without the links the same folder runs as ever.
  EXPECT_EQ(shell("\"$P\" >out.txt"), 0) << errors();
  EXPECT_EQ(readFile(dir_ / "MyFilters.txt"), rules);
}

// Standard descriptors closed at the start (`<&-`, `>&-`, `2>&-`, as cron and some runners
// leave them) are taken by /dev/null, so no report or metrics file takes one and the
// console never lands inside it: the reports are those of a run with every descriptor open.
TEST_F(ProgramInputs, ClosedStandardDescriptorsNeverCarryTheConsoleIntoAFile) {
  ASSERT_EQ(shell("\"$P\" >out.txt"), 0) << errors();
  const std::string results = readFile(dir_ / "finallmaching.txt");
  const std::string memory = readFile(dir_ / "memorry.txt");
  for (const char* closing : {">&-", "2>&-", ">&- 2>&-", "<&- >&- 2>&-"}) {
    EXPECT_EQ(shell(std::string("\"$P\" ") + closing), 0) << closing;
    EXPECT_EQ(readFile(dir_ / "finallmaching.txt"), results) << closing;
    EXPECT_EQ(readFile(dir_ / "memorry.txt"), memory) << closing;
    EXPECT_EQ(readFile(dir_ / "timeFile.txt").find("start"), std::string::npos) << closing;
    EXPECT_EQ(shell(std::string("\"$P\" --quiet --metrics m.json --results r.csv ") + closing),
              0)
        << closing;
    EXPECT_EQ(packetsRead(), 1000) << closing;  // the JSON parses
    EXPECT_EQ(readFile(dir_ / "r.csv").substr(0, 26), "packet,rule,label,accesses") << closing;
  }
  // The null device that took standard output's place, named as an output, does not move
  // the console onto standard error.
  EXPECT_EQ(shell("\"$P\" --quiet --no-reports --results /dev/null >&-"), 0);
  EXPECT_EQ(errors().find("packets read"), std::string::npos) << errors();
}

// A FIFO as the metrics CSV holds no earlier rows: its reader gets the header and the row.
TEST_F(ProgramInputs, AFifoAsTheMetricsCsvGetsTheHeaderAndTheRow) {
  ASSERT_EQ(mkfifo((dir_ / "m.csv").c_str(), 0600), 0);
  ASSERT_EQ(shell("cat m.csv >got.csv & \"$P\" --quiet --no-reports --metrics-csv m.csv "
                  ">out.txt; s=$?; wait; exit $s"),
            0)
      << errors();
  const std::string got = readFile(dir_ / "got.csv");
  EXPECT_EQ(got.substr(0, got.find('\n') + 1), skipclass::metricsCsvHeader());
  EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), 2) << got;
  EXPECT_TRUE(fs::is_fifo(dir_ / "m.csv"));
}

}  // namespace
