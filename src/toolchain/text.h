// Text from the system (paths, tool output) becomes UTF-8 with every invalid sequence replaced by U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace morvane::text {

[[nodiscard]] std::string lossy_utf8(std::string_view bytes);

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
[[nodiscard]] bool valid_utf8(std::string_view bytes) noexcept;

// The first n Unicode scalar values of valid UTF-8 text.
[[nodiscard]] std::string take_chars(std::string_view utf8, std::size_t n);

} // namespace morvane::text
