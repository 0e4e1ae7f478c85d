#include "platform/heap.h"

namespace ardyx::platform {

// The process heap is shared by all threads already; there is nothing to bound.
void limit_heap_arenas(int) {}

}  // namespace ardyx::platform
