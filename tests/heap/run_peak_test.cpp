// The run's memory estimate (estimateFootprint), made before building, against the heap a
// research run holds: the run's phases in Run::execute's order, on files of a temporary
// folder, each phase's peak counted (counting_heap.h) above what was held when the estimate
// was made (the rules read). The estimate refuses runs before they build, so below a peak
// it lets a run start that the machine cannot finish, and far above one it refuses runs
// that fit. Each part is held against the phase where it is most of what is held.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "counting_heap.h"
#include "driver/options.h"
#include "driver/phases.h"
#include "driver/run_footprint.h"
#include "platform/clock.h"
#include "platform/file_store.h"
#include "support/fake_clock.h"
#include "workload.h"
#include "engine/batch_image.h"
#include "input/rule_reader.h"

namespace skipclass {
namespace {

namespace fs = std::filesystem;

// What one phase held, above the level at the estimate: when it began, and at its peak.
struct Held {
  std::uint64_t before = 0;
  std::uint64_t peak = 0;
  // What the phase added at its peak to what it was given.
  std::uint64_t added() const { return peak - before; }
};

// The estimate of a run, and what each phase held.
struct RunPeaks {
  RunFootprint estimate;
  std::uint64_t packets = 0;
  Held build;    // buildIndex
  Held passes;   // timePasses (the batch image made and dropped)
  Held latency;  // measureLatencies and writeRecords
  Held verify;   // verifyAnswers
  Held updates;  // applyUpdates
  std::uint64_t whole = 0;  // the most of all

  std::string show() const {
    std::ostringstream s;
    s << "estimate " << estimate.total() << " (" << estimate.describe(packets) << "); held:";
    for (const auto& [name, h] : {std::pair{"build", build}, {"passes", passes},
                                  {"latency", latency}, {"verify", verify}, {"updates", updates}}) {
      s << " " << name << " " << h.before << " to " << h.peak;
    }
    return s.str();
  }
};

class Folder {
 public:
  Folder() : path_(fs::temp_directory_path() / ("skipclass-run-peak-" + std::to_string(getpid()))) {
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~Folder() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(path_ / name, std::ios::binary) << text;
  }

 private:
  fs::path path_;
};

CommandLine parse(std::vector<std::string> words) {
  std::vector<const char*> argv = {"skipclass"};
  for (const std::string& w : words) argv.push_back(w.c_str());
  return parseCommandLine(static_cast<int>(argv.size()), argv.data());
}

// A research run of generated rules and packets with `options`, phase by phase.
RunPeaks runPeaks(std::uint64_t ruleCount, std::uint64_t packetCount,
                  const std::vector<std::string>& options, std::uint64_t addedCount = 0) {
  Folder folder;
  const workload::Texts texts = workload::generate(ruleCount, packetCount, 7);
  folder.write("r.txt", texts.rules);
  folder.write("t.txt", texts.trace);
  folder.write("train.txt", workload::generate(ruleCount, packetCount / 2, 7).trace);
  std::vector<std::string> words = {"--rules", "r.txt", "--trace", "t.txt", "--no-reports",
                                    "--quiet"};
  if (addedCount > 0) {
    std::string added = workload::generate(addedCount, 0, 8).rules;
    folder.write("a.txt", added);
    words.insert(words.end(), {"--update-rules", "a.txt"});
  }
  words.insert(words.end(), options.begin(), options.end());
  const CommandLine line = parse(words);
  const RunConfig& config = line.config;
  DiskFiles files(folder.path());
  std::ostringstream console, errors;
  FakeClock clock;
  const TextWriter writer(false);
  const RunContext run{config, files, console, errors, Clocks{clock, clock, clock}, writer};

  RunPeaks p;
  RunOutputs outputs = openOutputs(run);
  const LoadedRules loaded = loadRules(run);
  const RuleList added = loadAddedRules(run, loaded.rules.size());
  // The packets the run will hold: its trace's lines, one packet each.
  {
    std::ifstream trace(folder.path() / "t.txt", std::ios::binary);
    p.packets = static_cast<std::uint64_t>(std::count(std::istreambuf_iterator<char>(trace),
                                                      std::istreambuf_iterator<char>(), '\n'));
  }
  p.estimate = estimateFootprint(config, loaded.rules, added,
                                 std::max<std::size_t>(loaded.rules.size() + added.size(), 1),
                                 p.packets);
  const std::uint64_t start = heap::live();
  std::uint64_t most = 0;
  auto phase = [&](auto&& work) {
    Held held;
    held.before = heap::live() - start;
    heap::resetPeak();
    work();
    held.peak = heap::peak() - start;
    most = std::max(most, held.peak);
    return held;
  };
  BuiltIndex built;
  Packets packets;
  PassResults passes;
  LatencyPass latency;
  std::optional<VerifyCounts> verified;
  std::shared_ptr<const TrainedLevels> trained;
  phase([&] { trained = trainLevels(run, loaded.rules, loaded.rules.size() + added.size(), kIpv4FieldCount,
                                    AddressFamily::Ipv4); });
  p.build = phase([&] { built = buildIndex(run, loaded.rules, outputs, added, kIpv4FieldCount, trained); });
  phase([&] { packets = readPackets(run, loaded.rules.size() + added.size()); });
  p.passes = phase([&] { passes = timePasses(run, *built.index, loaded.rules, packets, makeEngine); });
  p.latency = phase([&] {
    latency = measureLatencies(run, *built.index, packets);
    writeRecords(run, loaded.rules, packets, passes, latency, outputs);
  });
  if (config.verify) {
    p.verify = phase([&] { verified = verifyAnswers(run, loaded, packets, passes.answers); });
  }
  std::optional<RunMetrics> metrics;
  phase([&] {
    metrics = gatherMetrics(run, loaded.rules, built, packets, passes, latency, verified);
    writeSummary(run, loaded.rules, built, packets.keys.size(), latency.statistics, verified,
                 metrics, outputs);
  });
  if (!config.seeds.empty()) {
    phase([&] { measureSeeds(run, loaded.rules, packets, *metrics, passes.answers, makeEngine); });
  }
  if (config.updates > 0) {
    p.updates = phase([&] { applyUpdates(run, loaded.rules, added, built, packets, makeEngine); });
  }
  p.whole = most;
  outputs.close(run);
  return p;
}

// The whole estimate, over runs of each kind: never below the most the run held, and not
// more than two and a half times it (the index's store and the image are counted for their
// worst case while they are made; the nodes, all but exactly, are a small part).
TEST(RunPeak, TheEstimateHoldsTheRunsPeakAndNotFarMore) {
  struct Case {
    const char* name;
    std::uint64_t rules, packets, added;
    std::vector<std::string> options;
  };
  const std::vector<Case> cases = {
      {"walk, dense", 2000, 2000, 0, {"--engine", "walk"}},
      {"batch, blocks", 2000, 2000, 0, {"--engine", "batch", "--sets", "blocks"}},
      {"batch, dense, --verify", 2000, 2000, 0, {"--engine", "batch", "--verify"}},
      // a further seed's index, image and figures beside the first's
      {"batch, blocks, --seeds 3", 2000, 2000, 0, {"--engine", "batch", "--sets", "blocks", "--seeds", "3"}},
      {"updates, dense", 2000, 500, 0, {"--engine", "walk", "--updates", "300"}},
      // the keys' trained levels held beside the index (train.txt: half as many packets)
      {"batch, trained levels", 2000, 2000, 0,
       {"--engine", "batch", "--levels", "trained", "--train-trace", "train.txt", "--level-p", "1/4"}},
      {"updates, blocks, added rules", 2000, 500, 500,
       {"--engine", "batch", "--sets", "blocks", "--updates", "400"}},
      {"updates, --update-every, --verify", 1500, 500, 300,
       {"--engine", "walk", "--updates", "200", "--update-every", "10", "--verify"}},
  };
  for (const Case& c : cases) {
    const RunPeaks p = runPeaks(c.rules, c.packets, c.options, c.added);
    EXPECT_GE(p.estimate.total(), p.whole) << c.name << ": " << p.show();
    EXPECT_LE(2 * p.estimate.total(), 5 * p.whole) << c.name << ": " << p.show();
  }
}

// The index built alone, as buildIndex builds it (the run's seed), with its peak.
std::uint64_t indexPeak(const RuleList& rules, std::size_t positions, const RunConfig& config) {
  return heap::peakOf([&] {
    CrtRandom draws(config.seed);
    Skip_List index(rules, draws, positions, config.setFill, config.sets);
    index.build();
  });
}

RuleList rulesOf(const std::string& text) {
  std::istringstream in(text);
  return readRules(in, "rules", {RuleFileForm::Lines, ProtocolReading::Mask, 10000000});
}

// Each part against the phase where it is most of what is held, on runs whose other parts
// are small: so that a part made too small fails here even where the slack of the others
// would hide it in the whole.
TEST(RunPeak, EachPartHoldsWhatItsPhaseAdds) {
  // The batch image: what the timed passes add (the image, made and dropped, and the
  // answers of a few packets).
  for (const char* sets : {"dense", "blocks"}) {
    const RunPeaks p = runPeaks(3000, 50, {"--engine", "batch", "--sets", sets});
    EXPECT_GE(p.estimate.image, p.passes.added()) << sets << ": " << p.show();
    EXPECT_LE(p.estimate.image, 2 * p.passes.added()) << sets << ": " << p.show();
  }
  // --verify's scans: what checking the answers adds.
  {
    const RunPeaks p = runPeaks(3000, 50, {"--engine", "walk", "--verify"});
    EXPECT_GE(p.estimate.verify, p.verify.added()) << p.show();
    EXPECT_LE(p.estimate.verify, 3 * p.verify.added()) << p.show();
  }
  // The updates: what applying them, the checks after them and the fresh build in the
  // updated index's place add. With added rules, the index grows as they go in.
  struct Updates {
    const char* name;
    std::uint64_t added;
    std::vector<std::string> options;
  };
  for (const Updates& u : std::vector<Updates>{
           {"dense", 0, {"--updates", "500"}},
           {"dense, added", 1000, {"--updates", "1500"}},
           {"blocks, added, batch", 1000, {"--updates", "1500", "--sets", "blocks", "--engine", "batch"}},
           {"--update-every, --verify", 300, {"--updates", "400", "--update-every", "40", "--verify"}}}) {
    const RunPeaks p = runPeaks(2000, 200, u.options, u.added);
    EXPECT_GE(p.estimate.updates, p.updates.added()) << u.name << ": " << p.show();
    // The index's own bound may be up to twice what a build holds (build_peak_test.cpp), and
    // the updates count the index grown by every added rule, of which the plan inserts some.
    EXPECT_LE(p.estimate.updates, 3 * p.updates.added()) << u.name << ": " << p.show();
  }
  // Trained levels: the keys' places, counts and levels, held beside the index from the
  // training on (what the build finds held when it begins), are what the index's part adds to
  // the same run's of perfect levels (whose nodes' bound is the same).
  {
    const std::vector<std::string> p4 = {"--engine", "walk", "--level-p", "1/4", "--levels"};
    std::vector<std::string> trainedWords = p4, perfectWords = p4;
    trainedWords.insert(trainedWords.end(), {"trained", "--train-trace", "train.txt"});
    perfectWords.push_back("perfect");
    const RunPeaks trained = runPeaks(3000, 50, trainedWords);
    const RunPeaks perfect = runPeaks(3000, 50, perfectWords);
    const std::uint64_t part = trained.estimate.index - perfect.estimate.index;
    const std::uint64_t held = trained.build.before;
    ASSERT_GT(held, 0U) << trained.show();
    EXPECT_GE(part, held) << trained.show() << perfect.show();
    EXPECT_LE(part, 2 * held) << trained.show() << perfect.show();
  }
  // The node list a research run writes after building: what building adds beyond the
  // index itself.
  {
    const workload::Texts texts = workload::generate(4000, 0, 7);
    RuleList rules = rulesOf(texts.rules);
    const RunConfig config = parse({"--rules", "r.txt", "--trace", "t.txt", "--engine", "walk",
                                    "--order", "file"}).config;
    const std::uint64_t alone = indexPeak(rules, rules.size(), config);
    const RunPeaks p = runPeaks(4000, 10, {"--engine", "walk", "--order", "file"});
    const std::uint64_t list =
        p.estimate.index -
        Skip_List::bytesBound(rules, rules.size(), config.setFill, config.sets);
    EXPECT_GE(list, p.build.peak - alone) << p.show();
  }
}

}  // namespace
}  // namespace skipclass
