// Finding the file a download wrote, and moving a finished temporary file to its final place.
//
// Moves never replace an existing file and never leave a partial file under a final name: across file systems the
// data is copied to a hidden temporary name beside the destination and renamed into place without replacing.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace morvane::commands::media {

// For each extension in order: "<base>.<ext>" when anything exists there; else "<base>.<ext>.part" renamed to
// "<base>.<ext>" (a failed rename ignored). Nothing when no extension yields a file.
[[nodiscard]] std::optional<std::filesystem::path> pick_existing_with_ext(std::filesystem::path const& base,
                                                                          std::vector<std::string> const& extensions);

// Moves temp to final_path without replacing anything there (an existing final_path answers EEXIST). A source
// that cannot be removed after a copy is logged, not failed: the final file is complete.
[[nodiscard]] std::error_code move_temp_to_final(std::filesystem::path const& temp,
                                                 std::filesystem::path const& final_path);

// Moves temp to the first free "<stem>.<ext>", "<stem> (1).<ext>", ... in folder, choosing the name and moving as
// one step: concurrent callers never receive the same name, and a name taken meanwhile by someone else moves on to
// the next. Returns the path the file now has, or the error of the move.
struct MovedFile {
    std::filesystem::path path;
    std::error_code error;
};
[[nodiscard]] MovedFile move_to_unique_output(std::filesystem::path const& temp, std::filesystem::path const& folder,
                                              std::string_view stem, std::string_view ext);

} // namespace morvane::commands::media
