// Reading a request's query: "&"-separated pairs split at the first "="; keys compare exactly and "+" is not a
// space. A value that is absent (no "=") or empty counts as missing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morvane::http {

// The value of the first pair with the key; missing when that pair has no value, even if a later one has.
[[nodiscard]] std::optional<std::string_view> query_first(std::string_view query, std::string_view key);

// The value of the last pair with the key; a later pair without "=" clears an earlier value.
[[nodiscard]] std::optional<std::string_view> query_last(std::string_view query, std::string_view key);

// "%" and two hex digits (either case) become that byte; everything else stays, "+" and a stray "%" included.
// nullopt when the result is not valid UTF-8.
[[nodiscard]] std::optional<std::string> percent_decode(std::string_view text);

} // namespace morvane::http
