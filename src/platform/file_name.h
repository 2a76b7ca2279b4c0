// Names of the files the program writes: cleaned of characters that hide or disguise a name, and cut to fit (most
// Linux file systems take names of at most 255 bytes).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace morvane::file_name {

inline constexpr std::size_t kNameMax = 255;

// name with each character that has no place in a file name written as "_": "/", controls (C0, DEL, C1),
// line and paragraph separators, the invisible format characters (bidirectional marks, embeddings, overrides and
// isolates among them, which show a name in an order other than its own) and every byte that is not UTF-8.
[[nodiscard]] std::string clean(std::string_view name);

// clean(stem) + suffix, the stem cut on a UTF-8 character boundary where the whole would pass kNameMax bytes.
[[nodiscard]] std::string fit(std::string_view stem, std::string_view suffix);

} // namespace morvane::file_name
