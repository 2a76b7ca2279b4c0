/*
 * Shared steps of the per-clip roads: a one-time lookup of how much source is left after In,
 * refusal of an output that is short or off its frame plan (logged, then removed), delivery into
 * the export folder, and the success and failure exits that emit the clip's event and build its
 * ClipResult. take_section copies a range of the page's selected format with ffmpeg, keeping
 * source time stamps. When a seek gives nothing it retries from the source's start, then measures
 * the file's offset in the source, which later seeks subtract.
 */
#include "export/clip_road.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <variant>

#include "export/clip_files.h"
#include "export/download_command.h"
#include "export/exact_cut.h"
#include "export/export_events.h"
#include "export/section_cut.h"
#include "toolchain/failure_details.h"
#include "toolchain/probes.h"
#include "toolchain/log.h"
#include "toolchain/media_files.h"
#include "toolchain/text.h"

namespace morvane::commands::download::road {

namespace fs = std::filesystem;

SourceLeft page_source_left(Clip const& c, std::string selector) {
    // Two levels of optional: the outer one is empty until the length has been asked, the inner
    // one is empty when it could not be read, so a failed lookup is cached too and is not
    // repeated.
    auto known = std::make_shared<std::optional<std::optional<double>>>();
    // The Clip is captured by reference, so it must outlive the returned function; copies of the
    // function share the one cached answer.
    return [&c, selector = std::move(selector), known]() -> std::optional<double> {
        if (!*known) {
            // A source of 120 s with In at 30 s leaves 90 s.
            auto const length = page_source_length(c.in.url, selector, c.ref, c.setup);
            *known = length ? std::optional<double>{*length - c.values.start} : std::nullopt;
        }
        return **known;
    };
}

namespace {

// A refused file: logged as "[FAST] <what> i={} ({}): {}" and removed.
std::optional<std::string> refused(Clip const& c, fs::path const& file, std::optional<std::string> reason,
                                   std::string_view what, std::string_view road) {
    // With no reason the file is kept and nothing is logged; the reason is returned unchanged so
    // the caller can hand it straight to failure_exit.
    if (reason) {
        log_to_file("[FAST] " + std::string{what} + " i=" + std::to_string(c.in.index) + " (" + std::string{road} +
                    "): " + *reason);
        remove_quietly(file);
    }
    return reason;
}

} // namespace

std::optional<std::string> refuse_short(Clip const& c, fs::path const& file, SourceLeft const& source_left,
                                        std::string_view road) {
    // short_output makes the decision; this adds the "short output" log line and the removal.
    return refused(c, file, short_output(file, c.length, source_left, c.setup.tools), "short output", road);
}

std::optional<std::string> refuse_off_plan(Clip const& c, fs::path const& file, std::int64_t frames, double fps,
                                           SourceLeft const& source_left, std::string_view road) {
    return refused(c, file, off_plan_output(file, frames, fps, source_left, c.setup.tools), "off-plan output", road);
}

ClipResult deliver(Clip const& c, fs::path const& file, std::string_view ext,
                   std::function<void(fs::path const&)> const& on_placed) {
    // The free name is picked at the moment of the move, so two clips with the same stem do not
    // take the same file.
    auto const moved = media::move_to_unique_output(file, c.in.export_dir, c.stem, ext);
    if (moved.error) {
        log_to_file("[FAST] move to final failed i=" + std::to_string(c.in.index) + ": " + moved.error.message());
        remove_quietly(file);
        // The file was removed above, so a failed save leaves no working file in the temporary
        // folder either.
        return failure_exit(c, kSaveFailed, save_failure_details(c.in.export_dir_text, moved.error));
    }
    // Runs before success_exit, so the callback sees the final path before clip_done is emitted.
    if (on_placed) {
        on_placed(moved.path);
    }
    return success_exit(c, moved.path);
}

ClipResult success_exit(Clip const& c, fs::path const& path) {
    log_to_file("[EXPORT] fast clip_done i=" + std::to_string(c.in.index));
    emit_clip_done(*c.in.app, c.ref, c.values.name, c.in.export_dir_text);
    return clip_done(c.in.index, c.values.name, path_text(path));
}

ClipResult failure_exit(Clip const& c, std::string_view reason, std::optional<std::string> details) {
    // A failed clip leaves no working file behind, as a cancelled one does.
    remove_clip_temps(c.temp, c.in.stamp, c.in.index);
    // A clip that failed because it was cancelled reports a cancellation instead of a failure,
    // though its ClipResult still carries the reason.
    if (export_control::is_cancelled(c.ref)) {
        emit_clip_cancelled(*c.in.app, c.ref);
    } else {
        emit_clip_failed(*c.in.app, c.ref, reason, c.in.export_dir_text, details);
    }
    return clip_failed(c.in.index, c.values.name, std::string{reason}, details);
}

proc::Command page_download(Clip const& c, std::vector<std::string> const& middle, std::string const& output) {
    return download_command(c.setup, middle, output, c.in.url);
}

namespace {

// ffmpeg copying the source's streams from `from` for `length` seconds into file, with the source's time stamps.
std::optional<std::string> copy_section(Clip const& c, PageSource const& source, double from, double length,
                                        fs::path const& file, double progress_share, std::string& said) {
    auto cmd = proc::command(c.setup.tools("ffmpeg"));
    // "-copyts" keeps the source's time stamps in the file, which is what lets take_section
    // measure the file's origin.
    cmd.add_args({"-hide_banner", "-copyts"});
    cmd.add_args(source_inputs(source, from, length, c.setup));
    cmd.add_args(source_maps(source, true, true));
    // Edit lists in the media's own units: in milliseconds they would move every frame by up to half of one, and
    // at 30000/1001 fps a mark 0.5 ms before a frame would take it.
    cmd.add_args({"-c", "copy", "-movie_timescale", "90000", "-progress", "pipe:2", "-nostats", "-y", path_text(file)});
    // Starting at -1 lets a first value of 0 through; only a rising percentage is emitted.
    RisingPercent sent{-1};
    return run_section_tool(
        std::move(cmd), c.ref, length,
        [&](double f) {
            // With progress_share 0.9 and half the section done (f 0.5), round(100 × 0.9 × 0.5)
            // gives 45.
            if (auto const pct = static_cast<std::int64_t>(std::round(100.0 * progress_share * f)); sent.rise(pct)) {
                emit_clip_progress(*c.in.app, c.ref, c.in.count, "clip", pct);
            }
        },
        &said);
}

bool holds_a_stream(Clip const& c, fs::path const& file) {
    // Either a video or an audio stream span is enough for the file to count as holding a stream.
    return media::probe_stream_span(file, 'v', c.setup.tools) || media::probe_stream_span(file, 'a', c.setup.tools);
}

} // namespace

Section take_section(Clip const& c, std::string const& selector, double from, double to, fs::path const& file,
                     std::string_view reason, double progress_share) {
    auto const i = std::to_string(c.in.index);
    auto read = page_source(c.in.url, selector, c.ref, c.setup);
    if (auto const* error = std::get_if<std::string>(&read)) {
        log_to_file("[SECTION] streams unknown i=" + i + ": " + *error);
        // The error is passed on without its address parts, and ended is the only field the caller
        // should read.
        return {.ended = failure_exit(c, reason, without_address_parts(*error))};
    }
    Section got{.source = std::move(std::get<PageSource>(read))};
    // A lead before In near the source's start can ask for a negative time: an In of 0.4 with a 1
    // s lead gives -0.6, read from 0.
    from = std::max(from, 0.0);
    std::string said;
    auto failed = copy_section(c, got.source, from, to - from, file, progress_share, said);
    // A host that stopped sending would hold a read from the start as long: the caller decides what comes next.
    bool const stalled = failed && *failed == stalled_details(std::nullopt);
    // The retry happens only after a real seek (from > 0). It reads from 0 to `to`, so its length
    // is `to`. A stall or a cancellation is handed straight back to the caller.
    if ((failed || !holds_a_stream(c, file)) && from > 0.0 && !stalled && !export_control::is_cancelled(c.ref)) {
        log_to_file("[SECTION] the seek to " + text::fixed(from, 3) + " gave no stream i=" + i +
                    ": read from the start");
        failed = copy_section(c, got.source, 0.0, to, file, progress_share, said);
    }
    // Set from the last attempt, so a retry that succeeds clears a failure of the first seek.
    got.tool_failed = failed.has_value() && !stalled;
    if (!failed && !holds_a_stream(c, file)) {
        failed = said.empty() ? "output without a measurable stream" : "ffmpeg: " + said;
    }
    // The source's start time is measured on its first stream, through that stream's own input
    // arguments and URL.
    auto const& first = got.source.streams[0];
    auto input = first.input_args;
    input.push_back(first.url);
    auto const source_start = failed ? std::nullopt : input_start_time(input, c.ref, c.setup);
    auto const file_start = failed ? std::nullopt : input_start_time({path_text(file)}, c.ref, c.setup);
    // If either start is unknown, the file is removed and `file` stays empty, so the caller finds
    // the reason in `failure`.
    if (!source_start || !file_start) {
        got.failure = failed.value_or("its start is unknown");
        log_to_file("[SECTION] unusable i=" + i + ": " + *got.failure);
        remove_quietly(file);
        return got;
    }
    got.file = file;
    // A file starting at 12.5 in a source starting at 2.5 gives an origin of 10: the file's time 0
    // is 10 s into the source.
    got.origin = *file_start - *source_start;
    log_to_file("[SECTION] taken i=" + i + ": starts at " + text::fixed(got.origin, 6) + " s of the source");
    return got;
}

std::string video_ext(Clip const& c) {
    return c.in.codec == media::ExportVideoCodec::ProRes ? "mov" : "mp4";
}

} // namespace morvane::commands::download::road
