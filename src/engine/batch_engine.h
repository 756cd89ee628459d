// BatchEngine: the batch engine. It classifies many packets at once by the same walks as
// the walk engine, over a BatchImage of the index (engine/batch_image.h) and by the
// lock-step schedule of engine/batch_step.h.
//
// Thread safety: one thread at a time. classify() reads the index and the image only, but
// records what it ran (lastRun()), so one BatchEngine serves any number of calls from one
// thread.
//
// A search in the image is the walk of FieldSkipList::locate: from the head it moves
// forward while the next key is below the searched one and steps down otherwise, and it
// ends on the last node below the key with the candidate after it. It visits the same
// nodes and makes the same forward moves, and the answers (equal key, both neighbours in
// range matching, none) are decided as Skip_List::lookup decides them. What differs is
// the schedule, and that a step tests all of a node's levels at once: with AVX-512
// compares where the processor has them, or with portable code (SSE2 on x86-64).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "engine/batch_image.h"
#include "engine/engine.h"
#include "engine/level_run_image.h"
#include "index/skip_list.h"
#include "rules/rule.h"

namespace skipclass {

// How a step tests a node's levels: Avx512, one compare of 16 keys with the lanes' steps in
// assembly; Intrinsic, the same step written with the compiler's AVX-512 intrinsics, the
// reference the assembly is measured against; Portable, SSE2 (or plain C++) compares.
enum class BatchKernel { Avx512, Intrinsic, Portable };

// How the image lays down the lists: Nodes, a node's successors on all its levels side by
// side, so that one step tests all of a node's levels and takes one move (BatchImage); or
// LevelRuns, each level's keys side by side, so that one step compares 16 keys of one level
// and takes all the moves it finds there (LevelRunImage). A search of m moves over L levels
// takes m steps in the first, and about L plus m / 16 in the second: the second is for few
// levels with long runs on each, a low promotion probability.
enum class BatchForm { Nodes, LevelRuns };

// One row of the kernels' dispatch table, in the order of preference.
struct KernelRow {
  BatchKernel kernel;
  std::string_view name;  // for the options and the metrics
  bool compiled;          // whether this build holds the kernel's code
};

// What one classify ran, as the kernel that ran it reports it (not as it was asked): the
// kernel, the lanes of the schedule, and the steps, each a round of one step of every lane
// (a lane with no search left steps too, on the spin node).
struct BatchRun {
  BatchKernel kernel = BatchKernel::Portable;
  std::size_t lanes = 0;
  std::uint64_t steps = 0;
  std::uint64_t laneSteps() const { return steps * lanes; }
};

// The batch kernel of a --kernel choice; none for Auto.
std::optional<BatchKernel> batchKernel(KernelChoice choice);

class BatchEngine final : public Engine {
 public:
  // The image of `index`, matched under `mode` and walked by the fastest kernel this
  // processor runs.
  BatchEngine(const Skip_List& index, MatchMode mode);
  // The same walked by `kernel`; throws std::invalid_argument when this processor cannot
  // run it.
  BatchEngine(const Skip_List& index, MatchMode mode, BatchKernel kernel);
  // The same in `lanes` lanes (kLanes or kWideLanes); throws std::invalid_argument for
  // another count.
  BatchEngine(const Skip_List& index, MatchMode mode, BatchKernel kernel, std::size_t lanes);
  // The same in the image form `form` (the others take formFor's).
  BatchEngine(const Skip_List& index, MatchMode mode, BatchKernel kernel, std::size_t lanes,
              BatchForm form);

  // The form an index is walked in when none is asked: LevelRuns up to a promotion
  // probability of kLevelRunsUpTo, the research default included, where LevelRuns measured
  // faster on the shared real sets and copies of them (0.85 to 0.88 of the node form's time
  // at p = 1/2, a third or less at 1/16, docs/performance.md); Nodes above it, where a list
  // has many levels and short runs on each.
  static constexpr double kLevelRunsUpTo = 0.5;
  static BatchForm formFor(const LevelScheme& levels) {
    return levels.p <= kLevelRunsUpTo ? BatchForm::LevelRuns : BatchForm::Nodes;
  }
  // The form an engine takes once it has to make its image anew after an update (follow):
  // Nodes from a promotion probability of kNodesUnderUpdatesFrom, where the node form's
  // steps are only a little slower and it links the nodes an update makes or removes in
  // and out in place, far cheaper than making the level runs anew (on fw1_5K at p = 1/2,
  // when it laid the changed lists down again, an update's p50 took a third of the time);
  // formFor's below it, where the node form's searches take many more steps.
  static constexpr double kNodesUnderUpdatesFrom = 0.5;
  static BatchForm formUnderUpdates(const LevelScheme& levels) {
    return levels.p >= kNodesUnderUpdatesFrom ? BatchForm::Nodes : formFor(levels);
  }
  // About how many bytes the image of `form` takes at its peak, for an index of `nodes`
  // data nodes of `levels` (BatchImage::bytesEstimate, LevelRunImage::bytesEstimate).
  // The index's lists are `fields`.
  static std::uint64_t imageBytesEstimate(BatchForm form, std::uint64_t nodes, bool sharedSets,
                                          std::size_t positions, const LevelScheme& levels,
                                          std::size_t fields = kIpv4FieldCount) {
    return form == BatchForm::Nodes
               ? BatchImage::bytesEstimate(nodes, sharedSets, positions, levels, fields)
               : LevelRunImage::bytesEstimate(nodes, sharedSets, positions, levels, fields);
  }
  // The same for an engine that follows updates: the larger of the form it starts in and
  // the one it may take under them (formUnderUpdates), one held at a time.
  static std::uint64_t imageBytesEstimateUnderUpdates(std::uint64_t nodes, bool sharedSets,
                                                      std::size_t positions,
                                                      const LevelScheme& levels,
                                                      std::size_t fields = kIpv4FieldCount) {
    return std::max(
        imageBytesEstimate(formFor(levels), nodes, sharedSets, positions, levels, fields),
        imageBytesEstimate(formUnderUpdates(levels), nodes, sharedSets, positions, levels, fields));
  }
  // Why formFor takes its form for `levels`, in words for the metrics.
  static std::string formReason(const LevelScheme& levels);
  static std::string_view formName(BatchForm form) {
    return form == BatchForm::Nodes ? "nodes" : "level-runs";
  }
  BatchForm form() const { return image_.index() == 0 ? BatchForm::Nodes : BatchForm::LevelRuns; }

  // The schedule: searches advance side by side in kLanes lanes, and each lane walks the
  // searches of kLanePackets packets of a block one after the other (engine/batch_step.h).
  // An image of more than kWideImageBytes, beyond what a core's second-level cache holds,
  // is walked in kWideLanes lanes instead: most of its steps wait on a load from the shared
  // cache, and twice the lanes keep twice the searches' loads under way at once.
  static constexpr std::size_t kLanes = 12;
  static constexpr std::size_t kWideLanes = 24;
  static constexpr std::size_t kLanePackets = 32;
  static constexpr std::size_t kWideImageBytes = std::size_t{1} << 20;
  // The lanes of the schedule for an image whose lists take `imageBytes`.
  static constexpr std::size_t lanesFor(std::size_t imageBytes) {
    return imageBytes > kWideImageBytes ? kWideLanes : kLanes;
  }

  // The kernels, first the one preferred: compiled or not.
  static std::span<const KernelRow> kernelTable();
  static std::string_view kernelName(BatchKernel kernel);
  // Whether this build holds `kernel` and this processor runs it.
  static bool supported(BatchKernel kernel);
  // The first kernel of the table that this build holds, this processor runs and `allowed`
  // admits (Portable runs everywhere, so every table has one when `allowed` admits it).
  template <class Allowed>
  static std::optional<BatchKernel> preferred(Allowed&& allowed) {
    for (const KernelRow& row : kernelTable()) {
      if (supported(row.kernel) && allowed(row.kernel)) return row.kernel;
    }
    return std::nullopt;
  }
  BatchKernel kernel() const { return kernel_; }
  std::size_t lanes() const { return lanes_; }
  // What the last classify ran (a kernel of no packets reports its lanes and no steps).
  // Written by classify: one BatchEngine serves one thread.
  const BatchRun& lastRun() const { return ran_; }
  std::optional<KernelRun> kernelRun() const override {
    return KernelRun{std::string(kernelName(ran_.kernel)), ran_.lanes, ran_.laneSteps(),
                     std::string(formName(form())), formReason_};
  }

  std::uint64_t classify(std::span<const PacketKeys> packets, std::span<RuleNumber> answers,
                         std::span<PacketMoves> moves = {}) const override;
  EngineKind kind() const override { return EngineKind::Batch; }
  std::optional<std::uint64_t> ownBytes() const override { return bytes(); }
  // The image copies the lists and, where the nodes hold their sets, the sets. After an
  // update that makes or removes nodes, an image of nodes links those nodes in or out in
  // place (BatchImage::follow), and an image of level runs is made anew, in
  // formUnderUpdates's form; after one that renumbers the store's sets, an image of nodes
  // lays every list down again in its own stretch (BatchImage::relayAll). When the image holds its own copy of the sets, or a list
  // outgrows its room, the image is made anew, whole, with room to grow, and follow says so.
  // The lanes follow the new image's size unless they were given.
  bool follow(const UpdateCost& cost) override;
  // The image made again in formUnderUpdates's form when that is the node form (with room to
  // grow, so that follow links nodes in place from the first update on); an image of level
  // runs kept under updates stays as it is.
  void prepareForUpdates() override;

  // Bytes of the image: the packed lists and the block of rule sets.
  std::size_t bytes() const {
    return std::visit([](const auto& im) { return im.bytes(); }, image_);
  }
  // Bytes of the image's lists alone, what the steps read.
  std::size_t listBytes() const {
    return std::visit([](const auto& im) { return im.listBytes(); }, image_);
  }

  // A packet's rule sets in an index of N fields, two per field (the rules of the field's
  // value in both): ten for IPv4, PacketSets; twenty-two for IPv6, PacketSets6.
  template <std::size_t N>
  using PacketSetsOf = std::array<std::uint32_t, 2 * N>;
  using PacketSets = PacketSetsOf<kIpv4FieldCount>;
  using PacketSets6 = PacketSetsOf<kIpv6FieldCount>;
  // The AND alone, as `kernel` makes it after the searches: each packet's rule, the lowest
  // rule common to its sets of `sets`, into answers (as many as found). Throws
  // std::invalid_argument when the sizes differ or this processor cannot run `kernel`.
  static void firstCommonRules(BatchKernel kernel, const RuleSets& sets,
                               std::span<const PacketSets> found, std::span<RuleNumber> answers);
  static void firstCommonRules(BatchKernel kernel, const RuleSets& sets,
                               std::span<const PacketSets6> found, std::span<RuleNumber> answers);

 private:
  template <class Image>
  using Kernel = std::uint64_t (*)(const Image&, std::span<const PacketKeys>, MatchMode,
                                   std::size_t, std::span<RuleNumber>, std::span<PacketMoves>,
                                   BatchRun&);
  using Image = std::variant<BatchImage, LevelRunImage>;

  // Sets the kernels for kernel_.
  void pickKernel();

  Image image_;
  MatchMode mode_;
  BatchKernel kernel_;
  std::size_t lanes_;
  Kernel<BatchImage> runNodes_;
  Kernel<LevelRunImage> runLevels_;
  mutable BatchRun ran_;
  const Skip_List* index_;
  std::uint64_t setCloseUps_ = 0;  // the store's close-ups when the image was made
  bool givenLanes_ = false;
  std::string formReason_;  // why the image is of its form (formReason, or given, or updates)
};

}  // namespace skipclass
