// Preview files in the preview folder: their names and keys, the lock files that mark work in progress, the
// yt-dlp run that downloads a page's preview, and the background download of a page's high-quality preview.
//
// Names, all directly in preview_folder():
//   "yt_preview_<digest of page address>_<label>.mp4"   labels "lq", "lqfull", "hq" or a height in decimal
//   "local_preview_hq_<file key>.mp4", "local_preview_head_<file key>.mp4"
// in lower-case hexadecimal without leading zeros. "<name>.lock" marks a job on <name>.mp4, and ffmpeg jobs write
// "<name>.partial.mp4" first.
//
// Locks. A lock file names its maker ("<pid> <process start time>"). It is stale at once when that process no
// longer runs; otherwise (and for a lock without a maker) it is active while at most 3,600 s old, or when its time
// is unreadable or in the future. A stale lock is deleted by the test. Within this process every job holds a
// JobLock: the file is created whole and only where none exists (atomic_file::create_new) under one process-wide
// mutex, and recorded in a table of live jobs, so two requests never run the same job, and a live job's lock
// never counts as stale however long the job runs. A lock file that cannot be made does not stop the job: the
// live table alone holds it. The lock file goes away on every exit path of the job (JobLock's destructor).
#pragma once

#include "toolchain/paths.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace morvane::http {

inline constexpr char const* kPreviewFolderName = "velomarin_preview_cache";

// <temporary root>/velomarin_preview_cache. Not created here.
[[nodiscard]] std::filesystem::path preview_folder();
// Creates the preview folder with its parents (mode 0777 before the mask); errors ignored.
void ensure_preview_folder();

// True for the name of a finished preview file (one of the names above), the only kind a new run can use.
[[nodiscard]] bool is_finished_preview_name(std::string_view name);
// True for the name of a local file's copy, finished or not (its lock and partial copy too).
[[nodiscard]] bool is_local_copy_name(std::string_view name);
// Removes everything else in the folder: locks, partial copies, the downloader's pieces, the byte-range cache.
// Errors are ignored. For the start of the running instance only: it does not spare live work.
void clear_unfinished_previews(std::filesystem::path const& folder);

// Lower-case hexadecimal without leading zeros.
[[nodiscard]] std::string hex_key(std::uint64_t key);

[[nodiscard]] std::filesystem::path yt_preview_path(std::string_view page, std::string_view label);
// SipHash-1-3 (keys zero) of the path text, 0xFF, then its length and modification time when readable.
[[nodiscard]] std::uint64_t file_cache_key(std::filesystem::path const& file);
[[nodiscard]] std::filesystem::path hq_proxy_path(std::filesystem::path const& file);
[[nodiscard]] std::filesystem::path head_proxy_path(std::filesystem::path const& file);

// "x.mp4" -> "x.lock", "x.partial.mp4".
[[nodiscard]] std::filesystem::path lock_path_of(std::filesystem::path const& preview);
[[nodiscard]] std::filesystem::path partial_path_of(std::filesystem::path const& preview);

// The age rule alone: elapsed is nullopt when the time cannot be read or lies in the future.
[[nodiscard]] bool lock_age_is_active(std::optional<std::chrono::nanoseconds> elapsed);

// True for a live job's lock, else by its maker and the age rule; deletes a stale lock.
[[nodiscard]] bool lock_is_active(std::filesystem::path const& lock);
// True when a job of this process holds the lock.
[[nodiscard]] bool lock_is_live(std::filesystem::path const& lock);

// Regular file (links followed) and its size; 0 when unreadable or not a regular file.
[[nodiscard]] std::uint64_t regular_file_size(std::filesystem::path const& file);
[[nodiscard]] bool regular_file_exists(std::filesystem::path const& file);

// A job's hold on a lock file. Move-only; releasing (destructor) deletes the file and leaves the live table.
class JobLock {
  public:
    // Claims a free lock: none is live and the file is absent or stale. nullopt when a job holds it. A lock file
    // that cannot be created is no hold-up: the claim holds the lock in the live table only.
    [[nodiscard]] static std::optional<JobLock> claim(std::filesystem::path const& lock);
    // Takes over a lock that no live job of this process owns, whatever its age (a maker that died). nullopt
    // while a live job holds it.
    [[nodiscard]] static std::optional<JobLock> take_over(std::filesystem::path const& lock);

    JobLock(JobLock&& other) noexcept;
    JobLock& operator=(JobLock&& other) noexcept;
    JobLock(JobLock const&) = delete;
    JobLock& operator=(JobLock const&) = delete;
    ~JobLock();

    [[nodiscard]] std::filesystem::path const& path() const noexcept { return path_; }
    void release() noexcept;

  private:
    JobLock(std::filesystem::path path, bool owns_file) : path_{std::move(path)}, owns_file_{owns_file} {}
    [[nodiscard]] static std::optional<JobLock> hold(std::filesystem::path const& lock);
    std::filesystem::path path_;
    bool owns_file_ = false;
};

// "bestvideo[height<=H][vcodec^=avc1]+bestaudio[ext=m4a]/.../best" for a height.
[[nodiscard]] std::string height_format_selector(std::uint32_t height);

// The yt-dlp arguments of a preview download (no browser cookies exist on this platform; "--" before the page).
[[nodiscard]] std::vector<std::string> preview_download_args(std::string_view page, std::filesystem::path const& out,
                                                             std::string_view selector,
                                                             std::optional<std::uint32_t> section_seconds,
                                                             std::filesystem::path const& ffmpeg);

// Runs yt-dlp (up to two attempts) to download the page into out (template "<out without extension>.%(ext)s");
// true when an attempt exits with status 0. Logs "[YT-PREVIEW]" lines for failed attempts. Neither checks nor
// deletes the output. Blocks.
[[nodiscard]] bool run_yt_preview_download(std::string_view page, std::filesystem::path const& out,
                                           std::string_view selector, std::optional<std::uint32_t> section_seconds,
                                           paths::ToolResolver const& tools = paths::bundled_tools());

// Starts the download of the page's "hq" preview at the height on a detached thread, unless the file exists or
// its lock is active. A failed download deletes the file; the lock goes in every case.
void start_yt_hq_bg(std::string_view page, std::uint32_t height,
                    paths::ToolResolver const& tools = paths::bundled_tools());

} // namespace morvane::http
