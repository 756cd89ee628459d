// The replaced global operator new and delete of the skipclass executable (program_heap.h).
// The program is single-threaded; the counts are atomics all the same, relaxed, so that a
// thread a library may start cannot tear them. The cost is one malloc_usable_size and one
// add a block, inside the timed build as everywhere (the timed passes allocate nothing).
#include "driver/program_heap.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Constant-initialized, so blocks allocated by other files' static constructors before main are
// counted too.
std::atomic<std::uint64_t> liveBytes{0};
// The highest value liveBytes has reached since the start or the last resetPeak().
std::atomic<std::uint64_t> peakBytes{0};

// glibc's size word before each block it hands out.
constexpr std::uint64_t kBookkeeping = 8;

// Counts a fresh block and hands it back unchanged. Null becomes std::bad_alloc here, so the
// throwing forms of operator new need no test of their own.
void* counted(void* p) {
  if (p == nullptr) throw std::bad_alloc();
  const std::uint64_t size = malloc_usable_size(p) + kBookkeeping;
  // fetch_add returns the total before the addition, so size is added again to get the total that
  // includes this block.
  const std::uint64_t now = liveBytes.fetch_add(size, std::memory_order_relaxed) + size;
  std::uint64_t seen = peakBytes.load(std::memory_order_relaxed);
  // A failed exchange reloads `seen` with the current peak, so the loop ends once the peak is
  // stored or another thread has raised it to `now` or higher.
  while (now > seen && !peakBytes.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
  return p;
}

void uncounted(void* p) noexcept {
  if (p == nullptr) return;
  // The size must be read while the block is still allocated, hence before free. It is the same
  // figure counted() added, so the two cancel out.
  liveBytes.fetch_sub(malloc_usable_size(p) + kBookkeeping, std::memory_order_relaxed);
  std::free(p);
}

void* alignedBlock(std::size_t n, std::align_val_t a) {
  const auto align = static_cast<std::size_t>(a);
  // aligned_alloc is given a multiple of the alignment: with align 16, n = 20 gives (20 + 15) / 16
  // * 16 = 32, and n = 0 is taken as 1 and gives 16.
  return std::aligned_alloc(align, (std::max<std::size_t>(n, 1) + align - 1) / align * align);
}

class ProgramHeap final : public skipclass::HeapMeter {
 public:
  std::uint64_t held() const override { return liveBytes.load(std::memory_order_relaxed); }
  std::uint64_t peak() const override { return peakBytes.load(std::memory_order_relaxed); }
  // Restarts from the bytes held now, not from zero, so that the next peak still includes blocks
  // that are already live.
  void resetPeak() override { peakBytes.store(held(), std::memory_order_relaxed); }
};

}  // namespace

namespace skipclass {

HeapMeter& programHeap() {
  // Built on the first call, so callers do not depend on the order of static initialization. It
  // holds no data; the counts live in the atomics above.
  static ProgramHeap heap;
  return heap;
}

}  // namespace skipclass

// A request for zero bytes asks for one, because malloc(0) may return null, which counted() would
// report as exhausted memory.
void* operator new(std::size_t n) { return counted(std::malloc(std::max<std::size_t>(n, 1))); }
void* operator new[](std::size_t n) { return counted(std::malloc(std::max<std::size_t>(n, 1))); }
void* operator new(std::size_t n, std::align_val_t a) { return counted(alignedBlock(n, a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return counted(alignedBlock(n, a)); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  void* p = std::malloc(std::max<std::size_t>(n, 1));
  // Null is returned before counted() is reached: its throw would leave a noexcept function and
  // terminate the program.
  return p == nullptr ? nullptr : counted(p);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  void* p = std::malloc(std::max<std::size_t>(n, 1));
  return p == nullptr ? nullptr : counted(p);
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  void* p = alignedBlock(n, a);
  // alignedBlock() returns null on failure without throwing, so the same test keeps this form from
  // throwing.
  return p == nullptr ? nullptr : counted(p);
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  void* p = alignedBlock(n, a);
  return p == nullptr ? nullptr : counted(p);
}
// Every form of delete ends in uncounted(): the size and alignment arguments can be ignored, since
// the allocator knows the block's size and free() takes blocks from both malloc and aligned_alloc.
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { uncounted(p); }
void operator delete(void* p, std::align_val_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::align_val_t) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { uncounted(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { uncounted(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { uncounted(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { uncounted(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { uncounted(p); }
