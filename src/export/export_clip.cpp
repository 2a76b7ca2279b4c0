#include "export/export_clip.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <system_error>

#include "export/clip_files.h"
#include "export/clip_roads.h"
#include "export/cut_plan.h"
#include "export/download_command.h"
#include "export/encode_progress.h"
#include "export/exact_cut.h"
#include "export/export_events.h"
#include "export/output_template.h"
#include "export/section_cut.h"
#include "toolchain/failure_details.h"
#include "toolchain/log.h"
#include "toolchain/media_files.h"
#include "toolchain/media_input.h"
#include "toolchain/media_parse.h"
#include "toolchain/probes.h"
#include "toolchain/text.h"
#include "toolchain/tool_runs.h"
#include "toolchain/ytdlp.h"

namespace morvane::commands::download {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::size_t kStderrCopyLimit = 200'000;

std::string bool_text(bool b) {
    return b ? "true" : "false";
}

} // namespace

namespace road {

namespace {

// The frame-exact attempts: the clip's result when the clip ended here, nothing to go on to a download.
std::optional<ClipResult> try_exact_cut(Clip const& c) {
    auto const& in = c.in;
    auto const i = std::to_string(in.index);
    if (export_control::is_cancelled(c.ref)) {
        return std::nullopt;
    }
    auto const ext = video_ext(c);
    auto const output = exact_temp(c.temp, in.stamp, in.index, ext);
    ExactCut const cut{.app = in.app,
                       .clip = c.ref,
                       .page = in.url,
                       .selector = in.tiktok_selector.empty() ? in.main_selector : in.tiktok_selector,
                       .codec = in.codec,
                       .start = c.values.start,
                       .end = c.values.end,
                       .output = output,
                       .clip_count = in.count};
    std::string error;
    for (unsigned attempt = 1;; ++attempt) {
        auto const failed = url_exact_cut(cut, c.setup);
        if (!failed) {
            return deliver(c, output, ext, [&](fs::path const& path) {
                log_to_file("[EXACT] done i=" + i + " -> " + path_text(path));
            });
        }
        error = *failed;
        bool const refused = error.find("403") != std::string::npos || error.find("Forbidden") != std::string::npos;
        if (!refused || attempt >= 3) {
            break;
        }
        unsigned const wait = c.setup.timing.retry_wait_secs[attempt - 1];
        if (!ytdlp::wait_unless_cancelled(c.ref, wait, c.setup.timing)) {
            break;
        }
        log_to_file("[EXACT] refused i=" + i + ", retried after " + std::to_string(wait) + "s");
        remove_quietly(output);
    }
    if (export_control::is_cancelled(c.ref)) {
        log_to_file("[EXACT] cancelled i=" + i + ": " + error);
        return failure_exit(c, "clip_failed");
    }
    log_to_file("[EXACT] failed i=" + i + ", falling back to section download: " + error);
    return std::nullopt;
}

// What a download step hands on: the clip's result when the clip ended there, else the file to encode (none when
// the section was unusable).
struct Downloaded {
    std::optional<ClipResult> ended;
    std::optional<fs::path> input;
    double origin = 0; // the source time at the input's time 0 (0: the whole source)
};

// A section taken from this long before In: the frame shown at In may start before In, and a section's copy
// begins at a key frame.
constexpr double kSectionLead = 1.0;
// Read past Out: a copy ends in decoding order, which with B-frames leaves out frames shown before Out.
constexpr double kSectionTail = 0.5;

Downloaded download_section(Clip const& c, fs::path const& base) {
    auto section = take_section(c, c.in.main_selector, c.values.start - kSectionLead, c.values.end + kSectionTail,
                                fs::path{base.native() + ".mp4"}, "yt_dlp_failed", 0.5);
    if (section.ended) {
        return {.ended = std::move(section.ended)};
    }
    if (section.tool_failed) {
        std::cout << "[FAST] section failed" << std::endl;
        return {.ended = failure_exit(c, "yt_dlp_failed", section.failure)};
    }
    if (!section.file) {
        log_to_file("[FAST] section unusable i=" + std::to_string(c.in.index) + ", will retry as full dl");
        return {};
    }
    log_to_file("[EXPORT] fast section done i=" + std::to_string(c.in.index) + " -> encoding");
    return {.input = section.file, .origin = section.origin};
}

Downloaded download_whole(Clip const& c, fs::path const& base) {
    auto const& in = c.in;
    auto const i = std::to_string(in.index);
    log_to_file("[FAST] running full-download fallback i=" + i + " start=" + text::fixed(c.values.start, 3));
    RisingPercent sent{-1};
    auto const run = ytdlp::run_ytdlp_with_progress(
        page_download(c, {"--concurrent-fragments", "4", "-f", in.main_selector, "--ffmpeg-location", c.ffmpeg_text},
                      template_with_ext(base)),
        c.ref, false, 0.0, clip_download_progress(in.app, c.ref, in.count, 0.5F, sent), c.setup.timing);
    log_to_file("[FAST] full-dl success=" + bool_text(run.success) + " stderr=" + text::take_chars(run.output, 800));
    if (!run.success) {
        return {.ended = failure_exit(c, "yt_dlp_full_dl_failed", run.details)};
    }
    auto input = media::pick_existing_with_ext(base, {"mp4", "webm", "mkv"});
    if (!input) {
        log_to_file("[FAST] no output after download i=" + i);
        return {.ended = failure_exit(c, "yt_dlp_output_missing")};
    }
    return {.input = std::move(input)};
}

// Where the encode's input stands in the source, and the frames it is cut to.
struct Placement {
    CutPlan plan;
    double fps = 30.0;
    double origin = 0;                   // the source time at the input's time 0
    std::optional<double> source_length; // a whole source's length (nothing for a section)
};

// The one cut plan read from the downloaded input: a whole source keeps the source's times, a section stands at
// its measured origin.
Placement place_input(Clip const& c, Downloaded const& got, std::optional<double> fps, bool whole_source) {
    auto const& input = *got.input;
    Placement at;
    if (fps && std::isfinite(*fps)) {
        at.fps = *fps;
    }
    at.origin = got.origin;
    auto const measured = frame_start_at({path_text(input)}, c.values.start - at.origin, c.ref, c.setup);
    auto const first = measured.first ? std::optional<double>{*measured.first + at.origin} : std::nullopt;
    if (whole_source) {
        // The page's own length, not the download's: a download that lost its end must not shorten the plan to
        // what it held. The file's length stands in only when the page states none.
        at.source_length = page_source_length(c.in.url, c.in.main_selector, c.ref, c.setup);
        if (!at.source_length) {
            at.source_length =
                measured.source_length ? measured.source_length : media::probe_duration_secs(input, c.setup.tools);
        }
    }
    at.plan = plan_cut(c.values.start, c.values.end, at.fps, first, at.source_length);
    return at;
}

// Encodes the clip from its downloaded input (deleted afterwards): the clip's result, or nothing when the
// encoded file came out short of the clip (removed), so the caller can take the next road.
std::optional<ClipResult> encode(Clip const& c, Downloaded const& got, bool whole_source) {
    auto const& in = c.in;
    auto const& input = *got.input;
    auto const shape = media::probe_video_shape(input, c.setup.tools);
    auto const at = place_input(c, got, shape.fps, whole_source);
    auto const& plan = at.plan;
    double const seek = std::max(plan.first - at.origin, 0.0);
    log_to_file("[FAST] encode i=" + std::to_string(in.index) + " mark=" + text::fixed(c.values.start, 3) +
                " first_frame=" + text::fixed(plan.first, 6) + " frames=" + std::to_string(plan.frames) +
                " fps=" + text::shortest(at.fps) + " input_seek=" + text::fixed(seek, 6));
    // The input is removed before the output is checked: a whole source's length is taken while it exists.
    SourceLeft const source_left =
        whole_source ? SourceLeft{[left = at.source_length ? std::optional<double>{*at.source_length - plan.first}
                                                           : std::nullopt] { return left; }}
                     : page_source_left(c, in.main_selector);
    emit_clip_progress(*in.app, c.ref, in.count, "encoding", 50);
    auto const ext = video_ext(c);
    auto const encoded = export_temp(c.temp, in.stamp, in.index, ext);
    std::int64_t const height = shape.dims ? shape.dims->second : 720;
    auto cmd = proc::command(c.setup.tools("ffmpeg"));
    cmd.add_args(input_seek(seek, 0.001));
    cmd.add_args(media::media_input(input));
    cmd.add_args(output_skip(seek, 0.001));
    cmd.add_args(frame_limits(plan));
    cmd.add_args({"-progress", "pipe:2", "-nostats"});
    cmd.add_args(in.codec.encoder_args(height, c.setup.tools));
    cmd.add_args({"-y", path_text(encoded)});

    std::string copy;
    ToolErrorLine errors;
    RisingPercent sent{50};
    proc::ExitStatus status;
    try {
        status = run_tracked_lines(std::move(cmd), c.ref, [&](std::string_view line) {
            if (copy.size() < kStderrCopyLimit) {
                (copy += line) += '\n';
            }
            errors.add(line);
            if (auto const f = encoded_fraction(line, plan.length)) {
                auto const pct = static_cast<std::int64_t>(std::round(50.0 + 49.0 * *f));
                if (sent.rise(pct)) {
                    emit_clip_progress(*in.app, c.ref, in.count, "encoding", pct);
                }
            }
        });
    } catch (std::system_error const& e) {
        log_to_file("Failed to spawn ffmpeg: " + std::string{e.what()});
        remove_quietly(input);
        remove_quietly(encoded);
        return failure_exit(c, "ffmpeg_spawn_failed", start_failure_details("ffmpeg", e));
    }
    log_to_file("ffmpeg status: " + status.describe());
    if (!copy.empty()) {
        log_to_file("ffmpeg stderr (capped): " + text::lossy_utf8(copy));
    }
    remove_quietly(input);
    if (!status.success()) {
        remove_quietly(encoded);
        return failure_exit(c, "clip_failed", run_failure_details("ffmpeg", status, errors));
    }
    if (auto refused =
            refuse_off_plan(c, encoded, plan.asked, at.fps, source_left, whole_source ? "whole source" : "section")) {
        if (whole_source || export_control::is_cancelled(c.ref)) {
            return failure_exit(c, "clip_failed", refused);
        }
        return std::nullopt;
    }
    return deliver(c, encoded, ext);
}

// Frame-exact cut first, then a section download, then the whole source.
ClipResult reencode_road(Clip const& c) {
    if (auto ended = try_exact_cut(c)) {
        return std::move(*ended);
    }
    auto const base = section_base(c.temp, c.in.stamp, c.in.index);
    auto section = download_section(c, base);
    if (section.ended) {
        return std::move(*section.ended);
    }
    if (section.input) {
        if (auto ended = encode(c, section, false)) {
            return std::move(*ended);
        }
        log_to_file("[FAST] section short i=" + std::to_string(c.in.index) + ", will retry as full dl");
    }
    auto whole = download_whole(c, base);
    if (whole.ended) {
        return std::move(*whole.ended);
    }
    return encode(c, whole, true).value();
}

} // namespace

} // namespace road

ClipResult export_clip(ClipInputs const& in, ExportSetup const& setup) {
    ClipRef const ref{in.export_id, in.index};
    auto const values = read_clip(in.clip);
    if (export_control::is_cancelled(ref)) {
        emit_clip_cancelled(*in.app, ref);
        return clip_failed(in.index, values.name, "cancelled");
    }
    log_to_file("[EXPORT] fast clip_start i=" + std::to_string(in.index));
    emit_clip_progress(*in.app, ref, in.count, "clip", 0);
    if (!(values.end > values.start)) {
        // Said out loud: a clip that silently never ends leaves the interface with nothing to tell the user.
        emit_clip_failed(*in.app, ref, "invalid_range", in.export_dir_text);
        return clip_failed(in.index, values.name, "invalid_range");
    }
    auto const ffmpeg = setup.tools("ffmpeg");
    road::Clip const c{.in = in,
                       .setup = setup,
                       .ref = ref,
                       .values = values,
                       .length = std::max(values.end - values.start, 0.001),
                       .stem = sanitize_clip_name(values.name),
                       .temp = setup.temp_folder(),
                       .ffmpeg = ffmpeg,
                       .ffmpeg_text = path_text(ffmpeg)};
    if (in.audio) {
        return road::audio_road(c);
    }
    if (in.reencode) {
        return road::reencode_road(c);
    }
    return road::copy_road(c);
}

} // namespace morvane::commands::download
