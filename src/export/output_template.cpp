/*
 * Builds yt-dlp "-o" values in which each "%" of a path is doubled, so only the fields appended
 * after it stay fields.
 */
#include "export/output_template.h"

#include "export/clip_files.h"

namespace morvane::commands::download {

std::string escape_template_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char const c : text) {
        if (c == '%') {
            out += "%%";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string template_in_folder(std::filesystem::path const& folder, std::string_view fields) {
    auto out = escape_template_text(path_text(folder));
    // The "/" is added only when it is missing, so a folder given with a trailing slash does not
    // get two.
    if (!out.ends_with('/')) {
        out.push_back('/');
    }
    out += fields;
    return out;
}

std::string template_with_ext(std::filesystem::path const& base) {
    return escape_template_text(path_text(base)) + ".%(ext)s";
}

} // namespace morvane::commands::download
