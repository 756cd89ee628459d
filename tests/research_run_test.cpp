// Research runs: the options, the names of their outputs, and what they share with the
// experiment. Runs go in memory with fake clocks, or in temporary folders where the file
// system matters.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <cmath>
#include <map>
#include <set>
#include <nlohmann/json.hpp>
#include <sstream>
#include <streambuf>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "engine/batch_engine.h"
#include "driver/options.h"
#include "driver/run.h"
#include "platform/clock.h"
#include "platform/file_store.h"
#include "report/metrics.h"
#include "support/fake_clock.h"
#include "support/memory_files.h"
#include "test_files.h"

using namespace skipclass;

namespace fs = std::filesystem;

namespace {

// Puts the program name in front, so callers pass only the words after it. The pointers borrow the
// strings of `words` and hold good only while that vector lives. The array has no closing null
// pointer, so the count is what bounds it. A UsageError goes through to the caller, which the
// refusal tests below rely on.
CommandLine parse(const std::vector<std::string>& words) {
  std::vector<const char*> argv = {"skipclass"};
  for (const std::string& w : words) argv.push_back(w.c_str());
  return parseCommandLine(static_cast<int>(argv.size()), argv.data());
}

// The macro has to be a string literal set by the build; it names the folder that holds the
// bundled rules and trace most tests load.
const std::string kExamples = SKIPCLASS_EXAMPLES_DIR;

// Every input is opened and read once, whatever the run does with it afterwards (its memory
// check, --verify's second reading of the rules, updates): a pipe or a FIFO can be read only
// once.
TEST(ResearchRun, OpensEveryInputOnce) {
  // Each row adds a reason to want an input a second time: a plain run, then a linear check under
  // the walk, then a check together with updates whose rules come from a file of their own.
  const std::vector<std::vector<std::string>> runs = {
      {"--quiet"},
      {"--quiet", "--verify", "--protocol", "value", "--engine", "walk"},
      {"--quiet", "--verify", "--updates", "20", "--update-rules", "u.txt", "--update-every", "50"},
  };
  for (const std::vector<std::string>& words : runs) {
    MemoryFiles files;
    files.setInput("MyFilters.txt", readFile(kExamples + "/MyFilters.txt"));
    files.setInput("MyFilters_trace.txt", readFile(kExamples + "/MyFilters_trace.txt"));
    // Registered for all three runs, though only the last one names it on its command line.
    files.setInput("u.txt", "@10.0.0.0/8\t0.0.0.0/0\t0 : 65535\t0 : 65535\t0x06/0xFF\n");
    std::ostringstream console, errors;
    FakeClock clock;
    ASSERT_EQ(runConfigured(parse(words).config, files, console, errors, Clocks{clock, clock, clock}),
              0)
        << words.size() << " words: " << errors.str();
    // The count is exact, so 0 fails as well as 2: the rules must really have come through the
    // store, and a second pass has to work from what the first one read.
    EXPECT_EQ(files.opens("MyFilters.txt"), 1) << words.size() << " words";
    EXPECT_EQ(files.opens("MyFilters_trace.txt"), 1) << words.size() << " words";
  }
}

TEST(ResearchRun, WithTheExperimentsSemanticsWritesTheExperimentsFiles) {
  MemoryFiles experimentFiles;
  MemoryFiles researchFiles;
  // The loop goes over pointers so that the two stores themselves are filled. Separate stores are
  // needed because both runs write outputs of the same names, and the second would otherwise
  // replace what the first one left to compare.
  for (MemoryFiles* files : {&experimentFiles, &researchFiles}) {
    files->setInput("MyFilters.txt", readFile(kExamples + "/MyFilters.txt"));
    files->setInput("MyFilters_trace.txt", readFile(kExamples + "/MyFilters_trace.txt"));
  }
  std::ostringstream console, errors;
  FakeClock clock;
  ASSERT_EQ(runExperiment(experimentFiles, console, errors, clock), 0) << errors.str();
  // The bundled trace has seven columns, the second last a flags value and the last the rule
  // it was made from, so the research reader takes it as it is.
  const CommandLine line = parse({"--order", "length", "--match", "exact", "--protocol", "value"});
  ASSERT_EQ(runConfigured(line.config, researchFiles, console, errors, Clocks{clock, clock, clock}),
            0)
      << errors.str();
  for (const char* name : {"finallmaching.txt", "memorry.txt", "searchFile.txt"}) {
    EXPECT_EQ(researchFiles.output(name), experimentFiles.output(name)) << name;
  }
}

TEST(ResearchRun, ConsoleThatCannotBeWrittenIsAFailedWrite) {
  // The buffer has no storage of its own, so each character or block written reaches one of these
  // two overrides at once. Answering end-of-file and zero characters written puts the stream in a
  // failed state at the first output, as a closed or full device would.
  struct Refusing : std::streambuf {
    int_type overflow(int_type) override { return traits_type::eof(); }
    std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
  } refusing;
  std::ostream console(&refusing);
  MemoryFiles files;
  files.setInput("MyFilters.txt", readFile(kExamples + "/MyFilters.txt"));
  files.setInput("MyFilters_trace.txt", readFile(kExamples + "/MyFilters_trace.txt"));
  std::ostringstream errors;
  FakeClock clock;
  // The inputs are good, so the status 1 can only come from the console. The message goes to the
  // separate error stream, which still works, and the comparison is for equality: nothing else may
  // be reported there.
  EXPECT_EQ(runExperiment(files, console, errors, clock), 1);
  EXPECT_EQ(errors.str(), "standard output: write failed; the console output is incomplete\n");
}

// A count of one, the program name alone, selects the experiment. The defaults pinned here are a
// contract of their own: a new default for research runs must not change them.
TEST(CommandLine, NoArgumentsIsTheExperiment) {
  const char* argv[] = {"skipclass"};
  const CommandLine line = parseCommandLine(1, argv);
  EXPECT_FALSE(line.help);
  EXPECT_EQ(line.config.fidelity, Fidelity::Faithful);
  EXPECT_EQ(line.config.ruleFormat.form, RuleFileForm::Tokens);
  EXPECT_EQ(line.config.ruleFormat.maxRules, 485U);
  EXPECT_EQ(line.config.order, RuleOrder::Length);
  EXPECT_EQ(line.config.match, MatchMode::Exact);
  EXPECT_EQ(line.config.ruleFormat.protocol, ProtocolReading::Value);
  EXPECT_TRUE(line.config.fixedWidth());
  EXPECT_TRUE(line.config.timesEachRecord());
  EXPECT_TRUE(line.config.flushEveryLine());
  EXPECT_FALSE(line.config.openFailureNamesFile());
  EXPECT_TRUE(line.config.averageOverCapacity());
}

// One option, even one that only concerns the console, is enough to leave the experiment. The five
// predicates asked of the configuration (fixedWidth, timesEachRecord, flushEveryLine,
// openFailureNamesFile, averageOverCapacity) must all give the opposite of what they give in the
// test above.
TEST(CommandLine, AnyOptionIsAResearchRunWithClassBenchDefaults) {
  const CommandLine line = parse({"--quiet"});
  const RunConfig& c = line.config;
  EXPECT_EQ(c.fidelity, Fidelity::Measured);
  EXPECT_EQ(c.engine, EngineKind::Batch);
  EXPECT_EQ(c.ruleFormat.form, RuleFileForm::Lines);
  EXPECT_EQ(c.traceForm, TraceForm::Lines);
  EXPECT_EQ(c.order, RuleOrder::File);
  EXPECT_EQ(c.match, MatchMode::Range);
  EXPECT_EQ(c.ruleFormat.protocol, ProtocolReading::Mask);
  EXPECT_FALSE(c.fixedWidth());
  EXPECT_FALSE(c.timesEachRecord());
  EXPECT_FALSE(c.flushEveryLine());
  EXPECT_TRUE(c.openFailureNamesFile());
  EXPECT_FALSE(c.averageOverCapacity());
  // This one follows from the --quiet on the command line; the values around it are what a
  // research run gets when nothing sets them.
  EXPECT_FALSE(c.consoleDetail);
  EXPECT_TRUE(c.reports);
  EXPECT_EQ(c.rulesFile, "MyFilters.txt");
  EXPECT_EQ(c.seed, 1U);
  EXPECT_EQ(c.repeat, 5);
}

TEST(CommandLine, OptionsTakeTheirValues) {
  // The values differ from the defaults pinned above wherever those are pinned, for example seed
  // 42 against 1 and repeat 3 against 5, so an option that is parsed but dropped shows up. The
  // trace is spelt with an equals sign and the others with a space, which covers both forms.
  const CommandLine line = parse({"--rules", "r.txt",      "--trace=t.txt", "--out",
                                  "o",       "--order",    "length",        "--match",
                                  "exact",   "--protocol", "value",         "--results",
                                  "res.csv", "--verify",   "--label-base",  "0",
                                  "--seed",  "42",         "--no-reports",  "--repeat",
                                  "3"});
  const RunConfig& c = line.config;
  EXPECT_EQ(c.rulesFile, "r.txt");
  EXPECT_EQ(c.traceFile, "t.txt");
  EXPECT_EQ(c.outDir, "o");
  EXPECT_EQ(c.order, RuleOrder::Length);
  EXPECT_EQ(c.match, MatchMode::Exact);
  EXPECT_EQ(c.ruleFormat.protocol, ProtocolReading::Value);
  EXPECT_EQ(c.results, "res.csv");
  EXPECT_TRUE(c.verify);
  EXPECT_EQ(c.labelBase, 0);
  EXPECT_EQ(c.seed, 42U);
  EXPECT_FALSE(c.reports);
  EXPECT_EQ(c.repeat, 3);
}

// --kernel: auto by default, any kernel of the table that runs here by name; one that does not
// run here is refused before any work, with the kernel that runs everywhere named.
TEST(CommandLine, TheKernelIsOneOfTheTableThatRunsHere) {
  EXPECT_EQ(parse({"--quiet"}).config.kernel, KernelChoice::Auto);
  // Which branch a row takes depends on the machine, so the test asks the engine and assumes no
  // particular processor. The trace adds the row's name to any failure, since the assertions
  // inside do not all say it.
  for (const KernelRow& row : BatchEngine::kernelTable()) {
    SCOPED_TRACE(row.name);
    const std::vector<std::string> words = {"--kernel", std::string(row.name)};
    if (BatchEngine::supported(row.kernel)) {
      EXPECT_EQ(batchKernel(parse(words).config.kernel), row.kernel);
    } else {
      // The message has to be looked at, so the exception is caught by hand. ADD_FAILURE does not
      // end the test, and the remaining kernels are still tried.
      try {
        parse(words);
        ADD_FAILURE() << "accepted";
      } catch (const UsageError& e) {
        EXPECT_NE(std::string(e.what()).find("--kernel portable runs everywhere"),
                  std::string::npos);
      }
    }
  }
}

TEST(CommandLine, HelpIsNotARun) {
  // Help comes back as an ordinary return with the text in `usage`, not as an exception, so a
  // caller has to look at `help` before it runs the configuration.
  const CommandLine line = parse({"--help"});
  EXPECT_TRUE(line.help);
  EXPECT_NE(line.usage.find("--rules FILE"), std::string::npos);
}

// The parameter is the list of words after the program name, as `parse` takes it.
class BadCommandLine : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(BadCommandLine, IsAUsageFaultWithTheUsage) {
  try {
    // Only a UsageError is caught. Any other exception type escapes and GoogleTest reports it as a
    // failure, so the parser must turn its own conversion errors into usage faults.
    parse(GetParam());
    FAIL() << "accepted";
  } catch (const UsageError& e) {
    EXPECT_FALSE(std::string(e.what()).empty());
    EXPECT_NE(e.usage().find("Usage:"), std::string::npos);
  }
}

// The table mixes unknown names, missing and empty values, and numbers just outside their range:
// 4294967296 is 2^32, one more than a 32-bit unsigned seed can hold. The last row joins two
// options that are each accepted alone, so the fault is in the combination.
INSTANTIATE_TEST_SUITE_P(
    Table, BadCommandLine,
    testing::Values(
        std::vector<std::string>{"--bogus"}, std::vector<std::string>{"positional"},
        std::vector<std::string>{"--quiet", "x"}, std::vector<std::string>{"--order", "random"},
        std::vector<std::string>{"--match"}, std::vector<std::string>{"--label-base", "2"},
        std::vector<std::string>{"--seed", "-1"}, std::vector<std::string>{"--seed", "4294967296"},
        std::vector<std::string>{"--repeat", "0"}, std::vector<std::string>{"--protocol", "both"},
        std::vector<std::string>{"--rules", ""}, std::vector<std::string>{"--label-base", ""},
        std::vector<std::string>{"--out", "", "--results", ""},
        std::vector<std::string>{"--kernel", "sse"},
        std::vector<std::string>{"--engine", "walk", "--kernel", "portable"}),
    [](const testing::TestParamInfo<std::vector<std::string>>& param) {
      // GoogleTest wants unique names of letters and digits, which the words themselves could not
      // give. The index yields Case0 to Case14, so a row put in the middle renumbers those after
      // it; adding at the end keeps the names steady.
      return "Case" + std::to_string(param.index);
    });

// A command line and the whole message it must produce. The tests compare with equality, so any
// change of wording in the parser has to be made here too.
struct MessageCase {
  std::vector<std::string> words;
  const char* says;
};

// The help reads on a terminal of 100 columns: no line is longer, every option's description
// starts in one column, and what an option needs is said in words.
TEST(CommandLine, HelpIsLaidOutInOneColumnWithinOneHundredCharacters) {
  const std::string usage = parse({"--help"}).usage;
  std::istringstream lines(usage);
  // Gathers the column where each description starts. Being a set, it ends with one element
  // exactly when all the option lines agree.
  std::set<std::size_t> columns;
  for (std::string line; std::getline(lines, line);) {
    EXPECT_LE(line.size(), 100U) << line;
    // Option lines are those indented by two blanks and then a dash; headings and continuation
    // lines are passed over.
    if (line.rfind("  -", 0) != 0) continue;
    // The search starts after the indentation, and single blanks inside the option's own text do
    // not stop it. For "  --rules FILE  text" the gap is found at 14 and the description at 16. An
    // option too long to leave two blanks before its text has no gap, and the assertion reports
    // it.
    const std::size_t gap = line.find("  ", 2);
    ASSERT_NE(gap, std::string::npos) << "no description beside: " << line;
    columns.insert(line.find_first_not_of(' ', gap));
  }
  // Asking for exactly one also catches a help text in which no option line was recognised, where
  // the set would be empty.
  EXPECT_EQ(columns.size(), 1U) << usage;
  EXPECT_EQ(usage.find("Needs:"), std::string::npos) << usage;
  EXPECT_NE(usage.find("for the updates to insert (needs --updates)"), std::string::npos) << usage;
  EXPECT_TRUE(parse({"--version"}).version);
}

// An option that takes a value, given twice, is named ("--rules given twice") in every form
// it can be spelt; a flag given twice is the flag once.
TEST(CommandLine, AnOptionGivenTwiceIsNamed) {
  // The cases cover the same form twice, both forms mixed, an equal value repeated, and a repeat
  // with another option in between. Equal values are refused too: the rule is about the option
  // being given, not about a conflict.
  const MessageCase cases[] = {
      {{"--rules", "a", "--rules", "b"}, "--rules given twice"},
      {{"--seed=1", "--quiet", "--seed", "2"}, "--seed given twice"},
      {{"--results", "a.csv", "--results=a.csv"}, "--results given twice"},
      {{"--out", "o", "--metrics", "m", "--out", "o"}, "--out given twice"},
  };
  for (const MessageCase& c : cases) {
    try {
      parse(c.words);
      ADD_FAILURE() << c.says << ": accepted";
    } catch (const UsageError& e) {
      EXPECT_EQ(std::string(e.what()), c.says);
      EXPECT_NE(e.usage().find("Usage:"), std::string::npos);
    }
  }
  EXPECT_FALSE(parse({"--quiet", "--quiet"}).config.consoleDetail);
  // A value that looks like the option's name is a value.
  EXPECT_EQ(parse({"--rules", "--rules"}).config.rulesFile, "--rules");
}

TEST(CommandLine, ANumberThatIsNoIntegerIsToldSoAndOneOutOfRangeToo) {
  // The two messages split the work: text that is not wholly an integer gets the first, and a
  // proper integer outside the limits gets the second. So "-1" is answered with the range of the
  // seed, while a lone "-" is not a number at all.
  const MessageCase cases[] = {
      {{"--repeat", "1.5"}, "--repeat: Value 1.5 is not an integer"},
      {{"--seed", "abc"}, "--seed: Value abc is not an integer"},
      {{"--seed", "1e3"}, "--seed: Value 1e3 is not an integer"},
      {{"--label-base", "x"}, "--label-base: Value x is not an integer"},
      {{"--repeat", "-"}, "--repeat: Value - is not an integer"},
      {{"--repeat", "0"}, "--repeat: Value 0 not in range 1 to 1000000"},
      {{"--seed", "-1"}, "--seed: Value -1 not in range 0 to 4294967295"},
      {{"--seed", "4294967296"}, "--seed: Value 4294967296 not in range 0 to 4294967295"},
  };
  for (const MessageCase& c : cases) {
    try {
      parse(c.words);
      ADD_FAILURE() << c.words[0] << ' ' << c.words[1] << " accepted";
    } catch (const UsageError& e) {
      EXPECT_EQ(std::string(e.what()), c.says);
    }
  }
  // A leading plus sign is part of a valid integer and must not fall under the first message.
  EXPECT_EQ(parse({"--repeat", "+3"}).config.repeat, 3);
}

// Gives each test a real folder, because whether two names mean one file depends on links and
// relative paths that only the file system can settle. Inputs lie in the folder itself and outputs
// in its subfolder "out".
class OutputNames : public testing::Test {
 protected:
  void SetUp() override {
    // The process number keeps test processes running at the same time apart. Within one process
    // the tests follow each other, and clearing the folder first removes what a broken-off run
    // with the same number may have left.
    dir_ = fs::temp_directory_path() / ("skipclass-names-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "out");
    writeFile(dir_ / "rules.txt", "x");
    writeFile(dir_ / "trace.txt", "x");
    // An output name that looks harmless but leads to the rules. The target carries the folder in
    // front, since a bare relative target would be looked up from the link's own folder.
    fs::create_symlink(dir_ / "rules.txt", dir_ / "out" / "link.csv");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Takes its words by value because it adds the inputs and the output folder to them. It needs at
  // least two words, as the failure message prints the first two. Parsing stands outside the
  // expectation: these command lines are well formed, and the refusal has to come from
  // checkOutputNames.
  void expectRefused(std::vector<std::string> words) {
    const std::string rules = (dir_ / "rules.txt").string();
    const std::string trace = (dir_ / "trace.txt").string();
    words.insert(words.end(),
                 {"--rules", rules, "--trace", trace, "--out", (dir_ / "out").string()});
    const CommandLine line = parse(words);
    EXPECT_THROW(checkOutputNames(line.config), UsageError) << words[0] << ' ' << words[1];
  }

  fs::path dir_;
};

TEST_F(OutputNames, AnOutputThatIsAnInputOrTwoOutputsOfOneFileAreRefused) {
  // Output names are taken from the output folder, so "../rules.txt" steps out of it and lands on
  // the rules file. The next two reach an input by its full path and through the link.
  expectRefused({"--results", "../rules.txt"});
  expectRefused({"--results", (dir_ / "trace.txt").string()});
  expectRefused({"--results", "link.csv"});
  // Two spellings of one new file: neither exists yet, so the names have to be compared after "./"
  // is resolved. The case after it collides with a report that the run writes without any option
  // naming it.
  expectRefused({"--results", "a.csv", "--metrics", "./a.csv"});
  expectRefused({"--metrics-csv", "searchFile.txt"});
  const CommandLine fine = parse({"--results", "a.csv", "--metrics", "b.json", "--rules",
                                  (dir_ / "rules.txt").string(), "--out", (dir_ / "out").string()});
  EXPECT_NO_THROW(checkOutputNames(fine.config));
}

TEST_F(OutputNames, AFailedRunLeavesTheEarlierOutputsAndNoTemporaryFiles) {
  fs::copy_file(kExamples + "/MyFilters.txt", dir_ / "MyFilters.txt");
  // Both kinds of output are given earlier contents: one that an option names and one that the run
  // writes by itself. They have to outlive the failure unchanged.
  writeFile(dir_ / "out" / "res.csv", "earlier\n");
  writeFile(dir_ / "out" / "timeFile.txt", "earlier\n");
  writeFile(dir_ / "bad_trace.txt", "1 2 3 4 5\n1 2 x 4 5\n");
  const CommandLine line = parse({"--rules", (dir_ / "MyFilters.txt").string(), "--trace",
                                  (dir_ / "bad_trace.txt").string(), "--results", "res.csv"});
  {
    // The block ends the life of the file store before the folder is examined, so whatever its
    // destructor does has happened by then. No --out is given on the command line here; the store
    // itself is told the folder.
    DiskFiles files(".", dir_ / "out");
    std::ostringstream console, errors;
    FakeClock clock;
    EXPECT_EQ(runConfigured(line.config, files, console, errors, Clocks{clock, clock, clock}), 1);
    EXPECT_NE(errors.str().find("bad_trace.txt: line 2"), std::string::npos) << errors.str();
  }
  EXPECT_EQ(readFile(dir_ / "out" / "res.csv"), "earlier\n");
  EXPECT_EQ(readFile(dir_ / "out" / "timeFile.txt"), "earlier\n");
  // Results are recognised as unfinished by ".tmp-" in the name; one such entry would mean that
  // the failed run did not clear up after itself.
  for (const auto& entry : fs::directory_iterator(dir_ / "out")) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
  }

  // A good run puts its own outputs in place.
  fs::copy_file(kExamples + "/MyFilters_trace.txt", dir_ / "trace7.txt");
  const CommandLine good = parse({"--rules", (dir_ / "MyFilters.txt").string(), "--trace",
                                  (dir_ / "trace7.txt").string(), "--results", "res.csv"});
  {
    DiskFiles files(".", dir_ / "out");
    std::ostringstream console, errors;
    FakeClock clock;
    EXPECT_EQ(runConfigured(good.config, files, console, errors, Clocks{clock, clock, clock}), 0)
        << errors.str();
  }
  // The 27 characters are the length of the header's first four columns with their commas: 7 + 5 +
  // 6 + 9. Finding them shows that the earlier text was replaced, not added to.
  EXPECT_EQ(readFile(dir_ / "out" / "res.csv").substr(0, 27), "packet,rule,label,accesses,");
}

}  // namespace

namespace {

// The number after `label` in `text`.
long long numberAfter(const std::string& text, const std::string& label) {
  // Uses the first occurrence. An absent label gives -1, which none of the counts or times
  // compared here can be, so a changed label fails the caller's comparison. A label without a
  // number behind it makes std::stoll throw.
  const std::size_t at = text.find(label);
  if (at == std::string::npos) return -1;
  return std::stoll(text.substr(at + label.size()));
}

// The numbers of a console line that stand as words of their own, in order ("p50" is none).
std::vector<double> numbersIn(const std::string& line) {
  // The pattern is built once and kept for later calls. It is matched against the whole word, so
  // from "p50 12.5, 1e+06;" only 12.5 and 1e+06 are taken, once the trailing comma and semicolon
  // are off. A word with a colon or bracket still attached is no number.
  static const std::regex number(R"([-+]?[0-9]+(\.[0-9]+)?(e[-+]?[0-9]+)?)");
  std::vector<double> found;
  std::istringstream words(line);
  for (std::string word; words >> word;) {
    while (!word.empty() && (word.back() == ',' || word.back() == ';')) word.pop_back();
    if (std::regex_match(word, number)) found.push_back(std::stod(word));
  }
  return found;
}

// The console's update summary, which no file holds, says what the metrics say: each line's
// numbers, in order, against the JSON's (the console's six significant digits allowed).
TEST(ResearchMetrics, TheUpdateSummaryLinesAgreeWithTheMetrics) {
  // The first round runs the updates alone. The second also classifies between updates and
  // verifies, which adds the lines for the interleaved pass and the check; `extra` being non-empty
  // later decides whether those are expected.
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{}, std::vector<std::string>{"--update-every", "7", "--verify"}}) {
    MemoryFiles files;
    files.setInput("MyFilters.txt", readFile(kExamples + "/MyFilters.txt"));
    files.setInput("MyFilters_trace.txt", readFile(kExamples + "/MyFilters_trace.txt"));
    std::vector<std::string> words = {"--quiet", "--updates", "300", "--metrics", "m.json"};
    words.insert(words.end(), extra.begin(), extra.end());
    std::ostringstream console, errors;
    FakeClock clock;
    ASSERT_EQ(runConfigured(parse(words).config, files, console, errors, Clocks{clock, clock, clock}),
              0)
        << errors.str();
    const auto u = nlohmann::json::parse(*files.output("m.json"))["updates"];
    auto d = [](const nlohmann::json& v) { return v.get<double>(); };
    // Each entry holds the start of a console line and the numbers that follow it, in printed
    // order. The order matters, since the comparison goes by position. Times divided by 1e6 are
    // printed in milliseconds while the JSON holds nanoseconds: 2500000 there is 2.5 on the
    // console.
    std::vector<std::pair<std::string, std::vector<double>>> expected = {
        {"updates: ", {d(u["applied"]), d(u["inserts"]), d(u["deletes"]), d(u["present_at_end"])}},
        {"update ns, insert: ",
         {d(u["insert"]["ns"]["avg"]), d(u["insert"]["ns"]["p50"]), d(u["insert"]["ns"]["p90"]),
          d(u["insert"]["ns"]["p99"]), d(u["insert"]["ns"]["max"])}},
        {"update ns, delete: ",
         {d(u["delete"]["ns"]["avg"]), d(u["delete"]["ns"]["p50"]), d(u["delete"]["ns"]["p90"]),
          d(u["delete"]["ns"]["p99"]), d(u["delete"]["ns"]["max"])}},
        {"update nodes: ", {d(u["nodes_created"]), d(u["nodes_removed"])}},
        {"update set words written: ", {d(u["set_words"]["avg"]), d(u["set_words"]["max"])}},
        {"full build of the rules present at the end: ",
         {d(u["rebuild_ns"]) / 1e6, d(u["rebuild_ratio"]["insert_mean"]),
          d(u["rebuild_ratio"]["delete_mean"]), d(u["rebuild_ratio"]["insert_p50"])}},
        {"index after the updates: ", {d(u["index_bytes"]), d(u["fresh_index_bytes"])}},
        {"batch image made again after the updates: ", {d(u["image_rebuild_ns"]) / 1e6}},
    };
    {
      // The wide updates: the bound, their count of all, their share, and the means there are.
      std::vector<double> wide = {d(u["wide"]["nodes_at_least"]), d(u["wide"]["updates"]),
                                  d(u["applied"]),
                                  100.0 * d(u["wide"]["updates"]) / d(u["applied"])};
      // A mean is printed only where there is something to average. With 30 wide updates of 300
      // the line has six numbers: the bound, 30, 300, the share 10, and both means. With no wide
      // update, or with only wide ones, it has five.
      if (u["wide"]["updates"] != 0) wide.push_back(d(u["wide"]["ns_avg"]));
      if (u["wide"]["updates"] != u["applied"]) wide.push_back(d(u["narrow"]["ns_avg"]));
      expected.push_back({"wide updates (touching at least ", wide});
    }
    if (!extra.empty()) {
      const auto& i = u["interleaved"];
      expected.push_back({"interleaved pass: ",
                          {d(i["packets"]), d(i["every"]), d(i["ns_per_packet"]),
                           d(i["calls_ns_per_packet"])}});
      expected.push_back({"verify: ", {d(u["verify"]["disagreements"]), d(u["verify"]["packets"])}});
    }
    const std::string text = console.str();
    for (const auto& [prefix, values] : expected) {
      // The last line of the console that starts so: the summary's "verify:" follows the run's.
      const std::size_t at = text.rfind("\n" + prefix);
      // The newline in the search ties the prefix to the start of a line, so the same words in the
      // middle of another line are not taken for it.
      ASSERT_NE(at, std::string::npos) << prefix << " in\n" << text;
      // `at` is the newline before the line, so the text begins one further on, and the length
      // leaves out both newlines. If no newline follows, the oversized length is cut at the end of
      // the text.
      const std::string line = text.substr(at + 1, text.find('\n', at + 1) - at - 1);
      const std::vector<double> shown = numbersIn(line.substr(prefix.size()));
      // This has to stop the test, because the loop below uses one index for both lists.
      ASSERT_EQ(shown.size(), values.size()) << line;
      for (std::size_t k = 0; k < values.size(); ++k) {
        // Six significant digits are off by at most five parts in a million, so one part in a
        // hundred thousand leaves room: 123456.7 shown as 123457 differs by 0.3 where about 1.2 is
        // allowed. For a value of zero the tolerance is zero too, and the console must show
        // exactly 0.
        EXPECT_NEAR(shown[k], values[k], std::abs(values[k]) * 1e-5) << line << ", number " << k;
      }
    }
  }
}

// An update's time under an engine with an image of its own holds the image's following it;
// the summary's first update line says which, and says nothing of an image under the walk; the
// interleaved pass's line names the engine.
TEST(ResearchMetrics, TheUpdateSummaryNamesTheImageThatFollowsTheUpdates) {
  for (const auto& [engine, said] : std::vector<std::pair<std::string, bool>>{
           {"batch", true}, {"walk", false}}) {
    MemoryFiles files;
    files.setInput("MyFilters.txt", readFile(kExamples + "/MyFilters.txt"));
    files.setInput("MyFilters_trace.txt", readFile(kExamples + "/MyFilters_trace.txt"));
    std::ostringstream console, errors;
    FakeClock clock;
    ASSERT_EQ(runConfigured(parse({"--quiet", "--updates", "50", "--update-every", "10",
                                   "--engine", engine})
                                .config,
                            files, console, errors, Clocks{clock, clock, clock}),
              0)
        << errors.str();
    const std::string text = console.str();
    // Returns the first line that starts so, without its newline, or an empty string when there is
    // none. Both returns have to be std::string, as the lambda's type is deduced from them.
    auto lineOf = [&](const std::string& start) {
      const std::size_t at = text.find("\n" + start);
      if (at == std::string::npos) return std::string();
      return text.substr(at + 1, text.find('\n', at + 1) - at - 1);
    };
    const std::string line = lineOf("updates: ");
    ASSERT_FALSE(line.empty()) << text;
    // Comparing with `said` tests both directions: the phrase must be there under the batch engine
    // and must be missing under the walk.
    EXPECT_EQ(line.find("each update's time holds the batch engine's image following it") !=
                  std::string::npos,
              said)
        << engine << ": " << line;
    // The interleaved pass names the engine that classified between the updates.
    const std::string pass = lineOf("interleaved pass: ");
    EXPECT_NE(pass.find(said ? "(batch engine, " : "(walk, "), std::string::npos)
        << engine << ": " << pass;
  }
}

TEST(ResearchMetrics, AgreeWithTheRunsOwnReports) {
  MemoryFiles files;
  files.setInput("MyFilters.txt", readFile(kExamples + "/MyFilters.txt"));
  files.setInput("MyFilters_trace.txt", readFile(kExamples + "/MyFilters_trace.txt"));
  const CommandLine line =
      parse({"--metrics", "m.json", "--metrics-csv", "m.csv", "--verify", "--repeat", "3"});
  std::ostringstream console, errors;
  FakeClock clock;
  ASSERT_EQ(runConfigured(line.config, files, console, errors, Clocks{clock, clock, clock}), 0)
      << errors.str();
  const auto doc = nlohmann::json::parse(*files.output("m.json"));
  const std::string memory = *files.output("memorry.txt");
  const std::string search = *files.output("searchFile.txt");
  const std::string results = *files.output("finallmaching.txt");

  EXPECT_EQ(doc["schema_version"], 1);
  // The labels are the report's exact text, odd spelling and blanks included. Correcting one here
  // alone would make numberAfter return -1.
  EXPECT_EQ(doc["index"]["nodes"], numberAfter(memory, " totall node: "));
  EXPECT_EQ(doc["index"]["bytes_charged"], numberAfter(memory, " total memorry space:"));
  long long fieldNodes = 0;
  // The fields must account for the whole: a node counted in two fields, or in none, breaks the
  // equality with the total.
  for (const auto& f : doc["index"]["fields"]) fieldNodes += f["nodes"].get<long long>();
  EXPECT_EQ(fieldNodes, doc["index"]["nodes"]);
  EXPECT_EQ(doc["accesses"]["sum"], numberAfter(search, "sume access memorry for cllassifay: "));
  EXPECT_EQ(doc["accesses"]["min"], numberAfter(search, "Min access memorry for cllasifay: "));
  EXPECT_EQ(doc["accesses"]["max"], numberAfter(search, "Max access memorry for classifay: "));
  long long histogramPackets = 0;
  // Each bar is a pair whose second element is a number of packets, so together they must come to
  // the 1000 packets of the trace.
  for (const auto& bar : doc["accesses"]["histogram"]) histogramPackets += bar[1].get<long long>();
  EXPECT_EQ(histogramPackets, 1000);
  std::size_t records = 0, unmatched = 0;
  for (std::size_t at = 0; (at = results.find("finallPacket ", at)) != std::string::npos; ++at) {
    ++records;
    // Looks at the 13 characters from the first ": " after the record's start, which is the length
    // of ": not maching", and adds 1 when they are equal. The position then moves on by one, so
    // the next search cannot find the same record again.
    unmatched += results.compare(results.find(": ", at), 13, ": not maching") == 0;
  }
  EXPECT_EQ(records, 1000U);
  EXPECT_EQ(doc["unmatched"], unmatched);
  EXPECT_EQ(doc["matched"], records - unmatched);
  EXPECT_EQ(doc["inputs"]["packets"], 1000);
  EXPECT_EQ(doc["inputs"]["rules"], 100);
  EXPECT_EQ(doc["classify"]["passes"], 3);
  EXPECT_EQ(doc["verify"]["disagreements"], 0);
  for (const char* key : {"packet", "src_ip", "dst_ip", "src_port", "dst_port", "protocol"}) {
    const auto& d = doc["latency_ns"][key];
    EXPECT_LE(d["p50"], d["p90"]) << key;
    EXPECT_LE(d["p99"], d["max"]) << key;
  }

  const std::string csv = *files.appended("m.csv");
  // The header function's text includes its newline, which is why the cut is made one past it. The
  // two newlines counted next are then the header and a single row for this run.
  EXPECT_EQ(csv.substr(0, csv.find('\n') + 1), metricsCsvHeader());
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 2);
  EXPECT_NE(csv.find(",file,range,mask,batch,1,3,"), std::string::npos) << csv;
}

// Both forms of the rule sets give every packet the same rule and the same counted moves;
// the metrics name the form, its bytes (part of the index's) and the loads the AND made. For
// dense sets those follow from the answers: ten sets, each read from word 0 to the word of
// the match (every word when nothing matches).
TEST(ResearchMetrics, SetFormsGiveTheSameAnswersAndCountTheirReads) {
  MemoryFiles files;
  files.setInput("MyFilters.txt", readFile(kExamples + "/MyFilters.txt"));
  files.setInput("MyFilters_trace.txt", readFile(kExamples + "/MyFilters_trace.txt"));
  for (const char* match : {"range", "exact"}) {
    // Holds the per-packet results of both forms for one match mode. They are copied out because
    // the second run writes r.csv again in the same store.
    std::map<std::string, std::string> results;
    for (const char* sets : {"dense", "blocks"}) {
      const CommandLine line = parse({"--metrics", "m.json", "--results", "r.csv", "--sets", sets,
                                      "--match", match, "--verify", "--repeat", "1"});
      std::ostringstream console, errors;
      FakeClock clock;
      ASSERT_EQ(runConfigured(line.config, files, console, errors, Clocks{clock, clock, clock}), 0)
          << errors.str();
      const auto doc = nlohmann::json::parse(*files.output("m.json"));
      const std::string what = std::string(sets) + ", " + match;
      EXPECT_EQ(doc["index"]["sets"], sets) << what;
      EXPECT_EQ(doc["options"]["sets"], sets) << what;
      EXPECT_GT(doc["index"]["set_bytes"], 0) << what;
      EXPECT_LT(doc["index"]["set_bytes"], doc["index"]["bytes"]) << what;
      const double avg = doc["and_reads"]["avg"];
      const long long max = doc["and_reads"]["max"];
      EXPECT_GT(avg, 0.0) << what;
      EXPECT_LE(avg, static_cast<double>(max)) << what;
      results[sets] = *files.output("r.csv");
      // The expected count below is worked out for dense sets only; the blocks form is held to the
      // general bounds above and to the comparison after the loop.
      if (std::string(sets) != "dense") continue;
      // 100 rules: two words a set.
      std::istringstream rows(results[sets]);
      std::string row;
      std::getline(rows, row);  // the header
      long long want = 0, wantMax = 0, packets = 0;
      while (std::getline(rows, row)) {
        // The rule is the second column; the conversion stops at the next comma. A negative value
        // stands for a packet that no rule matches.
        const long long rule = std::stoll(row.substr(row.find(',') + 1));
        // A word covers 64 rules. Rule 5 lies in word 0, so ten sets cost 10 reads; rule 70 lies
        // in word 1, and 70 / 64 + 1 = 2 words give 20. A packet without a match reads both words
        // of each set, also 20.
        const long long reads = 10 * (rule < 0 ? 2 : rule / 64 + 1);
        // The packet's own row says the same: its AND's words (column 17), no block numbers.
        std::vector<std::string> cells;
        std::istringstream split(row);
        for (std::string cell; std::getline(split, cell, ',');) cells.push_back(cell);
        ASSERT_EQ(cells.size(), 20U) << row;
        EXPECT_EQ(std::stoll(cells[16]), reads) << row;
        EXPECT_EQ(cells[17], "0") << row;
        want += reads;
        wantMax = std::max(wantMax, reads);
        ++packets;
      }
      EXPECT_EQ(packets, 1000) << what;
      EXPECT_DOUBLE_EQ(avg, static_cast<double>(want) / 1000.0) << what;
      EXPECT_EQ(max, wantMax) << what;
    }
    // The same answers and moves; only what the AND reads differs.
    auto firstColumns = [](const std::string& text) {
      std::istringstream rows(text);
      std::string out;
      for (std::string row; std::getline(rows, row);) {
        std::size_t at = 0;
        // Every step moves past one more comma, so after 16 of them the cut falls just before
        // column 17, the AND's word count, where the two forms may differ. A column added before
        // that one needs this number and the cell indexes above changed together.
        for (int c = 0; c < 16; ++c) at = row.find(',', at) + 1;
        out += row.substr(0, at) + "\n";
      }
      return out;
    };
    EXPECT_EQ(firstColumns(results["dense"]), firstColumns(results["blocks"])) << match;
  }
}

TEST(ResearchMetrics, ACsvOfAnotherHeaderIsRefusedBeforeTheRun) {
  MemoryFiles files;
  files.setInput("MyFilters.txt", readFile(kExamples + "/MyFilters.txt"));
  files.setInput("MyFilters_trace.txt", readFile(kExamples + "/MyFilters_trace.txt"));
  // The store already holds a table of another shape, as if an earlier program had used the name.
  files.setAppended("m.csv", "a,b,c\n1,2,3\n");
  const CommandLine line = parse({"--metrics-csv", "m.csv"});
  std::ostringstream console, errors;
  FakeClock clock;
  EXPECT_EQ(runConfigured(line.config, files, console, errors, Clocks{clock, clock, clock}), 1);
  EXPECT_NE(errors.str().find("m.csv: the first line is not the metrics header"), std::string::npos)
      << errors.str();
  EXPECT_EQ(*files.appended("m.csv"), "a,b,c\n1,2,3\n");
  // The empty console shows that the header was checked before any classifying was reported, and
  // the line above shows that no row was added to the foreign table.
  EXPECT_EQ(console.str(), "");
}

}  // namespace

namespace {

// A clock that reads how many bytes the run has written so far: any write inside a timed
// window shows as time.
class WrittenBytesClock final : public Clock {
 public:
  // Only references are kept, so the console and the file store have to outlive the clock, and
  // each reading sees their state at that moment.
  WrittenBytesClock(const std::ostringstream& console, const MemoryFiles& files)
      : console_(console), files_(files) {}
  std::int64_t now() override {
    std::int64_t bytes = static_cast<std::int64_t>(console_.str().size());
    for (const char* name : {"finallmaching.txt", "memorry.txt", "results.csv"}) {
      if (auto text = files_.output(name)) bytes += static_cast<std::int64_t>(text->size());
    }
    return bytes;
  }
  // One byte written counts as a millisecond, so even a single character inside a window gives a
  // time well above zero.
  std::int64_t ticksPerSecond() const override { return 1000; }

 private:
  const std::ostringstream& console_;
  const MemoryFiles& files_;
};

TEST(ResearchRun, WritesNothingInsideATimedWindow) {
  MemoryFiles files;
  files.setInput("MyFilters.txt", readFile(kExamples + "/MyFilters.txt"));
  files.setInput("MyFilters_trace.txt", readFile(kExamples + "/MyFilters_trace.txt"));
  // Without --quiet the run prints its node and packet lines and also writes the results table, so
  // there is output that could fall inside a window.
  const CommandLine line = parse({"--results", "results.csv", "--metrics", "m.json"});
  std::ostringstream console, errors;
  WrittenBytesClock clock(console, files);
  ASSERT_EQ(runConfigured(line.config, files, console, errors, Clocks{clock, clock, clock}), 0)
      << errors.str();
  const std::string times = *files.output("timeFile.txt");
  // Zero says two things at once: the label is present, since a missing one would read as -1, and
  // the byte count did not move between the start and the end of the window.
  EXPECT_EQ(numberAfter(times, "total time creat tree(preprosse) : "), 0) << times;
  EXPECT_EQ(numberAfter(times, "total time serche : "), 0) << times;
  EXPECT_EQ(numberAfter(times, "total time eshterakgiry  : "), 0) << times;
  const auto doc = nlohmann::json::parse(*files.output("m.json"));
  EXPECT_EQ(doc["index"]["build_ns"], 0);
  EXPECT_EQ(doc["classify"]["ns_per_packet"]["max"], 0.0);
  EXPECT_EQ(doc["latency_ns"]["packet"]["max"], 0);
  // The same clock sees the experiment's records inside its windows.
  MemoryFiles experimentFiles;
  experimentFiles.setInput("MyFilters.txt", readFile(kExamples + "/MyFilters.txt"));
  experimentFiles.setInput("MyFilters_trace.txt", readFile(kExamples + "/MyFilters_trace.txt"));
  std::ostringstream experimentConsole;
  WrittenBytesClock experimentClock(experimentConsole, experimentFiles);
  // The counterpart that proves the clock works: one that always read the same value would pass
  // all the checks above, but not the two below.
  ASSERT_EQ(runExperiment(experimentFiles, experimentConsole, errors, experimentClock), 0);
  const std::string experimentTimes = *experimentFiles.output("timeFile.txt");
  EXPECT_GT(numberAfter(experimentTimes, "total time creat tree(preprosse) : "), 0);
  EXPECT_GT(numberAfter(experimentTimes, "total time eshterakgiry  : "), 0);
}

}  // namespace

namespace {

// The largest rule sets researchers bring: every answer checked against a linear scan.
TEST(ResearchRun, TenThousandRulesAgreeWithALinearScan) {
  const fs::path dir = fs::temp_directory_path() / ("skipclass-10k-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  // The generator's path is a string literal joined at compile time. The quotes keep paths with
  // blanks as single shell words, and the fixed seed makes the generator's input the same each
  // time.
  const std::string gen =
      "'" SKIPCLASS_GEN "' --rules 10000 --packets 2000 --seed 5 --rules-out '" +
      (dir / "r.txt").string() + "' --trace-out '" + (dir / "t.txt").string() + "' >/dev/null";
  ASSERT_EQ(std::system(gen.c_str()), 0);
  MemoryFiles files;
  files.setInput("r.txt", readFile(dir / "r.txt"));
  files.setInput("t.txt", readFile(dir / "t.txt"));
  // Both files are in memory by now, so the folder can go before the long part of the test.
  fs::remove_all(dir);
  const CommandLine line =
      parse({"--rules", "r.txt", "--trace", "t.txt", "--verify", "--quiet", "--repeat", "1"});
  std::ostringstream console, errors;
  FakeClock clock;
  ASSERT_EQ(runConfigured(line.config, files, console, errors, Clocks{clock, clock, clock}), 0)
      << errors.str();
  // The 2000 in both texts is the generator's --packets value; changing it there means changing it
  // here.
  EXPECT_NE(console.str().find("verify: 0 disagreements with a linear scan over 2000 packets"),
            std::string::npos);
  EXPECT_NE(console.str().find("on 2000 of 2000 packets"), std::string::npos);
}

}  // namespace

namespace {

// A console that counts its flushes.
class FlushCounter final : public std::stringbuf {
 public:
  int flushes = 0;

 protected:
  // The stream calls this on every flush, std::endl included. Passing on to the string buffer
  // keeps the text, so one run yields both the count and the output.
  int sync() override {
    ++flushes;
    return std::stringbuf::sync();
  }
};

TEST(ResearchRun, FlushesNoLineWhereTheExperimentFlushesEvery) {
  // Runs one of the two modes on fresh files and returns its flush count and console text. The
  // options give the research run the experiment's order, match and protocol, without which its
  // lines could not be compared.
  auto run = [](bool research) {
    MemoryFiles files;
    files.setInput("MyFilters.txt", readFile(kExamples + "/MyFilters.txt"));
    files.setInput("MyFilters_trace.txt", readFile(kExamples + "/MyFilters_trace.txt"));
    FlushCounter counter;
    std::ostream console(&counter);
    std::ostringstream errors;
    FakeClock clock;
    const CommandLine line =
        parse({"--order", "length", "--match", "exact", "--protocol", "value"});
    const int status =
        research ? runConfigured(line.config, files, console, errors, Clocks{clock, clock, clock})
                 : runExperiment(files, console, errors, clock);
    // Not an ASSERT, because that returns without a value, and this lambda returns a pair.
    EXPECT_EQ(status, 0) << errors.str();
    return std::pair{counter.flushes, counter.str()};
  };
  const auto [experimentFlushes, experimentText] = run(false);
  const auto [researchFlushes, researchText] = run(true);
  EXPECT_GT(experimentFlushes, 1000);  // at least one a packet
  EXPECT_LE(researchFlushes, 2);       // the end of the run only
  // The same node and packet lines; the summaries differ (the research run has its own).
  auto count = [](const std::string& text, const std::string& what) {
    std::size_t n = 0;
    // Steps over each hit by its full length, so hits never overlap. An empty `what` would not
    // advance and must not be passed.
    for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) {
      ++n;
    }
    return n;
  };
  // The newline closes the second text, so a size of 160 would not be counted as 16.
  for (const char* line : {"MA per packet : ", "size of one node1: 16\n"}) {
    EXPECT_EQ(count(researchText, line), count(experimentText, line)) << line;
  }
  auto levels = [](const std::string& text) {  // "v" and a level: one created node
    std::size_t n = 0;
    // Stops one short of the end because each step looks at the next character; writing it as i +
    // 1 also keeps an empty text from wrapping below zero. The cast is needed as std::isdigit is
    // undefined for negative values.
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
      n += text[i] == 'v' && std::isdigit(static_cast<unsigned char>(text[i + 1])) != 0;
    }
    return n;
  };
  EXPECT_EQ(levels(researchText), levels(experimentText));
  EXPECT_EQ(count(researchText, "MA per packet : "), 1000U);
}

}  // namespace

namespace {

// The seed changes the levels, so the counted moves, and nothing else.
TEST(ResearchRun, TheSeedChangesTheAccessCountsNotTheAnswers) {
  auto run = [](const std::string& seed) {
    MemoryFiles files;
    files.setInput("MyFilters.txt", readFile(kExamples + "/MyFilters.txt"));
    files.setInput("MyFilters_trace.txt", readFile(kExamples + "/MyFilters_trace.txt"));
    const CommandLine line = parse({"--seed", seed, "--results", "r.csv", "--quiet"});
    std::ostringstream console, errors;
    FakeClock clock;
    EXPECT_EQ(runConfigured(line.config, files, console, errors, Clocks{clock, clock, clock}), 0)
        << errors.str();
    std::vector<std::string> rules, accesses;
    std::istringstream csv(*files.output("r.csv"));
    std::string row;
    std::getline(csv, row);  // the header
    while (std::getline(csv, row)) {
      // Splits a row in two: the text up to the second comma, packet and rule, and the text after
      // the last comma. A row starting "7,12," gives "7,12" for the part that must not depend on
      // the seed.
      const std::size_t last = row.rfind(',');
      rules.push_back(row.substr(0, row.find(',', row.find(',') + 1)));
      accesses.push_back(row.substr(last + 1));
    }
    return std::pair{rules, accesses};
  };
  const auto [rulesOne, accessesOne] = run("1");
  const auto [rulesSeven, accessesSeven] = run("7");
  EXPECT_EQ(rulesOne, rulesSeven);
  // The lists are compared whole, so a single packet whose count differs is enough.
  EXPECT_NE(accessesOne, accessesSeven);
  EXPECT_EQ(run("1").second, accessesOne);  // the same seed, the same levels
}

}  // namespace
