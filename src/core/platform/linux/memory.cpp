#include "core/platform/memory.h"

#include <climits>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace pelmora::platform {

void map_large_allocations_apart(std::size_t least_size) {
#if defined(__GLIBC__)
  // Setting the bound by hand also stops glibc from moving it.
  if (least_size <= INT_MAX) ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(least_size));
#else
  (void)least_size;
#endif
}

void keep_free_heap_end(std::size_t most) {
#if defined(__GLIBC__)
  if (most <= INT_MAX) ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(most));
#else
  (void)most;
#endif
}

}  // namespace pelmora::platform
