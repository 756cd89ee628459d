#include "index/batch_search.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "index/rule_bits.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace skipclass {

namespace {

using Image = BatchSearch::Image;

// Searches that advance together: one field of this many packets. Eight keep the loads of
// a step's searches overlapping while each search's state stays in registers; more lanes
// made each step dearer than the overlap they added, fewer left the loads waiting.
constexpr std::size_t kLanes = 8;

constexpr std::uint32_t kEndKey = 0xFFFFFFFFU;

// at if `passed` is 0, else next; always a conditional move, never a branch (a branch on
// the outcome of a step is mispredicted about once per search).
inline std::uint32_t moveIf(std::uint32_t passed, std::uint32_t next, std::uint32_t at) {
#if defined(__x86_64__)
  asm("test %[passed], %[passed]\n\tcmovnz %[next], %[at]"
      : [at] "+r"(at)
      : [passed] "r"(passed), [next] "r"(next)
      : "cc");
  return at;
#else
  return passed != 0 ? next : at;
#endif
}

// The portable level test. below() sets bit l when level l is in `mask` and the successor
// key on level l (keys[l]) is below `key`; `keys` has 16 readable entries, those beyond
// the node's levels masked off. The bits set are always bits 0 to c - 1; count() gives c.
struct PortableTest {
  static std::uint32_t below(const std::uint32_t* keys, std::uint32_t key, std::uint32_t mask) {
    std::uint32_t bits = 0;
#if defined(__SSE2__)
    // Unsigned order through the signed compare: both sides with the top bit flipped.
    const __m128i flip = _mm_set1_epi32(std::numeric_limits<std::int32_t>::min());
    const __m128i k = _mm_xor_si128(_mm_set1_epi32(static_cast<std::int32_t>(key)), flip);
    for (int q = 0; q < 4; ++q) {
      const __m128i v =
          _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(keys + 4 * q)), flip);
      const int lanes = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(k, v)));
      bits |= static_cast<std::uint32_t>(lanes) << (4 * q);
    }
#else
    for (int l = 0; l < 16; ++l) bits |= static_cast<std::uint32_t>(keys[l] < key) << l;
#endif
    return bits & mask;
  }
  static std::uint32_t count(std::uint32_t bits) {
    return static_cast<std::uint32_t>(std::countr_zero(bits + 1));
  }
};

// Walks the kLanes searches of one field until every one has ended. Lane g stands on the
// node at place x[g]; a step tests the node's levels, moves to the successor on the
// highest passing level (level c - 1 when levels 0..c-1 pass) and counts the move, or
// ends the search when no level passes. An ended lane reads the same node again and
// stays. Returns the moves; with PerLane, also adds each lane's to moves[g].
template <class Test, bool PerLane>
[[gnu::always_inline]] inline std::uint64_t walk(const std::uint32_t* e, std::uint32_t* x,
                                                 const std::uint32_t* key, std::uint32_t* moves) {
  std::uint64_t total = 0;
  for (;;) {
    std::uint32_t any = 0;
#pragma GCC unroll 8
    for (std::size_t g = 0; g < kLanes; ++g) {
      const std::uint32_t at = x[g];
      const std::uint32_t passed = Test::below(e + at, key[g], e[at - 1]);
      // For c = 0 this reads the node's set number, which is not taken.
      const std::uint32_t next = e[at - 2 - Test::count(passed)];
      x[g] = moveIf(passed, next, at);
      if constexpr (PerLane) moves[g] += passed & 1U;
      total += passed & 1U;
      any |= passed;
    }
    if (any == 0) return total;
  }
}

// Classifies the packets kLanes at a time: for each field the searches of the kLanes
// packets walk together, and the first line of each set they found is fetched while the
// other fields walk; then each packet's ten sets (two per field) are ANDed. A last,
// partial group gives its spare lanes the key 0, which ends at the head without a move.
template <class Test, bool PerLane>
[[gnu::always_inline]] inline std::uint64_t classifyWith(const Image& im,
                                                         std::span<const PacketKeys> packets,
                                                         MatchMode mode,
                                                         std::span<std::uint32_t> answers,
                                                         std::span<PacketMoves> moves) {
  const std::uint32_t* const e = im.entries.data();
  const std::uint64_t* const sets = im.sets.data();
  const std::size_t words = im.words;
  // Range matching takes the node below the key too; exact matching takes set 0 instead.
  const std::uint32_t keepBelow = mode == MatchMode::Range ? ~0U : 0U;
  const std::size_t n = packets.size();
  std::uint64_t total = 0;
  for (std::size_t base = 0; base < n; base += kLanes) {
    const std::size_t count = std::min(kLanes, n - base);
    std::array<std::array<std::uint32_t, kLanes>, kFieldCount> lowSet;
    std::array<std::array<std::uint32_t, kLanes>, kFieldCount> highSet;
    for (std::size_t f = 0; f < kFieldCount; ++f) {
      std::uint32_t x[kLanes], key[kLanes], moved[kLanes];
      for (std::size_t g = 0; g < kLanes; ++g) {
        key[g] = g < count ? packets[base + g][f] : 0U;
        x[g] = im.head[f];
        moved[g] = 0;
      }
      total += walk<Test, PerLane>(e, x, key, moved);
      for (std::size_t g = 0; g < kLanes; ++g) {
        // x[g] is the last node below the key (or the head); the candidate follows it. Its
        // key equal to the searched one takes its set alone (the end sentinel's set is
        // empty, so a key of 4294967295 above every node takes none); otherwise range
        // matching takes both neighbours' sets (the head's is empty too).
        const std::uint32_t candidate = e[x[g] - 3];
        const std::uint32_t equal = 0U - static_cast<std::uint32_t>(e[x[g]] == key[g]);
        const std::uint32_t candidateSet = e[candidate - 2];
        const std::uint32_t belowSet = e[x[g] - 2] & keepBelow;
        const std::uint32_t low = (candidateSet & equal) | (belowSet & ~equal);
        const std::uint32_t high = candidateSet & (equal | keepBelow);
        lowSet[f][g] = low;
        highSet[f][g] = high;
#if defined(__x86_64__)
        _mm_prefetch(reinterpret_cast<const char*>(sets + std::size_t{low} * words), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(sets + std::size_t{high} * words), _MM_HINT_T0);
#endif
      }
      if constexpr (PerLane) {
        for (std::size_t g = 0; g < count; ++g) moves[base + g][f] = moved[g];
      }
    }
    for (std::size_t g = 0; g < count; ++g) {
      std::array<const std::uint64_t*, 2 * kFieldCount> hit;
      for (std::size_t f = 0; f < kFieldCount; ++f) {
        hit[2 * f] = sets + std::size_t{lowSet[f][g]} * words;
        hit[2 * f + 1] = sets + std::size_t{highSet[f][g]} * words;
      }
      const std::size_t rule = firstCommonRule(hit, words);
      answers[base + g] = rule == RuleBits::npos ? kNoMatch : static_cast<std::uint32_t>(rule);
    }
  }
  return total;
}

template <class Test>
[[gnu::always_inline]] inline std::uint64_t classifyAny(const Image& im,
                                                        std::span<const PacketKeys> packets,
                                                        MatchMode mode,
                                                        std::span<std::uint32_t> answers,
                                                        std::span<PacketMoves> moves) {
  return moves.empty() ? classifyWith<Test, false>(im, packets, mode, answers, moves)
                       : classifyWith<Test, true>(im, packets, mode, answers, moves);
}

std::uint64_t classifyPortable(const Image& im, std::span<const PacketKeys> packets, MatchMode mode,
                               std::span<std::uint32_t> answers, std::span<PacketMoves> moves) {
  return classifyAny<PortableTest>(im, packets, mode, answers, moves);
}

#if defined(__x86_64__)
// The AVX-512 kernel is compiled for those instructions alone; it runs only where the
// processor has them.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,avx512vl,popcnt"))), \
                             apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vl,popcnt")
#endif

// The level test in one masked unsigned compare of 16 keys.
struct Avx512Test {
  static std::uint32_t below(const std::uint32_t* keys, std::uint32_t key, std::uint32_t mask) {
    return _mm512_mask_cmplt_epu32_mask(static_cast<__mmask16>(mask), _mm512_loadu_si512(keys),
                                        _mm512_set1_epi32(static_cast<std::int32_t>(key)));
  }
  static std::uint32_t count(std::uint32_t bits) {
    return static_cast<std::uint32_t>(__builtin_popcount(bits));
  }
};

std::uint64_t classifyAvx512(const Image& im, std::span<const PacketKeys> packets, MatchMode mode,
                             std::span<std::uint32_t> answers, std::span<PacketMoves> moves) {
  return classifyAny<Avx512Test>(im, packets, mode, answers, moves);
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

}  // namespace

bool BatchSearch::supported(BatchKernel kernel) {
  if (kernel == BatchKernel::Portable) return true;
#if defined(__x86_64__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("popcnt");
#else
  return false;
#endif
}

BatchSearch::BatchSearch(const Skip_List& index)
    : BatchSearch(index,
                  supported(BatchKernel::Avx512) ? BatchKernel::Avx512 : BatchKernel::Portable) {}

BatchSearch::BatchSearch(const Skip_List& index, BatchKernel kernel) : kernel_(kernel) {
  if (!supported(kernel)) throw std::invalid_argument("this processor cannot run AVX-512 code");
#if defined(__x86_64__)
  run_ = kernel == BatchKernel::Avx512 ? classifyAvx512 : classifyPortable;
#else
  run_ = classifyPortable;
#endif

  Image& im = image_;
  im.words = index.words();
  std::size_t nodes = 0;
  for (Field f : kFields) nodes += index.list(f).size();
  im.sets.assign((nodes + 1) * im.words, 0);  // set 0 stays empty

  std::vector<std::uint32_t>& e = im.entries;
  std::unordered_map<const Skip_Node*, std::size_t> place;
  place.reserve(nodes + 2 * kFieldCount);
  std::size_t setNumber = 1;
  for (Field f : kFields) {
    const FieldSkipList& list = index.list(f);
    const Skip_Node* const head = &list.head();
    const Skip_Node* const end = &list.end();
    // Places first, in key order, so that links (which point forward) can be resolved.
    std::size_t at = e.size();
    for (const Skip_Node* x = head; x != end; x = x->links[0]) {
      const auto levels = static_cast<std::size_t>(x->level);
      place[x] = at + levels + 2;
      at += 2 * levels + 2;
    }
    place[end] = at + 2;
    at += 2;
    if (at + kPadding > std::numeric_limits<std::uint32_t>::max()) {
      throw std::length_error("index too large for a packed image of 32-bit places");
    }
    e.resize(at, 0);  // the end sentinel's set number and mask stay 0
    for (const Skip_Node* x = head; x != end; x = x->links[0]) {
      const std::size_t p = place[x];
      for (int l = 0; l < x->level; ++l) {
        const Skip_Node* next = x->links[static_cast<std::size_t>(l)];
        e[p - 3 - static_cast<std::size_t>(l)] = static_cast<std::uint32_t>(place.at(next));
        e[p + static_cast<std::size_t>(l)] = next == end ? kEndKey : next->key;
      }
      const int tested = x == head ? list.startLevel() : x->level;
      e[p - 1] = (std::uint32_t{1} << tested) - 1U;
      if (x == head) continue;  // the head's set number stays 0
      e[p - 2] = static_cast<std::uint32_t>(setNumber);
      const std::span<const std::uint64_t> words = x->ruleSet.words();
      std::copy(words.begin(), words.end(),
                im.sets.begin() + static_cast<std::ptrdiff_t>(setNumber * im.words));
      ++setNumber;
    }
    im.head[fieldPos(f)] = static_cast<std::uint32_t>(place[head]);
  }
  e.resize(e.size() + kPadding, 0);
}

std::size_t BatchSearch::bytes() const {
  return image_.entries.size() * sizeof(std::uint32_t) + image_.sets.size() * sizeof(std::uint64_t);
}

std::uint64_t BatchSearch::classify(std::span<const PacketKeys> packets, MatchMode mode,
                                    std::span<std::uint32_t> answers,
                                    std::span<PacketMoves> moves) const {
  if (answers.size() != packets.size() || (!moves.empty() && moves.size() != packets.size())) {
    throw std::invalid_argument("BatchSearch::classify: " + std::to_string(packets.size()) +
                                " packets, " + std::to_string(answers.size()) + " answers and " +
                                std::to_string(moves.size()) + " move records");
  }
  return run_(image_, packets, mode, answers, moves);
}

}  // namespace skipclass
