// File names that fit: most Linux file systems take names of at most 255 bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace morvane::file_name {

inline constexpr std::size_t kNameMax = 255;

// stem + suffix, the stem cut on a UTF-8 character boundary where the whole would pass kNameMax bytes.
[[nodiscard]] std::string fit(std::string_view stem, std::string_view suffix);

} // namespace morvane::file_name
