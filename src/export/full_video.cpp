#include "export/full_video.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "export/clip_files.h"
#include "export/download_command.h"
#include "export/encode_progress.h"
#include "export/export_events.h"
#include "export/output_template.h"
#include "toolchain/encoders.h"
#include "toolchain/export_control.h"
#include "toolchain/log.h"
#include "toolchain/media_files.h"
#include "toolchain/media_parse.h"
#include "toolchain/probes.h"
#include "toolchain/strings_util.h"
#include "toolchain/text.h"
#include "toolchain/tool_runs.h"
#include "toolchain/ytdlp.h"

namespace morvane::commands::download {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kMarker = "(full video)";
constexpr std::string_view kContainers[] = {"mp4", "m4v", "mov", "webm", "mkv", "ts"};

// Removes what this download left under a whole-video name that is no video container (a page can name any
// extension); true when there was such a file.
bool remove_refused_downloads(fs::path const& folder, std::set<std::string> const& before) {
    bool refused = false;
    for (auto const& name : folder_names(folder)) {
        auto const text = text::lossy_utf8(name);
        if (before.contains(name) || !is_full_video_name(text) || has_video_container_ext(text)) {
            continue;
        }
        refused = true;
        std::error_code ec;
        fs::remove(folder / name, ec);
        log_to_file("[EXPORT] full video refused: " + text + " is not a video container" +
                    (ec ? " (could not remove it: " + ec.message() + ")" : std::string{}));
    }
    return refused;
}

// Converts file to H.264 beside it; true when the converted file replaced it.
bool convert(AppHandlePtr const& app, fs::path const& file, std::string const& codec, JobPlace const& place,
             std::optional<std::string> const& export_id, ExportSetup const& setup) {
    log_to_file("[EXPORT] full video is " + codec + "; converting to H.264 for this Mac");
    double const duration = std::max(media::probe_duration_secs(file, setup.tools).value_or(0.001), 0.001);
    auto const dims = media::probe_video_dims(file, setup.tools);
    auto const args = audio_copy_args(
        media::ExportVideoCodec{media::ExportVideoCodec::H264}.encoder_args(dims ? dims->second : 1080, setup.tools));
    auto const folder = file.parent_path();
    // Written under a hidden working name and moved to a free name afterwards, so no earlier file is replaced.
    auto const working = folder / (".morvane_convert_" + std::to_string(place.stamp) + ".mp4");

    auto cmd = proc::command(setup.tools("ffmpeg"));
    cmd.add_args({"-i", path_text(file), "-map", "0:v:0", "-map", "0:a:0?"});
    cmd.add_args(args);
    cmd.add_args({"-progress", "pipe:2", "-nostats", "-y", path_text(working)});

    RisingPercent sent{0};
    emit_global_progress(*app, export_id, place.clip_count, "quality_full_convert", 0);
    bool converted = false;
    try {
        auto const status =
            run_tracked_lines(std::move(cmd), ClipRef{export_id, ClipRef::WHOLE_EXPORT}, [&](std::string_view line) {
                auto const f = encoded_fraction(line, duration);
                if (!f) {
                    return;
                }
                auto const value = static_cast<std::int64_t>(std::round(*f * 100.0));
                if (sent.rise(value)) {
                    emit_global_progress(*app, export_id, place.clip_count, "quality_full_convert", value);
                }
            });
        converted = status.success();
        if (!converted) {
            log_to_file("[EXPORT] full video conversion failed: " + status.describe());
        }
    } catch (std::system_error const& e) {
        log_to_file("[EXPORT] full video conversion could not start: " + std::string{e.what()});
    }
    std::error_code ec;
    if (!converted) {
        fs::remove(working, ec);
        return false;
    }
    auto const stem = text::lossy_utf8(file.stem().native()) + " (H.264)";
    auto const moved = media::move_to_unique_output(working, folder, stem, "mp4");
    if (moved.error) {
        log_to_file("[EXPORT] converted full video could not be placed: " + moved.error.message());
        fs::remove(working, ec);
        return false;
    }
    if (sent.last() < 100) {
        emit_global_progress(*app, export_id, place.clip_count, "quality_full_convert", 100);
    }
    fs::remove(file, ec);
    return true;
}

} // namespace

bool is_full_video_name(std::string_view name) noexcept {
    auto const at = name.rfind(kMarker);
    if (at == std::string_view::npos) {
        return false;
    }
    auto const rest = name.substr(at + kMarker.size());
    if (rest.size() < 2 || rest.front() != '.') {
        return false;
    }
    return std::all_of(rest.begin() + 1, rest.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

bool has_video_container_ext(std::string_view name) noexcept {
    auto const dot = name.rfind('.');
    if (dot == std::string_view::npos) {
        return false;
    }
    auto const ext = name.substr(dot + 1);
    return std::any_of(std::begin(kContainers), std::end(kContainers),
                       [&](std::string_view known) { return strings::iequals(ext, known); });
}

std::set<std::string> folder_names(fs::path const& folder) {
    std::set<std::string> names;
    std::error_code ec;
    fs::directory_iterator it{folder, ec};
    for (; !ec && it != fs::directory_iterator{}; it.increment(ec)) {
        names.insert(it->path().filename().native());
    }
    return names;
}

std::optional<fs::path> find_full_video(fs::path const& folder, std::set<std::string> const& before) {
    std::error_code ec;
    fs::directory_iterator it{folder, ec};
    if (ec) {
        return std::nullopt;
    }
    struct Best {
        fs::path path;
        bool fresh = false;
        std::optional<fs::file_time_type> time;
    };
    std::optional<Best> best;
    for (; it != fs::directory_iterator{}; it.increment(ec)) {
        if (ec) {
            break;
        }
        auto const name = it->path().filename().native();
        std::error_code fec;
        auto const name_text = text::lossy_utf8(name);
        if (!is_full_video_name(name_text) || !has_video_container_ext(name_text) ||
            !fs::is_regular_file(it->path(), fec)) {
            continue;
        }
        Best candidate{.path = it->path(), .fresh = !before.contains(name), .time = std::nullopt};
        if (auto const t = fs::last_write_time(it->path(), fec); !fec) {
            candidate.time = t;
        }
        bool const wins = !best || (candidate.fresh && !best->fresh) ||
                          (candidate.fresh == best->fresh && candidate.time >= best->time);
        if (wins) {
            best = std::move(candidate);
        }
    }
    if (!best) {
        return std::nullopt;
    }
    return best->path;
}

std::vector<std::string> audio_copy_args(std::vector<std::string> args) {
    if (auto const at = find_audio_codec_arg(args); at && *at + 1 < args.size()) {
        args[*at + 1] = "copy";
        if (*at + 2 < args.size() && args[*at + 2] == "-b:a") {
            auto const from = args.begin() + static_cast<std::ptrdiff_t>(*at + 2);
            args.erase(from, from + std::min<std::ptrdiff_t>(2, args.end() - from));
        }
    }
    return args;
}

bool save_whole_video(AppHandlePtr app, std::string const& url, JobPlace const& place,
                      std::optional<std::string> const& export_id, ExportSetup const& setup) {
    emit_global_progress(*app, export_id, place.clip_count, "quality_full_video", 0);
    auto const before = folder_names(place.export_dir);

    auto cmd = download_command(
        setup,
        {"--concurrent-fragments", "4", "-f", "bv*+ba[ext=m4a]/bv*+ba/best", "--merge-output-format", "mp4",
         "--ffmpeg-location", path_text(setup.tools("ffmpeg")), "--no-mtime"},
        template_in_folder(place.export_dir, "%(title).80B (full video).%(ext)s"), url, place.export_dir);
    RisingPercent sent{-1};
    auto const run = ytdlp::run_ytdlp_with_progress(
        std::move(cmd), ClipRef{export_id, ClipRef::WHOLE_EXPORT}, false, 0.0,
        global_download_progress(app, export_id, place.clip_count, "quality_full_video", 1.0F, 0.0F, sent),
        setup.timing);
    log_to_file(std::string{"[EXPORT] full video ok="} + (run.success ? "true" : "false") + " " +
                text::take_chars(text::lossy_utf8(run.output), 400));
    if (!run.success) {
        return false;
    }

    if (remove_refused_downloads(place.export_dir, before)) {
        return false;
    }
    auto const file = find_full_video(place.export_dir, before);
    if (!file) {
        log_to_file("[EXPORT] full video: no downloaded file found in " + place.export_dir_text);
        return false;
    }
    auto const codec = media::probe_codec_name(*file, "v:0", setup.tools).value_or("");
    if (codec.empty()) {
        // Nothing to convert or play: a page can serve any bytes under a video's name.
        std::error_code ec;
        if (!before.contains(file->filename().native())) {
            fs::remove(*file, ec);
        }
        log_to_file("[EXPORT] full video refused: no video stream in " + text::lossy_utf8(file->filename().native()));
        return false;
    }
    bool const playable = codec == "h264" || codec == "hevc" || (codec == "av1" && media::mac_has_av1_decoder());
    if (!playable) {
        (void)convert(app, *file, codec, place, export_id, setup);
    }
    return true;
}

} // namespace morvane::commands::download
