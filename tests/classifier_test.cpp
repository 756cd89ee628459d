// Classification against a brute-force oracle on random rule sets.
//
// Rules are made as raw numbers, written as ClassBench lines and read back by the run's own
// reader, indexed, and every packet is classified by the run's own PacketClassifier. The
// oracle works on the raw numbers alone: prefixes by shifts, ports and protocols by
// comparisons of its own, the priority order by its own sort. It shares no range record or
// field table with the code it checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "driver/packet_classifier.h"
#include "engine/walk_engine.h"
#include "index/level_source.h"
#include "index/skip_list.h"
#include "input/rule_reader.h"
#include "rules/priority.h"
#include "support/fake_clock.h"
#include "support/shortcuts.h"

using namespace skipclass;

namespace {

// A small deterministic generator for the test's own data.
class Lcg {
 public:
  explicit Lcg(std::uint64_t seed) : s_(seed) {}
  // The state advances modulo 2^64 by unsigned wraparound. Only its upper half is handed out,
  // since the low bits of such a generator repeat after short periods.
  std::uint32_t next() {
    s_ = s_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(s_ >> 32);
  }
  // Gives 0..n-1, so n must not be zero. The remainder is taken straight from one draw, which is
  // even enough for test data but not exactly uniform.
  std::uint32_t below(std::uint32_t n) { return next() % n; }

 private:
  std::uint64_t s_;
};

// Addresses may carry bits below their prefix length, port ranges include both ends, and the
// protocol value may have bits its mask ignores. low, high and the oracle each clear what does not
// count.
struct RawRule {
  std::uint32_t src, dst;
  int srcLen, dstLen;
  std::uint32_t spLo, spHi, dpLo, dpHi;
  std::uint32_t protoValue, protoMask;
};

std::string dotted(std::uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." +
         std::to_string((a >> 8) & 255) + "." + std::to_string(a & 255);
}

// The address is written with its bits below the prefix still set, so the reader has to mask them
// itself to agree with the oracle. The last column is the same for each rule.
std::string lineOf(const RawRule& r) {
  char proto[32];
  std::snprintf(proto, sizeof proto, "0x%02X/0x%02X", r.protoValue, r.protoMask);
  return "@" + dotted(r.src) + "/" + std::to_string(r.srcLen) + "\t" + dotted(r.dst) + "/" +
         std::to_string(r.dstLen) + "\t" + std::to_string(r.spLo) + " : " + std::to_string(r.spHi) +
         "\t" + std::to_string(r.dpLo) + " : " + std::to_string(r.dpHi) + "\t" + proto +
         "\t0x0000/0x0000\n";
}

// Random rules over a few networks, so that prefixes nest and overlap.
std::vector<RawRule> randomRules(Lcg& rng, std::size_t count) {
  // The low 16 bits of each network are zero, so OR-ing in 16 random bits keeps the network. Three
  // of the four have the top bit set, so a /1 prefix on one of them covers those three.
  const std::uint32_t nets[] = {0x0A000000U, 0xC0A80000U, 0xAC100000U, 0x80000000U};
  const int lengths[] = {0, 8, 16, 24, 32, 12, 20, 1};
  // Several ranges share the ends 0 and 65535, and 0..1023 abuts 1024..65535, so a key one step
  // outside one range can fall inside another.
  const std::uint32_t ports[][2] = {{0, 65535}, {1024, 65535}, {80, 80}, {53, 53}, {0, 1023}};
  // The pairs tell the two protocol readings apart: 0x11/0xF0 is 16..31 as a mask but only 17 as a
  // value, and 0/0 is any protocol as a mask but only 0 as a value.
  const std::uint32_t protos[][2] = {{6, 0xFF}, {17, 0xFF}, {0, 0}, {1, 0xFF}, {0x11, 0xF0}};
  std::vector<RawRule> rules;
  for (std::size_t i = 0; i < count; ++i) {
    RawRule r{};
    r.src = nets[rng.below(4)] | (rng.next() & 0xFFFF);
    r.dst = nets[rng.below(4)] | (rng.next() & 0xFFFF);
    r.srcLen = lengths[rng.below(8)];
    r.dstLen = lengths[rng.below(8)];
    const auto* sp = ports[rng.below(5)];
    const auto* dp = ports[rng.below(5)];
    r.spLo = sp[0], r.spHi = sp[1], r.dpLo = dp[0], r.dpHi = dp[1];
    const auto* pr = protos[rng.below(5)];
    r.protoValue = pr[0], r.protoMask = pr[1];
    rules.push_back(r);
  }
  return rules;
}

// Length 0 is tested first because shifting a 32-bit number by 32 is undefined; it matches any
// address.
bool samePrefix(std::uint32_t a, std::uint32_t b, int len) {
  return len == 0 || (a >> (32 - len)) == (b >> (32 - len));
}

// The shifts run left to right and clear the bits below the prefix: 0x0A001234 with length 24
// gives 0x0A001200. Length 0 again avoids a shift by 32.
std::uint32_t low(std::uint32_t a, int len) { return len == 0 ? 0 : a >> (32 - len) << (32 - len); }
std::uint32_t high(std::uint32_t a, int len) {
  if (len == 0) return 0xFFFFFFFFU;
  // Fills the bits below the prefix with ones: 0x0A001234 with length 24 gives 0x0A0012FF. Length
  // 32 leaves no such bits and would shift by 32, so the address itself is returned.
  return len == 32 ? a : low(a, len) | (0xFFFFFFFFU >> len);
}

struct Semantics {
  RuleOrder order;
  MatchMode match;
  ProtocolReading protocol;
};

// The first rule, in the chosen order, that matches; as the rule's file position.
class Oracle {
 public:
  // The oracle keeps a reference to the rules, not a copy, so the caller's vector must outlive it
  // and stay unchanged. The entries of order_ are indices into that vector, which are the file
  // positions.
  Oracle(const std::vector<RawRule>& rules, const Semantics& s) : rules_(rules), s_(s) {
    for (std::size_t j = 0; j < rules.size(); ++j) order_.push_back(j);
    if (s.order == RuleOrder::Length) {
      // The sort must be stable: rules with equal summed lengths, such as 24 + 8 and 16 + 16, keep
      // their file order, and the earlier one wins.
      std::stable_sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) {
        return rules[a].srcLen + rules[a].dstLen > rules[b].srcLen + rules[b].dstLen;
      });
    }
    // Gathers the end points of all rules field by field, for exact matching. Under the value
    // reading a protocol adds one point; under the mask reading it adds both ends, so 0x11/0xF0
    // adds 16 and 31.
    for (const RawRule& r : rules) {
      points_[0].insert({low(r.src, r.srcLen), high(r.src, r.srcLen)});
      points_[1].insert({low(r.dst, r.dstLen), high(r.dst, r.dstLen)});
      points_[2].insert({r.spLo, r.spHi});
      points_[3].insert({r.dpLo, r.dpHi});
      if (s.protocol == ProtocolReading::Value) {
        points_[4].insert(r.protoValue);
      } else {
        const std::uint32_t lo = r.protoValue & r.protoMask;
        points_[4].insert({lo, lo | (0xFFU & ~r.protoMask)});
      }
    }
  }

  long long firstMatch(const PacketKeys& k) const {
    // Exact matching needs each key to be an end point of some rule in that field, not necessarily
    // of the rule that matches. With port ranges 10..20 and 15..30, key 15 can still match the
    // first range, while 17 matches nothing.
    if (s_.match == MatchMode::Exact) {
      for (std::size_t f = 0; f < 5; ++f) {
        if (points_[f].count(k[f]) == 0) return -1;
      }
    }
    for (std::size_t j : order_) {
      const RawRule& r = rules_[j];
      // The mask reading needs the bound of 255: with mask 0, a key of 256 would otherwise pass,
      // as the masked bits agree.
      const bool proto = s_.protocol == ProtocolReading::Value
                             ? k[4] == r.protoValue
                             : k[4] <= 255 && (k[4] & r.protoMask) == (r.protoValue & r.protoMask);
      if (samePrefix(k[0], r.src, r.srcLen) && samePrefix(k[1], r.dst, r.dstLen) &&
          r.spLo <= k[2] && k[2] <= r.spHi && r.dpLo <= k[3] && k[3] <= r.dpHi && proto) {
        return static_cast<long long>(j);
      }
    }
    return -1;
  }

 private:
  const std::vector<RawRule>& rules_;
  Semantics s_;
  std::vector<std::size_t> order_;
  std::array<std::set<std::uint32_t>, 5> points_;
};

// A packet near rule j: each field at an end point, just inside, just outside or anywhere.
PacketKeys packetNear(const RawRule& r, Lcg& rng) {
  // Seven equally likely cases, of which the default repeats the low end, so that end comes up
  // twice as often. The steps outside the range stay put at 0 and 0xFFFFFFFF instead of wrapping
  // round to the far end.
  auto pick = [&](std::uint32_t lo, std::uint32_t hi) -> std::uint32_t {
    switch (rng.below(7)) {
      case 0:
        return lo;
      case 1:
        return hi;
      case 2:
        // Halving the width avoids the overflow that lo + hi would meet in a range such as
        // 0x80000000..0xFFFFFFFF.
        return lo + (hi - lo) / 2;
      case 3:
        return lo == 0 ? 0 : lo - 1;
      case 4:
        return hi == 0xFFFFFFFFU ? hi : hi + 1;
      case 5:
        return rng.next();
      default:
        return lo;
    }
  };
  const std::uint32_t plo = r.protoValue & r.protoMask;
  // A braced list is evaluated left to right, so the random draws are made in field order.
  PacketKeys k{pick(low(r.src, r.srcLen), high(r.src, r.srcLen)),
               pick(low(r.dst, r.dstLen), high(r.dst, r.dstLen)), pick(r.spLo, r.spHi),
               pick(r.dpLo, r.dpHi), pick(plo, plo | (0xFFU & ~r.protoMask))};
  if (rng.below(20) == 0) k[4] = 256 + rng.below(1000);  // no protocol above 255 matches
  return k;
}

// The rules and the random draws are declared before the index, so they exist when it is
// constructed from them and are destroyed after it.
struct BuiltIndex {
  RuleList rules;
  CrtRandom draws;
  std::optional<Skip_List> index;

  BuiltIndex(const std::vector<RawRule>& raw, const Semantics& s) {
    std::string text;
    for (const RawRule& r : raw) text += lineOf(r);
    std::istringstream in(text);
    rules = readRules(in, "rules", {RuleFileForm::Lines, s.protocol, raw.size()});
    // Sorting has to come before indexing, because rule numbers are positions in this list. The
    // rule's filePosition is what leads back to the raw rules afterwards.
    if (s.order == RuleOrder::Length) sortRules(rules);
    // The last argument is kept at 1 or more, even for an empty rule list.
    index.emplace(rules, draws, std::max<std::size_t>(rules.size(), 1));
    index->build();
  }
};

// The text also serves as the test name suffix, which GoogleTest limits to letters, digits and
// underscores; hence "FileRangeMask" without separators.
std::string describe(const Semantics& s) {
  return std::string(s.order == RuleOrder::File ? "File" : "Length") +
         (s.match == MatchMode::Range ? "Range" : "Exact") +
         (s.protocol == ProtocolReading::Mask ? "Mask" : "Value");
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Semantics. It makes failure messages show the combination by name.
void PrintTo(const Semantics& s, std::ostream* os) { *os << describe(s); }

class ClassifierSemantics : public testing::TestWithParam<Semantics> {};

TEST_P(ClassifierSemantics, AgreesWithTheOracleOnRandomRuleSets) {
  const Semantics s = GetParam();
  Lcg rng(7);
  for (std::size_t ruleCount : {1U, 5U, 60U, 485U, 700U}) {
    const std::vector<RawRule> raw = randomRules(rng, ruleCount);
    BuiltIndex built(raw, s);
    for (Field f : kIpv4Fields) ASSERT_TRUE(built.index->list(f).checkInvariants());
    const Oracle oracle(raw, s);
    FakeClock clock;
    const TextWriter writer;
    PacketClassifier classifier(*built.index, s.match, clock, writer, nullptr);
    int matched = 0;
    for (int p = 0; p < 3000; ++p) {
      const PacketKeys keys =
          packetNear(raw[rng.below(static_cast<std::uint32_t>(ruleCount))], rng);
      const long long expected = oracle.firstMatch(keys);
      const PacketMeasure m = classifier.classify(static_cast<std::uint64_t>(p) + 1, keys);
      // The classifier answers with a position in the possibly sorted list, the oracle with a file
      // position, so the answer is translated before the two are compared.
      const long long got =
          m.rule == kNoRule ? -1 : static_cast<long long>(built.rules[m.rule].filePosition);
      ASSERT_EQ(got, expected) << "rules " << ruleCount << " packet " << p << " keys " << keys[0]
                               << ' ' << keys[1] << ' ' << keys[2] << ' ' << keys[3] << ' '
                               << keys[4];
      // The direct call must give the same rule as the measured classifier and the same number of
      // moves in each field.
      PacketMoves moves{};
      ASSERT_EQ(ruleNumber(matchRule(*built.index, keys, s.match, &moves)), m.rule);
      for (std::size_t f = 0; f < kIpv4FieldCount; ++f) {
        ASSERT_EQ(static_cast<std::int32_t>(moves[f]), m.fieldAccess[f]);
      }
      matched += expected >= 0;
    }
    // Guards against an empty success: if no packet matched, both sides would agree on -1
    // throughout. The count starts again for each rule set size.
    EXPECT_GT(matched, 50) << "the data should produce matches";
  }
}

std::string semanticsName(const testing::TestParamInfo<Semantics>& info) {
  return describe(info.param);
}

INSTANTIATE_TEST_SUITE_P(
    AllSemantics, ClassifierSemantics,
    testing::Values(Semantics{RuleOrder::File, MatchMode::Range, ProtocolReading::Mask},
                    Semantics{RuleOrder::Length, MatchMode::Range, ProtocolReading::Mask},
                    Semantics{RuleOrder::File, MatchMode::Range, ProtocolReading::Value},
                    Semantics{RuleOrder::Length, MatchMode::Range, ProtocolReading::Value},
                    Semantics{RuleOrder::File, MatchMode::Exact, ProtocolReading::Mask},
                    Semantics{RuleOrder::Length, MatchMode::Exact, ProtocolReading::Value}),
    semanticsName);

TEST(Classifier, RangeMatchingBetweenTwoKeysTakesTheRulesOfBothNeighbours) {
  // Rule 0 covers ports 10..20, rule 1 covers 15..30: 17 lies between the keys 15 and 20.
  const std::vector<RawRule> raw = {{0, 0, 0, 0, 10, 20, 0, 65535, 6, 0xFF},
                                    {0, 0, 0, 0, 15, 30, 0, 65535, 6, 0xFF}};
  const Semantics s{RuleOrder::File, MatchMode::Range, ProtocolReading::Mask};
  BuiltIndex built(raw, s);
  // Port 17 lies in both ranges, and rule 0 wins by file order; 25 lies only in rule 1, while 9
  // and 31 fall just outside both.
  EXPECT_EQ(matchRule(*built.index, {1, 2, 17, 80, 6}, MatchMode::Range), 0U);
  EXPECT_EQ(matchRule(*built.index, {1, 2, 25, 80, 6}, MatchMode::Range), 1U);
  EXPECT_EQ(matchRule(*built.index, {1, 2, 9, 80, 6}, MatchMode::Range), RuleBits::npos);
  EXPECT_EQ(matchRule(*built.index, {1, 2, 31, 80, 6}, MatchMode::Range), RuleBits::npos);
  EXPECT_EQ(matchRule(*built.index, {1, 2, 17, 80, 6}, MatchMode::Exact), RuleBits::npos);
  // Each key here is an end point in its field. Port 15 is the low end of rule 1, yet it also lies
  // within rule 0's 10..20, so rule 0 is the answer.
  EXPECT_EQ(matchRule(*built.index, {0, 4294967295U, 15, 65535, 6}, MatchMode::Exact), 0U);
}

TEST(Classifier, MeasuredFormCountsEachSearchAndWritesTheRecordInsideTheWindow) {
  Lcg rng(3);
  const std::vector<RawRule> raw = randomRules(rng, 40);
  const Semantics s{RuleOrder::Length, MatchMode::Exact, ProtocolReading::Value};
  BuiltIndex built(raw, s);
  std::ostringstream finalFile;
  FakeClock clock(2, 1000);
  const TextWriter writer;
  PacketClassifier classifier(*built.index, MatchMode::Exact, clock, writer, &finalFile);
  const Rule& r = built.rules[0];
  // Taking each key from an end of rule 0's own ranges ensures that exact matching finds it in all
  // five fields.
  const PacketKeys keys = {r.range(Field::SrcIp).lo, r.range(Field::DstIp).hi,
                           r.range(Field::SrcPort).lo, r.range(Field::DstPort).hi,
                           r.range(Field::Protocol).lo};
  const PacketMeasure m = classifier.classify(1, keys);
  for (Field f : kIpv4Fields) {
    std::int32_t moves = 0;
    built.index->list(f).search(keys[fieldPos(f)], moves);
    EXPECT_EQ(m.fieldAccess[fieldPos(f)], moves);
    EXPECT_EQ(m.fieldTime[fieldPos(f)], 2.0);  // one interval of two 1 ms ticks
    EXPECT_TRUE(m.found[fieldPos(f)]);
  }
  EXPECT_EQ(m.intersectionTime, 2.0);
  // Two readings for each of six intervals, five field searches and one intersection, make 12. A
  // clock reading added anywhere else in the call would show up here.
  EXPECT_EQ(clock.readings(), 12);
  ASSERT_NE(m.rule, kNoRule);  // rule 0 itself covers its own end points
  // Only the tail of the output is compared, so text written before the record does not matter.
  // The number shown is the position in the sorted list, not the file position.
  const std::string record = "\nfinallPacket 1: R" + std::to_string(m.rule) + "\n";
  EXPECT_EQ(finalFile.str().substr(finalFile.str().size() - record.size()), record);
}

}  // namespace
