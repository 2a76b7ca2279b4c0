// The two range texts of the preview proxy: a request's Range header (one range "bytes=start-[end]") and an
// upstream answer's Content-Range ("bytes start-end/total").
#pragma once

#include "preview/http_message.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace morvane::http {

struct PreviewRange {
    std::uint64_t start = 0;
    std::optional<std::uint64_t> end; // inclusive
    bool operator==(PreviewRange const&) const = default;
};

struct ParsedRange {
    enum class Kind { Absent, Invalid, Valid } kind = Kind::Absent;
    PreviewRange range; // for Valid
};

// Absent without a Range header; Invalid for anything but a single "bytes=" range with a start (suffix ranges,
// several ranges, another unit, an end below the start, numbers that do not fit 64 bits).
[[nodiscard]] ParsedRange parse_preview_range(Headers const& headers);

struct ContentRange {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t total = 0;
    bool operator==(ContentRange const&) const = default;
};

// "bytes start-end/total" with three numbers (no order among them is required); nullopt otherwise ("*" too).
[[nodiscard]] std::optional<ContentRange> parse_content_range(std::string_view text);

// True when every character is visible ASCII (0x20..0x7E) or a tab: what a header value must be for us to read it.
[[nodiscard]] bool visible_ascii(std::string_view text);

} // namespace morvane::http
