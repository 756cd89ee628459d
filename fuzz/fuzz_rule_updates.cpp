// Fuzzes rule updates: a built index changed in place rule by rule (IndexUpdater), with a
// live linear scan replaying the same updates as the oracle, as --verify does. The bytes
// make the rules (those the index is built from and those updates may insert), the form of
// the sets, the packets and the update sequence. After every update the walk over the
// updated index classifies the packets; after the last, the batch engine's image is made
// again over it and classifies them too, and its lists must hold the keys of a fresh build
// from the rules present then. A finding: an answer that differs from the live scan's, a
// list or store that fails its invariant check, a present count that does not follow the
// updates, a key left behind or missing, an exception, a crash or a sanitizer report.
//
// Input:
//   byte 0   bit 0: range matching (else exact); bits 1-2: the sets in the nodes (0), in a
//            dense store (1) or in blocks (2, 3)
//   byte 1   rules, 1 + b % 100; byte 2: of them present at the start, b % (rules + 1)
//   then     10 bytes a rule: low and high end of each field in field order, as values(b)
//   byte     packets, 1 + b % 32, then 6 bytes a packet: the rule it is made near, then a
//            field's value each: a palette value (low two bits 0), the rule's low end (1),
//            its high end (2), or one below its low end or above its high end (3)
//   rest     one byte an update: a delete of a present rule or an insert of an absent one
//            (bit 0, when both are possible), the rule chosen among those by the other bits
// values(b): b below 16 picks one of the edge values (0, 1, 2^31 +- 1, 2^32 - 1, ...); any
// other b is spread over a small range (b % 48), so that rules share end points and
// updates make and remove nodes that others still use.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/batch_engine.h"
#include "engine/linear_scan.h"
#include "engine/walk_engine.h"
#include "fuzz_bytes.h"
#include "fuzz_check.h"
#include "index/field_skip_list.h"
#include "index/index_updater.h"
#include "index/level_source.h"
#include "index/rule_sets.h"
#include "index/skip_list.h"
#include "rules/rule.h"
#include "support/test_index.h"

using namespace skipclass;

namespace {

using fuzzbytes::Bytes;
using fuzzbytes::kEdges;

std::uint32_t valueOf(std::uint8_t b) { return b < kEdges.size() ? kEdges[b] : b % 48U; }

std::vector<RuleNumber> answersOf(const Engine& engine, const std::vector<PacketKeys>& packets) {
  std::vector<RuleNumber> answers(packets.size(), 0xDEADBEEFU);
  engine.classify(packets, answers);
  return answers;
}

std::vector<RuleNumber> scanAnswers(const LiveScan& scan, const std::vector<PacketKeys>& packets) {
  std::vector<RuleNumber> answers;
  for (const PacketKeys& k : packets) answers.push_back(ruleNumber(scan.firstMatch(k)));
  return answers;
}

std::vector<std::uint32_t> keysOf(const FieldSkipList& list) {
  std::vector<std::uint32_t> keys;
  for (const Skip_Node* x = list.head().link(0); x != &list.end(); x = x->link(0)) {
    keys.push_back(x->key);
  }
  return keys;
}

void checkIndex(const Skip_List& index) {
  for (Field f : kIpv4Fields) FUZZ_CHECK(index.list(f).checkInvariants(), "a list fails its check");
  if (const RuleSets* sets = index.ruleSets()) {
    FUZZ_CHECK(sets->checkInvariants(), "the store of rule sets fails its check");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in(data, size);
  const std::uint8_t flags = in.next();
  const MatchMode mode = (flags & 1) != 0 ? MatchMode::Range : MatchMode::Exact;
  const int form = (flags >> 1) & 3;
  // With a store: the rules that cover a whole field kept apart, the rules within the fields'
  // widths.
  const bool wide = form != 0 && (flags & 8) != 0;
  const std::size_t wanted = 1 + in.next() % 100;
  const std::size_t presentByte = in.next();

  RuleList rules = fuzzbytes::drawRules(in, wanted, valueOf);
  if (wide) rules = fuzzbytes::withinWidths(std::move(rules));
  if (rules.empty()) return 0;
  const std::size_t presentAtStart = presentByte % (rules.size() + 1);

  std::vector<PacketKeys> packets(1 + in.next() % 32);
  for (PacketKeys& keys : packets) {
    // Each packet near one rule, so that every rule is some packet's first match.
    const Rule& r = rules[in.next() % rules.size()];
    for (std::size_t f = 0; f < kIpv4FieldCount; ++f) {
      const std::uint8_t b = in.next();
      const KeyRange& range = r.field[f];
      switch (b & 3) {
        case 0: keys[f] = valueOf(b >> 2); break;
        case 1: keys[f] = range.lo; break;
        case 2: keys[f] = range.hi; break;
        default: keys[f] = (b & 4) != 0 ? range.lo - 1 : range.hi + 1; break;
      }
    }
  }

  // The index is built from the rules present at the start alone, with room for all, as a
  // run builds it from its rule file before --update-rules' rules may go in.
  const RuleList first(rules.begin(), rules.begin() + static_cast<std::ptrdiff_t>(presentAtStart));
  IndexForm shape;
  shape.positions = rules.size();
  if (form == 1) shape.sets = SetForm::Dense;
  if (form >= 2) shape.sets = SetForm::Blocks;
  shape.wideApart = wide;
  TestIndex built(first, shape);
  Skip_List& index = built.index;
  IndexUpdater updater(index, rules, presentAtStart);
  LiveScan scan(rules, mode, presentAtStart);
  std::vector<std::uint8_t> present(rules.size(), 0);
  for (std::size_t j = 0; j < presentAtStart; ++j) present[j] = 1;
  std::size_t presentCount = presentAtStart;

  const WalkEngine walk(index, mode);
  FUZZ_CHECK(answersOf(walk, packets) == scanAnswers(scan, packets),
             "the built index and the scan answer differently");
  while (in.left() > 0) {
    const std::uint8_t b = in.next();
    const bool canDelete = presentCount > 0;
    const bool canInsert = presentCount < rules.size();
    const bool insert = canInsert && (!canDelete || (b & 1) != 0);
    // The (b >> 1)-th rule, counted round, among those present (a delete) or absent.
    const std::size_t among = insert ? rules.size() - presentCount : presentCount;
    std::size_t pick = (b >> 1) % among;
    std::size_t j = 0;
    for (;; ++j) {
      if ((present[j] != 0) != insert && pick-- == 0) break;
    }
    if (insert) {
      updater.insertRule(j);
      scan.insert(j);
      ++presentCount;
    } else {
      updater.deleteRule(j);
      scan.erase(j);
      --presentCount;
    }
    present[j] = insert ? 1 : 0;
    FUZZ_CHECK(updater.present(j) == insert, "the updater's presence does not follow the updates");
    FUZZ_CHECK(updater.presentCount() == presentCount, "the updater counts the present rules wrong");
    checkIndex(index);
    FUZZ_CHECK(answersOf(walk, packets) == scanAnswers(scan, packets),
               "after an update the walk and the live scan answer differently");
  }
  // The keys of every list: those of a fresh build from the rules present at the end.
  RuleList presentRules;
  for (std::size_t j = 0; j < rules.size(); ++j) {
    if (present[j] != 0) presentRules.push_back(rules[j]);
  }
  const TestIndex fresh(presentRules, shape);
  for (Field f : kIpv4Fields) {
    FUZZ_CHECK(keysOf(index.list(f)) == keysOf(fresh.index.list(f)),
               "after the updates a list's keys differ from a fresh build's");
  }
  // The batch engine's image, made again over the updated index, reads the updated sets.
  for (const BatchKernel kernel : {BatchKernel::Portable, BatchKernel::Avx512}) {
    if (!BatchEngine::supported(kernel)) continue;
    for (const std::size_t lanes : {BatchEngine::kLanes, BatchEngine::kWideLanes}) {
      const BatchEngine batch(index, mode, kernel, lanes);
      FUZZ_CHECK(answersOf(batch, packets) == scanAnswers(scan, packets),
                 "the batch image made after the updates and the live scan answer differently");
    }
  }
  return 0;
}
