/*
 * Checks that one inserted key is found and the stream holds exactly two lines.
 */
#include <gtest/gtest.h>
#include <sstream>
#include "index/skip_list.h"
TEST(Smoke, Builds) {
  RuleList s, d; CrtRandom r; std::ostringstream out;
  Skip_List l(s, d, r, out);
  l.insertSrcIp(5, "srcip");
  EXPECT_NE(l.searchSrcIp(5), nullptr);
  EXPECT_EQ(out.str(), "v2\nsize of one node1: 16\n");
}
