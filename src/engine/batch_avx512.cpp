// The AVX-512 kernel of the batch engine: the step of batch_step.h with the level test in
// one unsigned compare of 16 keys, and the lanes' steps written in assembly (with lzcnt,
// which every processor with AVX-512 has; the dispatch checks it too) so that every
// lane's state (the pointer to its search's record) stays in a register from step to step.
//
// Only this file is compiled for AVX-512, and only its own functions: the target is set on
// them (by pragma, around the kernel) rather than by flags for the whole file, so that no
// inline function shared with the rest of the program (from the standard library or our
// headers) is compiled here for AVX-512 and then picked by the linker for a processor
// without it. The dispatch (batch_engine.cpp) calls it only where the processor has it.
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

// The level test in one masked unsigned compare of 16 keys (the form the C++ step uses;
// the assembly below does the same with the mask applied after the compare).
struct Avx512Test {
  static std::uint32_t below(const std::uint32_t* keys, std::uint32_t key, std::uint32_t mask) {
    return _mm512_mask_cmplt_epu32_mask(static_cast<__mmask16>(mask), _mm512_loadu_si512(keys),
                                        _mm512_set1_epi32(static_cast<std::int32_t>(key)));
  }
  static std::uint32_t count(std::uint32_t bits) {
    return static_cast<std::uint32_t>(__builtin_popcount(bits));
  }
  template <std::size_t N>
  static void answer(const RuleSets& sets, std::span<const PacketSetsOf<N>> found,
                     std::span<RuleNumber> answers);
  template <std::size_t Lanes>
  static void steps(const std::uint32_t* e, Search** s, std::uint32_t n);
  // The same over a LevelRunImage.
  template <std::size_t Lanes>
  static void levelSteps(const LevelView& v, Search** s, std::uint32_t n);
};

// The entries the assembly reads, relative to a node's place (in entries), and the fields
// of a search's record (in bytes).
static_assert(BatchImage::successorKeyAt(100, 0) == 100 && BatchImage::levelMaskAt(100) == 99 &&
              BatchImage::stepTargetAt(100, 0) == 95 && BatchImage::stepTargetAt(100, 3) == 89 &&
              BatchImage::stepNextKeyAt(100, 3) == 88);
static_assert(offsetof(Search, key) == 0 && offsetof(Search, at) == 4 && sizeof(Search) == 8);
static_assert(kLanes == 12, "one register per lane in the assembly below");
static_assert(kWideLanes == 24, "24 records' pointers in memory in the wide assembly below");


}  // namespace

#if defined(__ELF__)
// stepLanes in assembly, as a function of its own so that it has every general register:
//   skipclassAvx512Steps(e = rdi, s = rsi, n = rdx (at least 1))
// runs n rounds of one step of each of the 12 lanes, lane g's record pointer in its own
// register from the first round to the last (rax, rbx, rcx, rdx, rsi, rbp, r8 to r13),
// the node in r14, scratch in r15 and the round count on the stack. One lane's step, as
// stepLanes takes it:
//   r14   = record.at                    the node the search stands on
//   zmm31 = record.key in all 16 places
//   k2    = levels whose successor key (entries at .. at + 15) is below the key
//   r15   = k2 & the node's level mask (entry at - 1): the passing levels, 0..c-1
//   r15   = 32 - c (lzcnt)
//   r15   = at + 2 (32 - c)              (a successor's place and next key: two entries)
//   r14   = entry at - 5 - 2c = r15 - 69: the successor on level c - 1, or, for c = 0,
//           the node's own place; record.at = r14
//   r15   = entry at - 6 - 2c = r15 - 70: that node's next key (for c = 0 the stay key)
//   the pointer += one record when the key is not above it (the search has ended)
// Only zmm16 and up are written, so no transition to older vector code is paid.
// SKIPCLASS_LANE_STEP(r) is that step, for the lane whose record pointer is in register r.
#define SKIPCLASS_LANE_STEP(r) \
    "  movl 4(%" r "), %r14d\n" \
    "  vpbroadcastd (%" r "), %zmm31\n" \
    "  vpcmpud $6, (%rdi,%r14,4), %zmm31, %k2\n" \
    "  kmovw %k2, %r15d\n" \
    "  andl -4(%rdi,%r14,4), %r15d\n" \
    "  lzcntl %r15d, %r15d\n" \
    "  leaq (%r14,%r15,2), %r15\n" \
    "  movl -276(%rdi,%r15,4), %r14d\n" \
    "  movl %r14d, 4(%" r ")\n" \
    "  movl -280(%rdi,%r15,4), %r15d\n" \
    "  cmpl %r15d, (%" r ")\n" \
    "  leaq 8(%" r "), %r15\n" \
    "  cmovbeq %r15, %" r "\n"
// Lanes 0 to 10, whose record pointers both routines below keep in registers: taken from
// s (in rsi; lane 4's, which replaces it, is taken last, by each routine) and put back into
// s (in r15).
#define SKIPCLASS_REGISTER_LANES_IN \
    "  movq 0(%rsi), %rax\n" \
    "  movq 8(%rsi), %rbx\n" \
    "  movq 16(%rsi), %rcx\n" \
    "  movq 24(%rsi), %rdx\n" \
    "  movq 40(%rsi), %rbp\n" \
    "  movq 48(%rsi), %r8\n" \
    "  movq 56(%rsi), %r9\n" \
    "  movq 64(%rsi), %r10\n" \
    "  movq 72(%rsi), %r11\n" \
    "  movq 80(%rsi), %r12\n"
#define SKIPCLASS_REGISTER_LANES_OUT \
    "  movq %rax, 0(%r15)\n" \
    "  movq %rbx, 8(%r15)\n" \
    "  movq %rcx, 16(%r15)\n" \
    "  movq %rdx, 24(%r15)\n" \
    "  movq %rsi, 32(%r15)\n" \
    "  movq %rbp, 40(%r15)\n" \
    "  movq %r8, 48(%r15)\n" \
    "  movq %r9, 56(%r15)\n" \
    "  movq %r10, 64(%r15)\n" \
    "  movq %r11, 72(%r15)\n" \
    "  movq %r12, 80(%r15)\n"
extern "C" void skipclassAvx512Steps(const std::uint32_t* e, Search** s, std::uint64_t n);
asm(".pushsection .text\n"
    ".p2align 5\n"
    ".globl skipclassAvx512Steps\n"
    ".hidden skipclassAvx512Steps\n"
    ".type skipclassAvx512Steps, @function\n"
    "skipclassAvx512Steps:\n"
    "  pushq %rbx\n"
    "  pushq %rbp\n"
    "  pushq %r12\n"
    "  pushq %r13\n"
    "  pushq %r14\n"
    "  pushq %r15\n"
    "  pushq %rsi\n"  // s, for the end
    "  pushq %rdx\n"  // the rounds left, at (%rsp)
    SKIPCLASS_REGISTER_LANES_IN
    "  movq 88(%rsi), %r13\n"
    "  movq 32(%rsi), %rsi\n"
    "  .p2align 4\n"
    "1:\n"
    SKIPCLASS_LANE_STEP("rax")  // lane 0
    SKIPCLASS_LANE_STEP("rbx")  // lane 1
    SKIPCLASS_LANE_STEP("rcx")  // lane 2
    SKIPCLASS_LANE_STEP("rdx")  // lane 3
    SKIPCLASS_LANE_STEP("rsi")  // lane 4
    SKIPCLASS_LANE_STEP("rbp")  // lane 5
    SKIPCLASS_LANE_STEP("r8")  // lane 6
    SKIPCLASS_LANE_STEP("r9")  // lane 7
    SKIPCLASS_LANE_STEP("r10")  // lane 8
    SKIPCLASS_LANE_STEP("r11")  // lane 9
    SKIPCLASS_LANE_STEP("r12")  // lane 10
    SKIPCLASS_LANE_STEP("r13")  // lane 11
    "  decq (%rsp)\n"
    "  jnz 1b\n"
    "  movq 8(%rsp), %r15\n"
    SKIPCLASS_REGISTER_LANES_OUT
    "  movq %r13, 88(%r15)\n"
    "  addq $16, %rsp\n"
    "  popq %r15\n"
    "  popq %r14\n"
    "  popq %r13\n"
    "  popq %r12\n"
    "  popq %rbp\n"
    "  popq %rbx\n"
    "  ret\n"
    ".size skipclassAvx512Steps, .-skipclassAvx512Steps\n"
    ".popsection\n");

// The wide schedule's steps, 24 lanes: lanes 0 to 10 keep their record pointers in
// registers (rax, rbx, rcx, rdx, rsi, rbp, r8 to r12), lanes 11 to 23 on the stack, each
// taken into r13 for its step and put back. The rounds left and s lie above them.
//   skipclassAvx512WideSteps(e = rdi, s = rsi, n = rdx (at least 1))
#define SKIPCLASS_STACK_LANE_STEP(off) \
    "  movq " off "(%rsp), %r13\n" \
    SKIPCLASS_LANE_STEP("r13") \
    "  movq %r13, " off "(%rsp)\n"
// Lanes 11 to 23 of the wide routines, whose record pointers lie on the stack at 0 to 96:
// taken from s (in rsi) and put back into s (in r15).
#define SKIPCLASS_STACK_LANES_IN \
    "  movq 88(%rsi), %r13\n" \
    "  movq %r13, 0(%rsp)\n" \
    "  movq 96(%rsi), %r13\n" \
    "  movq %r13, 8(%rsp)\n" \
    "  movq 104(%rsi), %r13\n" \
    "  movq %r13, 16(%rsp)\n" \
    "  movq 112(%rsi), %r13\n" \
    "  movq %r13, 24(%rsp)\n" \
    "  movq 120(%rsi), %r13\n" \
    "  movq %r13, 32(%rsp)\n" \
    "  movq 128(%rsi), %r13\n" \
    "  movq %r13, 40(%rsp)\n" \
    "  movq 136(%rsi), %r13\n" \
    "  movq %r13, 48(%rsp)\n" \
    "  movq 144(%rsi), %r13\n" \
    "  movq %r13, 56(%rsp)\n" \
    "  movq 152(%rsi), %r13\n" \
    "  movq %r13, 64(%rsp)\n" \
    "  movq 160(%rsi), %r13\n" \
    "  movq %r13, 72(%rsp)\n" \
    "  movq 168(%rsi), %r13\n" \
    "  movq %r13, 80(%rsp)\n" \
    "  movq 176(%rsi), %r13\n" \
    "  movq %r13, 88(%rsp)\n" \
    "  movq 184(%rsi), %r13\n" \
    "  movq %r13, 96(%rsp)\n"
#define SKIPCLASS_STACK_LANES_OUT \
    "  movq 0(%rsp), %r13\n" \
    "  movq %r13, 88(%r15)\n" \
    "  movq 8(%rsp), %r13\n" \
    "  movq %r13, 96(%r15)\n" \
    "  movq 16(%rsp), %r13\n" \
    "  movq %r13, 104(%r15)\n" \
    "  movq 24(%rsp), %r13\n" \
    "  movq %r13, 112(%r15)\n" \
    "  movq 32(%rsp), %r13\n" \
    "  movq %r13, 120(%r15)\n" \
    "  movq 40(%rsp), %r13\n" \
    "  movq %r13, 128(%r15)\n" \
    "  movq 48(%rsp), %r13\n" \
    "  movq %r13, 136(%r15)\n" \
    "  movq 56(%rsp), %r13\n" \
    "  movq %r13, 144(%r15)\n" \
    "  movq 64(%rsp), %r13\n" \
    "  movq %r13, 152(%r15)\n" \
    "  movq 72(%rsp), %r13\n" \
    "  movq %r13, 160(%r15)\n" \
    "  movq 80(%rsp), %r13\n" \
    "  movq %r13, 168(%r15)\n" \
    "  movq 88(%rsp), %r13\n" \
    "  movq %r13, 176(%r15)\n" \
    "  movq 96(%rsp), %r13\n" \
    "  movq %r13, 184(%r15)\n"
extern "C" void skipclassAvx512WideSteps(const std::uint32_t* e, Search** s, std::uint64_t n);
asm(".pushsection .text\n"
    ".p2align 5\n"
    ".globl skipclassAvx512WideSteps\n"
    ".hidden skipclassAvx512WideSteps\n"
    ".type skipclassAvx512WideSteps, @function\n"
    "skipclassAvx512WideSteps:\n"
    "  pushq %rbx\n"
    "  pushq %rbp\n"
    "  pushq %r12\n"
    "  pushq %r13\n"
    "  pushq %r14\n"
    "  pushq %r15\n"
    "  pushq %rsi\n"  // s, at 112(%rsp) below
    "  pushq %rdx\n"  // the rounds left, at 104(%rsp) below
    "  subq $104, %rsp\n"
    SKIPCLASS_STACK_LANES_IN
    SKIPCLASS_REGISTER_LANES_IN
    "  movq 32(%rsi), %rsi\n"
    "  .p2align 4\n"
    "1:\n"
    SKIPCLASS_LANE_STEP("rax")  // lane 0
    SKIPCLASS_STACK_LANE_STEP("0")  // lane 11
    SKIPCLASS_LANE_STEP("rbx")  // lane 1
    SKIPCLASS_STACK_LANE_STEP("8")  // lane 12
    SKIPCLASS_LANE_STEP("rcx")  // lane 2
    SKIPCLASS_STACK_LANE_STEP("16")  // lane 13
    SKIPCLASS_LANE_STEP("rdx")  // lane 3
    SKIPCLASS_STACK_LANE_STEP("24")  // lane 14
    SKIPCLASS_LANE_STEP("rsi")  // lane 4
    SKIPCLASS_STACK_LANE_STEP("32")  // lane 15
    SKIPCLASS_LANE_STEP("rbp")  // lane 5
    SKIPCLASS_STACK_LANE_STEP("40")  // lane 16
    SKIPCLASS_LANE_STEP("r8")  // lane 6
    SKIPCLASS_STACK_LANE_STEP("48")  // lane 17
    SKIPCLASS_LANE_STEP("r9")  // lane 7
    SKIPCLASS_STACK_LANE_STEP("56")  // lane 18
    SKIPCLASS_LANE_STEP("r10")  // lane 8
    SKIPCLASS_STACK_LANE_STEP("64")  // lane 19
    SKIPCLASS_LANE_STEP("r11")  // lane 9
    SKIPCLASS_STACK_LANE_STEP("72")  // lane 20
    SKIPCLASS_LANE_STEP("r12")  // lane 10
    SKIPCLASS_STACK_LANE_STEP("80")  // lane 21
    SKIPCLASS_STACK_LANE_STEP("88")  // lane 22
    SKIPCLASS_STACK_LANE_STEP("96")  // lane 23
    "  decq 104(%rsp)\n"
    "  jnz 1b\n"
    "  movq 112(%rsp), %r15\n"
    SKIPCLASS_REGISTER_LANES_OUT
    SKIPCLASS_STACK_LANES_OUT
    "  addq $120, %rsp\n"
    "  popq %r15\n"
    "  popq %r14\n"
    "  popq %r13\n"
    "  popq %r12\n"
    "  popq %rbp\n"
    "  popq %rbx\n"
    "  ret\n"
    ".size skipclassAvx512WideSteps, .-skipclassAvx512WideSteps\n"
    ".popsection\n");
// The level-run steps (stepLevelLanes) in assembly, the lanes' record pointers kept in the
// same registers as above:
//   skipclassAvx512LevelSteps(keys = rdi, s = rsi, n = rdx (at least 1), down = rcx)
// with the places down and the word 0xFFFFFFFF (never a place) on the stack. One lane's step:
//   r14   = record.at                    the place the search stands on
//   zmm31 = record.key in all 16 places
//   k2    = the keys after the place (at + 1 .. at + 16) below the searched key
//   r15   = c, their count; r14 = to = at + c; ZF = (c == 16)
//   r15   = down[to], or to itself when c == 16: record.at
//   r14   = 0xFFFFFFFF when c == 16
//   the pointer += one record when r14 == r15 (a place that leads to itself: ended)
// SKIPCLASS_LEVEL_STEP(r, ones, down) is that step for the lane whose record pointer is in
// register r, with the stack offsets of the word 0xFFFFFFFF and of the places down.
#define SKIPCLASS_LEVEL_STEP(r, ones, down) \
    "  movl 4(%" r "), %r14d\n" \
    "  vpbroadcastd (%" r "), %zmm31\n" \
    "  vpcmpud $6, 4(%rdi,%r14,4), %zmm31, %k2\n" \
    "  kmovw %k2, %r15d\n" \
    "  popcntl %r15d, %r15d\n" \
    "  addl %r15d, %r14d\n" \
    "  cmpl $16, %r15d\n" \
    "  movq " down "(%rsp), %r15\n" \
    "  movl (%r15,%r14,4), %r15d\n" \
    "  cmovel %r14d, %r15d\n" \
    "  movl %r15d, 4(%" r ")\n" \
    "  cmovel " ones "(%rsp), %r14d\n" \
    "  cmpl %r15d, %r14d\n" \
    "  leaq 8(%" r "), %r15\n" \
    "  cmoveq %r15, %" r "\n"
#define SKIPCLASS_LEVEL_STEP_12(r) SKIPCLASS_LEVEL_STEP(r, "0", "8")
extern "C" void skipclassAvx512LevelSteps(const std::uint32_t* keys, Search** s, std::uint64_t n,
                                          const std::uint32_t* down);
asm(".pushsection .text\n"
    ".p2align 5\n"
    ".globl skipclassAvx512LevelSteps\n"
    ".hidden skipclassAvx512LevelSteps\n"
    ".type skipclassAvx512LevelSteps, @function\n"
    "skipclassAvx512LevelSteps:\n"
    "  pushq %rbx\n"
    "  pushq %rbp\n"
    "  pushq %r12\n"
    "  pushq %r13\n"
    "  pushq %r14\n"
    "  pushq %r15\n"
    "  pushq %rsi\n"  // s, at 24(%rsp)
    "  pushq %rdx\n"  // the rounds left, at 16(%rsp)
    "  pushq %rcx\n"  // the places down, at 8(%rsp)
    "  pushq $-1\n"   // 0xFFFFFFFF, at (%rsp)
    SKIPCLASS_REGISTER_LANES_IN
    "  movq 88(%rsi), %r13\n"
    "  movq 32(%rsi), %rsi\n"
    "  .p2align 4\n"
    "1:\n"
    SKIPCLASS_LEVEL_STEP_12("rax")  // lane 0
    SKIPCLASS_LEVEL_STEP_12("rbx")  // lane 1
    SKIPCLASS_LEVEL_STEP_12("rcx")  // lane 2
    SKIPCLASS_LEVEL_STEP_12("rdx")  // lane 3
    SKIPCLASS_LEVEL_STEP_12("rsi")  // lane 4
    SKIPCLASS_LEVEL_STEP_12("rbp")  // lane 5
    SKIPCLASS_LEVEL_STEP_12("r8")  // lane 6
    SKIPCLASS_LEVEL_STEP_12("r9")  // lane 7
    SKIPCLASS_LEVEL_STEP_12("r10")  // lane 8
    SKIPCLASS_LEVEL_STEP_12("r11")  // lane 9
    SKIPCLASS_LEVEL_STEP_12("r12")  // lane 10
    SKIPCLASS_LEVEL_STEP_12("r13")  // lane 11
    "  decq 16(%rsp)\n"
    "  jnz 1b\n"
    "  movq 24(%rsp), %r15\n"
    SKIPCLASS_REGISTER_LANES_OUT
    "  movq %r13, 88(%r15)\n"
    "  addq $32, %rsp\n"
    "  popq %r15\n"
    "  popq %r14\n"
    "  popq %r13\n"
    "  popq %r12\n"
    "  popq %rbp\n"
    "  popq %rbx\n"
    "  ret\n"
    ".size skipclassAvx512LevelSteps, .-skipclassAvx512LevelSteps\n"
    ".popsection\n");

// The same in 24 lanes, lanes 11 to 23 on the stack as in skipclassAvx512WideSteps, the
// word 0xFFFFFFFF and the places down above them, then the rounds left and s.
#define SKIPCLASS_LEVEL_STEP_24(r) SKIPCLASS_LEVEL_STEP(r, "104", "112")
#define SKIPCLASS_STACK_LEVEL_STEP(off) \
    "  movq " off "(%rsp), %r13\n" \
    SKIPCLASS_LEVEL_STEP_24("r13") \
    "  movq %r13, " off "(%rsp)\n"
extern "C" void skipclassAvx512WideLevelSteps(const std::uint32_t* keys, Search** s,
                                              std::uint64_t n, const std::uint32_t* down);
asm(".pushsection .text\n"
    ".p2align 5\n"
    ".globl skipclassAvx512WideLevelSteps\n"
    ".hidden skipclassAvx512WideLevelSteps\n"
    ".type skipclassAvx512WideLevelSteps, @function\n"
    "skipclassAvx512WideLevelSteps:\n"
    "  pushq %rbx\n"
    "  pushq %rbp\n"
    "  pushq %r12\n"
    "  pushq %r13\n"
    "  pushq %r14\n"
    "  pushq %r15\n"
    "  pushq %rsi\n"  // s, at 128(%rsp) below
    "  pushq %rdx\n"  // the rounds left, at 120(%rsp) below
    "  pushq %rcx\n"  // the places down, at 112(%rsp) below
    "  pushq $-1\n"   // 0xFFFFFFFF, at 104(%rsp) below
    "  subq $104, %rsp\n"
    SKIPCLASS_STACK_LANES_IN
    SKIPCLASS_REGISTER_LANES_IN
    "  movq 32(%rsi), %rsi\n"
    "  .p2align 4\n"
    "1:\n"
    SKIPCLASS_LEVEL_STEP_24("rax")  // lane 0
    SKIPCLASS_STACK_LEVEL_STEP("0")  // lane 11
    SKIPCLASS_LEVEL_STEP_24("rbx")  // lane 1
    SKIPCLASS_STACK_LEVEL_STEP("8")  // lane 12
    SKIPCLASS_LEVEL_STEP_24("rcx")  // lane 2
    SKIPCLASS_STACK_LEVEL_STEP("16")  // lane 13
    SKIPCLASS_LEVEL_STEP_24("rdx")  // lane 3
    SKIPCLASS_STACK_LEVEL_STEP("24")  // lane 14
    SKIPCLASS_LEVEL_STEP_24("rsi")  // lane 4
    SKIPCLASS_STACK_LEVEL_STEP("32")  // lane 15
    SKIPCLASS_LEVEL_STEP_24("rbp")  // lane 5
    SKIPCLASS_STACK_LEVEL_STEP("40")  // lane 16
    SKIPCLASS_LEVEL_STEP_24("r8")  // lane 6
    SKIPCLASS_STACK_LEVEL_STEP("48")  // lane 17
    SKIPCLASS_LEVEL_STEP_24("r9")  // lane 7
    SKIPCLASS_STACK_LEVEL_STEP("56")  // lane 18
    SKIPCLASS_LEVEL_STEP_24("r10")  // lane 8
    SKIPCLASS_STACK_LEVEL_STEP("64")  // lane 19
    SKIPCLASS_LEVEL_STEP_24("r11")  // lane 9
    SKIPCLASS_STACK_LEVEL_STEP("72")  // lane 20
    SKIPCLASS_LEVEL_STEP_24("r12")  // lane 10
    SKIPCLASS_STACK_LEVEL_STEP("80")  // lane 21
    SKIPCLASS_STACK_LEVEL_STEP("88")  // lane 22
    SKIPCLASS_STACK_LEVEL_STEP("96")  // lane 23
    "  decq 120(%rsp)\n"
    "  jnz 1b\n"
    "  movq 128(%rsp), %r15\n"
    SKIPCLASS_REGISTER_LANES_OUT
    SKIPCLASS_STACK_LANES_OUT
    "  addq $136, %rsp\n"
    "  popq %r15\n"
    "  popq %r14\n"
    "  popq %r13\n"
    "  popq %r12\n"
    "  popq %rbp\n"
    "  popq %rbx\n"
    "  ret\n"
    ".size skipclassAvx512WideLevelSteps, .-skipclassAvx512WideLevelSteps\n"
    ".popsection\n");
#undef SKIPCLASS_STACK_LEVEL_STEP
#undef SKIPCLASS_LEVEL_STEP_24
#undef SKIPCLASS_LEVEL_STEP_12
#undef SKIPCLASS_LEVEL_STEP
#undef SKIPCLASS_STACK_LANE_STEP
#undef SKIPCLASS_STACK_LANES_IN
#undef SKIPCLASS_STACK_LANES_OUT
#undef SKIPCLASS_REGISTER_LANES_IN
#undef SKIPCLASS_REGISTER_LANES_OUT
#undef SKIPCLASS_LANE_STEP

namespace {

template <std::size_t Lanes>
void Avx512Test::steps(const std::uint32_t* e, Search** s, std::uint32_t n) {
  static_assert(Lanes == kLanes || Lanes == kWideLanes);
  if constexpr (Lanes == kLanes) {
    skipclassAvx512Steps(e, s, n);
  } else {
    skipclassAvx512WideSteps(e, s, n);
  }
}

template <std::size_t Lanes>
void Avx512Test::levelSteps(const LevelView& v, Search** s, std::uint32_t n) {
  static_assert(Lanes == kLanes || Lanes == kWideLanes);
  if constexpr (Lanes == kLanes) {
    skipclassAvx512LevelSteps(v.keys, s, n, v.down);
  } else {
    skipclassAvx512WideLevelSteps(v.keys, s, n, v.down);
  }
}

}  // namespace
#else
namespace {

// Elsewhere the same steps in C++.
template <std::size_t Lanes>
void Avx512Test::steps(const std::uint32_t* e, Search** s, std::uint32_t n) {
  stepLanes<Avx512Test, Lanes>(e, s, n);
}

template <std::size_t Lanes>
void Avx512Test::levelSteps(const LevelView& v, Search** s, std::uint32_t n) {
  stepLevelLanes<Avx512Test, Lanes>(v, s, n);
}

}  // namespace
#endif

namespace {

// The low 128 bits of v. GCC 12 warns of an uninitialized value inside its own
// _mm512_castsi512_si128 (the undefined upper half of the register it passes), a false alarm.
// Clang knows no such warning, and -Werror refuses an unknown one.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
[[gnu::always_inline]] inline __m128i lowQuarter(__m512i v) { return _mm512_castsi512_si128(v); }
#pragma GCC diagnostic pop

// The AND of n vectors of eight words, at(0) to at(n - 1) (at takes the index as a
// std::integral_constant, so that every load is placed at compile time). A fold by levels:
// each level ANDs the vectors three at a time in one ternary-logic instruction (0x80:
// a & b & c), a last one or two left over passing on alone or ANDed, until one is left. Ten
// vectors take four ternary steps and one AND, three deep.
template <std::size_t N, class At>
[[gnu::always_inline]] inline __m512i andOf(At at) {
  static_assert(N >= 1);
  using std::integral_constant;
  if constexpr (N == 1) {
    return at(integral_constant<std::size_t, 0>{});
  } else if constexpr (N == 2) {
    return _mm512_and_si512(at(integral_constant<std::size_t, 0>{}),
                            at(integral_constant<std::size_t, 1>{}));
  } else {
    constexpr std::size_t kTriples = N / 3;
    constexpr std::size_t kRest = N % 3;
    return andOf<kTriples + (kRest > 0 ? 1 : 0)>([&](auto j) {
      constexpr std::size_t i = 3 * decltype(j)::value;
      if constexpr (decltype(j)::value < kTriples) {
        return _mm512_ternarylogic_epi64(at(integral_constant<std::size_t, i>{}),
                                         at(integral_constant<std::size_t, i + 1>{}),
                                         at(integral_constant<std::size_t, i + 2>{}), 0x80);
      } else if constexpr (kRest == 1) {
        return at(integral_constant<std::size_t, i>{});
      } else {
        return _mm512_and_si512(at(integral_constant<std::size_t, i>{}),
                                at(integral_constant<std::size_t, i + 1>{}));
      }
    });
  }
}

// The vectors of one AND: a packet's sets, two a field of an index of N fields.
template <std::size_t N>
constexpr std::size_t kAndVectors = std::tuple_size_v<PacketSetsOf<N>>;
// The register budget of the fold: at worst every set's vector is loaded before the first
// ternary step, and a level's results (a third of its vectors, rounded up) are live beside
// the vectors still to be combined. All of that fits in the 32 vector registers, so the AND
// spills nothing to the stack (the steps' zmm31 is not live here): for IPv4's ten sets and
// for IPv6's twenty-two alike.
template <std::size_t N>
constexpr bool kFoldFitsRegisters = kAndVectors<N> + (kAndVectors<N> + 2) / 3 <= 32;
static_assert(kAndVectors<kIpv4FieldCount> == 2 * kIpv4FieldCount);
static_assert(kFoldFitsRegisters<kIpv4FieldCount> && kFoldFitsRegisters<kIpv6FieldCount>,
              "a packet's sets and their partial ANDs fit in the 32 vector registers");

// The lowest position set in eight words (the first of them word w), from the words and
// the mask of those not zero (not 0).
[[gnu::always_inline]] inline std::size_t firstOfEight(std::size_t w, __m512i both,
                                                       __mmask8 nonZero) {
  const auto word = static_cast<std::uint64_t>(
      _mm_cvtsi128_si64(lowQuarter(_mm512_maskz_compress_epi64(nonZero, both))));
  return (w + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(nonZero)))) * 64 +
         static_cast<std::size_t>(std::countr_zero(word));
}

// The lowest position set in the words `common(w, take)` gives, eight at a time from word 0
// (`take` the mask of the words to load, the others read as 0), over `words` words: stopped
// at the first group of eight that holds one; npos where none does.
template <class Common>
[[gnu::always_inline]] inline std::size_t firstOfWords(std::size_t words, const Common& common) {
  std::size_t w = 0;
  for (; w + 8 <= words; w += 8) {
    const __m512i both = common(w, 0xFF);
    const __mmask8 nonZero = _mm512_test_epi64_mask(both, both);
    if (nonZero != 0) return firstOfEight(w, both, nonZero);
  }
  if (w == words) return RuleBits::npos;
  // The last words, fewer than eight: the loads read no further than the sets' ends.
  const auto tail = static_cast<__mmask8>((1U << (words - w)) - 1U);
  const __m512i both = common(w, tail);
  const __mmask8 nonZero = _mm512_test_epi64_mask(both, both);
  return nonZero != 0 ? firstOfEight(w, both, nonZero) : RuleBits::npos;
}

// The AND of a packet's sets, eight words of each at a time: the first common rule, as
// DenseSets::firstCommon finds it (the lowest position set in all of them, word by word from
// position 0, stopped at the first group of eight words that holds one).
template <std::size_t N>
[[gnu::always_inline]] inline std::size_t denseCommon(const DenseSets& sets,
                                                      const PacketSetsOf<N>& ids) {
  const std::uint64_t* const base = sets.setWords(0);
  const std::size_t words = sets.words();
  // The AND of the sets' words w to w + 7, those of `take` only (the others read as 0).
  auto common = [&](std::size_t w, __mmask8 take) {
    return andOf<kAndVectors<N>>([&](auto i) {
      return _mm512_maskz_loadu_epi64(take, base + std::size_t{ids[decltype(i)::value]} * words + w);
    });
  };
  return firstOfWords(words, common);
}

// The AND of a packet's sets in blocks: BlockSets walks the records' masks and takes the
// blocks they leave one after the other, the next only when this one's AND is empty. A block
// in which the masks leave one word is ANDed in that word (BlockSets::commonInWord); one with
// more, whole, a 512-bit load of each set's block (a block is one cache line): the later half
// of the sets first (mostly the port and protocol sets, whose few blocks stay in the cache),
// the first half (mostly the address sets' blocks, spread over the pool) only where those
// leave a word.
template <std::size_t N>
[[gnu::always_inline]] inline std::size_t blocksCommon(const BlockSets& sets,
                                                       const PacketSetsOf<N>& ids) {
  constexpr std::size_t kSets = kAndVectors<N>;
  constexpr std::size_t kEarly = kSets / 2;  // the first half
  auto inBlock = [](const BlockSets::BlockPointers& blocks, std::uint64_t words) {
    if ((words & (words - 1)) == 0) {
      const std::size_t w = static_cast<std::size_t>(std::countr_zero(words));
      const std::size_t bit = BlockSets::commonInWord(blocks, kSets, w);
      return bit != RuleBits::npos ? w * 64 + bit : bit;
    }
    auto at = [&](std::size_t i) { return _mm512_load_si512(blocks[i]); };
    const __m512i later =
        andOf<kSets - kEarly>([&](auto i) { return at(kEarly + decltype(i)::value); });
    if (_mm512_test_epi64_mask(later, later) == 0) return RuleBits::npos;
    const __m512i both = andOf<kEarly + 1>([&](auto i) {
      if constexpr (decltype(i)::value == 0) {
        return later;
      } else {
        return at(decltype(i)::value - 1);
      }
    });
    const __mmask8 nonZero = _mm512_test_epi64_mask(both, both);
    return nonZero != 0 ? firstOfEight(0, both, nonZero) : RuleBits::npos;
  };
  return sets.firstCommonInBlocks(ids, inBlock);
}

// The AND of N fields with their wide sets (RuleSets::fieldsCommon), eight words at a time:
// at(i) for i below 2N a field's pair, at(2N + f) field f's wide set; each field's three in
// one ternary-logic instruction (0xEA: a & b | c), then the fields' results ANDed.
template <std::size_t N, class At>
[[gnu::always_inline]] inline __m512i wideFieldsOf(At at) {
  using std::integral_constant;
  return andOf<N>([&](auto f) {
    constexpr std::size_t i = decltype(f)::value;
    return _mm512_ternarylogic_epi64(at(integral_constant<std::size_t, 2 * i>{}),
                                     at(integral_constant<std::size_t, 2 * i + 1>{}),
                                     at(integral_constant<std::size_t, 2 * N + i>{}), 0xEA);
  });
}

// denseCommon with the store's wide sets `wide`: nothing where a field placed no value.
template <std::size_t N>
[[gnu::always_inline]] inline std::size_t denseCommonWide(const DenseSets& sets,
                                                          const PacketSetsOf<N>& ids,
                                                          const std::array<std::uint32_t, N>& wide) {
  bool placed = true;
  for (std::uint32_t s : ids) placed &= s != 0;
  if (!placed) return RuleBits::npos;
  (void)wide;
  const std::uint64_t* const base = sets.setWords(0);
  const std::uint64_t* const chunks = sets.wideChunks();
  const std::size_t words = sets.words();
  // The pairs' words from their sets, the wide sets' from their copy of one step a line a
  // field (DenseSets::wideChunks), from one pointer.
  auto common = [&](std::size_t w, __mmask8 take) {
    const std::uint64_t* const step = chunks + w * kFieldCount;
    return wideFieldsOf<N>([&](auto i) {
      constexpr std::size_t k = decltype(i)::value;
      if constexpr (k < 2 * N) {
        return _mm512_maskz_loadu_epi64(take, base + std::size_t{ids[k]} * words + w);
      } else {
        return _mm512_maskz_load_epi64(take, step + (k - 2 * N) * DenseSets::kChunkWords);
      }
    });
  };
  return firstOfWords(words, common);
}

// blocksCommon with the store's wide sets: the masks and each block's AND as fieldsCommon
// makes them (BlockSets::firstCommonInBlocksWide hands over the pairs' blocks, then the wide
// sets').
template <std::size_t N>
[[gnu::always_inline]] inline std::size_t blocksCommonWide(const BlockSets& sets,
                                                           const PacketSetsOf<N>& ids,
                                                           const std::array<std::uint32_t, N>& wide) {
  auto inBlock = [](const BlockSets::BlockPointers& blocks, std::uint64_t words) {
    if ((words & (words - 1)) == 0) {
      const std::size_t w = static_cast<std::size_t>(std::countr_zero(words));
      const std::size_t bit = BlockSets::commonInWordWide(blocks, N, w);
      return bit != RuleBits::npos ? w * 64 + bit : bit;
    }
    const __m512i both = wideFieldsOf<N>(
        [&](auto i) { return _mm512_load_si512(blocks[decltype(i)::value]); });
    const __mmask8 nonZero = _mm512_test_epi64_mask(both, both);
    return nonZero != 0 ? firstOfEight(0, both, nonZero) : RuleBits::npos;
  };
  return sets.firstCommonInBlocksWide<N>(ids, wide, inBlock);
}

// Each packet's rule: dense sets and sets in blocks by the ANDs above.
template <std::size_t N>
void Avx512Test::answer(const RuleSets& sets, std::span<const PacketSetsOf<N>> found,
                        std::span<RuleNumber> answers) {
  if (sets.keepsWide()) {
    const std::array<std::uint32_t, N> wide = sets.wideSets<N>();
    if (const DenseSets* dense = asDense(&sets)) {
      answerAll(*dense, found, answers, [&](const PacketSetsOf<N>& ids) {
        return denseCommonWide<N>(*dense, ids, wide);
      });
    } else {
      const BlockSets& blocks = *asBlocks(&sets);
      answerAll(blocks, found, answers, [&](const PacketSetsOf<N>& ids) {
        return blocksCommonWide<N>(blocks, ids, wide);
      });
    }
    return;
  }
  if (const DenseSets* dense = asDense(&sets)) {
    answerAll(*dense, found, answers,
              [&](const PacketSetsOf<N>& ids) { return denseCommon<N>(*dense, ids); });
  } else {
    const BlockSets& blocks = *asBlocks(&sets);
    answerAll(blocks, found, answers,
              [&](const PacketSetsOf<N>& ids) { return blocksCommon<N>(blocks, ids); });
  }
}

}  // namespace

namespace {

// The intrinsic form of the step: stepLanes over the AVX-512 level test, as the compiler
// makes it, with the same AND. The reference that the assembly's steps are measured against.
struct IntrinsicTest : Avx512Test {
  template <std::size_t Lanes>
  static void steps(const std::uint32_t* e, Search** s, std::uint32_t n) {
    stepLanes<Avx512Test, Lanes>(e, s, n);
  }
  template <std::size_t Lanes>
  static void levelSteps(const LevelView& v, Search** s, std::uint32_t n) {
    stepLevelLanes<Avx512Test, Lanes>(v, s, n);
  }
};

}  // namespace

std::uint64_t classifyAvx512(const BatchImage& im, std::span<const PacketKeys> packets,
                             MatchMode mode, std::size_t lanes, std::span<RuleNumber> answers,
                             std::span<PacketMoves> moves, BatchRun& ran) {
  ran.kernel = BatchKernel::Avx512;
  return classifyAny<Avx512Test>(im, packets, mode, lanes, answers, moves, ran);
}

std::uint64_t classifyIntrinsic(const BatchImage& im, std::span<const PacketKeys> packets,
                                MatchMode mode, std::size_t lanes, std::span<RuleNumber> answers,
                                std::span<PacketMoves> moves, BatchRun& ran) {
  ran.kernel = BatchKernel::Intrinsic;
  return classifyAny<IntrinsicTest>(im, packets, mode, lanes, answers, moves, ran);
}

std::uint64_t classifyAvx512(const LevelRunImage& im, std::span<const PacketKeys> packets,
                             MatchMode mode, std::size_t lanes, std::span<RuleNumber> answers,
                             std::span<PacketMoves> moves, BatchRun& ran) {
  ran.kernel = BatchKernel::Avx512;
  return classifyAny<Avx512Test>(im, packets, mode, lanes, answers, moves, ran);
}

std::uint64_t classifyIntrinsic(const LevelRunImage& im, std::span<const PacketKeys> packets,
                                MatchMode mode, std::size_t lanes, std::span<RuleNumber> answers,
                                std::span<PacketMoves> moves, BatchRun& ran) {
  ran.kernel = BatchKernel::Intrinsic;
  return classifyAny<IntrinsicTest>(im, packets, mode, lanes, answers, moves, ran);
}

void answerAvx512(const RuleSets& sets, std::span<const PacketSets> found,
                  std::span<RuleNumber> answers) {
  Avx512Test::answer<kIpv4FieldCount>(sets, found, answers);
}

void answerAvx512(const RuleSets& sets, std::span<const PacketSets6> found,
                  std::span<RuleNumber> answers) {
  Avx512Test::answer<kIpv6FieldCount>(sets, found, answers);
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

}  // namespace skipclass::batch
