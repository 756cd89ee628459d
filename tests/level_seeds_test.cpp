// Runs over several level seeds (--seeds): the forms of the option and its refusals, each
// seed's figures against a run of that seed alone, the spread against the single runs'
// figures, perfect levels (no seed in them), --verify across the seeds, and a run without the
// option left as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "driver/options.h"
#include "driver/run_footprint.h"
#include "driver/run.h"
#include "engine/engine.h"
#include "report/metrics.h"
#include "support/fake_clock.h"
#include "support/memory_files.h"
#include "test_files.h"

using namespace skipclass;

namespace {

const std::string kExamples = SKIPCLASS_EXAMPLES_DIR;

CommandLine parse(std::vector<std::string> words) {
  std::vector<const char*> argv = {"skipclass"};
  for (const std::string& w : words) argv.push_back(w.c_str());
  return parseCommandLine(static_cast<int>(argv.size()), argv.data());
}

struct Ran {
  int status = -1;
  std::string console, errors;
  nlohmann::json metrics;
  std::string csv;
};

// A research run in memory on the bundled examples, its metrics as JSON and CSV.
Ran runOnExamples(std::vector<std::string> words, const EngineMaker& maker = makeEngine) {
  MemoryFiles files;
  files.setInput("MyFilters.txt", readFile(kExamples + "/MyFilters.txt"));
  files.setInput("MyFilters_trace.txt", readFile(kExamples + "/MyFilters_trace.txt"));
  words.insert(words.end(), {"--quiet", "--no-reports", "--metrics", "m.json", "--metrics-csv",
                             "m.csv"});
  std::ostringstream console, errors;
  FakeClock clock;
  Ran ran;
  ran.status = runConfigured(parse(words).config, files, console, errors,
                             Clocks{clock, clock, clock}, maker);
  ran.console = console.str();
  ran.errors = errors.str();
  if (const auto json = files.output("m.json")) ran.metrics = nlohmann::json::parse(*json);
  if (const auto csv = files.appended("m.csv")) ran.csv = *csv;
  return ran;
}

// The cell of a CSV column in the file's one row (the header, then the row).
std::string csvCell(const std::string& csv, const std::string& column) {
  std::istringstream in(csv);
  std::string header, row;
  std::getline(in, header);
  std::getline(in, row);
  auto split = [](const std::string& line) {
    std::vector<std::string> cells(1);
    for (char c : line) {
      if (c == ',') {
        cells.emplace_back();
      } else {
        cells.back() += c;
      }
    }
    return cells;
  };
  const std::vector<std::string> names = split(header), cells = split(row);
  const auto at = std::find(names.begin(), names.end(), column);
  return at == names.end() ? "?" : cells.at(static_cast<std::size_t>(at - names.begin()));
}

TEST(SeedsOption, TakesACountARangeOrAList) {
  struct Case {
    const char* text;
    std::vector<std::uint32_t> seeds;
  };
  const Case cases[] = {
      {"3", {1, 2, 3}},
      {"1", {1}},
      {"2..5", {2, 3, 4, 5}},
      {"7..7", {7}},
      {"3,7,9", {3, 7, 9}},
      {"9,3", {9, 3}},  // in the order given: the first is the run's own seed
      {"1..3,10", {1, 2, 3, 10}},
      {"0,4294967295", {0, 4294967295U}},
  };
  for (const Case& c : cases) {
    const RunConfig config = parse({"--seeds", c.text}).config;
    EXPECT_EQ(config.seeds, c.seeds) << c.text;
    EXPECT_EQ(config.seed, c.seeds.front()) << c.text;
  }
  EXPECT_TRUE(parse({"--quiet"}).config.seeds.empty());
  EXPECT_EQ(parse({"--seeds", "10000"}).config.seeds.size(), kMaxSeeds);
}

TEST(SeedsOption, BadValuesAreRefusedNamingTheOption) {
  struct Case {
    std::vector<std::string> words;
    const char* says;
  };
  const Case cases[] = {
      {{"--seeds", "0"}, "--seeds 0: no seeds at all"},
      {{"--seeds", "1,2,1"}, "the seed 1 is given twice"},
      {{"--seeds", "1..4,3"}, "the seed 3 is given twice"},
      {{"--seeds", "abc"}, "--seeds abc: not a count of seeds"},
      {{"--seeds", "3,x"}, "'x' is not a seed"},
      {{"--seeds", "1.5"}, "'1.5' is not a seed"},
      {{"--seeds", "1,,2"}, "'' is not a seed"},
      {{"--seeds", "-1"}, "--seeds -1: not a count of seeds"},
      {{"--seeds", "1,4294967296"}, "'4294967296' is not a seed"},
      {{"--seeds", "5..3"}, "the range 5..3 ends below its start"},
      {{"--seeds", "1..x"}, "'1..x' is not a range A..B"},
      {{"--seeds", "10001"}, "more than 10000 seeds"},
      {{"--seeds", "0..10000"}, "more than 10000 seeds"},
      {{"--seeds", ""}, "--seeds needs a value"},
      {{"--seeds", "3", "--seed", "2"}, "--seed with --seeds"},
      {{"--seeds", "3", "--updates", "10"}, "--seeds with --updates"},
  };
  for (const Case& c : cases) {
    try {
      parse(c.words);
      ADD_FAILURE() << c.words[1] << " accepted";
    } catch (const UsageError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
      EXPECT_NE(e.usage().find("--seeds"), std::string::npos);
    }
  }
}

// Each seed's figures are those of a run of that seed alone, and the spread over the seeds is
// that of the single runs' figures (mean, sample sd, least, greatest).
TEST(SeedsRun, EachSeedAndTheSpreadAgreeWithSingleSeedRuns) {
  const std::vector<std::uint32_t> seeds = {4, 1, 9, 2, 30};
  const Ran all = runOnExamples({"--seeds", "4,1,9,2,30"});
  ASSERT_EQ(all.status, 0) << all.errors;
  const nlohmann::json& s = all.metrics["seeds"];
  ASSERT_EQ(s["count"], seeds.size());
  ASSERT_EQ(s["per_seed"].size(), seeds.size());
  EXPECT_TRUE(s["seed_dependent"].get<bool>());
  EXPECT_EQ(all.metrics["options"]["seed"], 4);  // the first seed is the run's own
  struct Figure {
    const char* name;  // in seeds.per_seed
    const char* key;   // of a single run's document
  };
  const Figure figures[] = {{"accesses_avg", "/accesses/avg"},
                            {"moves_avg", "/lookup_reads/moves/avg"},
                            {"moves_search_avg", "/accesses/search/avg"},
                            {"nodes_avg", "/lookup_reads/nodes/avg"},
                            {"loads_avg", "/lookup_reads/loads/avg"},
                            {"index_bytes", "/index/bytes"},
                            {"image_bytes", "/index/image_bytes"},
                            {"engine_bytes", "/index/engine_bytes"}};
  std::vector<nlohmann::json> singles;
  for (std::uint32_t seed : seeds) {
    const Ran one = runOnExamples({"--seed", std::to_string(seed)});
    ASSERT_EQ(one.status, 0) << one.errors;
    EXPECT_EQ(one.metrics.find("seeds"), one.metrics.end());
    singles.push_back(one.metrics);
  }
  for (const Figure& f : figures) {
    SCOPED_TRACE(f.name);
    std::vector<double> single;
    for (std::size_t k = 0; k < seeds.size(); ++k) {
      single.push_back(singles[k].at(nlohmann::json::json_pointer(f.key)).get<double>());
      EXPECT_EQ(s["per_seed"][k]["seed"], seeds[k]);
      EXPECT_DOUBLE_EQ(s["per_seed"][k][f.name].get<double>(), single.back()) << "seed " << seeds[k];
    }
    const double mean = std::accumulate(single.begin(), single.end(), 0.0) / single.size();
    double squares = 0.0;
    for (double v : single) squares += (v - mean) * (v - mean);
    const nlohmann::json& spread = s["aggregate"][f.name];
    EXPECT_NEAR(spread["mean"].get<double>(), mean, 1e-9 * std::abs(mean));
    EXPECT_NEAR(spread["sd"].get<double>(), std::sqrt(squares / (single.size() - 1)), 1e-9);
    EXPECT_DOUBLE_EQ(spread["min"].get<double>(), *std::min_element(single.begin(), single.end()));
    EXPECT_DOUBLE_EQ(spread["max"].get<double>(), *std::max_element(single.begin(), single.end()));
    EXPECT_NEAR(std::stod(csvCell(all.csv, std::string("seeds.") + f.name + ".mean")), mean,
                1e-8 * std::abs(mean));
    EXPECT_NEAR(std::stod(csvCell(all.csv, std::string("seeds.") + f.name + ".max")),
                spread["max"].get<double>(), 1e-8 * std::abs(mean));
  }
  // The moves do move with the seed here (else the comparison above would show nothing).
  EXPECT_GT(s["aggregate"]["accesses_avg"]["sd"].get<double>(), 0.0);
  EXPECT_EQ(csvCell(all.csv, "seeds.count"), "5");
  // The console says how many seeds each figure is over.
  EXPECT_NE(all.console.find("level seeds: 5 seeds (4,1,9,2,30); the figures above are seed 4's"),
            std::string::npos)
      << all.console;
  EXPECT_NE(all.console.find("over 5 seeds, largest search's forward moves"), std::string::npos);
}

TEST(SeedsRun, PerfectLevelsBuildOneIndexAndSaySo) {
  const Ran ran = runOnExamples({"--levels", "perfect", "--seeds", "3..6"});
  ASSERT_EQ(ran.status, 0) << ran.errors;
  const nlohmann::json& s = ran.metrics["seeds"];
  EXPECT_FALSE(s["seed_dependent"].get<bool>());
  EXPECT_EQ(s["asked"], nlohmann::json::array({3, 4, 5, 6}));
  EXPECT_EQ(s["seeds"], nlohmann::json::array({3}));
  EXPECT_EQ(s["per_seed"].size(), 1U);
  EXPECT_EQ(s["aggregate"]["accesses_avg"]["sd"], 0.0);
  EXPECT_EQ(csvCell(ran.csv, "seeds.count"), "1");
  EXPECT_NE(ran.errors.find("perfect levels draw nothing from the seed"), std::string::npos)
      << ran.errors;
  EXPECT_NE(ran.console.find("one index, of seed 3, for the 4 seeds asked"), std::string::npos);
}

// An engine that answers one packet wrongly on the index it is made for the second time: the
// second seed's.
class WrongOnce final : public Engine {
 public:
  explicit WrongOnce(std::unique_ptr<Engine> inner) : inner_(std::move(inner)) {}
  std::uint64_t classify(std::span<const PacketKeys> packets, std::span<RuleNumber> answers,
                         std::span<PacketMoves> moves) const override {
    const std::uint64_t total = inner_->classify(packets, answers, moves);
    if (!answers.empty()) answers[0] = answers[0] == 0 ? 1 : 0;
    return total;
  }
  EngineKind kind() const override { return inner_->kind(); }
  std::optional<std::uint64_t> ownBytes() const override { return inner_->ownBytes(); }
  std::optional<KernelRun> kernelRun() const override { return inner_->kernelRun(); }

 private:
  std::unique_ptr<Engine> inner_;
};

TEST(SeedsRun, VerifyHoldsEverySeedsAnswersToTheFirstSeeds) {
  int made = 0;
  const EngineMaker maker = [&](EngineKind kind, const Skip_List& index, const RuleList& rules,
                                MatchMode match, KernelChoice kernel) -> std::unique_ptr<Engine> {
    std::unique_ptr<Engine> engine = makeEngine(kind, index, rules, match, kernel);
    return ++made == 2 ? std::make_unique<WrongOnce>(std::move(engine)) : std::move(engine);
  };
  const Ran checked = runOnExamples({"--seeds", "3", "--verify"}, maker);
  EXPECT_EQ(checked.status, kStatusDisagreement) << checked.errors;
  EXPECT_NE(checked.errors.find("verify: packet 1: the index of level seed 2 gives rule"),
            std::string::npos)
      << checked.errors;
  EXPECT_EQ(checked.metrics["seeds"]["disagreements"], 1);
  made = 0;
  const Ran unchecked = runOnExamples({"--seeds", "3"}, maker);
  EXPECT_EQ(unchecked.status, 0) << unchecked.errors;
  EXPECT_TRUE(unchecked.metrics["seeds"]["disagreements"].is_null());
}

// Without --seeds nothing of them shows: no part of the document, empty CSV cells, no line
// of the summary.
TEST(SeedsRun, ARunWithoutTheOptionHasNoneOfTheirFigures) {
  const Ran ran = runOnExamples({});
  ASSERT_EQ(ran.status, 0) << ran.errors;
  EXPECT_EQ(ran.metrics.find("seeds"), ran.metrics.end());
  EXPECT_EQ(csvCell(ran.csv, "seeds.count"), "");
  EXPECT_EQ(csvCell(ran.csv, "seeds.accesses_avg.mean"), "");
  EXPECT_EQ(ran.console.find("seeds"), std::string::npos);
}

// The check before building counts a further seed's index, image and figures beside the first
// seed's: a memory limit that one seed fits in refuses the run of two, before anything is built.
TEST(SeedsRun, TheMemoryCheckCountsTheFurtherSeedsBesideTheFirst) {
  auto figure = [](const Ran& ran, const std::string& what) {
    const std::size_t at = ran.errors.find(what);
    EXPECT_NE(at, std::string::npos) << ran.errors;
    return at == std::string::npos ? 0 : std::stoull(ran.errors.substr(at + what.size()));
  };
  auto needs = [&](const Ran& ran) { return figure(ran, "needs about "); };
  const Ran first = runOnExamples({"--memory-limit", "4K"});
  const std::uint64_t one = needs(first);
  const Ran two = runOnExamples({"--memory-limit", "4K", "--seeds", "2"});
  EXPECT_NE(two.errors.find("each further level seed of --seeds"), std::string::npos) << two.errors;
  EXPECT_GT(needs(two), one);
  // The estimate counts the fewest packets the trace's bytes hold; the limit leaves room for
  // the 1,000 packets read, and is below what two seeds need.
  const std::uint64_t packets = 1000 * bytesPerPacket();
  const std::uint64_t room = one - figure(first, "packets and their figures ") + packets + 1024;
  ASSERT_LT(room, needs(two));
  const std::string limit = std::to_string(room);
  const Ran alone = runOnExamples({"--memory-limit", limit, "--seed", "1"});
  EXPECT_EQ(alone.status, kStatusOk) << alone.errors;
  const Ran refused = runOnExamples({"--memory-limit", limit, "--seeds", "2"});
  EXPECT_EQ(refused.status, kStatusBadInput);
  EXPECT_NE(refused.errors.find("of --memory-limit"), std::string::npos) << refused.errors;
  const Ran both = runOnExamples({"--memory-limit", std::to_string(needs(two) + packets), "--seeds", "2"});
  EXPECT_EQ(both.status, kStatusOk) << both.errors;
}
// The metrics name the form of the batch image the timed passes walked and why, in the JSON,
// the CSV and the summary: level runs up to p = 1/2, the default included, nodes above it, no
// form for the walk.
TEST(SchemeRun, TheImageFormIsNamedWithItsReason) {
  struct Case {
    std::vector<std::string> words;
    const char* form;    // null: none
    const char* reason;  // how the reason begins
  };
  const Case cases[] = {
      {{}, "level-runs", "promotion probability 0.5, at most 0.5"},
      {{"--level-p", "1/16", "--levels", "perfect"}, "level-runs",
       "promotion probability 0.0625, at most 0.5"},
      {{"--level-p", "3/4"}, "nodes", "promotion probability 0.75, above 0.5"},
      {{"--engine", "walk"}, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.empty() ? "defaults" : c.words[0] + " " + c.words[1]);
    const Ran ran = runOnExamples(c.words);
    ASSERT_EQ(ran.status, 0) << ran.errors;
    const nlohmann::json& classify = ran.metrics["classify"];
    if (c.form == nullptr) {
      EXPECT_TRUE(classify["image_form"].is_null());
      EXPECT_TRUE(classify["image_form_reason"].is_null());
      EXPECT_EQ(csvCell(ran.csv, "image_form"), "");
      EXPECT_EQ(ran.console.find("batch image form"), std::string::npos);
      continue;
    }
    EXPECT_EQ(classify["image_form"], c.form);
    const std::string reason = classify["image_form_reason"].get<std::string>();
    EXPECT_EQ(reason.rfind(c.reason, 0), 0U) << reason;
    EXPECT_EQ(csvCell(ran.csv, "image_form"), c.form);
    EXPECT_NE(ran.console.find("batch image form: " + std::string(c.form) + " (" + reason + ")\n"),
              std::string::npos)
        << ran.console;
  }
}


TEST(SeedSpread, MeanSampleSdLeastAndGreatest) {
  const Spread s = spreadOf({2, 4, 4, 4, 5, 5, 7, 9});
  EXPECT_DOUBLE_EQ(s.mean, 5.0);
  EXPECT_NEAR(s.sd, std::sqrt(32.0 / 7.0), 1e-12);
  EXPECT_EQ(s.min, 2.0);
  EXPECT_EQ(s.max, 9.0);
  EXPECT_EQ(spreadOf({3.5}).sd, 0.0);
}

}  // namespace
