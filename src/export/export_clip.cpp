#include "export/export_clip.h"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <system_error>

#include "export/clip_files.h"
#include "export/clip_road.h"
#include "export/download_command.h"
#include "export/encode_progress.h"
#include "export/exact_cut.h"
#include "export/export_events.h"
#include "export/output_template.h"
#include "export/tool_runs.h"
#include "toolchain/log.h"
#include "toolchain/media_files.h"
#include "toolchain/media_parse.h"
#include "toolchain/probes.h"
#include "toolchain/text.h"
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

ClipValues read_clip(json const& element) {
    ClipValues v;
    if (!element.is_object()) {
        return v;
    }
    if (auto const s = element.find("start"); s != element.end() && s->is_number()) {
        v.start = s->get<double>();
    }
    v.end = v.start;
    if (auto const e = element.find("end"); e != element.end() && e->is_number()) {
        v.end = e->get<double>();
    }
    if (auto const n = element.find("name"); n != element.end() && n->is_string()) {
        v.name = n->get<std::string>();
    }
    return v;
}

namespace road {

fs::path place_output(Clip const& c, fs::path const& temp_file, std::string_view ext, std::string_view failure_log) {
    auto const moved = media::move_to_unique_output(temp_file, c.in.export_dir, c.stem, ext);
    if (!moved.error) {
        return moved.path;
    }
    if (!failure_log.empty()) {
        log_to_file(std::string{failure_log} + path_text(temp_file));
    }
    return temp_file;
}

json success_exit(Clip const& c, fs::path const& path) {
    log_to_file("[EXPORT] fast clip_done i=" + std::to_string(c.in.index));
    emit_clip_done(*c.in.app, c.ref, c.values.name, c.in.export_dir_text);
    return json{{"index", c.in.index}, {"name", c.values.name}, {"ok", true}, {"path", path_text(path)}};
}

json failure_exit(Clip const& c, std::string_view reason) {
    if (export_control::is_cancelled(c.ref)) {
        remove_clip_temps(c.temp, c.in.stamp, c.in.index);
        emit_clip_cancelled(*c.in.app, c.ref);
    } else {
        emit_clip_failed(*c.in.app, c.ref, reason, c.in.export_dir_text);
    }
    return json{{"index", c.in.index}, {"name", c.values.name}, {"ok", false}, {"reason", reason}};
}

namespace {

proc::Command ytdlp_download(Clip const& c, std::vector<std::string> const& middle, std::string const& output) {
    return download_command(c.setup, middle, output, c.in.url, c.in.export_dir);
}

} // namespace

std::vector<std::string> section_timeout_args(ExportSetup const& setup) {
    return {"--downloader-args", "ffmpeg_i:-rw_timeout " + std::to_string(setup.network_timeout.count() * 1000)};
}

proc::Command section_download(Clip const& c, std::string const& selector, std::string const& output) {
    std::vector<std::string> args{"--concurrent-fragments", "4", "-f", selector, "--download-sections", c.section};
    auto const timeout_args = section_timeout_args(c.setup);
    args.insert(args.end(), timeout_args.begin(), timeout_args.end());
    args.insert(args.end(), {"--ffmpeg-location", c.ffmpeg_text});
    return ytdlp_download(c, args, output);
}

namespace {

// The frame-exact attempts: true when the clip is done (result in `result`), false to go on to a download.
bool try_exact_cut(Clip const& c, json& result) {
    auto const& in = c.in;
    auto const i = std::to_string(in.index);
    if (export_control::is_cancelled(c.ref)) {
        return false;
    }
    bool const prores = in.codec == media::ExportVideoCodec::ProRes;
    std::string const ext = prores ? "mov" : "mp4";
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
            auto const path = place_output(c, output, ext, "");
            log_to_file("[EXACT] done i=" + i + " -> " + path_text(path));
            result = success_exit(c, path);
            return true;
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
        result = failure_exit(c, "clip_failed");
        return true;
    }
    log_to_file("[EXACT] failed i=" + i + ", falling back to section download: " + error);
    return false;
}

} // namespace

json reencode_road(Clip const& c) {
    auto const& in = c.in;
    auto const i = std::to_string(in.index);
    json result;
    if (try_exact_cut(c, result)) {
        return result;
    }

    // Section download.
    auto const base = section_base(c.temp, in.stamp, in.index);
    auto const tmpl = template_with_ext(base);
    std::int64_t last_section = -1;
    auto const section_run = ytdlp::run_ytdlp_with_progress(
        section_download(c, in.main_selector, tmpl), c.ref, true, c.length,
        ytdlp::clip_progress(in.app, c.ref, in.count, 0.5F, last_section), c.setup.timing);
    log_to_file("yt-dlp status: success=" + bool_text(section_run.success));
    log_to_file("yt-dlp stderr: " + section_run.output);
    if (!section_run.success) {
        std::cout << "[FAST] yt-dlp failed" << std::endl;
        return failure_exit(c, "yt_dlp_failed");
    }
    log_to_file("[EXPORT] fast yt-dlp done i=" + i + " -> encoding");

    std::vector<std::string> const exts{"mp4", "webm", "mkv"};
    std::optional<fs::path> input;
    bool whole_source = false;
    if (auto const section = media::pick_existing_with_ext(base, exts)) {
        std::error_code ec;
        auto size = fs::file_size(*section, ec);
        if (ec) {
            size = 0;
        }
        bool const dur_ok = media::probe_duration_secs(*section, c.setup.tools).has_value();
        if (dur_ok && size > 1023) {
            input = *section;
        } else {
            log_to_file("[FAST] section dl bad i=" + i + " size=" + std::to_string(size) +
                        " dur_ok=" + bool_text(dur_ok) + ", will retry as full dl");
            remove_quietly(*section);
        }
    }

    // Whole-source download.
    if (!input) {
        log_to_file("[FAST] running full-download fallback i=" + i + " start=" + fixed(c.values.start, 3));
        std::int64_t last_full = -1;
        auto const full_run = ytdlp::run_ytdlp_with_progress(
            ytdlp_download(
                c, {"--concurrent-fragments", "4", "-f", in.main_selector, "--ffmpeg-location", c.ffmpeg_text}, tmpl),
            c.ref, false, 0.0, ytdlp::clip_progress(in.app, c.ref, in.count, 0.5F, last_full), c.setup.timing);
        log_to_file("[FAST] full-dl success=" + bool_text(full_run.success) +
                    " stderr=" + text::take_chars(full_run.output, 800));
        if (!full_run.success) {
            return failure_exit(c, "yt_dlp_full_dl_failed");
        }
        input = media::pick_existing_with_ext(base, exts);
        if (!input) {
            log_to_file("[FAST] no output after download i=" + i);
            return failure_exit(c, "yt_dlp_output_missing");
        }
        whole_source = true;
    }

    // Encode.
    std::optional<double> extra;
    if (!whole_source) {
        if (auto const a = media::probe_duration_secs(*input, c.setup.tools); a && *a > c.length + 0.25) {
            extra = std::max(*a - c.length, 0.0);
            log_to_file("[FAST] section padding detected i=" + i + " actual=" + fixed(*a, 3) +
                        "s desired=" + fixed(c.length, 3) + "s trim=" + fixed(*extra, 3) + "s");
        }
    }
    emit_clip_progress(*in.app, c.ref, in.count, "encoding", 50);
    bool const prores = in.codec == media::ExportVideoCodec::ProRes;
    std::string const ext = prores ? "mov" : "mp4";
    auto const encoded = export_temp(c.temp, in.stamp, in.index, ext);
    std::int64_t height = 720;
    if (auto const dims = media::probe_video_dims(*input, c.setup.tools)) {
        height = dims->second;
    }
    auto cmd = proc::command(c.setup.tools("ffmpeg"));
    if (whole_source) {
        cmd.add_args({"-ss", fixed(c.values.start, 3)});
    } else if (extra) {
        cmd.add_args({"-ss", fixed(*extra, 3)});
    }
    cmd.add_args({"-i", path_text(*input), "-t", fixed(c.length, 3), "-shortest", "-progress", "pipe:2", "-nostats"});
    cmd.add_args(in.codec.encoder_args(height, c.setup.tools));
    cmd.add_args({"-y", path_text(encoded)});
    cmd.cwd = in.export_dir;

    std::string copy;
    std::int64_t last_sent = 50;
    proc::ExitStatus status;
    try {
        status = run_tracked_lines(std::move(cmd), c.ref, [&](std::string_view line) {
            if (copy.size() < kStderrCopyLimit) {
                (copy += line) += '\n';
            }
            if (auto const f = encoded_fraction(line, c.length)) {
                auto const pct = static_cast<std::int64_t>(std::round(50.0 + 49.0 * *f));
                if (pct > last_sent) {
                    last_sent = pct;
                    emit_clip_progress(*in.app, c.ref, in.count, "encoding", pct);
                }
            }
        });
    } catch (std::system_error const& e) {
        log_to_file("Failed to spawn ffmpeg: " + std::string{e.what()});
        remove_quietly(*input);
        remove_quietly(encoded);
        return failure_exit(c, "ffmpeg_spawn_failed");
    }
    log_to_file("ffmpeg status: " + status.describe());
    if (!copy.empty()) {
        log_to_file("ffmpeg stderr (capped): " + text::lossy_utf8(copy));
    }
    remove_quietly(*input);
    if (!status.success()) {
        remove_quietly(encoded);
        return failure_exit(c, "clip_failed");
    }
    auto const path = place_output(c, encoded, ext, "[FAST] move to final failed (e.g. sandbox), clip left at ");
    return success_exit(c, path);
}

} // namespace road

json export_clip(ClipInputs const& in, ExportSetup const& setup) {
    ClipRef const ref{in.export_id, in.index};
    auto const values = read_clip(in.clip);
    if (export_control::is_cancelled(ref)) {
        emit_clip_cancelled(*in.app, ref);
        return json{{"index", in.index}, {"name", values.name}, {"ok", false}, {"reason", "cancelled"}};
    }
    log_to_file("[EXPORT] fast clip_start i=" + std::to_string(in.index));
    emit_clip_progress(*in.app, ref, in.count, "clip", 0);
    if (!(values.end > values.start)) {
        // Said out loud: a clip that silently never ends leaves the interface with nothing to tell the user.
        emit_clip_failed(*in.app, ref, "invalid_range", in.export_dir_text);
        return json{{"index", in.index}, {"name", values.name}, {"ok", false}, {"reason", "invalid_range"}};
    }
    auto const ffmpeg = setup.tools("ffmpeg");
    road::Clip const c{.in = in,
                       .setup = setup,
                       .ref = ref,
                       .values = values,
                       .length = std::max(values.end - values.start, 0.001),
                       .stem = sanitize_clip_name(values.name),
                       .section = "*" + fixed(values.start, 3) + "-" + fixed(values.end, 3),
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
