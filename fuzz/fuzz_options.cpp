// Fuzzes the command line: the input split at NUL bytes and line ends into words (a last
// empty word dropped), given to parseCommandLine after the program's name. Whatever the
// words, it returns the run they ask for or throws UsageError with a message; any other
// exception, a crash or a sanitizer report is a finding. A research run's configuration is
// held to its options: ClassBench's forms and the measured timing, and each choice option
// (--order, --match, --protocol, --engine, --label-base, --repeat) to the value given or
// its default.
//
// The output names of every research run that parses are then checked by
// checkOutputNames inside a temporary folder (relative names are taken from it), which
// holds the two default inputs, a folder and three links: a link to an input, a dangling
// one and one to itself. It must only ever throw UsageError; it must throw when an output
// is spelt as an input or as another output (the same path once "." and repeated "/" are
// dropped, no ".." in it), and must not throw when every name is plain (relative, no "."
// or "..", no link, no trailing "/") and they all differ so.
#include <CLI/CLI.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/options.h"
#include "fuzz_check.h"

using namespace skipclass;
namespace fs = std::filesystem;

namespace {

fs::path folder;  // the temporary folder, made once per process

void removeFolder() {
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

// The value CLI11 itself takes for each option of the command line being checked, by a
// parse of the same words with every option as text: what the configuration must hold.
std::map<std::string, std::string> givenValues;

void readGiven(int argc, const char* const* argv) {
  givenValues.clear();
  CLI::App app;
  std::map<std::string, std::string> values;
  for (const char* name :
       {"--rules", "--trace", "--out", "--results", "--label-base", "--seed", "--metrics",
        "--metrics-csv", "--repeat", "--order", "--match", "--protocol", "--engine"}) {
    app.add_option(name, values[name]);
  }
  for (const char* name : {"--no-reports", "--quiet", "--verify"}) app.add_flag(name);
  try {
    app.parse(argc, argv);
  } catch (const CLI::Error&) {
    return;
  }
  for (const CLI::Option* o : app.get_options()) {
    if (o->count() != 0 && values.count(o->get_name()) != 0) {
      givenValues[o->get_name()] = values[o->get_name()];
    }
  }
}

// The value given for an option, or nullopt.
std::optional<std::string> lastGiven(const std::string& option) {
  auto it = givenValues.find(option);
  if (it == givenValues.end()) return std::nullopt;
  return it->second;
}

// The choice option's value as the configuration holds it must be the one given, or the
// default when it was not.
template <class T>
void checkChoice(const std::string& option, T held, const std::string& a, T aValue,
                 const std::string& b, T bValue) {
  const std::string given = lastGiven(option).value_or(a);
  FUZZ_CHECK(given == a || given == b, "a choice option took a value outside its choices");
  FUZZ_CHECK(held == (given == a ? aValue : bValue),
             "a choice option's value is not the one given or its default");
}

void checkResearchConfig(const RunConfig& c) {
  FUZZ_CHECK(c.ruleFormat.form == RuleFileForm::Lines && c.traceForm == TraceForm::Lines,
             "a research run does not read ClassBench's line forms");
  FUZZ_CHECK(c.ruleFormat.maxRules == static_cast<std::size_t>(-1) && !c.fixedWidth(),
             "a research run limits the rules or fixes the rule sets' width");
  FUZZ_CHECK(c.fidelity == Fidelity::Measured && !c.timesEachRecord() && !c.flushEveryLine() &&
                 c.openFailureNamesFile(),
             "a research run times, flushes or names open failures as the experiment does");
  checkChoice("--order", c.order, "file", RuleOrder::File, "length", RuleOrder::Length);
  checkChoice("--match", c.match, "range", MatchMode::Range, "exact", MatchMode::Exact);
  checkChoice("--protocol", c.ruleFormat.protocol, "mask", ProtocolReading::Mask, "value",
              ProtocolReading::Value);
  checkChoice("--engine", c.engine, "batch", EngineKind::Batch, "walk", EngineKind::Walk);
  const std::optional<std::string> base = lastGiven("--label-base");
  FUZZ_CHECK(base.has_value() == c.labelBase.has_value(), "--label-base given but not held");
  FUZZ_CHECK(!c.labelBase || *c.labelBase == 0 || *c.labelBase == 1, "a label base beyond 0|1");
  if (base && (*base == "0" || *base == "1")) {
    FUZZ_CHECK(*c.labelBase == (*base)[0] - '0', "the label base held is not the one given");
  }
  FUZZ_CHECK(c.repeat >= 1 && c.repeat <= 1000000, "a repeat count outside 1..1000000");
  if (!lastGiven("--repeat")) FUZZ_CHECK(c.repeat == 5, "the default repeat count is not 5");
}

bool hasDotDot(const fs::path& p) {
  for (const fs::path& part : p) {
    if (part == "..") return true;
  }
  return false;
}

// A name that can only be the file it spells: relative, not empty, no "." or "..", no link
// of the folder in it, no trailing "/".
bool plainName(const std::string& name) {
  if (name.empty() || name.back() == '/' || name.front() == '/') return false;
  for (const fs::path& part : fs::path(name)) {
    if (part == "." || part == ".." || part == "link" || part == "dangling" || part == "loop")
      return false;
  }
  return true;
}

// The configuration's relative names taken from the temporary folder.
RunConfig inFolder(RunConfig c) {
  for (std::string* name : {&c.rulesFile, &c.traceFile, &c.outDir}) {
    if (!name->empty() && fs::path(*name).is_relative()) *name = (folder / *name).string();
  }
  return c;
}

void checkNames(const RunConfig& given) {
  const RunConfig c = inFolder(given);
  const std::vector<std::string> outputs = outputPaths(c);
  const std::vector<std::string> inputs = {c.rulesFile, c.traceFile};
  // Pairs that must be refused, and whether every pair is plainly two files.
  bool clash = false;
  bool distinct = true;
  auto compare = [&](const std::string& a, const std::string& b) {
    const fs::path na = fs::path(a).lexically_normal();
    const fs::path nb = fs::path(b).lexically_normal();
    if (na == nb && !hasDotDot(na)) clash = true;
    if (na == nb) distinct = false;
  };
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    for (const std::string& input : inputs) compare(outputs[i], input);
    for (std::size_t j = 0; j < i; ++j) compare(outputs[i], outputs[j]);
  }
  bool plain = plainName(given.rulesFile) && plainName(given.traceFile) &&
               (given.outDir == "." || plainName(given.outDir));
  for (const auto& name : {given.results, given.metrics, given.metricsCsv}) {
    if (name) plain = plain && plainName(*name);
  }

  bool refused = false;
  try {
    checkOutputNames(c);
  } catch (const UsageError& e) {
    FUZZ_CHECK(*e.what() != '\0', "a refused output name without a message");
    refused = true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "checkOutputNames threw: %s\n", e.what());
    FUZZ_CHECK(false, "checkOutputNames threw another exception than UsageError");
  } catch (...) {
    FUZZ_CHECK(false, "checkOutputNames threw something that is no exception");
  }
  FUZZ_CHECK(!clash || refused, "an output spelt as an input or another output was let through");
  FUZZ_CHECK(!(plain && distinct) || !refused, "plain names of distinct files were refused");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string name = (fs::temp_directory_path() / "skipclass-fuzz-options-XXXXXX").string();
  if (mkdtemp(name.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  folder = name;
  std::atexit(removeFolder);
  std::ofstream(folder / "MyFilters.txt") << "@0.0.0.0/0 0.0.0.0/0 0 : 65535 0 : 65535 0x00/0x00\n";
  std::ofstream(folder / "MyFilters_trace.txt") << "1 2 3 4 5\n";
  fs::create_directory(folder / "out");
  fs::create_symlink("MyFilters.txt", folder / "link");
  fs::create_symlink("nowhere", folder / "dangling");
  fs::create_symlink("loop", folder / "loop");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start < input.size()) {
    std::size_t end = input.find_first_of(std::string_view("\0\n", 2), start);
    if (end == std::string_view::npos) end = input.size();
    words.emplace_back(input.substr(start, end - start));
    start = end + 1;
  }
  std::vector<const char*> argv = {"skipclass"};
  for (const std::string& w : words) argv.push_back(w.c_str());
  const int argc = static_cast<int>(argv.size());

  CommandLine line;
  try {
    line = parseCommandLine(argc, argv.data());
  } catch (const UsageError& e) {
    FUZZ_CHECK(*e.what() != '\0', "a usage fault without a message");
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "parseCommandLine threw: %s\n", e.what());
    FUZZ_CHECK(false, "parseCommandLine threw another exception than UsageError");
  } catch (...) {
    FUZZ_CHECK(false, "parseCommandLine threw something that is no exception");
  }
  if (line.help) {
    FUZZ_CHECK(!line.usage.empty(), "--help without the usage text");
    return 0;
  }
  readGiven(argc, argv.data());
  if (argc == 1) {
    const RunConfig experiment = RunConfig::experiment();
    FUZZ_CHECK(line.config.ruleFormat.form == experiment.ruleFormat.form &&
                   line.config.order == experiment.order &&
                   line.config.fidelity == Fidelity::Faithful,
               "no arguments, but not the experiment");
    return 0;
  }
  checkResearchConfig(line.config);
  checkNames(line.config);
  return 0;
}
