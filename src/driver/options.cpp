/*
 * Turns the command line into a run configuration and refuses requests that contradict each other.
 * parseCommandLine starts from one of two presets, lets CLI11 fill fields and local strings, then
 * translates the strings through the choice tables and tests the combinations CLI11 does not
 * judge. Faults leave as UsageError; the parsers of seeds and memory limits throw it without the
 * help text, which parseCommandLine adds. The level scheme and the form of the sets are settled
 * later, from the finished configuration and the rules. The name checks also need a finished
 * configuration: they compare the inputs with the list outputPaths makes, against the file system
 * as it stands at the call.
 */
#include "driver/options.h"

#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <set>
#include <memory>
#include <optional>
#include <sstream>
#include <system_error>

#include "engine/batch_engine.h"

namespace skipclass {

namespace {

constexpr const char* kDescription =
    "skipclass: packet classification by five skip lists over rule end points.\n"
    "Without arguments: the experiment on MyFilters.txt and MyFilters_trace.txt in the\n"
    "working directory. With any option: a research run (ClassBench semantics by default).\n";

// A whole decimal number with an optional sign: "1.5" and "abc" are not numbers out of range
// but not integers at all, and are told so before any range is checked.
CLI::Validator integerText() {
  // CLI11 takes an empty string from a check as success and other text as the error. The empty
  // description keeps the check's name out of the help.
  return CLI::Validator(
      [](std::string& text) -> std::string {
        // A leading sign is stepped over, not refused, so "-5" passes here and is left to the
        // range check after it. A sign alone fails, because nothing follows it.
        const std::size_t digits = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
        const bool integer = text.size() > digits &&
                             text.find_first_not_of("0123456789", digits) == std::string::npos;
        return integer ? std::string() : "Value " + text + " is not an integer";
      },
      "");
}

// A choice option over `names`: `text` holds the name given, from the name of the default
// on; its type name and its check list the names in order.
CLI::Option* addNames(CLI::App& app, const std::string& flag, std::string& text,
                      const std::vector<std::string>& names, const std::string& help) {
  // CLI11 keeps a reference to `text`, so the string must live until the parse is over. The names
  // appear once in the help, as "file|length" for two of them: the membership check's own
  // description is emptied.
  std::string typeName;
  for (const std::string& name : names) typeName += (typeName.empty() ? "" : "|") + name;
  return app.add_option(flag, text, help)
      ->type_name(typeName)
      ->check(CLI::IsMember(names).description(""));
}

// The same over a choice table.
template <class T, std::size_t N>
CLI::Option* addChoice(CLI::App& app, const std::string& flag, std::string& text,
                       const std::array<Choice<T>, N>& table, const std::string& help) {
  // The table's order becomes the order in the help, so moving a row changes the usage text.
  std::vector<std::string> names;
  for (const Choice<T>& c : table) names.emplace_back(c.name);
  return addNames(app, flag, text, names, help);
}

// --engine: the engines the engine table offers, and the help's words for each, the default's
// first.
CLI::Option* addEngines(CLI::App& app, std::string& text, EngineKind byDefault) {
  // An engine without help words is left out of both the help and the accepted names, so --engine
  // cannot pick it. The default is skipped in `others` because it leads the text and would
  // otherwise be described twice.
  std::vector<std::string> names;
  std::string others;
  for (const EngineRow& row : engineTable()) {
    if (row.help.empty()) continue;
    names.emplace_back(row.name);
    if (row.kind != byDefault) others += "; " + std::string(row.name) + ": " + std::string(row.help);
  }
  const EngineRow& first = engineRow(byDefault);
  return addNames(app, "--engine", text, names,
                  "timed passes: " + std::string(first.name) + ": " + std::string(first.help) +
                      " (default)" + others);
}

// The engines whose step --kernel picks, as --engine names them ("--engine batch").
std::string enginesWithKernels() {
  // Needs the same non-empty help as addEngines, so that the message never recommends an engine
  // that --engine refuses.
  std::string names;
  for (const EngineRow& row : engineTable()) {
    if (row.kernels && !row.help.empty()) {
      names += (names.empty() ? "--engine " : " or --engine ") + std::string(row.name);
    }
  }
  return names;
}

// The value of the name `text` in its table (checked by the option's IsMember).
template <class T, std::size_t N>
T choiceValue(const std::array<Choice<T>, N>& table, const std::string& text) {
  // The tables are short, so a linear search will do. A name the table lacks would give its first
  // entry, so a caller has to check the name before it asks.
  for (const Choice<T>& c : table) {
    if (text == c.name) return c.value;
  }
  return table[0].value;
}

// Eighteen digits are at most 999999999999999999, which fits in 64 bits, so callers can hand an
// accepted text to std::stoull without an overflow exception. Signs, blanks and empty text are
// refused.
bool wholeNumber(const std::string& text) {
  return !text.empty() && text.size() <= 18 &&
         text.find_first_not_of("0123456789") == std::string::npos;
}

// The help's layout: each option with its value's name, then its description wrapped to the
// terminal's customary 100 columns, what it needs said in words at the end ("(needs
// --updates)") instead of CLI11's "Needs:" beside the name.
class HelpLayout final : public CLI::Formatter {
 public:
  static constexpr std::size_t kLineColumns = 100;

  // The descriptions start two columns past the longest option and its value's name.
  void fitNames(const CLI::App& app) {
    // Adds up the same two pieces that the help prints on the left, with 2 for the indent, so the
    // column fits the widest option. Options added after this call are not measured.
    std::size_t widest = 0;
    for (const CLI::Option* opt : app.get_options()) {
      widest = std::max(widest, 2 + make_option_name(opt, false).size() + make_option_opts(opt).size());
    }
    column_width(widest + 2);
  }

  // An option that takes no value shows its name alone; the others show the value's name after one
  // blank. fitNames measures through this override too, so the width and the printed text stay in
  // step.
  std::string make_option_opts(const CLI::Option* opt) const override {
    return opt->get_expected_max() != 0 && !opt->get_type_name().empty() ? " " + opt->get_type_name()
                                                                       : std::string();
  }
  // The names of needed options are joined by commas at the end of the description, then wrapped
  // with it, so a long list breaks like other text. With a column of 40 the description gets 60
  // columns.
  std::string make_option_desc(const CLI::Option* opt) const override {
    std::string text = opt->get_description();
    std::string needs;
    for (const CLI::Option* n : opt->get_needs()) needs += (needs.empty() ? "" : ", ") + n->get_name();
    if (!needs.empty()) text += " (needs " + needs + ")";
    return wrap(text, kLineColumns - get_column_width());
  }

 private:
  // `text` in lines of at most `width` columns, broken at blanks.
  static std::string wrap(const std::string& text, std::size_t width) {
    // Reading word by word folds runs of blanks into one, and line breaks in the description are
    // lost as well.
    std::istringstream words(text);
    std::string lines;
    std::size_t column = 0;
    for (std::string word; words >> word;) {
      // The 1 is the blank before the word. At width 10, "aaaa bbbb cccc" puts bbbb on the first
      // line (4+1+4 = 9) and cccc on the next (9+1+4 = 14). A word wider than the line stands
      // uncut on its own line, since an empty line never breaks.
      if (column > 0 && column + 1 + word.size() > width) {
        lines += '\n';
        column = 0;
      } else if (column > 0) {
        lines += ' ';
        ++column;
      }
      lines += word;
      column += word.size();
    }
    return lines;
  }
};

// CLI11 words an option given twice by the counts it allows ("At Most 1 required but received
// 2"); the run says which option it was, before anything else is parsed.
void refuseRepeatedOptions(const CLI::App& app, int argc, const char* const* argv,
                           const std::string& usage) {
  // Counts by option name over the raw arguments, so it has to step over values just as the parser
  // would. It needs the options registered already, because it asks the app which names take a
  // value.
  std::map<std::string, int> seen;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--") break;
    if (word.rfind("--", 0) != 0) continue;
    // "--seed=3" and "--seed 3" both count as "--seed".
    const std::string name = word.substr(0, word.find('='));
    const CLI::Option* option = app.get_option_no_throw(name);
    // Unknown names are passed over as well, and left for CLI11 to report in its own words.
    if (option == nullptr || option->get_expected_max() == 0) continue;  // flags may repeat
    // Throws at the second sighting, so the option named is the first one to be repeated in
    // reading order.
    if (++seen[name] == 2) throw UsageError(name + " given twice", usage);
    // Without this step a value that itself begins with "--" would be counted as an option. In the
    // form with "=" the value is part of the word, so nothing is skipped.
    if (word.find('=') == std::string::npos) ++i;  // its value
  }
}

// A seed as --seeds takes it: decimal digits of a value from 0 to 4294967295.
std::optional<std::uint32_t> seedValue(const std::string& text) {
  // Ten characters are enough for the largest seed, and leading zeros count among them. 4294967296
  // also has ten, so the limit is tested on the value as well.
  if (!wholeNumber(text) || text.size() > 10) return std::nullopt;
  const std::uint64_t v = std::stoull(text);
  if (v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

// --explain's list: packet numbers from 1, separated by commas, no repeats, at most
// kMaxExplained of them.
std::vector<std::uint64_t> explainList(const std::string& text, const std::string& usage) {
  // The numbers keep the order they were given in. An empty item, as in "3,,5" or after a trailing
  // comma, is no whole number and is refused like a 0.
  std::vector<std::uint64_t> numbers;
  std::size_t from = 0;
  while (true) {
    const std::size_t comma = text.find(',', from);
    const std::string item = text.substr(from, comma == std::string::npos ? comma : comma - from);
    // 0 stands for every kind of bad item, which works because packet numbers start at 1.
    const std::uint64_t number = wholeNumber(item) ? std::stoull(item) : 0;
    if (number == 0) {
      throw UsageError("--explain: \"" + item + "\" is not a packet number (1 for the first packet)",
                       usage);
    }
    // The list is never longer than kMaxExplained when this loop runs, so comparing with every
    // earlier number stays cheap.
    for (std::uint64_t earlier : numbers) {
      if (earlier == number) {
        throw UsageError("--explain: packet " + item + " is named twice", usage);
      }
    }
    numbers.push_back(number);
    if (numbers.size() > kMaxExplained) {
      throw UsageError("--explain: at most " + std::to_string(kMaxExplained) +
                           " packets at once, not " + text,
                       usage);
    }
    if (comma == std::string::npos) return numbers;
    from = comma + 1;
  }
}

}  // namespace

// Gives the probability, or nullopt when the text is not one strictly between 0 and 1. `k` is set
// when the probability is 1/k for a whole k and is otherwise left at 0, which is how the caller
// tells that a scheme built on powers of k cannot be used.
std::optional<double> parseLevelP(const std::string& text, std::uint32_t& k) {
  k = 0;
  double p = 0.0;
  if (const std::size_t slash = text.find('/'); slash != std::string::npos) {
    const std::string a = text.substr(0, slash);
    const std::string b = text.substr(slash + 1);
    if (!wholeNumber(a) || !wholeNumber(b)) return std::nullopt;
    const std::uint64_t num = std::stoull(a);
    const std::uint64_t den = std::stoull(b);
    // A numerator of 0 or a fraction of 1 or more stops here, so the division below never meets a
    // zero.
    if (num == 0 || den <= num) return std::nullopt;
    p = static_cast<double>(num) / static_cast<double>(den);
    // The fraction need not be in lowest terms: 2/6 gives k = 3, while 2/5 leaves a remainder and
    // k stays 0. A quotient too large for 32 bits also leaves k at 0 but keeps the probability.
    if (den % num == 0 && den / num <= 0xFFFFFFFFULL) k = static_cast<std::uint32_t>(den / num);
  } else {
    // Digits with one point: no sign, exponent, infinity or "nan".
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos ||
        std::count(text.begin(), text.end(), '.') > 1 || text == ".") {
      return std::nullopt;
    }
    // from_chars ignores the locale, so the point is the decimal mark everywhere. It must use up
    // the whole text, or the value is refused.
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, p);
    if (error != std::errc() || stop != end) return std::nullopt;
    // A decimal can only come near 1/k, so a relative error below 1e-9 counts as equal.
    // 0.3333333333 has the inverse 3.0000000003 and gives k = 3; 0.333 has 3.003 and leaves k at
    // 0.
    const double inverse = std::round(1.0 / p);
    if (p > 0.0 && inverse <= 4294967295.0 && std::abs(1.0 / p - inverse) < 1e-9 * inverse)
      k = static_cast<std::uint32_t>(inverse);
  }
  // Also needed for fractions: 999999999999999998/999999999999999999 passes the comparison of
  // integers but rounds to exactly 1.0 as a double.
  if (!(p > 0.0 && p < 1.0)) return std::nullopt;
  return p;
}

// Joins the level options with the size of the rule set. A faithful run gets the default scheme,
// and its level options are not looked at.
LevelScheme levelScheme(const RunConfig& config, const RuleList& rules, std::size_t fields) {
  LevelScheme s;
  if (config.faithful()) return s;
  s.kind = config.levels;
  s.p = config.levelP;
  s.k = config.levelK;
  if (config.maxLevel) {
    s.maxLevel = *config.maxLevel;
  } else {
    // The cap is shared by the fields, so the field with the most end points decides it. The
    // computed cap is held between kLeastGrownCap and kMaxLevels, while one asked for by
    // --max-level is taken as it is.
    std::uint64_t largest = 0;
    for (Field f : fieldsOf(fields)) {
      largest = std::max<std::uint64_t>(largest, endPoints(rules, f).size());
    }
    s.maxLevel = std::clamp(levelsFor(largest, s.p), kLeastGrownCap, FieldSkipList::kMaxLevels);
  }
  return s;
}

SetForm setFormFor(const RunConfig& config, std::size_t rules) {
  // The rule count matters only under "auto"; a form named by the user holds for any size. A set
  // of exactly kBlocksFromRules rules gets blocks.
  if (!config.setsAuto) return config.sets;
  return rules >= kBlocksFromRules ? SetForm::Blocks : SetForm::Dense;
}

bool wideRulesApart(const RunConfig& config) {
  // The fill mode comes first: unless the sets are filled after insertion, even an explicit
  // "apart" gives false. Under "auto" a single update is enough to keep the wide rules apart.
  if (config.setFill != SetFill::AfterInsertion) return false;
  return config.wideRules == WideRules::Apart ||
         (config.wideRules == WideRules::Auto && config.updates > 0);
}

std::string setFormReason(const RunConfig& config, std::size_t rules) {
  // Has to follow the same test and threshold as setFormFor, or the reason given would contradict
  // the form chosen.
  if (!config.setsAuto) return std::string("--sets ") + choiceName(kSetsChoices, config.sets);
  return "--sets auto: " + std::to_string(rules) + (rules == 1 ? " rule, " : " rules, ") +
         (rules >= kBlocksFromRules ? "at or above " : "below ") +
         std::to_string(kBlocksFromRules) + ", from which blocks are measured at least as fast";
}

// The experiment is the configuration's own default values, so changing a default member changes
// the experiment.
RunConfig RunConfig::experiment() { return RunConfig(); }

RunConfig RunConfig::research() {
  // Whatever is not assigned here keeps the experiment's value, so a new field that should differ
  // in a research run needs its own line.
  RunConfig c;
  c.ruleFormat = {RuleFileForm::Lines, ProtocolReading::Mask, static_cast<std::size_t>(-1),
                  AddressFamily::Auto};
  c.traceForm = TraceForm::Lines;
  c.order = RuleOrder::File;
  c.match = MatchMode::Range;
  c.setFill = SetFill::AfterInsertion;
  c.fidelity = Fidelity::Measured;
  c.engine = EngineKind::Batch;
  c.setsAuto = true;
  c.wideRules = WideRules::Auto;
  return c;
}

// Any argument at all switches to the research preset. The steps after that depend on their order:
// options are registered, the help is laid out, repeats are refused, CLI11 parses, the texts
// become values, and only then are combinations judged. A refusal throws UsageError with the help
// text attached.
CommandLine parseCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  if (argc <= 1) return line;  // the experiment
  line.config = RunConfig::research();
  RunConfig& c = line.config;

  CLI::App app(kDescription, "skipclass");
  const auto layout = std::make_shared<HelpLayout>();
  app.formatter(layout);
  app.add_flag("--version", line.version, "the program's version, commit and build type");
  // Each text starts as the name of the preset's value, so an option that is not given translates
  // back to the preset, and the tables stay the one place where names are kept.
  std::string order = choiceName(kOrderChoices, c.order);
  std::string match = choiceName(kMatchChoices, c.match);
  std::string protocol = choiceName(kProtocolChoices, c.ruleFormat.protocol);
  std::string family = choiceName(kFamilyChoices, c.ruleFormat.family);
  std::string engine(engineRow(c.engine).name);
  std::string sets = c.setsAuto ? "auto" : choiceName(kSetsChoices, c.sets);
  std::string kernel = choiceName(kKernelChoices, c.kernel);
  std::string wideRules = choiceName(kWideRulesChoices, c.wideRules);
  std::string levels = choiceName(kLevelChoices, c.levels);
  // Both flags are worded the other way round from the fields they set, hence the locals, which
  // are inverted after the parse.
  bool noReports = false;
  bool quiet = false;
  app.add_option("--rules", c.rulesFile, "rule file, ClassBench lines (default MyFilters.txt)")
      ->type_name("FILE");
  app.add_option("--trace", c.traceFile,
                 "trace file, 5 to 7 columns a line (default MyFilters_trace.txt)")
      ->type_name("FILE");
  app.add_option("--out", c.outDir, "folder of every output, made if missing (default .)")
      ->type_name("DIR");
  app.add_flag("--no-reports", noReports, "skip the four report files");
  addChoice(app, "--order", order, kOrderChoices,
            "file: first rule of the file wins (default); length: "
            "longest combined prefix first");
  addChoice(app, "--match", match, kMatchChoices,
            "range: values inside ranges match (default); exact: "
            "only end points");
  addChoice(app, "--protocol", protocol, kProtocolChoices,
            "mask: 0xV/0xM covers x & M == V & M (default); "
            "value: the two value digits only");
  addChoice(app, "--family", family, kFamilyChoices,
            "auto: the family of the first rule line's addresses (default); ipv4 or ipv6: "
            "every rule line of that family");
  app.add_flag("--quiet", quiet, "no per-node and per-packet console lines");
  app.add_option("--results", c.results, "one CSV line per packet: packet,rule,label,accesses")
      ->type_name("FILE");
  app.add_flag("--verify", c.verify,
               "check every answer against a linear scan; a disagreement exits 3");
  app.add_option("--label-base", c.labelBase,
                 "number of the first rule in the trace's last column (default 1 for 6 "
                 "columns, 0 for 7)")
      ->type_name("0|1")
      ->check(integerText())
      ->check(CLI::IsMember({0, 1}).description(""));
  // The pointers to this option and to --seeds are kept because the value alone cannot tell a
  // given "--seed 1" from the default 1; the checks below ask for the count instead.
  CLI::Option* seedOption =
      app.add_option("--seed", c.seed, "start state of the level generator (default 1)")
          ->type_name("S")
          ->check(integerText())
          ->check(CLI::Range(std::uint32_t{0}, std::uint32_t{4294967295U}).description(""));
  std::string seeds;
  CLI::Option* seedsOption =
      app.add_option("--seeds", seeds,
                     "build and measure the index once per level seed: N (the seeds 1 to N), "
                     "a range A..B or a list such as 3,7,9; each seed-dependent figure as mean, "
                     "sd, least and greatest over the seeds beside each seed's")
          ->type_name("N|A..B|S,S...");
  app.add_option("--metrics", c.metrics, "one JSON document of the run's figures")
      ->type_name("FILE");
  app.add_option("--metrics-csv", c.metricsCsv, "append one CSV row of figures")->type_name("FILE");
  app.add_option("--repeat", c.repeat, "timed classification passes (default 5)")
      ->type_name("N")
      ->check(integerText())
      ->check(CLI::Range(1, 1000000).description(""));
  addEngines(app, engine, c.engine);

  addChoice(app, "--kernel", kernel, kKernelChoices,
            "the batch engine's step: auto (default), the first that runs here of avx512 "
            "(assembly), intrinsic (its compiler-made form) and portable")
      ->type_name("KIND");

  // This table has "auto" beside the two forms, which is why the answer is split into setsAuto and
  // sets after the parse.
  addChoice(app, "--sets", sets, kSetsOptionChoices,
            "auto: dense below " + std::to_string(kBlocksFromRules) +
                " rules, blocks from there (default); dense: every rule set as wide as the "
                "rules; blocks: sets made of shared 512-rule blocks");

  addChoice(app, "--wide-rules", wideRules, kWideRulesChoices,
            "auto: apart when the run updates its rules (--updates), else nodes (default); "
            "apart: a rule whose range covers a whole field kept in one set of that field "
            "beside the nodes' sets, so that its update writes one set, not one a node; "
            "nodes: its bit in every node's set of the field")
      ->type_name("WHERE");

  addChoice(app, "--levels", levels, kLevelChoices,
            "random: each level above the first with probability P, from the seed (default); "
            "perfect: for P = 1/k, the i-th key of a list one level more for each power of k "
            "dividing i; trained: for P = 1/k, a key the more levels the more --train-trace's "
            "searches stop on its node")
      ->type_name("SCHEME");
  app.add_option("--level-p", c.levelPText,
                 "promotion probability of a level, a/b or a decimal in (0, 1) (default 1/2)")
      ->type_name("P");
  app.add_option("--max-level", c.maxLevel,
                 "most levels of a node, 1 to 32 (default: enough for the largest list at P, "
                 "at least 15)")
      ->type_name("L")
      ->check(integerText())
      ->check(CLI::Range(1, FieldSkipList::kMaxLevels).description(""));

  app.add_option("--train-trace", c.trainTrace,
                 "the trace (as --trace) whose searches train --levels trained; --trace "
                 "measures them")
      ->type_name("FILE");

  // Kept so that --update-rules and --update-every can require it. CLI11 then refuses either
  // without --updates, and HelpLayout prints the requirement.
  CLI::Option* updates =
      app.add_option("--updates", c.updates,
                     "after the timed passes, N rule updates drawn from the seed: each deletes "
                     "a present rule or inserts an absent one, the first a delete")
          ->type_name("N")
          ->check(integerText())
          ->check(CLI::Range(std::uint64_t{1}, kMaxUpdates).description(""));
  app.add_option("--update-rules", c.updateRulesFile,
                 "rules (ClassBench lines) after the file's own, lower in priority and absent "
                 "at the start, for the updates to insert")
      ->type_name("FILE")
      ->needs(updates);
  app.add_option("--update-every", c.updateEvery,
                 "interleave the updates with one more pass over the trace instead: one update "
                 "after every K packets")
      ->type_name("K")
      ->check(integerText())
      ->check(CLI::Range(std::uint64_t{1}, std::uint64_t{1000000000}).description(""))
      ->needs(updates);

  std::string memoryLimit;
  app.add_option("--memory-limit", memoryLimit,
                 "the memory the run may use: bytes (K, M, G for KiB, MiB, GiB) or a share of "
                 "what is available (default 100%); a run estimated above it is refused")
      ->type_name("BYTES|N%");
  app.add_option("--dump-index", c.dumpIndex,
                 "every field's nodes in key order as CSV: field,key,level,rules,max_level")
      ->type_name("FILE");
  std::string explain;
  CLI::Option* explainOption =
      app.add_option("--explain", explain,
                     "packets (from 1, a list such as 3,17,42) whose five searches are told step "
                     "by step on the console and drawn in --explain-svg")
          ->type_name("K[,K...]");
  app.add_option("--explain-svg", c.explainSvg,
                 "the drawing of --explain's searches (default explain.svg)")
      ->type_name("FILE")
      ->needs(explainOption);

  // Comes after the last option so that each one is measured, and before help(), which uses the
  // column width. The usage text is made ahead of the parse so that every error can carry it.
  layout->fitNames(app);
  line.usage = app.help();
  refuseRepeatedOptions(app, argc, argv, line.usage);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    // Help returns before the combinations are checked, so "--help --level-p 5" still shows the
    // help. --version only sets a flag, and faults beside it are still refused.
    line.help = true;
    return line;
  } catch (const CLI::ParseError& e) {
    throw UsageError(e.what(), line.usage);
  }

  // CLI11 takes an empty value for a name or a number's "not given"; here it is a fault.
  for (const CLI::Option* o : app.get_options()) {
    // Looks at the raw texts, since a converted value no longer shows that it came from an empty
    // one. Flags are passed over because the least number of values they expect is 0.
    for (const std::string& r : o->results()) {
      if (r.empty() && o->get_expected_min() > 0) {
        throw UsageError(o->get_name() + " needs a value, not an empty one", line.usage);
      }
    }
  }
  c.order = choiceValue(kOrderChoices, order);
  c.match = choiceValue(kMatchChoices, match);
  c.ruleFormat.protocol = choiceValue(kProtocolChoices, protocol);
  c.ruleFormat.family = choiceValue(kFamilyChoices, family);
  c.engine = *offeredEngine(engine);  // one --engine's check admits
  const SetsChoice setsChoice = choiceValue(kSetsOptionChoices, sets);
  c.setsAuto = setsChoice == SetsChoice::Auto;
  // Under "auto" c.sets keeps the preset's value, which setFormFor does not read.
  if (!c.setsAuto) c.sets = setsChoice == SetsChoice::Blocks ? SetForm::Blocks : SetForm::Dense;
  c.wideRules = choiceValue(kWideRulesChoices, wideRules);
  c.kernel = choiceValue(kKernelChoices, kernel);
  // Without a kernel from batchKernel there is nothing to check. The engine is tested before the
  // processor, so a kernel named for the wrong engine is reported as that even on a machine that
  // could not run it.
  if (const std::optional<BatchKernel> asked = batchKernel(c.kernel)) {
    if (!engineRow(c.engine).kernels) {
      throw UsageError("--kernel " + kernel + ": only the batch engine has kernels (" +
                           enginesWithKernels() + ")",
                       line.usage);
    }
    if (!BatchEngine::supported(*asked)) {
      throw UsageError("--kernel " + kernel +
                           ": does not run here (this build or this processor has no AVX-512 "
                           "code); --kernel portable runs everywhere",
                       line.usage);
    }
  }
  c.levels = choiceValue(kLevelChoices, levels);
  // Runs before the next checks because it also fills c.levelK, on which they rely.
  const std::optional<double> p = parseLevelP(c.levelPText, c.levelK);
  if (!p) {
    throw UsageError("--level-p: " + c.levelPText +
                         " is not a probability strictly between 0 and 1 (a/b or a decimal)",
                     line.usage);
  }
  c.levelP = *p;
  // Both perfect and trained levels need P = 1/k: "--level-p 2/5" leaves levelK at 0 and is
  // refused here, while random levels accept it.
  if (c.levels != LevelKind::Random && c.levelK < 2) {
    throw UsageError(std::string("--levels ") + levels +
                         ": needs --level-p 1/k for a whole number k, not " + c.levelPText,
                     line.usage);
  }
  // This check and the next bind the two options both ways: trained levels need a training trace,
  // and a training trace needs trained levels.
  if (c.levels == LevelKind::Trained && !c.trainTrace) {
    throw UsageError("--levels trained needs --train-trace FILE: the trace whose searches the "
                     "levels are trained on",
                     line.usage);
  }
  if (c.trainTrace && c.levels != LevelKind::Trained) {
    throw UsageError("--train-trace " + *c.trainTrace + ": only --levels trained reads a "
                     "training trace, not --levels " + levels,
                     line.usage);
  }
  if (c.levels == LevelKind::Trained && seedsOption->count() > 0) {
    throw UsageError("--levels trained with --seeds: trained levels draw nothing from the seed; "
                     "one index stands for every seed (give no --seeds)",
                     line.usage);
  }
  if (seedsOption->count() > 0) {
    if (seedOption->count() > 0) {
      throw UsageError("--seed with --seeds: give every seed to --seeds (one seed S as S..S)",
                       line.usage);
    }
    try {
      // parseSeeds does not know the usage text, so its message is thrown again with the text
      // added; the memory limit below is handled alike.
      c.seeds = parseSeeds(seeds);
    } catch (const UsageError& e) {
      throw UsageError(e.what(), line.usage);
    }
    // The updates are drawn from the seed as the levels are: one run of them is one seed's.
    if (c.updates > 0) {
      throw UsageError("--seeds with --updates: the updates are drawn from the level seed; "
                       "give one seed (--seed S) to a run with updates",
                       line.usage);
    }
    // The main run is built from c.seed, so it becomes the first of the list, and the further
    // seeds are compared with that one. parseSeeds never returns an empty list, so front() is
    // valid.
    c.seed = c.seeds.front();
  }
  c.reports = !noReports;
  c.consoleDetail = !quiet;
  // An empty value has been refused above, so an empty text here means that the option was not
  // given.
  if (!memoryLimit.empty()) {
    try {
      c.memoryLimit = parseMemoryLimit(memoryLimit);
    } catch (const UsageError& e) {
      throw UsageError(e.what(), line.usage);
    }
  }
  if (explainOption->count() > 0) {
    c.explain = explainList(explain, line.usage);
    // The default name is set only when packets are explained. From then on outputPaths lists the
    // drawing, and the name checks cover it too.
    if (!c.explainSvg) c.explainSvg = kExplainSvgName;
  }
  return line;
}

// Sets either the percentage or the bytes, never both. Units are single capital letters, so "2g"
// and "2GB" are refused.
MemoryLimit parseMemoryLimit(const std::string& text) {
  const auto refuse = [&] {
    return UsageError("--memory-limit: " + text +
                      " is neither a number of bytes (such as 2000000000 or 2G) nor a share "
                      "of the memory available from 1% to 100% (such as 50%)");
  };
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  // Nineteen digits are at most 9999999999999999999, below the 64-bit limit of about 1.8e19, so
  // the conversion cannot overflow.
  if (digits == 0 || digits > 19) throw refuse();
  const std::uint64_t n = std::stoull(text.substr(0, digits));
  const std::string unit = text.substr(digits);
  MemoryLimit limit;
  if (unit == "%") {
    if (n < 1 || n > 100) throw refuse();
    limit.percent = static_cast<unsigned>(n);
    return limit;
  }
  int shift = 0;
  if (unit == "K") {
    shift = 10;
  } else if (unit == "M") {
    shift = 20;
  } else if (unit == "G") {
    shift = 30;
  } else if (!unit.empty()) {
    throw refuse();
  }
  // Compares before shifting, since a shift would drop high bits without a sign. For G the largest
  // count is 17179869183; 2G becomes 2147483648. A limit of zero bytes is refused.
  if (n == 0 || n > (std::numeric_limits<std::uint64_t>::max() >> shift)) throw refuse();
  limit.bytes = n << shift;
  return limit;
}

// A number alone is a count, but with a comma or a point it is a seed: "5" gives the seeds 1 to 5,
// "5..5" only the seed 5, and "3,7..9" gives 3, 7, 8 and 9. The order given is kept, and the
// result has from 1 to kMaxSeeds different seeds.
std::vector<std::uint32_t> parseSeeds(const std::string& text) {
  const std::string forms = "give a count N (the seeds 1 to N), a range A..B or a list such as 3,7,9";
  auto refuse = [&](const std::string& why) { return UsageError("--seeds " + text + ": " + why); };
  std::vector<std::uint32_t> seeds;
  // Looking for a single point sends "1.5" to the list branch, where it is refused as a seed.
  if (text.find_first_of(",.") == std::string::npos) {
    const std::optional<std::uint32_t> n = seedValue(text);
    if (!n) throw refuse("not a count of seeds; " + forms);
    if (*n == 0) throw refuse("no seeds at all; " + forms);
    if (*n > kMaxSeeds) throw refuse("more than " + std::to_string(kMaxSeeds) + " seeds");
    for (std::uint32_t s = 1; s <= *n; ++s) seeds.push_back(s);
    return seeds;
  }
  std::set<std::uint32_t> seen;
  // Every seed of a list or range passes through here, so a repeat is found across items as well:
  // "3,1..5" is refused at its second 3.
  auto take = [&](std::uint32_t s) {
    if (!seen.insert(s).second) throw refuse("the seed " + std::to_string(s) + " is given twice");
    if (seeds.size() == kMaxSeeds) throw refuse("more than " + std::to_string(kMaxSeeds) + " seeds");
    seeds.push_back(s);
  };
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const std::size_t dots = item.find("..");
    if (dots == std::string::npos) {
      const std::optional<std::uint32_t> s = seedValue(item);
      if (!s) throw refuse("'" + item + "' is not a seed (0 to 4294967295); " + forms);
      take(*s);
    } else {
      const std::optional<std::uint32_t> lo = seedValue(item.substr(0, dots));
      const std::optional<std::uint32_t> hi = seedValue(item.substr(dots + 2));
      if (!lo || !hi) throw refuse("'" + item + "' is not a range A..B of seeds (0 to 4294967295)");
      if (*hi < *lo) throw refuse("the range " + item + " ends below its start");
      // The subtraction cannot wrap, because a range that ends below its start is refused first.
      // Testing the length before the loop stops a range of billions from being walked.
      if (*hi - *lo >= kMaxSeeds) throw refuse("more than " + std::to_string(kMaxSeeds) + " seeds");
      // The counter is 64 bits wide because a 32-bit one would wrap to 0 after 4294967295, and a
      // range ending there would never finish.
      for (std::uint64_t s = *lo; s <= *hi; ++s) take(static_cast<std::uint32_t>(s));
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return seeds;
}

// The one list of what the run writes, on which both output checks are built; an output option
// missing here would escape them. Names are taken relative to the output folder, unlike the
// inputs.
std::vector<std::string> outputPaths(const RunConfig& config) {
  const std::filesystem::path dir(config.outDir);
  std::vector<std::string> paths;
  if (config.reports) {
    for (const char* name : kReportNames) paths.push_back((dir / name).string());
  }
  for (const auto& name : {config.results, config.metrics, config.metricsCsv, config.dumpIndex,
                           config.explainSvg}) {
    // "-" must stay bare, for joined to the folder it would become a file of that name. An
    // absolute name replaces the folder when the two are joined.
    if (name) paths.push_back(*name == "-" ? *name : (dir / *name).string());
  }
  return paths;
}

namespace {

// Standard output by the name the file system knows it under.
std::string fileName(const std::string& path) { return path == "-" ? "/dev/stdout" : path; }

// The device number of a character device, nullopt for any other kind of file.
std::optional<dev_t> characterDevice(const std::string& path) {
  struct stat st {};
  // stat follows links, so a link to a device counts as the device. A path that does not exist
  // gives nullopt.
  if (::stat(fileName(path).c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return std::nullopt;
  return st.st_rdev;
}

// Two names of one file: the same path once links are resolved, or the same device and
// inode when both exist.
bool sameFile(const std::string& givenA, const std::string& givenB) {
  const std::string a = fileName(givenA);
  const std::string b = fileName(givenB);
  std::error_code error;
  // This settles two existing files, hard links included. When it reports an error, as for a file
  // not yet made, the paths are compared instead.
  if (std::filesystem::equivalent(a, b, error) && !error) return true;
  const auto aa = std::filesystem::absolute(a, error);
  if (error) return false;
  // Accepts a path whose last parts do not exist yet, so "out.csv" and "./out.csv" match before
  // either is written. It is given absolute paths because a relative one with no existing part
  // could stay relative.
  const auto ca = std::filesystem::weakly_canonical(aa, error);
  if (error) return false;
  const auto ab = std::filesystem::absolute(b, error);
  if (error) return false;
  const auto cb = std::filesystem::weakly_canonical(ab, error);
  return !error && ca == cb;
}

}  // namespace

// Throws at the first clash between inputs. Only names are compared, so a copy of the trace under
// another name is accepted.
void checkInputNames(const RunConfig& config) {
  if (config.updateRulesFile && sameFile(*config.updateRulesFile, config.rulesFile)) {
    throw UsageError("--update-rules names the rule file " + config.rulesFile +
                     ": its rules are in the index already; give the rules to insert");
  }
  // Each input is read once, and the training trace before the trace: one file for both
  // would leave a pipe empty for the second read.
  if (config.trainTrace && sameFile(*config.trainTrace, config.traceFile)) {
    throw UsageError("--train-trace names the trace " + config.traceFile +
                     ": the levels are measured on another trace than they are trained on "
                     "(to measure on the training packets, give a copy of them)");
  }
}

namespace {

// The input that `output` names, by any spelling or link; none for a character device, which
// is read and written without harm to either (a terminal, /dev/null).
std::optional<std::string> inputNamedBy(const RunConfig& config, const std::string& output) {
  if (characterDevice(output)) return std::nullopt;
  // The optional inputs join only when given, and the first match in this order is the one
  // reported.
  std::vector<std::string> inputs = {config.rulesFile, config.traceFile};
  if (config.updateRulesFile) inputs.push_back(*config.updateRulesFile);
  if (config.trainTrace) inputs.push_back(*config.trainTrace);
  for (const std::string& input : inputs) {
    if (sameFile(output, input)) return input;
  }
  return std::nullopt;
}

}  // namespace

// Makes the same test against the inputs as checkOutputNames, but reports the first clash as a
// pair of output and input instead of throwing. The output's path is tidied, so "./a.csv" comes
// back as "a.csv".
std::optional<std::pair<std::string, std::string>> outputNamingAnInput(const RunConfig& config) {
  for (const std::string& output : outputPaths(config)) {
    if (std::optional<std::string> input = inputNamedBy(config, output)) {
      return std::make_pair(std::filesystem::path(output).lexically_normal().string(), *input);
    }
  }
  return std::nullopt;
}

void checkOutputNames(const RunConfig& config) {
  // The index's data and the drawing are refused on a folder before anything runs.
  const std::filesystem::path dir(config.outDir);
  for (const auto& name : {config.dumpIndex, config.explainSvg}) {
    // "-" is not joined to the folder here, so a folder that happens to be called "-" is no
    // obstacle to standard output.
    if (!name || *name == "-") continue;
    const std::string path = (dir / *name).string();
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
      throw UsageError("the output " + path + " is a folder");
    }
  }
  const std::vector<std::string> outputs = outputPaths(config);
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    // Two outputs on one device other than the null device would mix their bytes.
    const std::optional<dev_t> device = characterDevice(outputs[i]);
    // `device` is tested first because two empty optionals compare equal: if /dev/null could not
    // be examined, an ordinary file would otherwise pass for it.
    const bool nullDevice = device && device == characterDevice("/dev/null");
    if (std::optional<std::string> input = inputNamedBy(config, outputs[i])) {
      throw UsageError("the output " + outputs[i] + " is the input " + *input);
    }
    // Looking only at earlier outputs meets each pair once, and never an output with itself. On
    // the null device the loop is skipped, so several outputs may be thrown away there together.
    for (std::size_t j = 0; j < i && !nullDevice; ++j) {
      if (sameFile(outputs[i], outputs[j])) {
        throw UsageError("two outputs name one file: " + outputs[j] + " and " + outputs[i]);
      }
    }
  }
}

}  // namespace skipclass
