// Small text helpers shared by the tool modules: white-space trimming, ASCII case, strict number parsing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::strings {

[[nodiscard]] bool is_space(char c) noexcept;
[[nodiscard]] std::string_view trim(std::string_view s) noexcept;
[[nodiscard]] std::string_view trim_start(std::string_view s) noexcept;
[[nodiscard]] std::string ascii_lower(std::string_view s);
// Equal when compared with ASCII letters folded to lower case (header names, host names).
[[nodiscard]] bool iequals(std::string_view a, std::string_view b) noexcept;

// The whole text as a decimal floating-point number (sign, fraction, exponent, "inf", "nan" accepted).
[[nodiscard]] std::optional<double> parse_f64(std::string_view s);
[[nodiscard]] std::optional<float> parse_f32(std::string_view s);
// The whole text as a signed decimal integer with an optional "+" or "-".
[[nodiscard]] std::optional<std::int64_t> parse_i64(std::string_view s);
// The whole text as an unsigned decimal integer with an optional leading "+".
[[nodiscard]] std::optional<std::uint32_t> parse_u32(std::string_view s);
[[nodiscard]] std::optional<std::uint64_t> parse_u64(std::string_view s);

// Lines of a text split at line feeds, a carriage return before each dropped; no trailing empty entry for a
// final line feed. An empty text gives no lines.
[[nodiscard]] std::vector<std::string_view> split_lines(std::string_view s);

} // namespace morvane::strings
