// Free output names in a folder.
#pragma once

#include <filesystem>
#include <string_view>

namespace morvane::output {

// "<stem>.<ext>", else "<stem> (1).<ext>", "<stem> (2).<ext>", ...: the first at which nothing exists.
// Leading dots of ext are dropped. Reserves nothing.
[[nodiscard]] std::filesystem::path unique_output_path_with_ext(std::filesystem::path const& folder,
                                                                std::string_view stem, std::string_view ext);

} // namespace morvane::output
