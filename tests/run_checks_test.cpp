// What a research run checks before any work: the memory it may use (--memory-limit, the
// estimate against it), the update phase's own needs, and options that do nothing or name
// the wrong file. A check before any work refuses before the engine of the timed passes is
// made; a warning lets the run go on.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "driver/options.h"
#include "driver/run.h"
#include "driver/run_footprint.h"
#include "platform/memory_budget.h"
#include "report/output.h"
#include "support/fake_clock.h"
#include "support/memory_files.h"
#include "workload.h"

namespace skipclass {
namespace {

struct Checked {
  int status = 0;
  std::string errors;
  int enginesMade = 0;  // engines the run asked for: none when refused before any work
  bool built = false;   // the index was built (its memory report written)
};

// A research run in memory over generated rules ("r.txt") and a trace ("t.txt") whose lines
// keep `columns` columns, with `args` after the files.
Checked runChecked(const std::vector<std::string>& args, int columns = 6, std::string trace = "",
                   bool generatedTrace = true) {
  const workload::Texts t = workload::generate(200, 50, 3);
  MemoryFiles files;
  files.setInput("r.txt", t.rules);
  files.setInput("empty.rules", "");
  files.setInput("added.rules", workload::generate(20, 0, 4).rules);
  if (generatedTrace) {
    std::istringstream lines(t.trace);
    for (std::string l; std::getline(lines, l);) {
      std::istringstream v(l);
      std::string cell;
      for (int c = 0; c < columns && v >> cell; ++c) trace += (c == 0 ? "" : "\t") + cell;
      trace += "\n";
    }
  }
  files.setInput("t.txt", trace);
  std::vector<std::string> words = {"skipclass", "--rules", "r.txt", "--trace", "t.txt",
                                    "--quiet", "--repeat", "1"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<const char*> argv;
  for (const std::string& w : words) argv.push_back(w.c_str());
  Checked c;
  std::ostringstream console, errors;
  try {
    const CommandLine line = parseCommandLine(static_cast<int>(argv.size()), argv.data());
    checkInputNames(line.config);
    FakeClock clock;
    const EngineMaker counting = [&](EngineKind kind, const Skip_List& index,
                                     const RuleList& rules, MatchMode mode, KernelChoice kernel) {
      ++c.enginesMade;
      return makeEngine(kind, index, rules, mode, kernel);
    };
    c.status = runConfigured(line.config, files, console, errors, Clocks{clock, clock, clock},
                             counting);
  } catch (const UsageError& e) {
    c.status = kStatusUsage;
    errors << e.what();
  }
  c.errors = errors.str();
  c.built = !files.output("memorry.txt").value_or("").empty();
  return c;
}

TEST(MemoryLimit, ReadsBytesUnitsAndSharesAndRefusesTheRest) {
  struct Good {
    const char* text;
    std::uint64_t bytes;
    unsigned percent;
  };
  for (const Good& g : std::vector<Good>{{"1", 1, 100},
                                          {"1000000", 1000000, 100},
                                          {"2K", 2048, 100},
                                          {"3M", 3ULL << 20, 100},
                                          {"5G", 5ULL << 30, 100},
                                          {"1%", 0, 1},
                                          {"50%", 0, 50},
                                          {"100%", 0, 100}}) {
    const MemoryLimit l = parseMemoryLimit(g.text);
    EXPECT_EQ(l.bytes, g.bytes) << g.text;
    EXPECT_EQ(l.percent, g.percent) << g.text;
  }
  for (const char* bad : {"", "0", "0%", "101%", "%", "12x", "1.5G", "-1", "+5", "2 G", "2g",
                          "50 %", "99999999999999999999", "17179869184G"}) {
    EXPECT_THROW(parseMemoryLimit(bad), UsageError) << bad;
  }
  // On the command line, a usage fault that names the value.
  const Checked c = runChecked({"--memory-limit", "lots"});
  EXPECT_EQ(c.status, kStatusUsage);
  EXPECT_NE(c.errors.find("--memory-limit: lots is neither"), std::string::npos) << c.errors;
}

TEST(MemoryLimit, IsAtMostWhatIsAvailable) {
  RunConfig config = RunConfig::research();
  EXPECT_EQ(runBudget(config, 1000), 1000U);  // the default: all of it
  config.memoryLimit = parseMemoryLimit("600");
  EXPECT_EQ(runBudget(config, 1000), 600U);
  EXPECT_EQ(runBudget(config, 400), 400U);
  config.memoryLimit = parseMemoryLimit("25%");
  EXPECT_EQ(runBudget(config, 1000), 250U);
  EXPECT_EQ(runBudget(config, kNoMemoryLimit), kNoMemoryLimit / 4);
}

TEST(ByteSize, NamesTheUnitBesideTheBytes) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  };
  for (const Case& c : std::vector<Case>{{0, "0 bytes"},
                                         {1, "1 byte"},
                                         {1023, "1023 bytes"},
                                         {1024, "1024 bytes (1.00 KiB)"},
                                         {1536 * 1024, "1572864 bytes (1.50 MiB)"},
                                         {150ULL << 20, "157286400 bytes (150 MiB)"},
                                         {3521347584ULL, "3521347584 bytes (3.28 GiB)"},
                                         {5000ULL << 30, "5368709120000 bytes (5000 GiB)"}}) {
    EXPECT_EQ(byteSize(c.bytes), c.text);
  }
}

// Refused before any work: nothing built, no engine made, a message that says why.
TEST(EarlyChecks, RefuseBeforeAnyWork) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string trace;  // the trace's text; the generated one when empty
    const char* says;
    bool built;  // the index is built before the check can know
  };
  const std::vector<Case> cases = {
      {"the run above --memory-limit", {"--memory-limit", "4K"}, "",
       "more than the 4096 bytes (4.00 KiB) of --memory-limit", false},
      {"the updates' figures above it",
       {"--memory-limit", "8M", "--updates", "100000000"}, "", "the rule updates ", false},
      {"--update-every with an empty trace", {"--updates", "3", "--update-every", "2"}, "\n",
       "no packets to classify between the updates (--update-every)", false},
      // Lines are counted before building; that none holds a packet is known once read.
      {"--update-every with a trace of blank lines",
       {"--updates", "3", "--update-every", "2"}, "\n\n\n",
       "no packets to classify between the updates (--update-every)", true},
  };
  for (const Case& c : cases) {
    const Checked r = runChecked(c.args, 6, c.trace == "\n" ? "" : c.trace, c.trace.empty());
    EXPECT_EQ(r.status, kStatusBadInput) << c.name << ": " << r.errors;
    EXPECT_NE(r.errors.find(c.says), std::string::npos) << c.name << ": " << r.errors;
    EXPECT_EQ(r.enginesMade, 0) << c.name;
    EXPECT_EQ(r.built, c.built) << c.name;
  }
  // --update-rules naming the rule file, by any spelling.
  for (const char* same : {"r.txt", "./r.txt"}) {
    const Checked r = runChecked({"--updates", "3", "--update-rules", same});
    EXPECT_EQ(r.status, kStatusUsage) << same;
    EXPECT_NE(r.errors.find("--update-rules names the rule file r.txt"), std::string::npos)
        << r.errors;
  }
}

// Said, and the run goes on.
TEST(EarlyChecks, WarnOfOptionsThatDoNothing) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int columns;
    const char* says;  // empty: no warning
  };
  const std::vector<Case> cases = {
      {"--label-base, 5 columns", {"--label-base", "1"}, 5,
       "t.txt: warning: the trace has no labels; --label-base has no effect"},
      {"--label-base, 6 columns", {"--label-base", "0"}, 6, ""},
      {"--update-rules without rules", {"--updates", "4", "--update-rules", "empty.rules"}, 5,
       "empty.rules: warning: no rules were read; the updates delete and insert the rule "
       "file's own rules"},
      {"--update-rules with rules", {"--updates", "4", "--update-rules", "added.rules"}, 5, ""},
  };
  for (const Case& c : cases) {
    const Checked r = runChecked(c.args, c.columns);
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.errors;
    if (*c.says != '\0') {
      EXPECT_NE(r.errors.find(c.says), std::string::npos) << c.name << ": " << r.errors;
    } else {
      EXPECT_EQ(r.errors.find("warning"), std::string::npos) << c.name << ": " << r.errors;
    }
  }
}

}  // namespace
}  // namespace skipclass
