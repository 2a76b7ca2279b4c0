// The program's own small files (settings, the token, lock contents) are never seen half-written: the bytes go to
// a staging name beside the file (platform/staging.h, tag "saving"), are flushed to the disk, and take the final
// name in one rename, so a kill at any moment leaves the old content or the new. Staging files of killed writers
// are cleared by the next write() into the folder, and by the first create_new() into it in each run.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace morvane::atomic_file {

// Replaces (or creates) the file with the bytes, the file taking the mode less the umask. 0, or the errno of the
// failed step. A link at the final name is replaced, not followed.
[[nodiscard]] int write(std::filesystem::path const& file, std::string_view bytes, mode_t mode) noexcept;

enum class Created { Yes, Exists, Failed };

// Creates the file with the bytes only when nothing is at its name (link(2) of the flushed staging file), so a
// reader never sees it empty or partial. Failed carries its errno in *error when given.
[[nodiscard]] Created create_new(std::filesystem::path const& file, std::string_view bytes, mode_t mode,
                                 int* error = nullptr) noexcept;

} // namespace morvane::atomic_file
