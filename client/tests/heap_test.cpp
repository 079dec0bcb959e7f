// Readying a thread's heap: the pages the next allocations land on are already there.
#include "client/src/lib/heap.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace omvela {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kOwnAllocator = true;  // the sanitizer's allocator keeps its own heap
#else
constexpr bool kOwnAllocator = false;
#endif

// How many of the whole pages inside [p, p + size) are present.
std::size_t present_pages(void* p, std::size_t size, std::size_t& pages) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const auto start = (reinterpret_cast<std::uintptr_t>(p) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(p) + size) & ~(page - 1);
  pages = (end - start) / page;
  std::vector<unsigned char> in(pages);
  if (::mincore(reinterpret_cast<void*>(start), end - start, in.data()) != 0) return 0;
  std::size_t n = 0;
  for (unsigned char c : in) n += c & 1;
  return n;
}

TEST(Heap, PreparedPagesAreThereBeforeTheAllocationsTouchThem) {
  if (kOwnAllocator) GTEST_SKIP() << "built with a sanitizer's allocator";
  heap::grow_in_large_steps();
  // A thread of its own: a heap that has served nothing yet.
  std::size_t present = 0;
  std::size_t pages = 0;
  std::thread([&] {
    heap::prepare(512 * 1024);
    // One block well below the size the allocator maps apart; only its first and last
    // pages are written by the allocator itself.
    void* block = std::malloc(100 * 1024);
    present = present_pages(block, 100 * 1024, pages);
    std::free(block);
  }).join();
  ASSERT_GT(pages, 20u);
  EXPECT_EQ(present, pages);
}

TEST(Heap, PrepareIsHarmlessAtTheEdges) {
  heap::prepare(0);
  heap::grow_in_large_steps();
  heap::prepare(0);
  heap::prepare(std::size_t{1} << 40);  // far more than the heap keeps: as much as it keeps
  void* p = std::malloc(64);
  EXPECT_NE(p, nullptr);
  std::free(p);
}

}  // namespace
}  // namespace omvela
