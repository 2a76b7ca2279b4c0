// Source resolution: a video page's address becomes the resolve answer (JSON text) from which the interface
// previews and exports, or an error object. Runs yt-dlp once for the page's metadata and up to three ffprobe
// probes, one after another; blocks for as long as they run, so callers run it on the blocking pool.
//
// Answer members (compact JSON, keys in ascending order): capabilities {fast_max_height, full_video_bytes,
// true_max_height, true_max_requires_reencode}, duration, id, preview {dash, local_upgrade_height,
// requires_local_preview, url}, thumbnail, title. Error objects: {"error":code} or {"error":code,"details":text}
// with codes unable_to_spawn_yt_dlp, cookies_not_accessible, age_restricted, youtube_bot_block,
// login_or_private, video_unavailable, yt_dlp_failed, resolve_bad_json, invalid_json_from_yt_dlp,
// no_progressive_preview, invalid_core_fields, and blocked_target_host when yt-dlp failed on a page address that
// the target guard refuses. yt-dlp's standard error of a failed run is logged line by line. A tool missing from
// the bundle throws FatalError.
#pragma once

#include "agent/resolve/formats.h"
#include "toolchain/paths.h"

#include <functional>
#include <string>
#include <string_view>

namespace morvane::commands::resolve {

// What the resolution reaches outside itself. production_setup() gives the real bundle, the resolver's log
// writer and the preview layer's credential and DASH tables; tests swap in their own bundle or log.
struct Setup {
    paths::ToolResolver tools;
    bool sandboxed = false;
    std::function<void(std::string_view line)> log;
    // Keeps a TikTok stream's cookies and headers for the page.
    std::function<void(std::string const& page, std::string const& stream, Json const& format)> remember_stream;
    // Records the page's DASH renditions; true when the agent can serve a manifest for the page.
    std::function<bool(std::string const& page, Formats const& formats, double duration)> remember_dash;
};

[[nodiscard]] Setup production_setup();

// url_text is the `url` query value as received, still percent-encoded.
[[nodiscard]] std::string handle_resolve(std::string_view url_text);
[[nodiscard]] std::string handle_resolve(std::string_view url_text, Setup const& setup);

// The yt-dlp arguments for a page. Browser cookies are never read on Linux, so there are none to pass; "--"
// keeps an address that starts with "-" from being read as an option.
[[nodiscard]] std::vector<std::string> yt_dlp_metadata_args(std::string const& page);

// Percent-decoded url text when the bytes are valid UTF-8, else the text as received ("+" stays "+").
[[nodiscard]] std::string page_address(std::string_view url_text);

} // namespace morvane::commands::resolve
