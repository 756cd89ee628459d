#include "classify/report_writer.h"

using namespace skipclass;

#include <gtest/gtest.h>

#include <string>

namespace {

struct HeaderCase {
  std::string_view header;
  std::size_t bytes;
  std::string_view afterStars;  // what follows the 25 leading asterisks
};

TEST(ReportHeaders, AreTheirWindows1256BytesExactly) {
  const HeaderCase cases[] = {{kMemoryAccessHeader, 79, " \xe3"},
                              {kBuildTimeHeader, 81, " \xe3"},
                              {kSearchTimeHeader, 67, "\xe3"}};
  for (const HeaderCase& c : cases) {
    EXPECT_EQ(c.header.size(), c.bytes);
    EXPECT_EQ(c.header.substr(0, 26), "\n" + std::string(25, '*'));
    EXPECT_EQ(c.header.substr(26, c.afterStars.size()), c.afterStars);
    EXPECT_EQ(c.header.substr(c.header.size() - 24), std::string(23, '*') + " ");
  }
}

}  // namespace
