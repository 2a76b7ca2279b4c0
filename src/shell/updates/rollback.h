// The way back from an update: the installation it replaced stays beside the bundle ("<bundle>.previous") until
// the new program has started once. A restart that fails puts it back; a new program that ends before it has
// started is replaced by it and it is started in its place.
#pragma once

#include <filesystem>

#include "shell/result.h"

namespace morvane::updates {

// Where the installation that an update replaced is kept: "<bundle>.previous" beside the bundle.
[[nodiscard]] std::filesystem::path previous_of(std::filesystem::path const& bundle);

// Exchanges two folders, in one step where the file system allows it; otherwise through `spare` (a free name on
// the same file system), moving things back when a step fails. Returns 0 or the errno of the failed step. Only
// system calls: safe in a child process between fork and exec.
[[nodiscard]] int exchange_folders(char const* a, char const* b, char const* spare) noexcept;

// The program at `executable` has started: the previous installation of its bundle, if one is kept, is removed.
// Errors are ignored (the folder stays for the next start).
void confirm_started(std::filesystem::path const& executable);

// Puts the kept previous installation back in place of `bundle` and removes the one that failed. Without a kept
// one there is nothing to do.
[[nodiscard]] shell::Result<> restore_previous(std::filesystem::path const& bundle);

// Leaves a watcher behind for the restart into `executable` that this process is about to make: should the process
// end while the previous installation is still kept (the new program never started), the watcher puts it back and
// starts it. The watcher ends by itself once the previous installation is gone. Does nothing when none is kept.
[[nodiscard]] shell::Result<> watch_restart(std::filesystem::path const& executable);

} // namespace morvane::updates
