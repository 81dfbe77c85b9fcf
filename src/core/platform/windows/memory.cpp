#include "core/platform/memory.h"

namespace pelmora::platform {

// The process heap of Windows already gives large blocks their own reservation, which goes back
// to the system when the block is freed.
void map_large_allocations_apart(std::size_t) {}

// Its heap decommits free memory by a policy of its own.
void keep_free_heap_end(std::size_t) {}

}  // namespace pelmora::platform
