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

// Each piece stays well below the size at which the allocator maps a block of its own:
// the pieces are carved from the heap's top one after another and go back to it whole.
constexpr std::size_t kPiece = 64 * 1024;
constexpr std::size_t kMostPieces = (kTopPad - kTopPad / 8) / kPiece;

}  // namespace

void grow_in_large_steps() {
  mallopt(M_TOP_PAD, static_cast<int>(kTopPad));
  g_large_steps.store(true, std::memory_order_relaxed);
}

void prepare(std::size_t bytes) {
  if (bytes == 0 || !g_large_steps.load(std::memory_order_relaxed)) return;
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t count = std::min((bytes + kPiece - 1) / kPiece, kMostPieces);
  void* pieces[kMostPieces] = {};
  for (std::size_t i = 0; i < count; ++i) {
    pieces[i] = std::malloc(kPiece);
    if (pieces[i] == nullptr) break;
    const auto start = reinterpret_cast<std::uintptr_t>(pieces[i]);
    const std::uintptr_t first = (start + page - 1) & ~(page - 1);
    const std::uintptr_t end = (start + kPiece) & ~(page - 1);
    // Writable pages made present in one call (Linux 5.14 and later; on an older
    // kernel the call fails and the pages come by fault, as they would anyway).
    if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
  }
  // Freed in order, each piece merges with the one before and the last with the top:
  // the readied pages are where the next allocations come from.
  for (std::size_t i = 0; i < count; ++i) std::free(pieces[i]);
}

}  // namespace omvela::heap
