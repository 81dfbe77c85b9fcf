#include "core/platform/memory.h"

#include <climits>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace pelmora::platform {

namespace {

/// Setting a bound by hand also stops glibc from moving it.
void set_allocator_bound([[maybe_unused]] int option, [[maybe_unused]] std::size_t value) {
#if defined(__GLIBC__)
  if (value <= INT_MAX) ::mallopt(option, static_cast<int>(value));
#endif
}

}  // namespace

void map_large_allocations_apart(std::size_t least_size) {
#if defined(__GLIBC__)
  set_allocator_bound(M_MMAP_THRESHOLD, least_size);
#else
  (void)least_size;
#endif
}

void keep_free_heap_end(std::size_t most) {
#if defined(__GLIBC__)
  set_allocator_bound(M_TRIM_THRESHOLD, most);
#else
  (void)most;
#endif
}

}  // namespace pelmora::platform
