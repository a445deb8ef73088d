#include "webserver/largebuffers.h"

#include <malloc.h>

namespace gw {

namespace {

// Buffers from this size up are mapped on their own. Without a fixed value
// the allocator raises it to the size of each large buffer freed (up to
// 32 MiB), and the next answers of that size stay in its heaps for good.
constexpr int OwnMappingBytes = 256 * 1024;
// Every thread that allocates would otherwise get a heap of its own (up to
// eight per core), each keeping what its thread freed.
constexpr int Heaps = 2;

} // namespace

void ReturnLargeBuffersToTheSystem()
{
    (void)::mallopt(M_MMAP_THRESHOLD, OwnMappingBytes);
    (void)::mallopt(M_ARENA_MAX, Heaps);
}

void GiveFreedMemoryBack() { (void)::malloc_trim(0); }

} // namespace gw
