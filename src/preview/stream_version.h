// Which version of a remote file an upstream answer carries, as its validators name it: the strong entity tag, and
// the modification date. Two answers are proven to carry the same bytes only when they name the same version; an
// answer that names none (or only a weak tag, which promises no byte-for-byte identity) proves nothing, so bytes
// of such answers are never joined to bytes of another answer.
#pragma once

#include "preview/http_message.h"

#include <optional>
#include <string>

namespace morvane::http {

struct StreamVersion {
    std::optional<std::string> etag; // strong tags only
    std::optional<std::string> last_modified;

    // The validators of an answer's headers; values outside visible ASCII count as absent.
    [[nodiscard]] static StreamVersion of(Headers const& headers);

    [[nodiscard]] bool known() const noexcept { return etag.has_value() || last_modified.has_value(); }
    // The value to send as If-Range, so that a changed file answers whole instead of a range of another version.
    [[nodiscard]] std::optional<std::string> if_range() const;
    // True when both name the same version: the same tag when either has one, else the same date. An unknown
    // version is the same as nothing.
    [[nodiscard]] bool same_as(StreamVersion const& other) const;

    bool operator==(StreamVersion const&) const = default;
};

} // namespace morvane::http
