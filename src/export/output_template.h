// yt-dlp output templates built from a folder or a file base. yt-dlp reads every "%" of "-o" as the start of a
// field, so a folder named "100%" or "%(id)s" would change where files land: the folder part is written with each
// "%" doubled, and only the fields this program adds stay fields.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace morvane::commands::download {

// text with every "%" written as "%%".
[[nodiscard]] std::string escape_template_text(std::string_view text);

// The folder's text form (invalid UTF-8 replaced), escaped, a "/" and then fields unchanged.
[[nodiscard]] std::string template_in_folder(std::filesystem::path const& folder, std::string_view fields);

// The base path's text form, escaped, followed by ".%(ext)s".
[[nodiscard]] std::string template_with_ext(std::filesystem::path const& base);

} // namespace morvane::commands::download
