// The frame-exact cut of an online source: yt-dlp only prints the addresses of the chosen format's streams,
// ffmpeg reads them over the network from the video frame at or before In and writes exactly the frames up to
// Out, re-encoded. On a TikTok page In and Out are first aligned with the frame grid of the preview the user
// marked them on.
//
// Every tool of the cut (the yt-dlp query, each ffprobe, ffmpeg) is recorded under the clip, so a cancel ends it,
// and every network input carries the setup's read/write time-out, so a stalled stream host cannot hang the cut.
// A segmented DASH format's "url" is its manifest: the format's number among the manifest's streams picks its
// rendition.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "export/export_setup.h"
#include "export/source_clock.h"
#include "platform/app_handle.h"
#include "toolchain/encoders.h"
#include "toolchain/export_control.h"

namespace morvane::http {
class RelayedStream;
} // namespace morvane::http

namespace morvane::commands::download {

struct ExactStream {
    std::optional<double> fps;
    std::string url;
    std::vector<std::string> input_args; // ffmpeg input options for the stream's headers and cookies
    // A stream that carries a credential (a cookie or an Authorization header) is read through the tool proxy's
    // relay, which adds its headers: url is then the relay's address and input_args is empty, so no credential
    // stands on a command line, where every account can read it.
    std::shared_ptr<http::RelayedStream const> relay;
    // The stream's number among its input's streams (yt-dlp's "manifest_stream_number" of a DASH rendition),
    // when the input is a manifest of several.
    std::optional<int> stream_number;
};

// The input of a stream: its headers and cookies as options (ffmpeg_http_args), or through a relay when they hold a
// credential.
[[nodiscard]] ExactStream stream_input(std::string url, std::map<std::string, nlohmann::json> const& headers,
                                       std::string_view cookies);

// One stream per usable element of "requested_formats" (in order); without that array at most one, from the
// information itself. A format is usable when its "url" is a text starting with "http", and when its "protocol"
// is segmented DASH ("http_dash_segments" itself) it states its "manifest_stream_number".
[[nodiscard]] std::vector<ExactStream> exact_cut_streams(nlohmann::json const& info);

// "-user_agent" <User-Agent>, "-headers" "<name>: <value>\r\n"... (other text-valued headers, ascending),
// "-cookies" "<name>=<value>; path=<path>; domain=<domain>;\n"... (domain part only when known).
[[nodiscard]] std::vector<std::string> ffmpeg_http_args(std::map<std::string, nlohmann::json> const& headers,
                                                        std::string_view cookies);

// A plain substring test for the TikTok service's domain.
[[nodiscard]] bool is_tiktok_page(std::string_view page);

struct Alignment {
    std::string label;
    double in = 0;
    double out = 0;
};

// The alignment rule alone: P is the preview's frame rate when known, S the source's.
[[nodiscard]] Alignment align_to_preview(bool tiktok, std::optional<double> preview_fps, double source_fps, double in,
                                         double out);

// Looks for the page's preview ("lqfull", then "lq" preview file, then the recorded preview stream), probes its
// frame rate and applies align_to_preview. Probes are recorded under clip.
[[nodiscard]] Alignment preview_alignment(std::string_view page, double in, double out, double source_fps,
                                          ClipRef const& clip, ExportSetup const& setup);

// ffprobe's average frame rate of the first video stream of source, with the input options given.
[[nodiscard]] std::optional<double> probe_frame_rate(std::vector<std::string> const& input_options,
                                                     std::string const& source, ClipRef const& clip,
                                                     ExportSetup const& setup);

// The length of the page's source in seconds: yt-dlp's "duration" of the selected format, else ffprobe's of its
// first stream. Tools are recorded under clip; nothing when neither is known.
[[nodiscard]] std::optional<double> page_source_length(std::string const& page, std::string const& selector,
                                                       ClipRef const& clip, ExportSetup const& setup);

// What yt-dlp printed about the page's selected format (nothing downloaded): the streams a cut reads.
struct PageSource {
    std::vector<ExactStream> streams; // the video stream first, then the sound stream when separate
    std::int64_t height = 1080;
    bool audio = false;
    bool video = true;
};

// The page's selected format (with "--video-multistreams" on a TikTok page), or why not: one or two streams.
[[nodiscard]] std::variant<PageSource, std::string> page_source(std::string const& page, std::string const& selector,
                                                                ClipRef const& clip, ExportSetup const& setup);

// The options of one stream's input in an ffmpeg run: its headers, the network time-out, the seek given, "-i" and
// its address.
[[nodiscard]] std::vector<std::string>
stream_input_args(ExactStream const& stream, std::vector<std::string> const& seek, ExportSetup const& setup);

// The stream's "-map" label in input number `input`: "<input>:<number>" for a manifest's rendition, else
// "<input>:<kind>:0".
[[nodiscard]] std::string stream_map(ExactStream const& stream, std::size_t input, char kind);

// The start of an input's clock (source_clock.h's SourceTimes; options, then the source as last element); nothing
// when the probe failed.
[[nodiscard]] std::optional<double> input_start_time(std::vector<std::string> const& input, ClipRef const& clip,
                                                     ExportSetup const& setup);

struct ExactCut {
    AppHandlePtr app;
    ClipRef clip;
    std::string page;
    std::string selector;
    media::ExportVideoCodec codec = media::ExportVideoCodec::H264;
    double start = 0;
    double end = 0;
    std::filesystem::path output;
    std::uint64_t clip_count = 0;
};

// Runs the cut into cut.output: nullopt on success, else the error text (the caller retries texts holding "403"
// or "Forbidden"). After ffmpeg ran and its result was refused (a failed run, or a file short of the frames asked
// for) the output is deleted.
[[nodiscard]] std::optional<std::string> url_exact_cut(ExactCut const& cut, ExportSetup const& setup);

} // namespace morvane::commands::download
