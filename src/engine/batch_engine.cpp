// The batch engine's dispatch and its portable kernel.
#include "engine/batch_engine.h"

#include <array>
#include <sstream>
#include <stdexcept>
#include <string>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include "engine/batch_step.h"

namespace skipclass {

namespace batch {

std::uint64_t classifyPortable(const BatchImage& im, std::span<const PacketKeys> packets,
                               MatchMode mode, std::size_t lanes, std::span<RuleNumber> answers,
                               std::span<PacketMoves> moves, BatchRun& ran) {
  ran.kernel = BatchKernel::Portable;
  return classifyAny<PortableTest>(im, packets, mode, lanes, answers, moves, ran);
}

std::uint64_t classifyPortable(const LevelRunImage& im, std::span<const PacketKeys> packets,
                               MatchMode mode, std::size_t lanes, std::span<RuleNumber> answers,
                               std::span<PacketMoves> moves, BatchRun& ran) {
  ran.kernel = BatchKernel::Portable;
  return classifyAny<PortableTest>(im, packets, mode, lanes, answers, moves, ran);
}

}  // namespace batch

namespace {

#if defined(__x86_64__)
// Whether the processor has lzcnt (CPUID leaf 0x80000001, ECX bit 5), which neither
// compiler's __builtin_cpu_supports names.
bool hasLzcnt() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  return __get_cpuid(0x80000001U, &a, &b, &c, &d) != 0 && (c & (1U << 5)) != 0;
}
#endif

}  // namespace

namespace {

#if defined(__x86_64__)
constexpr bool kX86 = true;
#else
constexpr bool kX86 = false;
#endif
#if defined(__x86_64__) && defined(__ELF__)
constexpr bool kAssembly = true;  // the AVX-512 steps are written in ELF assembly
#else
constexpr bool kAssembly = false;
#endif

// The dispatch table, in the order of preference: the assembly, then its intrinsic form,
// then the portable code that runs anywhere.
constexpr std::array<KernelRow, 3> kKernels = {{
    {BatchKernel::Avx512, "avx512", kAssembly},
    {BatchKernel::Intrinsic, "intrinsic", kX86},
    {BatchKernel::Portable, "portable", true},
}};

// Whether this processor has what the AVX-512 kernels use.
bool processorHasAvx512() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("popcnt") && hasLzcnt();
#else
  return false;
#endif
}

}  // namespace

std::span<const KernelRow> BatchEngine::kernelTable() { return kKernels; }

std::optional<BatchKernel> batchKernel(KernelChoice choice) {
  switch (choice) {
    case KernelChoice::Avx512:
      return BatchKernel::Avx512;
    case KernelChoice::Intrinsic:
      return BatchKernel::Intrinsic;
    case KernelChoice::Portable:
      return BatchKernel::Portable;
    case KernelChoice::Auto:
      break;
  }
  return std::nullopt;
}

std::string_view BatchEngine::kernelName(BatchKernel kernel) {
  for (const KernelRow& row : kKernels) {
    if (row.kernel == kernel) return row.name;
  }
  return "?";
}

bool BatchEngine::supported(BatchKernel kernel) {
  for (const KernelRow& row : kKernels) {
    if (row.kernel != kernel) continue;
    if (!row.compiled) return false;
    return kernel == BatchKernel::Portable || processorHasAvx512();
  }
  return false;
}

BatchEngine::BatchEngine(const Skip_List& index, MatchMode mode)
    : BatchEngine(index, mode, *preferred([](BatchKernel) { return true; })) {}

namespace {

void runnable(BatchKernel kernel) {
  if (!BatchEngine::supported(kernel)) {
    throw std::invalid_argument("the " + std::string(BatchEngine::kernelName(kernel)) +
                                " kernel does not run here: this build or this processor "
                                "has no AVX-512 code");
  }
}

// The index, once `lanes` is known to be a schedule's: checked before the image is laid down.
const Skip_List& runnableLanes(std::size_t lanes, const Skip_List& index) {
  if (lanes != BatchEngine::kLanes && lanes != BatchEngine::kWideLanes) {
    throw std::invalid_argument("the batch engine walks in " + std::to_string(BatchEngine::kLanes) +
                                " or " + std::to_string(BatchEngine::kWideLanes) + " lanes");
  }
  return index;
}

// The index, once `kernel` is known to run here: checked before the image is laid down.
const Skip_List& runnable(BatchKernel kernel, const Skip_List& index) {
  runnable(kernel);
  return index;
}

std::variant<BatchImage, LevelRunImage> imageOf(const Skip_List& index, BatchForm form) {
  if (form == BatchForm::LevelRuns) {
    return std::variant<BatchImage, LevelRunImage>(std::in_place_index<1>, index);
  }
  return std::variant<BatchImage, LevelRunImage>(std::in_place_index<0>, index);
}

// A probability as the metrics write a decimal: 0.5, 0.0625, 0.333333.
std::string decimalText(double v) {
  std::ostringstream out;
  out << v;
  return out.str();
}

}  // namespace

std::string BatchEngine::formReason(const LevelScheme& levels) {
  const std::string p = "promotion probability " + decimalText(levels.p);
  return formFor(levels) == BatchForm::LevelRuns
             ? p + ", at most " + decimalText(kLevelRunsUpTo) +
                   ": few levels with long runs, each level's keys side by side"
             : p + ", above " + decimalText(kLevelRunsUpTo) +
                   ": many levels with short runs, each node's levels side by side";
}

BatchEngine::BatchEngine(const Skip_List& index, MatchMode mode, BatchKernel kernel)
    : image_(imageOf(runnable(kernel, index), formFor(index.levels()))),
      mode_(mode),
      kernel_(kernel),
      lanes_(lanesFor(listBytes())),
      index_(&index),
      formReason_(formReason(index.levels())) {
  pickKernel();
}

BatchEngine::BatchEngine(const Skip_List& index, MatchMode mode, BatchKernel kernel,
                         std::size_t lanes)
    : BatchEngine(index, mode, kernel, lanes, formFor(index.levels())) {}

BatchEngine::BatchEngine(const Skip_List& index, MatchMode mode, BatchKernel kernel,
                         std::size_t lanes, BatchForm form)
    : image_(imageOf(runnable(kernel, runnableLanes(lanes, index)), form)),
      mode_(mode),
      kernel_(kernel),
      lanes_(lanes),
      index_(&index),
      givenLanes_(true),
      formReason_(form == formFor(index.levels()) ? formReason(index.levels())
                                                  : "given by the engine's maker") {
  pickKernel();
}

void BatchEngine::pickKernel() {
  runNodes_ = batch::classifyPortable;
  runLevels_ = batch::classifyPortable;
#if defined(__x86_64__)
  if (kernel_ == BatchKernel::Avx512) {
    runNodes_ = batch::classifyAvx512;
    runLevels_ = batch::classifyAvx512;
  }
  if (kernel_ == BatchKernel::Intrinsic) {
    runNodes_ = batch::classifyIntrinsic;
    runLevels_ = batch::classifyIntrinsic;
  }
#endif
  ran_ = BatchRun{kernel_, lanes_, 0};
  if (const RuleSets* sets = index_->ruleSets()) setCloseUps_ = sets->setCloseUps();
}

void BatchEngine::prepareForUpdates() {
  if (form() != BatchForm::Nodes && formUnderUpdates(index_->levels()) != BatchForm::Nodes) return;
  image_.emplace<BatchImage>(*index_, true);  // the old image goes first
  if (!givenLanes_) lanes_ = lanesFor(listBytes());
  pickKernel();
}

bool BatchEngine::follow(const UpdateCost& cost) {
  const RuleSets* sets = index_->ruleSets();
  // Without a store the image holds a copy of the nodes' sets; with one it reads the store's
  // sets by the numbers the nodes held when it was made, until the store renumbers them.
  const bool renumbered = sets == nullptr || sets->setCloseUps() != setCloseUps_;
  auto* nodes = std::get_if<BatchImage>(&image_);
  if (!renumbered) {
    if (cost.nodesCreated == 0 && cost.nodesRemoved == 0) return false;
    // The image of nodes links the nodes made or removed in and out in place; that of level
    // runs is made anew, or gives way to one of nodes (formUnderUpdates).
    if (nodes != nullptr && nodes->follow(*index_, cost.changedNodes())) return false;
  } else if (sets != nullptr && nodes != nullptr) {
    // The store renumbered its sets: every list laid down again in its own stretch, with the
    // numbers the nodes hold now (and so with this update's nodes).
    if (nodes->relayAll(*index_)) {
      setCloseUps_ = sets->setCloseUps();
      return false;
    }
  }
  // The stale image goes first (emplace destroys it before it makes the new one): never two
  // held at once.
  if (form() == BatchForm::LevelRuns && formUnderUpdates(index_->levels()) == BatchForm::Nodes) {
    formReason_ = "made anew after a rule update, of nodes from promotion probability " +
                  decimalText(kNodesUnderUpdatesFrom) + ", which follow updates in place";
  }
  if (form() == BatchForm::Nodes || formUnderUpdates(index_->levels()) == BatchForm::Nodes) {
    image_.emplace<BatchImage>(*index_, true);
  } else {
    image_.emplace<LevelRunImage>(*index_);
  }
  if (!givenLanes_) lanes_ = lanesFor(listBytes());
  pickKernel();
  return true;
}

namespace {

template <std::size_t N>
void firstCommonRulesOf(BatchKernel kernel, const RuleSets& sets,
                        std::span<const BatchEngine::PacketSetsOf<N>> found,
                        std::span<RuleNumber> answers) {
  if (found.size() != answers.size()) {
    throw std::invalid_argument("BatchEngine::firstCommonRules: as many answers as packets");
  }
  runnable(kernel);
#if defined(__x86_64__)
  if (kernel != BatchKernel::Portable) {  // both AVX-512 kernels make the same AND
    batch::answerAvx512(sets, found, answers);
    return;
  }
#endif
  batch::PortableTest::answer<N>(sets, found, answers);
}

}  // namespace

void BatchEngine::firstCommonRules(BatchKernel kernel, const RuleSets& sets,
                                   std::span<const PacketSets> found,
                                   std::span<RuleNumber> answers) {
  firstCommonRulesOf<kIpv4FieldCount>(kernel, sets, found, answers);
}

void BatchEngine::firstCommonRules(BatchKernel kernel, const RuleSets& sets,
                                   std::span<const PacketSets6> found,
                                   std::span<RuleNumber> answers) {
  firstCommonRulesOf<kIpv6FieldCount>(kernel, sets, found, answers);
}

std::uint64_t BatchEngine::classify(std::span<const PacketKeys> packets,
                                    std::span<RuleNumber> answers,
                                    std::span<PacketMoves> moves) const {
  checkBatchSizes("BatchEngine::classify", packets.size(), answers.size(), moves.size());
  ran_ = BatchRun{};
  if (const auto* nodes = std::get_if<BatchImage>(&image_)) {
    return runNodes_(*nodes, packets, mode_, lanes_, answers, moves, ran_);
  }
  return runLevels_(std::get<LevelRunImage>(image_), packets, mode_, lanes_, answers, moves, ran_);
}

}  // namespace skipclass
