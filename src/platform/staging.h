// Hidden staging names beside a final file, ".<final name>.<tag>-<pid>-<start>-<n>" with the maker's process start
// (platform/process_start.h; a final name near the length limit is cut so that this one fits): unique within the
// process, and naming their maker for good, so a later run tells what an ended process left from live work even
// when a new process got the same pid.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace morvane::staging {

[[nodiscard]] std::filesystem::path staging_path(std::filesystem::path const& final_path, std::string_view tag);

// True while a process with this id exists (one of another user's counts; a zombie too).
[[nodiscard]] bool process_runs(pid_t pid) noexcept;

// Removes the folder's staging files of the tag whose maker no longer runs: its pid is gone, or belongs to a
// process that started at another time. A name without a start (".<name>.<tag>-<pid>-<n>", as earlier versions
// wrote them) goes by its pid alone. Errors are ignored.
void remove_stale(std::filesystem::path const& folder, std::string_view tag) noexcept;

// remove_stale the first time this process asks it of the folder and tag; later calls return at once. For writers
// that come often: what earlier runs left goes before their first file, and the folder is not listed again.
void remove_stale_once(std::filesystem::path const& folder, std::string_view tag) noexcept;

} // namespace morvane::staging
