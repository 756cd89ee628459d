#include "rules/priority.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <utility>
#include <vector>

namespace skipclass {

void sortRules(RuleList& srcRules, RuleList& dstRules) {
  assert(srcRules.size() == dstRules.size());
  const std::size_t n = std::min(srcRules.size(), dstRules.size());
  // Summed in 64 bits so that no prefixLen, even outside 0..32, can overflow the key.
  auto key = [&](std::size_t j) {
    return std::int64_t{srcRules[j].prefixLen} + std::int64_t{dstRules[j].prefixLen};
  };
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return key(a) > key(b); });

  RuleList sortedSrc;
  RuleList sortedDst;
  sortedSrc.reserve(srcRules.size());
  sortedDst.reserve(dstRules.size());
  for (std::size_t j : order) {
    sortedSrc.push_back(std::move(srcRules[j]));
    sortedDst.push_back(std::move(dstRules[j]));
  }
  // Entries without a partner (lists of unequal length) stay behind the sorted ones.
  for (std::size_t j = n; j < srcRules.size(); ++j) sortedSrc.push_back(std::move(srcRules[j]));
  for (std::size_t j = n; j < dstRules.size(); ++j) sortedDst.push_back(std::move(dstRules[j]));
  srcRules = std::move(sortedSrc);
  dstRules = std::move(sortedDst);
}

}  // namespace skipclass
