// HeapMeter: the heap of the process as a run reads it, injected beside the clocks so that
// the build's memory is measured rather than computed from a model of the index.
//
// held() is what the heap holds now; peak() the most it held at any moment since the last
// resetPeak() (resetPeak starts it at what is held now). Bytes are the blocks the allocator
// handed out as it sized them, with its bookkeeping: what the memory of the process is made
// of, not what the program asked for. The program counts its own heap (driver/program_heap.h);
// a run given no meter reports no measured figure.
#pragma once

#include <cstdint>

namespace skipclass {

class HeapMeter {
 public:
  virtual ~HeapMeter() = default;
  virtual std::uint64_t held() const = 0;
  virtual std::uint64_t peak() const = 0;
  virtual void resetPeak() = 0;
};

}  // namespace skipclass
