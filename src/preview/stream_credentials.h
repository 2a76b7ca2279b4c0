// Stream credentials: the cookies and headers that yt-dlp reported for a stream (TikTok preview streams only
// play with them), remembered per stream address and per page, and added to every upstream request for that
// stream; other streams get a Referer chosen by the service their address belongs to.
//
// Both tables live for the whole run, are never written to disk, and are emptied together when the stream table
// holds more than 200 entries. Lock order: the stream table before the page table; only remember_preview_stream
// holds both.
#pragma once

#include "preview/preview_client.h"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvane::http {

inline constexpr std::size_t kPreviewTableLimit = 200;

struct StreamAuth {
    std::string cookies;                                // yt-dlp's "cookies" text, empty when none
    std::map<std::string, nlohmann::json> http_headers; // yt-dlp's "http_headers"; only string values are used
};

struct PreviewCookie {
    std::string name;
    std::string value;
    std::string domain;
    std::string path = "/";

    bool operator==(PreviewCookie const&) const = default;
};

// Records the credentials of the format (its "http_headers" object and "cookies" text) for the stream, and the
// stream for the page.
void remember_preview_stream(std::string const& page_url, std::string const& stream_url, nlohmann::json const& format);

// The page's stream address and a copy of its credentials, or nullopt.
[[nodiscard]] std::optional<std::pair<std::string, StreamAuth>> preview_stream_for_page(std::string const& page_url);

// Adds the stream's remembered headers and Cookie, or else a service Referer, to the request.
void with_preview_referer(UpstreamRequest& request, std::string_view stream_url);

// yt-dlp's cookie text ("a=1; Domain=x; Path=/; b=2") as cookie records, attributes folded into the cookie before.
[[nodiscard]] std::vector<PreviewCookie> parse_yt_dlp_cookies(std::string_view text);

// Both table sizes, for tests.
[[nodiscard]] std::pair<std::size_t, std::size_t> preview_table_sizes();

} // namespace morvane::http
