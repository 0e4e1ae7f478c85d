// Settings of the process's memory allocator, made once at start before other threads exist.
#pragma once

namespace ardyx::platform {

// Heaps the allocator keeps for the process's threads. Many threads that each allocate a little
// (a scan's workers and the walk's threads) otherwise get one heap each, whose unused tails and
// bookkeeping add up to more than the scan's own data; a few shared heaps measured as fast.
inline constexpr int kHeapArenas = 4;

// Bounds the allocator's heaps to `count` where the allocator can be told so; elsewhere (the
// Windows heap, which has no such setting) nothing happens. Call before starting threads.
void limit_heap_arenas(int count = kHeapArenas);

}  // namespace ardyx::platform
