// Handing freed heap memory back to the system. The C library keeps what a thread's arena freed for later use;
// after many streamed bodies end at once (slow preview clients leaving) that memory would stay resident for the
// rest of the run.
#pragma once

namespace morvane {

// Returns the free pages of every malloc arena to the system (malloc_trim). Takes a while on a large heap: call it
// off the threads that serve connections.
void release_free_memory() noexcept;

} // namespace morvane
