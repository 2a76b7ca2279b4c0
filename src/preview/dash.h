// DASH sources and synthesised manifests: per page the H.264 video renditions (one per height, up to 1080 lines)
// and the one AAC audio rendition chosen from yt-dlp's formats; the byte layout of a rendition's fragmented MP4
// (initialisation range up to the end of moov, index range of the global sidx); and a static on-demand manifest
// whose media addresses lead back to the agent's /preview-stream route.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvane::dash {

struct Rendition {
    std::string url;
    std::string format_id;
    std::string codecs;
    std::uint64_t bandwidth = 1000000;
    std::int64_t width = 0;
    std::int64_t height = 0;
    double fps = 0;
    std::int64_t asr = 44100;
    bool operator==(Rendition const&) const = default;
};

struct DashSource {
    std::vector<Rendition> videos; // ascending height, never empty
    Rendition audio;
    double duration = 0; // seconds, as the resolution computed it
};

struct Layout {
    std::uint64_t init_end = 0;    // last byte of the initialisation range (end of moov - 1)
    std::uint64_t index_start = 0; // first byte of the sidx box
    std::uint64_t index_end = 0;   // last byte of the sidx box
    double duration = 0;           // seconds covered by the sidx references
    bool operator==(Layout const&) const = default;
};

// Chooses the renditions from yt-dlp's format objects (a JSON array) and stores them for the page, replacing an
// earlier source. False (nothing stored) without an audio rendition or any video rendition.
bool remember(std::string const& page_url, nlohmann::json const& formats, double duration);

// A copy of the page's source.
[[nodiscard]] std::optional<DashSource> source(std::string const& page_url);

// A rendition of one format object; nullopt when it has no non-empty "url".
[[nodiscard]] std::optional<Rendition> rendition(nlohmann::json const& format);

// The layout from the first bytes of a file: top-level boxes up to a sidx that follows moov, all within the
// bytes; nullopt otherwise (mdat or moof first, bad sizes, sizes that would overflow).
[[nodiscard]] std::optional<Layout> layout(std::string_view bytes);

// Seconds covered by one sidx box (from its size field to its end); nullopt when malformed or timescale 0.
[[nodiscard]] std::optional<double> sidx_duration(std::string_view box);

// Escapes &, <, > and " for attributes and element text.
[[nodiscard]] std::string xml_escape(std::string_view text);

// "preview-stream?url=" + the address with every byte but ASCII letters, digits and "-._~" percent-encoded.
[[nodiscard]] std::string preview_base_address(std::string_view stream_url);

// The manifest text (one line): the video representations in the given order, the audio one, the presentation
// duration, each BaseURL from `base_address` of the rendition's address.
[[nodiscard]] std::string manifest(std::vector<std::pair<Rendition, Layout>> const& videos,
                                   std::pair<Rendition, Layout> const& audio, double duration,
                                   std::function<std::string(std::string const&)> const& base_address);

} // namespace morvane::dash
