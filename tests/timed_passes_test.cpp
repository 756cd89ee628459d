// The timed passes time the engine's work and nothing else: an engine injected into the
// run moves the monotonic clock on by a known amount inside each classify call, the clock
// moves on by other amounts between readings, and each pass's ns per packet in the metrics
// must be exactly the engine's own time over the packets.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "driver/options.h"
#include "driver/run.h"
#include "engine/engine.h"
#include "support/fake_clock.h"
#include "support/memory_files.h"
#include "test_files.h"

namespace skipclass {
namespace {

const std::string kExamples = SKIPCLASS_EXAMPLES_DIR;

// A nanosecond clock that moves on by `idle` ticks at every reading and by what work()
// adds between readings.
class WorkClock final : public Clock {
 public:
  explicit WorkClock(std::int64_t idle) : idle_(idle) {}
  std::int64_t now() override { return ticks_ += idle_; }
  std::int64_t ticksPerSecond() const override { return 1'000'000'000; }
  void work(std::int64_t ns) { ticks_ += ns; }

 private:
  std::int64_t idle_;
  std::int64_t ticks_ = 0;
};

// The run's engine, taking `ns` of the clock's time per packet it classifies.
class TimedEngine final : public Engine {
 public:
  TimedEngine(std::unique_ptr<Engine> real, WorkClock& clock, std::int64_t ns)
      : real_(std::move(real)), clock_(clock), ns_(ns) {}
  std::uint64_t classify(std::span<const PacketKeys> packets, std::span<RuleNumber> answers,
                         std::span<PacketMoves> moves) const override {
    clock_.work(ns_ * static_cast<std::int64_t>(packets.size()));
    return real_->classify(packets, answers, moves);
  }
  EngineKind kind() const override { return real_->kind(); }
  bool follow(const UpdateCost& cost) override { return real_->follow(cost); }
  void prepareForUpdates() override { real_->prepareForUpdates(); }

 private:
  std::unique_ptr<Engine> real_;
  WorkClock& clock_;
  std::int64_t ns_;
};

TEST(TimedPasses, TimeTheEngineAndNothingElse) {
  for (const char* engine : {"walk", "batch"}) {
    SCOPED_TRACE(engine);
    MemoryFiles files;
    files.setInput("MyFilters.txt", readFile(kExamples + "/MyFilters.txt"));
    files.setInput("MyFilters_trace.txt", readFile(kExamples + "/MyFilters_trace.txt"));
    std::vector<const char*> argv = {"skipclass", "--quiet", "--repeat", "3",
                                     "--metrics", "m.json",  "--engine", engine};
    const CommandLine line = parseCommandLine(static_cast<int>(argv.size()), argv.data());
    FakeClock process, cycles;
    WorkClock monotonic(1000);  // 1 us at every reading, in no pass
    constexpr std::int64_t kPerPacket = 40;
    const EngineMaker maker = [&](EngineKind k, const Skip_List& index, const RuleList& rules,
                                  MatchMode mode, KernelChoice kernel) -> std::unique_ptr<Engine> {
      return std::make_unique<TimedEngine>(makeEngine(k, index, rules, mode, kernel), monotonic,
                                           kPerPacket);
    };
    std::ostringstream console, errors;
    ASSERT_EQ(runConfigured(line.config, files, console, errors, Clocks{process, monotonic, cycles},
                            maker),
              kStatusOk)
        << errors.str();
    const nlohmann::json doc = nlohmann::json::parse(files.output("m.json").value());
    const nlohmann::json& classify = doc["classify"];
    EXPECT_EQ(classify["passes"], 3);
    // One reading's idle microsecond falls inside each pass, spread over its 1000 packets.
    const double expected = kPerPacket + 1000.0 / 1000.0;
    EXPECT_DOUBLE_EQ(classify["ns_per_packet"]["median"].get<double>(), expected);
    EXPECT_DOUBLE_EQ(classify["ns_per_packet"]["min"].get<double>(), expected);
    EXPECT_DOUBLE_EQ(classify["ns_per_packet"]["max"].get<double>(), expected);
  }
}

}  // namespace
}  // namespace skipclass
