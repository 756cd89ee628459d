// The expected forward moves of random levels against searches of built lists, and the
// textbook bound above them.
#include "index/level_theory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "index/field_skip_list.h"
#include "index/skip_list.h"

namespace skipclass {
namespace {

// Over ten level seeds, the mean forward moves of a search for every gap of the list (keys
// 1..n + 1, each ending after the nodes below it) is the expectation of the model, and
// below Pugh's bound; a low cap (long top levels) included.
TEST(MoveExpectation, MatchesTheMeanMovesOfBuiltListsOverTenSeeds) {
  struct Case {
    std::size_t rules;
    double p;
    int cap;
  };
  for (const Case& c : {Case{500, 0.5, 15}, Case{2500, 0.5, 15}, Case{2000, 0.25, 15},
                        Case{2000, 1.0 / 16, 15}, Case{1000, 0.5, 4}, Case{1000, 0.75, 32}}) {
    SCOPED_TRACE(std::to_string(2 * c.rules) + " keys, p " + std::to_string(c.p) + ", cap " +
                 std::to_string(c.cap));
    const LevelScheme levels{c.p, c.cap, LevelKind::Random, 0};
    const std::uint64_t n = 2 * c.rules;
    double moves = 0.0;
    double searches = 0.0;
    const RuleList none;
    for (std::uint32_t seed = 1; seed <= 10; ++seed) {
      // The index's own draws (Skip_List::randomLevel) for lists of the keys 1..n.
      CrtRandom draws(seed);
      Skip_List drawer(none, draws, 1, SetFill::AfterInsertion, SetForm::Dense, levels);
      for (int list = 0; list < 3; ++list) {
        FieldSkipList l(4294967295U, "h", "e", 0, c.cap);
        for (std::uint32_t key = 1; key <= n; ++key) {
          std::int32_t m = 0;
          l.insert(key, "", m, [&] { return drawer.randomLevel(); }, [](NodeSet&) {});
        }
        for (std::uint32_t key = 1; key <= n + 1; ++key) {
          std::int32_t m = 0;
          l.locate(key, m);
          moves += m;
          searches += 1;
        }
      }
    }
    const MoveExpectation expected(n, levels);
    const double measured = moves / searches;
    EXPECT_NEAR(measured, expected.uniform(), 0.03 * expected.uniform());
    if (c.cap == 15) {
      EXPECT_LT(expected.uniform(), pughForwardBound(n, c.p));
    }
  }
}

// The first terms by hand at p = 1/2 (cap 2: levels 1 and 2 with one half each): the
// predecessor is always visited; the node before it when its level is at least the
// predecessor's, 1/2 + 1/2 * 1/2 = 3/4; the next when at least both, 1/2 * 1/4 + 1/2 = 5/8.
TEST(MoveExpectation, TheFirstTermsByHand) {
  const MoveExpectation e(3, LevelScheme{0.5, 2, LevelKind::Random, 0});
  EXPECT_DOUBLE_EQ(e.at(0), 0.0);
  EXPECT_DOUBLE_EQ(e.at(1), 1.0);
  EXPECT_DOUBLE_EQ(e.at(2), 1.75);
  EXPECT_DOUBLE_EQ(e.at(3), 2.375);
  EXPECT_DOUBLE_EQ(e.uniform(), (0.0 + 1.0 + 1.75 + 2.375) / 4);
  // Pugh's bound at n = 1024, p = 1/2: L = 10, 9 * 1 + 2 = 11.
  EXPECT_DOUBLE_EQ(pughForwardBound(1024, 0.5), 11.0);
  EXPECT_DOUBLE_EQ(pughForwardBound(0, 0.5), 0.0);
}

}  // namespace
}  // namespace skipclass
