#include "rules/priority.h"

#include <algorithm>
#include <cstdint>

namespace skipclass {

void sortRules(RuleList& rules) {
  // Summed in 64 bits so that no prefix length can overflow the key.
  auto key = [](const Rule& r) {
    return std::int64_t{r.srcPrefixLen} + std::int64_t{r.dstPrefixLen};
  };
  std::stable_sort(rules.begin(), rules.end(),
                   [&](const Rule& a, const Rule& b) { return key(a) > key(b); });
}

}  // namespace skipclass
