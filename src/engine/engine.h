// Engine: the one interface of the classifiers. A batch of packet keys goes in; each
// packet's rule and, when asked, the forward moves of each of its five searches come out.
//
// Three engines serve it, chosen by makeEngine from the run's choice:
//   Walk   the index's own search, one packet and one field at a time (engine/walk.h);
//   Batch  the same walks over a packed image of the index, many searches in lock-step
//          (engine/batch_search.h);
//   Scan   the plain first-match scan over the rules (engine/linear_scan.h), which has
//          no lists to walk and so reports no moves.
// Every engine answers what the index answers: the lowest rule number common to the five
// fields' sets under the engine's match mode, kNoRule when there is none. Engines hold
// their index and rules borrowed; they read only, so one engine may serve any number of
// calls. They know neither the clock nor any file.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "index/skip_list.h"
#include "rules/rule.h"

namespace skipclass {

// Forward moves of each of a packet's five searches, in field order.
using PacketMoves = std::array<std::uint32_t, kFieldCount>;

enum class EngineKind { Walk, Batch, Scan };

// Which kernel the batch engine may run (--kernel): the first of its dispatch table that
// this build holds and this processor runs (Auto), or that one alone.
enum class KernelChoice { Auto, Avx512, Intrinsic, Portable };

// What an engine's last classify ran, named by the code that ran it: its kernel, the lanes of
// its schedule and the lane-steps it took (every lane's steps, resting lanes' included).
struct KernelRun {
  std::string kernel;
  std::size_t lanes = 0;
  std::uint64_t laneSteps = 0;
};

class Engine {
 public:
  virtual ~Engine() = default;

  // answers[i] gets the rule of packets[i], or kNoRule; when `moves` is not empty,
  // moves[i] gets the forward moves of each of its five searches. Returns the forward
  // moves of all the searches.
  // REQUIRES: `answers` (and a non-empty `moves`) has packets.size() entries (else
  // std::invalid_argument).
  virtual std::uint64_t classify(std::span<const PacketKeys> packets, std::span<RuleNumber> answers,
                                 std::span<PacketMoves> moves = {}) const = 0;

  virtual EngineKind kind() const = 0;

  // The bytes the engine made of its own from the index (the batch engine's image), or none
  // for an engine that walks what it borrows.
  virtual std::optional<std::uint64_t> ownBytes() const { return std::nullopt; }

  // What the last classify ran, for an engine that picks among kernels; none for the others.
  virtual std::optional<KernelRun> kernelRun() const { return std::nullopt; }
};

// Throws std::invalid_argument unless `answers` and a non-empty `moves` have one entry per
// packet; `who` names the engine in the message.
void checkBatchSizes(std::string_view who, std::size_t packets, std::size_t answers,
                     std::size_t moves);

// Below how many rules a plain first-match scan over the rules is expected to classify
// faster than the engine of `kind`: where the index cannot win. Each engine's crossover
// as measured on cuts of real ClassBench sets, the first N rules of a set with the packets
// that match among them (docs/performance.md, "Small sets"): the scan reads a few dozen
// rules a packet there, less than the index's five searches and AND cost. None for the
// scan itself. The method stays the same below it; the figure only says what to expect.
std::optional<std::size_t> scanFasterBelow(EngineKind kind);

// The engine of `kind` over `index`, built from `rules` and matching under `mode`; all
// three are borrowed and must outlive it. The batch engine lays down its image here
// (see BatchImage::bytesEstimate for its size).
// `kernel` picks the batch engine's kernel (the others have none); throws
// std::invalid_argument for a kernel that does not run here.
std::unique_ptr<Engine> makeEngine(EngineKind kind, const Skip_List& index, const RuleList& rules,
                                   MatchMode mode, KernelChoice kernel = KernelChoice::Auto);

}  // namespace skipclass
