// The audio-only and stream-copy roads of the per-clip export.
#include <algorithm>
#include <cmath>
#include <functional>
#include <iostream>
#include <system_error>

#include "export/clip_files.h"
#include "export/clip_roads.h"
#include "export/cut_plan.h"
#include "export/edit_lists.h"
#include "export/exact_cut.h"
#include "export/source_clock.h"
#include "export/export_events.h"
#include "toolchain/media_input.h"
#include "toolchain/tool_runs.h"
#include "toolchain/failure_details.h"
#include "toolchain/log.h"
#include "toolchain/media_files.h"
#include "toolchain/probes.h"
#include "toolchain/text.h"

namespace morvane::commands::download::road {

namespace fs = std::filesystem;

namespace {

// A section taken from this long before In: the frame shown at In may start before In, and a copy begins at a key
// frame.
constexpr double kLead = 1.0;
// Read past Out: a copy's packets come in decoding order, and with B-frames the last frames shown before Out arrive
// after a later one.
constexpr double kTail = 0.5;

// Why a stream-copy clip is no clip: a kind of stream the source has that the file lacks or cannot decode.
std::optional<std::string> lost_stream(Clip const& c, PageSource const& source, fs::path const& file) {
    if (source.video && media::probe_shown_frame_count(file, c.setup.tools).value_or(0) <= 0) {
        return std::string{"output without a video stream"};
    }
    if (source.audio && !media::probe_stream_span(file, 'a', c.setup.tools)) {
        return std::string{"output without a sound stream"};
    }
    return std::nullopt;
}

// Nothing when the copy, its edit lists set to the plan's length, shows exactly the planned frames in order, or
// all the source has where it ends before Out.
std::optional<std::string> off_plan_copy(Clip const& c, fs::path const& file, CutPlan const& plan, double fps) {
    if (!shorten_presentation(file, plan.length)) {
        return std::string{"the clip's length cannot be set in its edit lists"};
    }
    auto refused = frames_off_plan(file, plan.frames, fps, c.setup.tools);
    if (refused && refused->starts_with("short output: ")) {
        if (auto const left = page_source_left(c, c.in.main_selector)();
            left && c.values.start + *left < c.values.end &&
            media::probe_shown_frame_count(file, c.setup.tools).value_or(0) > 0) {
            return std::nullopt;
        }
    }
    return refused;
}

// Runs a step over a section's file (deleted afterwards): nothing, or the failure's details.
std::optional<std::string> run_local(Clip const& c, proc::Command cmd, fs::path const& section) {
    std::optional<std::string> failed;
    try {
        auto const out = run_tracked(std::move(cmd), c.ref);
        if (!out.status.success()) {
            failed = run_failure_details("ffmpeg", out.status, text::lossy_utf8(out.err));
        }
    } catch (std::system_error const& e) {
        failed = start_failure_details("ffmpeg", e);
    }
    remove_quietly(section);
    return failed;
}

} // namespace

ClipResult audio_road(Clip const& c) {
    auto const& in = c.in;
    auto const i = std::to_string(in.index);
    auto const& choice = *in.audio;
    std::string const selector = "ba[ext=m4a]/ba/b";
    auto section = take_section(c, selector, c.values.start - kLead, c.values.end + kTail,
                                audio_base(c.temp, in.stamp, in.index).native() + ".mka", "clip_failed", 0.9);
    if (section.ended) {
        return std::move(*section.ended);
    }
    if (!section.file || !section.source.audio) {
        remove_quietly(section.file.value_or(fs::path{}));
        return failure_exit(c, "clip_failed", section.failure.value_or("the page's format has no sound"));
    }
    emit_clip_progress(*in.app, c.ref, in.count, "finishing", 92);
    auto const encoded = export_temp(c.temp, in.stamp, in.index, choice.ext);
    auto cmd = proc::command(c.setup.tools("ffmpeg"));
    cmd.add_args({"-hide_banner", "-ss", text::fixed(std::max(c.values.start - section.origin, 0.0), 6)});
    cmd.add_args(media::media_input(*section.file));
    cmd.add_args({"-t", text::fixed(c.length, 6), "-map", "0:a:0", "-vn"});
    cmd.add_args(choice.args);
    cmd.add_args({"-y", path_text(encoded)});
    if (auto failed = run_local(c, std::move(cmd), *section.file)) {
        log_to_file("[AUDIO] encode failed i=" + i + ": " + *failed);
        remove_quietly(encoded);
        return failure_exit(c, "clip_failed", failed);
    }
    if (auto refused = refuse_short(c, encoded, page_source_left(c, selector), "audio")) {
        return failure_exit(c, "clip_failed", refused);
    }
    return deliver(c, encoded, choice.ext);
}

ClipResult copy_road(Clip const& c) {
    auto const& in = c.in;
    auto const i = std::to_string(in.index);
    std::cout << "[FAST] Original codec — stream copy" << std::endl;
    auto section = take_section(c, in.main_selector, c.values.start - kLead, c.values.end + kTail,
                                trim_temp(c.temp, in.stamp, in.index), "clip_failed", 0.9);
    if (section.ended) {
        return std::move(*section.ended);
    }
    if (!section.file) {
        return failure_exit(c, "clip_failed", section.failure);
    }
    auto const& file = *section.file;
    // The copy starts on the frame shown at In, from just before its start, for the plan's frames (a copy keeps
    // the frames that start within its range: a range from In itself would lose that frame).
    double seek = std::max(c.values.start - section.origin, 0.0);
    double length = c.length;
    std::optional<CutPlan> plan;
    auto const fps = media::probe_video_shape(file, c.setup.tools).fps;
    if (section.source.video && fps) {
        auto const measured = frame_start_at({path_text(file)}, c.values.start - section.origin, c.ref, c.setup);
        auto const first = measured.first ? std::optional<double>{*measured.first + section.origin} : std::nullopt;
        plan = plan_cut(c.values.start, c.values.end, *fps, first);
        seek = std::max(plan->first - section.origin - 0.001, 0.0);
        length = plan->first - section.origin + plan->length - seek;
        log_to_file("[FAST] copy i=" + i + " mark=" + text::fixed(c.values.start, 3) +
                    " first_frame=" + text::fixed(plan->first, 6) + " frames=" + std::to_string(plan->frames) +
                    " fps=" + text::shortest(*fps));
    }
    emit_clip_progress(*in.app, c.ref, in.count, "finishing", 92);
    auto const download = export_temp(c.temp, in.stamp, in.index, "mp4");
    auto cmd = proc::command(c.setup.tools("ffmpeg"));
    cmd.add_args({"-hide_banner", "-ss", text::fixed(seek, 6)});
    cmd.add_args(media::media_input(file));
    // Past Out: the frames shown last may be decoded from a later one; the edit lists then state the length shown.
    cmd.add_args(
        {"-map", "0", "-t", text::fixed(plan ? length + kTail : length, 6), "-c", "copy", "-y", path_text(download)});
    if (auto failed = run_local(c, std::move(cmd), file)) {
        remove_quietly(download);
        return failure_exit(c, "clip_failed", failed);
    }
    log_to_file("[EXPORT] fast copy done i=" + i + " -> finalize");
    emit_clip_progress(*in.app, c.ref, in.count, "finishing", 96);
    auto refused = lost_stream(c, section.source, download);
    if (!refused && plan) {
        refused = off_plan_copy(c, download, *plan, *fps);
    }
    if (refused) {
        log_to_file("[FAST] refused copy i=" + i + ": " + *refused);
        remove_quietly(download);
        return failure_exit(c, "clip_failed", refused);
    }
    return deliver(c, download, "mp4");
}

} // namespace morvane::commands::download::road
