// The program's own heap, counted: program_heap.cpp replaces the global operator new and
// delete of the skipclass executable (and of nothing else: the libraries and the tests keep
// the standard ones), and adds or takes off each block as the allocator's usable size plus
// its 8 bytes of bookkeeping. programHeap() reads those counts.
//
// Thread safety: any thread may allocate. The program is single-threaded, but a library may
// start a thread of its own, so the counts are relaxed atomics (the peak kept by
// compare-and-swap): no count is torn or lost.
#pragma once

#include "platform/heap_meter.h"

namespace skipclass {

HeapMeter& programHeap();

}  // namespace skipclass
