/*
 * Calls malloc_trim(0) and ignores its result, handing free heap pages back to the system.
 */
#include "platform/memory_release.h"

#include <malloc.h>

namespace morvane {

void release_free_memory() noexcept {
    ::malloc_trim(0);
}

} // namespace morvane
