// The three writers of the shared log file "Library/Logs/Velomarin/velomarin.log". Each opens the file per
// line (append, create, 0600), writes message + line feed in ONE write so concurrent lines never interleave,
// and ignores every error. None creates the log folder, except the resolver's /tmp fallback.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace morvane {

// Where the log folder lies below home: "Library/Logs/Velomarin".
[[nodiscard]] std::filesystem::path log_subfolder();
// The root that takes the home folder's place when there is none; others may write in it.
inline constexpr char kSharedLogRoot[] = "/tmp";

// The log folder below home, or below "/tmp" when there is no home folder.
[[nodiscard]] std::filesystem::path log_folder();

// The shell's writer: without a home folder it writes below "/tmp" (following no link there).
void append_file_log(std::string_view message);

namespace commands::download {
// The shared writer: without a home folder it writes nothing.
void log_to_file(std::string_view message);
} // namespace commands::download

namespace commands::resolve {
// The resolver's writer: without a home folder it creates "/tmp/Velomarin" (0700) and writes
// "/tmp/Velomarin/velomarin.log". Below "/tmp" no link is followed, neither the file nor a folder on the way.
void log_to_file(std::string_view message);
} // namespace commands::resolve

// The writers' bodies with the home folder and the "/tmp" fallback root as parameters. The writers above pass
// folders::home() and "/tmp"; tests pass their own, so the no-home paths never touch the shared /tmp.
namespace log_writers {
void append_file_log(std::optional<std::filesystem::path> const& home, std::filesystem::path const& tmp_root,
                     std::string_view message);
void download_log_to_file(std::optional<std::filesystem::path> const& home, std::string_view message);
void resolve_log_to_file(std::optional<std::filesystem::path> const& home, std::filesystem::path const& tmp_root,
                         std::string_view message);
} // namespace log_writers

} // namespace morvane
