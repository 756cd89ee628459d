// The AVX-512 kernel of the batch engine: the step of batch_step.h with the level test in
// one masked unsigned compare of 16 keys.
//
// Only this file is compiled for AVX-512, and only its own functions: the target is set on
// them (by pragma, around the kernel) rather than by flags for the whole file, so that no
// inline function shared with the rest of the program (from the standard library or our
// headers) is compiled here for AVX-512 and then picked by the linker for a processor
// without it. The dispatch (batch_search.cpp) calls it only where the processor has it.
#include "engine/batch_step.h"

namespace skipclass::batch {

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

namespace {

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

}  // namespace

std::uint64_t classifyAvx512(const BatchImage& im, std::span<const PacketKeys> packets,
                             MatchMode mode, std::span<RuleNumber> answers,
                             std::span<PacketMoves> moves) {
  return classifyAny<Avx512Test>(im, packets, mode, answers, moves);
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

}  // namespace skipclass::batch
