// Skip_List: the five-field index with its counters, level draws, the nodes its
// insertions return and its lookups. Levels come from FixedDraws, so every node's level
// and every counted move is chosen by the test; CrtRandom is checked on its own.
#include "index/skip_list.h"

#include "support/counting_skip_list.h"
#include "support/fixed_draws.h"
#include "test_print.h"

using namespace skipclass;

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// The greatest signed and unsigned 32-bit values. They are the edges where signed and unsigned
// order differ, and also the keys held by the lists' end nodes, so tests insert them to show that
// an ordinary node may share its key with the end.
constexpr std::uint32_t kSignedMax = 2147483647U;
constexpr std::uint32_t kUnsignedMax = 4294967295U;
constexpr int kLow = 0;       // any draw below 16384 raises the level
constexpr int kHigh = 32767;  // any draw from 16384 up stops it

std::string fieldName(Field f) { return std::string(info(f).name); }

// Name generator for suites parameterised by field alone. gtest accepts only letters, digits and
// underscores here and requires the names in a suite to differ.
std::string paramName(const ::testing::TestParamInfo<Field>& param) {
  return fieldName(param.param);
}

// Builds an expected rule set from rule positions. An empty list gives the empty set, and a
// position named twice counts once.
RuleBits bitsOf(const std::vector<std::size_t>& positions) {
  RuleBits b;
  for (std::size_t j : positions) b.set(j);
  return b;
}

// A rule covering the given ranges, in field order.
Rule ruleOf(KeyRange src, KeyRange dst, KeyRange srcPort, KeyRange dstPort, KeyRange protocol) {
  // The braces below fill the array by position, so the parameter order must stay the same as the
  // order fieldPos gives the fields.
  Rule r;
  r.field = {src, dst, srcPort, dstPort, protocol};
  return r;
}

// An index over a borrowed rule list, with draws owned by the fixture.
class IndexFixture {
 protected:
  // Queues the draws that make the next created node exactly `level` high: one per
  // level, the last one stopping the climb (at 15 the cap stops it, whatever it is).
  void drawsFor(int level) {
    // Level 3 queues 0, 0, 32767: two raises and a stop. Level 1 skips the loop and queues just
    // the stop. Level 15 queues fifteen low draws, because the fifteenth is still consumed
    // although it no longer decides anything.
    for (int i = 1; i < level; ++i) draws_.add(kLow);
    draws_.add(level < 15 ? kHigh : kLow);
  }
  // Inserts `key` into field f as a node of `level`. Returns the node, or nullptr when
  // none was created or the list no longer passes its invariant check.
  const Skip_Node* insertAt(Field f, std::uint32_t key, int level) {
    // The draws must be queued before the insertion that takes them. Use this helper for new keys
    // only: a repeated key draws nothing, so its numbers would stay queued, fail the check below
    // and set the level of a later node.
    drawsFor(level);
    const Skip_Node* made = index_.insert(f, key, fieldName(f));
    EXPECT_EQ(draws_.remaining(), 0U) << "key " << key << " drew fewer numbers than queued";
    if (made == nullptr) return nullptr;
    EXPECT_EQ(made->level, level) << "key " << key;
    // Calling find also clears the moves counted by the insertion's own search. A test that wants
    // to see those moves has to call the index directly.
    EXPECT_EQ(made, find(f, key)) << "key " << key << ": the node returned is not the one found";
    // A broken list is reported as nullptr, so a caller's ASSERT_NE on the result stops the test
    // before it follows bad links.
    return index_.list(f).checkInvariants() ? made : nullptr;
  }
  // Looks `key` up, then sets the access counter back to 0 so that a test's own count
  // starts clean.
  const Skip_Node* find(Field f, std::uint32_t key) {
    // The pointer stays usable after the reset, which touches the counter and not the nodes.
    const Skip_Node* n = index_.search(f, key);
    index_.resetAccessCount();
    return n;
  }

  // Members are constructed in declaration order and index_ is given the other two, so it has to
  // stay last. It borrows rules_, which is why a test can fill the list after the index exists,
  // provided it does so before inserting the keys whose sets it checks.
  RuleList rules_;
  FixedDraws draws_{};
  CountingSkipList index_{rules_, draws_};
};

// IndexFixture has no gtest base of its own, so it can be combined with Test here and with
// TestWithParam in the parameterised suites without a second Test base.
class SkipListTest : public IndexFixture, public ::testing::Test {};
class SkipListField : public IndexFixture, public ::testing::TestWithParam<Field> {};

// ---- Level draws -------------------------------------------------------------------

TEST(SkipListCrtRandom, StartsWithTheClassicCRuntimeSequence) {
  CrtRandom r;
  const std::vector<int> expected = {41,    18467, 6334,  26500, 19169,
                                     15724, 11478, 29358, 26962, 24464};
  std::vector<int> drawn;
  // Draws are collected first and compared as a whole, so a failure prints the entire sequence and
  // not just the first number that differs.
  for (std::size_t i = 0; i < expected.size(); ++i) drawn.push_back(r.draw());
  EXPECT_EQ(drawn, expected);
}

// Node levels of a real run depend only on the order of creation: 41 raises, 18467
// stops (level 2); 6334 raises, 26500 stops (level 2); 19169 stops (level 1).
TEST(SkipListCrtRandom, FirstNodesOfARunGetLevels2Then2Then1) {
  RuleList rules;
  CrtRandom r;
  CountingSkipList skipList(rules, r);
  // Elements of a braced list are evaluated left to right, so the three insertions take their
  // draws in the order written. As function arguments their order would be unspecified and the
  // expected levels could move between nodes.
  const std::array<const Skip_Node*, 3> made = {skipList.insertSrcIp(5, "srcip"),
                                                skipList.insertDstIp(5, "desip"),
                                                skipList.insertProtocol(6, "protocol")};
  // A fatal check, because the level checks further down dereference all three pointers.
  for (const Skip_Node* node : made) ASSERT_NE(node, nullptr);
  EXPECT_EQ(made[0], skipList.searchSrcIp(5));
  EXPECT_EQ(made[1], skipList.searchDstIp(5));
  EXPECT_EQ(made[2], skipList.searchProtocol(6));
  // The generator is shared by the five lists: the destination node gets its level from the third
  // and fourth draws, not from a sequence that starts afresh for its field.
  EXPECT_EQ(made[0]->level, 2);
  EXPECT_EQ(made[1]->level, 2);
  EXPECT_EQ(made[2]->level, 1);
}

struct DrawCase {
  const char* name;
  std::vector<int> draws;
  int level;
  // gtest finds this by argument-dependent lookup and prints the case's name where it would
  // otherwise dump the object's bytes.
  friend void PrintTo(const DrawCase& c, std::ostream* os) { *os << c.name; }
};

class SkipListRandomLevel : public ::testing::TestWithParam<DrawCase> {};

// One draw per pass, the cap tested after the draw: a level L consumes exactly L draws.
TEST_P(SkipListRandomLevel, ReturnsTheLevelAndConsumesThatManyDraws) {
  // The random level is a run of low draws plus one: 0, 16383, 16384 raises twice and then stops,
  // giving level 3 with three draws used.
  const DrawCase& c = GetParam();
  RuleList rules;
  FixedDraws draws{};
  for (int d : c.draws) draws.add(d);
  draws.add(kHigh);  // must be left for the next call
  CountingSkipList skipList(rules, draws);

  EXPECT_EQ(skipList.randomLevel(), c.level);
  // Exactly the guard draw is left. With none left the call read one number too many; with more
  // left it stopped early.
  EXPECT_EQ(draws.remaining(), 1U);
  // A check on the table itself: a row whose draws do not match its level would make the remaining
  // count above meaningless.
  EXPECT_EQ(c.draws.size(), static_cast<std::size_t>(c.level));
}

std::vector<int> fourteenLowThen(int last) {
  // Fourteen draws that raise the level, taking it from 1 to the cap of 15. They include 16383,
  // the greatest value that still raises. The caller picks the fifteenth, which is consumed but
  // cannot change the result.
  std::vector<int> d = {0, 16383, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  d.push_back(last);
  return d;
}

// The rows pin the threshold from both sides, 16383 raising and 16384 stopping, and show that at
// the cap a high and a low fifteenth draw both end at level 15.
INSTANTIATE_TEST_SUITE_P(
    Cases, SkipListRandomLevel,
    ::testing::Values(DrawCase{"LowLowHigh", {0, 16383, 16384}, 3},
                      DrawCase{"FirstDrawMax", {32767}, 1},
                      DrawCase{"FirstDrawHalfway", {16384}, 1},
                      DrawCase{"JustBelowHalf", {16383, 32767}, 2},
                      DrawCase{"CapAfterFifteenthHighDraw", fourteenLowThen(32767), 15},
                      DrawCase{"CapAfterFifteenthLowDraw", fourteenLowThen(0), 15}),
    [](const ::testing::TestParamInfo<DrawCase>& param) { return std::string(param.param.name); });

TEST_F(SkipListTest, NextLevelAfterTheCapStartsWithTheSixteenthDraw) {
  // If the cap were tested before the draw, the first call would take fourteen numbers and the
  // second would read 0, 0, 32767 and return 3. Expecting 2 from the second call shows that the
  // fifteenth number belonged to the first.
  for (int d : fourteenLowThen(0)) draws_.add(d);
  draws_.add(0);  // sixteenth: raises
  draws_.add(kHigh);
  EXPECT_EQ(index_.randomLevel(), 15);
  EXPECT_EQ(index_.randomLevel(), 2);
  EXPECT_EQ(draws_.remaining(), 0U);
}

// ---- A fresh index -----------------------------------------------------------------

TEST_F(SkipListTest, FreshIndexHasNoNodesAndNoCounts) {
  // Exact comparison of floats is sound here because 0.5 has an exact binary representation.
  EXPECT_EQ(index_.p, 0.5F);
  EXPECT_EQ(index_.maxLevel, 15);
  EXPECT_EQ(index_.nodeCount(), 0);
  EXPECT_EQ(index_.accessCount(), 0);
  EXPECT_EQ(index_.totalMemory(), 0);
  for (Field f : kIpv4Fields) EXPECT_EQ(index_.mem(f), 0) << fieldName(f);
  // The default width is 485 rule positions. Seven 64-bit words hold 448 of them, so an eighth is
  // needed, and its upper bits lie past the last position.
  EXPECT_EQ(index_.positions(), 485U);
  EXPECT_EQ(index_.words(), 8U);
}

// A research run sizes the rule sets to its rules: every list and node takes the width.
TEST(SkipListWidth, RuleSetsHaveTheIndexsPositions) {
  // All 1000 rules cover source addresses 0 to 100, so a node for key 50 must have both its first
  // and its last position set.
  const RuleList rules(1000, ruleOf({0, 100}, {0, 0}, {0, 0}, {0, 0}, {0, 0}));
  FixedDraws draws{kHigh};
  // The third argument sets the width in positions: 1000 positions need 16 words, since 15 words
  // hold 960.
  CountingSkipList index(rules, draws, rules.size());
  EXPECT_EQ(index.positions(), 1000U);
  EXPECT_EQ(index.words(), 16U);
  for (Field f : kIpv4Fields) EXPECT_EQ(index.list(f).positions(), 1000U) << fieldName(f);
  const Skip_Node* node = index.insertSrcIp(50, "srcip");
  ASSERT_NE(node, nullptr);
  // The same set seen in two units: ownSet is measured in words, setOf in rule positions.
  EXPECT_EQ(index.list(Field::SrcIp).ownSet(*node).size(), 16U);
  EXPECT_EQ(index.setOf(Field::SrcIp, *node).size(), 1000U);
  // Position 999 lies in the sixteenth word, so this fails if the fill stops at the default width
  // of 485.
  EXPECT_TRUE(index.setOf(Field::SrcIp, *node).test(999));
  EXPECT_EQ(index.setOf(Field::SrcIp, *node).lowest(), 0U);
}

struct SentinelCase {
  Field field;
  const char* head;
  const char* end;
  std::uint32_t endKey;
  friend void PrintTo(const SentinelCase& c, std::ostream* os) { *os << c.head; }
};

class SkipListSentinels : public IndexFixture, public ::testing::TestWithParam<SentinelCase> {};

TEST_P(SkipListSentinels, EachListRunsFromItsHeadStraightToItsEnd) {
  const SentinelCase& c = GetParam();
  // The list is examined before any insertion, so what is seen here is the state left by
  // construction alone.
  const FieldSkipList& list = index_.list(c.field);
  EXPECT_EQ(list.name(list.head()), c.head);
  EXPECT_EQ(list.head().key, 0U);
  EXPECT_EQ(list.name(list.end()), c.end);
  EXPECT_EQ(list.end().key, c.endKey);
  // Fatal, because a loop over an empty link array would check nothing and still pass.
  ASSERT_EQ(list.head().forward().size(), 15U);
  for (const Skip_Node* link : list.head().forward()) EXPECT_EQ(link, &list.end());
  ASSERT_EQ(list.end().forward().size(), 15U);
  // The end node has link slots on all fifteen levels too, but they lead nowhere. A walk therefore
  // has to stop on reaching the end node and must not step past it.
  for (const Skip_Node* link : list.end().forward()) EXPECT_EQ(link, nullptr);
  // SkipListSentinels go by identity, so the destination list's end key no longer counts.
  EXPECT_EQ(index_.listLevel(c.field), 1);
}

// The destination address list alone ends in the greatest unsigned key; the other four carry the
// greatest signed key. Both end keys are also valid keys for nodes.
INSTANTIATE_TEST_SUITE_P(
    Fields, SkipListSentinels,
    ::testing::Values(SentinelCase{Field::SrcIp, "headips", "NILips", kSignedMax},
                      SentinelCase{Field::DstIp, "headipd", "NILipd", kUnsignedMax},
                      SentinelCase{Field::SrcPort, "headprts", "NILprts", kSignedMax},
                      SentinelCase{Field::DstPort, "headprtd", "NILprtd", kSignedMax},
                      SentinelCase{Field::Protocol, "headp", "NILp", kSignedMax}),
    [](const ::testing::TestParamInfo<SentinelCase>& param) {
      return fieldName(param.param.field);
    });

TEST_P(SkipListField, FreshListFindsNothingWithoutMoving) {
  // The keys include both end keys and values above them. A walk that compared keys without
  // recognising the end node would step onto it for 4294967295 in a list ending at 2147483647, or
  // return it as a match for 2147483647.
  for (std::uint32_t key : {0U, 1U, 100U, 65535U, kSignedMax, kSignedMax + 1, kUnsignedMax}) {
    EXPECT_EQ(index_.search(GetParam(), key), nullptr) << key;
    EXPECT_EQ(index_.accessCount(), 0) << key;
  }
}

// ---- listLevel ---------------------------------------------------------------------

struct ListLevelCase {
  const char* name;
  Field field;
  std::vector<std::pair<std::uint32_t, int>> nodes;  // key, level
  int expected;
  friend void PrintTo(const ListLevelCase& c, std::ostream* os) { *os << c.name; }
};

class SkipListLevel : public IndexFixture, public ::testing::TestWithParam<ListLevelCase> {};

// A node of level 4 is linked on levels 0 to 3, and the list level is then 5. An empty list gives
// 1, and a node at the cap gives 16, one more than the number of link levels.
TEST_P(SkipListLevel, IsOnePlusTheHighestLinkedLevel) {
  const ListLevelCase& c = GetParam();
  // The nodes are inserted in the order of the table. Keys equal to an end key are among them and
  // must raise the level like any other, since the end is told apart by identity.
  for (auto [key, level] : c.nodes) ASSERT_NE(insertAt(c.field, key, level), nullptr);
  EXPECT_EQ(index_.listLevel(c.field), c.expected);
}

// In HighestOfSeveral the tallest node is neither the first nor the last key, so looking at one
// end of the list would not give the expected 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, SkipListLevel,
    ::testing::Values(ListLevelCase{"EmptySrcIp", Field::SrcIp, {}, 1},
                      ListLevelCase{"EmptyDstIp", Field::DstIp, {}, 1},
                      ListLevelCase{"EmptyProtocol", Field::Protocol, {}, 1},
                      ListLevelCase{"FourLevelsOfData", Field::SrcIp, {{10, 4}}, 5},
                      ListLevelCase{"FourLevelsOfDataDstIp", Field::DstIp, {{10, 4}}, 5},
                      ListLevelCase{
                          "HighestOfSeveral", Field::SrcPort, {{10, 1}, {20, 4}, {30, 2}}, 5},
                      ListLevelCase{"SignedMaxKeyCounts", Field::SrcIp, {{kSignedMax, 1}}, 2},
                      ListLevelCase{"SignedMaxKeyAtLevel3", Field::DstPort, {{kSignedMax, 3}}, 4},
                      ListLevelCase{"UnsignedMaxKeyCounts", Field::DstIp, {{kUnsignedMax, 2}}, 3},
                      ListLevelCase{"CappedLevel", Field::Protocol, {{6, 15}}, 16}),
    [](const ::testing::TestParamInfo<ListLevelCase>& param) {
      return std::string(param.param.name);
    });

// ---- Link shapes, in every field ---------------------------------------------------

TEST_P(SkipListField, FirstNodeOfLevel3AndASecondGreaterNodeOfLevel1) {
  const Field f = GetParam();
  const FieldSkipList& list = index_.list(f);
  const Skip_Node* first = insertAt(f, 80, 3);
  ASSERT_NE(first, nullptr);
  // The new node takes over the head's links on levels 0, 1 and 2. Levels 3 to 14 must still lead
  // straight to the end.
  for (int k = 0; k < 15; ++k) {
    EXPECT_EQ(list.head().link(k), k < 3 ? first : &list.end()) << "head level " << k;
  }
  // A node has as many links as its level, so level 3 allows link(0) to link(2). Code that follows
  // a link has to stay below the node's level.
  ASSERT_EQ(first->forward().size(), 3U);
  for (const Skip_Node* link : first->forward()) EXPECT_EQ(link, &list.end());

  // The second node is linked on level 0 alone: head, 80, 443, end. On levels 1 and 2 the first
  // node must keep pointing at the end, as the checks below require.
  const Skip_Node* second = insertAt(f, 443, 1);
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(second->forward().size(), 1U);
  EXPECT_EQ(list.head().link(0), first);
  EXPECT_EQ(first->link(0), second);
  EXPECT_EQ(second->link(0), &list.end());
  EXPECT_EQ(list.head().link(1), first);
  EXPECT_EQ(list.head().link(2), first);
  EXPECT_EQ(first->link(1), &list.end());
  EXPECT_EQ(first->link(2), &list.end());
}

// ---- Repeated keys -----------------------------------------------------------------

TEST_P(SkipListField, RepeatedKeyMakesOneNodeAndOnlyRenamesIt) {
  const Field f = GetParam();
  ASSERT_NE(insertAt(f, 10, 1), nullptr);
  ASSERT_NE(insertAt(f, 20, 2), nullptr);
  ASSERT_EQ(index_.nodeCount(), 2);
  // Two nodes at 84 bytes each. The node of level 2 costs no more than the one of level 1.
  ASSERT_EQ(index_.mem(f), 168);

  // No draws are queued: a draw would throw.
  const Skip_Node* again = nullptr;
  // Calls the index directly because insertAt would queue draws. The nullptr expected below means
  // that no node was created; the existing node is still renamed.
  EXPECT_NO_THROW(again = index_.insert(f, 20, "again"));
  EXPECT_EQ(again, nullptr);
  EXPECT_EQ(index_.nodeCount(), 2);
  EXPECT_EQ(index_.mem(f), 168);
  EXPECT_EQ(index_.totalMemory(), 168);
  // The counter started at 0 because insertAt ends with a find. On level 1 the next node is
  // already 20, which is not less than the key, so that level costs no move.
  EXPECT_EQ(index_.accessCount(), 1);  // its search: head -> 10 on level 0
  EXPECT_EQ(index_.list(f).size(), 2U);
  const Skip_Node* node = find(f, 20);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(index_.list(f).name(*node), "again");
  // The repeated insertion must not redraw the level, as the node's links on the upper level
  // depend on it.
  EXPECT_EQ(node->level, 2);
  EXPECT_TRUE(index_.list(f).checkInvariants());
}

// Levels 1, 15 and 7 are mixed on purpose: the byte count is 84 times the number of nodes and does
// not follow the length of the link arrays. Two source nodes give 168, and all four give 336.
TEST_F(SkipListTest, EachCreatedNodeCosts84BytesWhateverItsLevel) {
  insertAt(Field::SrcIp, 1, 1);
  insertAt(Field::SrcIp, 2, 15);
  insertAt(Field::DstIp, 1, 7);
  insertAt(Field::Protocol, 17, 1);
  EXPECT_EQ(index_.nodeCount(), 4);
  EXPECT_EQ(index_.mem(Field::SrcIp), 168);
  EXPECT_EQ(index_.mem(Field::DstIp), 84);
  EXPECT_EQ(index_.mem(Field::SrcPort), 0);
  EXPECT_EQ(index_.mem(Field::DstPort), 0);
  EXPECT_EQ(index_.mem(Field::Protocol), 84);
  EXPECT_EQ(index_.totalMemory(), 336);
}

// ---- The named operations reach their own list --------------------------------------

struct NamedCase {
  Field field;
  // Pointers to member functions let one test body run all five pairs of named operations.
  const Skip_Node* (CountingSkipList::*insert)(std::uint32_t, std::string);
  const Skip_Node* (CountingSkipList::*search)(std::uint32_t);
  friend void PrintTo(const NamedCase& c, std::ostream* os) { *os << fieldName(c.field); }
};

class SkipListNamed : public IndexFixture, public ::testing::TestWithParam<NamedCase> {};

TEST_P(SkipListNamed, InsertSearchAndMemoryTouchOnlyTheirField) {
  const NamedCase& c = GetParam();
  drawsFor(2);
  // Goes through the named operation, not insertAt, which would reach the list by its field
  // argument and leave the named function untested.
  const Skip_Node* made = (index_.*c.insert)(77, "x");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->level, 2);
  // Checks the other four lists as well, so an operation wired to the wrong field fails twice: its
  // own list is empty and another has a node.
  for (Field f : kIpv4Fields) {
    EXPECT_EQ(index_.list(f).size(), f == c.field ? 1U : 0U) << fieldName(f);
    EXPECT_EQ(index_.mem(f), f == c.field ? 84 : 0) << fieldName(f);
  }
  const Skip_Node* found = (index_.*c.search)(77);
  EXPECT_EQ(found, made);
  // The named search and the search by field must agree on the very same node, not merely on an
  // equal key.
  EXPECT_EQ(found, index_.search(c.field, 77));
  EXPECT_EQ(index_.list(c.field).name(*found), "x");
}

INSTANTIATE_TEST_SUITE_P(
    Fields, SkipListNamed,
    ::testing::Values(
        NamedCase{Field::SrcIp, &CountingSkipList::insertSrcIp, &CountingSkipList::searchSrcIp},
        NamedCase{Field::DstIp, &CountingSkipList::insertDstIp, &CountingSkipList::searchDstIp},
        NamedCase{Field::SrcPort, &CountingSkipList::insertSrcPort,
                  &CountingSkipList::searchSrcPort},
        NamedCase{Field::DstPort, &CountingSkipList::insertDstPort,
                  &CountingSkipList::searchDstPort},
        NamedCase{Field::Protocol, &CountingSkipList::insertProtocol,
                  &CountingSkipList::searchProtocol}),
    [](const ::testing::TestParamInfo<NamedCase>& param) { return fieldName(param.param.field); });

// ---- Unsigned order ----------------------------------------------------------------

TEST_F(SkipListTest, SourceAddressesFrom128UpLieAfterSmallerOnes) {
  const std::vector<std::uint32_t> keys = {3232235777U,  // 192.168.1.1
                                           167837697U,   // 10.1.0.1
                                           2147483648U,  // 128.0.0.0
                                           kSignedMax,   // 127.255.255.255
                                           4026531840U,  // 240.0.0.0
                                           1006632960U,  // 60.0.0.0
                                           kUnsignedMax, 0U};
  int level = 1;
  // The heights run 2, 3, 4, 1 and then repeat, so the upper levels are linked as well and the
  // order has to hold for insertions that descend through them.
  for (std::uint32_t key : keys) ASSERT_NE(insertAt(Field::SrcIp, key, level++ % 4 + 1), nullptr);
  std::vector<std::uint32_t> level0;
  const FieldSkipList& list = index_.list(Field::SrcIp);
  // Level 0 holds all the nodes, so this walk sees the full order. It has to stop by the address
  // of the end node: nodes with keys above the end's 2147483647 come before it, and one node has
  // that same key.
  for (const Skip_Node* x = list.head().link(0); x != &list.end(); x = x->link(0)) {
    level0.push_back(x->key);
  }
  EXPECT_EQ(level0,
            (std::vector<std::uint32_t>{0U, 167837697U, 1006632960U, kSignedMax, 2147483648U,
                                        3232235777U, 4026531840U, kUnsignedMax}));
}

// ---- SkipListCoverage: which rules go into a new node's set --------------------------------

// rule 0: 10.0.0.0/8 -> 192.168.1.0/24, ports 0..65535 -> 1024..65535, protocol 6
// rule 1: 0.0.0.0/0 -> 240.0.0.0/4, ports 1024..65535 -> 80..80, protocol 0
// rule 2: 128.0.0.0/1 -> 0.0.0.0/0, ports 53..53 -> 0..1023, protocol 17
RuleList coverageRules() {
  // The ranges overlap on purpose, so neighbouring keys differ in which rules cover them. Rule 1's
  // protocol 0..0 is a range of one value and does not stand for any protocol.
  return {ruleOf({167772160U, 184549375U}, {3232235776U, 3232236031U}, {0, 65535}, {1024, 65535},
                 {6, 6}),
          ruleOf({0U, kUnsignedMax}, {4026531840U, kUnsignedMax}, {1024, 65535}, {80, 80}, {0, 0}),
          ruleOf({2147483648U, kUnsignedMax}, {0U, kUnsignedMax}, {53, 53}, {0, 1023}, {17, 17})};
}

struct CoverageCase {
  const char* name;
  Field field;
  std::uint32_t key;
  std::vector<std::size_t> rules;
  friend void PrintTo(const CoverageCase& c, std::ostream* os) { *os << c.name; }
};

class SkipListCoverage : public IndexFixture, public ::testing::TestWithParam<CoverageCase> {};

TEST_P(SkipListCoverage, NewNodeHoldsExactlyTheRulesCoveringItsKey) {
  const CoverageCase& c = GetParam();
  // The rules have to be in place before the key is inserted, since the test expects the new
  // node's set to hold them.
  rules_ = coverageRules();
  const Skip_Node* node = insertAt(c.field, c.key, 1);
  ASSERT_NE(node, nullptr);
  // Compares whole sets, so a rule that is wrongly present fails just as a missing one does.
  EXPECT_EQ(index_.setOf(c.field, *node), bitsOf(c.rules));
}

// Both ends of a range belong to it, so the cases step across each kind of edge. Source port 1023
// is covered by rule 0 alone, 1024 also by rule 1, and 65536 by none. Around the single port 53,
// keys 52 and 54 must lose rule 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, SkipListCoverage,
    ::testing::Values(CoverageCase{"SrcIpBelowLo", Field::SrcIp, 167772159U, {1}},
                      CoverageCase{"SrcIpLo", Field::SrcIp, 167772160U, {0, 1}},
                      CoverageCase{"SrcIpHi", Field::SrcIp, 184549375U, {0, 1}},
                      CoverageCase{"SrcIpAboveHi", Field::SrcIp, 184549376U, {1}},
                      CoverageCase{"SrcIpZero", Field::SrcIp, 0U, {1}},
                      CoverageCase{"SrcIpSignedMax", Field::SrcIp, kSignedMax, {1}},
                      CoverageCase{"SrcIp128", Field::SrcIp, 2147483648U, {1, 2}},
                      CoverageCase{"SrcIpUnsignedMax", Field::SrcIp, kUnsignedMax, {1, 2}},
                      CoverageCase{"DstIpBelowLo", Field::DstIp, 3232235775U, {2}},
                      CoverageCase{"DstIpLo", Field::DstIp, 3232235776U, {0, 2}},
                      CoverageCase{"DstIpHi", Field::DstIp, 3232236031U, {0, 2}},
                      CoverageCase{"DstIpAboveHi", Field::DstIp, 3232236032U, {2}},
                      CoverageCase{"DstIpBelow240", Field::DstIp, 4026531839U, {2}},
                      CoverageCase{"DstIp240", Field::DstIp, 4026531840U, {1, 2}},
                      CoverageCase{"DstIpUnsignedMax", Field::DstIp, kUnsignedMax, {1, 2}},
                      CoverageCase{"SrcPortBelowLo", Field::SrcPort, 1023U, {0}},
                      CoverageCase{"SrcPortLo", Field::SrcPort, 1024U, {0, 1}},
                      CoverageCase{"SrcPortHi", Field::SrcPort, 65535U, {0, 1}},
                      CoverageCase{"SrcPortAboveHi", Field::SrcPort, 65536U, {}},
                      CoverageCase{"SrcPortSingle", Field::SrcPort, 53U, {0, 2}},
                      CoverageCase{"SrcPortBelowSingle", Field::SrcPort, 52U, {0}},
                      CoverageCase{"SrcPortAboveSingle", Field::SrcPort, 54U, {0}},
                      CoverageCase{"DstPortBelowLo", Field::DstPort, 1023U, {2}},
                      CoverageCase{"DstPortLo", Field::DstPort, 1024U, {0}},
                      CoverageCase{"DstPortBetween", Field::DstPort, 8080U, {0}},
                      CoverageCase{"DstPortHi", Field::DstPort, 65535U, {0}},
                      CoverageCase{"DstPortAboveHi", Field::DstPort, 65536U, {}},
                      CoverageCase{"DstPortSingle", Field::DstPort, 80U, {1, 2}},
                      CoverageCase{"DstPortBelowSingle", Field::DstPort, 79U, {2}},
                      CoverageCase{"DstPortAboveSingle", Field::DstPort, 81U, {2}},
                      CoverageCase{"DstPortZero", Field::DstPort, 0U, {2}},
                      CoverageCase{"ProtocolEqual", Field::Protocol, 6U, {0}},
                      CoverageCase{"ProtocolBelow", Field::Protocol, 5U, {}},
                      CoverageCase{"ProtocolAbove", Field::Protocol, 7U, {}},
                      CoverageCase{"ProtocolZeroOnlyInNodeZero", Field::Protocol, 0U, {1}},
                      CoverageCase{"ProtocolUdp", Field::Protocol, 17U, {2}},
                      CoverageCase{"ProtocolUnused", Field::Protocol, 255U, {}}),
    [](const ::testing::TestParamInfo<CoverageCase>& param) {
      return std::string(param.param.name);
    });

TEST_F(SkipListTest, CopyOfANodesRuleSetIsIndependent) {
  rules_ = coverageRules();
  const Skip_Node* node = insertAt(Field::SrcIp, 167772160U, 1);
  ASSERT_NE(node, nullptr);
  RuleBits copy = index_.setOf(Field::SrcIp, *node);
  copy.set(2);
  EXPECT_EQ(index_.setOf(Field::SrcIp, *node), bitsOf({0, 1}));
}

TEST_F(SkipListTest, LastRulePositionIsFilled) {
  // Fills the list to the full default capacity, positions 0 to 484, with 100..200 everywhere
  // except the last rule, which is narrowed to 150..200 next.
  rules_.assign(MaxRules, ruleOf({100, 200}, {0, 0}, {0, 0}, {0, 0}, {0, 0}));
  rules_.back().field[fieldPos(Field::SrcIp)].lo = 150;
  const Skip_Node* node = insertAt(Field::SrcIp, 120, 1);
  ASSERT_NE(node, nullptr);
  // Key 120 separates the last two positions: 483 covers it and 484 does not. Key 150 below then
  // needs 484 as well, so a fill that ends one rule early is caught.
  EXPECT_TRUE(index_.setOf(Field::SrcIp, *node).test(483));
  EXPECT_FALSE(index_.setOf(Field::SrcIp, *node).test(484));
  EXPECT_EQ(index_.setOf(Field::SrcIp, *node).lowest(), 0U);
  const Skip_Node* upper = insertAt(Field::SrcIp, 150, 1);
  ASSERT_NE(upper, nullptr);
  EXPECT_TRUE(index_.setOf(Field::SrcIp, *upper).test(484));
}

// A rule list beyond the capacity of a rule set cannot be indexed: the insertion fails
// with out_of_range and leaves the list as it was.
TEST_F(SkipListTest, RuleBeyondTheCapacityFailsWithoutChangingTheList) {
  // One rule more than fits, and all of them cover key 5, so the last one would need position 485,
  // which a set of 485 positions does not have.
  rules_.assign(MaxRules + 1, ruleOf({0, kUnsignedMax}, {0, 0}, {0, 0}, {0, 0}, {0, 0}));
  // One draw is queued in case the level is drawn before the failure. The test leaves open whether
  // it was used, so the remaining count is not checked.
  drawsFor(1);
  EXPECT_THROW(index_.insertSrcIp(5, "srcip"), std::out_of_range);
  EXPECT_EQ(index_.list(Field::SrcIp).size(), 0U);
  EXPECT_EQ(index_.nodeCount(), 0);
  EXPECT_EQ(index_.mem(Field::SrcIp), 0);
  // A failed insertion must leave no trace: no node linked, no memory counted, and nothing for a
  // later search to find.
  EXPECT_EQ(index_.searchSrcIp(5), nullptr);
  EXPECT_TRUE(index_.list(Field::SrcIp).checkInvariants());
}

// ---- Search access counts ----------------------------------------------------------

struct SingleKeyCase {
  std::uint32_t key;
  bool found;
  // A move is a step onto a node whose key is less than the one sought. Looking at a node and not
  // stepping onto it is free, so finding the first node costs 0.
  std::int32_t accesses;
  friend void PrintTo(const SingleKeyCase& c, std::ostream* os) { *os << "key " << c.key; }
};

// Every field, since the destination-address list used to start its walk elsewhere.
class SkipListSingleKey100 : public IndexFixture,
                             public ::testing::TestWithParam<std::tuple<Field, SingleKeyCase>> {};

TEST_P(SkipListSingleKey100, FindsOnlyTheKeyAndCountsTheMoves) {
  const auto& [f, c] = GetParam();
  ASSERT_NE(insertAt(f, 100, 1), nullptr);
  // Uses search and not find, because find would reset the counter that is checked below.
  const Skip_Node* found = index_.search(f, c.key);
  EXPECT_EQ(found != nullptr, c.found);
  if (found != nullptr) {
    EXPECT_EQ(found->key, 100U);
  }
  // With the single key 100, searching 101 steps onto that node and then meets the end: 1 move,
  // not found. Searching 99 or 100 stops in front of it: 0 moves. Reaching the end node adds
  // nothing, even for the greatest key.
  EXPECT_EQ(index_.accessCount(), c.accesses);
}

// Combine runs all six keys in each field. The two greatest keys equal the end key of some list
// and must still not be found.
INSTANTIATE_TEST_SUITE_P(
    Cases, SkipListSingleKey100,
    ::testing::Combine(::testing::ValuesIn(kIpv4Fields),
                       ::testing::Values(SingleKeyCase{100, true, 0}, SingleKeyCase{101, false, 1},
                                         SingleKeyCase{99, false, 0}, SingleKeyCase{0, false, 0},
                                         SingleKeyCase{kSignedMax, false, 1},
                                         SingleKeyCase{kUnsignedMax, false, 1})),
    [](const ::testing::TestParamInfo<std::tuple<Field, SingleKeyCase>>& param) {
      // Both the field and the key go into the name, because either alone would repeat across the
      // combinations.
      return fieldName(std::get<0>(param.param)) + "_key" +
             std::to_string(std::get<1>(param.param).key);
    });

TEST_F(SkipListTest, SearchesInARowAddUpUntilTheCounterIsTaken) {
  insertAt(Field::SrcIp, 10, 1);
  insertAt(Field::SrcIp, 20, 1);
  insertAt(Field::DstPort, 10, 1);
  index_.resetAccessCount();
  // Keys 25 and 101 both pass 10 and 20. The destination port search passes its own 10, and all of
  // them add to the one counter shared by the fields: 2 + 2 + 1 = 5.
  index_.searchSrcIp(25);    // 2 moves
  index_.searchSrcIp(101);   // 2 moves
  index_.searchDstPort(11);  // 1 move
  EXPECT_EQ(index_.accessCount(), 5);
  // Taking the count returns it and sets it back to 0 in one call, while accessCount just reads
  // it.
  EXPECT_EQ(index_.takeAccessCount(), 5);
  EXPECT_EQ(index_.accessCount(), 0);
  // Passes 10 and stops before 20, so the new count starts at 1 and not at 6.
  index_.searchSrcIp(15);
  EXPECT_EQ(index_.accessCount(), 1);
}

// A signed comparison would put 240.0.0.0 in front of 60.0.0.0.
TEST_F(SkipListTest, SearchFor240PassesThe60Node) {
  insertAt(Field::SrcIp, 1006632960U, 1);  // 60.0.0.0
  const Skip_Node* node240 = insertAt(Field::SrcIp, 4026531840U, 1);
  ASSERT_NE(node240, nullptr);
  index_.resetAccessCount();
  EXPECT_EQ(index_.searchSrcIp(4026531840U), node240);
  EXPECT_EQ(index_.accessCount(), 1);
  // The 60 node is the first in the list, so finding it costs no move and the running count stays
  // at 1.
  EXPECT_EQ(index_.searchSrcIp(1006632960U)->key, 1006632960U);
  EXPECT_EQ(index_.accessCount(), 1);
}

TEST_F(SkipListTest, InsertionCountsOnlyItsOwnSearch) {
  insertAt(Field::DstIp, 10, 2);
  insertAt(Field::DstIp, 20, 1);
  insertAt(Field::DstIp, 30, 2);
  drawsFor(1);
  // Calls the index directly so that the count survives. The earlier insertions went through
  // insertAt, which left the counter at 0. Key 20 is bypassed on level 1, which is why the count
  // is 2 and not 3.
  index_.insertDstIp(40, "desip");  // search: 10, 30 on level 1, nothing more on level 0
  EXPECT_EQ(index_.accessCount(), 2);
}

// ---- The two end keys are keys like any other ---------------------------------------

TEST_P(SkipListField, BothEndKeysAreIndexedFoundAndCounted) {
  const Field f = GetParam();
  rules_ = {ruleOf({0, kUnsignedMax}, {0, kUnsignedMax}, {0, 65535}, {0, 65535}, {0, 0})};
  // This key equals the end key of four of the lists and the next one equals that of the
  // destination list, so every list gets a node sharing its end's key.
  const Skip_Node* signedMax = insertAt(f, kSignedMax, 2);
  const Skip_Node* unsignedMax = insertAt(f, kUnsignedMax, 1);
  ASSERT_NE(signedMax, nullptr);
  ASSERT_NE(unsignedMax, nullptr);
  const FieldSkipList& list = index_.list(f);
  // Had the insertion matched the end node by its key, it would have been treated as a repeated
  // key: no node made and the end renamed. The name check further down covers the second part.
  EXPECT_NE(signedMax, &list.end());
  EXPECT_NE(unsignedMax, &list.end());
  EXPECT_EQ(signedMax->key, kSignedMax);
  EXPECT_EQ(unsignedMax->key, kUnsignedMax);
  EXPECT_EQ(index_.nodeCount(), 2);
  EXPECT_EQ(index_.mem(f), 168);
  EXPECT_EQ(list.size(), 2U);
  EXPECT_EQ(list.name(list.end()), info(f).endName);
  // The taller of the two nodes has level 2, so the list level is 3. A node whose key equals the
  // end key must count towards it.
  EXPECT_EQ(index_.listLevel(f), 3);
  // The address fields' catch-all rule covers both; the others cover neither key.
  const RuleBits expected = (f == Field::SrcIp || f == Field::DstIp) ? bitsOf({0}) : RuleBits{};
  // The port ranges stop at 65535 and the protocol range covers 0 alone, so in those fields the
  // nodes exist but their sets are empty.
  EXPECT_EQ(index_.setOf(f, *signedMax), expected);
  EXPECT_EQ(index_.setOf(f, *unsignedMax), expected);
}

// 127.0.0.0/8 ends at the source list's end key while no greater address is present.
TEST_F(SkipListTest, HighEndOf127SlashEightIsIndexedAndMatches) {
  // The upper end of the source range is 2147483647, the key also carried by the source list's end
  // node; the destination range reaches the destination list's end key. Both ends must become real
  // nodes that hold rule 0.
  rules_ = {ruleOf({2130706432U, kSignedMax}, {0, kUnsignedMax}, {0, 0}, {0, 0}, {0, 0})};
  ASSERT_NE(insertAt(Field::SrcIp, 2130706432U, 1), nullptr);
  const Skip_Node* high = insertAt(Field::SrcIp, kSignedMax, 1);
  ASSERT_NE(high, nullptr);
  EXPECT_EQ(index_.setOf(Field::SrcIp, *high), bitsOf({0}));
  const Skip_Node* dstHigh = insertAt(Field::DstIp, kUnsignedMax, 1);
  ASSERT_NE(dstHigh, nullptr);
  EXPECT_EQ(index_.setOf(Field::DstIp, *dstHigh), bitsOf({0}));
  EXPECT_EQ(index_.nodeCount(), 3);
}

// ---- The nodes an insertion returns -------------------------------------------------

TEST_P(SkipListField, EveryNewNodeIsReturnedWithItsLevelAndARepeatedKeyWithNone) {
  const Field f = GetParam();
  std::vector<int> levels;
  // The first element names the pair type, and the bare braces after it take that type. Key 10
  // goes in before 30, and 20 between them, so the returned node is not simply the first or last
  // of the list.
  for (auto [key, level] : {std::pair{30U, 1}, {10U, 3}, {20U, 15}}) {
    drawsFor(level);
    const Skip_Node* made = index_.insert(f, key, fieldName(f));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->key, key);
    levels.push_back(made->level);
  }
  // Levels are in order of insertion, not of key: 30 has 1, 10 has 3 and 20 has 15.
  EXPECT_EQ(levels, (std::vector<int>{1, 3, 15}));
  EXPECT_EQ(index_.insert(f, 10, fieldName(f)), nullptr);  // draws nothing
}

// insertRule(f, j): rule j's end points in field f under the field's name, low end first;
// a protocol of one value is inserted once, a protocol range (the mask reading) twice.
struct InsertRuleCase {
  const char* name;
  Field field;
  KeyRange range;
  std::vector<std::uint32_t> present;  // keys already in the list
  // Signed 64-bit values, so that -1 stays distinct from all 32-bit keys, including 4294967295.
  std::array<std::int64_t, 2> made;    // keys of the nodes returned, -1 for none
  friend void PrintTo(const InsertRuleCase& c, std::ostream* os) { *os << c.name; }
};

class SkipListInsertRule : public IndexFixture, public ::testing::TestWithParam<InsertRuleCase> {};

TEST_P(SkipListInsertRule, InsertsTheRulesEndPointsAndReturnsTheNodesMade) {
  const InsertRuleCase& c = GetParam();
  rules_.assign(2, Rule{});
  // The range goes into rule 1, leaving rule 0 at its defaults, so an insertion that ignored the
  // rule number would add the wrong keys.
  rules_[1].field[fieldPos(c.field)] = c.range;
  for (std::uint32_t key : c.present) ASSERT_NE(insertAt(c.field, key, 1), nullptr);
  // Queues two draws for each node expected. An extra node would run out of numbers and throw, and
  // a missing one would leave some behind for the check after the call.
  for (std::int64_t key : c.made) {
    if (key >= 0) drawsFor(2);
  }
  const std::array<const Skip_Node*, 2> made = index_.insertRule(c.field, 1);
  EXPECT_EQ(draws_.remaining(), 0U);
  for (std::size_t i = 0; i < 2; ++i) {
    // The entries are tied to the ends, low first, and do not close up. For 0..1023 with 0 already
    // present, entry 0 is nullptr and entry 1 is the node for 1023. When both ends are equal,
    // entry 1 is nullptr.
    if (c.made[i] < 0) {
      EXPECT_EQ(made[i], nullptr) << "entry " << i;
      continue;
    }
    ASSERT_NE(made[i], nullptr) << "entry " << i;
    EXPECT_EQ(made[i]->key, static_cast<std::uint32_t>(c.made[i]));
    EXPECT_EQ(index_.list(c.field).name(*made[i]), info(c.field).name);
    EXPECT_EQ(made[i], find(c.field, made[i]->key));
    // Checks rule 1's bit alone, since that is the rule whose end point made the node.
    EXPECT_TRUE(index_.setOf(c.field, *made[i]).test(1));
  }
  // Both ends are keys now, named by the field, and nothing else was added.
  for (std::uint32_t key : {c.range.lo, c.range.hi}) {
    // Covers the ends that were present beforehand too, for which the call returned no node.
    const Skip_Node* node = find(c.field, key);
    ASSERT_NE(node, nullptr) << key;
    EXPECT_EQ(index_.list(c.field).name(*node), info(c.field).name);
  }
  std::size_t added = 0;
  for (std::int64_t key : c.made) added += key >= 0 ? 1 : 0;
  // A host such as 3232235777 at both ends adds one node, not two. Ports 80 and 443 that are both
  // present add none, so the size stays at 2.
  EXPECT_EQ(index_.list(c.field).size(), c.present.size() + added);
  for (Field other : kIpv4Fields) {
    if (other != c.field) {
      EXPECT_EQ(index_.list(other).size(), 0U) << fieldName(other);
    }
  }
}

// Besides fresh ends, the rows cover the low end present, the high end present, both present, and
// equal ends with and without the key in the list.
INSTANTIATE_TEST_SUITE_P(
    Cases, SkipListInsertRule,
    ::testing::Values(
        InsertRuleCase{
            "SrcIpBothEnds", Field::SrcIp, {167772160U, 184549375U}, {}, {167772160U, 184549375U}},
        InsertRuleCase{
            "DstIpHost", Field::DstIp, {3232235777U, 3232235777U}, {}, {3232235777U, -1}},
        InsertRuleCase{"SrcPortLowEndPresent", Field::SrcPort, {0, 1023}, {0}, {-1, 1023}},
        InsertRuleCase{"DstPortBothPresent", Field::DstPort, {80, 443}, {443, 80}, {-1, -1}},
        InsertRuleCase{"DstPortHighEndPresent", Field::DstPort, {1024, 65535}, {65535}, {1024, -1}},
        InsertRuleCase{"ProtocolValue", Field::Protocol, {6, 6}, {}, {6, -1}},
        InsertRuleCase{"ProtocolValuePresent", Field::Protocol, {17, 17}, {17}, {-1, -1}},
        InsertRuleCase{"ProtocolRange", Field::Protocol, {16, 31}, {}, {16, 31}},
        InsertRuleCase{"ProtocolAny", Field::Protocol, {0, 255}, {255}, {0, -1}}),
    [](const ::testing::TestParamInfo<InsertRuleCase>& param) {
      return std::string(param.param.name);
    });

// ---- lookup ---------------------------------------------------------------------------

// The positions set in both of a hit's sets.
std::vector<std::size_t> hitRules(const FieldHit& hit, std::size_t words) {
  std::vector<std::size_t> rules;
  for (std::size_t w = 0; w < words; ++w) {
    // A rule matches in this field only if it is in both sets. For an exact hit the two sets are
    // the same one, so the AND changes nothing.
    const std::uint64_t common = hit.sets[0][w] & hit.sets[1][w];
    for (std::size_t b = 0; b < 64; ++b) {
      // Bit b of word w is rule w * 64 + b: bit 3 of word 1 is rule 67. The result comes out in
      // ascending order.
      if ((common >> b) & 1U) rules.push_back(w * 64 + b);
    }
  }
  return rules;
}

// One source-port list with keys 10 (rule 0), 20 (rules 0, 1) and 30 (rule 1), from the
// rules 10..20 and 20..30; the three sit on level 0 and 20 also on level 1.
struct LookupCase {
  std::uint32_t key;
  MatchMode mode;
  bool found;
  // Key 0 can stand for the empty set because the list used here holds only 10, 20 and 30.
  std::array<std::uint32_t, 2> nodes;  // keys whose sets the hit names; 0 for the empty set
  std::vector<std::size_t> rules;
  std::int32_t moves;
  friend void PrintTo(const LookupCase& c, std::ostream* os) {
    *os << (c.mode == MatchMode::Exact ? "exact " : "range ") << c.key;
  }
};

class SkipListLookup : public IndexFixture, public ::testing::TestWithParam<LookupCase> {};

TEST_P(SkipListLookup, NamesTheSetsOfTheNodesThatDecide) {
  const LookupCase& c = GetParam();
  // All end points of both rules become keys. That lets two neighbours decide for a value between
  // them: a range covering both covers the gap, and one that covers the gap must reach both.
  rules_ = {ruleOf({}, {}, {10, 20}, {}, {}), ruleOf({}, {}, {20, 30}, {}, {})};
  ASSERT_NE(insertAt(Field::SrcPort, 10, 1), nullptr);
  ASSERT_NE(insertAt(Field::SrcPort, 20, 2), nullptr);
  ASSERT_NE(insertAt(Field::SrcPort, 30, 1), nullptr);

  const FieldHit hit = index_.lookup(Field::SrcPort, c.key, c.mode);
  // Read the count before the calls to find below, which set it back to 0.
  const std::int32_t moves = index_.takeAccessCount();
  EXPECT_EQ(hit.found, c.found);
  for (std::size_t i = 0; i < 2; ++i) {
    const Skip_Node* node = c.nodes[i] == 0 ? nullptr : find(Field::SrcPort, c.nodes[i]);
    // On a miss both sets are expected to be the end node's words, so a caller can AND them
    // without testing found first.
    const std::uint64_t* expected = node != nullptr
                                        ? node->ownWords()
                                        : index_.list(Field::SrcPort).end().ownWords();
    // Compares addresses, not contents: the hit points into the nodes themselves and holds no
    // copies of their sets.
    EXPECT_EQ(hit.sets[i], expected) << "set " << i;
  }
  EXPECT_EQ(hitRules(hit, index_.words()), c.rules);

  // The same walk as search(), so the same counted moves.
  EXPECT_EQ(moves, c.moves);
  // Repeats the key with a plain search on the same list, so the moves of lookup are checked
  // against a real walk as well as the table.
  index_.search(Field::SrcPort, c.key);
  EXPECT_EQ(index_.takeAccessCount(), moves);
}

// Range 15 steps onto 10 and stops before 20, and the sets {0} and {0, 1} leave rule 0. Range 25
// steps straight to 20 on level 1, and {0, 1} with {1} leaves rule 1. Values 5 and 31 lack a
// neighbour on one side and are not found. Exact 15 misses although Range finds it.
INSTANTIATE_TEST_SUITE_P(
    Cases, SkipListLookup,
    ::testing::Values(LookupCase{20, MatchMode::Exact, true, {20, 20}, {0, 1}, 1},
                      LookupCase{30, MatchMode::Exact, true, {30, 30}, {1}, 1},
                      LookupCase{15, MatchMode::Exact, false, {0, 0}, {}, 1},
                      LookupCase{5, MatchMode::Exact, false, {0, 0}, {}, 0},
                      LookupCase{10, MatchMode::Range, true, {10, 10}, {0}, 0},
                      LookupCase{15, MatchMode::Range, true, {10, 20}, {0}, 1},
                      LookupCase{25, MatchMode::Range, true, {20, 30}, {1}, 1},
                      LookupCase{5, MatchMode::Range, false, {0, 0}, {}, 0},
                      LookupCase{31, MatchMode::Range, false, {0, 0}, {}, 2},
                      LookupCase{kUnsignedMax, MatchMode::Range, false, {0, 0}, {}, 2}));

// With neither neighbour present both modes miss, and both sets are the same words of the end
// node.
TEST_P(SkipListField, LookupInAnEmptyListFindsNothing) {
  for (MatchMode mode : {MatchMode::Exact, MatchMode::Range}) {
    const FieldHit hit = index_.lookup(GetParam(), 100, mode);
    EXPECT_FALSE(hit.found);
    EXPECT_EQ(hit.sets[0], index_.list(GetParam()).end().ownWords());
    EXPECT_EQ(hit.sets[1], hit.sets[0]);
  }
}

// ---- Against std::set, through the index ------------------------------------------

// The real generator, seeded random keys with the 32-bit edges among them, in every
// field: invariants after every insertion, every search compared with the set, the
// counters following the number of distinct keys.
TEST_P(SkipListField, AgreesWithStdSetOnRandomInsertions) {
  const Field f = GetParam();
  RuleList rules;
  CrtRandom levels;
  // Uses its own index and generator in place of the fixture's, whose levels come from queued
  // draws.
  CountingSkipList skipList(rules, levels);

  constexpr std::array<std::uint32_t, 6> kEdges = {
      0U, 1U, kSignedMax, kSignedMax + 1, kUnsignedMax - 1, kUnsignedMax};
  // A fixed seed that differs by field, so a failing run can be repeated while the five lists see
  // different keys.
  std::mt19937 gen(7919U + static_cast<unsigned>(fieldPos(f)));
  std::uniform_int_distribution<std::uint32_t> anyKey(0, kUnsignedMax);
  std::uniform_int_distribution<std::uint32_t> smallKey(0, 300);
  std::uniform_int_distribution<int> pick(0, 9);
  auto randomKey = [&]() -> std::uint32_t {
    // Out of ten kinds, one gives an edge key, three a key from 0 to 300, and six any 32-bit key.
    // The small range makes repeated keys and adjacent neighbours frequent, which random 32-bit
    // keys alone would rarely do.
    const int kind = pick(gen);
    if (kind == 0) return kEdges[static_cast<std::size_t>(pick(gen)) % kEdges.size()];
    if (kind < 4) return smallKey(gen);
    return anyKey(gen);
  };

  std::set<std::uint32_t> oracle;
  // A key missing from the set must give nullptr; a present one must give a node with that very
  // key and not just a neighbour.
  auto agrees = [&](std::uint32_t key) {
    const Skip_Node* found = skipList.search(f, key);
    if (oracle.count(key) == 0) return found == nullptr;
    return found != nullptr && found->key == key;
  };

  for (int i = 0; i < 1000; ++i) {
    const std::uint32_t key = randomKey();
    const bool made = skipList.insert(f, key, fieldName(f)) != nullptr;
    // The set reports true exactly when the key was new, which has to coincide with the index
    // returning a node.
    ASSERT_EQ(made, oracle.insert(key).second) << "key " << key;
    ASSERT_TRUE(skipList.list(f).checkInvariants()) << "after inserting " << key;
    ASSERT_EQ(skipList.nodeCount(), static_cast<std::int32_t>(oracle.size()));
    // Holds because all insertions go to this one field, so its memory accounts for the whole node
    // count.
    ASSERT_EQ(skipList.mem(f), 84 * skipList.nodeCount());
    // The neighbours wrap around at the edges: key - 1 for 0 is 4294967295, and key + 1 for
    // 4294967295 is 0. Unsigned arithmetic defines this, and both are keys worth probing.
    for (std::uint32_t probe : {key, key - 1, key + 1, randomKey()}) {
      ASSERT_TRUE(agrees(probe)) << "searching " << probe << " after inserting " << key;
    }
    skipList.resetAccessCount();
  }
  // A last pass over the finished list, to show that later insertions did not lose earlier keys.
  for (std::uint32_t key : kEdges) EXPECT_TRUE(agrees(key)) << key;
  for (std::uint32_t key : oracle) ASSERT_TRUE(agrees(key)) << key;
}

// One instantiation serves all the SkipListField tests spread through the sections above, running
// each of them once per field.
INSTANTIATE_TEST_SUITE_P(Fields, SkipListField, ::testing::ValuesIn(kIpv4Fields), paramName);

}  // namespace

// An index of the table's first fields builds and ANDs those alone. Rule k is refused by
// field k only (by the set below the packet's value for even k, above it for odd k), rule
// kFieldCount by none: an index of n fields answers rule n, whatever set of its fields a
// fault would drop, and leaves the lists past its fields empty.
TEST(SkipListFields, AnIndexOfTheFirstFieldsTakesOnlyTheirSets) {
  RuleList rules(kFieldCount + 1);
  for (std::size_t k = 0; k < rules.size(); ++k) {
    rules[k].field.fill({0, 99});
    // With end points as keys, 50 in an even field lies between 0 and 60, and rule k's 60..99 is
    // absent from the set at 0. In an odd field it lies between 40 and 99, and rule k's 0..40 is
    // absent from the set at 99. Dropping the deciding set would let rule k through.
    if (k < kFieldCount) rules[k].field[k] = k % 2 == 0 ? KeyRange{60, 99} : KeyRange{0, 40};
  }
  PacketKeys packet{};
  packet.fill(50);
  // Both ways of filling the sets, during the insertions or after them, must lead to the same
  // answers.
  for (SetFill fill : {SetFill::AtInsertion, SetFill::AfterInsertion}) {
    for (std::size_t n = 1; n <= kFieldCount; ++n) {
      // A new generator for each index, so the node levels do not depend on how many indexes were
      // built before it.
      CrtRandom draws(1);
      // The 64 positions make each set one word long, which is what the word counts below rely on.
      Skip_List index(rules, draws, 64, fill, SetForm::Dense, LevelScheme{}, n);
      ASSERT_EQ(index.fields().size(), n);
      index.build();
      // Entries for fields past the first n keep their initial value, so intersect has to confine
      // itself to the index's own fields.
      std::array<FieldHit, kFieldCount> hits{};
      for (Field f : index.fields()) {
        hits[fieldPos(f)] = index.lookup(f, packet[fieldPos(f)], MatchMode::Range);
      }
      // The answer is the lowest rule left. With n = 2, fields 0 and 1 refuse rules 0 and 1; rule
      // 2 is refused only by field 2, which is not in this index, so the result is 2.
      EXPECT_EQ(index.intersect(hits), n) << n << " fields";
      RuleSets::AndReads reads;
      EXPECT_EQ(index.intersect(hits, reads), n) << n << " fields";
      // Two sets a field, one word each: the AND of n fields reads 2n words.
      EXPECT_EQ(reads.words, 2 * n) << n << " fields";
      // What a lookup reads covers the index's fields and no other.
      const Skip_List::PacketReads counted = index.reads(packet, MatchMode::Range);
      EXPECT_EQ(counted.andReads.words, 2 * n) << n << " fields";
      for (Field f : kIpv4Fields) {
        if (fieldPos(f) >= n) {
          EXPECT_EQ(counted.nodes[fieldPos(f)], 0U) << n << " fields";
        }
      }
      for (Field f : kIpv4Fields) {
        // Compares two truth values and so checks both directions: fields of the index have nodes,
        // and the others have none.
        EXPECT_EQ(index.list(f).size() == 0, fieldPos(f) >= n) << n << " fields";
      }
    }
  }
}

TEST(SkipListFields, NoFieldsOrMoreThanTheTableAreRefused) {
  // An empty rule list is enough, because the refusal depends on the number of fields alone.
  const RuleList rules;
  CrtRandom draws(1);
  // The values on either side of the allowed range 1 to kFieldCount. The explicit size_t gives
  // both elements the same type, which the braced list needs.
  for (std::size_t fields : {std::size_t{0}, kFieldCount + 1}) {
    EXPECT_THROW(Skip_List(rules, draws, 64, SetFill::AtInsertion, SetForm::Dense, LevelScheme{}, fields),
                 std::invalid_argument);
  }
}
