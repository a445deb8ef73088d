#pragma once
// The allocator's settings for a service whose web server makes and frees
// answers of many megabytes: each such buffer is mapped on its own and
// unmapped as it is freed, rather than left in the allocator's free lists,
// where a few clients of the largest page would keep hundreds of megabytes.

namespace gw {

// Process-wide; once is enough, more is harmless.
void ReturnLargeBuffersToTheSystem();
// Hands the free pages of every heap back to the system; takes a few
// milliseconds on a large heap, so it is for the moments the server is idle.
void GiveFreedMemoryBack();

} // namespace gw
