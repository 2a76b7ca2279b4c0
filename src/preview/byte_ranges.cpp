/*
 * Parses a request's Range header and an upstream Content-Range with strict text checks; any shape
 * it does not expect gives Invalid or nullopt rather than a guess.
 */
#include "preview/byte_ranges.h"

#include "toolchain/strings_util.h"

namespace morvane::http {

bool visible_ascii(std::string_view text) {
    for (unsigned char c : text) {
        // Tab is the one control character allowed; bytes from 0x7F up, UTF-8 included, are
        // refused.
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
    std::string_view text = strings::trim(*value);
    // The unit is matched case-sensitively, so "Bytes=0-" is invalid; a text shorter than six
    // characters cannot match either.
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
    auto const start = strings::parse_u64(strings::trim(text.substr(0, dash)));
    if (!start) {
        return invalid;
    }
    std::string_view const end_text = strings::trim(text.substr(dash + 1));
    // An open end such as "bytes=100-" means from 100 to the end.
    if (end_text.empty()) {
        return {ParsedRange::Kind::Valid, {*start, std::nullopt}};
    }
    auto const end = strings::parse_u64(end_text);
    // An end equal to the start is allowed: "bytes=5-5" asks for one byte.
    if (!end || *end < *start) {
        return invalid;
    }
    return {ParsedRange::Kind::Valid, {*start, *end}};
}

std::optional<ContentRange> parse_content_range(std::string_view text) {
    text = strings::trim(text);
    if (text.substr(0, 6) != "bytes ") {
        return std::nullopt;
    }
    text.remove_prefix(6);
    auto const slash = text.find('/');
    if (slash == std::string_view::npos) {
        return std::nullopt;
    }
    // The dash is looked for only before the slash.
    auto const dash = text.substr(0, slash).find('-');
    if (dash == std::string_view::npos) {
        return std::nullopt;
    }
    auto const start = strings::parse_u64(strings::trim(text.substr(0, dash)));
    auto const end = strings::parse_u64(strings::trim(text.substr(dash + 1, slash - dash - 1)));
    auto const total = strings::parse_u64(strings::trim(text.substr(slash + 1)));
    // A "*" total fails here, but the numbers' order is not checked: "bytes 9-2/5" is accepted.
    if (!start || !end || !total) {
        return std::nullopt;
    }
    return ContentRange{*start, *end, *total};
}

} // namespace morvane::http
