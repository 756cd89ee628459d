// TestIndex: an index over a rule list built as a research run builds it (Skip_List::build),
// with the level draws it owns, for the tests, benchmarks and fuzzers that need one.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "index/level_source.h"
#include "index/skip_list.h"
#include "rules/rule.h"

namespace skipclass {

// How a TestIndex is made; the defaults are a research run's index with its sets in the nodes.
struct IndexForm {
  // Positions of every set; 0: as many as the rules (at least one).
  std::size_t positions = 0;
  // The sets in a store of this form (SetFill::AfterInsertion); none: each node holds its
  // own (SetFill::AtInsertion).
  std::optional<SetForm> sets;
  // The rules built, the first of the list; none: all of them.
  std::optional<std::size_t> built;

  IndexForm& withPositions(std::size_t n) {
    positions = n;
    return *this;
  }
  IndexForm& withSets(std::optional<SetForm> form) {
    sets = form;
    return *this;
  }
  // How the nodes get their levels.
  LevelScheme levels;

  IndexForm& withLevels(const LevelScheme& scheme) {
    levels = scheme;
    return *this;
  }
  IndexForm& withBuilt(std::size_t n) {
    built = n;
    return *this;
  }
  // The rules that cover a whole field kept apart in the store's wide sets (with `sets`).
  bool wideApart = false;
  IndexForm& withWideApart(bool apart) {
    wideApart = apart;
    return *this;
  }
  // The index's fields: IPv4's five, or kIpv6FieldCount for an IPv6 set's rules.
  std::size_t fields = kIpv4FieldCount;
  IndexForm& withFields(std::size_t n) {
    fields = n;
    return *this;
  }
};

struct TestIndex {
  using Form = IndexForm;

  // `rules` is borrowed and must outlive the index; `levels` the draws (the run's by default).
  explicit TestIndex(const RuleList& rules, Form form = {},
                     std::unique_ptr<LevelDraws> levels = std::make_unique<CrtRandom>(1))
      : draws(std::move(levels)),
        index(rules, *draws,
              form.positions != 0 ? form.positions : std::max<std::size_t>(rules.size(), 1),
              form.sets ? SetFill::AfterInsertion : SetFill::AtInsertion,
              form.sets.value_or(SetForm::Dense), form.levels, form.fields) {
    index.keepWideApart(form.wideApart);
    index.build(form.built.value_or(rules.size()));
  }
  TestIndex(const RuleList& rules, std::uint32_t seed, Form form = {})
      : TestIndex(rules, form, std::make_unique<CrtRandom>(seed)) {}

  std::unique_ptr<LevelDraws> draws;
  Skip_List index;
};

}  // namespace skipclass
