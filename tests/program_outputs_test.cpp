// The built program's outputs as a user meets them: standard output named as an output,
// a console that cannot be written, a disk that fills up, a signal in the middle of a run,
// and the exit status of each way a run can end. Every run is a child process in a
// temporary folder on the bundled example data.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "report/metrics.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

const fs::path kExamples = SKIPCLASS_EXAMPLES_DIR;

// Where a child's standard output goes.
struct Stdout {
  std::string path;          // a file to open for writing, or
  bool closedPipe = false;   // a pipe whose reader is gone before the run starts
};

class ProgramOutputs : public testing::Test {
 protected:
  void SetUp() override {
    std::string leaf = "skipclass-outputs-" + std::to_string(getpid()) + "-" +
                       testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : leaf) {
      if (c == '/') c = '_';
    }
    dir_ = fs::temp_directory_path() / leaf;
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    for (const char* name : {"MyFilters.txt", "MyFilters_trace.txt"}) {
      fs::copy_file(kExamples / name, dir_ / name);
    }
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Starts the program in the folder with these arguments, standard input from /dev/null
  // and standard error to errors.txt; `shell` runs first in /bin/sh (a ulimit, say).
  pid_t start(const std::vector<std::string>& args, const Stdout& out = {"console.txt"},
              const std::string& shell = "") {
    int pipeEnds[2] = {-1, -1};
    if (out.closedPipe) {
      if (pipe(pipeEnds) != 0) return -1;
      close(pipeEnds[0]);
    }
    std::vector<std::string> words;
    if (!shell.empty()) {
      words = {"/bin/sh", "-c", shell + " && exec \"$0\" \"$@\"", SKIPCLASS_BINARY};
    } else {
      words = {SKIPCLASS_BINARY};
    }
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const std::string errors = (dir_ / "errors.txt").string();
    const pid_t pid = fork();
    if (pid != 0) {
      if (out.closedPipe) close(pipeEnds[1]);
      return pid;
    }
    // The child: the signals as a shell in the foreground leaves them.
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (chdir(dir_.c_str()) != 0) _exit(126);
    const int in = open("/dev/null", O_RDONLY);
    const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int stdoutFd =
        out.closedPipe ? pipeEnds[1] : open(out.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || err < 0 || stdoutFd < 0) _exit(126);
    dup2(in, 0);
    dup2(stdoutFd, 1);
    dup2(err, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }

  static int wait(pid_t pid) {
    int raw = 0;
    while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    return raw;
  }

  // The exit status of a run that ended normally, -1 for one ended by a signal.
  int run(const std::vector<std::string>& args, const Stdout& out = {"console.txt"},
          const std::string& shell = "") {
    const int raw = wait(start(args, out, shell));
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }

  std::string errors() const { return readFile(dir_ / "errors.txt"); }

  // The names under the folder that hold a temporary's mark.
  std::vector<std::string> temporaries() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
      const std::string leaf = entry.path().filename().string();
      if (leaf.find(".tmp-") != std::string::npos) found.push_back(entry.path().string());
    }
    return found;
  }

  // The error stream without the warning a Debug or sanitized build gives.
  std::string errorsWithoutBuildWarning() const {
    std::string text = errors();
    const std::string warning = "skipclass: warning: this is a ";
    if (text.compare(0, warning.size(), warning) == 0) text.erase(0, text.find('\n') + 1);
    return text;
  }

  fs::path dir_;
};

// Standard output named as an output, by any name: the output is written to it as it is,
// the console goes to standard error, and no file takes the name.
TEST_F(ProgramOutputs, StandardOutputAsAnOutputMovesTheConsoleToStandardError) {
  ASSERT_EQ(run({"--quiet", "--no-reports", "--metrics", "m.json"}), 0) << errors();
  const std::string console = readFile(dir_ / "console.txt");
  ASSERT_GT(console.size(), 20U);
  // Names of the test's own for standard output, made as /dev/stdout is, so that a program
  // at fault could only replace these.
  fs::create_symlink("/proc/self/fd/1", dir_ / "stdout");
  fs::create_symlink("stdout", dir_ / "to-stdout");
  // Standard output is a file here: its own name, given again as an output, is standard
  // output too.
  for (const std::string name : {"-", "stdout", "to-stdout", "console.txt"}) {
    SCOPED_TRACE(name);
    for (const char* option : {"--metrics", "--results"}) {
      ASSERT_EQ(run({"--quiet", "--no-reports", option, name}), 0) << errors();
      const std::string out = readFile(dir_ / "console.txt");
      if (std::string(option) == "--metrics") {
        EXPECT_TRUE(nlohmann::json::accept(out)) << out.substr(0, 200);
      } else {
        EXPECT_EQ(out.substr(0, 27), "packet,rule,label,accesses,");
        EXPECT_EQ(out.find("start"), std::string::npos);
      }
      EXPECT_EQ(errorsWithoutBuildWarning().substr(0, 20), console.substr(0, 20));
    }
    EXPECT_FALSE(fs::exists(dir_ / "-"));
    EXPECT_TRUE(fs::is_symlink(dir_ / "stdout"));
    EXPECT_TRUE(fs::is_symlink(dir_ / "to-stdout"));
  }
  EXPECT_TRUE(temporaries().empty());
  // Standard output that cannot be written is that output's failed write.
  EXPECT_EQ(run({"--quiet", "--no-reports", "--results", "-"}, {"", true}), 1);
  EXPECT_NE(errors().find("standard output (-): write failed: Broken pipe; this output is "
                          "incomplete\n"),
            std::string::npos)
      << errors();
  // Two outputs on standard output would mix their bytes.
  EXPECT_EQ(run({"--quiet", "--results", "-", "--metrics", "to-stdout"}), 2);
  EXPECT_NE(errors().find("two outputs name one file"), std::string::npos) << errors();
}

// /dev/null stands for every output at once, and is no input's file.
TEST_F(ProgramOutputs, TheNullDeviceTakesSeveralOutputs) {
  const std::optional<fs::path> null = ownDevice(dir_, "/dev/null");
  if (!null) GTEST_SKIP() << "no null device to write to";
  const std::string name = null->string();
  ASSERT_EQ(run({"--quiet", "--results", name, "--metrics", name, "--metrics-csv", name}), 0)
      << errors();
  EXPECT_TRUE(fs::is_character_file(*null));
  EXPECT_TRUE(temporaries().empty());
}

// A console that cannot take every byte fails the run: nothing is put in place and no row
// is added, so that a script that runs failed runs again collects each run once.
TEST_F(ProgramOutputs, AConsoleThatFailsPutsNoOutputInPlaceAndAddsNoRow) {
  struct Case {
    const char* label;
    Stdout out;
  };
  std::vector<Case> cases = {{"closed pipe", {"", true}}};
  if (fs::exists("/dev/full")) cases.push_back({"full device", {"/dev/full"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    writeFile(dir_ / "r.csv", "earlier\n");
    writeFile(dir_ / "timeFile.txt", "earlier\n");
    EXPECT_EQ(run({"--results", "r.csv", "--metrics", "m.json", "--metrics-csv", "m.csv"}, c.out),
              1);
    EXPECT_NE(errors().find("standard output: write failed"), std::string::npos) << errors();
    EXPECT_EQ(readFile(dir_ / "r.csv"), "earlier\n");
    EXPECT_EQ(readFile(dir_ / "timeFile.txt"), "earlier\n");
    EXPECT_FALSE(fs::exists(dir_ / "m.json"));
    EXPECT_FALSE(fs::exists(dir_ / "m.csv"));
    EXPECT_TRUE(temporaries().empty());
  }
}

// A file that cannot grow (a size limit here, a full disk for a user): the message names
// the folder, the system's reason and what became of the earlier file.
TEST_F(ProgramOutputs, AFileThatCannotGrowKeepsTheEarlierOneAndSaysWhy) {
  fs::create_directories(dir_ / "out");
  writeFile(dir_ / "out" / "r.csv", "earlier\n");
  EXPECT_EQ(run({"--quiet", "--no-reports", "--out", "out", "--results", "r.csv"}, {"/dev/null"},
                "ulimit -f 2"),
            1);
  EXPECT_NE(errors().find("out/r.csv: write failed in the folder out: File too large; the "
                          "earlier r.csv was left as it was\n"),
            std::string::npos)
      << errors();
  EXPECT_EQ(readFile(dir_ / "out" / "r.csv"), "earlier\n");
  EXPECT_TRUE(temporaries().empty());
  // A new file that cannot be written is not made at all.
  EXPECT_EQ(run({"--quiet", "--no-reports", "--out", "out", "--metrics", "m.json"}, {"/dev/null"},
                "ulimit -f 2"),
            1);
  EXPECT_NE(errors().find("out/m.json: write failed in the folder out: File too large; no m.json "
                          "was made\n"),
            std::string::npos)
      << errors();
  EXPECT_FALSE(fs::exists(dir_ / "out" / "m.json"));
  EXPECT_TRUE(temporaries().empty());
}

// SIGINT, SIGTERM or SIGHUP in the middle of a run (here while it waits for a FIFO's reader
// at its last output): every temporary is removed, the earlier outputs stay, and the run
// ends by that signal.
class ProgramSignal : public ProgramOutputs, public testing::WithParamInterface<int> {};

TEST_P(ProgramSignal, RemovesEveryTemporaryAndEndsByTheSignal) {
  const int signal = GetParam();
  ASSERT_EQ(mkfifo((dir_ / "m.json").c_str(), 0600), 0);
  writeFile(dir_ / "r.csv", "earlier\n");
  writeFile(dir_ / "memorry.txt", "earlier\n");
  const pid_t pid = start({"--quiet", "--results", "r.csv", "--metrics", "m.json"});
  ASSERT_GT(pid, 0);
  // The five temporaries (four reports and the results) exist once the run has begun.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (temporaries().size() < 5 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(temporaries().size(), 5U) << errors();
  ASSERT_EQ(kill(pid, signal), 0);
  const int raw = wait(pid);
  ASSERT_TRUE(WIFSIGNALED(raw)) << "exit status " << (WIFEXITED(raw) ? WEXITSTATUS(raw) : -1);
  EXPECT_EQ(WTERMSIG(raw), signal);
  EXPECT_TRUE(temporaries().empty()) << temporaries()[0];
  EXPECT_EQ(readFile(dir_ / "r.csv"), "earlier\n");
  EXPECT_EQ(readFile(dir_ / "memorry.txt"), "earlier\n");
  EXPECT_TRUE(fs::is_fifo(dir_ / "m.json"));
}

// Under nohup (SIGHUP ignored when the program starts) a hangup leaves the run going; SIGTERM
// still removes every temporary and ends it.
TEST_F(ProgramOutputs, ASignalIgnoredAtTheStartStaysIgnored) {
  ASSERT_EQ(mkfifo((dir_ / "m.json").c_str(), 0600), 0);
  const pid_t pid = start({"--quiet", "--results", "r.csv", "--metrics", "m.json"}, {"console.txt"},
                          "trap \"\" HUP");
  ASSERT_GT(pid, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (temporaries().size() < 5 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(temporaries().size(), 5U) << errors();
  ASSERT_EQ(kill(pid, SIGHUP), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int raw = 0;
  EXPECT_EQ(waitpid(pid, &raw, WNOHANG), 0) << "the hangup ended the run";
  EXPECT_EQ(temporaries().size(), 5U);
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  raw = wait(pid);
  ASSERT_TRUE(WIFSIGNALED(raw));
  EXPECT_EQ(WTERMSIG(raw), SIGTERM);
  EXPECT_TRUE(temporaries().empty());
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramSignal, testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const testing::TestParamInfo<int>& param) {
                           return std::string(sigabbrev_np(param.param));
                         });

// Each way a run ends, through main, with its documented status.
TEST_F(ProgramOutputs, EachEndHasItsStatus) {
  writeFile(dir_ / "a-file", "x");
  // A metrics CSV whose last row was cut short, and one that is a folder.
  writeFile(dir_ / "cut.csv", skipclass::metricsCsvHeader() + "acl1,acl1_trace,10");
  fs::create_directories(dir_ / "o" / "dir.csv");
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;  // part of the error stream
  };
  const std::vector<Case> cases = {
      {{"--quiet", "--no-reports"}, 0, ""},
      {{"--help"}, 0, ""},
      {{"--version"}, 0, ""},
      {{"--rules", "MyFilters.txt", "--rules", "MyFilters.txt"}, 2, "skipclass: --rules given twice"},
      {{"--bogus"}, 2, "skipclass: "},
      {{"--repeat", "0"}, 2, "--repeat"},
      {{"extra"}, 2, "skipclass: "},
      {{"--results", "MyFilters.txt"}, 2, "is the input"},
      {{"--quiet", "--out", "a-file/sub"}, 1, "a-file/sub: can not make this output folder"},
      {{"--quiet", "--rules", "none.txt"}, 1, "none.txt: can not open this input file"},
      {{"--quiet", "--metrics-csv", "cut.csv"},
       1,
       "cut.csv: the last line has no line end (a row cut short?)"},
      {{"--quiet", "--out", "o", "--metrics-csv", "dir.csv"},
       1,
       "o/dir.csv: can not read this metrics file: Is a directory"},
      {{"--quiet", "--out", "sweep", "--results", "sweep/a.csv"},
       1,
       "sweep/sweep/a.csv: can not open this output file for writing: No such file or directory "
       "(a relative output name is taken inside the output folder sweep)"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    EXPECT_EQ(run(c.args), c.status) << shown << "\n" << errors();
    EXPECT_NE(errors().find(c.message), std::string::npos) << shown << "\n" << errors();
  }
  EXPECT_TRUE(temporaries().empty());
  EXPECT_EQ(run({"--version"}), 0);
  EXPECT_EQ(readFile(dir_ / "console.txt").rfind("skipclass ", 0), 0U) << readFile(dir_ / "console.txt");
  EXPECT_EQ(readFile(dir_ / "cut.csv"), skipclass::metricsCsvHeader() + "acl1,acl1_trace,10");
  EXPECT_FALSE(fs::exists(dir_ / "timeFile.txt"));  // refused before any output was made
}

}  // namespace
