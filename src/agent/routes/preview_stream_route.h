// GET or HEAD /preview-stream?url=<stream address>: proxies a remote progressive stream through the byte-range
// cache. A cached stream is answered from disk; otherwise the request goes upstream (GET with the client's Range
// passed on, HEAD without) and a cacheable answer (a 206 with a readable Content-Range, or a 200 with
// "Accept-Ranges: bytes" and a Content-Length for a request from byte 0) is stored while it is relayed.
// Refusals: 400 "url_must_be_http_or_https", 400 "blocked_target_host", 500 "client_build",
// 502 {"error":"proxy_fetch","details":...}, 502 "upstream_error".
#pragma once

#include "agent/route.h"

#include <cstdint>
#include <optional>

namespace morvane::http::routes {

boost::asio::awaitable<std::optional<Response>> preview_stream(Request const& request, AppHandlePtr app);

} // namespace morvane::http::routes
