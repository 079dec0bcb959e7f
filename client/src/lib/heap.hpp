#pragma once
// The heap of a process that starts many tasks at once. Each loop's thread allocates
// from a heap of its own, and every fresh page it touches costs a page fault: on the
// machines this runs on that is ten times a system call, and a unit's task touches
// about three. Asking for the pages in one call per stretch is far cheaper than taking
// them one fault at a time.
#include <cstddef>

namespace omvela::heap {

// How much free space each thread's heap keeps at its top.
inline constexpr std::size_t kTopPad = std::size_t{1} << 20;

// Grows every thread's heap `kTopPad` at a time, lets it keep that much free at its
// top, and serves blocks up to that size from it. Growing a page or two at a time
// would take a system call each; address space is all the extra costs, since
// untouched pages take no memory. Called once, before the threads start.
void grow_in_large_steps();

// Readies the calling thread's heap for about `bytes` of small allocations to come:
// the pages they will land on are asked for at once. Only a hint, and a no-op unless
// grow_in_large_steps was called; at most a little under `kTopPad` is readied, since
// the heap hands back what lies beyond.
void prepare(std::size_t bytes);

}  // namespace omvela::heap
