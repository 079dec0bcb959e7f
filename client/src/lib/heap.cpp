#include "client/src/lib/heap.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace omvela::heap {

namespace {

std::atomic<bool> g_large_steps{false};

// The most readied at once: what the heap keeps at its top, less a margin.
constexpr std::size_t kMost = kTopPad - kTopPad / 8;

}  // namespace

void grow_in_large_steps() {
  mallopt(M_TOP_PAD, static_cast<int>(kTopPad));
  // Blocks up to that size come from the heap too, not from a mapping of their own:
  // what prepare asks for, and anything else that size, lands on kept pages.
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kTopPad));
  g_large_steps.store(true, std::memory_order_relaxed);
}

void prepare(std::size_t bytes) {
  if (bytes == 0 || !g_large_steps.load(std::memory_order_relaxed)) return;
  const std::size_t size = std::min(bytes, kMost);
  void* block = std::malloc(size);
  if (block == nullptr) return;
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t first = (start + page - 1) & ~(page - 1);
  const std::uintptr_t end = (start + size) & ~(page - 1);
  // Writable pages made present in one call (Linux 5.14 and later; on an older kernel
  // the call fails and the pages come by fault, as they would anyway).
  if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
  // The block was carved from the heap's top and goes back to it: the readied pages
  // are where the next allocations come from.
  std::free(block);
}

}  // namespace omvela::heap
