#include "engine/batch_search.h"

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

// Lanes that walk side by side, and the packets each lane takes per block. A lane walks
// the five searches of its packets one after the other, so a block's lanes all stay busy
// until each has walked its own packets; only the last few steps of a block wait.
constexpr std::size_t kLanes = 8;
constexpr std::size_t kLanePackets = 32;
constexpr std::size_t kLaneSearches = kLanePackets * kFieldCount;

constexpr std::uint32_t kEndKey = 0xFFFFFFFFU;

// next if `passed` is non-zero, else alt; always a conditional move, never a branch (a
// branch on the outcome of a step is mispredicted about once per search).
inline std::uint32_t moveIf(std::uint32_t passed, std::uint32_t next, std::uint32_t alt) {
#if defined(__x86_64__)
  asm("test %[passed], %[passed]\n\tcmovnz %[next], %[alt]"
      : [alt] "+r"(alt)
      : [passed] "r"(passed), [next] "r"(next)
      : "cc");
  return alt;
#else
  return passed != 0 ? next : alt;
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

// One lane's searches in a block: search j is field j % 5 of the lane's packet j / 5. The
// slot after the last search is the lane's rest: its key is 1 and it starts on the spin
// node, so a lane that has walked all its searches moves on the spin node and stays there.
struct LaneWork {
  std::uint32_t key[kLaneSearches + 1];
  std::uint32_t last[kLaneSearches + 1];   // the node each search ended on
  std::uint32_t ended[kLaneSearches + 1];  // the step on which each search ended
};

// Walks the block's searches, all lanes in step. Lane g stands on x[g] in its search
// idx[g]. A step tests the node's levels and moves to the successor on the highest
// passing level (level c - 1 when levels 0..c-1 pass); when no level passes, the search
// has ended on the node: the lane takes its next search at once and the next step starts
// it from its list's head. Every step writes the node and the step number into the
// search's slots, so a search's slots hold those of the step that ended it. Runs until
// every lane rests; returns the number of steps.
template <class Test>
[[gnu::always_inline]] inline std::uint32_t walkBlock(const std::uint32_t* e,
                                                      const std::uint32_t* heads, LaneWork* lanes,
                                                      std::uint32_t rest) {
  std::uint32_t x[kLanes], idx[kLanes];
  for (std::size_t g = 0; g < kLanes; ++g) {
    x[g] = heads[0];
    idx[g] = 0;
  }
  std::uint32_t t = 0;
  for (;;) {
    // No lane can reach its rest in fewer steps than it has searches left.
    std::uint32_t left = 0;
    for (std::size_t g = 0; g < kLanes; ++g) left = std::max(left, rest - idx[g]);
    if (left == 0) return t;
    for (const std::uint32_t stop = t + left; t != stop; ++t) {
#pragma GCC unroll 8
      for (std::size_t g = 0; g < kLanes; ++g) {
        LaneWork& w = lanes[g];
        const std::uint32_t at = x[g];
        const std::uint32_t i = idx[g];
        const std::uint32_t passed = Test::below(e + at, w.key[i], e[at - 1]);
        // For c = 0 this reads the node's set number, which is not taken.
        const std::uint32_t next = e[at - 2 - Test::count(passed)];
        w.last[i] = at;
        w.ended[i] = t;
        const std::uint32_t j = i + static_cast<std::uint32_t>(passed == 0);
        idx[g] = j;
        x[g] = moveIf(passed, next, heads[j]);
      }
    }
  }
}

// Classifies the packets in blocks of kLanes * kLanePackets: lane g walks the searches of
// the block's packets g * per to (g + 1) * per - 1 (per = kLanePackets, fewer in a last,
// short block; a lane short of packets walks the key 0, which ends at the head without a
// move). Then each search's two sets are found from the node it ended on, and each
// packet's ten sets (two per field) are ANDed, the sets of a packet a few ahead fetched
// meanwhile.
template <class Test, bool PerLane>
[[gnu::always_inline]] inline std::uint64_t classifyWith(const Image& im,
                                                         std::span<const PacketKeys> packets,
                                                         MatchMode mode,
                                                         std::span<std::uint32_t> answers,
                                                         std::span<PacketMoves> moves) {
  const std::uint32_t* const e = im.entries.data();
  const RuleSets& sets = im.ruleSets();
  // Range matching takes the node below the key too; exact matching takes set 0 instead.
  const std::uint32_t keepBelow = mode == MatchMode::Range ? ~0U : 0U;
  const std::size_t n = packets.size();
  constexpr std::size_t kBlock = kLanes * kLanePackets;
  constexpr std::size_t kSetsPerPacket = 2 * kFieldCount;
  constexpr std::size_t kAhead = 8;

  std::array<LaneWork, kLanes> lanes;
  std::array<std::uint32_t, kLaneSearches + 1> heads;
  std::array<std::array<std::uint32_t, kSetsPerPacket>, kBlock> found;
  std::uint64_t total = 0;
  for (std::size_t base = 0; base < n; base += kBlock) {
    const std::size_t count = std::min(kBlock, n - base);
    const std::size_t per = (count + kLanes - 1) / kLanes;
    const auto rest = static_cast<std::uint32_t>(per * kFieldCount);
    for (std::size_t j = 0; j < rest; ++j) heads[j] = im.head[j % kFieldCount];
    heads[rest] = im.spin;
    for (std::size_t g = 0; g < kLanes; ++g) {
      LaneWork& w = lanes[g];
      for (std::size_t p = 0; p < per; ++p) {
        const std::size_t at = g * per + p;
        for (std::size_t f = 0; f < kFieldCount; ++f) {
          w.key[p * kFieldCount + f] = at < count ? packets[base + at][f] : 0U;
        }
      }
      w.key[rest] = 1;
    }
    walkBlock<Test>(e, heads.data(), lanes.data(), rest);

    for (std::size_t g = 0; g < kLanes; ++g) {
      const LaneWork& w = lanes[g];
      std::uint32_t before = ~0U;  // the step before the first
      for (std::size_t p = 0; p < per; ++p) {
        const std::size_t at = g * per + p;
        for (std::size_t f = 0; f < kFieldCount; ++f) {
          const std::size_t j = p * kFieldCount + f;
          const std::uint32_t moved = w.ended[j] - before - 1U;
          before = w.ended[j];
          if (at >= count) continue;
          total += moved;
          if constexpr (PerLane) moves[base + at][f] = moved;
          // last is the last node below the key (or the head); the candidate follows it.
          // Its key equal to the searched one takes its set alone (the end sentinel's set
          // is empty, so a key of 4294967295 above every node takes none); otherwise range
          // matching takes both neighbours' sets (the head's is empty too).
          const std::uint32_t node = w.last[j];
          const std::uint32_t candidate = e[node - 3];
          const std::uint32_t equal = 0U - static_cast<std::uint32_t>(e[node] == w.key[j]);
          const std::uint32_t candidateSet = e[candidate - 2];
          const std::uint32_t belowSet = e[node - 2] & keepBelow;
          found[at][2 * f] = (candidateSet & equal) | (belowSet & ~equal);
          found[at][2 * f + 1] = candidateSet & (equal | keepBelow);
        }
      }
    }
    auto fetch = [&](std::size_t at) {
      for (std::uint32_t s : found[at]) sets.prefetch(s);
    };
    for (std::size_t at = 0; at < std::min(kAhead, count); ++at) fetch(at);
    for (std::size_t at = 0; at < count; ++at) {
      if (at + kAhead < count) fetch(at + kAhead);
      const std::size_t rule = sets.firstCommon(found[at]);
      answers[base + at] = rule == RuleBits::npos ? kNoMatch : static_cast<std::uint32_t>(rule);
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
  std::size_t nodes = 0;
  for (Field f : kFields) nodes += index.list(f).size();
  // The index's RuleSets where it has one; else a dense copy of the nodes' own sets,
  // numbered in the order of the lists, each in key order.
  im.sets = index.ruleSets();
  if (im.sets == nullptr) {
    im.ownSets = std::make_unique<RuleSets>(SetForm::Dense, index.positions());
    im.ownSets->reserve(nodes + 1);
    im.sets = im.ownSets.get();
  }

  std::vector<std::uint32_t>& e = im.entries;
  std::unordered_map<const Skip_Node*, std::size_t> place;
  place.reserve(nodes + 2 * kFieldCount);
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
      e[p - 2] = im.ownSets ? im.ownSets->add(x->ruleSet.words()) : x->set;
    }
    im.head[fieldPos(f)] = static_cast<std::uint32_t>(place[head]);
  }
  // The spin node: one level, its successor itself, under the key 0, set 0.
  const std::size_t spin = e.size() + 3;
  e.resize(spin + 1, 0);
  e[spin - 3] = static_cast<std::uint32_t>(spin);
  e[spin - 1] = 1;
  im.spin = static_cast<std::uint32_t>(spin);
  e.resize(e.size() + kPadding, 0);
}

std::uint64_t BatchSearch::bytesEstimate(std::uint64_t nodes, bool sharedSets,
                                         std::size_t positions) {
  // A node of L levels takes 2L + 2 entries; levels average under 2, and 8 entries a node
  // leaves room for the heads, the spin node and the padding of small indexes. The table of
  // places takes about 64 bytes a node while the image is made.
  const std::uint64_t all = nodes + 2 * kFieldCount;
  const std::uint64_t entries = (all * 8 + 64 + kPadding) * sizeof(std::uint32_t);
  const std::uint64_t places = all * 64;
  const std::uint64_t sets = sharedSets ? 0 : (nodes + 1) * ((positions + 63) / 64) * 8;
  return entries + places + sets;
}

std::size_t BatchSearch::bytes() const {
  return image_.entries.size() * sizeof(std::uint32_t) +
         (image_.ownSets ? image_.ownSets->bytes() : 0);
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
