// The concrete store behind a RuleSets, for the loops that make the AND once a packet: they
// learn the type once, here, and then call its own inline AND, which no virtual call stands
// in front of.
#pragma once

#include "index/block_sets.h"
#include "index/dense_sets.h"
#include "index/rule_sets.h"

namespace skipclass {

// The store as a DenseSets, or null when it is not one (or there is none).
inline const DenseSets* asDense(const RuleSets* sets) {
  return sets != nullptr && sets->form() == SetForm::Dense ? static_cast<const DenseSets*>(sets)
                                                           : nullptr;
}
// The store as a BlockSets, or null when it is not one (or there is none).
inline const BlockSets* asBlocks(const RuleSets* sets) {
  return sets != nullptr && sets->form() == SetForm::Blocks ? static_cast<const BlockSets*>(sets)
                                                            : nullptr;
}

// f(store) with the store as its own type; both calls return the same type.
template <class F>
decltype(auto) visitSets(const RuleSets& sets, F&& f) {
  if (sets.form() == SetForm::Blocks) return f(static_cast<const BlockSets&>(sets));
  return f(static_cast<const DenseSets&>(sets));
}
template <class F>
decltype(auto) visitSets(RuleSets& sets, F&& f) {
  if (sets.form() == SetForm::Blocks) return f(static_cast<BlockSets&>(sets));
  return f(static_cast<DenseSets&>(sets));
}

}  // namespace skipclass
