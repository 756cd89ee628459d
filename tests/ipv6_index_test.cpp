// An IPv6 index: addresses searched as four 32-bit words a field, eleven searches a packet.
// Every engine over such an index must answer what a scan of the rules as written answers, each
// address compared as one 128-bit value (WideScan), so that a fault of the word split (a word
// range off by a bit, a word in the wrong field) shows as well as one of the engines' field
// count. The rules are written as text and read by the rule reader; the scan takes the same
// prefixes as they were drawn, never through the reader.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/batch_engine.h"
#include "engine/linear_scan.h"
#include "engine/walk_engine.h"
#include "index/level_source.h"
#include "index/skip_list.h"
#include "input/address6.h"
#include "input/rule_reader.h"
#include "input/trace6_reader.h"

namespace skipclass {
namespace {

using Words = std::array<std::uint32_t, 4>;

// Bit b of an address (0 the most significant) flipped.
Words flipped(Words a, int b) {
  a[static_cast<std::size_t>(b / 32)] ^= std::uint32_t{1} << (31 - b % 32);
  return a;
}

struct Set6 {
  RuleList rules;                // as the reader gives them to the index
  std::vector<WideRule> wide;    // as drawn
  std::vector<WidePacket> packets;
  std::vector<PacketKeys> keys;  // the packets as the index searches them
};

// Rules over a few networks, with prefix lengths on and around every word boundary; packets
// made from the rules' addresses with one bit flipped just inside or outside a prefix, so
// that each word's range is tested at its ends.
Set6 drawSet(std::uint32_t seed, std::size_t ruleCount, std::size_t packetCount) {
  std::mt19937 rng(seed);
  constexpr std::array<int, 16> kLengths = {0,  1,  16, 31, 32, 33, 48,  63,
                                            64, 65, 80, 95, 96, 97, 127, 128};
  std::array<Words, 3> networks;
  for (Words& n : networks) {
    for (std::uint32_t& w : n) w = static_cast<std::uint32_t>(rng());
  }
  Set6 s;
  std::string text;
  for (std::size_t j = 0; j < ruleCount; ++j) {
    WideRule r;
    std::string line;
    for (std::size_t side = 0; side < 2; ++side) {
      Words a = networks[rng() % networks.size()];
      // Host bits below the word that a short prefix ends in vary from rule to rule.
      for (std::size_t w = 1; w < 4; ++w) {
        if (rng() % 2 != 0) a[w] = static_cast<std::uint32_t>(rng());
      }
      const int length = kLengths[rng() % kLengths.size()];
      // Clear the host bits, as a rule set's prefixes are written.
      for (int b = length; b < 128; ++b) {
        if ((a[static_cast<std::size_t>(b / 32)] >> (31 - b % 32) & 1U) != 0) a = flipped(a, b);
      }
      r.address[side] = a;
      r.length[side] = length;
      line += (side == 0 ? "@" : "\t") + address6Text(a) + "/" + std::to_string(length);
    }
    const std::uint32_t lo = static_cast<std::uint32_t>(rng() % 3) * 1000;
    const std::uint32_t hi = lo + static_cast<std::uint32_t>(rng() % 2000);
    line += "\t0 : 65535\t" + std::to_string(lo) + " : " + std::to_string(hi);
    line += rng() % 3 == 0 ? "\t0x00/0x00\n" : "\t0x06/0xFF\n";
    text += line;
    s.wide.push_back(r);
  }
  std::istringstream in(text);
  const RuleFormat format{RuleFileForm::Lines, ProtocolReading::Mask, ruleCount,
                          AddressFamily::Ipv6};
  s.rules = readRules(in, "rules6", format);
  for (std::size_t j = 0; j < ruleCount; ++j) {
    s.wide[j].srcPort = s.rules[j].range(Field::SrcPort);
    s.wide[j].dstPort = s.rules[j].range(Field::DstPort);
    s.wide[j].protocol = s.rules[j].range(Field::Protocol);
  }
  for (std::size_t i = 0; i < packetCount; ++i) {
    const WideRule& r = s.wide[rng() % s.wide.size()];
    Packet6 p;
    for (std::size_t side = 0; side < 2; ++side) {
      Words a = r.address[side];
      const int length = r.length[side];
      switch (rng() % 4) {
        case 0:  // the last bit inside the prefix: outside it
          if (length > 0) a = flipped(a, length - 1);
          break;
        case 1:  // the first bit after it: still inside
          if (length < 128) a = flipped(a, length);
          break;
        case 2:  // any bit
          a = flipped(a, static_cast<int>(rng() % 128));
          break;
        default:
          break;
      }
      (side == 0 ? p.src : p.dst) = a;
    }
    p.srcPort = static_cast<std::uint32_t>(rng() % 65536);
    p.dstPort = static_cast<std::uint32_t>(rng() % 4000);
    p.protocol = rng() % 2 == 0 ? 6 : 17;
    if (rng() % 3 == 0) {  // the rule's end points, which exact matching needs
      p.srcPort = 0;
      p.dstPort = r.dstPort.lo;
      p.protocol = r.protocol.lo;
    }
    s.keys.push_back(packetKeys(p));
    s.packets.push_back({{p.src, p.dst}, p.srcPort, p.dstPort, p.protocol});
  }
  return s;
}

struct Form {
  const char* name;
  SetFill fill;
  SetForm sets;
  MatchMode mode;
  bool wide = false;  // the rules that cover a whole field kept apart
};

class Ipv6Index : public testing::TestWithParam<Form> {};

TEST_P(Ipv6Index, EveryEngineAnswersWhatTheWholeAddressScanAnswers) {
  const Form form = GetParam();
  const Set6 s = drawSet(7, 300, 3000);
  CrtRandom draws(3);
  Skip_List index(s.rules, draws, s.rules.size(), form.fill, form.sets, {}, kIpv6FieldCount);
  index.keepWideApart(form.wide);
  index.build();
  ASSERT_EQ(index.fields().size(), 11U);
  if (form.wide) {
    // The /0 prefixes cover all four words of their address; ports 0 : 65535 their field.
    for (Field f : {Field::SrcIp, kFields[kIpv4FieldCount], Field::SrcPort}) {
      EXPECT_GT(index.wideRules(f), 0U) << fieldPos(f);
    }
  }

  const WideScan scan(s.wide, s.rules, form.mode);
  std::vector<RuleNumber> want(s.keys.size());
  std::size_t matched = 0;
  for (std::size_t i = 0; i < s.keys.size(); ++i) {
    want[i] = ruleNumber(scan.firstMatch(s.packets[i], s.keys[i]));
    matched += want[i] != kNoRule;
  }
  // The packets meet both outcomes often.
  EXPECT_GT(matched, s.keys.size() / 20);
  EXPECT_LT(matched, s.keys.size() * 9 / 10);

  std::vector<std::pair<std::string, std::unique_ptr<Engine>>> engines;
  engines.emplace_back("walk", std::make_unique<WalkEngine>(index, form.mode));
  engines.emplace_back("scan", std::make_unique<LinearScan>(s.rules, form.mode, kIpv6FieldCount));
  for (const KernelRow& row : BatchEngine::kernelTable()) {
    if (!BatchEngine::supported(row.kernel)) continue;
    for (std::size_t lanes : {BatchEngine::kLanes, BatchEngine::kWideLanes}) {
      engines.emplace_back(std::string(row.name) + ", " + std::to_string(lanes) + " lanes",
                           std::make_unique<BatchEngine>(index, form.mode, row.kernel, lanes));
    }
  }
  for (const auto& [name, engine] : engines) {
    std::vector<RuleNumber> got(s.keys.size());
    std::vector<PacketMoves> moves(s.keys.size());
    engine->classify(s.keys, got, moves);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
      if (got[i] != want[i] && wrong++ < 3) {
        ADD_FAILURE() << name << ": packet " << i << " rule " << got[i] << ", the scan "
                      << want[i];
      }
    }
    EXPECT_EQ(wrong, 0U) << name;
    if (engine->kind() == EngineKind::Scan) continue;
    // Each engine's searches move as the walk's do, in all eleven fields.
    for (std::size_t i = 0; i < got.size(); i += 97) {
      PacketMoves walked{};
      matchRule(WalkView(index), s.keys[i], form.mode, &walked);
      EXPECT_EQ(moves[i], walked) << name << ", packet " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, Ipv6Index,
    testing::Values(Form{"nodes_range", SetFill::AtInsertion, SetForm::Dense, MatchMode::Range},
                    Form{"dense_range", SetFill::AfterInsertion, SetForm::Dense, MatchMode::Range},
                    Form{"blocks_range", SetFill::AfterInsertion, SetForm::Blocks,
                         MatchMode::Range},
                    Form{"blocks_exact", SetFill::AfterInsertion, SetForm::Blocks,
                         MatchMode::Exact},
                    Form{"dense_range_wide", SetFill::AfterInsertion, SetForm::Dense,
                         MatchMode::Range, true},
                    Form{"blocks_range_wide", SetFill::AfterInsertion, SetForm::Blocks,
                         MatchMode::Range, true},
                    Form{"dense_exact_wide", SetFill::AfterInsertion, SetForm::Dense,
                         MatchMode::Exact, true}),
    [](const testing::TestParamInfo<Form>& p) { return std::string(p.param.name); });

// The AND alone over the 22 sets of an IPv6 packet: every kernel as the store's own AND.
TEST(Ipv6Index, TheKernelsAndOfTwentyTwoSetsIsTheStores) {
  const Set6 s = drawSet(11, 700, 400);
  for (const auto& [sets, wide] : {std::pair{SetForm::Dense, false}, {SetForm::Blocks, false},
                                   {SetForm::Dense, true}, {SetForm::Blocks, true}}) {
    CrtRandom draws(5);
    Skip_List index(s.rules, draws, s.rules.size(), SetFill::AfterInsertion, sets, {},
                    kIpv6FieldCount);
    index.keepWideApart(wide);
    index.build();
    std::vector<BatchEngine::PacketSets6> found;
    std::vector<RuleNumber> want;
    for (const PacketKeys& keys : s.keys) {
      BatchEngine::PacketSets6& ids = found.emplace_back();
      std::array<FieldHit, kFieldCount> hits;
      for (Field f : index.fields()) {
        hits[fieldPos(f)] = index.lookup(f, keys[fieldPos(f)], MatchMode::Range);
        ids[2 * fieldPos(f)] = hits[fieldPos(f)].ids[0];
        ids[2 * fieldPos(f) + 1] = hits[fieldPos(f)].ids[1];
      }
      want.push_back(ruleNumber(index.intersect(hits)));
    }
    for (const KernelRow& row : BatchEngine::kernelTable()) {
      if (!BatchEngine::supported(row.kernel)) continue;
      std::vector<RuleNumber> got(found.size());
      BatchEngine::firstCommonRules(row.kernel, *index.ruleSets(), found, got);
      EXPECT_EQ(got, want) << row.name << (sets == SetForm::Dense ? ", dense" : ", blocks")
                           << (wide ? ", wide rules apart" : "");
    }
  }
}

}  // namespace
}  // namespace skipclass
