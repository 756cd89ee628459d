// The batch engine's step: the lock-step walk of many searches over a BatchImage, written
// once as a template over the level test, which each kernel supplies (the portable test
// here, the AVX-512 one in batch_avx512.cpp).
//
// Searches advance side by side in BatchEngine::kLanes lanes (kWideLanes for an image
// beyond the second-level cache), one step each in turn, so that the loads of independent
// searches overlap instead of each waiting for the one before. Packets are taken in
// blocks; each lane walks the five searches of its share of a block's packets one after
// the other, and a lane whose search has ended starts the next one on the following step,
// so no lane waits for a longer search. A lane's searches lie in a row of records, and a
// lane's whole state is a pointer to the record of its search, so that a kernel can keep
// every lane in a register (or, in the wide schedule, those it has registers for).
//
// A step is branch-free: at the node a search stands on, the node's levels are tested at
// once (its successors' keys lie side by side), and the search moves forward on the
// highest level whose test passes. Testing all of the node's levels gives what the walk's
// level-by-level tests give: the levels above the one the search arrived on lead to nodes
// whose keys are not below the searched key (else the walk would have moved there
// earlier), and the passing levels are always the lowest ones, as the successors' keys
// rise with the level. The same step tells whether the search ends on the node it moves
// to, from that node's successor key on level 0 (the image holds it beside the successor's
// place): the walk leaves a node only on a level whose key is below the searched one, and
// the level-0 key is the least. So a search of m moves takes m steps (a search that ends on
// its list's head, one step that passes no level and stays), and the lane takes its next
// record on the following step. A step writes one entry into the search's record, the node
// it moves to, so that the record of a search that has ended holds its last node.
// Everything else a search yields is the last node's: its moves (the image holds each
// node's), its set and its successor's, the candidate's. A lane that has walked all its
// searches moves on the spin node, which leads to itself, until the block is done.
//
// Then each packet's rule is the lowest rule common to its five fields' sets, taken by
// the store's own firstCommon (set_forms.h): word by word, stopping at the first non-zero word;
// where the store keeps wide sets, each field's two sets ORed with its wide set
// (RuleSets::fieldsCommon).
//
// Included by the kernels' sources only.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

#include "engine/batch_image.h"
#include "engine/batch_engine.h"
#include "engine/level_run_image.h"
#include "engine/engine.h"
#include "index/rule_bits.h"
#include "index/set_forms.h"
#include "rules/rule.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace skipclass::batch {

constexpr std::size_t kLanes = BatchEngine::kLanes;
constexpr std::size_t kWideLanes = BatchEngine::kWideLanes;
constexpr std::size_t kLanePackets = BatchEngine::kLanePackets;
constexpr std::size_t kLaneSearches = kLanePackets * kFieldCount;

// One search of a lane. `at` is the node the search stands on: its list's head before it
// starts, its last node once it has ended (each step writes the node it moves to, and the
// step that ends the search stays). A kernel written in assembly relies on this layout.
struct Search {
  std::uint32_t key;
  std::uint32_t at;
};
static_assert(sizeof(Search) == 8 && offsetof(Search, key) == 0 && offsetof(Search, at) == 4);

// A packet's sets in an index of N fields: two per field, the rules of the field's value in
// both.
template <std::size_t N>
using PacketSetsOf = BatchEngine::PacketSetsOf<N>;
using PacketSets = BatchEngine::PacketSets;
using PacketSets6 = BatchEngine::PacketSets6;

// Each packet's rule, the lowest rule common to its sets (by `common`), into answers; the
// sets of the packet kAhead on are asked of the processor meanwhile.
template <class Store, class Sets, class Common>
[[gnu::always_inline]] inline void answerAll(const Store& sets, std::span<const Sets> found,
                                             std::span<RuleNumber> answers, Common common) {
  constexpr std::size_t kAhead = 8;
  const std::size_t count = found.size();
  auto fetch = [&](std::size_t at) {
    for (std::uint32_t s : found[at]) sets.prefetch(s);
  };
  for (std::size_t at = 0; at < std::min(kAhead, count); ++at) fetch(at);
  for (std::size_t at = 0; at < count; ++at) {
    if (at + kAhead < count) fetch(at + kAhead);
    answers[at] = ruleNumber(common(found[at]));
  }
}

// One lane's searches in a block: search j is field j % 5 of the lane's packet j / 5. The
// record after the last search is the lane's rest: its key is 1 and it starts on the spin
// node, so a lane that has walked all its searches moves on the spin node and stays there.
struct LaneWork {
  Search search[kLaneSearches + 1];
};

// What a level-run step reads (engine/level_run_image.h): the runs' keys and the places
// down.
struct LevelView {
  const std::uint32_t* keys;
  const std::uint32_t* down;
};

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
  // Each packet's rule from its sets: RuleSets::firstCommon.
  template <std::size_t N>
  static void answer(const RuleSets& sets, std::span<const PacketSetsOf<N>> found,
                     std::span<RuleNumber> answers);
  template <std::size_t Lanes>
  static void steps(const std::uint32_t* e, Search** s, std::uint32_t n);
  template <std::size_t Lanes>
  static void levelSteps(const LevelView& v, Search** s, std::uint32_t n);
};

// `steps` steps of every lane, in C++: lane g stands in the search of record s[g]. A step
// tests the node's levels and moves to the successor on the highest passing level (level
// c - 1 when levels 0..c-1 pass, or, when none does, stays); when the searched key is not
// above the next key of the node it moves to, the search has ended there, and the lane
// takes its next record at once, whose search the next step starts from its list's head.
template <class Test, std::size_t Lanes>
[[gnu::always_inline]] inline void stepLanes(const std::uint32_t* e, Search** s,
                                             std::uint32_t steps) {
  std::array<Search*, Lanes> lane;
  std::copy(s, s + Lanes, lane.begin());
  for (std::uint32_t step = 0; step != steps; ++step) {
#pragma GCC unroll 16
    for (std::size_t g = 0; g < Lanes; ++g) {
      Search* const c = lane[g];
      const std::uint32_t at = c->at;
      const std::uint32_t passed = Test::below(e + BatchImage::successorKeyAt(at, 0), c->key,
                                               e[BatchImage::levelMaskAt(at)]);
      // For c = 0 these read the node's own place and the stay key: the search ends here.
      const std::uint32_t passing = Test::count(passed);
      c->at = e[BatchImage::stepTargetAt(at, passing)];
      const bool ended = c->key <= e[BatchImage::stepNextKeyAt(at, passing)];
      lane[g] = c + static_cast<std::ptrdiff_t>(ended);
    }
  }
  std::copy(lane.begin(), lane.end(), s);
}

// `steps` steps of every lane over a LevelRunImage: lane g stands in the search of record
// s[g], on a place of one level's run. A step compares the 16 keys after it, and takes all
// the moves it finds on that level at once: c keys below the searched one are c moves. With
// fewer than 16 the walk steps down there, so the search goes to the same node's place one
// level down, or, on level 0 (where a place leads to itself), has ended on it, and the lane
// takes its next record at once; with 16 it goes on along the level from the 16th.
template <class Test, std::size_t Lanes>
[[gnu::always_inline]] inline void stepLevelLanes(const LevelView& v, Search** s,
                                                  std::uint32_t steps) {
  constexpr auto kFull = static_cast<std::uint32_t>(LevelRunImage::kRunKeys);
  std::array<Search*, Lanes> lane;
  std::copy(s, s + Lanes, lane.begin());
  for (std::uint32_t step = 0; step != steps; ++step) {
#pragma GCC unroll 16
    for (std::size_t g = 0; g < Lanes; ++g) {
      Search* const c = lane[g];
      const std::uint32_t at = c->at;
      const std::uint32_t moved = Test::count(Test::below(v.keys + at + 1, c->key, 0xFFFFU));
      const std::uint32_t to = at + moved;
      const std::uint32_t below = v.down[to];
      const bool full = moved == kFull;
      c->at = full ? to : below;
      const bool ended = !full && below == to;
      lane[g] = c + static_cast<std::ptrdiff_t>(ended);
    }
  }
  std::copy(lane.begin(), lane.end(), s);
}

template <std::size_t Lanes>
inline void PortableTest::steps(const std::uint32_t* e, Search** s, std::uint32_t n) {
  stepLanes<PortableTest, Lanes>(e, s, n);
}

template <std::size_t Lanes>
inline void PortableTest::levelSteps(const LevelView& v, Search** s, std::uint32_t n) {
  stepLevelLanes<PortableTest, Lanes>(v, s, n);
}

template <std::size_t N>
inline void PortableTest::answer(const RuleSets& sets, std::span<const PacketSetsOf<N>> found,
                                 std::span<RuleNumber> answers) {
  visitSets(sets, [&](const auto& store) {
    if (store.keepsWide()) {
      const std::array<std::uint32_t, N> wide = store.template wideSets<N>();
      answerAll(store, found, answers, [&](const PacketSetsOf<N>& ids) {
        return store.template firstCommonWide<N>(ids, wide);
      });
    } else {
      answerAll(store, found, answers,
                [&](const PacketSetsOf<N>& ids) { return store.firstCommon(ids); });
    }
  });
}

// Walks the block's searches, all lanes in step, by the form's steps, until every lane rests.
// Returns the steps taken, each one step of every lane: the searches' steps of the lane with
// the most, as no round runs a lane past its rest.
template <class Form, std::size_t Lanes>
[[gnu::always_inline]] inline std::uint64_t walkBlock(const Form& form, LaneWork* lanes,
                                                      std::uint32_t rest) {
  std::array<Search*, Lanes> lane;
  for (std::size_t g = 0; g < Lanes; ++g) lane[g] = lanes[g].search;
  std::uint64_t steps = 0;
  for (;;) {
    // No lane can reach its rest in fewer steps than it has searches left.
    std::ptrdiff_t left = 0;
    for (std::size_t g = 0; g < Lanes; ++g) {
      left = std::max(left, (lanes[g].search + rest) - lane[g]);
    }
    if (left == 0) return steps;
    form.template steps<Lanes>(lane.data(), static_cast<std::uint32_t>(left));
    steps += static_cast<std::uint64_t>(left);
  }
}

// The two image forms as the classify below reads them: where the searches start, the steps
// (by Test), and what a search's last node holds.
template <class Test>
struct NodeForm {
  const BatchImage& im;
  const std::uint32_t* e = im.entries();
  const RuleSets& ruleSets() const { return im.ruleSets(); }
  const std::array<std::uint32_t, kFieldCount>& heads() const { return im.heads(); }
  std::uint32_t spin() const { return im.spin(); }
  template <std::size_t Lanes>
  void steps(Search** s, std::uint32_t n) const {
    Test::template steps<Lanes>(e, s, n);
  }
  std::uint32_t moves(std::uint32_t node) const { return e[BatchImage::movesAt(node)]; }
  std::uint32_t nextKey(std::uint32_t node) const { return e[BatchImage::successorKeyAt(node, 0)]; }
  std::uint32_t set(std::uint32_t node) const { return e[BatchImage::setNumberAt(node)]; }
  std::uint32_t nextSet(std::uint32_t node) const { return e[BatchImage::nextSetAt(node)]; }
};

template <class Test>
struct LevelForm {
  const LevelRunImage& im;
  LevelView view{im.keys(), im.down()};
  const RuleSets& ruleSets() const { return im.ruleSets(); }
  const std::array<std::uint32_t, kFieldCount>& heads() const { return im.heads(); }
  std::uint32_t spin() const { return im.spin(); }
  template <std::size_t Lanes>
  void steps(Search** s, std::uint32_t n) const {
    Test::template levelSteps<Lanes>(view, s, n);
  }
  std::uint32_t moves(std::uint32_t node) const { return im.moves(node); }
  std::uint32_t nextKey(std::uint32_t node) const { return view.keys[node + 1]; }
  std::uint32_t set(std::uint32_t node) const { return im.setNumber(node); }
  std::uint32_t nextSet(std::uint32_t node) const { return im.setNumber(node + 1); }
};

template <class Test>
NodeForm<Test> formOf(const BatchImage& im) {
  return NodeForm<Test>{im};
}
template <class Test>
LevelForm<Test> formOf(const LevelRunImage& im) {
  return LevelForm<Test>{im};
}

// Classifies the packets in blocks of Lanes * kLanePackets: lane g walks the searches of
// the block's packets g * per to (g + 1) * per - 1 (per = kLanePackets, fewer in a last,
// short block; a lane short of packets walks the key 0, which ends at the head without a
// move). Then each search's moves and two sets are read from the node it ended on, and each
// packet's sets (two per field of the N the index holds) are ANDed, the sets of a packet a
// few ahead fetched meanwhile.
template <class Test, std::size_t Lanes, std::size_t N, bool PerLane, MatchMode Mode, class Image>
[[gnu::always_inline]] inline std::uint64_t classifyWith(const Image& im,
                                                         std::span<const PacketKeys> packets,
                                                         std::span<RuleNumber> answers,
                                                         std::span<PacketMoves> moves,
                                                         BatchRun& ran) {
  ran.lanes = Lanes;
  const auto form = formOf<Test>(im);
  const RuleSets& sets = form.ruleSets();
  const std::size_t n = packets.size();
  constexpr std::size_t kBlock = Lanes * kLanePackets;

  std::array<LaneWork, Lanes> lanes;
  std::array<PacketSetsOf<N>, kBlock> found;
  std::uint64_t total = 0;
  for (std::size_t base = 0; base < n; base += kBlock) {
    const std::size_t count = std::min(kBlock, n - base);
    const std::size_t per = (count + Lanes - 1) / Lanes;
    const auto rest = static_cast<std::uint32_t>(per * N);
    for (std::size_t g = 0; g < Lanes; ++g) {
      LaneWork& w = lanes[g];
      for (std::size_t p = 0; p < per; ++p) {
        const std::size_t at = g * per + p;
        for (std::size_t f = 0; f < N; ++f) {
          Search& c = w.search[p * N + f];
          c.key = at < count ? packets[base + at][f] : 0U;
          c.at = form.heads()[f];
        }
      }
      w.search[rest].key = 1;
      w.search[rest].at = form.spin();
    }
    ran.steps += walkBlock<decltype(form), Lanes>(form, lanes.data(), rest);

    for (std::size_t g = 0; g < Lanes; ++g) {
      const LaneWork& w = lanes[g];
      for (std::size_t p = 0, at = g * per; p < per && at < count; ++p, ++at) {
        for (std::size_t f = 0; f < N; ++f) {
          const Search& c = w.search[p * N + f];
          // The search stands on its last node below the key (or the head), which holds
          // the moves of the walk to it; the candidate follows it. Its key equal to the
          // searched one takes its set alone (the end sentinel's set is empty, so a key of
          // 4294967295 above every node takes none); otherwise range matching takes both
          // neighbours' sets (the head's is empty too).
          const std::uint32_t node = c.at;
          const std::uint32_t walked = form.moves(node);
          total += walked;
          if constexpr (PerLane) moves[base + at][f] = walked;
          const bool equal = form.nextKey(node) == c.key;
          const std::uint32_t candidateSet = form.nextSet(node);
          if constexpr (Mode == MatchMode::Range) {
            found[at][2 * f] = equal ? candidateSet : form.set(node);
            found[at][2 * f + 1] = candidateSet;
          } else {
            const std::uint32_t set = equal ? candidateSet : 0U;
            found[at][2 * f] = set;
            found[at][2 * f + 1] = set;
          }
        }
      }
    }
    Test::template answer<N>(sets, std::span<const PacketSetsOf<N>>(found).first(count),
                             answers.subspan(base, count));
  }
  return total;
}

template <class Test, std::size_t Lanes, std::size_t N, class Image>
[[gnu::always_inline]] inline std::uint64_t classifyOf(const Image& im,
                                                       std::span<const PacketKeys> packets,
                                                       MatchMode mode,
                                                       std::span<RuleNumber> answers,
                                                       std::span<PacketMoves> moves,
                                                       BatchRun& ran) {
  constexpr MatchMode kRange = MatchMode::Range;
  constexpr MatchMode kExact = MatchMode::Exact;
  if (mode == kRange) {
    return moves.empty()
               ? classifyWith<Test, Lanes, N, false, kRange>(im, packets, answers, moves, ran)
               : classifyWith<Test, Lanes, N, true, kRange>(im, packets, answers, moves, ran);
  }
  return moves.empty()
             ? classifyWith<Test, Lanes, N, false, kExact>(im, packets, answers, moves, ran)
             : classifyWith<Test, Lanes, N, true, kExact>(im, packets, answers, moves, ran);
}

// By the image's field count: an IPv4 index's five or an IPv6 index's eleven.
template <class Test, std::size_t Lanes, class Image>
[[gnu::always_inline]] inline std::uint64_t classifyIn(const Image& im,
                                                       std::span<const PacketKeys> packets,
                                                       MatchMode mode,
                                                       std::span<RuleNumber> answers,
                                                       std::span<PacketMoves> moves,
                                                       BatchRun& ran) {
  return im.fieldCount() == kIpv4FieldCount
             ? classifyOf<Test, Lanes, kIpv4FieldCount>(im, packets, mode, answers, moves, ran)
             : classifyOf<Test, Lanes, kIpv6FieldCount>(im, packets, mode, answers, moves, ran);
}

// By the schedule of `lanes` lanes (kLanes or kWideLanes); `ran` gets the lanes and the steps
// of the schedule that ran.
template <class Test, class Image>
[[gnu::always_inline]] inline std::uint64_t classifyAny(const Image& im,
                                                        std::span<const PacketKeys> packets,
                                                        MatchMode mode, std::size_t lanes,
                                                        std::span<RuleNumber> answers,
                                                        std::span<PacketMoves> moves,
                                                        BatchRun& ran) {
  return lanes == kWideLanes
             ? classifyIn<Test, kWideLanes>(im, packets, mode, answers, moves, ran)
             : classifyIn<Test, kLanes>(im, packets, mode, answers, moves, ran);
}

// The kernels: every packet's rule into answers (and, when not empty, each search's moves
// into moves); returns the moves of all the searches. Each writes into `ran` its own name,
// the lanes and the steps that it ran. classifyAvx512 and classifyIntrinsic exist on x86-64
// only (classifyAvx512's assembly on ELF systems) and run only where the processor has
// AVX-512.
std::uint64_t classifyPortable(const BatchImage& im, std::span<const PacketKeys> packets,
                               MatchMode mode, std::size_t lanes, std::span<RuleNumber> answers,
                               std::span<PacketMoves> moves, BatchRun& ran);
std::uint64_t classifyAvx512(const BatchImage& im, std::span<const PacketKeys> packets,
                             MatchMode mode, std::size_t lanes, std::span<RuleNumber> answers,
                             std::span<PacketMoves> moves, BatchRun& ran);
std::uint64_t classifyIntrinsic(const BatchImage& im, std::span<const PacketKeys> packets,
                                MatchMode mode, std::size_t lanes, std::span<RuleNumber> answers,
                                std::span<PacketMoves> moves, BatchRun& ran);
// The same over a LevelRunImage.
std::uint64_t classifyPortable(const LevelRunImage& im, std::span<const PacketKeys> packets,
                               MatchMode mode, std::size_t lanes, std::span<RuleNumber> answers,
                               std::span<PacketMoves> moves, BatchRun& ran);
std::uint64_t classifyAvx512(const LevelRunImage& im, std::span<const PacketKeys> packets,
                             MatchMode mode, std::size_t lanes, std::span<RuleNumber> answers,
                             std::span<PacketMoves> moves, BatchRun& ran);
std::uint64_t classifyIntrinsic(const LevelRunImage& im, std::span<const PacketKeys> packets,
                                MatchMode mode, std::size_t lanes, std::span<RuleNumber> answers,
                                std::span<PacketMoves> moves, BatchRun& ran);
// The AVX-512 kernel's AND alone (BatchEngine::firstCommonRules).
void answerAvx512(const RuleSets& sets, std::span<const PacketSets> found,
                  std::span<RuleNumber> answers);
void answerAvx512(const RuleSets& sets, std::span<const PacketSets6> found,
                  std::span<RuleNumber> answers);

}  // namespace skipclass::batch
