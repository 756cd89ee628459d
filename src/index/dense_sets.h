// DenseSets: the rule sets each as wide as the rules, positions / 64 words, one set after
// another (set s at s * words()). Its size is sets x rules / 8 bytes whatever the sets hold;
// in return a set's words lie whole in memory, so the walk and the kernels read them by
// address, and a change writes one word.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include "index/rule_sets.h"

namespace skipclass {

class DenseSets final : public RuleSets {
 public:
  explicit DenseSets(std::size_t positions);

  // The words of set s (words() of them), starting a cache line for set 0.
  const std::uint64_t* setWords(std::uint32_t s) const { return dense_.data() + s * words(); }

  using RuleSets::firstCommon;
  // The lowest position common to the sets `ids`, for a count known when compiling, which the
  // engines' loops unroll. Inline: they call it once a packet.
  template <std::size_t N>
  std::size_t firstCommon(const std::array<std::uint32_t, N>& ids) const {
    static_assert(N >= 1 && N <= kMaxSets);
    AndReads none;
    return firstCommonOf<false, N>(ids.data(), N, none);
  }
  // fieldsCommon for F fields known when compiling, with the wide sets `wide` (wideSets<F>()):
  // nothing when a pair holds set 0.
  template <std::size_t F>
  std::size_t firstCommonWide(const std::array<std::uint32_t, 2 * F>& ids,
                              const std::array<std::uint32_t, F>& wide) const {
    static_assert(F >= 1 && F <= kFieldCount);
    AndReads none;
    return wideCommonOf<false, F>(ids.data(), wide.data(), F, none);
  }
  // Asks the processor for the first line the AND will read of set `s`.
  void prefetch(std::uint32_t s) const { __builtin_prefetch(setWords(s), 0, 3); }
  // The wide sets' words again, eight at a time field after field: words 8c to 8c + 7 of
  // field f's wide set at wideChunks() + (c * kFieldCount + f) * 8 (a cache line each), so that
  // a kernel reads every field's wide words of one step from one pointer. Empty while the store
  // keeps no wide sets.
  const std::uint64_t* wideChunks() const { return wideChunks_.data(); }
  static constexpr std::size_t kChunkWords = 8;

  void reserve(std::size_t sets) override;
  void seal() override;
  std::uint32_t add(std::span<const std::uint64_t> words, std::uint32_t like,
                    std::span<const std::uint32_t> changed) override;
  std::uint32_t add(std::span<const std::uint64_t> words) override;
  RuleBits bits(std::uint32_t s) const override;
  bool test(std::uint32_t s, std::size_t j) const override;
  // The sets' words and the released numbers' list.
  std::size_t bytes() const override;
  std::uint32_t addCommon(std::uint32_t a, std::uint32_t b, std::uint64_t& written) override;
  std::uint32_t change(std::uint32_t s, std::size_t j, bool on) override;
  void wideSetsChanged() override;
  std::uint64_t changeAll(std::span<const std::uint32_t> ids, std::size_t j, bool on) override;
  // Set 0 all zero, and every set's positions beyond positions() clear.
  bool checkInvariants() const override;

  static std::uint64_t setsBytes(std::size_t positions, std::uint64_t sets) {
    return (sets + 1) * ((positions + 63) / 64) * 8;
  }

 private:
  std::size_t common(std::span<const std::uint32_t> ids, AndReads* reads) const override;
  std::size_t commonWide(std::span<const std::uint32_t> pairs, AndReads* reads) const override;
  void appendSet() override;
  void copySet(std::uint32_t from, std::uint32_t to) override;
  void dropSetsFrom(std::size_t count) override;
  // N is the count of sets when known at compile time, else 0 and n tells it; with Count, the
  // words read are added to reads.
  template <bool Count, std::size_t N>
  std::size_t firstCommonOf(const std::uint32_t* ids, std::size_t n, AndReads& reads) const;

  // The same over F fields (0: `fields` tells them), each field's pair ORed with its wide set.
  template <bool Count, std::size_t F>
  std::size_t wideCommonOf(const std::uint32_t* ids, const std::uint32_t* wide, std::size_t fields,
                           AndReads& reads) const;

 public:
  // The AND of F fields (0: `fields` tells them) whose pairs' words lie at pairs[2f] and
  // pairs[2f + 1] (`words` words each), each field's pair ORed with its wide set, the wide
  // sets read from `chunks` (wideChunks()); the caller has found every field's value.
  template <bool Count, std::size_t F>
  static std::size_t pairsCommonWide(const std::uint64_t* const* pairs, const std::uint64_t* chunks,
                                     std::size_t words, std::size_t fields, AndReads& reads);

 private:

  std::vector<std::uint64_t, LineAligned<std::uint64_t>> dense_;
  std::vector<std::uint64_t, LineAligned<std::uint64_t>> wideChunks_;
};

template <bool Count, std::size_t F>
inline std::size_t DenseSets::pairsCommonWide(const std::uint64_t* const* pairs,
                                              const std::uint64_t* chunks, std::size_t words,
                                              std::size_t count, AndReads& reads) {
  const std::size_t m = F != 0 ? F : count;
  for (std::size_t w = 0; w < words; ++w) {
    // Word w of every field's wide set, a line apart: one pointer for all of them.
    const std::uint64_t* const wide =
        chunks + w / kChunkWords * kFieldCount * kChunkWords + w % kChunkWords;
    std::uint64_t common = ~std::uint64_t{0};
    for (std::size_t f = 0; f < m; ++f) {
      common &= (pairs[2 * f][w] & pairs[2 * f + 1][w]) | wide[f * kChunkWords];
    }
    if constexpr (Count) reads.words += 3 * m;
    if (common != 0) return w * 64 + static_cast<std::size_t>(std::countr_zero(common));
  }
  return RuleBits::npos;
}

template <bool Count, std::size_t F>
inline std::size_t DenseSets::wideCommonOf(const std::uint32_t* ids, const std::uint32_t*,
                                           std::size_t count, AndReads& reads) const {
  const std::size_t m = F != 0 ? F : count;
  for (std::size_t i = 0; i < 2 * m; ++i) {
    if (ids[i] == 0) return RuleBits::npos;  // a field that placed no value
  }
  std::array<const std::uint64_t*, kMaxSets> at;
  for (std::size_t i = 0; i < 2 * m; ++i) at[i] = setWords(ids[i]);
  return pairsCommonWide<Count, F>(at.data(), wideChunks(), words(), m, reads);
}

template <bool Count, std::size_t N>
inline std::size_t DenseSets::firstCommonOf(const std::uint32_t* ids, std::size_t count,
                                            AndReads& reads) const {
  const std::size_t n = N != 0 ? N : count;
  const std::size_t words = this->words();
  std::array<const std::uint64_t*, kMaxSets> at;
  for (std::size_t i = 0; i < n; ++i) at[i] = setWords(ids[i]);
  for (std::size_t w = 0; w < words; ++w) {
    std::uint64_t common = ~std::uint64_t{0};
    for (std::size_t i = 0; i < n; ++i) common &= at[i][w];
    if constexpr (Count) reads.words += n;
    if (common != 0) return w * 64 + static_cast<std::size_t>(std::countr_zero(common));
  }
  return RuleBits::npos;
}

}  // namespace skipclass
