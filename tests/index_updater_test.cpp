// IndexUpdater: rules inserted into and deleted from a built index.
//
// The oracle for every state an update sequence reaches is a fresh build, by the build's
// own loop, from the rules present at that moment: every list must hold the same keys,
// every node's set must be the fresh node's set (fresh bit i standing for the i-th present
// rule), the lists must pass their invariant check, and every node must have a present
// rule ending at its key. Classification must equal a linear first-match scan over the
// present rules, in both match modes. Sequences run on random sets, on the generator's
// real-shaped sets and on real ClassBench sets when they are there, with the sets in the
// nodes and in a RuleSets of either form (whose own consistency check must pass too: block
// counts, summaries, the lookup table); the batch engine, made again over the updated
// index, must agree with the scan as the walk does. Leaked nodes are the sanitized build's
// to find.
#include "index/index_updater.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "../tools/workload.h"
#include "driver/options.h"
#include "engine/batch_engine.h"
#include "engine/walk_engine.h"
#include "engine/linear_scan.h"
#include "index/level_source.h"
#include "index/skip_list.h"
#include "input/rule_reader.h"
#include "support/fixed_draws.h"
#include "test_print.h"
#include "support/shortcuts.h"

using namespace skipclass;

namespace {

constexpr int kLow = 0;       // a draw below 16384 raises the level
constexpr int kHigh = 32767;  // a draw from 16384 up stops it

Rule ruleOf(KeyRange src, KeyRange dst, KeyRange srcPort, KeyRange dstPort, KeyRange protocol) {
  Rule r;
  r.field = {src, dst, srcPort, dstPort, protocol};
  return r;
}

// An index built from the first `presentAtStart` of `rules`, sized for all of them, and
// its updater. The build sees only the present rules; the updater sees them all.
class Updated {
 public:
  Updated(const RuleList& rules, std::size_t presentAtStart, std::uint32_t seed = 1,
          SetFill fill = SetFill::AtInsertion, SetForm form = SetForm::Dense, bool wide = false)
      : all_(rules),
        built_(rules.begin(), rules.begin() + static_cast<std::ptrdiff_t>(presentAtStart)),
        draws_(seed),
        index_(built_, draws_, std::max<std::size_t>(rules.size(), 1), fill, form) {
    index_.keepWideApart(wide);
    index_.build(built_.size());
    updater_.emplace(index_, all_, presentAtStart);
  }

  Skip_List& index() { return index_; }
  IndexUpdater& updater() { return *updater_; }
  const RuleList& rules() const { return all_; }

  std::vector<std::size_t> presentPositions() const {
    std::vector<std::size_t> p;
    for (std::size_t j = 0; j < all_.size(); ++j) {
      if (updater_->present(j)) p.push_back(j);
    }
    return p;
  }

 private:
  const RuleList& all_;
  RuleList built_;
  CrtRandom draws_;
  Skip_List index_;
  std::optional<IndexUpdater> updater_;
};

// Compares the updated index with a fresh build of its present rules; returns what differs
// first, or an empty text.
std::string differenceFromFreshBuild(Updated& u) {
  const std::vector<std::size_t> present = u.presentPositions();
  RuleList rules;
  for (std::size_t j : present) rules.push_back(u.rules()[j]);
  CrtRandom draws(99);
  Skip_List fresh(rules, draws, std::max<std::size_t>(rules.size(), 1));
  fresh.build();
  const Skip_List& index = u.index();
  if (index.ruleSets() != nullptr && !index.ruleSets()->checkInvariants())
    return "the rule sets' store fails its consistency check";
  std::size_t nodes = 0;
  for (Field f : kIpv4Fields) {
    const std::string field(info(f).name);
    const FieldSkipList& got = index.list(f);
    const FieldSkipList& want = fresh.list(f);
    if (!got.checkInvariants()) return field + ": the list fails its invariant check";
    if (got.size() != want.size()) {
      return field + ": " + std::to_string(got.size()) + " nodes, a fresh build has " +
             std::to_string(want.size());
    }
    if (index.mem(f) != static_cast<std::int32_t>(got.size()) * Skip_List::kNodeBytes)
      return field + ": the memory charged does not follow the nodes";
    nodes += got.size();
    const Skip_Node* g = got.head().link(0);
    const Skip_Node* w = want.head().link(0);
    for (; w != &want.end(); g = g->link(0), w = w->link(0)) {
      const std::string at = field + " key " + std::to_string(w->key);
      if (g->key != w->key) return at + ": the updated list has key " + std::to_string(g->key);
      if (u.updater().users(f, g->key) == 0) return at + ": no present rule uses this node";
      if (got.name(*g) != info(f).name) return at + ": the node's name is " + std::string(got.name(*g));
      const RuleBits got_set = index.setOf(f, *g);
      std::size_t i = 0;
      for (std::size_t j = 0; j < u.rules().size(); ++j) {
        const bool isPresent = i < present.size() && present[i] == j;
        const bool want_bit = isPresent && ((want.ownSet(*w)[i / 64] >> (i % 64)) & 1U) != 0;
        if (got_set.test(j) != want_bit) {
          return at + ": rule " + std::to_string(j) + (want_bit ? " missing" : " set") +
                 (isPresent ? "" : " (an absent rule)");
        }
        if (isPresent) ++i;
      }
    }
  }
  if (static_cast<std::size_t>(index.nodeCount()) != nodes)
    return "nodeCount " + std::to_string(index.nodeCount()) + " for " + std::to_string(nodes);
  return "";
}

// Values to classify: both ends of every rule's ranges (present or not), the values just
// beside them, and random values.
std::vector<PacketKeys> probesFor(const RuleList& rules, std::mt19937_64& rng, std::size_t count) {
  std::vector<PacketKeys> probes;
  std::uniform_int_distribution<std::size_t> pick(0, rules.size() - 1);
  for (std::size_t n = 0; n < count && !rules.empty(); ++n) {
    const Rule& r = rules[pick(rng)];
    PacketKeys k{};
    for (Field f : kIpv4Fields) {
      const KeyRange& range = r.range(f);
      const std::uint32_t v = (rng() & 1) ? range.lo : range.hi;
      switch (rng() % 8) {
        case 0:
          k[fieldPos(f)] = v + 1;
          break;
        case 1:
          k[fieldPos(f)] = v - 1;
          break;
        case 2:
          k[fieldPos(f)] = static_cast<std::uint32_t>(rng());
          break;
        default:
          k[fieldPos(f)] = v;
      }
    }
    probes.push_back(k);
  }
  return probes;
}

// Classifies `probes` through the index and by a linear scan over the present rules, in
// both match modes; returns the first disagreement, or an empty text.
std::string differenceFromScan(Updated& u, const std::vector<PacketKeys>& probes) {
  const std::vector<std::size_t> present = u.presentPositions();
  RuleList rules;
  for (std::size_t j : present) rules.push_back(u.rules()[j]);
  for (MatchMode mode : {MatchMode::Exact, MatchMode::Range}) {
    const LinearScan scan(rules, mode);
    // The batch engine's image, made now: it reads the updated store (or copies the nodes').
    const BatchEngine batch(u.index(), mode);
    std::vector<RuleNumber> batched(probes.size(), kNoRule);
    batch.classify(probes, batched);
    for (std::size_t p = 0; p < probes.size(); ++p) {
      const PacketKeys& k = probes[p];
      const std::size_t i = scan.firstMatch(k);
      const std::size_t want = i == RuleBits::npos ? RuleBits::npos : present[i];
      const std::size_t got = matchRule(u.index(), k, mode);
      const std::size_t fromBatch = batched[p] == kNoRule ? RuleBits::npos : batched[p];
      if (got != want || fromBatch != want) {
        std::ostringstream s;
        s << (mode == MatchMode::Exact ? "exact" : "range") << " match of " << k[0] << ' ' << k[1]
          << ' ' << k[2] << ' ' << k[3] << ' ' << k[4] << ": the walk gives " << got
          << ", the batch engine " << fromBatch << ", a linear scan " << want;
        return s.str();
      }
    }
  }
  return "";
}

// Random rules: prefixes of every length around a few networks, port ranges of every kind
// (the whole range, single values, small and large ranges, the extremes 0 and 65535) and
// protocols as single values or the whole 0..255.
RuleList randomRules(std::size_t count, std::mt19937_64& rng) {
  const std::uint32_t nets[] = {0x0A000000U, 0xC0A80000U, 0x7FFFFF00U, 0xFFFFFF00U, 0U};
  auto prefix = [&](bool dst) {
    const int len = static_cast<int>(rng() % 33);
    std::uint32_t addr = nets[rng() % 5] ^ static_cast<std::uint32_t>(rng() & 0xFFFF);
    if (dst && rng() % 4 == 0) addr = static_cast<std::uint32_t>(rng());
    const std::uint32_t mask = len == 0 ? 0U : ~std::uint32_t{0} << (32 - len);
    return KeyRange{addr & mask, (addr & mask) | ~mask};
  };
  auto port = [&]() -> KeyRange {
    const std::uint32_t a = static_cast<std::uint32_t>(rng() % 65536);
    switch (rng() % 6) {
      case 0:
        return {0, 65535};
      case 1:
        return {a, a};
      case 2:
        return {1024, 65535};
      case 3:
        return {a, std::min<std::uint32_t>(a + static_cast<std::uint32_t>(rng() % 16), 65535)};
      case 4:
        return {rng() % 2 ? 0U : 65535U, rng() % 2 ? 65535U : 0U};  // may be empty (lo > hi)
      default:
        return {std::min(a, 80U), std::max(a, 80U)};
    }
  };
  RuleList rules;
  for (std::size_t j = 0; j < count; ++j) {
    const std::uint32_t protos[] = {6, 17, 1, 0};
    const std::uint32_t proto = protos[rng() % 4];
    Rule r = ruleOf(prefix(false), prefix(true), port(), port(),
                    rng() % 5 == 0 ? KeyRange{0, 255} : KeyRange{proto, proto});
    r.filePosition = j;
    rules.push_back(r);
  }
  return rules;
}

RuleList readLines(const std::string& text, const std::string& name) {
  std::istringstream in(text);
  RuleFormat format;
  format.form = RuleFileForm::Lines;
  format.protocol = ProtocolReading::Mask;
  format.maxRules = 1000000;
  return readRules(in, name, format);
}

// Applies `updates` random updates: the first a delete, then a delete or an insert with
// equal chance when both are possible. Checks the index against a fresh build and a linear
// scan every `checkEvery` updates and after the last one.
void runSequence(const RuleList& rules, std::size_t presentAtStart, std::size_t updates,
                 std::size_t checkEvery, std::uint64_t seed, SetFill fill,
                 SetForm form = SetForm::Dense, bool wide = false) {
  std::mt19937_64 rng(seed);
  Updated u(rules, presentAtStart, static_cast<std::uint32_t>(seed), fill, form, wide);
  ASSERT_EQ(u.index().keepsWideApart(), wide && fill == SetFill::AfterInsertion);
  ASSERT_EQ(differenceFromFreshBuild(u), "") << "straight after the build";
  const std::vector<PacketKeys> probes = probesFor(rules, rng, 400);
  std::vector<std::size_t> present = u.presentPositions();
  std::vector<std::size_t> absent;
  for (std::size_t j = 0; j < rules.size(); ++j) {
    if (!u.updater().present(j)) absent.push_back(j);
  }
  // The live oracle of the runs, kept in step, must agree with the plain scan too.
  LiveScan exact(rules, MatchMode::Exact, presentAtStart);
  LiveScan range(rules, MatchMode::Range, presentAtStart);
  for (std::size_t n = 1; n <= updates; ++n) {
    const bool canDelete = !present.empty();
    const bool canInsert = !absent.empty();
    if (!canDelete && !canInsert) break;
    const bool del = canDelete && (n == 1 || !canInsert || (rng() & 1) != 0);
    std::vector<std::size_t>& from = del ? present : absent;
    const std::size_t at = rng() % from.size();
    const std::size_t j = from[at];
    from[at] = from.back();
    from.pop_back();
    (del ? absent : present).push_back(j);
    const std::int32_t nodesBefore = u.index().nodeCount();
    const UpdateCost cost = del ? u.updater().deleteRule(j) : u.updater().insertRule(j);
    for (LiveScan* live : {&exact, &range}) {
      if (del) {
        live->erase(j);
      } else {
        live->insert(j);
      }
    }
    ASSERT_EQ(u.index().nodeCount(), nodesBefore + static_cast<std::int32_t>(cost.nodesCreated) -
                                         static_cast<std::int32_t>(cost.nodesRemoved))
        << "update " << n;
    ASSERT_EQ(u.updater().presentCount(), present.size());
    if (n % checkEvery == 0 || n == updates) {
      ASSERT_EQ(differenceFromFreshBuild(u), "")
          << "after update " << n << " (" << (del ? "delete " : "insert ") << j << ")";
      ASSERT_EQ(differenceFromScan(u, probes), "") << "after update " << n;
      for (const PacketKeys& k : probes) {
        ASSERT_EQ(exact.firstMatch(k), matchRule(u.index(), k, MatchMode::Exact)) << "update " << n;
        ASSERT_EQ(range.firstMatch(k), matchRule(u.index(), k, MatchMode::Range)) << "update " << n;
      }
    }
  }
}

// ---- Random update sequences ---------------------------------------------------------------

struct SequenceCase {
  const char* name;
  std::size_t rules;
  std::size_t presentAtStart;
  std::size_t updates;
  std::size_t checkEvery;
  std::uint64_t seed;
  SetFill fill = SetFill::AtInsertion;
  SetForm form = SetForm::Dense;
  bool wide = false;  // the rules that cover a whole field kept apart
};

void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.name; }

class RandomSequences : public testing::TestWithParam<SequenceCase> {};

TEST_P(RandomSequences, MatchAFreshBuildAndALinearScan) {
  const SequenceCase& c = GetParam();
  std::mt19937_64 rng(c.seed * 7919);
  const RuleList rules = randomRules(c.rules, rng);
  runSequence(rules, c.presentAtStart, c.updates, c.checkEvery, c.seed, c.fill, c.form, c.wide);
}

INSTANTIATE_TEST_SUITE_P(
    IndexUpdater, RandomSequences,
    testing::Values(
        // Every state checked: small sets, where one rule is often a key's only user.
        SequenceCase{"tiny_every_state", 6, 6, 60, 1, 1},
        SequenceCase{"few_every_state", 20, 12, 200, 1, 2},
        // Nothing present at the start: the lists grow from empty.
        SequenceCase{"from_empty", 40, 0, 200, 5, 3},
        // Added rules beyond the built ones, a longer run.
        SequenceCase{"with_added_rules", 150, 100, 600, 20, 4},
        SequenceCase{"wider_than_one_word", 300, 300, 400, 40, 5},
        // Sets in a RuleSets, as research runs build them: dense, and blocks (one block a
        // set, then three, so that changes land in different blocks of one set), every
        // state checked on the small ones.
        SequenceCase{"dense_store", 150, 120, 400, 20, 6, SetFill::AfterInsertion},
        SequenceCase{"dense_store_every_state", 20, 12, 200, 1, 8, SetFill::AfterInsertion},
        SequenceCase{"blocks_store", 150, 120, 400, 20, 6, SetFill::AfterInsertion,
                     SetForm::Blocks},
        SequenceCase{"blocks_store_every_state", 20, 12, 300, 1, 9, SetFill::AfterInsertion,
                     SetForm::Blocks},
        SequenceCase{"blocks_store_from_empty", 60, 0, 300, 3, 10, SetFill::AfterInsertion,
                     SetForm::Blocks},
        SequenceCase{"blocks_three_per_set", 1200, 1000, 600, 100, 12, SetFill::AfterInsertion,
                     SetForm::Blocks},
        // The rules that cover a whole field (a fifth of the addresses' prefixes, a sixth of
        // the ports, a fifth of the protocols) kept apart in each field's wide set, inserted
        // and deleted there: from empty, every state, and over three blocks a set.
        SequenceCase{"wide_dense_every_state", 20, 12, 200, 1, 13, SetFill::AfterInsertion,
                     SetForm::Dense, true},
        SequenceCase{"wide_dense_from_empty", 60, 0, 300, 3, 14, SetFill::AfterInsertion,
                     SetForm::Dense, true},
        SequenceCase{"wide_blocks_every_state", 20, 12, 300, 1, 15, SetFill::AfterInsertion,
                     SetForm::Blocks, true},
        SequenceCase{"wide_blocks_three_per_set", 1200, 1000, 600, 100, 16,
                     SetFill::AfterInsertion, SetForm::Blocks, true}),
    [](const testing::TestParamInfo<SequenceCase>& p) { return std::string(p.param.name); });

TEST(IndexUpdater, GeneratedSetsMatchAFreshBuild) {
  for (SetForm form : {SetForm::Dense, SetForm::Blocks}) {
    for (std::uint64_t seed : {1, 7}) {
      const RuleList rules = readLines(workload::generate(400, 0, seed).rules, "generated");
      ASSERT_EQ(rules.size(), 400U);
      SCOPED_TRACE("generated set, seed " + std::to_string(seed) + ", " +
                   std::string(choiceName(kSetsChoices, form)));
      runSequence(rules, 300, 500, 50, seed, SetFill::AfterInsertion, form);
    }
  }
}

TEST(IndexUpdater, RealSetsMatchAFreshBuild) {
  const std::filesystem::path dir =
      std::filesystem::path(SKIPCLASS_CASES_DIR) / "../../../shared/data/classbench";
  bool any = false;
  for (const char* name : {"acl1_1K", "fw1_1K", "ipc1_1K"}) {
    std::ifstream in(dir / name, std::ios::binary);
    if (!in) continue;
    any = true;
    std::ostringstream text;
    text << in.rdbuf();
    const RuleList rules = readLines(text.str(), name);
    // The last quarter of the file starts absent, as rules an update file adds.
    for (SetForm form : {SetForm::Dense, SetForm::Blocks}) {
      SCOPED_TRACE(std::string(name) + ", " + std::string(choiceName(kSetsChoices, form)));
      runSequence(rules, rules.size() * 3 / 4, 300, 100, 11, SetFill::AfterInsertion, form);
    }
  }
  if (!any) GTEST_SKIP() << "no ClassBench sets in " << dir;
}

// Deleting most rules frees most nodes' sets and most pool blocks: the store closes up (its
// pool, and its sets with the nodes renumbered) while it shrinks, and every state on the way
// down and back up must still be a fresh build's; at the end of the way down the store is no
// bigger than about a fresh build's of the rules left.
TEST(IndexUpdater, AStoreClosesUpAsRulesGo) {
  std::mt19937_64 rng(77);
  const RuleList rules = randomRules(700, rng);  // two blocks a set
  for (SetForm form : {SetForm::Dense, SetForm::Blocks}) {
    SCOPED_TRACE(std::string(choiceName(kSetsChoices, form)));
    Updated u(rules, rules.size(), 5, SetFill::AfterInsertion, form);
    const RuleSets& sets = *u.index().ruleSets();
    for (std::size_t j = 0; j + 50 < rules.size(); ++j) {
      u.updater().deleteRule(j);
      if (j % 25 == 0) {
        ASSERT_EQ(differenceFromFreshBuild(u), "") << "after deleting rule " << j;
      }
    }
    ASSERT_EQ(differenceFromFreshBuild(u), "");
    EXPECT_GT(sets.setCloseUps(), 0U);
    const BlockSets* const blocks = asBlocks(&sets);
    if (form == SetForm::Blocks) {
      EXPECT_GT(blocks->poolCloseUps(), 0U);
    }
    // Free room left over is bounded by the close-up's share (a thirty-second, and a few).
    const std::size_t inUse = sets.size() - 1 - sets.freeSets();
    EXPECT_EQ(inUse, static_cast<std::size_t>(u.index().nodeCount()));
    EXPECT_LE(sets.freeSets(), 4 + inUse / 32);
    if (form == SetForm::Blocks) {
      EXPECT_LE(blocks->freeBlocks(), 4 + (blocks->poolBlocks() - 1 - blocks->freeBlocks()) / 32);
    }
    for (std::size_t j = 0; j + 50 < rules.size(); j += 3) u.updater().insertRule(j);
    ASSERT_EQ(differenceFromFreshBuild(u), "") << "after inserting rules back";
    ASSERT_EQ(differenceFromScan(u, probesFor(rules, rng, 300)), "");
  }
}

// The same over sets in blocks where a rule's range spans many nodes that share blocks: nested
// ranges (each inside the one before) and rules wild in a field, as firewall sets have them. Each
// update changes the range's sets block by block; blocks the sets leave are freed and taken again,
// so the store and its pool stay within a small factor of their size after the build, and the
// index ends a fresh build's.
TEST(IndexUpdater, ALongRunOverSharedBlocksKeepsThePoolBounded) {
  std::mt19937_64 rng(53);
  RuleList rules;
  constexpr std::uint32_t kTop = 0xFFFFFFFFU;
  for (std::uint32_t i = 0; i < 700; ++i) {  // two blocks a set
    const std::uint32_t in = i * 5000U;
    const KeyRange nested{in, kTop - in};
    const KeyRange any{0, kTop};
    const KeyRange port{static_cast<std::uint32_t>(rng() % 1000), 1000U + static_cast<std::uint32_t>(rng() % 64000)};
    rules.push_back(i % 4 == 0 ? ruleOf(any, nested, {0, 65535}, port, {0, 255})
                               : ruleOf(nested, any, port, {0, 65535}, {6, 6}));
  }
  Updated u(rules, rules.size(), 13, SetFill::AfterInsertion, SetForm::Blocks);
  const BlockSets& sets = *asBlocks(u.index().ruleSets());
  const std::size_t firstBytes = sets.bytes();
  const std::size_t firstPool = sets.poolBlocks();
  std::size_t mostBytes = firstBytes, mostPool = firstPool;
  for (int k = 0; k < 1000; ++k) {
    const std::size_t j = rng() % rules.size();
    u.updater().deleteRule(j);
    u.updater().insertRule(j);
    mostBytes = std::max(mostBytes, sets.bytes());
    mostPool = std::max(mostPool, sets.poolBlocks());
  }
  EXPECT_LE(mostBytes, 2 * firstBytes) << "first " << firstBytes << " bytes";
  EXPECT_LE(mostPool, 2 * firstPool) << "first " << firstPool << " blocks";
  ASSERT_EQ(differenceFromFreshBuild(u), "");
}

// Inserts alone free blocks too (a block one set held, changed, is left by it): the free
// numbers are taken first and closed up past their share, so after every insert the free
// blocks stay within 4 and a thirty-second of those in use, and the store ends a fresh
// build's.
TEST(IndexUpdater, InsertsAloneKeepTheFreeBlocksWithinTheirShare) {
  std::mt19937_64 rng(31);
  const RuleList rules = randomRules(1200, rng);  // three blocks a set
  Updated u(rules, 200, 3, SetFill::AfterInsertion, SetForm::Blocks);
  const BlockSets& sets = *asBlocks(u.index().ruleSets());
  std::size_t mostFree = 0;
  for (std::size_t j = 200; j < rules.size(); ++j) {
    u.updater().insertRule(j);
    const std::size_t inUse = sets.poolBlocks() - 1 - sets.freeBlocks();
    ASSERT_LE(sets.freeBlocks(), 4 + inUse / 32) << "after inserting rule " << j;
    mostFree = std::max(mostFree, sets.freeBlocks());
  }
  EXPECT_GT(mostFree, 0U);  // the inserts did free blocks
  ASSERT_EQ(differenceFromFreshBuild(u), "");
}

// A long run of updates that leave the rules as they began (each rule taken out and put back
// at once) leaves the store within a small factor of its size after the build: freed blocks
// and sets are taken again, and what stays free is closed up.
TEST(IndexUpdater, ALongRunThatEndsWhereItBeganKeepsTheStoreBounded) {
  std::mt19937_64 rng(41);
  const RuleList rules = randomRules(300, rng);
  for (SetForm form : {SetForm::Dense, SetForm::Blocks}) {
    SCOPED_TRACE(std::string(choiceName(kSetsChoices, form)));
    Updated u(rules, rules.size(), 9, SetFill::AfterInsertion, form);
    const std::size_t first = u.index().ruleSets()->bytes();
    std::size_t most = first;
    for (int k = 0; k < 6000; ++k) {
      const std::size_t j = rng() % rules.size();
      u.updater().deleteRule(j);
      u.updater().insertRule(j);
      if (k % 1000 == 0) most = std::max(most, u.index().ruleSets()->bytes());
    }
    most = std::max(most, u.index().ruleSets()->bytes());
    EXPECT_LE(most, 2 * first) << "first " << first << " bytes, at most " << most;
    ASSERT_EQ(differenceFromFreshBuild(u), "");
  }
}

// ---- Single updates on hand-made rules -----------------------------------------------------

// Three rules with shared end points: rule 0 and rule 1 both start at source port 1000 and
// both name protocol 6; rule 2 is absent at the start.
RuleList sharedEnds() {
  RuleList rules = {
      ruleOf({10, 20}, {0, 4294967295U}, {1000, 2000}, {80, 80}, {6, 6}),
      ruleOf({15, 30}, {5, 5}, {1000, 1500}, {0, 65535}, {6, 6}),
      ruleOf({20, 30}, {0, 4294967295U}, {1500, 2000}, {80, 80}, {0, 255}),
  };
  for (std::size_t j = 0; j < rules.size(); ++j) rules[j].filePosition = j;
  return rules;
}

TEST(IndexUpdater, ANodeLivesAsLongAsARuleEndsAtItsKey) {
  const RuleList rules = sharedEnds();
  Updated u(rules, 2);
  IndexUpdater& up = u.updater();
  EXPECT_EQ(up.users(Field::SrcPort, 1000), 2U);
  EXPECT_EQ(up.users(Field::Protocol, 6), 2U);  // a one-value range counts once per rule
  EXPECT_EQ(up.users(Field::DstPort, 80), 1U);

  // Rule 2's end points: source 20 and 30 are there (rules 0 and 1), source ports 1500 and
  // 2000 too, destination 0 and 4294967295 and port 80 as well; only protocols 0 and 255
  // are new.
  UpdateCost cost = up.insertRule(2);
  EXPECT_EQ(cost.nodesCreated, 2U);
  EXPECT_EQ(cost.nodesRemoved, 0U);
  EXPECT_EQ(differenceFromFreshBuild(u), "");

  // Rule 0 out: source 10 and destination port 80 still used (80 by rule 2), protocol 6
  // by rule 1; only source 10 has no rule left.
  cost = up.deleteRule(0);
  EXPECT_EQ(cost.nodesRemoved, 1U);
  EXPECT_EQ(u.index().list(Field::SrcIp).find(10), nullptr);
  EXPECT_EQ(up.users(Field::SrcIp, 10), 0U);
  EXPECT_EQ(differenceFromFreshBuild(u), "");

  // Rule 1 out: protocol 6, destination 5, ports 1000 and 1500 (1500 stays, rule 2 ends
  // there), source 15, destination port 0 and 65535.
  cost = up.deleteRule(1);
  EXPECT_EQ(u.index().list(Field::Protocol).find(6), nullptr);
  EXPECT_NE(u.index().list(Field::SrcPort).find(1500), nullptr);
  EXPECT_EQ(u.index().list(Field::SrcPort).find(1000), nullptr);
  EXPECT_EQ(differenceFromFreshBuild(u), "");

  // The last rule out: every list empty, every counter back to 0.
  up.deleteRule(2);
  EXPECT_EQ(up.presentCount(), 0U);
  EXPECT_EQ(u.index().nodeCount(), 0);
  EXPECT_EQ(u.index().totalMemory(), 0);
  for (Field f : kIpv4Fields) {
    EXPECT_EQ(u.index().list(f).size(), 0U);
    EXPECT_EQ(u.index().list(f).startLevel(), 1) << info(f).name;
    EXPECT_TRUE(u.index().list(f).checkInvariants());
  }
  // And back again.
  up.insertRule(1);
  EXPECT_EQ(differenceFromFreshBuild(u), "");
}

TEST(IndexUpdater, CostsCountNodesAndSetWords) {
  // Two rules, 130 positions (three words a set). Rule 1 is absent.
  RuleList rules = {
      ruleOf({10, 20}, {10, 20}, {10, 20}, {10, 20}, {6, 6}),
      ruleOf({15, 15}, {10, 20}, {0, 65535}, {10, 20}, {6, 6}),
  };
  RuleList built(rules.begin(), rules.begin() + 1);
  FixedDraws draws{};
  Skip_List index(built, draws, 130);
  for (int n = 0; n < 9; ++n) draws.add(kHigh);  // level 1 for every build node
  index.build(1);
  IndexUpdater up(index, rules, 1);

  // New nodes: source 15, source ports 0 and 65535. Each draws its level: 2, 1 and 3.
  for (int d : {kLow, kHigh, kHigh, kLow, kLow, kHigh}) draws.add(d);
  const UpdateCost in = up.insertRule(1);
  EXPECT_EQ(draws.remaining(), 0U);
  EXPECT_EQ(in.nodesCreated, 3U);
  EXPECT_EQ(in.nodesRemoved, 0U);
  // Touched: source 15; destination 10, 20; ports 0, 10, 20, 65535; 10, 20; protocol 6.
  EXPECT_EQ(in.nodesTouched, 10U);
  EXPECT_EQ(in.wordsWritten, 10U + 3U * 3U);
  EXPECT_EQ(index.list(Field::SrcIp).find(15)->level, 2);
  EXPECT_EQ(index.list(Field::SrcPort).find(0)->level, 1);
  EXPECT_EQ(index.list(Field::SrcPort).find(65535)->level, 3);
  // The new source node between 10 and 20 takes rule 0 from both its neighbours.
  EXPECT_TRUE(index.setOf(Field::SrcIp, *index.list(Field::SrcIp).find(15)).test(0));
  // Below every key, the new port node 0 has no neighbour below: rule 1 alone.
  EXPECT_FALSE(index.setOf(Field::SrcPort, *index.list(Field::SrcPort).find(0)).test(0));
  EXPECT_TRUE(index.setOf(Field::SrcPort, *index.list(Field::SrcPort).find(0)).test(1));

  const UpdateCost out = up.deleteRule(1);
  EXPECT_EQ(out.nodesCreated, 0U);
  EXPECT_EQ(out.nodesRemoved, 3U);
  EXPECT_EQ(out.nodesTouched, 10U);
  EXPECT_EQ(out.wordsWritten, 10U);
  // Removing the level-3 node brings the source-port start level back down.
  EXPECT_EQ(index.list(Field::SrcPort).startLevel(), 2);
  EXPECT_TRUE(index.list(Field::SrcPort).checkInvariants());

  // A rule whose end points are all keys draws nothing (FixedDraws would throw).
  const UpdateCost again = up.deleteRule(0);
  EXPECT_EQ(again.nodesRemoved, 9U);
  EXPECT_EQ(index.nodeCount(), 0);
}

// A rule that covers the whole of a field, in an index that keeps such rules apart: its update
// writes that field's wide set once and touches none of its nodes, whatever their number; in
// the other fields it costs what any rule costs. Kept in the nodes, the same update touches
// every node of the list.
TEST(IndexUpdater, ARuleThatCoversAWholeFieldCostsOneWideSetWrite) {
  RuleList rules;
  for (std::uint32_t j = 0; j < 40; ++j) {
    rules.push_back(ruleOf({100 * j, 100 * j + 9}, {10, 20}, {10, 20}, {10, 20}, {6, 6}));
  }
  rules.push_back(ruleOf({0, 4294967295U}, {10, 20}, {10, 20}, {10, 20}, {6, 6}));
  rules.push_back(ruleOf({0, 9}, {10, 20}, {10, 20}, {10, 20}, {6, 6}));  // an edge, not wide
  const std::size_t wide = 40;
  for (SetForm form : {SetForm::Dense, SetForm::Blocks}) {
    for (bool apart : {true, false}) {
      SCOPED_TRACE(std::string(choiceName(kSetsChoices, form)) + (apart ? ", apart" : ", nodes"));
      Updated u(rules, wide, 1, SetFill::AfterInsertion, form, apart);
      const std::size_t sourceNodes = u.index().list(Field::SrcIp).size();
      ASSERT_EQ(sourceNodes, 80U);
      const UpdateCost in = u.updater().insertRule(wide);
      // Its two source ends are new keys (0 is one already: rule 0 starts there).
      EXPECT_EQ(in.nodesCreated, 1U);
      // Destination 10 and 20, source ports 10 and 20, destination ports 10 and 20, protocol 6.
      const std::uint64_t narrow = 7;
      EXPECT_EQ(in.nodesTouched, apart ? narrow : narrow + sourceNodes + 1);
      EXPECT_EQ(in.wideFields, apart ? 1U : 0U);
      EXPECT_EQ(u.index().wideRules(Field::SrcIp), apart ? 1U : 0U);
      EXPECT_EQ(differenceFromFreshBuild(u), "");
      const UpdateCost out = u.updater().deleteRule(wide);
      EXPECT_EQ(out.nodesTouched, in.nodesTouched);
      EXPECT_EQ(out.nodesRemoved, 1U);
      EXPECT_EQ(u.index().wideRules(Field::SrcIp), 0U);
      EXPECT_EQ(differenceFromFreshBuild(u), "");
      // A range from 0 that stops short of the field's end is any rule's: in the nodes.
      const UpdateCost edge = u.updater().insertRule(wide + 1);
      EXPECT_EQ(edge.wideFields, 0U);
      EXPECT_EQ(differenceFromFreshBuild(u), "");
    }
  }
}

// A field whose rules end beyond its width keeps nothing apart (a value above the width would
// find that end's key, which a rule up to the width's end does not cover); the updater refuses
// such a rule for a field that keeps its wide rules apart.
TEST(IndexUpdater, RulesBeyondAFieldsWidthKeepItsWideRulesInTheNodes) {
  RuleList rules = {
      ruleOf({0, 4294967295U}, {10, 20}, {0, 65535}, {10, 20}, {6, 6}),
      ruleOf({5, 5}, {10, 20}, {0, 70000}, {10, 20}, {6, 6}),
  };
  CrtRandom draws(1);
  Skip_List index(rules, draws, 2, SetFill::AfterInsertion, SetForm::Dense);
  index.keepWideApart(true);
  index.build();
  EXPECT_TRUE(index.keepsApartIn(Field::SrcIp));
  EXPECT_FALSE(index.keepsApartIn(Field::SrcPort));
  EXPECT_EQ(index.wideRules(Field::SrcIp), 1U);
  EXPECT_EQ(index.wideRules(Field::SrcPort), 0U);
  // A source port of 69999 finds rule 1's end at 70000, and rule 0 does not cover it.
  EXPECT_EQ(matchRule(index, PacketKeys{5, 15, 69999, 15, 6}, MatchMode::Range), 1U);
  EXPECT_EQ(matchRule(index, PacketKeys{5, 15, 65535, 15, 6}, MatchMode::Range), 0U);

  RuleList built(rules.begin(), rules.begin() + 1);
  CrtRandom more(1);
  Skip_List apart(built, more, 2, SetFill::AfterInsertion, SetForm::Dense);
  apart.keepWideApart(true);
  apart.build();
  ASSERT_TRUE(apart.keepsApartIn(Field::SrcPort));
  EXPECT_THROW(IndexUpdater(apart, rules, 1), std::invalid_argument);
}

TEST(IndexUpdater, InsertingOverExistingEndPointsDrawsNoLevel) {
  RuleList rules = {
      ruleOf({10, 20}, {10, 20}, {10, 20}, {10, 20}, {6, 6}),
      ruleOf({10, 20}, {10, 20}, {10, 20}, {10, 20}, {6, 6}),
  };
  RuleList built(rules.begin(), rules.begin() + 1);
  FixedDraws draws{};
  Skip_List index(built, draws, 2);
  for (int n = 0; n < 9; ++n) draws.add(kHigh);
  index.build(1);
  IndexUpdater up(index, rules, 1);
  const UpdateCost cost = up.insertRule(1);  // FixedDraws has none left: a draw would throw
  EXPECT_EQ(cost.nodesCreated, 0U);
  EXPECT_EQ(cost.nodesTouched, 9U);
  EXPECT_EQ(up.users(Field::SrcIp, 10), 2U);
}

TEST(IndexUpdater, RefusesUpdatesThatDoNotApply) {
  const RuleList rules = sharedEnds();
  Updated u(rules, 2);
  const std::string before = differenceFromFreshBuild(u);
  ASSERT_EQ(before, "");
  const std::int32_t nodes = u.index().nodeCount();
  struct Bad {
    const char* what;
    bool insert;
    std::size_t rule;
  };
  for (const Bad& b :
       {Bad{"insert a present rule", true, 0}, Bad{"delete an absent rule", false, 2},
        Bad{"insert past the end", true, 3}, Bad{"delete past the end", false, 9}}) {
    EXPECT_THROW(b.insert ? u.updater().insertRule(b.rule) : u.updater().deleteRule(b.rule),
                 std::invalid_argument)
        << b.what;
    EXPECT_EQ(u.index().nodeCount(), nodes) << b.what;
    EXPECT_EQ(differenceFromFreshBuild(u), "") << b.what;
  }
  // Sets too narrow for every rule, or more rules present than there are.
  RuleList two(rules.begin(), rules.begin() + 2);
  CrtRandom draws;
  Skip_List narrow(two, draws, 2);
  EXPECT_THROW(IndexUpdater(narrow, rules, 2), std::invalid_argument);
  EXPECT_THROW(IndexUpdater(narrow, two, 3), std::invalid_argument);
}

}  // namespace
