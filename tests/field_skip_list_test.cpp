// FieldSkipList: the generic skip list under every field of the index, and its nodes. Levels are
// chosen by the test, so every link and every counted move is known in advance.
#include "index/field_skip_list.h"

using namespace skipclass;

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <limits>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// As a signed 32-bit value this is the largest one, so keys such as 2147483648 lie beyond the end
// key and still have to be stored and found.
constexpr std::uint32_t kSignedMax = 2147483647U;    // end key of four of the five lists
constexpr std::uint32_t kUnsignedMax = 4294967295U;  // end key of the destination-address list

// The returned list is built directly in the caller's variable, so nothing is copied or moved and
// links to its sentinels stay valid. Without a second argument each rule set has MaxRules
// positions, and the tests that set bit 484 need that to be more than 484.
FieldSkipList makeList(std::uint32_t endKey, std::size_t positions = MaxRules) {
  return FieldSkipList(endKey, "headips", "NILips", positions);
}

// Inserts `key` with a node of exactly `level`; returns what insert() returns.
Skip_Node* insertAt(FieldSkipList& list, std::uint32_t key, int level, std::int32_t& moves,
                    std::string name = "srcip") {
  return list.insert(
      key, std::move(name), moves, [level] { return level; }, [](NodeSet&) {});
}

// For tests that only need the shape of the list; the moves of the insertion are dropped.
Skip_Node* insertAt(FieldSkipList& list, std::uint32_t key, int level) {
  std::int32_t moves = 0;
  return insertAt(list, key, level, moves);
}

std::vector<std::uint32_t> levelKeys(const FieldSkipList& list, int level) {
  std::vector<std::uint32_t> keys;
  for (const Skip_Node* x = list.head().link(level); x != &list.end(); x = x->link(level)) {
    keys.push_back(x->key);
  }
  return keys;
}

// The parameter is the end key, so each test runs once for each kind of list.
class FieldSkipListFresh : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(FieldSkipListFresh, HeadPointsAtEndOnEveryLevelAndSentinelsKeepTheirData) {
  const FieldSkipList list = makeList(GetParam());
  ASSERT_EQ(list.head().forward().size(), 15U);
  ASSERT_EQ(list.end().forward().size(), 15U);
  for (const Skip_Node* link : list.head().forward()) EXPECT_EQ(link, &list.end());
  for (const Skip_Node* link : list.end().forward()) EXPECT_EQ(link, nullptr);
  EXPECT_EQ(list.head().key, 0U);
  EXPECT_EQ(list.name(list.head()), "headips");
  EXPECT_EQ(list.end().key, GetParam());
  EXPECT_EQ(list.name(list.end()), "NILips");
  for (std::uint64_t w : list.ownSet(list.head())) EXPECT_EQ(w, 0U);
  for (std::uint64_t w : list.ownSet(list.end())) EXPECT_EQ(w, 0U);
  EXPECT_EQ(list.size(), 0U);
  EXPECT_EQ(list.listLevel(list.head().forward()), 1);
  EXPECT_TRUE(list.checkInvariants());
}

// Neither the head's key 0 nor the end sentinel's own key is ever a search result or a
// neighbour.
TEST_P(FieldSkipListFresh, FindsNothingWithoutMoving) {
  const FieldSkipList list = makeList(GetParam());
  for (std::uint32_t key :
       {0U, 1U, 100U, kSignedMax - 1, kSignedMax, kSignedMax + 1, kUnsignedMax - 1, kUnsignedMax}) {
    // search() and locate() add to the same counter, so the single check at the end covers both
    // walks. It starts at zero for each key, which ties a failure to the key printed with it.
    std::int32_t moves = 0;
    EXPECT_EQ(list.search(key, moves), nullptr) << key;
    const FieldSkipList::Place place = list.locate(key, moves);
    EXPECT_EQ(place.below, nullptr) << key;
    EXPECT_EQ(place.atOrAbove, nullptr) << key;
    EXPECT_EQ(moves, 0) << key;
  }
}

INSTANTIATE_TEST_SUITE_P(EndKeys, FieldSkipListFresh, ::testing::Values(kSignedMax, kUnsignedMax));

// The parameter is the level of a node built on its own, outside any list.
class SkipNodeMade : public ::testing::TestWithParam<int> {};

// A node has exactly its own levels' entries, all null, and its words, all zero; writing
// every one of them stays inside the node (the sanitized build checks each write).
TEST_P(SkipNodeMade, HasLevelNullEntriesAndAnEmptySetOfItsWords) {
  const int level = GetParam();
  for (std::size_t words : {std::size_t{0}, std::size_t{1}, std::size_t{16}}) {
    Skip_Node::Owned node = Skip_Node::make(42, level, words);
    EXPECT_EQ(node->key, 42U);
    EXPECT_EQ(node->level, level);
    EXPECT_EQ(node->set, 0U);
    EXPECT_EQ(node->users, 0U);
    ASSERT_EQ(node->forward().size(), static_cast<std::size_t>(level));
    for (const Skip_Node* link : std::as_const(*node).forward()) EXPECT_EQ(link, nullptr);
    for (std::size_t w = 0; w < words; ++w) EXPECT_EQ(node->ownWords()[w], 0U) << w;
    for (Skip_Node*& link : node->forward()) link = node.get();
    std::fill_n(node->ownWords(), words, ~std::uint64_t{0});
    for (const Skip_Node* link : std::as_const(*node).forward()) EXPECT_EQ(link, node.get());
    EXPECT_EQ(node->key, 42U);
    EXPECT_EQ(node->level, level);
    EXPECT_EQ(Skip_Node::bytesFor(level, words), 16 + 8 * static_cast<std::size_t>(level) + 8 * words);
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, SkipNodeMade, ::testing::Values(1, 3, 15, 32));

TEST(SkipNodeMade, RefusesALevelOutsideOneToTheMost) {
  EXPECT_THROW(Skip_Node::make(1, 0, 1), std::invalid_argument);
  EXPECT_THROW(Skip_Node::make(1, Skip_Node::kMaxLevel + 1, 1), std::invalid_argument);
}

// Every node of a list, the sentinels included, has the list's number of rule positions.
TEST(FieldSkipListPositions, EveryNodeHasTheListsWidth) {
  for (std::size_t positions : {std::size_t{1}, std::size_t{485}, std::size_t{5000}}) {
    FieldSkipList list = makeList(kSignedMax, positions);
    EXPECT_EQ(list.positions(), positions);
    EXPECT_EQ(list.ownSet(list.head()).size(), (positions + 63) / 64);
    EXPECT_EQ(list.ownSet(list.end()).size(), (positions + 63) / 64);
    std::int32_t moves = 0;
    const Skip_Node* node = list.insert(
        7, "srcport", moves, [] { return 1; },
        [&](NodeSet& bits) {
          ASSERT_EQ(bits.size(), positions);
          EXPECT_THROW(bits.set(positions), std::out_of_range);
          bits.set(positions - 1);
        });
    ASSERT_NE(node, nullptr);
    RuleBits held(positions);
    held.assign(list.ownSet(*node));
    EXPECT_EQ(held.lowest(), positions - 1);
  }
}

// listLevel over arrays built from: D a data node of the list, E its end sentinel, H its
// head, N null. A data node whose key equals the end sentinel's key counts like any other.
struct ListLevelCase {
  const char* name;
  // One letter for each array entry, with the first letter standing for level 0.
  std::string pattern;
  int expected;
  // GoogleTest finds this by argument lookup and prints the case by its name when a test fails.
  friend void PrintTo(const ListLevelCase& c, std::ostream* os) { *os << c.name; }
};

class FieldSkipListLevel : public ::testing::TestWithParam<ListLevelCase> {};

TEST_P(FieldSkipListLevel, CountsLeadingDataNodesPlusOne) {
  for (std::uint32_t endKey : {kSignedMax, kUnsignedMax}) {
    FieldSkipList list = makeList(endKey);
    // The data node deliberately gets the end sentinel's key. If listLevel() told the two apart by
    // key, it would stop at the first D, and "DDDDEEEEEEEEEEE" would give 1 instead of 5.
    Skip_Node* data = insertAt(list, endKey, 1);
    ASSERT_NE(data, nullptr);
    std::vector<Skip_Node*> v;
    for (char c : GetParam().pattern) {
      switch (c) {
        case 'D':
          v.push_back(data);
          break;
        case 'E':
          // The accessors give const access while the array holds pointers to mutable nodes, hence
          // the cast. Nothing is written through these pointers here.
          v.push_back(const_cast<Skip_Node*>(&list.end()));
          break;
        case 'H':
          v.push_back(const_cast<Skip_Node*>(&list.head()));
          break;
        default:
          v.push_back(nullptr);
          break;
      }
    }
    EXPECT_EQ(list.listLevel(v), GetParam().expected) << "end key " << endKey;
  }
}

// Counting ends at the first entry that is not a data node, whatever follows it. "DDNDD" has two
// leading data nodes, so the result is 2 + 1 = 3, and the two after the null add nothing. With all
// fifteen entries filled the result is 16, one more than the number of levels.
INSTANTIATE_TEST_SUITE_P(Cases, FieldSkipListLevel,
                         ::testing::Values(ListLevelCase{"EmptyArray", "", 1},
                                           ListLevelCase{"AllEnd", "EEEEEEEEEEEEEEE", 1},
                                           ListLevelCase{"FourDataThenEnd", "DDDDEEEEEEEEEEE", 5},
                                           ListLevelCase{"FirstIsData", "DEEEEEEEEEEEEEE", 2},
                                           ListLevelCase{"AllFifteenData", "DDDDDDDDDDDDDDD", 16},
                                           ListLevelCase{"NullStops", "DDNDD", 3},
                                           ListLevelCase{"HeadStops", "DHD", 2},
                                           ListLevelCase{"EndFirstStopsBeforeData", "EDDD", 1},
                                           ListLevelCase{"NullFirst", "N", 1}),
                         [](const ::testing::TestParamInfo<ListLevelCase>& param) {
                           // The case name becomes part of the test name, so it has to be unique
                           // and made of letters and digits only.
                           return std::string(param.param.name);
                         });

TEST(FieldSkipListLinks, FirstNodeOfLevel3IsTheHeadsSuccessorOnLevels0To2) {
  FieldSkipList list = makeList(kSignedMax);
  const Skip_Node* first = insertAt(list, 500, 3);
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(first->forward().size(), 3U);
  for (int k = 0; k < 15; ++k) {
    EXPECT_EQ(list.head().link(k), k < 3 ? first : &list.end()) << "head level " << k;
  }
  for (const Skip_Node* link : first->forward()) EXPECT_EQ(link, &list.end());
  EXPECT_EQ(list.listLevel(list.head().forward()), 4);
  EXPECT_TRUE(list.checkInvariants());
}

TEST(FieldSkipListLinks, SecondGreaterNodeOfLevel1IsLinkedOnLevel0Only) {
  FieldSkipList list = makeList(kSignedMax);
  const Skip_Node* first = insertAt(list, 500, 3);
  const Skip_Node* second = insertAt(list, 600, 1);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(list.head().link(0), first);
  EXPECT_EQ(first->link(0), second);
  EXPECT_EQ(second->link(0), &list.end());
  EXPECT_EQ(list.head().link(1), first);
  EXPECT_EQ(list.head().link(2), first);
  EXPECT_EQ(first->link(1), &list.end());
  EXPECT_EQ(first->link(2), &list.end());
  EXPECT_EQ(list.head().link(3), &list.end());
  EXPECT_EQ(list.size(), 2U);
  EXPECT_TRUE(list.checkInvariants());
}

// A node goes in front of and between existing nodes on each of its own levels.
TEST(FieldSkipListLinks, SmallerAndMiddleNodesAreSplicedOnTheirLevels) {
  FieldSkipList list = makeList(kSignedMax);
  insertAt(list, 500, 3);
  insertAt(list, 600, 1);
  insertAt(list, 100, 2);  // in front of 500 on levels 0 and 1
  insertAt(list, 550, 4);  // between 500 and 600 on level 0, after 500 on 1 and 2, alone on 3
  // The highest possible level: the node goes between 500 and 550 on levels 0 to 2, in front of
  // 550 on level 3, and is alone from level 4 up.
  insertAt(list, 520, 15);
  EXPECT_EQ(levelKeys(list, 0), (std::vector<std::uint32_t>{100, 500, 520, 550, 600}));
  EXPECT_EQ(levelKeys(list, 1), (std::vector<std::uint32_t>{100, 500, 520, 550}));
  EXPECT_EQ(levelKeys(list, 2), (std::vector<std::uint32_t>{500, 520, 550}));
  EXPECT_EQ(levelKeys(list, 3), (std::vector<std::uint32_t>{520, 550}));
  for (int k = 4; k < 15; ++k) EXPECT_EQ(levelKeys(list, k), std::vector<std::uint32_t>{520});
  // The node of level 15 fills the head's links on all fifteen levels, so the count reaches its
  // maximum, 15 + 1.
  EXPECT_EQ(list.listLevel(list.head().forward()), 16);
  EXPECT_TRUE(list.checkInvariants());
}

TEST(FieldSkipListInsert, RepeatedKeyReplacesTheNameAndDrawsAndFillsNothing) {
  FieldSkipList list = makeList(kSignedMax);
  insertAt(list, 10, 1);
  Skip_Node* node = insertAt(list, 20, 2);
  insertAt(list, 30, 1);

  int draws = 0;
  int fills = 0;
  std::int32_t moves = 0;
  const Skip_Node* again = list.insert(
      20, "renamed", moves,
      [&] {
        ++draws;
        return 1;
      },
      [&](NodeSet&) { ++fills; });
  EXPECT_EQ(again, nullptr);
  EXPECT_EQ(draws, 0);
  EXPECT_EQ(fills, 0);
  EXPECT_EQ(list.name(*node), "renamed");
  EXPECT_EQ(node->level, 2);
  EXPECT_EQ(list.size(), 3U);
  EXPECT_EQ(levelKeys(list, 0), (std::vector<std::uint32_t>{10, 20, 30}));
  EXPECT_EQ(moves, 1);  // the one search: head -> 10 on level 0
  EXPECT_TRUE(list.checkInvariants());
}

// ensure() is insert() under the list's node name, counting nothing: a key placed by one of
// the last two calls draws and fills nothing again, and one erased since is made anew.
TEST(FieldSkipListEnsure, FindsTheLastTwoKeysAndForgetsAnErasedOne) {
  FieldSkipList list(kSignedMax, "headips", "NILips", 64, 15, "srcip");
  int draws = 0;
  int fills = 0;
  auto ensure = [&](std::uint32_t key) {
    return list.ensure(
        key, [&] { return ++draws % 3 + 1; }, [&](NodeSet& set) { ++fills; set.set(key % 64); });
  };
  const Skip_Node* a = ensure(10);
  const Skip_Node* b = ensure(20);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(ensure(10), nullptr);
  EXPECT_EQ(ensure(20), nullptr);
  EXPECT_NE(ensure(15), nullptr);  // made now
  EXPECT_EQ(ensure(10), nullptr);  // found by a traversal
  EXPECT_EQ(draws, 3);
  EXPECT_EQ(fills, 3);
  ASSERT_TRUE(list.erase(10));
  ASSERT_TRUE(list.erase(15));
  const Skip_Node* again = ensure(10);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->key, 10U);
  EXPECT_EQ(draws, 4);
  EXPECT_EQ(list.name(*again), "srcip");
  EXPECT_EQ(list.size(), 2U);
  EXPECT_EQ(levelKeys(list, 0), (std::vector<std::uint32_t>{10, 20}));
  EXPECT_TRUE(list.checkInvariants());
}

// Names the nodes carry otherwise than the list's node name are kept apart: they follow their
// node when it is renamed back, erased (a node made again in its place carries the list's
// name) or made again with room for a set of its own; and they count in the list's bytes.
TEST(FieldSkipListNames, OtherNamesFollowTheirNodesOnly) {
  FieldSkipList list(kSignedMax, "headips", "NILips", 0, 15, "srcip");
  std::int32_t moves = 0;
  auto put = [&](std::uint32_t key, std::string name) {
    return list.insert(key, std::move(name), moves, [] { return 2; }, [](NodeSet&) {});
  };
  const std::size_t empty = list.bytes();
  const Skip_Node* plain = put(10, "srcip");
  EXPECT_EQ(list.bytes(), empty + Skip_Node::bytesFor(2, 0));
  const std::string longName(40, 'x');
  put(20, longName);
  EXPECT_EQ(list.name(*plain), "srcip");
  EXPECT_EQ(list.name(*list.find(20)), longName);
  EXPECT_GT(list.bytes(), empty + 2 * Skip_Node::bytesFor(2, 0) + longName.size());
  put(20, "srcip");  // renamed to the list's own name: nothing kept apart
  EXPECT_EQ(list.bytes(), empty + 2 * Skip_Node::bytesFor(2, 0));
  put(20, "other");
  ASSERT_TRUE(list.erase(20));
  EXPECT_EQ(list.bytes(), empty + Skip_Node::bytesFor(2, 0));
  put(20, "srcip");
  EXPECT_EQ(list.name(*list.find(20)), "srcip");
  put(30, "third");
  list.holdOwnSets(100, [](const Skip_Node& old, NodeSet& set) { set.set(old.key); });
  EXPECT_EQ(list.name(*list.find(30)), "third");
  EXPECT_EQ(list.name(*list.find(10)), "srcip");
  EXPECT_EQ(list.name(list.head()), "headips");
  EXPECT_EQ(list.name(list.end()), "NILips");
  EXPECT_TRUE(list.checkInvariants());
  for (std::uint32_t key : {10U, 20U, 30U}) {
    const RuleBits held = list.ownSet(*list.find(key)).value();
    EXPECT_EQ(held.lowest(), key);
    EXPECT_EQ(held.count(), 1U);
  }
}

TEST(FieldSkipListInsert, NewNodeGetsTheRuleSetFilledOnce) {
  FieldSkipList list = makeList(kSignedMax);
  int fills = 0;
  std::int32_t moves = 0;
  const Skip_Node* node = list.insert(
      7, "srcport", moves, [] { return 2; },
      [&](NodeSet& bits) {
        EXPECT_TRUE(bits.value().none());
        ++fills;
        bits.set(0);
        bits.set(484);
      });
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(fills, 1);
  EXPECT_EQ(list.name(*node), "srcport");
  EXPECT_TRUE(list.ownSet(*const_cast<Skip_Node*>(node)).test(0));
  EXPECT_TRUE(list.ownSet(*const_cast<Skip_Node*>(node)).test(484));
  std::int32_t searchMoves = 0;
  EXPECT_EQ(list.search(7, searchMoves), node);
}

// Only the search that opens an insertion is counted, not the walk that finds the
// predecessors.
TEST(FieldSkipListInsert, CountsTheMovesOfItsSearchOnly) {
  FieldSkipList list = makeList(kSignedMax);
  insertAt(list, 10, 1);
  insertAt(list, 20, 1);
  insertAt(list, 30, 1);
  std::int32_t moves = 0;
  insertAt(list, 40, 1, moves);
  // The search moves past 10, 20 and 30. If the walk for the predecessors were counted too, the
  // result would be 6.
  EXPECT_EQ(moves, 3);
}

TEST(FieldSkipListOrder, KeysCompareUnsigned) {
  FieldSkipList list = makeList(kSignedMax);
  // The keys lie on both sides of 2147483648 and arrive out of order. A signed comparison would
  // treat 2147483648 and above as negative and put them in front of 0.
  const std::vector<std::pair<std::uint32_t, int>> inserts = {
      {3232235777U, 2},  {100, 1}, {2147483648U, 3}, {kSignedMax, 1},
      {kUnsignedMax, 2}, {0, 1},   {4026531840U, 1}, {1006632960U, 2}};
  for (auto [key, level] : inserts) ASSERT_NE(insertAt(list, key, level), nullptr) << key;
  EXPECT_EQ(levelKeys(list, 0),
            (std::vector<std::uint32_t>{0, 100, 1006632960U, kSignedMax, 2147483648U, 3232235777U,
                                        4026531840U, kUnsignedMax}));
  EXPECT_TRUE(list.checkInvariants());
}

// Every 32-bit key gets its own node, the end sentinel's key and the head's key included,
// and the search returns that node, never a sentinel.
class FieldSkipListEndKeyAsData : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(FieldSkipListEndKeyAsData, BoundaryKeysAreIndexedLikeAnyOther) {
  // Each key is tried against both end keys, so it is once equal to the sentinel's key and
  // otherwise below or above it.
  for (std::uint32_t endKey : {kSignedMax, kUnsignedMax}) {
    FieldSkipList list = makeList(endKey);
    const std::uint32_t key = GetParam();
    insertAt(list, 5, 2);
    const Skip_Node* node = insertAt(list, key, 1);
    ASSERT_NE(node, nullptr) << "end key " << endKey;
    std::int32_t moves = 0;
    EXPECT_EQ(list.search(key, moves), node);
    EXPECT_NE(node, &list.end());
    EXPECT_NE(node, &list.head());
    EXPECT_EQ(list.size(), 2U);
    // The node 5 has level 2, so the head has data on levels 0 and 1 and the result is 2 + 1 = 3.
    // That holds for key 0 as well: it comes before 5 on level 0, and 5 is still first on level 1.
    EXPECT_EQ(list.listLevel(list.head().forward()), 3);
    EXPECT_TRUE(list.checkInvariants());
  }
}

INSTANTIATE_TEST_SUITE_P(Keys, FieldSkipListEndKeyAsData,
                         ::testing::Values(0U, kSignedMax, kSignedMax + 1, kUnsignedMax));

TEST(FieldSkipListOrder, EndKeyIsIndexedBeforeAGreaterKeyToo) {
  FieldSkipList list = makeList(kSignedMax);
  insertAt(list, 3355443200U, 2);  // 200.0.0.0
  std::int32_t moves = 0;
  // The only node has a greater key, so the walk stops in front of it. Neither that node nor the
  // sentinel with the equal key may be returned.
  EXPECT_EQ(list.search(kSignedMax, moves), nullptr);
  const Skip_Node* node = insertAt(list, kSignedMax, 3);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(list.search(kSignedMax, moves), node);
  EXPECT_EQ(levelKeys(list, 0), (std::vector<std::uint32_t>{kSignedMax, 3355443200U}));
  EXPECT_TRUE(list.checkInvariants());
}

// Counted moves over a known shape: level 1 holds 10 and 30, level 0 holds 10 20 30 40.
// locate() names the neighbours (0: none) and search() takes the one at or above when its
// key is equal, both by the same walk.
struct MovesCase {
  // In the two neighbour fields, 0 can stand for "none" because no node of this list has the key
  // 0.
  std::uint32_t key;
  std::uint32_t below;
  std::uint32_t atOrAbove;
  std::int32_t moves;
  friend void PrintTo(const MovesCase& c, std::ostream* os) { *os << "key " << c.key; }
};

class FieldSkipListMoves : public ::testing::TestWithParam<MovesCase> {};

TEST_P(FieldSkipListMoves, CountsOneForEachForwardMove) {
  const MovesCase& c = GetParam();
  FieldSkipList list = makeList(kSignedMax);
  insertAt(list, 10, 2);
  insertAt(list, 20, 1);
  insertAt(list, 30, 2);
  insertAt(list, 40, 1);
  // Turns a missing neighbour into 0, to match the notation of the cases.
  auto keyOf = [](const Skip_Node* n) { return n == nullptr ? 0U : n->key; };

  std::int32_t locateMoves = 0;
  const FieldSkipList::Place place = list.locate(c.key, locateMoves);
  EXPECT_EQ(keyOf(place.below), c.below);
  EXPECT_EQ(keyOf(place.atOrAbove), c.atOrAbove);
  EXPECT_EQ(locateMoves, c.moves);

  std::int32_t moves = 0;
  const Skip_Node* found = list.search(c.key, moves);
  // When a match is expected, search() must return the very node that locate() gave, not just one
  // with an equal key.
  EXPECT_EQ(found, c.atOrAbove == c.key ? place.atOrAbove : nullptr);
  EXPECT_EQ(moves, c.moves);
}

// For key 25 the walk goes to 10 on level 1, finds 30 too great, drops to level 0 and goes to 20:
// two moves. For 35 it passes 10 and 30 on level 1 and stops before 40, also two. For 45 it adds
// the step to 40, which makes three. An equal key is not moved onto, so 20 costs one move only.
INSTANTIATE_TEST_SUITE_P(Cases, FieldSkipListMoves,
                         ::testing::Values(MovesCase{0, 0, 10, 0}, MovesCase{5, 0, 10, 0},
                                           MovesCase{10, 0, 10, 0}, MovesCase{15, 10, 20, 1},
                                           MovesCase{20, 10, 20, 1}, MovesCase{25, 20, 30, 2},
                                           MovesCase{30, 20, 30, 2}, MovesCase{35, 30, 40, 2},
                                           MovesCase{40, 30, 40, 2}, MovesCase{45, 40, 0, 3},
                                           MovesCase{kUnsignedMax, 40, 0, 3}));

TEST(FieldSkipListCounter, SearchAddsToTheCallersCounter) {
  FieldSkipList list = makeList(kSignedMax);
  insertAt(list, 10, 1);
  insertAt(list, 20, 1);
  std::int32_t moves = 5;
  list.search(25, moves);
  // The counter is added to, never reset: 5 plus the moves past 10 and 20.
  EXPECT_EQ(moves, 7);
}

// checkInvariants() is the oracle of the random test below, so it must notice a broken
// list. Each case damages a small list by hand; the fixture puts every link back.
class FieldSkipListBroken : public ::testing::Test {
 protected:
  void SetUp() override {
    a_ = insertAt(list_, 10, 2);
    b_ = insertAt(list_, 20, 1);
    c_ = insertAt(list_, 30, 3);
    ASSERT_TRUE(list_.checkInvariants());
    for (Skip_Node* n : {head(), end(), a_, b_, c_}) {
      saved_.emplace_back(n, std::vector<Skip_Node*>(n->forward().begin(), n->forward().end()));
    }
  }
  void TearDown() override {
    for (auto& [node, links] : saved_) std::copy(links.begin(), links.end(), node->forward().begin());
    EXPECT_TRUE(list_.checkInvariants());
  }
  Skip_Node* head() { return const_cast<Skip_Node*>(&list_.head()); }
  Skip_Node* end() { return const_cast<Skip_Node*>(&list_.end()); }

  FieldSkipList list_ = makeList(kSignedMax);
  Skip_Node* a_ = nullptr;
  Skip_Node* b_ = nullptr;
  Skip_Node* c_ = nullptr;
  std::vector<std::pair<Skip_Node*, std::vector<Skip_Node*>>> saved_;
};

TEST_F(FieldSkipListBroken, EndSentinelWithASuccessor) {
  end()->link(4) = a_;
  EXPECT_FALSE(list_.checkInvariants());
}

TEST_F(FieldSkipListBroken, Level0OutOfOrder) {
  head()->link(0) = b_;  // head -> 20 -> 10 -> 30
  b_->link(0) = a_;
  a_->link(0) = c_;
  EXPECT_FALSE(list_.checkInvariants());
}

TEST_F(FieldSkipListBroken, NodeMissingFromLevel0) {
  a_->link(0) = c_;  // 20 unreachable on level 0
  EXPECT_FALSE(list_.checkInvariants());
}

TEST_F(FieldSkipListBroken, NodeMissingFromOneOfItsLevels) {
  a_->link(1) = end();  // 30 has level 3 but is no longer on level 1
  EXPECT_FALSE(list_.checkInvariants());
}

TEST_F(FieldSkipListBroken, UpperLevelThroughANodeOfLowerLevel) {
  head()->link(2) = b_;  // b has level 1
  EXPECT_FALSE(list_.checkInvariants());
}

TEST_F(FieldSkipListBroken, NullHeadLink) {
  head()->link(9) = nullptr;
  EXPECT_FALSE(list_.checkInvariants());
}

// The list against std::set on seeded random keys, the 32-bit edges among them, with
// levels that often reach the cap. After every insertion the invariants hold and the
// searches agree with the set; a search never moves past more nodes than lie before the
// key.
class FieldSkipListAgainstStdSet : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(FieldSkipListAgainstStdSet, RandomInsertionsAndSearches) {
  constexpr std::array<std::uint32_t, 10> kEdges = {0U,
                                                    1U,
                                                    kSignedMax - 1,
                                                    kSignedMax,
                                                    kSignedMax + 1,
                                                    kSignedMax + 2,
                                                    kUnsignedMax - 1,
                                                    kUnsignedMax,
                                                    65535U,
                                                    65536U};
  std::mt19937 gen(20240611U + GetParam());
  std::uniform_int_distribution<std::uint32_t> anyKey(0, kUnsignedMax);
  std::uniform_int_distribution<std::uint32_t> smallKey(0, 400);
  std::uniform_int_distribution<int> pick(0, 15);

  auto randomKey = [&]() -> std::uint32_t {
    const int kind = pick(gen);
    if (kind < 2) return kEdges[static_cast<std::size_t>(pick(gen)) % kEdges.size()];
    if (kind < 6) return smallKey(gen);  // repeats
    return anyKey(gen);
  };
  auto randomLevel = [&] {
    if (pick(gen) == 0) return 15;
    int level = 1;
    while (level < 15 && (gen() & 1U) != 0) ++level;
    return level;
  };

  FieldSkipList list = makeList(GetParam());
  std::set<std::uint32_t> oracle;

  auto checkSearch = [&](std::uint32_t key) {
    std::int32_t moves = 0;
    const Skip_Node* found = list.search(key, moves);
    const bool present = oracle.count(key) != 0;
    ASSERT_EQ(found != nullptr, present) << "key " << key;
    if (found != nullptr) {
      ASSERT_EQ(found->key, key);
      ASSERT_NE(found, &list.end());
    }
    const auto next = oracle.lower_bound(key);
    const auto below = std::distance(oracle.begin(), next);
    ASSERT_GE(moves, 0);
    ASSERT_LE(moves, below) << "key " << key;

    std::int32_t locateMoves = 0;
    const FieldSkipList::Place place = list.locate(key, locateMoves);
    ASSERT_EQ(locateMoves, moves) << "key " << key;
    ASSERT_EQ(place.atOrAbove == nullptr, next == oracle.end()) << "key " << key;
    if (place.atOrAbove != nullptr) {
      ASSERT_EQ(place.atOrAbove->key, *next);
    }
    ASSERT_EQ(place.below == nullptr, next == oracle.begin()) << "key " << key;
    if (place.below != nullptr) {
      ASSERT_EQ(place.below->key, *std::prev(next));
    }
  };

  for (int i = 0; i < 1500; ++i) {
    const std::uint32_t key = randomKey();
    std::int32_t moves = 0;
    const bool isNew = list.insert(key, "k", moves, randomLevel, [](NodeSet&) {}) != nullptr;
    ASSERT_EQ(isNew, oracle.insert(key).second) << "key " << key;
    ASSERT_TRUE(list.checkInvariants()) << "after inserting " << key;
    ASSERT_EQ(list.size(), oracle.size());

    for (std::uint32_t probe : {key, key - 1, key + 1, randomKey(), anyKey(gen)}) {
      ASSERT_NO_FATAL_FAILURE(checkSearch(probe));
    }
  }

  std::vector<std::uint32_t> expected(oracle.begin(), oracle.end());
  EXPECT_EQ(levelKeys(list, 0), expected);
  for (std::uint32_t key : kEdges) ASSERT_NO_FATAL_FAILURE(checkSearch(key));
  for (std::uint32_t key : oracle) ASSERT_NO_FATAL_FAILURE(checkSearch(key));
}

INSTANTIATE_TEST_SUITE_P(EndKeys, FieldSkipListAgainstStdSet,
                         ::testing::Values(kSignedMax, kUnsignedMax));

}  // namespace
