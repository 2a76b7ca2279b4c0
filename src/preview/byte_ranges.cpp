#include "preview/byte_ranges.h"

#include <charconv>

namespace morvane::http {

namespace {

std::string_view trim(std::string_view s) {
    auto const space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && space(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && space(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

// An optional "+" then one or more decimal digits that fit in 64 bits.
std::optional<std::uint64_t> number(std::string_view s) {
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
    }
    if (s.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    auto const [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc{} || end != s.data() + s.size()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

bool visible_ascii(std::string_view text) {
    for (unsigned char c : text) {
        if (c != '\t' && (c < 0x20 || c > 0x7E)) {
            return false;
        }
    }
    return true;
}

ParsedRange parse_preview_range(Headers const& headers) {
    auto const value = find_header(headers, "Range");
    if (!value) {
        return {};
    }
    ParsedRange const invalid{ParsedRange::Kind::Invalid, {}};
    if (!visible_ascii(*value)) {
        return invalid;
    }
    std::string_view text = trim(*value);
    if (text.substr(0, 6) != "bytes=") {
        return invalid;
    }
    text.remove_prefix(6);
    if (text.find(',') != std::string_view::npos) {
        return invalid;
    }
    auto const dash = text.find('-');
    if (dash == std::string_view::npos) {
        return invalid;
    }
    auto const start = number(trim(text.substr(0, dash)));
    if (!start) {
        return invalid;
    }
    std::string_view const end_text = trim(text.substr(dash + 1));
    if (end_text.empty()) {
        return {ParsedRange::Kind::Valid, {*start, std::nullopt}};
    }
    auto const end = number(end_text);
    if (!end || *end < *start) {
        return invalid;
    }
    return {ParsedRange::Kind::Valid, {*start, *end}};
}

std::optional<ContentRange> parse_content_range(std::string_view text) {
    text = trim(text);
    if (text.substr(0, 6) != "bytes ") {
        return std::nullopt;
    }
    text.remove_prefix(6);
    auto const slash = text.find('/');
    if (slash == std::string_view::npos) {
        return std::nullopt;
    }
    auto const dash = text.substr(0, slash).find('-');
    if (dash == std::string_view::npos) {
        return std::nullopt;
    }
    auto const start = number(trim(text.substr(0, dash)));
    auto const end = number(trim(text.substr(dash + 1, slash - dash - 1)));
    auto const total = number(trim(text.substr(slash + 1)));
    if (!start || !end || !total) {
        return std::nullopt;
    }
    return ContentRange{*start, *end, *total};
}

} // namespace morvane::http
