#include "classify/classifier.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <sstream>
#include <string>

#include "index/level_source.h"
#include "index/skip_list.h"

using namespace skipclass;

namespace {

// A small deterministic generator for the test's own data.
class Lcg {
 public:
  explicit Lcg(std::uint64_t seed) : s_(seed) {}
  std::uint32_t next() {
    s_ = s_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(s_ >> 32);
  }
  std::uint32_t below(std::uint32_t n) { return next() % n; }

 private:
  std::uint64_t s_;
};

std::pair<std::uint32_t, std::uint32_t> prefixRange(std::uint32_t address, int length) {
  const std::uint32_t mask = length == 0 ? 0 : ~std::uint32_t{0} << (32 - length);
  return {address & mask, (address & mask) | ~mask};
}

struct Index {
  RuleList src, dst;
  CrtRandom draws;
  std::ostringstream console;
  Skip_List skipList{src, dst, draws, console};

  void build() {
    for (std::size_t i = 0; i < src.size(); ++i) {
      for (Field f : kFields) skipList.insertRule(f, i);
    }
  }
};

// Random rules over a few networks, so that ranges nest and overlap.
void randomRules(Index& idx, Lcg& rng, std::size_t count) {
  const std::uint32_t nets[] = {0x0A000000U, 0xC0A80000U, 0xAC100000U, 0x80000000U};
  const int lengths[] = {0, 8, 16, 24, 32, 12, 20};
  const std::pair<int, int> ports[] = {{0, 65535}, {1024, 65535}, {80, 80}, {53, 53}, {0, 1023}};
  const int protocols[] = {6, 17, 0, 1};
  for (std::size_t i = 0; i < count; ++i) {
    Rule s, d;
    auto [slo, shi] =
        prefixRange(nets[rng.below(4)] | (rng.next() & 0xFFFF), lengths[rng.below(7)]);
    auto [dlo, dhi] =
        prefixRange(nets[rng.below(4)] | (rng.next() & 0xFFFF), lengths[rng.below(7)]);
    s.lo = slo, s.hi = shi, d.lo = dlo, d.hi = dhi;
    std::tie(s.srcPortLo, s.srcPortHi) = ports[rng.below(5)];
    std::tie(d.dstPortLo, d.dstPortHi) = ports[rng.below(5)];
    s.protocol = protocols[rng.below(4)];
    idx.src.push_back(s);
    idx.dst.push_back(d);
  }
}

// The exact-key rule by brute force: a field matches only at a key that some rule
// brought into the index, and rule j must cover that key in every field.
class LinearClassifier {
 public:
  explicit LinearClassifier(const Index& idx) : idx_(idx) {
    for (std::size_t j = 0; j < idx.src.size(); ++j) {
      for (Field f : kFields) {
        const KeyRange r = info(f).range(idx.src[j], idx.dst[j]);
        present_[fieldPos(f)].insert(r.lo);
        present_[fieldPos(f)].insert(r.hi);
      }
    }
  }

  std::size_t match(const HeaderKeys& keys) const {
    for (Field f : kFields) {
      if (present_[fieldPos(f)].count(keys[fieldPos(f)]) == 0) return RuleBits::npos;
    }
    for (std::size_t j = 0; j < idx_.src.size(); ++j) {
      bool all = true;
      for (Field f : kFields) {
        all = all && info(f).range(idx_.src[j], idx_.dst[j]).contains(keys[fieldPos(f)]);
      }
      if (all) return j;
    }
    return RuleBits::npos;
  }

 private:
  const Index& idx_;
  std::array<std::set<std::uint32_t>, kFieldCount> present_;
};

TEST(Classifier, AgreesWithALinearScanOnRandomRuleSets) {
  Lcg rng(7);
  for (std::size_t ruleCount : {1U, 5U, 60U, 485U}) {
    Index idx;
    randomRules(idx, rng, ruleCount);
    idx.build();
    for (Field f : kFields) ASSERT_TRUE(idx.skipList.list(f).checkInvariants());
    const LinearClassifier oracle(idx);
    int matched = 0;
    for (int p = 0; p < 3000; ++p) {
      HeaderKeys keys;
      for (Field f : kFields) {
        const std::size_t j = rng.below(static_cast<std::uint32_t>(ruleCount));
        const KeyRange r = info(f).range(idx.src[j], idx.dst[j]);
        const std::uint32_t pick = rng.below(8);
        keys[fieldPos(f)] = pick < 4 ? r.lo : pick < 7 ? r.hi : r.lo + 1;  // mostly end points
      }
      const std::size_t expected = oracle.match(keys);
      ASSERT_EQ(matchRule(idx.skipList, keys), expected)
          << "rules " << ruleCount << " packet " << p;
      matched += expected != RuleBits::npos;
    }
    EXPECT_GT(matched, 0) << "the data should produce matches";
  }
}

TEST(Classifier, MeasuredFormCountsEachSearchAndLeavesTheCounterAtZero) {
  Index idx;
  Lcg rng(3);
  randomRules(idx, rng, 40);
  idx.build();
  std::ostringstream finalFile;
  FakeClock clock(2, 1000);
  PacketClassifier classifier(idx.skipList, finalFile, clock);
  idx.skipList.resetAccessCount();
  const HeaderKeys keys = {idx.src[0].lo, idx.dst[0].hi,
                           static_cast<std::uint32_t>(idx.src[0].srcPortLo),
                           static_cast<std::uint32_t>(idx.dst[0].dstPortHi),
                           static_cast<std::uint32_t>(idx.src[0].protocol)};
  const PacketMeasure m = classifier.classify(1, keys);
  EXPECT_EQ(idx.skipList.accessCount(), 0);
  for (Field f : kFields) {
    std::int32_t moves = 0;
    idx.skipList.list(f).search(keys[fieldPos(f)], moves);
    EXPECT_EQ(m.fieldAccess[fieldPos(f)], moves);
    EXPECT_EQ(m.fieldTime[fieldPos(f)], 2.0);  // one interval of two 1 ms ticks
  }
  EXPECT_EQ(m.intersectionTime, 2.0);
  EXPECT_EQ(clock.readings(), 12);
  const std::size_t rule = matchRule(idx.skipList, keys);
  ASSERT_NE(rule, RuleBits::npos);  // rule 0 itself covers its own end points
  const std::string record = "\nfinallPacket 1: R" + std::to_string(rule) + "\n";
  EXPECT_EQ(finalFile.str().substr(finalFile.str().size() - record.size()), record);
}

}  // namespace
