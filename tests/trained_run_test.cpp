// Research runs of --levels trained: the training trace read once and as the trace is read,
// the levels it gives measured on the run's trace, and the command lines that make no sense.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "driver/options.h"
#include "driver/run.h"
#include "support/fake_clock.h"
#include "support/memory_files.h"
#include "test_files.h"

namespace skipclass {
namespace {

const std::string kExamples = SKIPCLASS_EXAMPLES_DIR;

CommandLine parse(std::vector<std::string> words) {
  std::vector<const char*> argv = {"skipclass"};
  for (const std::string& w : words) argv.push_back(w.c_str());
  return parseCommandLine(static_cast<int>(argv.size()), argv.data());
}

// The lines of the example trace from `first` (0-based), `count` of them.
std::string traceLines(std::size_t first, std::size_t count) {
  std::istringstream in(readFile(kExamples + "/MyFilters_trace.txt"));
  std::string line, out;
  for (std::size_t i = 0; std::getline(in, line) && i < first + count; ++i) {
    if (i >= first) out += line + "\n";
  }
  return out;
}

struct Outcome {
  int status = 0;
  std::string errors;
  nlohmann::json metrics;
  int trainOpens = 0;
};

// A run on the example rules, measured on the trace's first half, with `train` as train.txt.
Outcome run(std::vector<std::string> words, const std::string& train) {
  MemoryFiles files;
  files.setInput("MyFilters.txt", readFile(kExamples + "/MyFilters.txt"));
  files.setInput("measure.txt", traceLines(0, 500));
  files.setInput("train.txt", train);
  words.insert(words.end(), {"--trace", "measure.txt", "--quiet", "--no-reports", "--verify",
                             "--metrics", "m.json"});
  std::ostringstream console, errors;
  FakeClock clock;
  Outcome o;
  o.status = runConfigured(parse(words).config, files, console, errors, Clocks{clock, clock, clock});
  o.errors = errors.str();
  if (const std::optional<std::string> m = files.output("m.json")) o.metrics = nlohmann::json::parse(*m);
  o.trainOpens = files.opens("train.txt");
  return o;
}

// One search's forward moves, the mean over the searches: what trained levels make fewer.
double movesPerSearch(const Outcome& o) {
  return o.metrics["accesses"]["search"]["avg"].get<double>();
}

// Trained on the other half of the trace the run reads its training trace once, names the
// scheme and the training, answers as the scan does, and its searches move less than the
// perfect list's at the same p; trained on the measured packets themselves it moves fewer; a training trace
// without packets gives the perfect list's levels, so its moves, and says so; the same pair
// of files gives the same moves.
TEST(TrainedRun, TrainsOnOneTraceAndIsMeasuredOnAnother) {
  for (const char* p : {"1/2", "1/4"}) {
    SCOPED_TRACE(std::string("p ") + p);
    const std::vector<std::string> trained = {"--levels", "trained", "--train-trace", "train.txt",
                                              "--level-p", p};
    const Outcome perfect = run({"--levels", "perfect", "--level-p", p}, "");
    const Outcome halves = run(trained, traceLines(500, 500));
    ASSERT_EQ(halves.status, 0) << halves.errors;
    EXPECT_EQ(halves.trainOpens, 1);
    EXPECT_EQ(halves.metrics["index"]["levels"]["scheme"], "trained");
    EXPECT_EQ(halves.metrics["index"]["levels"]["train_packets"], 500);
    EXPECT_EQ(halves.metrics["options"]["train_trace"], "train.txt");
    EXPECT_EQ(halves.metrics["verify"]["disagreements"], 0);
    EXPECT_LT(movesPerSearch(halves), movesPerSearch(perfect));
    EXPECT_EQ(movesPerSearch(run(trained, traceLines(500, 500))), movesPerSearch(halves));

    const Outcome inSample = run(trained, traceLines(0, 500));
    EXPECT_LT(movesPerSearch(inSample), movesPerSearch(perfect));

    const Outcome none = run(trained, "\n");
    ASSERT_EQ(none.status, 0) << none.errors;
    EXPECT_EQ(movesPerSearch(none), movesPerSearch(perfect));
    EXPECT_EQ(none.metrics["index"]["levels"]["train_packets"], 0);
    EXPECT_NE(none.errors.find("train.txt: warning: no packets were read; every key trains alike"),
              std::string::npos)
        << none.errors;
  }
}

// The training trace's lines are refused and warned of as the trace's, by its own name.
TEST(TrainedRun, TheTrainingTracesBadLinesAreTheTraceReadersFaults) {
  struct Case {
    const char* name;
    std::string train;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {"a letter", "1 2 3 4 5\n1 2 x 4 5\n", 1, "train.txt: line 2"},
      {"a short line", "1 2 3 4 5\n1 2 3 4\n", 1, "train.txt: line 2"},
      {"a label of no rule", "1 2 3 4 5 0 9999\n", 1, "train.txt: line 1"},
      {"a port above 65535", "1 2 70000 4 5\n", 0, "train.txt: warning: 1 packet value is above"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = run({"--levels", "trained", "--train-trace", "train.txt"}, c.train);
    EXPECT_EQ(o.status, c.status) << o.errors;
    EXPECT_NE(o.errors.find(c.says), std::string::npos) << o.errors;
  }
  const Outcome missing = run({"--levels", "trained", "--train-trace", "absent.txt"}, "");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.errors.find("absent.txt"), std::string::npos) << missing.errors;
}

// Trained levels that make no sense are usage faults before any input is read.
TEST(TrainedRun, CommandLinesThatMakeNoSenseAreRefused) {
  struct Case {
    std::vector<std::string> words;
    const char* starts;
  };
  const Case cases[] = {
      {{"--levels", "trained"}, "--levels trained needs --train-trace FILE"},
      {{"--train-trace", "t.txt"}, "--train-trace t.txt: only --levels trained"},
      {{"--train-trace", "t.txt", "--levels", "perfect"}, "--train-trace t.txt: only --levels trained"},
      {{"--levels", "trained", "--train-trace", "t.txt", "--level-p", "0.3"},
       "--levels trained: needs --level-p 1/k"},
      {{"--levels", "trained", "--train-trace", "t.txt", "--seeds", "3"},
       "--levels trained with --seeds"},
  };
  for (const Case& c : cases) {
    try {
      parse(c.words);
      ADD_FAILURE() << c.words[0] << ' ' << c.words[1] << " accepted";
    } catch (const UsageError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.starts, 0), 0U) << e.what();
    }
  }
  EXPECT_THROW(checkInputNames(parse({"--levels", "trained", "--train-trace", "./t.txt", "--trace",
                                      "t.txt"})
                                   .config),
               UsageError);
  EXPECT_NO_THROW(checkInputNames(
      parse({"--levels", "trained", "--train-trace", "a.txt", "--trace", "b.txt"}).config));
  EXPECT_TRUE(outputNamingAnInput(parse({"--levels", "trained", "--train-trace", "t.txt",
                                         "--results", "t.txt"})
                                      .config)
                  .has_value());
}

}  // namespace
}  // namespace skipclass
