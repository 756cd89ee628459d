// The heap of the heap tests' program, counted: every global operator new and delete (the
// program's own replacements, driver/program_heap.cpp, linked in here as well) adds or takes
// off its block as the allocator's usable size plus its 8 bytes of bookkeeping, and the most
// held at any moment is kept.
#pragma once

#include <cstdint>

namespace heap {

// Bytes held now.
std::uint64_t live();
// The most held since the last resetPeak().
std::uint64_t peak();
// Starts a new peak at what is held now.
void resetPeak();

// The most the heap holds above its level at the start of `work`, while it runs.
template <class Work>
std::uint64_t peakOf(Work&& work) {
  const std::uint64_t before = live();
  resetPeak();
  work();
  return peak() - before;
}

}  // namespace heap
