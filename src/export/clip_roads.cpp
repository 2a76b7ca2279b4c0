// The audio-only and stream-copy roads of the per-clip export.
#include <iostream>
#include <system_error>

#include "export/clip_files.h"
#include "export/clip_roads.h"
#include "export/exact_cut.h"
#include "export/export_events.h"
#include "export/output_template.h"
#include "toolchain/failure_details.h"
#include "toolchain/log.h"
#include "toolchain/media_input.h"
#include "toolchain/media_files.h"
#include "toolchain/probes.h"
#include "toolchain/text.h"
#include "toolchain/tool_runs.h"
#include "toolchain/ytdlp.h"

namespace morvane::commands::download::road {

namespace fs = std::filesystem;
using nlohmann::json;

ClipResult audio_road(Clip const& c) {
    auto const& in = c.in;
    auto const i = std::to_string(in.index);
    auto const& choice = *in.audio;
    auto const base = audio_base(c.temp, in.stamp, in.index);
    std::string const selector = "ba[ext=m4a]/ba/b";
    RisingPercent sent{-1};
    auto const run =
        ytdlp::run_ytdlp_with_progress(section_download(c, selector, template_with_ext(base)), c.ref, true, c.length,
                                       clip_download_progress(in.app, c.ref, in.count, 0.9F, sent), c.setup.timing);
    if (!run.success) {
        log_to_file("[AUDIO] yt-dlp failed i=" + i + ": " + text::take_chars(run.output, 600));
        return failure_exit(c, "clip_failed", run.details);
    }
    auto const downloaded = media::pick_existing_with_ext(base, {"m4a", "webm", "opus", "mp4", "mp3", "mkv"});
    if (!downloaded) {
        return failure_exit(c, "clip_failed");
    }
    emit_clip_progress(*in.app, c.ref, in.count, "finishing", 92);
    // Measured on the audio's own time line: a muxed section's video carries a key-frame lead that the audio
    // does not have.
    std::optional<double> cut;
    if (auto const a = media::probe_stream_span(*downloaded, 'a', c.setup.tools)) {
        if (double const extra = std::max(a->duration - c.length, 0.0); extra > 0.05) {
            cut = a->start + extra;
        } else if (a->start > 0.0005) {
            cut = a->start;
        }
    }
    auto const encoded = export_temp(c.temp, in.stamp, in.index, choice.ext);
    auto cmd = proc::command(c.setup.tools("ffmpeg"));
    if (cut) {
        cmd.add_args({"-ss", text::fixed(*cut, 3)});
    }
    cmd.add_args(media::media_input(*downloaded));
    cmd.add_args({"-t", text::fixed(c.length, 3), "-vn"});
    cmd.add_args(choice.args);
    cmd.add_args({"-y", path_text(encoded)});
    std::optional<proc::Output> out;
    std::optional<std::string> not_started;
    try {
        out = run_tracked(std::move(cmd), c.ref);
    } catch (std::system_error const& e) {
        not_started = start_failure_details("ffmpeg", e);
    }
    remove_quietly(*downloaded);
    if (!out) {
        return failure_exit(c, "clip_failed", not_started);
    }
    if (!out->status.success()) {
        log_to_file("[AUDIO] encode failed i=" + i + ": " + text::take_chars(text::lossy_utf8(out->err), 600));
        remove_quietly(encoded);
        return failure_exit(c, "clip_failed", run_failure_details("ffmpeg", out->status, out->err));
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
    auto const download = export_temp(c.temp, in.stamp, in.index, "mp4");
    RisingPercent sent{-1};
    auto const run = ytdlp::run_ytdlp_with_progress(
        section_download(c, in.main_selector, escape_template_text(path_text(download))), c.ref, true, c.length,
        clip_download_progress(in.app, c.ref, in.count, 0.95F, sent), c.setup.timing);
    log_to_file(std::string{"yt-dlp status: success="} + (run.success ? "true" : "false"));
    log_to_file("yt-dlp stderr: " + run.output);
    std::error_code ec;
    auto const part = fs::path{download.native() + ".part"};
    if (!fs::exists(download, ec) && fs::exists(part, ec)) {
        fs::rename(part, download, ec);
        log_to_file("[FAST] renamed yt-dlp .part to " + path_text(download));
    }
    if (!run.success) {
        remove_quietly(download);
        return failure_exit(c, "clip_failed", run.details);
    }
    log_to_file("[EXPORT] fast yt-dlp done (copy) i=" + i + " -> finalize");
    emit_clip_progress(*in.app, c.ref, in.count, "finishing", 96);

    if (auto const a = media::probe_duration_secs(download, c.setup.tools); a && *a > c.length + 0.25) {
        double const ss = std::max(*a - c.length, 0.0);
        log_to_file("[FAST] copy trim padded section i=" + i + " desired=" + text::fixed(c.length, 3) +
                    "s actual=" + text::fixed(*a, 3) + "s ss=" + text::fixed(ss, 3) + "s");
        auto const trimmed = trim_temp(c.temp, in.stamp, in.index);
        auto cmd = proc::command(c.setup.tools("ffmpeg"));
        cmd.add_args({"-y", "-ss", text::fixed(ss, 3), "-t", text::fixed(c.length, 3)});
        cmd.add_args(media::media_input(download));
        cmd.add_args({"-c", "copy", path_text(trimmed)});
        try {
            auto const status = run_untracked(std::move(cmd));
            if (status.success()) {
                remove_quietly(download);
                fs::rename(trimmed, download, ec);
            } else {
                log_to_file("[FAST] copy trim ffmpeg failed status=" + status.describe() + " i=" + i);
                remove_quietly(trimmed);
            }
        } catch (std::system_error const& e) {
            log_to_file("[FAST] copy trim ffmpeg spawn error " + std::string{e.what()} + " i=" + i);
            remove_quietly(trimmed);
        }
    }
    if (auto refused = refuse_short(c, download, page_source_left(c, in.main_selector), "stream copy")) {
        return failure_exit(c, "clip_failed", refused);
    }
    return deliver(c, download, "mp4");
}

} // namespace morvane::commands::download::road
