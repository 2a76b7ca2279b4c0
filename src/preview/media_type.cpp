#include "preview/media_type.h"

#include "preview/http_message.h"
#include "toolchain/strings_util.h"

#include <algorithm>
#include <array>

namespace morvane::http {

namespace {

constexpr std::string_view kOctetStream = "application/octet-stream";

// Besides video/* and audio/*: the playlists the players read, and plain bytes.
constexpr std::array<std::string_view, 4> kOtherMediaTypes = {
    "application/vnd.apple.mpegurl",
    "application/x-mpegurl",
    "application/dash+xml",
    kOctetStream,
};

} // namespace

std::string media_content_type(std::string_view upstream) {
    // A browser takes the last type of a comma list, so "video/mp4, text/html" would be rendered as HTML.
    bool const clean = std::all_of(upstream.begin(), upstream.end(),
                                   [](unsigned char c) { return (c >= 0x20 && c < 0x7F && c != ',') || c == '\t'; });
    if (!clean) {
        return std::string{kOctetStream};
    }
    // No other white space is left: the check above refused control characters but the tab.
    auto const essence = strings::trim(upstream.substr(0, upstream.find(';')));
    auto const slash = essence.find('/');
    if (slash == std::string_view::npos || slash == 0 || slash + 1 == essence.size() ||
        !std::all_of(essence.begin(), essence.end(),
                     [](unsigned char c) { return c == '/' || http::is_token_char(c); }) ||
        essence.find('/', slash + 1) != std::string_view::npos) {
        return std::string{kOctetStream};
    }
    auto const lower = strings::ascii_lower(essence);
    auto const type = std::string_view{lower}.substr(0, slash);
    if (type == "video" || type == "audio" ||
        std::find(kOtherMediaTypes.begin(), kOtherMediaTypes.end(), lower) != kOtherMediaTypes.end()) {
        return std::string{strings::trim(upstream)};
    }
    return std::string{kOctetStream};
}

} // namespace morvane::http
