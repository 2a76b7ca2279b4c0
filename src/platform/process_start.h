// When a process started (clock ticks after boot, field 22 of /proc/<pid>/stat). With its pid it names a process
// for good: a later process that reuses the number starts later, so a record of "<pid> <start>" left by a process
// that ended never matches a live one.
#pragma once

#include <sys/types.h>

#include <optional>

namespace morvane::process_start {

// Nothing when the process does not exist or its record cannot be read.
[[nodiscard]] std::optional<unsigned long long> ticks_of(pid_t pid);

// This process's start, read once and kept (it never changes); nothing while it cannot be read.
[[nodiscard]] std::optional<unsigned long long> own_ticks();

} // namespace morvane::process_start
