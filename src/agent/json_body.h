// Request bodies read as JSON, with their nesting bounded: a body nested deeper than kMaxJsonDepth counts as no
// JSON at all, so no later parse, copy or destruction of what a client sent can recurse far enough to exhaust a
// thread's stack. A pure function of the text (fuzz targets call it as it stands).
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string_view>

namespace morvane::http {

// Ample for every body the agent takes (an export request is four levels deep).
inline constexpr std::size_t kMaxJsonDepth = 64;

// The parsed document; nullopt when the text is no JSON or nested deeper than kMaxJsonDepth.
[[nodiscard]] std::optional<nlohmann::json> parse_json_body(std::string_view text);

} // namespace morvane::http
