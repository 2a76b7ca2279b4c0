// The page preview-file routes.
//
// GET /yt-preview-cache?url=<page>[&q=<height>][&hq=<height>][&bg=1][&full=1] (last pairs count): downloads the
// page's low-quality preview file with yt-dlp (first 60 s unless full=1) and answers {"ok":true,"path":...};
// 202 {"ok":false,"reason":"in_progress"} while a job for the same file runs; 500 "yt_dlp_failed" or
// "output_missing_or_empty". bg=1 only starts the high-quality background download (with hq).
// GET /yt-proxy-status?url=<page>[&q=<height>]: "downloading", "ready" (with path), "waiting_for_low_res" or
// "not_started" for the "hq" file, plus "lq_path" when the q file is ready.
#pragma once

#include "agent/route.h"
#include "toolchain/paths.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace morvane::http::routes {

boost::asio::awaitable<std::optional<Response>> yt_preview_cache(Request const& request, AppHandlePtr app);
boost::asio::awaitable<std::optional<Response>> yt_proxy_status(Request const& request, AppHandlePtr app);

// The same with the tools given (tests).
boost::asio::awaitable<std::optional<Response>> yt_preview_cache_with(Request const& request,
                                                                      paths::ToolResolver tools);

// An optional "+" and decimal digits that fit 32 bits; anything else is no value.
[[nodiscard]] std::optional<std::uint32_t> parse_u32(std::string_view text);

// The fixed low-quality selector used without q.
inline constexpr std::string_view kLowQualitySelector =
    "worst[vcodec^=h264][acodec!=none][format_id!=download]/worst[acodec!=none][format_id!=download]/"
    "worstvideo[ext=mp4]+worstaudio[ext=m4a]/worstvideo+worstaudio/worst[ext=mp4]/worst";

} // namespace morvane::http::routes
