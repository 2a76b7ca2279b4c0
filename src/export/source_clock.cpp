/*
 * Answers questions about a source's clock through ffprobe and checks finished cuts against their
 * plan. ffprobe_query is the shared runner. source_times reads the format's start and duration,
 * and for DASH the video's start. frame_start_at first calls source_times, then lists the packet
 * times in a short window around t and returns times relative to the source's start.
 * frames_off_plan probes an output file's shown frame times and compares their count and spacing
 * with the planned frame count and rate.
 */
#include "export/source_clock.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include <nlohmann/json.hpp>

#include "export/cut_plan.h"
#include "preview/tool_proxy.h"
#include "toolchain/log.h"
#include "toolchain/media_parse.h"
#include "toolchain/probes.h"
#include "toolchain/strings_util.h"
#include "toolchain/text.h"
#include "toolchain/tool_runs.h"

namespace morvane::commands::download {

std::optional<proc::Output> ffprobe_query(std::vector<std::string> const& options,
                                          std::vector<std::string> const& query, std::string const& source,
                                          ClipRef const& clip, ExportSetup const& setup) {
    // Argument order: "-v error", the caller's options, the network time-out, the query, and the
    // source last.
    auto cmd = proc::command(setup.tools("ffprobe"));
    cmd.add_args({"-v", "error"});
    cmd.add_args(options);
    cmd.add_args(network_input_args(source, setup.network_timeout.count()));
    cmd.add_args(query);
    cmd.arg(source);
    try {
        http::through_tool_proxy(cmd);
        return run_tracked(std::move(cmd), clip);
    } catch (std::system_error const&) {
        return std::nullopt;
    }
}

std::optional<SourceTimes> source_times(std::vector<std::string> const& options, std::string const& source,
                                        ClipRef const& clip, ExportSetup const& setup) {
    auto const out = ffprobe_query(
        options,
        {"-show_entries", "format=start_time,duration,format_name:stream=codec_type,start_time", "-of", "json"}, source,
        clip, setup);
    // A probe cut short by the network would state a start time of 0, shifting every frame time read against it.
    if (!out || !out->status.success()) {
        return std::nullopt;
    }
    // The parse throws nothing: a bad answer becomes a discarded value, so format becomes empty,
    // start 0 and length absent.
    auto const answer = nlohmann::json::parse(text::lossy_utf8(out->out), nullptr, false);
    auto const format = answer.is_object() && answer.contains("format") && answer["format"].is_object()
                            ? answer["format"]
                            : nlohmann::json::object();
    SourceTimes found;
    found.start = media::ffprobe_json_number(format, "start_time").value_or(0.0);
    found.length = media::ffprobe_json_number(format, "duration");
    auto const name = format.find("format_name");
    // Only a DASH format moves the clock to its video's start. Every other source keeps the
    // format's start.
    if (name == format.end() || *name != "dash" || !answer.contains("streams") || !answer["streams"].is_array()) {
        return found;
    }
    for (auto const& stream : answer["streams"]) {
        if (!stream.is_object() || stream.value("codec_type", nlohmann::json{}) != "video") {
            continue;
        }
        if (auto const video_start = media::ffprobe_json_number(stream, "start_time")) {
            // Format start 0.0 and video start 1.2 give seek_offset 1.2 and start 1.2. The first
            // video stream stating a start_time decides.
            found.seek_offset = *video_start - found.start;
            found.start = *video_start;
            break;
        }
    }
    return found;
}

FrameStart frame_start_at(std::vector<std::string> const& input, double t, ClipRef const& clip,
                          ExportSetup const& setup) {
    if (input.empty()) {
        return {};
    }
    // The source is the last element and everything before it is an input option.
    std::vector<std::string> const options(input.begin(), input.end() - 1);
    auto const& source = input.back();
    auto const times = source_times(options, source, clip, setup);
    if (!times) {
        return {};
    }
    double const st = times->start;
    FrameStart found;
    found.source_length = times->length;
    found.seek_offset = times->seek_offset;
    // t is clamped to [0, kLongestSource] and moved onto ffprobe's absolute clock. With st 10 and
    // t 5, a is 15 and the window is "13.500%15.500". Its lower end never goes below st.
    double const a = std::clamp(t, 0.0, kLongestSource) + st;
    // The packets, not the decoded frames: a seek in a source without an index (MPEG-TS) lands near the window's
    // start, but decoding begins at the next key frame, which may lie past t.
    auto const window = text::fixed(std::max(a - 1.5, st), 3) + "%" + text::fixed(a + 0.5, 3);
    auto const listed = ffprobe_query(
        options,
        {"-select_streams", "v:0", "-read_intervals", window, "-show_entries", "packet=pts_time", "-of", "csv=p=0"},
        source, clip, setup);
    // When ffprobe could not start, the length and offset are still returned, without a first
    // frame.
    if (!listed) {
        return found;
    }
    std::optional<double> at_or_before;
    std::optional<double> last;
    for (auto line : strings::split_lines(listed->out)) {
        line = strings::trim(line);
        // Trailing commas are stripped so that parse_f64 sees the bare number.
        while (line.ends_with(',')) {
            line.remove_suffix(1);
        }
        auto const v = strings::parse_f64(line);
        if (!v || !std::isfinite(*v)) {
            continue;
        }
        double const r = *v - st;
        // Maxima are taken rather than the final line, because the packets' order need not follow
        // their presentation times.
        last = last ? std::max(*last, r) : r;
        if (r <= t + kSameInstant && (!at_or_before || r > *at_or_before)) {
            at_or_before = r;
        }
    }
    // A listing that a dropped or stalled connection cut short ends before In, and its last frame is not the frame
    // shown at In: only a listing that ran past In names that frame.
    if (!listed->status.success() || !last || !(*last > t + kSameInstant)) {
        log_to_file("[EXACT] frame listing unusable at " + text::fixed(t, 3) +
                    (listed->status.success() ? "" : " (ffprobe " + listed->status.describe() + ")") + ": it ends at " +
                    (last ? text::fixed(*last, 3) : std::string{"no frame"}) +
                    ", the first frame is taken from the grid");
        return found;
    }
    found.first = at_or_before;
    return found;
}

std::optional<std::string> frames_off_plan(std::filesystem::path const& file, std::int64_t frames, double fps,
                                           paths::ToolResolver const& tools) {
    auto const times = media::probe_shown_frame_times(file, tools);
    // A probe that fails and one that finds no frames are reported alike.
    if (!times || times->empty()) {
        return "output without a measurable stream";
    }
    auto const shown = static_cast<std::int64_t>(times->size());
    // The count is checked before any timing, so a wrong count is always reported as long or
    // short.
    if (shown != frames) {
        return std::string{shown > frames ? "long" : "short"} + " output: " + std::to_string(shown) + " frames of " +
               std::to_string(frames);
    }
    // Without a positive frame rate, also when it is NaN, a matching count is enough.
    if (!(fps > 0)) {
        return std::nullopt;
    }
    double const frame = 1.0 / fps;
    // At 25 fps a frame lasts 0.04 s, so the first frame may lie at most 0.02 s from 0. A first
    // frame at 0.080 fails.
    if (std::abs(times->front()) > frame / 2) {
        return "first frame at " + text::fixed(times->front(), 3) + " s";
    }
    for (std::size_t i = 1; i < times->size(); ++i) {
        double const step = (*times)[i] - (*times)[i - 1];
        // At 25 fps each step must lie within 0.02..0.06 s. i + 1 turns the index into a 1-based
        // frame number.
        if (step < frame / 2 || step > frame * 1.5) {
            return "frame " + std::to_string(i + 1) + " of " + std::to_string(shown) +
                   " follows the one before after " + text::fixed(step, 3) + " s";
        }
    }
    return std::nullopt;
}

} // namespace morvane::commands::download
