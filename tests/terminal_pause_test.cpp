// The built program with a terminal on standard input, standard output or both: it waits
// for a key at its end only when both are terminals. Each run has a deadline, after which
// the program is killed and the test fails, so a program that waits never hangs the suite.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>

#include "test_files.h"

namespace fs = std::filesystem;

namespace {

constexpr auto kDeadline = std::chrono::seconds(5);
const std::string kPausePrompt = "Press any key to continue";

std::string tail(const std::string& text) {
  return text.substr(text.size() > 60 ? text.size() - 60 : 0);
}

struct Terminal {
  bool input = false;   // standard input on the terminal, else /dev/null
  bool output = false;  // standard output on the terminal, else console.out in the folder
};

class TerminalPause : public testing::Test {
 protected:
  void SetUp() override {
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() /
           ("skipclass-pause-" + std::to_string(getpid()) + "-" + test->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    for (const char* name : {"MyFilters.txt", "MyFilters_trace.txt"}) {
      fs::copy_file(fs::path(SKIPCLASS_EXAMPLES_DIR) / name, dir_ / name);
    }
  }
  void TearDown() override {
    if (master_ >= 0) close(master_);
    if (child_ > 0) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
    fs::remove_all(dir_);
  }

  // Starts the program in the folder with the given streams on a new terminal; its
  // standard error goes to errors.out.
  void start(Terminal terminal) {
    int slave = -1;
    ASSERT_EQ(openpty(&master_, &slave, nullptr, nullptr, nullptr), 0) << errno;
    const std::string folder = dir_.string();
    child_ = fork();
    ASSERT_GE(child_, 0) << errno;
    if (child_ == 0) {
      // Only async-signal-safe calls from here on.
      if (chdir(folder.c_str()) != 0) _exit(126);
      const int in = terminal.input ? slave : open("/dev/null", O_RDONLY);
      const int out =
          terminal.output ? slave : open("console.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open("errors.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in < 0 || out < 0 || err < 0) _exit(126);
      dup2(in, STDIN_FILENO);
      dup2(out, STDOUT_FILENO);
      dup2(err, STDERR_FILENO);
      close(master_);
      execl(SKIPCLASS_BINARY, SKIPCLASS_BINARY, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(slave);
  }

  // Reads what the program writes on the terminal until `until` appears in it (when not
  // empty) or the program ends, or the deadline passes. The master stays open all along,
  // so a read from the terminal blocks as it would on a real one.
  void watch(const std::string& until = "") {
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
      drain(100);
      if (!until.empty() && terminalText_.find(until) != std::string::npos) return;
      if (reap(WNOHANG)) {
        drain(0);
        return;
      }
    }
  }

  // Whether the program has ended; its exit status is then in status_.
  bool reap(int options) {
    if (child_ <= 0) return true;
    int raw = 0;
    if (waitpid(child_, &raw, options) != child_) return false;
    child_ = -1;
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return true;
  }

  bool ended() { return reap(WNOHANG); }

  void drain(int timeoutMs) {
    pollfd p{master_, POLLIN, 0};
    while (poll(&p, 1, timeoutMs) > 0 && (p.revents & POLLIN) != 0) {
      char buffer[4096];
      const ssize_t got = read(master_, buffer, sizeof buffer);
      if (got <= 0) return;
      terminalText_.append(buffer, static_cast<std::size_t>(got));
      timeoutMs = 0;
    }
  }

  fs::path dir_;
  int master_ = -1;
  pid_t child_ = -1;
  int status_ = -1;
  std::string terminalText_;
};

TEST_F(TerminalPause, InputOnATerminalOnlyEndsAtOnce) {
  start({.input = true, .output = false});
  watch();
  ASSERT_TRUE(ended()) << "still running after " << kDeadline.count()
                       << " s; its output ends: " << tail(readFile(dir_ / "console.out"));
  EXPECT_EQ(status_, 0) << readFile(dir_ / "errors.out");
  EXPECT_EQ(readFile(dir_ / "console.out").find(kPausePrompt), std::string::npos);
}

TEST_F(TerminalPause, OutputOnATerminalOnlyEndsWithoutAPrompt) {
  start({.input = false, .output = true});
  watch();
  ASSERT_TRUE(ended()) << "still running after " << kDeadline.count() << " s";
  EXPECT_EQ(status_, 0) << readFile(dir_ / "errors.out");
  EXPECT_NE(terminalText_.find("Finish!"), std::string::npos);
  EXPECT_EQ(terminalText_.find(kPausePrompt), std::string::npos);
}

// With both on the terminal it prompts, waits, and ends on a key.
TEST_F(TerminalPause, BothOnATerminalWaitForAKey) {
  start({.input = true, .output = true});
  watch(kPausePrompt);
  ASSERT_NE(terminalText_.find(kPausePrompt), std::string::npos) << terminalText_;
  drain(200);
  EXPECT_FALSE(ended()) << "ended without a key";
  ASSERT_EQ(write(master_, "x", 1), 1);
  watch();
  ASSERT_TRUE(ended()) << "still running after a key";
  EXPECT_EQ(status_, 0) << readFile(dir_ / "errors.out");
}

}  // namespace
