/*
 * Builds a StreamVersion from answer headers, keeping only visible-ASCII values and dropping weak
 * tags, and answers the If-Range and sameness questions from those two fields.
 */
#include "preview/stream_version.h"

#include "preview/byte_ranges.h"

namespace morvane::http {

namespace {

std::optional<std::string> visible_header(Headers const& headers, std::string_view name) {
    auto const value = find_header(headers, name);
    if (!value || value->empty() || !visible_ascii(*value)) {
        return std::nullopt;
    }
    return std::string{*value};
}

} // namespace

StreamVersion StreamVersion::of(Headers const& headers) {
    StreamVersion version;
    version.etag = visible_header(headers, "etag");
    if (version.etag && version.etag->starts_with("W/")) {
        version.etag.reset();
    }
    version.last_modified = visible_header(headers, "last-modified");
    return version;
}

std::optional<std::string> StreamVersion::if_range() const {
    return etag ? etag : last_modified;
}

bool StreamVersion::same_as(StreamVersion const& other) const {
    if (etag || other.etag) {
        return etag == other.etag;
    }
    // With no tag on either side, an absent date on both still compares unequal, so two unknown
    // versions are never the same.
    return last_modified && last_modified == other.last_modified;
}

} // namespace morvane::http
