#include "index/trained_levels.h"

#include <algorithm>
#include <cassert>
#include <limits>

namespace skipclass {

std::vector<std::uint8_t> weightBalancedLevels(std::span<const std::uint64_t> hits,
                                               std::uint32_t k) {
  assert(k >= 2);
  const std::uint64_t n = hits.size();
  std::vector<std::uint8_t> levels(hits.size(), 1);
  if (n == 0) return levels;
  // W = 2nH must fit in 64 bits: a trace beyond that (some 2^61 / n searches) is counted at
  // a coarser grain, every count halved alike until it fits.
  const std::uint64_t most = std::numeric_limits<std::uint64_t>::max() / 4 / n;
  int shift = 0;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < hits.size(); ++i) {
    if ((hits[i] >> shift) > most - total) {  // past the bound: start again, coarser
      ++shift;
      total = 0;
      i = static_cast<std::size_t>(-1);
      continue;
    }
    total += hits[i] >> shift;
  }
  const std::uint64_t even = std::max<std::uint64_t>(total, 1);
  const std::uint64_t unit = total + even;  // W / n
  const std::uint64_t whole = n * unit;     // W
  std::uint64_t before = 0;                 // C_{i-1}
  for (std::size_t i = 0; i < hits.size(); ++i) {
    const std::uint64_t after = before + (hits[i] >> shift) * n + even;
    // The largest power k^l (l >= 1) of which a multiple of u * k^l lies in (before, after].
    std::uint64_t step = unit;
    int level = 1;
    while (step <= whole / k) {
      step *= k;
      if (after / step == before / step) break;  // and so for every larger power
      ++level;
    }
    levels[i] = static_cast<std::uint8_t>(level);
    before = after;
  }
  return levels;
}

TrainedLevels::TrainedLevels(const RuleList& rules, std::span<const PacketKeys> training,
                             std::size_t fields, std::uint32_t k)
    : packets_(training.size()), k_(k) {
  for (Field f : fieldsOf(fields)) {
    List& list = lists_[fieldPos(f)];
    list.keys = endPoints(rules, f);
    list.keys.shrink_to_fit();  // endPoints keeps room for every end point, repeats included
    list.hits.assign(list.keys.size(), 0);
    for (const PacketKeys& packet : training) {
      // The search stops on the last key below the value; none below it, on the head.
      const auto above =
          std::lower_bound(list.keys.begin(), list.keys.end(), packet[fieldPos(f)]);
      if (above != list.keys.begin()) ++list.hits[static_cast<std::size_t>(above - list.keys.begin() - 1)];
    }
    list.levels = weightBalancedLevels(list.hits, k);
  }
}

std::uint64_t TrainedLevels::bytesFor(std::uint64_t keys, std::size_t fields) {
  // A key's place, count and level; three arrays a field and the object, each a heap block of
  // its own (the allocator's bookkeeping and its rounding up to 16 bytes beside each), the
  // object in the block of its shared owner.
  constexpr std::uint64_t kBlock = 32;
  return keys * (sizeof(std::uint32_t) + sizeof(std::uint64_t) + sizeof(std::uint8_t)) +
         3 * fields * kBlock + sizeof(TrainedLevels) + 2 * kBlock;
}

std::ptrdiff_t TrainedLevels::placeOf(Field f, std::uint32_t key) const {
  const std::vector<std::uint32_t>& keys = lists_[fieldPos(f)].keys;
  const auto at = std::lower_bound(keys.begin(), keys.end(), key);
  return at != keys.end() && *at == key ? at - keys.begin() : -1;
}

int TrainedLevels::levelOf(Field f, std::uint32_t key) const {
  const std::ptrdiff_t at = placeOf(f, key);
  return at < 0 ? 0 : lists_[fieldPos(f)].levels[static_cast<std::size_t>(at)];
}

std::uint64_t TrainedLevels::hitsOf(Field f, std::uint32_t key) const {
  const std::ptrdiff_t at = placeOf(f, key);
  return at < 0 ? 0 : lists_[fieldPos(f)].hits[static_cast<std::size_t>(at)];
}

}  // namespace skipclass
