// Engine: the one interface of the classifiers. A batch of packet keys goes in; each
// packet's rule and, when asked, the forward moves of each of its five searches come out.
//
// Three engines serve it, each one row of the engine table (engineTable), which says all
// that a run needs to know of an engine: its name, how it is made, what it holds of its own
// and an estimate of that, below which rule count a plain scan is faster, and what it needs
// after a rule update. The options, the help, the memory estimate and the update phases read
// the table and never ask which engine they have.
//   Walk   the index's own search, one packet and one field at a time (engine/walk_engine.h);
//   Batch  the same walks over a packed image of the index, many searches in lock-step
//          (engine/batch_engine.h);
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

#include "index/index_updater.h"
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
// its schedule and the lane-steps it took (every lane's steps, resting lanes' included), and
// the form of the image it walked.
struct KernelRun {
  std::string kernel;
  std::size_t lanes = 0;
  std::uint64_t laneSteps = 0;
  // The form of the image it walked and why the engine took that form; empty for an engine
  // of one form.
  std::string imageForm;
  std::string imageFormReason;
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

  // After the update of `cost`, made to the index since this engine was made (or since it
  // last followed one): brings what the engine made of its own from the index up to date
  // with it, in place where it can, and says whether it had to make that anew, whole. An
  // engine that reads the index as it is has nothing to do. Not while a classify runs.
  virtual bool follow(const UpdateCost& cost) {
    (void)cost;
    return false;
  }
  // Before the first rule update, outside its window: makes what the engine made of its own
  // again in the form it keeps while it follows updates, with room for the nodes they add,
  // so that the first update does not make it anew and the packets classified between the
  // updates meet the structure the updates leave. Nothing for an engine that reads the index
  // as it is.
  virtual void prepareForUpdates() {}
};

// Throws std::invalid_argument unless `answers` and a non-empty `moves` have one entry per
// packet; `who` names the engine in the message.
void checkBatchSizes(std::string_view who, std::size_t packets, std::size_t answers,
                     std::size_t moves);

// What an engine needs when the rules change under it.
enum class AfterUpdates {
  Nothing,        // it reads the index's lists and sets as they are
  FollowsItself,  // it brings what it made of its own up to date (Engine::follow)
  StandIn,        // it cannot follow the index: the row's standIn engine answers instead
};

// One engine, as the run sees it.
struct EngineRow {
  EngineKind kind;
  std::string_view name;  // in --engine, the metrics and the console
  // --help's words for it; empty for an engine --engine does not offer.
  std::string_view help;
  // What it makes of its own from the index ("batch image"), empty for none.
  std::string_view ownStructure;
  // Below how many rules a plain first-match scan over the rules is expected to classify
  // faster: where the index cannot win, 0 for none (the scan itself). Each engine's crossover
  // as measured on cuts of real ClassBench sets, the first N rules of a set with the packets
  // that match among them (docs/performance.md, "Small sets"): the scan reads a few dozen
  // rules a packet there, less than the index's five searches and AND cost. The method stays
  // the same below it; the figure only says what to expect.
  std::size_t scanFasterBelow;
  bool kernels;  // whether --kernel picks its step
  AfterUpdates afterUpdates;
  EngineKind standIn;  // the engine under updates when afterUpdates is StandIn, else kind
  // Makes it over `index`, from `rules`, matching under `mode`, its step picked by `kernel`
  // (which an engine without kernels ignores); all are borrowed and must outlive it.
  std::unique_ptr<Engine> (*make)(const Skip_List& index, const RuleList& rules, MatchMode mode,
                                  KernelChoice kernel);
  // The bytes of its own structure over an index of `nodes` nodes whose sets are
  // `positions` wide, held in the index's store (`sharedSets`) or in the nodes, with levels of
  // `levels`, the index holding `fields` fields; 0 for an engine that makes none.
  std::uint64_t (*ownBytesEstimate)(std::uint64_t nodes, bool sharedSets, std::size_t positions,
                                    const LevelScheme& levels, std::size_t fields);
  // The same for the structure it keeps while it follows rule updates, which may take
  // another form than the one it was made in.
  std::uint64_t (*followBytesEstimate)(std::uint64_t nodes, bool sharedSets,
                                       std::size_t positions, const LevelScheme& levels,
                                       std::size_t fields);
};

// Every engine, those --engine offers first, in the order --engine lists them.
std::span<const EngineRow> engineTable();
// The row of `kind`.
const EngineRow& engineRow(EngineKind kind);
// The engine --engine calls `name`; none for a name it does not offer.
std::optional<EngineKind> offeredEngine(std::string_view name);

// The row's scanFasterBelow, none where it is 0.
std::optional<std::size_t> scanFasterBelow(EngineKind kind);

// The engine of `kind` over `index` (its row's make). The batch engine lays down its image
// here (see BatchImage::bytesEstimate for its size). Throws std::invalid_argument for a
// kernel that does not run here.
std::unique_ptr<Engine> makeEngine(EngineKind kind, const Skip_List& index, const RuleList& rules,
                                   MatchMode mode, KernelChoice kernel = KernelChoice::Auto);

}  // namespace skipclass
