// The local-file preview routes.
//
// GET /local-preview?path=<file>[&key=<key>][&pcm_fix=1]: serves the file, or its compatibility copy with
// pcm_fix=1, with byte ranges (200 whole, 206 for a Range, 416 "range_not_satisfiable" for a start at or past the
// end). Only a file the interface opened in this run, with the key of that opening (the same file, by identity, not
// the same path), its copies with the same key, a page's files in the preview folder, or requests with the agent
// token are served, each from the descriptor opened for the request; others get 404 "not_a_file". Files are marked
// for their own origin only (Cross-Origin-Resource-Policy), so no other site can embed them.
// GET /local-proxy-status?path=<file>[&key=<key>]: {"status":"encoding"|"ready","path":...|"not_started"} for the
// file's high-quality copy; 404 "not_a_file" without the key of the file's opening or the agent token.
#pragma once

#include "agent/route.h"
#include "toolchain/paths.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvane::http::routes {

boost::asio::awaitable<std::optional<Response>> local_preview(Request const& request, AppHandlePtr app);
boost::asio::awaitable<std::optional<Response>> local_proxy_status(Request const& request, AppHandlePtr app);

// /local-preview with the tools given (tests).
boost::asio::awaitable<std::optional<Response>> local_preview_with(Request const& request, paths::ToolResolver tools);

// The byte range a "range" header value asks of a file of `size` bytes (first value; nullopt: no header).
// Malformed or foreign-unit ranges give the whole file. `satisfiable` is false when the start lies at or past
// the end of the file.
struct ByteRange {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    bool satisfiable = true;
};
[[nodiscard]] ByteRange local_byte_range(std::string_view range_value, std::uint64_t size);

// Content-Type by extension (case-sensitive): mp4/m4v, mov, webm, mkv, avi, else application/octet-stream.
[[nodiscard]] std::string_view local_content_type(std::string_view file_name_extension);

// "pcm_fix" is on when any pair is exactly "pcm_fix=1".
[[nodiscard]] bool pcm_fix_requested(std::string_view query);

} // namespace morvane::http::routes
