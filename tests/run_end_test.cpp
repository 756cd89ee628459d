// How a research run ends, in memory: outputs are put in place and the metrics row added
// only when every part of the run succeeded, its console included; a fault that is no bad
// input still ends with a message and status 1.
#include <gtest/gtest.h>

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
class ThrowingFiles final : public FileStore {
 public:
  ThrowingFiles(MemoryFiles& inner, std::string when, std::function<void()> thrower)
      : inner_(inner), when_(std::move(when)), thrower_(std::move(thrower)) {}
  // Instead: a commit that reports this failure.
  explicit ThrowingFiles(MemoryFiles& inner, OutputFault commitFailure)
      : inner_(inner), commitFailure_(std::move(commitFailure)) {}
  std::unique_ptr<std::istream> openInput(const std::string& name) override {
    if (when_ == "input " + name) thrower_();
    return inner_.openInput(name);
  }
  std::unique_ptr<std::ostream> openOutput(const std::string& name) override {
    if (when_ == "output " + name) thrower_();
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
  std::vector<OutputFault> commitOutputs() override {
    inner_.commitOutputs();
    if (!commitFailure_) return {};
    return {*commitFailure_};
  }

 private:
  MemoryFiles& inner_;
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

}  // namespace
