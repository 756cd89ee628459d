// The batch engine's dispatch and its portable kernel.
#include "engine/batch_search.h"

#include <stdexcept>
#include <string>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include "engine/batch_step.h"

namespace skipclass {

namespace batch {

// The level test is fixed at compile time by PortableTest, while the lane count is chosen at run
// time: kWideLanes picks the wide schedule and any other value falls to kLanes, so a wrong count
// is not reported here.
std::uint64_t classifyPortable(const BatchImage& im, std::span<const PacketKeys> packets,
                               MatchMode mode, std::size_t lanes, std::span<RuleNumber> answers,
                               std::span<PacketMoves> moves) {
  return classifyAny<PortableTest>(im, packets, mode, lanes, answers, moves);
}

}  // namespace batch

namespace {

#if defined(__x86_64__)
// Whether the processor has lzcnt (CPUID leaf 0x80000001, ECX bit 5), which neither
// compiler's __builtin_cpu_supports names.
bool hasLzcnt() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  // __get_cpuid returns 0 when the processor lacks the leaf, so bit 5 counts only after that test.
  return __get_cpuid(0x80000001U, &a, &b, &c, &d) != 0 && (c & (1U << 5)) != 0;
}
#endif

}  // namespace

bool BatchSearch::supported(BatchKernel kernel) {
  if (kernel == BatchKernel::Portable) return true;
#if defined(__x86_64__)
  // Needed because a BatchSearch made during static initialisation may get here before the runtime
  // has filled in the feature data.
  __builtin_cpu_init();
  // popcnt and lzcnt have feature bits of their own, which the AVX-512 bits do not stand for, so
  // each is asked for separately.
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("popcnt") && hasLzcnt();
#else
  return false;
#endif
}

BatchSearch::BatchSearch(const Skip_List& index, MatchMode mode)
    : BatchSearch(index, mode,
                  supported(BatchKernel::Avx512) ? BatchKernel::Avx512 : BatchKernel::Portable) {}

namespace {

void runnable(BatchKernel kernel) {
  if (!BatchSearch::supported(kernel)) {
    throw std::invalid_argument("this processor cannot run AVX-512 code");
  }
}

// The index, once `lanes` is known to be a schedule's: checked before the image is laid down.
const Skip_List& runnableLanes(std::size_t lanes, const Skip_List& index) {
  // Only these two schedules are compiled, and classifyAny would quietly run another count, say
  // 12, as kLanes.
  if (lanes != BatchSearch::kLanes && lanes != BatchSearch::kWideLanes) {
    throw std::invalid_argument("the batch engine walks in " +
                                std::to_string(BatchSearch::kLanes) + " or " +
                                std::to_string(BatchSearch::kWideLanes) + " lanes");
  }
  return index;
}

// The index, once `kernel` is known to run here: checked before the image is laid down.
const Skip_List& runnable(BatchKernel kernel, const Skip_List& index) {
  runnable(kernel);
  return index;
}

}  // namespace

// The kernel check sits in the initialiser because the constructor's body would run only after the
// image was laid down. lanes_ is computed from image_, so image_ must be declared before it.
BatchSearch::BatchSearch(const Skip_List& index, MatchMode mode, BatchKernel kernel)
    : image_(runnable(kernel, index)),
      mode_(mode),
      kernel_(kernel),
      lanes_(lanesFor(image_.listBytes())) {
  pickKernel();
}

// The lane count is checked before the kernel, being the inner call, so when both are wrong the
// lane error is the one thrown.
BatchSearch::BatchSearch(const Skip_List& index, MatchMode mode, BatchKernel kernel,
                         std::size_t lanes)
    : image_(runnable(kernel, runnableLanes(lanes, index))),
      mode_(mode),
      kernel_(kernel),
      lanes_(lanes) {
  pickKernel();
}

// Reads kernel_, which the constructors have already checked against this processor. The AVX-512
// kernel is named only on x86-64, where it exists.
void BatchSearch::pickKernel() {
#if defined(__x86_64__)
  run_ = kernel_ == BatchKernel::Avx512 ? batch::classifyAvx512 : batch::classifyPortable;
#else
  run_ = batch::classifyPortable;
#endif
}

void BatchSearch::firstCommonRules(BatchKernel kernel, const RuleSets& sets,
                                   std::span<const PacketSets> found,
                                   std::span<RuleNumber> answers) {
  // The kernels write one answer per entry of found, so a shorter answers span would be overrun.
  if (found.size() != answers.size()) {
    throw std::invalid_argument("BatchSearch::firstCommonRules: as many answers as packets");
  }
  runnable(kernel);
#if defined(__x86_64__)
  if (kernel == BatchKernel::Avx512) {
    batch::answerAvx512(sets, found, answers);
    return;
  }
#endif
  // Only Portable gets here: elsewhere than on x86-64, runnable has already thrown for Avx512.
  batch::PortableTest::answer(sets, found, answers);
}

std::uint64_t BatchSearch::classify(std::span<const PacketKeys> packets,
                                    std::span<RuleNumber> answers,
                                    std::span<PacketMoves> moves) const {
  checkBatchSizes("BatchSearch::classify", packets.size(), answers.size(), moves.size());
  return run_(image_, packets, mode_, lanes_, answers, moves);
}

}  // namespace skipclass
