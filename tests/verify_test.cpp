// --verify when the engine is wrong: an engine injected into the run gives chosen wrong
// answers, and the run must say so (one line per disagreement, the first ten only, "none"
// for an answer of no rule), count every one in the summary and end with status 3.
#include <gtest/gtest.h>

#include <memory>
#include <set>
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

RuleNumber otherRule(RuleNumber rule) { return rule == 0 ? 1 : rule - 1; }

// What the real engine answered on its first call, and the keys it was given.
struct Seen {
  std::vector<RuleNumber> truth;
  std::vector<PacketKeys> keys;
};

// The run's own engine, with the answers of the chosen packets (0-based) replaced: by
// kNoRule when `none`, else by another rule (the one before, or rule 1 for rule 0).
class WrongEngine final : public Engine {
 public:
  WrongEngine(std::unique_ptr<Engine> real, std::set<std::size_t> wrong, bool none, Seen& seen)
      : real_(std::move(real)), wrong_(std::move(wrong)), none_(none), seen_(seen) {}

  std::uint64_t classify(std::span<const PacketKeys> packets, std::span<RuleNumber> answers,
                         std::span<PacketMoves> moves) const override {
    const std::uint64_t total = real_->classify(packets, answers, moves);
    if (seen_.truth.empty()) {
      seen_.truth.assign(answers.begin(), answers.end());
      seen_.keys.assign(packets.begin(), packets.end());
    }
    for (std::size_t i : wrong_) {
      if (i < answers.size()) answers[i] = none_ ? kNoRule : otherRule(answers[i]);
    }
    return total;
  }
  EngineKind kind() const override { return real_->kind(); }
  bool follow(const UpdateCost& cost) override { return real_->follow(cost); }
  void prepareForUpdates() override { real_->prepareForUpdates(); }

 private:
  std::unique_ptr<Engine> real_;
  std::set<std::size_t> wrong_;
  bool none_;
  Seen& seen_;
};

struct Outcome {
  int status = 0;
  std::string console, errors;
  std::vector<RuleNumber> truth;
  std::vector<PacketKeys> keys;
};

// A research run over the bundled example, --verify, with the packets `wrong` answered
// wrongly by the engine of `kind`.
Outcome runWith(const std::string& kind, std::set<std::size_t> wrong, bool none) {
  MemoryFiles files;
  files.setInput("MyFilters.txt", readFile(kExamples + "/MyFilters.txt"));
  files.setInput("MyFilters_trace.txt", readFile(kExamples + "/MyFilters_trace.txt"));
  std::vector<const char*> argv = {"skipclass", "--verify", "--quiet",   "--repeat",
                                   "2",         "--engine", kind.c_str()};
  const CommandLine line = parseCommandLine(static_cast<int>(argv.size()), argv.data());
  FakeClock clock;
  Seen seen;
  const EngineMaker maker = [&](EngineKind k, const Skip_List& index, const RuleList& rules,
                                MatchMode mode, KernelChoice kernel) -> std::unique_ptr<Engine> {
    return std::make_unique<WrongEngine>(makeEngine(k, index, rules, mode, kernel), wrong, none, seen);
  };
  Outcome out;
  std::ostringstream console, errors;
  out.status =
      runConfigured(line.config, files, console, errors, Clocks{clock, clock, clock}, maker);
  out.console = console.str();
  out.errors = errors.str();
  out.truth = seen.truth;
  out.keys = seen.keys;
  return out;
}

std::string valuesOf(const PacketKeys& k) {
  return std::to_string(k[0]) + ' ' + std::to_string(k[1]) + ' ' + std::to_string(k[2]) + ' ' +
         std::to_string(k[3]) + ' ' + std::to_string(k[4]);
}

// The packets the example's rules match, from a run whose engine is right.
std::vector<std::size_t> matchedPackets(const Outcome& right) {
  std::vector<std::size_t> matched;
  for (std::size_t i = 0; i < right.truth.size(); ++i) {
    if (right.truth[i] != kNoRule) matched.push_back(i);
  }
  return matched;
}

struct Case {
  const char* name;
  std::size_t wrongCount;  // how many matched packets get a wrong answer
  bool none;               // answered "no rule" rather than another rule
};

class VerifyDisagreement : public testing::TestWithParam<Case> {};

TEST_P(VerifyDisagreement, IsShownCountedAndEndsWithStatusThree) {
  const Case c = GetParam();
  for (const char* engine : {"walk", "batch"}) {
    SCOPED_TRACE(engine);
    const Outcome right = runWith(engine, {}, false);
    ASSERT_EQ(right.status, 0) << right.errors;
    const std::vector<std::size_t> matched = matchedPackets(right);
    ASSERT_GE(matched.size(), c.wrongCount + 5);
    // Every third matched packet, so that the wrong ones are not all side by side.
    std::set<std::size_t> wrong;
    for (std::size_t k = 0; k < c.wrongCount; ++k) wrong.insert(matched[3 * k + 1]);

    const Outcome got = runWith(engine, wrong, c.none);
    EXPECT_EQ(got.status, kStatusDisagreement) << got.errors;
    std::string expected;
    std::size_t shown = 0;
    for (std::size_t i : wrong) {
      if (++shown > 10) break;
      const std::string given = c.none ? "none" : std::to_string(otherRule(right.truth[i]));
      expected += "verify: packet " + std::to_string(i + 1) + ": the index gives rule " + given +
                  ", a linear scan rule " + std::to_string(right.truth[i]) + " (values " +
                  valuesOf(right.keys[i]) + ")\n";
    }
    EXPECT_EQ(got.errors, expected);
    EXPECT_NE(got.console.find("verify: " + std::to_string(c.wrongCount) +
                               " disagreements with a linear scan over " +
                               std::to_string(right.truth.size()) + " packets\n"),
              std::string::npos)
        << got.console;
  }
}

INSTANTIATE_TEST_SUITE_P(WrongEngines, VerifyDisagreement,
                         testing::Values(Case{"OneAnswerOfNoRule", 1, true},
                                         Case{"OneAnswerOfAnotherRule", 1, false},
                                         Case{"TwelveWrongShowsTheFirstTen", 12, true}),
                         [](const testing::TestParamInfo<Case>& p) {
                           return std::string(p.param.name);
                         });

// The ClassBench comparison needs the rules read with protocol masks; the rule file is
// still opened once, whatever the run's protocol reading, and rules that do not read with
// masks leave the comparison out with the reader's message.
struct ReadingCase {
  const char* name;
  const char* protocol;
  bool maskFault;  // one rule's mask 0x0F is not a run of leading ones
};

class VerifyReadings : public testing::TestWithParam<ReadingCase> {};

TEST_P(VerifyReadings, TheRuleFileIsOpenedOnce) {
  const ReadingCase c = GetParam();
  std::string rules = readFile(kExamples + "/MyFilters.txt");
  if (c.maskFault) rules.replace(rules.find("0x06/0xFF"), 9, "0x06/0x0F");
  MemoryFiles files;
  files.setInput("MyFilters.txt", rules);
  files.setInput("MyFilters_trace.txt", readFile(kExamples + "/MyFilters_trace.txt"));
  std::vector<const char*> argv = {"skipclass", "--verify", "--quiet", "--protocol", c.protocol};
  const CommandLine line = parseCommandLine(static_cast<int>(argv.size()), argv.data());
  FakeClock clock;
  std::ostringstream console, errors;
  ASSERT_EQ(runConfigured(line.config, files, console, errors, Clocks{clock, clock, clock}),
            kStatusOk)
      << errors.str();
  EXPECT_EQ(files.opens("MyFilters.txt"), 1);
  const bool compared =
      console.str().find(
          "verify: ClassBench's first match (file order, ranges, protocol mask) on ") !=
      std::string::npos;
  EXPECT_EQ(compared, !c.maskFault) << console.str();
  if (c.maskFault) {
    EXPECT_EQ(errors.str().rfind("verify: no ClassBench comparison, the rules do not read with "
                                 "protocol masks: MyFilters.txt: line 2",
                                 0),
              0U)
        << errors.str();
  } else {
    EXPECT_EQ(errors.str(), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Protocols, VerifyReadings,
                         testing::Values(ReadingCase{"Mask", "mask", false},
                                         ReadingCase{"Value", "value", false},
                                         ReadingCase{"ValueWithoutMasks", "value", true}),
                         [](const testing::TestParamInfo<ReadingCase>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace
}  // namespace skipclass
