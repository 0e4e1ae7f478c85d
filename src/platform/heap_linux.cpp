/*
 * Caps glibc's malloc arenas through mallopt, ignoring counts below one.
 */
#include <malloc.h>

#include "platform/heap.h"

namespace ardyx::platform {

void limit_heap_arenas(int count) {
  if (count > 0) ::mallopt(M_ARENA_MAX, count);
}

}  // namespace ardyx::platform
