// LinearScan: the plain first-match scan over the rules, the oracle a research run checks
// its index against (--verify), and an engine of its own (it walks no lists, so each of
// its searches reports 0 moves).
//
// Rule j matches a packet when it covers the packet's value in every field; under exact
// matching the value must also be one of the field's rule end points, as the index holds
// only those. The first matching rule in the list's order wins. It shares nothing with the
// index but the rule records.
//
// WideScan is the same scan over an IPv6 set's rules as written: each address compared as one
// 128-bit value under its prefix length, not as the four words the index searches, so that
// it checks the word split as well as the index.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "engine/engine.h"
#include "rules/rule.h"

namespace skipclass {

class LinearScan final : public Engine {
 public:
  // The rules are borrowed, in the order whose first match counts; they are matched in the
  // first `fields` fields (the index's).
  LinearScan(const RuleList& rules, MatchMode mode, std::size_t fields = kIpv4FieldCount);

  // The position in the rule list of the first rule matching `keys`, or RuleBits::npos.
  std::size_t firstMatch(const PacketKeys& keys) const;

  // Whether rule j matches `keys`.
  bool matches(std::size_t j, const PacketKeys& keys) const;

  // Whether every field's value of `keys` is an end point of some rule in that field: what
  // exact matching asks before any rule.
  bool allEndPoints(const PacketKeys& keys) const;

  std::uint64_t classify(std::span<const PacketKeys> packets, std::span<RuleNumber> answers,
                         std::span<PacketMoves> moves = {}) const override;
  EngineKind kind() const override { return EngineKind::Scan; }

 private:
  bool isEndPoint(Field f, std::uint32_t v) const;

  const RuleList& rules_;
  MatchMode mode_;
  std::span<const Field> fields_;
  std::array<std::vector<std::uint32_t>, kFieldCount> endPoints_;  // sorted, distinct
};

// An IPv6 rule as its line states it: each address (source, destination) four 32-bit words,
// the most significant first, with its prefix length, and the ranges of its ports and
// protocol.
struct WideRule {
  std::array<std::array<std::uint32_t, 4>, 2> address{};
  std::array<std::int32_t, 2> length{};
  KeyRange srcPort, dstPort, protocol;
};

// An IPv6 packet as its trace line states it.
struct WidePacket {
  std::array<std::array<std::uint32_t, 4>, 2> address{};
  std::uint32_t srcPort = 0, dstPort = 0, protocol = 0;
};

class WideScan {
 public:
  // `rules` in the order whose first match counts; `indexRules` the same rules as the index
  // holds them (its words), asked only under exact matching whether the packet's words are
  // keys of the index's lists. Both borrowed.
  WideScan(std::span<const WideRule> rules, const RuleList& indexRules, MatchMode mode);

  // The position of the first rule matching `packet` (whose keys in the index are `keys`),
  // or RuleBits::npos.
  std::size_t firstMatch(const WidePacket& packet, const PacketKeys& keys) const;
  // Whether rule j covers `packet`.
  bool matches(std::size_t j, const WidePacket& packet) const;

 private:
  std::span<const WideRule> rules_;
  MatchMode mode_;
  LinearScan endPoints_;
};

// Whether `rule` covers `packet`: each address under its prefix length as one 128-bit value.
bool covers(const WideRule& rule, const WidePacket& packet);

// The same first-match scan over the rules present at the moment, as rules are inserted
// and deleted: the oracle of a run that updates its index. Under exact matching a value
// must be an end point of some present rule, as the updated index holds only those.
class LiveScan {
 public:
  // Rules [0, presentAtStart) of `rules` (borrowed) are present, the others absent; they are
  // matched in the first `fields` fields.
  LiveScan(const RuleList& rules, MatchMode mode, std::size_t presentAtStart,
           std::size_t fields = kIpv4FieldCount);

  // Rule j becomes present (insert) or absent (erase).
  // REQUIRES: rule j is absent before insert(j), present before erase(j).
  void insert(std::size_t j);
  void erase(std::size_t j);

  // The position of the first present rule matching `keys`, or RuleBits::npos.
  std::size_t firstMatch(const PacketKeys& keys) const;

  bool present(std::size_t j) const { return present_[j] != 0; }
  // Whether every field's value of `keys` is an end point of some present rule.
  bool allEndPoints(const PacketKeys& keys) const;

 private:
  void countEnds(std::size_t j, int by);

  const RuleList& rules_;
  MatchMode mode_;
  std::span<const Field> fields_;
  std::vector<std::uint8_t> present_;
  // Per field, the present rules with an end point at each value.
  std::array<std::unordered_map<std::uint32_t, std::uint32_t>, kFieldCount> ends_;
};

// LiveScan's first match over an IPv6 set's rules as written (WideScan's 128-bit addresses),
// as rules are inserted and deleted: the oracle of an IPv6 run that updates its index.
class LiveWideScan {
 public:
  // `rules` as written and `indexRules` the same rules as the index holds them, in the same
  // order (both borrowed); rules [0, presentAtStart) are present.
  LiveWideScan(std::span<const WideRule> rules, const RuleList& indexRules, MatchMode mode,
               std::size_t presentAtStart);

  void insert(std::size_t j) { live_.insert(j); }
  void erase(std::size_t j) { live_.erase(j); }

  // The position of the first present rule covering `packet` (whose keys in the index are
  // `keys`), or RuleBits::npos.
  std::size_t firstMatch(const WidePacket& packet, const PacketKeys& keys) const;

 private:
  std::span<const WideRule> rules_;
  MatchMode mode_;
  LiveScan live_;
};

}  // namespace skipclass
