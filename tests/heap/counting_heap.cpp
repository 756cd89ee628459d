// The heap of the heap tests' program, counted: the program's own replaced operator new and
// delete (driver/program_heap.cpp) are linked into this program too, and read here.
#include "counting_heap.h"

#include "driver/program_heap.h"

namespace heap {
std::uint64_t live() { return skipclass::programHeap().held(); }
std::uint64_t peak() { return skipclass::programHeap().peak(); }
void resetPeak() { skipclass::programHeap().resetPeak(); }
}  // namespace heap
