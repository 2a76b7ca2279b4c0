// ffprobe questions about a local media file. Each runs ffprobe once, waits for it in place (own process group,
// not recorded for cancellation), and answers nothing when ffprobe cannot be started or its output does not parse.
// A missing ffprobe raises the FatalError of the tool lookup. Every file is read as media only
// (toolchain/media_input.h): a playlist or list under a media file's name answers nothing.
//
// Tool seam: each takes a paths::ToolResolver, paths::bundled_tools() by default.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "toolchain/paths.h"

namespace morvane::commands::media {

[[nodiscard]] std::optional<double> probe_duration_secs(std::filesystem::path const& path,
                                                        paths::ToolResolver const& tools = paths::bundled_tools());

// (width, height) of the first video stream; nothing unless ffprobe exits with status 0.
[[nodiscard]] std::optional<std::pair<std::int64_t, std::int64_t>>
probe_video_dims(std::filesystem::path const& path, paths::ToolResolver const& tools = paths::bundled_tools());

[[nodiscard]] std::optional<double> probe_fps(std::filesystem::path const& path,
                                              paths::ToolResolver const& tools = paths::bundled_tools());

// Both of the above from one ffprobe run: fps as probe_fps reads it, dims as probe_video_dims does.
struct VideoShape {
    std::optional<double> fps;
    std::optional<std::pair<std::int64_t, std::int64_t>> dims;
};
[[nodiscard]] VideoShape probe_video_shape(std::filesystem::path const& path,
                                           paths::ToolResolver const& tools = paths::bundled_tools());

// The time line of a file's first stream of a kind ("v" or "a"): where it starts, relative to the file's own start
// time, and how long it lasts (the file's duration from there when the stream states none). fps is the video's
// average frame rate, 0 when unknown or for audio. Nothing when there is no such stream or no length to read.
struct StreamSpan {
    double start = 0;
    double duration = 0;
    double fps = 0;
};
[[nodiscard]] std::optional<StreamSpan> probe_stream_span(std::filesystem::path const& path, char kind,
                                                          paths::ToolResolver const& tools = paths::bundled_tools());

// The number of packets (frames) of the first video stream, read from the whole file without decoding; nothing
// when there is no video stream or ffprobe fails.
[[nodiscard]] std::optional<std::int64_t> probe_frame_count(std::filesystem::path const& path,
                                                            paths::ToolResolver const& tools = paths::bundled_tools());

// The number of frames the first video stream shows, decoded: a stream copy's frames before its start, which an
// edit list hides, are not counted. Nothing when there is no video stream or ffprobe fails.
[[nodiscard]] std::optional<std::int64_t>
probe_shown_frame_count(std::filesystem::path const& path, paths::ToolResolver const& tools = paths::bundled_tools());

// The presentation times of the frames the first video stream shows, decoded, in the order shown, relative to the
// file's start time. Nothing when there is no video stream or ffprobe fails.
[[nodiscard]] std::optional<std::vector<double>>
probe_shown_frame_times(std::filesystem::path const& path, paths::ToolResolver const& tools = paths::bundled_tools());

// The container's format_name as ffprobe names it ("mov,mp4,m4a,3gp,3g2,mj2", "mpegts"), trimmed; nothing when
// ffprobe fails or names none.
[[nodiscard]] std::optional<std::string> probe_format_name(std::filesystem::path const& path,
                                                           paths::ToolResolver const& tools = paths::bundled_tools());

// codec_name of the streams the selector picks ("v:0", "a:0", ...), trimmed; nothing when empty.
[[nodiscard]] std::optional<std::string> probe_codec_name(std::filesystem::path const& path, std::string_view selector,
                                                          paths::ToolResolver const& tools = paths::bundled_tools());

// The audio stream to keep: the first whose codec is known ("", "apac", "unknown", "apple_apac" are passed over);
// 0 when all are; nothing when the file has no audio stream or ffprobe cannot be started.
[[nodiscard]] std::optional<std::size_t>
preferred_audio_index(std::filesystem::path const& path, paths::ToolResolver const& tools = paths::bundled_tools());
[[nodiscard]] std::optional<std::size_t> preferred_audio_index_of(std::vector<std::string> const& codec_names);

// "0:a:<index>?" (index 0 when there is none): the trailing "?" lets ffmpeg accept a missing stream.
[[nodiscard]] std::string preferred_audio_map(std::filesystem::path const& path,
                                              paths::ToolResolver const& tools = paths::bundled_tools());

// Width and height from "WxH" (csv=s=x:p=0 output).
[[nodiscard]] std::optional<std::pair<std::int64_t, std::int64_t>> parse_video_dims(std::string_view output);

} // namespace morvane::commands::media
