// GET /yt-dash.mpd?url=<page address>: the synthesised DASH manifest of a resolved page. The byte layout of the
// audio rendition and of every video rendition is probed side by side; renditions whose layout cannot be read
// are left out. 404 {"error":"not_resolved"} for a page without DASH renditions, 502 {"error":"audio_unindexed"}
// or {"error":"video_unindexed"} when the layouts cannot be read (the interface then falls back to a downloaded
// preview).
#pragma once

#include "agent/route.h"

#include <optional>
#include <string>
#include <string_view>

namespace morvane::http::routes {

boost::asio::awaitable<std::optional<Response>> yt_dash_mpd(Request const& request, AppHandlePtr app);

// The text after "url=" of the first pair that begins with "url=", percent-decoded; nullopt when missing, empty or
// undecodable.
[[nodiscard]] std::optional<std::string> dash_page_parameter(std::string_view query);

} // namespace morvane::http::routes
