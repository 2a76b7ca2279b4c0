// White-space trimming of UTF-8 text by the Unicode White_Space property (tabs, line ends, no-break and
// ideographic spaces, ...), so pasted paths and clipboard text lose every kind of surrounding blank.
#pragma once

#include <string_view>

namespace morvane::shell {

[[nodiscard]] std::string_view trim(std::string_view utf8) noexcept;

} // namespace morvane::shell
