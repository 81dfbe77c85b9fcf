#pragma once

#include <cstddef>

namespace pelmora::platform {

/// Has the allocator map every block of `least_size` bytes or more apart from the heap, so that
/// its memory goes back to the system when it is freed, and keeps that bound fixed rather than
/// raising it after each large block freed. It holds for the whole process. Where the allocator
/// already maps large blocks apart, this does nothing.
void map_large_allocations_apart(std::size_t least_size);

/// Lets each heap keep up to `most` bytes free at its end rather than give them back to the
/// system as soon as they are freed, so that memory freed and taken again moments later is not
/// faulted in anew. It holds for the whole process. Where the allocator has no such bound, this
/// does nothing.
void keep_free_heap_end(std::size_t most);

}  // namespace pelmora::platform
