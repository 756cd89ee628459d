// The counting's sanity check at scale: lists of 10^3 to 10^6 keys with the index's own
// level draws, ten level seeds each, every gap of the list searched once; the mean forward
// moves a search beside MoveExpectation's and Pugh's bound, and the ratio measured /
// expected. Usage: skipclass-moves-check [P ...] (default 1/2 1/4 1/16, as decimals).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "index/field_skip_list.h"
#include "index/level_theory.h"
#include "index/skip_list.h"

int main(int argc, char** argv) {
  using namespace skipclass;
  std::vector<double> ps;
  for (int i = 1; i < argc; ++i) ps.push_back(std::strtod(argv[i], nullptr));
  if (ps.empty()) ps = {0.5, 0.25, 1.0 / 16};
  std::printf("%-10s %-8s %-6s %-12s %-12s %-10s %-8s\n", "keys", "p", "cap", "measured",
              "expected", "bound", "ratio");
  const RuleList none;
  for (double p : ps) {
    for (std::uint64_t n : {1000ULL, 10000ULL, 100000ULL, 1000000ULL}) {
      const LevelScheme levels{p, std::clamp(levelsFor(n, p), 15, 32), LevelKind::Random, 0};
      double moves = 0.0, searches = 0.0;
      for (std::uint32_t seed = 1; seed <= 10; ++seed) {
        CrtRandom draws(seed);
        Skip_List drawer(none, draws, 1, SetFill::AfterInsertion, SetForm::Dense, levels);
        FieldSkipList list(4294967295U, "h", "e", 0, levels.maxLevel);
        for (std::uint64_t key = 1; key <= n; ++key) {
          std::int32_t m = 0;
          list.insert(static_cast<std::uint32_t>(key), "", m, [&] { return drawer.randomLevel(); },
                      [](NodeSet&) {});
        }
        for (std::uint64_t key = 1; key <= n + 1; ++key) {
          std::int32_t m = 0;
          list.locate(static_cast<std::uint32_t>(key), m);
          moves += m;
          searches += 1;
        }
      }
      const double expected = MoveExpectation(n, levels).uniform();
      const double measured = moves / searches;
      std::printf("%-10llu %-8.4f %-6d %-12.4f %-12.4f %-10.4f %-8.4f\n",
                  static_cast<unsigned long long>(n), p, levels.maxLevel, measured, expected,
                  pughForwardBound(n, p), measured / expected);
    }
  }
  return 0;
}
