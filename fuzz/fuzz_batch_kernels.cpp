// Fuzzes the batch engine's two kernels against each other and against the walk. The bytes
// make an index (rules, node levels) and a batch of packets; the index is built three times
// with the same levels, its sets in the nodes, in a dense store and in blocks; over each,
// the portable kernel, the AVX-512 kernel where the processor has it, each over both image
// forms (nodes, level runs) in both lane counts (12 and 24), the walk engine and the linear scan classify the same packets under
// the same match mode. A finding: an answer that differs between
// any two of them, a search's forward moves that differ between a kernel and the walk, a
// returned total that is not the sum of the moves, an exception, a crash or a sanitizer
// report. Each kernel runs twice, with and without the per-search moves, since the two are
// separate code paths.
//
// Input:
//   byte 0   bit 0: range matching (else exact); bits 1-7: copies of the packets, 1 + (b >> 1) % 4,
//            so that one input fills several of the engine's blocks of 256 packets
//   byte 1   rules, 1 + b % 140 (more than 64 needs sets of several words); fewer when the
//            input ends first
//   byte 2   n, then n bytes of node levels, each 1 + b % 15, handed to the nodes in creation
//            order over and over (n = 0: the run's own draws)
//   then     10 bytes a rule: low and high end of each field in field order, as values(b)
//   rest     5 bytes a packet, one a field: the low two bits choose a value of the palette
//            (0) or a rule end point of that field (1), less one (2) or plus one (3), the
//            other six bits which one
// values(b): b below 16 picks one of the edge values below (0, 1, the top bit's neighbours,
// 2^32 - 1, ...); any other b is b * 0x01010101, spread over the whole range, equal bytes
// giving equal keys.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "engine/batch_engine.h"
#include "engine/engine.h"
#include "engine/linear_scan.h"
#include "engine/walk_engine.h"
#include "fuzz_bytes.h"
#include "fuzz_check.h"
#include "index/field_skip_list.h"
#include "index/level_source.h"
#include "index/skip_list.h"
#include "rules/rule.h"
#include "support/fixed_draws.h"
#include "support/test_index.h"

using namespace skipclass;

namespace {

using fuzzbytes::Bytes;
using fuzzbytes::kEdges;

std::uint32_t valueOf(std::uint8_t b) {
  return b < kEdges.size() ? kEdges[b] : static_cast<std::uint32_t>(b) * 0x01010101U;
}

struct Classified {
  std::vector<RuleNumber> answers;
  std::vector<PacketMoves> moves;
  std::uint64_t total = 0;
};

Classified classify(const Engine& engine, const std::vector<PacketKeys>& packets, bool withMoves) {
  Classified c;
  c.answers.assign(packets.size(), 0xDEADBEEFU);
  if (withMoves) c.moves.assign(packets.size(), PacketMoves{7, 7, 7, 7, 7});
  c.total = engine.classify(packets, c.answers, c.moves);
  return c;
}

std::uint64_t sumOf(const std::vector<PacketMoves>& moves) {
  std::uint64_t sum = 0;
  for (const PacketMoves& m : moves) {
    for (std::uint32_t v : m) sum += v;
  }
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in(data, size);
  const std::uint8_t flags = in.next();
  const MatchMode mode = (flags & 1) != 0 ? MatchMode::Range : MatchMode::Exact;
  const std::size_t copies = 1 + (flags >> 1) % 4;
  const std::size_t wanted = 1 + in.next() % 140;
  std::vector<int> levels(in.next());
  for (int& level : levels) level = 1 + in.next() % kExperimentMaxLevel;

  const RuleList rules = fuzzbytes::drawRules(in, wanted, valueOf);
  if (rules.empty()) return 0;

  // The same levels for every form of the sets: each build draws from the start.
  const auto drawsOf = [&]() -> std::unique_ptr<LevelDraws> {
    if (levels.empty()) return std::make_unique<CrtRandom>();
    return std::make_unique<PatternDraws>(levels);
  };

  std::array<std::vector<std::uint32_t>, kIpv4FieldCount> ends;
  for (Field f : kIpv4Fields) ends[fieldPos(f)] = endPoints(rules, f);
  std::vector<PacketKeys> packets;
  while (in.left() >= kIpv4FieldCount) {
    PacketKeys keys{};
    for (std::size_t f = 0; f < kIpv4FieldCount; ++f) {
      const std::uint8_t b = in.next();
      const std::uint32_t end = ends[f][(b >> 2) % ends[f].size()];
      switch (b & 3) {
        case 0: keys[f] = valueOf(b >> 2); break;
        case 1: keys[f] = end; break;
        case 2: keys[f] = end - 1; break;
        default: keys[f] = end + 1; break;
      }
    }
    packets.push_back(keys);
  }
  const std::size_t distinct = packets.size();
  for (std::size_t c = 1; c < copies; ++c) {
    packets.insert(packets.end(), packets.begin(),
                   packets.begin() + static_cast<std::ptrdiff_t>(distinct));
  }

  // The rules within the fields' widths, for the stores that keep the rules covering a whole
  // field apart.
  const RuleList inWidth = fuzzbytes::withinWidths(rules);
  for (const auto& [sets, wide] :
       {std::pair{std::optional<SetForm>{}, false}, std::pair{std::optional<SetForm>{SetForm::Dense}, false},
        std::pair{std::optional<SetForm>{SetForm::Blocks}, false},
        std::pair{std::optional<SetForm>{SetForm::Dense}, true},
        std::pair{std::optional<SetForm>{SetForm::Blocks}, true}}) {
    IndexForm form;
    form.sets = sets;
    form.wideApart = wide;
    const RuleList& ruleList = wide ? inWidth : rules;
    const TestIndex built(ruleList, form, drawsOf());
    const Skip_List& index = built.index;
    const Classified walk = classify(WalkEngine(index, mode), packets, true);
    FUZZ_CHECK(walk.total == sumOf(walk.moves), "the walk's total is not the sum of its moves");
    const Classified scan = classify(LinearScan(ruleList, mode), packets, false);
    FUZZ_CHECK(scan.answers == walk.answers, "the walk and the linear scan answer differently");

    std::vector<Classified> kernels;
    for (const KernelRow& row : BatchEngine::kernelTable()) {
      const BatchKernel kernel = row.kernel;
      if (!BatchEngine::supported(kernel)) continue;
      for (const BatchForm imageForm : {BatchForm::Nodes, BatchForm::LevelRuns}) {
        for (const std::size_t lanes : {BatchEngine::kLanes, BatchEngine::kWideLanes}) {
          const BatchEngine batch(index, mode, kernel, lanes, imageForm);
          const Classified with = classify(batch, packets, true);
          const Classified without = classify(batch, packets, false);
          FUZZ_CHECK(with.answers == walk.answers, "a batch kernel and the walk answer differently");
          FUZZ_CHECK(with.moves == walk.moves,
                     "a batch kernel and the walk count different moves for a search");
          FUZZ_CHECK(with.total == walk.total, "a batch kernel's total differs from the walk's");
          FUZZ_CHECK(without.answers == with.answers,
                     "a batch kernel answers differently without the per-search moves");
          FUZZ_CHECK(without.total == with.total,
                     "a batch kernel's total differs without the per-search moves");
          kernels.push_back(with);
        }
      }
    }
    // The kernels and lane counts against each other (each already against the walk; this
    // names the pair).
    for (const Classified& k : kernels) {
      FUZZ_CHECK(k.answers == kernels[0].answers, "two kernels or lane counts answer differently");
      FUZZ_CHECK(k.moves == kernels[0].moves, "two kernels or lane counts count different moves");
    }
  }
  return 0;
}
