// Data for the benchmarks: a generated workload read through the program's own readers,
// and the index built from it in the order a run builds it, with the run's console text
// sent to a null stream and without the clock.
//
// The workload comes from tools/workload.h, the model behind skipclass-gen, so a
// benchmark's data is byte for byte what `skipclass-gen --rules R --packets P --seed 7`
// writes. Each benchmark makes its own data in its set-up; nothing is shared between them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "report/output.h"
#include "input/packet.h"
#include "index/level_source.h"
#include "index/skip_list.h"
#include "rules/rule.h"

using namespace skipclass;

namespace bench {

inline constexpr std::uint64_t kSeed = 7;
inline constexpr std::size_t kRules = 485;
inline constexpr std::size_t kPackets = 100'000;

// A stream that formats everything and keeps nothing: the console of a benchmark.
class NullStream : public std::ostream {
 public:
  NullStream() : std::ostream(&buffer_) {}

 private:
  class Discard : public std::streambuf {
   protected:
    int overflow(int c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
  };
  Discard buffer_;
};

// Rules in priority order and the packets of the trace, as a run holds them.
struct Workload {
  RuleList rules;
  std::vector<packetHeaderbystamp> packets;
  std::string ruleText;
  std::string traceText;
};

Workload makeWorkload(std::size_t rules = kRules, std::size_t packets = kPackets);

// The build loop of a run without its clock readings: rule by rule in priority order, field
// by field, low end before high end, each node created reported to `console` as the run
// reports it.
void buildIndex(Skip_List& index, std::size_t ruleCount, const TextWriter& writer,
                std::ostream& console);

// An index built from a workload, with the run's level draws, its writer and a null
// console. The workload must outlive it. By default its sets are the experiment's, each in its
// node; under SetFill::AfterInsertion they are a research run's, one sweep into a store of
// `form` once every node is made.
struct BuiltIndex {
  explicit BuiltIndex(const Workload& w, SetFill fill = SetFill::AtInsertion,
                      SetForm form = SetForm::Dense)
      : index(w.rules, draws, MaxRules, fill, form) {
    buildIndex(index, w.rules.size(), writer, console);
    if (fill == SetFill::AfterInsertion) index.fillRuleSets();
  }
  CrtRandom draws;
  TextWriter writer;
  NullStream console;
  Skip_List index;
};

}  // namespace bench
