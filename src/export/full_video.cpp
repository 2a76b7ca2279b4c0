/*
 * Downloads a whole video with yt-dlp into a work folder named with the job stamp, checks that it
 * holds a video stream, converts it to H.264 when its codec or container is not kept as it came,
 * and moves the one finished file into the export folder. save_whole_video drives these steps in
 * order: find_full_video picks the download's finished file, convert runs ffmpeg with progress
 * events, and place_in_export_folder moves and logs. WorkFolder removes the work folder on every
 * way out, so the conversion, written beside the download, goes with it.
 */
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
#include "toolchain/failure_details.h"
#include "toolchain/log.h"
#include "toolchain/media_files.h"
#include "toolchain/media_parse.h"
#include "toolchain/media_input.h"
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

// The job's own download folder in the temporary folder, removed with whatever is left in it.
class WorkFolder {
  public:
    // Errors are swallowed, so construction never throws; the download then meets a missing folder
    // on its own.
    explicit WorkFolder(fs::path path) : path_{std::move(path)} {
        std::error_code ec;
        fs::create_directories(path_, ec);
    }
    // Copying is deleted so that exactly one object removes the folder.
    WorkFolder(WorkFolder const&) = delete;
    WorkFolder& operator=(WorkFolder const&) = delete;
    // The error_code form keeps the destructor from throwing while it removes everything the
    // download and conversion left.
    ~WorkFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    [[nodiscard]] fs::path const& path() const noexcept { return path_; }

  private:
    fs::path path_;
};

FullVideoResult not_saved(std::string reason, std::optional<std::string> details = std::nullopt) {
    return {.saved = false, .reason = std::move(reason), .details = std::move(details)};
}

// The finished whole-video file that the download wrote into its own folder; the newest of several.
std::optional<fs::path> find_full_video(fs::path const& folder) {
    std::optional<fs::path> best;
    std::optional<fs::file_time_type> best_time;
    std::error_code ec;
    // Iteration stops at the first error and returns whatever was found before it.
    for (fs::directory_iterator it{folder, ec}; !ec && it != fs::directory_iterator{}; it.increment(ec)) {
        std::error_code fec;
        // symlink_status makes a link with a whole-video name count as no regular file, so it is
        // skipped rather than followed.
        if (!is_full_video_name(text::lossy_utf8(it->path().filename().native())) ||
            !fs::is_regular_file(it->symlink_status(fec))) {
            continue;
        }
        std::optional<fs::file_time_type> time;
        if (auto const t = fs::last_write_time(it->path(), fec); !fec) {
            time = t;
        }
        // A file whose time cannot be read has no time, which compares below any time, so a dated
        // file beats an undated one; on equal times the later entry in iteration order wins.
        if (!best || time >= best_time) {
            best = it->path();
            best_time = time;
        }
    }
    return best;
}

// Moves the finished file into the export folder under a free name with this stem and extension.
FullVideoResult place_in_export_folder(fs::path const& file, std::string const& stem, std::string const& ext,
                                       JobPlace const& place) {
    // The move chooses a free name, so no file already in the export folder is replaced.
    auto const moved = media::move_to_unique_output(file, place.export_dir, stem, ext);
    if (moved.error) {
        log_to_file("[EXPORT] full video could not be placed: " + moved.error.message());
        return not_saved(kSaveFailed, save_failure_details(place.export_dir_text, moved.error));
    }
    log_to_file("[EXPORT] full video saved as " + path_text(moved.path));
    return {.saved = true, .reason = std::nullopt, .details = std::nullopt};
}

// Converts file to H.264 beside it, in the job's folder: the converted file, or nothing when the conversion failed
// or was stopped. The audio is copied from a container the save keeps; another container's audio (PCM, AMR, Vorbis)
// may have no place in an MP4, so it becomes AAC.
std::optional<fs::path> convert(AppHandlePtr const& app, fs::path const& file, std::string const& codec,
                                bool copy_audio, JobPlace const& place, std::optional<std::string> const& export_id,
                                ExportSetup const& setup, RisingPercent& sent) {
    log_to_file("[EXPORT] full video is " + codec + "; converting to H.264 for this Mac");
    // The floor of 0.001 s keeps a failed or zero duration probe from reaching encoded_fraction as
    // zero.
    double const duration = std::max(media::probe_duration_secs(file, setup.tools).value_or(0.001), 0.001);
    auto const dims = media::probe_video_dims(file, setup.tools);
    // Without probed dimensions the encoder arguments are chosen as for a height of 1080.
    auto args =
        media::ExportVideoCodec{media::ExportVideoCodec::H264}.encoder_args(dims ? dims->second : 1080, setup.tools);
    if (copy_audio) {
        args = audio_copy_args(std::move(args));
    }
    // The name carries the job stamp and lies in the work folder, so WorkFolder removes it if it
    // is never moved.
    auto const converted = file.parent_path() / ("morvane_convert_" + std::to_string(place.stamp) + ".mp4");

    auto cmd = proc::command(setup.tools("ffmpeg"));
    cmd.add_args(media::media_input(file));
    // The "?" makes the audio map optional, so a file without audio still converts.
    cmd.add_args({"-map", "0:v:0", "-map", "0:a:0?"});
    cmd.add_args(args);
    // "-progress pipe:2" writes key=value progress lines to stderr, which run_tracked_lines hands
    // to the callback one line at a time.
    cmd.add_args({"-progress", "pipe:2", "-nostats", "-y", path_text(converted)});

    emit_global_progress(*app, export_id, place.clip_count, "quality_full_convert", 0);
    try {
        auto const status =
            run_tracked_lines(std::move(cmd), ClipRef{export_id, ClipRef::WHOLE_EXPORT}, [&](std::string_view line) {
                auto const f = encoded_fraction(line, duration);
                if (!f) {
                    return;
                }
                // A fraction of 0.427 becomes 43, and it is sent only when it rises above what was
                // sent before.
                auto const value = static_cast<std::int64_t>(std::round(*f * 100.0));
                if (sent.rise(value)) {
                    emit_global_progress(*app, export_id, place.clip_count, "quality_full_convert", value);
                }
            });
        if (status.success()) {
            return converted;
        }
        log_to_file("[EXPORT] full video conversion failed: " + status.describe());
    } catch (std::system_error const& e) {
        log_to_file("[EXPORT] full video conversion could not start: " + std::string{e.what()});
    }
    // Reached after a failed, stopped or unstartable run; any partial output is removed.
    remove_quietly(converted);
    return std::nullopt;
}

} // namespace

bool is_full_video_name(std::string_view name) noexcept {
    // rfind makes the last marker count. "Clip (full video).mp4" passes, while "Clip (full
    // video).f137.mp4" and "Clip (full video).mp4.part" fail because a dot follows the extension's
    // first letters.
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
    // Only the text after the last dot counts, in any case: "a.MKV" passes, "video" without a dot
    // fails.
    auto const dot = name.rfind('.');
    if (dot == std::string_view::npos) {
        return false;
    }
    auto const ext = name.substr(dot + 1);
    return std::any_of(std::begin(kContainers), std::end(kContainers),
                       [&](std::string_view known) { return strings::iequals(ext, known); });
}

std::vector<std::string> audio_copy_args(std::vector<std::string> args) {
    // Example: "-c:a aac -b:a 192k" becomes "-c:a copy". Nothing changes when "-c:a" is the last
    // argument, and "-b:a" is dropped only when it directly follows the codec value.
    if (auto const at = find_audio_codec_arg(args); at && *at + 1 < args.size()) {
        args[*at + 1] = "copy";
        if (*at + 2 < args.size() && args[*at + 2] == "-b:a") {
            auto const from = args.begin() + static_cast<std::ptrdiff_t>(*at + 2);
            // The min keeps the erase within the vector when "-b:a" is the last argument.
            args.erase(from, from + std::min<std::ptrdiff_t>(2, args.end() - from));
        }
    }
    return args;
}

FullVideoResult save_whole_video(AppHandlePtr app, std::string const& url, JobPlace const& place,
                                 std::optional<std::string> const& export_id, ExportSetup const& setup) {
    ClipRef const whole{export_id, ClipRef::WHOLE_EXPORT};
    emit_global_progress(*app, export_id, place.clip_count, "quality_full_video", 0);
    // Declared before the download, so its destructor runs on every return below, including after
    // a thrown exception.
    WorkFolder const work{setup.temp_folder() / ("morvane_full_" + std::to_string(place.stamp))};

    ytdlp::RunResult run;
    try {
        auto cmd = download_command(setup,
                                    {"--concurrent-fragments", "4", "-f", "bv*+ba[ext=m4a]/bv*+ba/best",
                                     "--merge-output-format", "mp4", "--ffmpeg-location",
                                     path_text(setup.tools("ffmpeg")), "--no-mtime"},
                                    template_in_folder(work.path(), "%(title).80B (full video).%(ext)s"), url);
        RisingPercent sent{-1};
        run = ytdlp::run_ytdlp_with_progress(
            std::move(cmd), whole, false, 0.0,
            global_download_progress(app, export_id, place.clip_count, "quality_full_video", 1.0F, 0.0F, sent),
            setup.timing);
    } catch (std::system_error const& e) {
        run.details = start_failure_details("yt-dlp", e);
    }
    log_to_file(std::string{"[EXPORT] full video ok="} + (run.success ? "true" : "false") + " " +
                text::take_chars(text::lossy_utf8(run.output), 400));
    if (!run.success) {
        // A cancel is recognised from the runner's "cancelled" output or from the export's cancel
        // record, and is reported as "cancelled", not as a failure.
        if (run.output == "cancelled" || export_control::is_cancelled(whole)) {
            return not_saved("cancelled");
        }
        return not_saved("yt_dlp_failed", run.details);
    }

    auto const file = find_full_video(work.path());
    if (!file) {
        log_to_file("[EXPORT] full video: the download wrote no file");
        return not_saved("yt_dlp_output_missing");
    }
    auto const name = text::lossy_utf8(file->filename().native());
    // A page decides what it serves under a video's name: what holds a video stream (read as media only, whatever
    // its name) is a video; only a video container this machine plays is kept as it came, anything else is converted.
    auto const codec = media::probe_codec_name(*file, "v:0", setup.tools);
    if (!codec) {
        log_to_file("[EXPORT] full video refused: " + name + " is no video");
        return not_saved("not_a_video");
    }
    auto const stem = text::lossy_utf8(file->stem().native());
    bool const container = has_video_container_ext(name);
    // Comparing the optional with a literal is false for an empty optional; AV1 counts only where
    // mac_has_av1_decoder says so.
    bool const playable = codec == "h264" || codec == "hevc" || (codec == "av1" && media::mac_has_av1_decoder());
    // A playable codec in a kept container skips to the move. Otherwise the file is converted; if
    // conversion fails, a kept container still saves the unconverted file, while any other
    // container is refused.
    if (!playable || !container) {
        RisingPercent converting{0};
        // Audio is copied only from a kept container (container true); otherwise it is re-encoded.
        if (auto const converted = convert(app, *file, *codec, container, place, export_id, setup, converting)) {
            auto saved = place_in_export_folder(*converted, stem + " (H.264)", "mp4", place);
            // The final 100 is sent only after the converted file is placed, and only if it has
            // not already been sent.
            if (saved.saved && converting.rise(100)) {
                emit_global_progress(*app, export_id, place.clip_count, "quality_full_convert", 100);
            }
            return saved;
        }
        if (!container) {
            log_to_file("[EXPORT] full video refused: " + name + " could not be converted");
            return not_saved("not_a_video", "the video in " + name + " could not be converted to H.264");
        }
    }
    // A kept container's name has a dot, so the extension is non-empty and substr(1) drops only
    // the dot.
    return place_in_export_folder(*file, stem, text::lossy_utf8(file->extension().native()).substr(1), place);
}

} // namespace morvane::commands::download
