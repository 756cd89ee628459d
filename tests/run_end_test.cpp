// How a research run ends, in memory: outputs are put in place and the metrics row added
// only when every part of the run succeeded, its console included; a fault that is no bad
// input still ends with a message and status 1.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>

#include <cerrno>
#include <functional>
#include <new>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

#include "driver/options.h"
#include "driver/run.h"
#include "platform/clock.h"
#include "platform/file_store.h"
#include "platform/temporary_files.h"
#include "support/fake_clock.h"
#include "support/memory_files.h"
#include "test_files.h"

using namespace skipclass;

namespace {

const std::string kExamples = SKIPCLASS_EXAMPLES_DIR;

RunConfig research(std::vector<std::string> words) {
  std::vector<const char*> argv = {"skipclass"};
  for (const std::string& w : words) argv.push_back(w.c_str());
  return parseCommandLine(static_cast<int>(argv.size()), argv.data()).config;
}

void setExamples(MemoryFiles& files) {
  files.setInput("MyFilters.txt", readFile(kExamples + "/MyFilters.txt"));
  files.setInput("MyFilters_trace.txt", readFile(kExamples + "/MyFilters_trace.txt"));
}

// A console that takes `room` bytes and then refuses every one, as a full disk or a pipe
// whose reader left.
class FillingBuffer final : public std::streambuf {
 public:
  explicit FillingBuffer(std::size_t room) : room_(room) {}

 protected:
  int_type overflow(int_type c) override {
    if (room_ == 0) return traits_type::eof();
    --room_;
    return traits_type::not_eof(c);
  }

 private:
  std::size_t room_;
};

TEST(RunEnd, AConsoleThatFailsAnywherePutsNothingInPlaceAndAddsNoRow) {
  // Refused from the first byte, and from somewhere in the summary on.
  for (std::size_t room : {std::size_t{0}, std::size_t{40}}) {
    SCOPED_TRACE(room);
    MemoryFiles files;
    setExamples(files);
    FillingBuffer filling(room);
    std::ostream console(&filling);
    std::ostringstream errors;
    FakeClock clock;
    const RunConfig config = research({"--metrics", "m.json", "--metrics-csv", "m.csv"});
    EXPECT_EQ(runConfigured(config, files, console, errors, Clocks{clock, clock, clock}), 1);
    EXPECT_NE(errors.str().find("standard output: write failed"), std::string::npos)
        << errors.str();
    EXPECT_EQ(files.commits(), 0);
    EXPECT_EQ(files.appended("m.csv"), std::nullopt);
  }
  // The same run with a console that works commits once and adds its row.
  MemoryFiles files;
  setExamples(files);
  std::ostringstream console, errors;
  FakeClock clock;
  const RunConfig config = research({"--metrics", "m.json", "--metrics-csv", "m.csv"});
  EXPECT_EQ(runConfigured(config, files, console, errors, Clocks{clock, clock, clock}), 0)
      << errors.str();
  EXPECT_EQ(files.commits(), 1);
  EXPECT_NE(files.appended("m.csv"), std::nullopt);
}

// A store that throws from one of its calls, as the library below it may.
// A store that passes every call to the store of strings; the stores below change a few.
class ForwardingFiles : public FileStore {
 public:
  explicit ForwardingFiles(MemoryFiles& inner) : inner_(inner) {}
  std::unique_ptr<std::istream> openInput(const std::string& name) override {
    return inner_.openInput(name);
  }
  std::unique_ptr<std::ostream> openOutput(const std::string& name) override {
    return inner_.openOutput(name);
  }
  std::optional<std::uintmax_t> inputSize(const std::string& name) override {
    return inner_.inputSize(name);
  }
  std::optional<std::string> readOutput(const std::string& name) override {
    return inner_.readOutput(name);
  }
  bool appendOutput(const std::string& name, const std::string& text) override {
    return inner_.appendOutput(name, text);
  }
  std::vector<OutputFault> commitOutputs() override { return inner_.commitOutputs(); }

 protected:
  MemoryFiles& inner_;
};

class ThrowingFiles final : public ForwardingFiles {
 public:
  ThrowingFiles(MemoryFiles& inner, std::string when, std::function<void()> thrower)
      : ForwardingFiles(inner), when_(std::move(when)), thrower_(std::move(thrower)) {}
  // Instead: a commit that reports this failure.
  explicit ThrowingFiles(MemoryFiles& inner, OutputFault commitFailure)
      : ForwardingFiles(inner), commitFailure_(std::move(commitFailure)) {}
  std::unique_ptr<std::istream> openInput(const std::string& name) override {
    if (when_ == "input " + name) thrower_();
    return inner_.openInput(name);
  }
  std::unique_ptr<std::ostream> openOutput(const std::string& name) override {
    if (when_ == "output " + name) thrower_();
    return inner_.openOutput(name);
  }
  std::vector<OutputFault> commitOutputs() override {
    inner_.commitOutputs();
    if (!commitFailure_) return {};
    return {*commitFailure_};
  }

 private:
  std::string when_;
  std::function<void()> thrower_;
  std::optional<OutputFault> commitFailure_;
};

// An output that could not be put in place fails the run, and its row is not added.
TEST(RunEnd, ACommitThatFailsEndsWithItsMessageAndNoRow) {
  MemoryFiles inner;
  setExamples(inner);
  const std::string failure =
      "out/m.json: can not put the output in place in the folder out: Is a directory\n";
  OutputFault placing(OutputFault::Kind::Place, OutputRole::Output, "out/m.json");
  placing.error = EISDIR;
  placing.folder = "out";
  ThrowingFiles files(inner, placing);
  std::ostringstream console, errors;
  FakeClock clock;
  const RunConfig config = research({"--metrics", "m.json", "--metrics-csv", "m.csv"});
  EXPECT_EQ(runConfigured(config, files, console, errors, Clocks{clock, clock, clock}), 1);
  EXPECT_NE(errors.str().find(failure), std::string::npos) << errors.str();
  EXPECT_EQ(inner.appended("m.csv"), std::nullopt);
}

struct FaultCase {
  const char* when;
  std::function<void()> thrower;
  const char* message;
};

TEST(RunEnd, AFaultInAPhaseEndsWithAMessageAndStatusOne) {
  const std::vector<FaultCase> cases = {
      {"input MyFilters.txt", [] { throw std::bad_alloc(); }, "out of memory"},
      {"input MyFilters_trace.txt", [] { throw std::bad_alloc(); }, "out of memory"},
      {"output m.json", [] { throw std::bad_alloc(); }, "out of memory"},
      {"input MyFilters_trace.txt", [] { throw std::length_error("vector too long"); },
       "vector too long"},
      {"output m.json", [] { throw std::runtime_error("disk gone"); }, "disk gone"},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.when);
    MemoryFiles inner;
    setExamples(inner);
    ThrowingFiles files(inner, c.when, c.thrower);
    std::ostringstream console, errors;
    FakeClock clock;
    const RunConfig config = research({"--metrics", "m.json", "--metrics-csv", "m.csv"});
    EXPECT_EQ(runConfigured(config, files, console, errors, Clocks{clock, clock, clock}), 1);
    EXPECT_NE(errors.str().find(c.message), std::string::npos) << errors.str();
    EXPECT_EQ(errors.str().back(), '\n');
    EXPECT_EQ(inner.commits(), 0);
    EXPECT_EQ(inner.appended("m.csv"), std::nullopt);
  }
}

// A signal that comes while the outputs are put in place, or before the row is added, is held
// back until both are done: whichever step it falls on, every output is this run's, the row
// is there, no temporary is left, and the run then ends by the signal. The signal is raised
// from the store's sync, which the commit calls for each temporary, for a file of several
// names copied in place between the renames, and for the folder after them.
TEST(RunEnd, ASignalDuringTheCommitWaitsUntilEveryOutputIsInPlace) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("skipclass-commit-" + std::to_string(getpid()));
  for (int raiseAt = 1;; ++raiseAt) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const char* name : {"MyFilters.txt", "MyFilters_trace.txt"}) {
      fs::copy_file(fs::path(kExamples) / name, dir / name);
    }
    for (const char* name : {"timeFile.txt", "searchFile.txt", "finallmaching.txt", "r.csv"}) {
      writeFile(dir / name, "earlier\n");
    }
    writeFile(dir / "memorry.txt", "earlier\n");
    fs::create_hard_link(dir / "memorry.txt", dir / "memorry-link.txt");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int s : {SIGINT, SIGTERM, SIGHUP}) std::signal(s, SIG_DFL);
      temporary_files::removeOnSignals();
      int calls = 0;
      DiskFiles files(dir, dir, [&](int fd) {
        if (++calls == raiseAt) ::raise(SIGTERM);
        return ::fsync(fd);
      });
      std::ostringstream console, errors;
      FakeClock clock;
      const RunConfig config = research({"--quiet", "--results", "r.csv", "--metrics-csv", "m.csv"});
      _exit(runConfigured(config, files, console, errors, Clocks{clock, clock, clock}));
    }
    int raw = 0;
    ASSERT_EQ(waitpid(child, &raw, 0), child);
    if (WIFEXITED(raw)) {
      // Past the last sync: the run ended as any other.
      EXPECT_EQ(WEXITSTATUS(raw), 0);
      EXPECT_GT(raiseAt, 6);
      break;
    }
    ASSERT_TRUE(WIFSIGNALED(raw));
    EXPECT_EQ(WTERMSIG(raw), SIGTERM) << "at sync " << raiseAt;
    for (const char* name :
         {"timeFile.txt", "searchFile.txt", "finallmaching.txt", "memorry.txt", "memorry-link.txt"}) {
      EXPECT_NE(readFile(dir / name), "earlier\n") << name << ", at sync " << raiseAt;
    }
    EXPECT_EQ(readFile(dir / "r.csv").substr(0, 26), "packet,rule,label,accesses")
        << "at sync " << raiseAt;
    const std::string table = readFile(dir / "m.csv");
    EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 2) << "at sync " << raiseAt;
    for (const auto& entry : fs::directory_iterator(dir)) {
      EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos)
          << entry.path() << ", at sync " << raiseAt;
    }
    ASSERT_LT(raiseAt, 20) << "the commit never ended";
  }
  fs::remove_all(dir);
}

// A store whose metrics JSON is a FIFO and whose results had a temporary left by an earlier
// process, over the store of strings.
class FifoFiles final : public ForwardingFiles {
 public:
  explicit FifoFiles(MemoryFiles& inner) : ForwardingFiles(inner) {}
  std::unique_ptr<std::ostream> openOutput(const std::string& name) override {
    if (name == "r.csv") stale_ = {{".r.csv.tmp-77", 77, true}};
    return inner_.openOutput(name);
  }
  std::vector<StaleTemporary> takeStaleTemporaries() override { return std::move(stale_); }
  bool waitsForReader(const std::string& name) const override { return name == "m.json"; }

 private:
  std::vector<StaleTemporary> stale_;
};

// What a run waits on, and what it found, is told on standard error: the progress line names
// the FIFO whose reader it waits for and the measured walk pass, and a temporary an earlier
// process left is named once.
TEST(RunEnd, TheProgressLineNamesWhatTheRunWaitsOnAndStaleTemporariesAreNamed) {
  MemoryFiles inner;
  setExamples(inner);
  FifoFiles files(inner);
  std::ostringstream console, errors;
  FakeClock clock;
  RunConfig config = research({"--quiet", "--results", "r.csv", "--metrics", "m.json"});
  config.progress = true;
  ASSERT_EQ(runConfigured(config, files, console, errors, Clocks{clock, clock, clock}), 0)
      << errors.str();
  const std::string err = errors.str();
  EXPECT_NE(err.find("opening the FIFO m.json: waiting for a process to read it"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("classifying, pass 6 of 6, measured walk pass"), std::string::npos) << err;
  const std::string warning = ".r.csv.tmp-77: warning: a temporary file left by process 77, "
                              "which is no longer running";
  ASSERT_NE(err.find(warning), std::string::npos) << err;
  EXPECT_EQ(err.find(warning, err.find(warning) + 1), std::string::npos) << "told twice: " << err;
}

}  // namespace
