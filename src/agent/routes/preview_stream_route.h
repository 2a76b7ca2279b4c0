// GET or HEAD /preview-stream?url=<stream address>: proxies a remote progressive stream through the byte-range
// cache. A cached stream is answered from disk; otherwise the request goes upstream (GET with the client's Range
// passed on, HEAD without) and a cacheable answer (a 206 with a readable Content-Range, or a 200 with
// "Accept-Ranges: bytes" and a Content-Length for a request from byte 0) is stored while it is relayed.
// The upstream Content-Type passes on only when it is a media type (media_content_type); anything else, which a
// browser might render as a document under the agent's origin, is answered as application/octet-stream.
// Refusals: 400 "url_must_be_http_or_https", 400 "blocked_target_host", 500 "client_build",
// 502 {"error":"proxy_fetch","details":...}, 502 "upstream_error".
//
// Anyone on the machine may ask for streams, and each may hold a thread until its body is done: at most
// kMaxPreviewStreams are served at once (from the look-up to the body's end), past that 503 "too_many_streams".
#pragma once

#include "agent/route.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace morvane::http::routes {

// A player needs a handful at a time; browsers open at most six connections to one host.
inline constexpr std::size_t kMaxPreviewStreams = 64;

// Streams being served now (tests).
[[nodiscard]] std::size_t preview_streams_in_flight() noexcept;

boost::asio::awaitable<std::optional<Response>> preview_stream(Request const& request, AppHandlePtr app);

} // namespace morvane::http::routes
