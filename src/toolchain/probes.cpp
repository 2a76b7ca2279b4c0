/*
 * Asks ffprobe about a media file and turns its answers into values about its container, its first
 * video stream and its audio streams. Every run goes through one helper that adds "-v error" and
 * media_input_args() in front of the path, so the file is read under the same media-only limits
 * used elsewhere. When ffprobe cannot start, when its output cannot be read, or when a value does
 * not parse, the answer is nullopt or an empty VideoShape. The choices that need no ffprobe run
 * (dimension text, preferred audio index) sit in pure functions that the probes call.
 */
#include "toolchain/probes.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include <nlohmann/json.hpp>

#include "toolchain/media_input.h"
#include "toolchain/media_parse.h"
#include "toolchain/process.h"
#include "toolchain/strings_util.h"
#include "toolchain/text.h"

namespace morvane::commands::media {

namespace {

// ffprobe "-v error <args> <media-only input options> <path>"; nothing when it cannot be started.
std::optional<proc::Output> ffprobe(paths::ToolResolver const& tools, std::vector<std::string> args,
                                    std::filesystem::path const& path) {
    // The path goes last, after the media-only options, because ffprobe applies input options to
    // the input that follows them.
    auto cmd = proc::command(tools("ffprobe"));
    cmd.add_args({"-v", "error"});
    cmd.add_args(args);
    cmd.add_args(media_input_args());
    cmd.arg(text::lossy_utf8(path.native()));
    try {
        return proc::run(std::move(cmd));
    } catch (std::system_error const&) {
        return std::nullopt;
    }
}

std::optional<std::string> ffprobe_text(paths::ToolResolver const& tools, std::vector<std::string> args,
                                        std::filesystem::path const& path) {
    // The exit status is ignored: callers get whatever was printed, even by a failed run.
    auto output = ffprobe(tools, std::move(args), path);
    if (!output) {
        return std::nullopt;
    }
    return text::lossy_utf8(output->out);
}

} // namespace

std::optional<double> probe_duration_secs(std::filesystem::path const& path, paths::ToolResolver const& tools) {
    auto const out =
        ffprobe_text(tools, {"-show_entries", "format=duration", "-of", "default=noprint_wrappers=1:nokey=1"}, path);
    if (!out) {
        return std::nullopt;
    }
    // Only the bare duration value is printed, so a trimmed output that does not parse gives
    // nullopt.
    return strings::parse_f64(strings::trim(*out));
}

std::optional<std::pair<std::int64_t, std::int64_t>> parse_video_dims(std::string_view output) {
    output = strings::trim(output);
    // With csv=s=x the output is "1920x1080". The height is cut at any second 'x', so "1920x1080x"
    // still gives (1920, 1080).
    auto const x = output.find('x');
    if (x == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view after = output.substr(x + 1);
    after = after.substr(0, after.find('x'));
    auto const w = strings::parse_i64(strings::trim(output.substr(0, x)));
    auto const h = strings::parse_i64(strings::trim(after));
    if (!w || !h) {
        return std::nullopt;
    }
    return std::pair{*w, *h};
}

std::optional<std::pair<std::int64_t, std::int64_t>> probe_video_dims(std::filesystem::path const& path,
                                                                      paths::ToolResolver const& tools) {
    auto const output =
        ffprobe(tools, {"-select_streams", "v:0", "-show_entries", "stream=width,height", "-of", "csv=s=x:p=0"}, path);
    // A failed run is refused even when it printed something.
    if (!output || !output->status.success()) {
        return std::nullopt;
    }
    return parse_video_dims(text::lossy_utf8(output->out));
}

std::optional<double> probe_fps(std::filesystem::path const& path, paths::ToolResolver const& tools) {
    auto const out = ffprobe_text(
        tools, {"-select_streams", "v:0", "-show_entries", "stream=avg_frame_rate", "-of", "csv=p=0"}, path);
    if (!out) {
        return std::nullopt;
    }
    return download::parse_frame_rate(*out);
}

VideoShape probe_video_shape(std::filesystem::path const& path, paths::ToolResolver const& tools) {
    auto const output = ffprobe(tools,
                                {"-select_streams", "v:0", "-show_entries", "stream=width,height,avg_frame_rate", "-of",
                                 "default=noprint_wrappers=1"},
                                path);
    VideoShape shape;
    if (!output) {
        return shape;
    }
    std::optional<std::int64_t> width;
    std::optional<std::int64_t> height;
    auto const out = text::lossy_utf8(output->out);
    // Keys are matched exactly, and the last line for a key wins. A line without '=' is taken
    // whole as its key, with an empty value.
    for (auto const line : strings::split_lines(out)) {
        auto const eq = line.find('=');
        auto const key = line.substr(0, eq);
        auto const value = eq == std::string_view::npos ? std::string_view{} : strings::trim(line.substr(eq + 1));
        if (key == "width") {
            width = strings::parse_i64(value);
        } else if (key == "height") {
            height = strings::parse_i64(value);
        } else if (key == "avg_frame_rate") {
            shape.fps = download::parse_frame_rate(value);
        }
    }
    // Dimensions are set only when the run succeeded and both numbers were read, while fps is kept
    // from the output in either case.
    if (output->status.success() && width && height) {
        shape.dims = std::pair{*width, *height};
    }
    return shape;
}

std::optional<StreamSpan> probe_stream_span(std::filesystem::path const& path, char kind,
                                            paths::ToolResolver const& tools) {
    auto const out =
        ffprobe_text(tools,
                     {"-select_streams", std::string(1, kind) + ":0", "-show_entries",
                      "format=start_time,duration:stream=start_time,duration,avg_frame_rate", "-of", "json"},
                     path);
    if (!out) {
        return std::nullopt;
    }
    // Parsed without exceptions: malformed JSON becomes a discarded value, which then fails the
    // is_object test below.
    auto const answer = nlohmann::json::parse(*out, nullptr, false);
    if (!answer.is_object() || !answer.contains("streams") || !answer["streams"].is_array() ||
        answer["streams"].empty() || !answer["streams"][0].is_object()) {
        return std::nullopt;
    }
    auto const& stream = answer["streams"][0];
    // Copies the format object, or takes an empty one, so a missing format gives a file start of 0
    // and no whole-file duration.
    auto const format = answer.value("format", nlohmann::json::object());
    double const file_start = ffprobe_json_number(format, "start_time").value_or(0.0);
    StreamSpan span;
    // The stream's start is made relative to the file's: a stream at 1.5 in a file starting at 1.0
    // gets 0.5. A stream with no start_time counts as starting with the file, so its start is 0.
    span.start = ffprobe_json_number(stream, "start_time").value_or(file_start) - file_start;
    if (auto const d = ffprobe_json_number(stream, "duration")) {
        span.duration = *d;
    } else if (auto const whole = ffprobe_json_number(format, "duration")) {
        // Without a stream duration, the file's duration minus the stream's offset is used, never
        // below 0: a 10 s file and an offset of 0.5 give 9.5.
        span.duration = std::max(*whole - span.start, 0.0);
    } else {
        return std::nullopt;
    }
    if (kind == 'v') {
        if (auto const rate = stream.find("avg_frame_rate"); rate != stream.end() && rate->is_string()) {
            // fps stays 0.0 when the rate is missing or cannot be read.
            span.fps = download::parse_frame_rate(rate->get_ref<std::string const&>()).value_or(0.0);
        }
    }
    return span;
}

namespace {

// The first video stream's count of one kind: "packets" read, or "frames" decoded.
std::optional<std::int64_t> video_count(std::filesystem::path const& path, paths::ToolResolver const& tools,
                                        std::string const& kind) {
    // One kind word builds both the counting flag and the field name, "-count_packets" with
    // "nb_read_packets" or "-count_frames" with "nb_read_frames", and one bare value comes back.
    auto const output = ffprobe(
        tools,
        {"-select_streams", "v:0", "-count_" + kind, "-show_entries", "stream=nb_read_" + kind, "-of", "csv=p=0"},
        path);
    if (!output || !output->status.success()) {
        return std::nullopt;
    }
    return strings::parse_i64(strings::trim(text::lossy_utf8(output->out)));
}

} // namespace

std::optional<std::int64_t> probe_frame_count(std::filesystem::path const& path, paths::ToolResolver const& tools) {
    return video_count(path, tools, "packets");
}

std::optional<std::int64_t> probe_shown_frame_count(std::filesystem::path const& path,
                                                    paths::ToolResolver const& tools) {
    return video_count(path, tools, "frames");
}

std::optional<std::vector<double>> probe_shown_frame_times(std::filesystem::path const& path,
                                                           paths::ToolResolver const& tools) {
    // The container's start_time is asked for together with each frame's pts_time, so that the
    // times can be made relative to the file's start.
    auto const output = ffprobe(tools,
                                {"-select_streams", "v:0", "-show_entries", "format=start_time:frame=pts_time", "-of",
                                 "default=noprint_wrappers=1"},
                                path);
    if (!output || !output->status.success()) {
        return std::nullopt;
    }
    double start = 0;
    std::vector<double> times;
    // Records that at least one pts_time line came, even one that did not parse. With none, for
    // example when there is no video stream, the answer is nullopt rather than an empty list.
    bool stream = false;
    auto const out = text::lossy_utf8(output->out);
    for (auto const line : strings::split_lines(out)) {
        auto const eq = line.find('=');
        if (eq == std::string_view::npos) {
            continue;
        }
        auto const value = strings::parse_f64(strings::trim(line.substr(eq + 1)));
        if (line.substr(0, eq) == "start_time") {
            start = value.value_or(0.0);
        } else if (line.substr(0, eq) == "pts_time") {
            stream = true;
            // A time that is not a finite number is dropped, so the list can be shorter than the
            // count of frames.
            if (value && std::isfinite(*value)) {
                times.push_back(*value);
            }
        }
    }
    if (!stream) {
        return std::nullopt;
    }
    // The start is taken off after the loop, so the result does not depend on where ffprobe prints
    // start_time: start 1.4 with frames at 1.4 and 1.44 gives 0 and 0.04.
    for (auto& t : times) {
        t -= start;
    }
    return times;
}

std::optional<std::string> probe_format_name(std::filesystem::path const& path, paths::ToolResolver const& tools) {
    auto const out = ffprobe_text(tools, {"-show_entries", "format=format_name", "-of", "csv=p=0"}, path);
    // An output of whitespace alone counts as no format.
    if (!out || strings::trim(*out).empty()) {
        return std::nullopt;
    }
    return std::string{strings::trim(*out)};
}

std::optional<std::string> probe_codec_name(std::filesystem::path const& path, std::string_view selector,
                                            paths::ToolResolver const& tools) {
    // The selector goes to -select_streams as given; when it matches several streams, the trimmed
    // text holds one name per line.
    auto const out = ffprobe_text(tools,
                                  {"-select_streams", std::string{selector}, "-show_entries", "stream=codec_name",
                                   "-of", "default=noprint_wrappers=1:nokey=1"},
                                  path);
    if (!out) {
        return std::nullopt;
    }
    auto const name = strings::trim(*out);
    if (name.empty()) {
        return std::nullopt;
    }
    return std::string{name};
}

std::optional<std::size_t> preferred_audio_index_of(std::vector<std::string> const& codec_names) {
    if (codec_names.empty()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < codec_names.size(); ++i) {
        auto const& name = codec_names[i];
        // Empty entries and the three listed names are passed over, and the first other index
        // wins: {"apac", "aac"} gives 1. When every entry is passed over, 0 is returned.
        if (!name.empty() && name != "apac" && name != "unknown" && name != "apple_apac") {
            return i;
        }
    }
    return 0;
}

std::optional<std::size_t> preferred_audio_index(std::filesystem::path const& path, paths::ToolResolver const& tools) {
    auto const out =
        ffprobe_text(tools, {"-select_streams", "a", "-show_entries", "stream=codec_name", "-of", "csv=p=0"}, path);
    if (!out) {
        return std::nullopt;
    }
    // One line per audio stream in ffprobe's order, so index i means the i-th audio stream, as
    // "0:a:i" counts them.
    return preferred_audio_index_of(split_codec_lines(*out));
}

std::string preferred_audio_map(std::filesystem::path const& path, paths::ToolResolver const& tools) {
    // Index 0 when nothing is known, for example "0:a:0?". The trailing "?" makes ffmpeg's -map
    // skip the mapping when no such audio stream exists, so a file without audio still maps.
    return "0:a:" + std::to_string(preferred_audio_index(path, tools).value_or(0)) + "?";
}

} // namespace morvane::commands::media
