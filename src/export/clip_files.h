// Names of an export's files: the stem of a clip's name, the temporary files of one clip of one job (all directly
// in the job's temporary folder, carrying the job stamp {ms} and the clip index {i}), their removal, and the job
// stamp itself.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace morvane::commands::download {

// Every Unicode scalar value that is not an ASCII letter or digit becomes one "_"; nothing else changes.
[[nodiscard]] std::string sanitize_clip_name(std::string_view name);

// Milliseconds since the Unix epoch, but never the same value twice in this process: a job that starts within
// the millisecond of an earlier one takes the next free millisecond, so two jobs never share temporary files.
// Throws FatalError when the clock reads before the epoch.
[[nodiscard]] std::uint64_t next_job_stamp();

// "morvane_wm_tmp_{ms}_{i}" and "morvane_audio_tmp_{ms}_{i}" (yt-dlp output bases, without extension),
// "morvane_export_{ms}_{i}.{ext}", "morvane_exact_{ms}_{i}.{ext}", "morvane_export_trim_{ms}_{i}.mp4".
[[nodiscard]] std::filesystem::path section_base(std::filesystem::path const& temp, std::uint64_t ms, std::uint64_t i);
[[nodiscard]] std::filesystem::path audio_base(std::filesystem::path const& temp, std::uint64_t ms, std::uint64_t i);
[[nodiscard]] std::filesystem::path export_temp(std::filesystem::path const& temp, std::uint64_t ms, std::uint64_t i,
                                                std::string_view ext);
[[nodiscard]] std::filesystem::path exact_temp(std::filesystem::path const& temp, std::uint64_t ms, std::uint64_t i,
                                               std::string_view ext);
[[nodiscard]] std::filesystem::path trim_temp(std::filesystem::path const& temp, std::uint64_t ms, std::uint64_t i);

// Deletes the entries of the temporary folder whose names start with "morvane_wm_tmp_{ms}_{i}.",
// "morvane_audio_tmp_{ms}_{i}.", "morvane_export_{ms}_{i}." or "morvane_export_trim_{ms}_{i}." (the dot keeps
// clip 1 from matching clip 12). Errors are ignored; the frame-exact output is not touched.
void remove_clip_temps(std::filesystem::path const& temp, std::uint64_t ms, std::uint64_t i);

// Removes one file; a missing file or a failure is ignored.
void remove_quietly(std::filesystem::path const& file) noexcept;

// Index of the first element exactly "-c:a".
[[nodiscard]] std::optional<std::size_t> find_audio_codec_arg(std::vector<std::string> const& args);

// The reason of a clip whose finished file the export folder refused (read-only, full, gone), and the details
// that say so: "cannot write to <folder>: <error>".
inline constexpr char const* kSaveFailed = "save_failed";
[[nodiscard]] std::string save_failure_details(std::string const& export_dir_text, std::error_code const& error);

// The path as text, invalid UTF-8 replaced.
[[nodiscard]] std::string path_text(std::filesystem::path const& path);

} // namespace morvane::commands::download
